// The picture classifier and the feature model on the real engine with the model kit's picture
// models: rectangles by analysis type, results and their failures, the feature head and its
// JPEG, and the shared feature channel's use count. Features of plain colours are written into
// SCENEWATCH_FEATURE_DIR for check_features.py.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ai_cls_pic.h"
#include "ai_ofg.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_model_files.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "frcnn_result_view.h"
#include "hdal_test_control.h"
#include "host_init.h"
#include "nv12_frame.h"
#include "ped_pic_kit.h"
#include "ssl_feat_head.h"
#include "temp_root.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using frcnn_test::kBlue;
using frcnn_test::kGrey;
using frcnn_test::kRed;
using frcnn_test::Nv12Frame;
using frcnn_test::Square;

constexpr uint32_t kNotStarted = 0x23000006u;
constexpr uint32_t kBadSend = 0x23000000u;
constexpr uint32_t kShortSend = 0x23010000u;
constexpr uint32_t kFeatureBytes = SSL_FEAT_HEAD_BYTES + 2048 * 4; // 8,224

// What one callback delivered: status, a copy of the result (with the JPEG behind it when one
// was made), and the node's manager channel and extra data.
struct Delivery {
    uint32_t status = 0;
    bool hasResult = false;
    // On the heap: callbacks run on the modules' tasks, whose stacks are small.
    std::shared_ptr<AI_VCA_CLS_FSA_PIC_OUT_INFO> copy = std::make_shared<AI_VCA_CLS_FSA_PIC_OUT_INFO>();
    const AI_VCA_CLS_FSA_PIC_OUT_INFO& out() const { return *copy; }
    std::vector<uint8_t> jpeg;
    uint32_t mgrChan = 0;
    void* extra = nullptr;
};

class Collector {
public:
    void add(Delivery d)
    {
        std::lock_guard<std::mutex> lock(mu_);
        got_.push_back(std::move(d));
        cv_.notify_all();
    }
    // The next delivery, or a failed one after a minute.
    Delivery next()
    {
        std::unique_lock<std::mutex> lock(mu_);
        const bool came = cv_.wait_for(lock, std::chrono::seconds(60), [&] { return !got_.empty(); });
        EXPECT_TRUE(came) << "no result";
        if (!came) {
            Delivery failed;
            failed.status = 0xFFFFFFFFu;
            return failed;
        }
        Delivery d = std::move(got_.front());
        got_.erase(got_.begin());
        return d;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Delivery> got_;
};

Collector& clsGot()
{
    static Collector c;
    return c;
}
Collector& ofgGot()
{
    static Collector c;
    return c;
}

Delivery copyOf(uint32_t status, void* pResult)
{
    Delivery d;
    d.status = status;
    if (pResult != nullptr) {
        d.hasResult = true;
        std::memcpy(d.copy.get(), pResult, sizeof *d.copy);
        if (d.copy->pJpg != nullptr && d.copy->jpgLen != 0) {
            const auto* p = static_cast<const uint8_t*>(d.copy->pJpg);
            d.jpeg.assign(p, p + d.copy->jpgLen);
        }
    }
    return d;
}

void clsCallback(uint32_t, uint32_t status, void* pResult, void*, void*)
{
    clsGot().add(copyOf(status, pResult));
}

void ofgCallback(uint32_t, uint32_t status, void* pResult, void* pNode, void*)
{
    Delivery d = copyOf(status, pResult);
    const auto& node = *static_cast<const AI_VCA_OFG_NODE*>(pNode);
    d.mgrChan = node.mgrChan;
    d.extra = node.pExtra;
    ofgGot().add(std::move(d));
}

// One picture with its parameter: analysis type, an optional first configuration block, the
// private data.
struct Input {
    DSP_VCA_PROC_BUF frame;
    AI_VCA_BUF_DATA buf{};
    std::vector<uint8_t> block;

    Input(const Nv12Frame& picture, uint32_t type, std::vector<uint8_t> firstBlock = {}, const char* priv = "")
        : frame(picture.frame()), block(std::move(firstBlock))
    {
        frame.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        buf.pVcaProcBuf = &frame;
        buf.inputParam.aiVcaTypeNum = 1;
        buf.inputParam.aiVcaType[0] = type;
        if (!block.empty()) {
            buf.inputParam.aiVcaParam[0].pConfigParam = block.data();
            buf.inputParam.aiVcaParam[0].configParamLen = static_cast<uint32_t>(block.size());
        }
        buf.inputParam.privDataLen = static_cast<uint32_t>(std::strlen(priv));
        std::memcpy(buf.inputParam.privData, priv, buf.inputParam.privDataLen);
    }
    AI_VCA_PIC_SEND_PARAM send(float* rect = nullptr, uint32_t mgrChan = 0, void* extra = nullptr)
    {
        return AI_VCA_PIC_SEND_PARAM{&buf, AI_VCA_BUF_COPY_LEN, mgrChan, extra, extra != nullptr ? 12u : 0u, rect};
    }
};

// A first block with the rectangle at byte `at` (and the mode word at 0).
std::vector<uint8_t> blockWith(uint32_t at, const float rect[4], uint32_t mode = 0, uint32_t size = 0)
{
    std::vector<uint8_t> b(size != 0 ? size : sizeof(AI_VCA_FSA_LIB_SELECT), 0);
    std::memcpy(b.data(), &mode, 4);
    std::memcpy(b.data() + at, rect, 16);
    return b;
}

// The middle quarter of a picture and its top left corner.
constexpr float kMiddle[4] = {0.25f, 0.25f, 0.5f, 0.5f};
constexpr float kTopLeft[4] = {0.0f, 0.0f, 0.25f, 0.25f};

std::vector<float> valuesOf(const AI_VCA_CLS_FSA_PIC_OUT_INFO& r)
{
    std::vector<float> v(2048);
    std::memcpy(v.data(), r.feature + SSL_FEAT_HEAD_BYTES, v.size() * 4);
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
    return ab / std::sqrt(aa * bb);
}

class PictureModules : public ::testing::Test {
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
        ASSERT_EQ(AiVcaClsPicInit(), 0);
        ASSERT_EQ(AiVcaOfgInit(), 0);
    }
    static TempRoot& root()
    {
        static TempRoot r;
        return r;
    }
    static uint32_t createClsPic()
    {
        AI_VCA_MODULE_CREATE_PARAM cp{};
        cp.aiVcaType = AI_VCA_PED_CLS_PIC;
        cp.callback.pPic = clsCallback;
        uint32_t user = 0;
        cp.pUserData = &user;
        cp.userDataLen = sizeof user;
        uint32_t chan = 99;
        EXPECT_EQ(AiVcaClsPicCreate(&chan, &cp), 0);
        return chan;
    }
    static uint32_t createOfg(uint32_t type = AI_VCA_PED_OFG_FSA_VIDEO)
    {
        AI_VCA_MODULE_CREATE_PARAM cp{};
        cp.aiVcaType = type;
        cp.callback.pPic = ofgCallback;
        uint32_t chan = 99;
        EXPECT_EQ(AiVcaOfgCreate(&chan, &cp), 0);
        return chan;
    }
    static Delivery classify(uint32_t chan, Input& in)
    {
        AI_VCA_PIC_SEND_PARAM p = in.send();
        EXPECT_EQ(AiVcaClsPicSendData(chan, &p), 0);
        return clsGot().next();
    }
    static Delivery feature(Input& in, float* rect = nullptr)
    {
        AI_VCA_PIC_SEND_PARAM p = in.send(rect, 5, &in);
        EXPECT_EQ(AiVcaOfgSendData(0, &p), 0);
        Delivery d = ofgGot().next();
        EXPECT_EQ(d.mgrChan, 5u);
        EXPECT_EQ(d.extra, &in);
        return d;
    }
};

TEST_F(PictureModules, ClassifierSendChecksComeFirst)
{
    Nv12Frame pic(224, 224);
    Input in(pic, AI_VCA_PED_CLS_PIC);
    AI_VCA_PIC_SEND_PARAM p = in.send();
    AI_VCA_PIC_SEND_PARAM shortLen = p;
    shortLen.bufDataLen = 847;
    // No channel is created: the length is refused before the channel is looked at.
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsPicSendData(0, &shortLen)), kShortSend);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaOfgSendData(0, &shortLen)), kShortSend);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsPicSendData(4, &p)), kBadSend);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsPicSendData(0, nullptr)), kBadSend);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaOfgSendData(1, &p)), kBadSend);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaClsPicSendData(0, &p)), kNotStarted);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaOfgSendData(0, &p)), kNotStarted);
}

// Before the model is loaded a channel has no result buffer: the picture is reported failed
// with no result.
TEST_F(PictureModules, ClassifierBeforeTheModelReportsAFailure)
{
    const uint32_t chan = createClsPic();
    Nv12Frame pic(224, 224, {{0, 0, 224, kBlue}});
    Input in(pic, AI_VCA_PED_CLS_PIC);
    const Delivery d = classify(chan, in);
    EXPECT_EQ(d.status, 0x23050006u);
    EXPECT_FALSE(d.hasResult);
    EXPECT_EQ(AiVcaClsPicDestroy(chan), 0);
}

TEST_F(PictureModules, ClassifierCutsTheRectangleByType)
{
    ASSERT_EQ(AiVcaClsPicLoadModel(nullptr), 0);
    const uint32_t chan = createClsPic();
    // Blue over the middle quarter, red at the top left, grey elsewhere.
    Nv12Frame big(1280, 720, {{0, 0, 320, kRed}, {320, 180, 640, kBlue}});
    // Red, with blue over the middle quarter: red as a whole,
    // blue in the middle.
    Nv12Frame redBig(1280, 720, {{0, 0, 1280, kRed}, {320, 180, 360, kBlue}, {600, 180, 360, kBlue}});
    Nv12Frame small(224, 224, {{0, 0, 224, kRed}, {56, 56, 112, kBlue}});
    // Both rectangle fields: the top left at 8, the middle at 32.
    std::vector<uint8_t> both = blockWith(8, kTopLeft, 0, 64);
    std::memcpy(both.data() + 32, kMiddle, 16);
    struct Case {
        const char* name;
        const Nv12Frame* picture;
        uint32_t type;
        std::vector<uint8_t> block;
        int32_t cls;
    };
    const Case cases[] = {
        {"type 29, rectangle at 32", &big, AI_VCA_PED_CLS_PIC, blockWith(32, kMiddle, 0, 64), 0},
        {"type 29, top left", &big, AI_VCA_PED_CLS_PIC, blockWith(32, kTopLeft, 0, 64), 1},
        {"type 13, rectangle at 8", &big, AI_VCA_PED_CLS_OFG_FSA_PIC, blockWith(8, kMiddle), 0},
        {"type 13 reads 8", &big, AI_VCA_PED_CLS_OFG_FSA_PIC, both, 1},
        {"type 29 reads 32", &big, AI_VCA_PED_CLS_PIC, both, 0},
        {"224 x 224 is taken whole", &small, AI_VCA_PED_CLS_PIC, blockWith(32, kMiddle, 0, 64), 1},
        {"other types whole", &redBig, AI_VCA_PED_OFG_FSA_VIDEO, blockWith(32, kMiddle, 0, 64), 1},
        {"no first block: whole", &redBig, AI_VCA_PED_CLS_PIC, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input in(*c.picture, c.type, c.block, "private");
        const Delivery d = classify(chan, in);
        ASSERT_EQ(d.status, 0u);
        ASSERT_TRUE(d.hasResult);
        const AI_VCA_CLS_PIC_OUT_INFO& r = d.out().clsPic;
        EXPECT_EQ(r.cls[0], c.cls);
        EXPECT_GT(r.score[0], 0.55f);
        EXPECT_LE(r.score[0], 1.0f);
        // A score in thousandths.
        EXPECT_NEAR(r.score[0] * 1000.0f, std::round(r.score[0] * 1000.0f), 1e-3f);
        EXPECT_EQ(r.targetNum, 1u);
        for (int i = 1; i < 16; ++i) {
            EXPECT_EQ(r.score[i], 0.0f);
            EXPECT_EQ(r.cls[i], 0);
        }
        EXPECT_EQ(r.privDataLen, 7u);
        EXPECT_EQ(std::memcmp(r.privData, "private", 7), 0);
        EXPECT_EQ(r.word640, 0u);
        EXPECT_EQ(d.out().word0, 0u);
        EXPECT_EQ(d.out().featLen, 0u);
    }
    EXPECT_EQ(AiVcaClsPicDestroy(chan), 0);
    EXPECT_EQ(AiVcaClsPicUnLoadModel(nullptr), 0);
}

// Swaps the chroma pairs of a semi-planar frame in place: NV12 becomes NV21 and back.
void swapChroma(const DSP_VCA_PROC_BUF& f)
{
    auto* chroma = static_cast<uint8_t*>(f.pDataVir[1]);
    for (size_t i = 0; i + 1 < size_t{f.stride} * (f.height / 2); i += 2)
        std::swap(chroma[i], chroma[i + 1]);
}

// A V-first picture (NV21) is classified as its U-first twin, cut or taken whole: the
// classifier is told the chroma order of the crop.
TEST_F(PictureModules, ClassifierReadsEitherChromaOrder)
{
    ASSERT_EQ(AiVcaClsPicLoadModel(nullptr), 0);
    const uint32_t chan = createClsPic();
    Nv12Frame big(1280, 720, {{0, 0, 320, kRed}, {320, 180, 640, kBlue}});
    Nv12Frame small(224, 224, {{0, 0, 224, kRed}, {56, 56, 112, kBlue}});
    struct Case {
        const char* name;
        const Nv12Frame* picture;
        const float* rect;
        int32_t cls;
    };
    const Case cases[] = {
        {"cut: blue middle", &big, kMiddle, 0},
        {"cut: red corner", &big, kTopLeft, 1},
        {"224 x 224 whole", &small, kMiddle, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Input in(*c.picture, AI_VCA_PED_CLS_PIC, blockWith(32, c.rect, 0, 64));
        in.frame.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_VU;
        swapChroma(in.frame);
        const Delivery d = classify(chan, in);
        swapChroma(in.frame);
        ASSERT_EQ(d.status, 0u);
        ASSERT_TRUE(d.hasResult);
        EXPECT_EQ(d.out().clsPic.cls[0], c.cls);
        EXPECT_GT(d.out().clsPic.score[0], 0.55f);
    }
    EXPECT_EQ(AiVcaClsPicDestroy(chan), 0);
    EXPECT_EQ(AiVcaClsPicUnLoadModel(nullptr), 0);
}

// Private data beyond the record's 512 bytes is cut to them.
TEST_F(PictureModules, PrivateDataIsBounded)
{
    ASSERT_EQ(AiVcaClsPicLoadModel(nullptr), 0);
    const uint32_t chan = createClsPic();
    Nv12Frame blue(224, 224, {{0, 0, 224, kBlue}});
    Input in(blue, AI_VCA_PED_CLS_PIC);
    std::memset(in.buf.inputParam.privData, 0x5A, sizeof in.buf.inputParam.privData);
    in.buf.inputParam.privDataLen = 600;
    const Delivery d = classify(chan, in);
    ASSERT_EQ(d.status, 0u);
    EXPECT_EQ(d.out().clsPic.privDataLen, 512u);
    EXPECT_EQ(d.out().clsPic.privData[511], 0x5A);
    EXPECT_EQ(d.out().clsPic.word640, 0u);
    EXPECT_EQ(AiVcaClsPicDestroy(chan), 0);
    EXPECT_EQ(AiVcaClsPicUnLoadModel(nullptr), 0);
}

void writeFeature(const char* name, const Delivery& d)
{
    std::ofstream out(fs::path(SCENEWATCH_FEATURE_DIR) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.out().feature), d.out().featLen);
}

TEST_F(PictureModules, FeatureOfAPictureWithItsHead)
{
    ASSERT_EQ(AiVcaOfgLoadModel(nullptr), 0);
    EXPECT_EQ(createOfg(), 0u);
    Nv12Frame big(1280, 720, {{0, 0, 320, kRed}, {320, 180, 640, kBlue}});
    Nv12Frame blue(224, 224, {{0, 0, 224, kBlue}});
    Nv12Frame red(640, 360, {{0, 0, 640, kRed}});
    float middle[4] = {kMiddle[0], kMiddle[1], kMiddle[2], kMiddle[3]};

    // An alarm picture with the sender's rectangle: the blue middle.
    Input alarm(big, AI_VCA_PED_OFG_FSA_VIDEO);
    const Delivery cut = feature(alarm, middle);
    ASSERT_EQ(cut.status, 0u);
    ASSERT_EQ(cut.out().featLen, kFeatureBytes);
    SSL_FEAT_HEAD head{};
    std::memcpy(&head, cut.out().feature, sizeof head);
    EXPECT_EQ(std::memcmp(head.magic, "VPSL", 4), 0);
    EXPECT_EQ(head.letter, 'E');
    EXPECT_EQ(head.major, 1);
    EXPECT_EQ(head.minor, 1);
    EXPECT_EQ(head.revision, 0);
    EXPECT_EQ(cut.out().jpgLen, 0u);
    EXPECT_EQ(cut.out().pJpg, nullptr);

    Input plainBlue(blue, AI_VCA_PED_OFG_FSA_VIDEO);
    const Delivery b = feature(plainBlue);
    Input plainRed(red, AI_VCA_PED_OFG_FSA_VIDEO);
    const Delivery r = feature(plainRed);
    ASSERT_EQ(b.out().featLen, kFeatureBytes);
    ASSERT_EQ(r.out().featLen, kFeatureBytes);
    EXPECT_GT(cosine(valuesOf(cut.out()), valuesOf(b.out())), 0.9);
    EXPECT_LT(cosine(valuesOf(b.out()), valuesOf(r.out())), 0.0);
    // Without a rectangle the whole alarm picture counts: mostly grey with red and blue.
    Input whole(big, AI_VCA_PED_OFG_FSA_VIDEO);
    EXPECT_LT(cosine(valuesOf(feature(whole).out()), valuesOf(b.out())), 0.9);
    writeFeature("blue_cut.bin", cut);
    writeFeature("blue.bin", b);
    writeFeature("red.bin", r);
    EXPECT_EQ(AiVcaOfgDestroy(0), 0);
    EXPECT_EQ(AiVcaOfgUseCount(), 0u);
}

// Type 13: mode 3 cuts the selection's rectangle and adds the JPEG; any other mode (or no
// selection) scales the whole picture and makes none.
TEST_F(PictureModules, PictureSelectionModes)
{
    ASSERT_EQ(AiVcaOfgLoadModel(nullptr), 0);
    EXPECT_EQ(createOfg(AI_VCA_PED_CLS_OFG_FSA_PIC), 0u);
    Nv12Frame redBig(1280, 720, {{0, 0, 1280, kRed}, {320, 180, 360, kBlue}, {600, 180, 360, kBlue}});
    Nv12Frame blue(224, 224, {{0, 0, 224, kBlue}});
    Input plainBlue(blue, AI_VCA_PED_OFG_FSA_VIDEO);
    const std::vector<float> blueFeature = valuesOf(feature(plainBlue).out());

    Input featureOnly(redBig, AI_VCA_PED_CLS_OFG_FSA_PIC, blockWith(8, kMiddle, AI_VCA_FSA_MODE_FEATURE_ONLY));
    const Delivery cut = feature(featureOnly);
    ASSERT_EQ(cut.status, 0u);
    EXPECT_GT(cosine(valuesOf(cut.out()), blueFeature), 0.9);
    EXPECT_EQ(cut.out().jpgWidth, 224u);
    EXPECT_EQ(cut.out().jpgHeight, 224u);
    EXPECT_EQ(cut.out().jpgLen % 4, 0u);
    ASSERT_GT(cut.jpeg.size(), 100u);
    const frcnn_test::Rgb rgb = frcnn_test::decodeJpegRgb(cut.jpeg);
    ASSERT_EQ(rgb.width, 224u);
    EXPECT_EQ(rgb.height, 224u);
    // Blue in the middle of the cut.
    const uint8_t* px = rgb.at(112, 112);
    EXPECT_GT(px[2], px[0] + 100);

    for (const uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        Input compare(redBig, AI_VCA_PED_CLS_OFG_FSA_PIC, blockWith(8, kMiddle, mode));
        const Delivery d = feature(compare);
        ASSERT_EQ(d.status, 0u);
        EXPECT_LT(cosine(valuesOf(d.out()), blueFeature), 0.0);
        EXPECT_EQ(d.out().jpgLen, 0u);
        EXPECT_EQ(d.jpeg.size(), 0u);
    }
    Input noSelection(redBig, AI_VCA_PED_CLS_OFG_FSA_PIC);
    const Delivery d = feature(noSelection);
    EXPECT_LT(cosine(valuesOf(d.out()), blueFeature), 0.0);
    EXPECT_EQ(d.out().jpgLen, 0u);
    EXPECT_EQ(AiVcaOfgDestroy(0), 0);
}

// Chains share the channel: the first Create builds it, the last Destroy tears it down; a
// Destroy too many leaves the count at 0.
TEST_F(PictureModules, FeatureChannelUseCount)
{
    EXPECT_EQ(createOfg(), 0u);
    EXPECT_EQ(createOfg(), 0u);
    EXPECT_EQ(AiVcaOfgUseCount(), 2u);
    Nv12Frame blue(224, 224, {{0, 0, 224, kBlue}});
    Input in(blue, AI_VCA_PED_OFG_FSA_VIDEO);
    AI_VCA_PIC_SEND_PARAM p = in.send();
    EXPECT_EQ(AiVcaOfgDestroy(0), 0);
    EXPECT_EQ(AiVcaOfgUseCount(), 1u);
    EXPECT_EQ(AiVcaOfgSendData(0, &p), 0);
    EXPECT_EQ(ofgGot().next().status, 0u);
    EXPECT_EQ(AiVcaOfgDestroy(0), 0);
    EXPECT_EQ(AiVcaOfgUseCount(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaOfgSendData(0, &p)), kNotStarted);
    EXPECT_EQ(AiVcaOfgDestroy(0), 0);
    EXPECT_EQ(AiVcaOfgUseCount(), 0u);
    EXPECT_EQ(AiVcaOfgDestroy(1), 0); // another channel is ignored

    // Creates and Destroys from two threads.
    auto churn = [] {
        for (int i = 0; i < 40; ++i) {
            AI_VCA_MODULE_CREATE_PARAM cp{};
            cp.callback.pPic = ofgCallback;
            uint32_t chan = 99;
            EXPECT_EQ(AiVcaOfgCreate(&chan, &cp), 0);
            EXPECT_EQ(chan, 0u);
            EXPECT_EQ(AiVcaOfgDestroy(0), 0);
        }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    EXPECT_EQ(AiVcaOfgUseCount(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(AiVcaOfgSendData(0, &p)), kNotStarted);
    EXPECT_EQ(createOfg(), 0u);
    EXPECT_EQ(AiVcaOfgSendData(0, &p), 0);
    EXPECT_EQ(ofgGot().next().status, 0u);
    EXPECT_EQ(AiVcaOfgDestroy(0), 0);
}

// A JPEG the encoder refuses (it refuses to run on CPU 1) gives length 0 and status 0. The
// picture is converted on CPU 0 (the converter refuses CPU 1 too, and a picture it refuses is
// refused): CPU 1 comes while SendData's conversion is held.
TEST_F(PictureModules, FailedJpegKeepsTheFeature)
{
    ASSERT_EQ(AiVcaOfgLoadModel(nullptr), 0);
    EXPECT_EQ(createOfg(AI_VCA_PED_CLS_OFG_FSA_PIC), 0u);
    Nv12Frame blue(224, 224, {{0, 0, 224, kBlue}});
    Input in(blue, AI_VCA_PED_CLS_OFG_FSA_PIC, blockWith(8, kMiddle, AI_VCA_FSA_MODE_FEATURE_ONLY));
    hdal_test_hold_conversions(1);
    std::thread sender([&] {
        AI_VCA_PIC_SEND_PARAM p = in.send(nullptr, 5, &in);
        EXPECT_EQ(AiVcaOfgSendData(0, &p), 0);
    });
    waitUntil([] { return hdal_test_held_conversions() == 1; }, std::chrono::seconds(60),
              "SendData's conversion reaching the hold");
    ai_util_setCpuId(1);
    hdal_test_hold_conversions(0);
    sender.join();
    const Delivery d = ofgGot().next();
    ai_util_setCpuId(0);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.out().featLen, kFeatureBytes);
    EXPECT_EQ(d.out().jpgLen, 0u);
    EXPECT_TRUE(d.jpeg.empty());
    EXPECT_EQ(AiVcaOfgDestroy(0), 0);
}

// A network whose feature does not fit the result (18 x 18 cells: 10,400 bytes with the head)
// is refused with nothing copied.
TEST_F(PictureModules, OversizedFeatureIsRefused)
{
    const fs::path file = root().path() / AI_VCA_OFG_MODEL_PATH;
    const auto write = [&](uint32_t cells) {
        const std::vector<uint8_t> bytes = modelkit::pedFeatureFile(cells);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    write(18);
    ASSERT_EQ(AiVcaOfgUnLoadModel(nullptr), 0);
    ASSERT_EQ(AiVcaOfgLoadModel(nullptr), 0);
    EXPECT_EQ(createOfg(), 0u);
    Nv12Frame blue(224, 224, {{0, 0, 224, kBlue}});
    Input in(blue, AI_VCA_PED_OFG_FSA_VIDEO);
    const Delivery d = feature(in);
    EXPECT_EQ(d.status, 0x23050d17u);
    EXPECT_EQ(d.out().featLen, 0u);
    const std::vector<uint8_t> zeros(sizeof d.out().feature, 0);
    EXPECT_EQ(std::memcmp(d.out().feature, zeros.data(), zeros.size()), 0);
    EXPECT_EQ(AiVcaOfgDestroy(0), 0);
    write(modelkit::kPedFeatureCells);
    ASSERT_EQ(AiVcaOfgUnLoadModel(nullptr), 0);
}

} // namespace
