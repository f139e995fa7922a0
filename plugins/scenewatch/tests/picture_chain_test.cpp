// The picture chains behind the manager on the real engine with the kit's picture models:
// type 29 returns the classification record; type 13 hands each classified picture on to the
// feature model, whose feature reaches the compare module (a recording stand-in here), and in
// mode 3 returns feature and JPEG to the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ai_mgr_modules.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_mgr.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "held_results.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "host_init.h"
#include "nv12_frame.h"
#include "ped_pic_kit.h"
#include "ssl_feat_head.h"
#include "temp_root.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using frcnn_test::kBlue;
using frcnn_test::kRed;
using frcnn_test::Nv12Frame;

// What reached the host or the compare stand-in, in order.
struct Seen {
    bool fromCompare = false;
    uint32_t aiVcaType = 0;
    uint32_t retValue = 0;
    std::vector<uint8_t> bytes; // the host's result, or the compared feature
};

class Log {
public:
    void add(Seen s)
    {
        std::lock_guard<std::mutex> lock(mu_);
        seen_.push_back(std::move(s));
        cv_.notify_all();
    }
    Seen next()
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !seen_.empty(); })) {
            ADD_FAILURE() << "nothing came";
            return Seen{};
        }
        Seen s = std::move(seen_.front());
        seen_.erase(seen_.begin());
        return s;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

Log& log()
{
    static Log l;
    return l;
}

void hostCallback(AI_RESULT_BACK_INFO* info)
{
    Seen s;
    s.aiVcaType = info->aiVcaType;
    s.retValue = static_cast<uint32_t>(info->retValue);
    if (info->pResult != nullptr)
        s.bytes.assign(static_cast<uint8_t*>(info->pResult), static_cast<uint8_t*>(info->pResult) + info->resultLen);
    log().add(std::move(s));
}

// The compare module's row: it keeps each feature it is sent.
int fsaCreate(uint32_t* pChan, void*)
{
    *pChan = 0;
    return 0;
}
int fsaNothing(uint32_t, uint32_t, void*, uint32_t)
{
    return 0;
}
int fsaSend(uint32_t, void* p)
{
    const auto& send = *static_cast<const AI_VCA_FSA_SEND_PARAM*>(p);
    Seen s;
    s.fromCompare = true;
    const auto* f = static_cast<const uint8_t*>(send.pFeat);
    s.bytes.assign(f, f + send.featLen);
    log().add(std::move(s));
    return 0;
}
int fsaVoid(void)
{
    return 0;
}
int fsaModel(AI_MODEL_PARAM*)
{
    return 0;
}
int fsaDestroy(uint32_t)
{
    return 0;
}
const AI_VCA_MODULE_FUNC kCompareRow = {fsaVoid,    fsaVoid, fsaModel,   fsaModel,   fsaCreate,
                                        fsaDestroy, fsaSend, fsaNothing, fsaNothing, nullptr};

std::vector<float> valuesOf(const std::vector<uint8_t>& feature)
{
    std::vector<float> v(2048);
    if (feature.size() >= SSL_FEAT_HEAD_BYTES + v.size() * 4)
        std::memcpy(v.data(), feature.data() + SSL_FEAT_HEAD_BYTES, v.size() * 4);
    return v;
}

double cosine(const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// A host result of a channel serialised by get-config 20 into a file for read_serial.py.
void writeSerial(uint32_t chan, std::vector<uint8_t> result, const char* name)
{
    AI_VCA_SERIAL_PARAM p{};
    p.pResult = result.data();
    p.resultLen = static_cast<uint32_t>(result.size());
    ASSERT_EQ(AiVcaMgrGetConfig(chan, 20, &p, sizeof p), 0);
    ASSERT_NE(p.pSerial, nullptr);
    std::ofstream(fs::path(SCENEWATCH_PICTURE_SERIAL_DIR) / name, std::ios::binary)
        .write(static_cast<const char*>(p.pSerial), p.serialLen);
}

class PictureChains : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        ASSERT_EQ(modelkit::writePedPictureModels(root().path().string()), "");
        fs::current_path(root().path());
        ASSERT_EQ(AiVcaMgrSetModule(AI_VCA_MODULE_FSA, &kCompareRow), 1);
        ASSERT_EQ(AiVcaMgrInit(), 0);
        // Type 13 needs the picture classifier's model, which type 29 loads.
        for (uint32_t type : {AI_VCA_PED_CLS_PIC, AI_VCA_PED_CLS_OFG_FSA_PIC}) {
            AI_MODEL_PARAM model{};
            model.aiVcaLibType = 31;
            model.aiVcaType = type;
            ASSERT_EQ(AiVcaMgrLoadModel(&model), 0);
        }
    }
    static TempRoot& root()
    {
        static TempRoot r;
        return r;
    }
    static uint32_t open(uint32_t type)
    {
        AI_VCA_CREATE_PARAM cp{};
        cp.aiVcaType = type;
        cp.pFuncCallBack = hostCallback;
        uint32_t chan = 99;
        EXPECT_EQ(AiVcaMgrCreate(&chan, &cp), 0);
        return chan;
    }
    static int send(uint32_t chan, const Nv12Frame& picture, uint32_t type, void* block, uint32_t len)
    {
        DSP_VCA_PROC_BUF frame = picture.frame();
        frame.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = type;
        param.aiVcaParam[0].pConfigParam = block;
        param.aiVcaParam[0].configParamLen = len;
        param.privDataLen = 3;
        std::memcpy(param.privData, "abc", 3);
        AI_VCA_INPUT_DATA_INFO in{};
        in.pInputData = &frame;
        in.inputDataLen = sizeof frame;
        in.pParamData = &param;
        in.paramDataLen = sizeof param;
        return AiVcaMgrSendData(chan, &in);
    }
};

// Squares of each colour in the middle quarter of a grey picture.
constexpr float kMiddle[4] = {0.25f, 0.25f, 0.5f, 0.5f};

TEST_F(PictureChains, ClassificationRecordOfEachColour)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_PIC);
    Nv12Frame blue(640, 360, {{160, 90, 320, kBlue}});
    Nv12Frame red(640, 360, {{160, 90, 320, kRed}});
    uint8_t block[64] = {};
    std::memcpy(block + 32, kMiddle, sizeof kMiddle);
    for (const auto& [picture, cls] : {std::pair{&blue, 0}, std::pair{&red, 1}}) {
        SCOPED_TRACE(cls);
        ASSERT_EQ(send(chan, *picture, AI_VCA_PED_CLS_PIC, block, sizeof block), 0);
        const Seen s = log().next();
        EXPECT_FALSE(s.fromCompare);
        EXPECT_EQ(s.retValue, 0u);
        ASSERT_EQ(s.bytes.size(), sizeof(AI_VCA_CLS_PIC_OUT_INFO));
        AI_VCA_CLS_PIC_OUT_INFO r{};
        std::memcpy(&r, s.bytes.data(), sizeof r);
        EXPECT_EQ(r.cls[0], cls);
        EXPECT_GT(r.score[0], 0.6f);
        EXPECT_EQ(r.targetNum, 1u);
        EXPECT_EQ(r.privDataLen, 3u);
        EXPECT_EQ(std::memcmp(r.privData, "abc", 3), 0);
        writeSerial(chan, s.bytes, cls == 0 ? "serial_29_blue.bin" : "serial_29_red.bin");
    }
    AiVcaMgrDestroy(chan);
}

// Each classified picture's own feature goes on: a blue then a red picture give a blue then a
// red feature.
TEST_F(PictureChains, ClassifiedPicturesGiveTheirOwnFeatures)
{
    const uint32_t chan = open(AI_VCA_PED_CLS_OFG_FSA_PIC);
    Nv12Frame blue(640, 360, {{160, 90, 320, kBlue}});
    Nv12Frame red(640, 360, {{160, 90, 320, kRed}});
    AI_VCA_FSA_LIB_SELECT select{};
    select.mode = 1;
    std::memcpy(select.targetRect, kMiddle, sizeof kMiddle);
    select.libNum = 1;
    std::memcpy(select.libIds, "lib", 4);
    std::vector<float> features[2];
    int i = 0;
    for (const Nv12Frame* picture : {&blue, &red}) {
        ASSERT_EQ(send(chan, *picture, AI_VCA_PED_CLS_OFG_FSA_PIC, &select, sizeof select), 0);
        const Seen s = log().next();
        ASSERT_TRUE(s.fromCompare) << "result 0x" << std::hex << s.retValue;
        ASSERT_EQ(s.bytes.size(), SSL_FEAT_HEAD_BYTES + 2048u * 4);
        EXPECT_EQ(std::memcmp(s.bytes.data(), "VPSL", 4), 0);
        features[i++] = valuesOf(s.bytes);
    }
    EXPECT_LT(cosine(features[0], features[1]), 0.0);

    // Mode 3: the feature and the JPEG come back to the host.
    select.mode = AI_VCA_FSA_MODE_FEATURE_ONLY;
    ASSERT_EQ(send(chan, blue, AI_VCA_PED_CLS_OFG_FSA_PIC, &select, sizeof select), 0);
    const Seen s = log().next();
    ASSERT_FALSE(s.fromCompare);
    EXPECT_EQ(s.retValue, 0u);
    ASSERT_EQ(s.bytes.size(), sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO));
    AI_VCA_CLS_FSA_PIC_OUT_INFO out{};
    std::memcpy(&out, s.bytes.data(), sizeof out);
    EXPECT_EQ(out.featLen, SSL_FEAT_HEAD_BYTES + 2048u * 4);
    std::vector<uint8_t> feature(out.feature, out.feature + out.featLen);
    EXPECT_GT(cosine(valuesOf(feature), features[0]), 0.9);
    EXPECT_EQ(out.jpgWidth, 224u);
    EXPECT_GT(out.jpgLen, 0u);
    writeSerial(chan, s.bytes, "serial_13_feature.bin");
    AiVcaMgrDestroy(chan);
}

// Without the picture classifier's model a picture is reported failed to the host.
TEST_F(PictureChains, PictureBeforeTheModelIsReported)
{
    AI_MODEL_PARAM model{};
    model.aiVcaLibType = 31;
    model.aiVcaType = AI_VCA_PED_CLS_PIC;
    ASSERT_EQ(AiVcaMgrUnLoadModel(&model), 0);
    const uint32_t chan = open(AI_VCA_PED_CLS_PIC);
    Nv12Frame blue(640, 360, {{160, 90, 320, kBlue}});
    ASSERT_EQ(send(chan, blue, AI_VCA_PED_CLS_PIC, nullptr, 0), 0);
    const Seen s = log().next();
    EXPECT_FALSE(s.fromCompare);
    EXPECT_EQ(s.retValue, 0x23050006u);
    EXPECT_TRUE(s.bytes.empty());
    AiVcaMgrDestroy(chan);
    ASSERT_EQ(AiVcaMgrLoadModel(&model), 0);
}

// A result of the held-results test, labelled by the tag its picture's parameter record carried
// (its private data).
void taggedCallback(AI_RESULT_BACK_INFO* info)
{
    std::string tag;
    if (info->pParamData != nullptr && info->pParamData->privDataLen <= sizeof info->pParamData->privData)
        tag.assign(reinterpret_cast<const char*>(info->pParamData->privData), info->pParamData->privDataLen);
    scenewatch_testing::HeldResults::instance().arrive(scenewatch_testing::userOf(*info), tag);
}

// Pictures of a channel that closes while they wait for the feature model (one for every
// channel) give the channel's next user none of their results, only that of its own picture.
// The feature model is held in the host callback of another channel meanwhile, the closed
// channel's pictures behind it.
TEST_F(PictureChains, PicturesOfAClosedChannelGiveItsNextUserNoResult)
{
    using scenewatch_testing::HeldResults;
    const auto openAs = [](uint32_t user) {
        return scenewatch_testing::openManagerChannelAs(AI_VCA_PED_CLS_OFG_FSA_PIC, user, taggedCallback);
    };
    Nv12Frame blue(640, 360, {{160, 90, 320, kBlue}});
    AI_VCA_FSA_LIB_SELECT featuresOnly{};
    featuresOnly.mode = AI_VCA_FSA_MODE_FEATURE_ONLY;
    std::memcpy(featuresOnly.targetRect, kMiddle, sizeof kMiddle);
    // A features-only picture with its tag.
    const auto sendTagged = [&](uint32_t chan, const std::string& tag) {
        DSP_VCA_PROC_BUF frame = blue.frame();
        frame.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = AI_VCA_PED_CLS_OFG_FSA_PIC;
        param.aiVcaParam[0].pConfigParam = &featuresOnly;
        param.aiVcaParam[0].configParamLen = sizeof featuresOnly;
        param.privDataLen = static_cast<uint32_t>(tag.size());
        std::memcpy(param.privData, tag.data(), tag.size());
        AI_VCA_INPUT_DATA_INFO in{};
        in.pInputData = &frame;
        in.inputDataLen = sizeof frame;
        in.pParamData = &param;
        in.paramDataLen = sizeof param;
        return AiVcaMgrSendData(chan, &in);
    };
    HeldResults& results = HeldResults::instance();
    const auto seen = [&](uint32_t user, const std::string& tag) { return results.seen(user, tag); };

    scenewatch_testing::HeldResultsOpener opener;
    const uint32_t held = openAs(HeldResults::kHeldUser);
    const uint32_t closing = openAs(2);
    ASSERT_EQ(sendTagged(held, "held"), 0);
    ASSERT_TRUE(results.waitHolding(std::chrono::seconds(120), "the feature model holding the first result"));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sendTagged(closing, "closed"), 0);

    // The channel closes and another user opens it while the closed channel's requests wait.
    AiVcaMgrDestroy(closing);
    const uint32_t next = openAs(3);
    results.open();
    ASSERT_EQ(next, closing) << "the same record, opened again";
    ASSERT_EQ(sendTagged(next, "own"), 0);
    // The feature model takes its pictures in order: the closed channel's would come first.
    ASSERT_TRUE(waitUntil([&] { return seen(3, "own"); }, std::chrono::seconds(120), "the next user's own result"));
    EXPECT_FALSE(seen(3, "closed")) << "a result of the closed channel's pictures reached its next user";
    AiVcaMgrDestroy(next);
    AiVcaMgrDestroy(held);
}

} // namespace
