// The scene plugin with its real modules in a host process: ./AI_lib holds the plugin file,
// ./model/ped the kit's picture models. Pictures go through AI_inputData as NV12 with their
// configuration blocks: type 29 returns the classification record, type 13 in mode 3 the
// feature with its JPEG, type 13 in compare mode the feature's match in a library that the
// host filled through AI_setConfig.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai_api.h"
#include "ai_vca_fsa_lib_config.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "host_service.h"
#include "host_layout_picture.h"
#include "ped_pic_kit.h"
#include "ssl_feat_head.h"

namespace {

using namespace std::chrono_literals;

using Delivered = HostResult;
using Deliveries = HostResults<Delivered, 60>;

// An NV12 picture in platform memory, mid grey with one square of a colour (Y, U, V).
class Picture : public HostPicture {
public:
    Picture(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t side, const uint8_t yuv[3]) : HostPicture(w, h)
    {
        uint8_t* luma = bytes();
        // The chroma plane follows the w * h luma bytes directly, with U and V interleaved and no
        // padding between rows.
        uint8_t* chroma = luma + size_t{w} * h;
        // The square is cut at the right and bottom edges, so a side that reaches past the picture
        // writes nothing outside it.
        for (uint32_t row = y; row < y + side && row < h; ++row)
            for (uint32_t col = x; col < x + side && col < w; ++col) {
                luma[size_t{row} * w + col] = yuv[0];
                // Two luma rows share one chroma row, and within it U sits at even columns and V
                // at odd ones. The pixel at row 121, column 161 sets the V byte at chroma row 60,
                // column 161.
                chroma[size_t{row / 2} * w + col] = yuv[1 + (col & 1u)];
            }
    }
};

constexpr uint8_t kBlue[3] = {41, 240, 110}, kRed[3] = {81, 90, 240};
// Left, top, width and height as fractions of the picture. On 640 x 480 that is columns 160 to 479
// and rows 120 to 359, which the 320-pixel squares at (160, 120) cover completely.
constexpr float kMiddle[4] = {0.25f, 0.25f, 0.5f, 0.5f};

// Tests open a handle for one analysis type, push pictures through send() and get back the
// delivery that the callback queued in Deliveries. The static helpers keep no state of their own;
// the loaded models and the queue belong to the process.
class PictureHost : public ::testing::Test {
protected:
    // The service starts once per process; the fixtures derived from this one share it.
    static void SetUpTestSuite()
    {
        // GoogleTest calls this function once for each suite, and a derived fixture without its
        // own version runs it again, so the flag keeps the service from being started twice.
        static bool started = false;
        if (started)
            return;
        started = true;
        HostService::start(SCENEWATCH_PLUGIN_FILE, [](const std::filesystem::path& runFolder) {
            ASSERT_EQ(modelkit::writePedPictureModels(runFolder.string()), "");
        });
        // A failed ASSERT inside the lambda leaves just the lambda. This check stops the set-up
        // before a model is loaded into a service that did not start.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(load(AI_VCA_PED_CLS_PIC), 0);
    }
    static int32_t load(uint32_t type)
    {
        AI_MODEL_PARAM model{};
        model.aiVcaLibType = AI_VCA_SCENE_LIB_TYPE;
        model.aiVcaType = type;
        return AI_loadModule(&model);
    }
    static void* open(uint32_t type)
    {
        AI_CREATE_PARAM create{};
        create.aiVcaTypeNum = 1;
        create.aiVcaType[0] = type;
        // Stays null when creation fails, so callers assert on the returned handle before using
        // it. The caller also has to destroy it.
        void* handle = nullptr;
        EXPECT_EQ(AI_createHandle(&create, &handle), 0);
        if (handle != nullptr) {
            EXPECT_EQ(AI_setCallBack(handle, type, &Deliveries::userFunction, &type, sizeof type), 0);
        }
        return handle;
    }
    static Delivered send(void* handle, const Picture& picture, uint32_t type, void* block, uint32_t len)
    {
        return send(handle, picture.packet(1), type, block, len);
    }
    static Delivered send(void* handle, AI_INPUT_DATA_PACKET packet, uint32_t type, void* block, uint32_t len)
    {
        // The result is taken as the next one in the shared queue. That pairs it with this picture
        // as long as earlier results were all taken first, so a test that expects a refusal has to
        // call input() instead, which does not wait.
        EXPECT_EQ(input(handle, packet, type, block, len), 0);
        return Deliveries::instance().next();
    }
    static int32_t input(void* handle, AI_INPUT_DATA_PACKET packet, uint32_t type, void* block, uint32_t len)
    {
        AI_INPUT_DATA_PARAM param{};
        // One type is requested, so entry 0 of the type list and entry 0 of the parameter list
        // belong together.
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = type;
        param.aiVcaParam[0].pConfigParam = block;
        param.aiVcaParam[0].configParamLen = len;
        param.privDataLen = 4;
        // Four bytes without a terminator; privDataLen gives their extent. The classification test
        // looks for the same bytes in the result record.
        std::memcpy(param.privData, "pic1", 4);
        AI_INPUT_DATA_INFO info{};
        info.dataType = AI_ANALYZE_VIDEO_PIC;
        info.pDataPacket = &packet;
        info.pParam = &param;
        return AI_inputData(handle, &info);
    }
};

TEST_F(PictureHost, ClassOfEachSquare)
{
    void* handle = open(AI_VCA_PED_CLS_PIC);
    ASSERT_NE(handle, nullptr);
    Picture blue(640, 480, 160, 120, 320, kBlue);
    Picture red(640, 480, 160, 120, 320, kRed);
    float block[16] = {};
    std::memcpy(block + 8, kMiddle, sizeof kMiddle); // byte 32: the target rectangle
    for (const auto& [picture, cls] : {std::pair{&blue, 0}, std::pair{&red, 1}}) {
        SCOPED_TRACE(cls);
        const Delivered d = send(handle, *picture, AI_VCA_PED_CLS_PIC, block, sizeof block);
        EXPECT_EQ(d.type, static_cast<uint32_t>(AI_VCA_PED_CLS_PIC));
        EXPECT_EQ(d.retValue, 0u);
        // Fatal, because the copy below reads a whole record from the delivered bytes.
        ASSERT_EQ(d.resultLen, sizeof(AI_VCA_CLS_PIC_OUT_INFO));
        AI_VCA_CLS_PIC_OUT_INFO r{};
        std::memcpy(&r, d.record.data(), sizeof r);
        EXPECT_EQ(r.cls[0], cls);
        EXPECT_GT(r.score[0], 0.6f);
        EXPECT_EQ(r.targetNum, 1u);
        EXPECT_EQ(std::memcmp(r.privData, "pic1", 4), 0);
    }
    EXPECT_EQ(AI_destroyHandle(handle), 0);
}

// Every layout a host may hand over is classified as the packed NV12 picture is: the blue
// square as class 0, the red one as class 1, with NV12's score.
TEST_F(PictureHost, ClassOfEachSquareInEveryLayout)
{
    void* handle = open(AI_VCA_PED_CLS_PIC);
    ASSERT_NE(handle, nullptr);
    float block[16] = {};
    std::memcpy(block + 8, kMiddle, sizeof kMiddle); // byte 32: the target rectangle
    struct Size {
        uint32_t w, h;
    };
    // The square's numbers are rounded down to even so that its edges fall between chroma pairs: a
    // width of 638 gives x = 159, then 158, and side = 319, then 318. The heights 358 and 550 have
    // odd halves (179 and 275), which exercises chroma planes with an odd number of rows.
    for (const Size size : {Size{640, 480}, Size{640, 360}, Size{638, 358}, Size{960, 550}}) {
        // The square over the target rectangle: a quarter in from the left and the top, half as
        // wide as the picture (cut by the picture's bottom).
        const uint32_t x = size.w / 4 & ~1u, y = size.h / 4 & ~1u, side = size.w / 2 & ~1u;
        // One reference score per class, started afresh for each size because the scaling, and
        // with it the score, may differ between sizes.
        float reference[2] = {};
        for (const HostLayoutRow& layout : hostLayoutRows()) {
            for (const int cls : {0, 1}) {
                SCOPED_TRACE(::testing::Message()
                             << size.w << "x" << size.h << " " << layout.name << ", class " << cls);
                const HostLayoutPicture picture(
                    layout, size.w, size.h,
                    HostLayoutPicture::squares({{x, y, side, cls == 0 ? kHostBlue : kHostRed}}));
                const Delivered d = send(handle, picture.packet(1), AI_VCA_PED_CLS_PIC, block, sizeof block);
                EXPECT_EQ(d.retValue, 0u);
                ASSERT_EQ(d.resultLen, sizeof(AI_VCA_CLS_PIC_OUT_INFO));
                AI_VCA_CLS_PIC_OUT_INFO r{};
                std::memcpy(&r, d.record.data(), sizeof r);
                EXPECT_EQ(r.cls[0], cls);
                // The first row of the table is recognised by its address and supplies the
                // reference, so it must run before the others. Its own comparison below is then
                // trivially equal; later rows must stay within 0.02.
                if (&layout == &hostLayoutRows().front())
                    reference[cls] = r.score[0];
                EXPECT_NEAR(r.score[0], reference[cls], 0.02f);
            }
        }
    }
    // A picture in macroblocks has no plane rule: it is refused and gives no result (the next
    // result is the next picture's).
    const HostLayoutPicture red(hostLayoutRows().front(), 640, 480,
                                HostLayoutPicture::squares({{160, 120, 320, kHostRed}}));
    // The refused picture is red and the one after it blue. A result that slipped through for the
    // red one would arrive first and show class 1 where class 0 is expected.
    AI_INPUT_DATA_PACKET tiles = red.packet(1);
    tiles.dataFormat = AI_VCA_YUV_MB_420;
    EXPECT_EQ(static_cast<uint32_t>(input(handle, tiles, AI_VCA_PED_CLS_PIC, block, sizeof block)), 0x23000000u);
    const HostLayoutPicture blue(hostLayoutRows().front(), 640, 480,
                                 HostLayoutPicture::squares({{160, 120, 320, kHostBlue}}));
    const Delivered next = send(handle, blue.packet(2), AI_VCA_PED_CLS_PIC, block, sizeof block);
    AI_VCA_CLS_PIC_OUT_INFO r{};
    std::memcpy(&r, next.record.data(), std::min(sizeof r, next.record.size()));
    EXPECT_EQ(r.cls[0], 0);
    EXPECT_EQ(AI_destroyHandle(handle), 0);
}

// Type 13 classifies first: it needs the model type 29 loaded (SetUpTestSuite).
class FeaturePictureHost : public PictureHost {
protected:
    void SetUp() override
    {
        // A static local, so the model is loaded by the first test and later tests check the
        // stored status instead of loading again. The handle, in contrast, is new for each test.
        static const int32_t loaded = load(AI_VCA_PED_CLS_OFG_FSA_PIC);
        ASSERT_EQ(loaded, 0);
        handle_ = open(AI_VCA_PED_CLS_OFG_FSA_PIC);
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when there may be no handle to
        // destroy.
        if (handle_ != nullptr) {
            EXPECT_EQ(AI_destroyHandle(handle_), 0);
        }
    }
    // One type-13 picture with its library selection; the whole output record.
    AI_VCA_CLS_FSA_PIC_OUT_INFO run(const Picture& picture, AI_VCA_FSA_LIB_SELECT select)
    {
        return run(picture.packet(1), select);
    }
    AI_VCA_CLS_FSA_PIC_OUT_INFO run(const AI_INPUT_DATA_PACKET& packet, AI_VCA_FSA_LIB_SELECT select)
    {
        // select is this function's own copy, so callers set just the mode and library fields, and
        // their selection stays unchanged for the next run.
        std::memcpy(select.targetRect, kMiddle, sizeof kMiddle);
        const Delivered d = send(handle_, packet, AI_VCA_PED_CLS_OFG_FSA_PIC, &select, sizeof select);
        EXPECT_EQ(d.type, static_cast<uint32_t>(AI_VCA_PED_CLS_OFG_FSA_PIC));
        EXPECT_EQ(d.retValue, 0u);
        AI_VCA_CLS_FSA_PIC_OUT_INFO out{};
        // ASSERT cannot be used in a function that returns a value, hence the separate size check
        // before the copy. A short record comes back as zeros, and the callers' check of featLen
        // then fails.
        EXPECT_GE(d.record.size(), sizeof out);
        if (d.record.size() >= sizeof out)
            std::memcpy(&out, d.record.data(), sizeof out);
        return out;
    }
    void* handle_ = nullptr;
};

TEST_F(FeaturePictureHost, FeatureAndJpegOfAPicture)
{
    Picture blue(640, 480, 160, 120, 320, kBlue);
    AI_VCA_FSA_LIB_SELECT select{};
    select.mode = AI_VCA_FSA_MODE_FEATURE_ONLY;
    const AI_VCA_CLS_FSA_PIC_OUT_INFO out = run(blue, select);
    // The head is followed by 2048 four-byte floats: 32 + 8192 = 8224 bytes.
    EXPECT_EQ(out.featLen, SSL_FEAT_HEAD_BYTES + 2048u * 4);
    EXPECT_EQ(std::memcmp(out.feature, "VPSL", 4), 0);
    EXPECT_EQ(out.feature[4], 'E');
    EXPECT_EQ(out.jpgWidth, 224u);
    EXPECT_EQ(out.jpgHeight, 224u);
    EXPECT_GT(out.jpgLen, 0u);
}

// Cosine of the angle between two features, computed on the floats behind the head; their lengths
// cancel out, so only direction counts. A feature of all zeros gives 0 / 0, a NaN, which fails an
// EXPECT_GT. Both records must hold a full feature.
double cosine(const AI_VCA_CLS_FSA_PIC_OUT_INFO& a, const AI_VCA_CLS_FSA_PIC_OUT_INFO& b)
{
    std::vector<float> x(2048), y(2048);
    std::memcpy(x.data(), a.feature + SSL_FEAT_HEAD_BYTES, x.size() * 4);
    std::memcpy(y.data(), b.feature + SSL_FEAT_HEAD_BYTES, y.size() * 4);
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        xy += double(x[i]) * y[i];
        xx += double(x[i]) * x[i];
        yy += double(y[i]) * y[i];
    }
    return xy / std::sqrt(xx * yy);
}

// Every layout a host may hand over gives the packed NV12 picture's feature.
TEST_F(FeaturePictureHost, FeatureOfEveryLayout)
{
    AI_VCA_FSA_LIB_SELECT select{};
    select.mode = AI_VCA_FSA_MODE_FEATURE_ONLY;
    struct Size {
        uint32_t w, h;
    };
    for (const Size size : {Size{640, 480}, Size{640, 360}, Size{638, 358}, Size{960, 550}}) {
        std::unique_ptr<AI_VCA_CLS_FSA_PIC_OUT_INFO> reference;
        for (const HostLayoutRow& layout : hostLayoutRows()) {
            SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << " " << layout.name);
            // Blue and red side by side make the feature depend on position as well as colour. At
            // 640 x 480 blue spans columns 160 to 399 and red 400 to 479, together the width of
            // the target rectangle, with grey below the smaller red square.
            const HostLayoutPicture picture(
                layout, size.w, size.h,
                HostLayoutPicture::squares({{size.w / 4 & ~1u, size.h / 4 & ~1u, size.w * 3 / 8 & ~1u, kHostBlue},
                                            {size.w * 5 / 8 & ~1u, size.h / 4 & ~1u, size.w / 8 & ~1u, kHostRed}}));
            auto out = std::make_unique<AI_VCA_CLS_FSA_PIC_OUT_INFO>(run(picture.packet(1), select));
            ASSERT_EQ(out->featLen, SSL_FEAT_HEAD_BYTES + 2048u * 4);
            // The first layout's record becomes the reference for this size, and the remaining
            // layouts are compared with it.
            if (!reference)
                reference = std::move(out);
            else
                EXPECT_GT(cosine(*out, *reference), 0.99);
        }
    }
}

// The blue square's feature becomes a library model; the blue picture then finds it, the red
// one is compared against it but does not pass.
TEST_F(FeaturePictureHost, FeatureAddedAsModelMatchesItsPicture)
{
    Picture blue(640, 480, 160, 120, 320, kBlue);
    Picture red(640, 480, 160, 120, 320, kRed);
    AI_VCA_FSA_LIB_SELECT select{};
    select.mode = AI_VCA_FSA_MODE_FEATURE_ONLY;
    AI_VCA_CLS_FSA_PIC_OUT_INFO feature = run(blue, select);
    ASSERT_EQ(feature.featLen, SSL_FEAT_HEAD_BYTES + 2048u * 4);

    AI_VCA_FSA_MODEL_HEAD head{};
    // The names are copied without a terminator; the zeroed head supplies the zero bytes after
    // them.
    std::memcpy(head.libId, "squares", 7);
    std::memcpy(head.faceId, "blue-square", 11);
    AI_VCA_FSA_LIB_CONFIG lib{};
    lib.faceCompareType = AI_VCA_FSA_ADD_MODEL;
    lib.modelNum = 1;
    lib.pHeadInfo = &head;
    // The model is the feature exactly as delivered, head included, so modelLen is the full
    // featLen and not just the size of the floats.
    lib.pModel = feature.feature;
    lib.modelLen = feature.featLen;
    // The configuration is nested: config points to sub, sub to lib, and lib to the head and the
    // feature. All of them must stay alive until AI_setConfig returns.
    AI_VCA_FSA_SUB_PARAM sub{};
    sub.configType = AI_VCA_FSA_CONFIG_TYPE_LIB;
    sub.pSubParam = &lib;
    sub.subParamLen = sizeof lib;
    AI_CONNECT_CONFIG_PARAM_INFO config{};
    config.configType = AI_SET_CONFIG_LIB_PARAM;
    config.aiVcaType = AI_VCA_PED_CLS_OFG_FSA_PIC;
    config.pBuf = &sub;
    config.bufSize = sizeof sub;
    ASSERT_EQ(AI_setConfig(handle_, &config), 0);
    EXPECT_EQ(head.faceIndex, 0u) << "the first model slot";

    // The same selection now switches from extracting to comparing, limited to the one library
    // filled above.
    select.mode = 1;
    select.libNum = 1;
    std::memcpy(select.libIds, "squares", 7);
    const struct {
        const Picture* picture;
        uint32_t pass;
    } cases[] = {{&blue, 1}, {&red, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass ? "blue" : "red");
        const AI_VCA_CLS_FSA_PIC_OUT_INFO out = run(*c.picture, select);
        EXPECT_EQ(out.compare.bToFilt, c.pass);
        // The library is named for the red picture too, although it does not pass, which shows
        // that it was compared and not skipped.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.compare.libId), 7), "squares");
        if (c.pass) {
            // simValue works as a distance: the smaller it is, the closer the match. The blue
            // picture must fall below 0.3 and the red one above it.
            EXPECT_LT(out.compare.simValue, 0.3f);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.compare.faceId)), "blue-square");
        } else {
            EXPECT_GT(out.compare.simValue, 0.3f);
        }
    }
}

} // namespace
