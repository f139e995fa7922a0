// The recognition plugin in a host process: ./AI_lib holds only libAIVcaFacerecog.so, ./model/DFR
// the models `vez_modelkit --face` wrote (the compare model among them), ./dsp/DSP1.bin the
// synthetic image. Pictures (type 10), the face feature library (type 11) and the stage
// watchdog are reached through AI_init, AI_loadModule, AI_createHandle, AI_setConfig,
// AI_inputData and the user's result function. The plugin's tasks never end: the service lives
// for the whole program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai_api.h"
#include "ai_dfr_records.h"
#include "ai_frc_records.h"
#include "dfr_model_files.h"
#include "frc_feature_writer.h"
#include "host_service.h"
#include "host_layout_picture.h"
#include "kit_models.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kType = 10;

// A square of the picture in pixels.
struct Square {
    uint32_t x, y, side;
};

// An NV12 picture in platform memory: grey (luma `ground`), with a bright square (luma `face`)
// when given.
class Picture : public HostPicture {
public:
    Picture(uint32_t w, uint32_t h, uint8_t ground, const Square* bright = nullptr, uint8_t face = 230)
        : Picture(w, h, ground, bright != nullptr ? std::vector<Square>{*bright} : std::vector<Square>{}, face)
    {
    }
    Picture(uint32_t w, uint32_t h, uint8_t ground, const std::vector<Square>& bright, uint8_t face = 230)
        : HostPicture(w, h)
    {
        uint8_t* luma = bytes();
        std::memset(luma, ground, w * h);
        for (const Square& square : bright)
            for (uint32_t y = square.y; y < square.y + square.side; ++y)
                std::memset(luma + y * w + square.x, face, square.side);
    }
};

// One result as the user function saw it.
struct Delivered {
    uint32_t type = 0;
    uint32_t resultLen = 0;
    uint32_t callBackType = 0;
    uint32_t retValue = 0;
    uint32_t status = 0;
    uint32_t faceNum = 0;
    float rect[4] = {};      // the first face
    float confidence = 0;    // of the first face
    uint32_t verdict = 0;    // of the first face
    uint32_t featureLen = 0; // of the first face
    std::vector<uint8_t> privData;
    std::vector<uint8_t> feature; // of the first face
    // A face feature library result: the entries of the first library, best first.
    uint32_t topNum = 0;
    std::string topFaceId;
    uint32_t topPosition = 0;
    std::vector<float> topScores;

    static Delivered from(const AI_RESULT_BACK_INFO& info);
};

Delivered Delivered::from(const AI_RESULT_BACK_INFO& info)
{
    Delivered d;
    d.type = info.aiVcaType;
    d.resultLen = info.resultLen;
    d.callBackType = info.callBackType;
    d.retValue = info.retValue;
    if (info.aiVcaType == AI_FRC_VCA_TYPE && info.pResult != nullptr && info.resultLen >= sizeof(AI_FRC_OUT_INFO)) {
        const auto* r = static_cast<const AI_FRC_OUT_INFO*>(info.pResult);
        d.status = r->ret;
        d.topNum = r->libNum != 0 ? r->topNum[0] : 0;
        if (d.topNum != 0 && r->pTopItem != nullptr) {
            const AI_FRC_TOP_ITEM& top = r->pTopItem[0];
            d.topFaceId.assign(reinterpret_cast<const char*>(top.head.faceId),
                               strnlen(reinterpret_cast<const char*>(top.head.faceId), AI_FRC_MAX_FACE_ID));
            d.topPosition = top.position;
            for (uint32_t i = 0; i < d.topNum && i < 8; ++i)
                d.topScores.push_back(r->pTopItem[i].score);
        }
    } else if (info.pResult != nullptr && info.resultLen >= sizeof(AI_DFR_RESULT)) {
        const auto* r = static_cast<const AI_DFR_RESULT*>(info.pResult);
        d.status = r->status;
        d.faceNum = r->faceNum;
        std::memcpy(d.rect, r->face[0].rect, sizeof d.rect);
        d.confidence = r->face[0].confidence;
        d.verdict = r->face[0].verdict;
        d.featureLen = r->face[0].featureLen;
        if (d.featureLen <= sizeof r->face[0].feature)
            d.feature.assign(r->face[0].feature, r->face[0].feature + d.featureLen);
        if (r->privDataLen <= AI_DFR_MAX_PRIV)
            d.privData.assign(r->privData, r->privData + r->privDataLen);
    }
    return d;
}

using Deliveries = HostResults<Delivered, 300>;

class FacerecogHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        HostService::start(FACERECOG_PLUGIN_FILE, [](const fs::path& runFolder) {
            stageKitModels(runFolder, "VEZ_FACE_MODELS", DFR_MODEL_DIR,
                           {DFR_DETECT_MODEL_FILE, DFR_LANDMARK_MODEL_FILE, DFR_ATTRIBUTE_MODEL_FILE,
                            DFR_QUALITY_MODEL_FILE, DFR_FEATURE_MODEL_FILE, DFR_COMPARE_MODEL_FILE});
        });
    }
    static HostSandbox& sandbox() { return HostService::sandbox(); }

    // Queues a picture on the type-10 channel for detection and feature, its number as the
    // private data.
    static int32_t sendPicture(void* handle, const Picture& picture, uint32_t number, uint32_t priority = 0)
    {
        AI_DFR_PROC_PARAM proc{};
        proc.procType = AI_DFR_PROC_DETECT | AI_DFR_PROC_FEATURE;
        return sendPicture(handle, picture, number, proc, kType, priority);
    }
    // The same with the picture parameters given, for the type given.
    static int32_t sendPicture(void* handle, const Picture& picture, uint32_t number, const AI_DFR_PROC_PARAM& proc,
                               uint32_t type, uint32_t priority = 0)
    {
        return sendPacket(handle, picture.packet(number), number, proc, type, priority);
    }
    static int32_t sendPacket(void* handle, AI_INPUT_DATA_PACKET packet, uint32_t number, const AI_DFR_PROC_PARAM& proc,
                              uint32_t type, uint32_t priority = 0)
    {
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = type;
        param.aiVcaParam[0].pConfigParam = const_cast<AI_DFR_PROC_PARAM*>(&proc);
        param.aiVcaParam[0].configParamLen = sizeof proc;
        param.privDataLen = sizeof number;
        param.priority = priority;
        std::memcpy(param.privData, &number, sizeof number);
        AI_INPUT_DATA_INFO info{};
        info.dataType = AI_ANALYZE_VIDEO_PIC;
        info.pDataPacket = &packet;
        info.pParam = &param;
        return AI_inputData(handle, &info);
    }
    static uint32_t numberOf(const Delivered& d)
    {
        uint32_t number = 0;
        if (d.privData.size() == sizeof number)
            std::memcpy(&number, d.privData.data(), sizeof number);
        return number;
    }

    static inline std::vector<uint8_t> faceFeature; // the feature of the face picture
    static inline void* pictureHandle = nullptr;    // the type-10 channel
};

// The models load, a channel for type 10 opens, and every picture comes back as exactly one
// recognition result carrying the caller's private data: a dark picture holds no face (status 1); a bright
// square of one detector cell (the 960 x 544 picture is halved for the detector) is a face found
// where it lies, with its feature.
TEST_F(FacerecogHost, OnePictureOneResult)
{
    uint32_t block[16] = {};
    AI_MODEL_PARAM model{};
    model.aiVcaLibType = AI_DFR_LIBRARY_TYPE;
    model.aiVcaType = kType;
    model.pVcaModelParam = block;
    ASSERT_EQ(AI_loadModule(&model), 0);
    AI_CREATE_PARAM create{};
    create.aiVcaTypeNum = 1;
    create.aiVcaType[0] = kType;
    void* handle = nullptr;
    ASSERT_EQ(AI_createHandle(&create, &handle), 0);
    ASSERT_NE(handle, nullptr);
    uint32_t word = kType;
    ASSERT_EQ(AI_setCallBack(handle, kType, &Deliveries::userFunction, &word, sizeof word), 0);
    pictureHandle = handle;

    constexpr Square kFace{128, 128, 64};
    const Picture grey(960, 544, 90), face(960, 544, 90, &kFace);
    const struct {
        const Picture* picture;
        uint32_t faces;
    } cases[] = {{&grey, 0}, {&face, 1}, {&grey, 0}};
    uint32_t number = 0;
    for (const auto& c : cases) {
        ++number;
        SCOPED_TRACE(number);
        ASSERT_EQ(sendPicture(handle, *c.picture, number), 0);

        const Delivered d = Deliveries::instance().next();
        EXPECT_EQ(d.type, kType);
        EXPECT_GE(d.resultLen, sizeof(AI_DFR_RESULT));
        EXPECT_EQ(numberOf(d), number);
        EXPECT_EQ(d.faceNum, c.faces);
        EXPECT_EQ(d.status, c.faces == 0 ? 1u : 0u) << "a picture without a face has status 1";
        if (c.faces == 1) {
            EXPECT_NEAR(d.rect[0], 128.0f / 960, 0.02f);
            EXPECT_NEAR(d.rect[1], 128.0f / 544, 0.03f);
            EXPECT_NEAR(d.rect[2], 64.0f / 960, 0.02f);
            EXPECT_NEAR(d.rect[3], 64.0f / 544, 0.03f);
            EXPECT_GT(d.featureLen, 0u);
            faceFeature = d.feature;
        }
    }
    // The stages take the channel's pictures one after another, each stage task in order, so
    // the results leave in the order the pictures came: the next picture's result coming
    // next shows that none of those before got a second one.
    ++number;
    ASSERT_EQ(sendPicture(handle, grey, number), 0);
    EXPECT_EQ(numberOf(Deliveries::instance().next()), number) << "one result per picture";
}

// Pictures of the sizes hosts send are fitted into 960 x 544 keeping their aspect ratio (one
// that fits already keeps its size, its sides rounded down to 16), and the detector fits the fitted picture into
// its 480 x 272 input the same way, at the input's top left (a picture of another shape than the
// input's fills only part of it): a bright rectangle drawn over one 32-pixel cell of the
// detector's input is one face, its rectangle as fractions of the picture within a few pixels
// of the drawn one, with its feature.
TEST_F(FacerecogHost, PicturesOfEverySizeUpToTheLimitsAreAnalysed)
{
    ASSERT_TRUE(pictureHandle != nullptr) << "needs the channel of the picture case";
    struct Case {
        uint32_t width, height;
        uint32_t fitWidth, fitHeight; // what the plugin makes of it
    };
    const Case cases[] = {
        {640, 480, 640, 480},  {1280, 720, 960, 528}, {1920, 1080, 960, 528}, {4096, 2304, 960, 528},
        {1000, 400, 960, 384}, {960, 544, 960, 544},  {600, 400, 592, 400},
    };
    constexpr float kFewPixels = 3.0f;
    uint32_t number = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The detector's input: the fitted picture reduced to fit 480 x 272.
        const float r = std::max(c.fitWidth / 480.0f, c.fitHeight / 272.0f);
        const float netW = c.fitWidth / r, netH = c.fitHeight / r;
        constexpr uint32_t kCellX = 5, kCellY = 4, kCell = 32;
        const float toPictureX = c.width / netW, toPictureY = c.height / netH;
        // The face in picture pixels: x0, y0 to x1, y1 (exclusive).
        const auto x0 = static_cast<uint32_t>(std::lround(kCellX * kCell * toPictureX));
        const auto y0 = static_cast<uint32_t>(std::lround(kCellY * kCell * toPictureY));
        const auto x1 = static_cast<uint32_t>(std::lround((kCellX + 1) * kCell * toPictureX));
        const auto y1 = static_cast<uint32_t>(std::lround((kCellY + 1) * kCell * toPictureY));
        const Picture picture(c.width, c.height, 90);
        for (uint32_t y = y0; y < y1; ++y)
            std::memset(picture.bytes() + size_t{y} * c.width + x0, 230, x1 - x0);
        ASSERT_EQ(sendPicture(pictureHandle, picture, ++number), 0);

        const Delivered d = Deliveries::instance().next();
        EXPECT_EQ(numberOf(d), number);
        EXPECT_EQ(d.status, 0u) << std::hex << d.status;
        ASSERT_EQ(d.faceNum, 1u);
        EXPECT_NEAR(d.rect[0] * c.width, x0, kFewPixels);
        EXPECT_NEAR(d.rect[1] * c.height, y0, kFewPixels);
        EXPECT_NEAR(d.rect[2] * c.width, x1 - x0, kFewPixels);
        EXPECT_NEAR(d.rect[3] * c.height, y1 - y0, kFewPixels);
        EXPECT_GT(d.featureLen, 0u);
    }
}

// The family's debug switches, read on every picture: switch 0 dumps the fitted picture, switch
// 1 the region the stages analyse, both under the run folder's tmp; switched off, nothing more
// is written.
TEST_F(FacerecogHost, DebugSwitchesDumpThePictureAndItsRegionUnderTheRunFolder)
{
    ASSERT_TRUE(pictureHandle != nullptr) << "needs the channel of the picture case";
    const fs::path tmp = sandbox().root() / "tmp";
    fs::create_directories(tmp);
    auto dumps = [&tmp] {
        std::vector<std::pair<std::string, uintmax_t>> files;
        for (const fs::directory_entry& e : fs::directory_iterator(tmp))
            files.emplace_back(e.path().filename().string(), e.file_size());
        std::sort(files.begin(), files.end());
        return files;
    };
    const Picture picture(640, 480, 90);
    constexpr uintmax_t kBytes = 640 * 480 * 3 / 2;
    std::atomic_ref<uint32_t>(aiDebugInfoDfr.bOpen[0]).store(1);
    std::atomic_ref<uint32_t>(aiDebugInfoDfr.bOpen[1]).store(1);
    ASSERT_EQ(sendPicture(pictureHandle, picture, 300), 0);
    EXPECT_EQ(numberOf(Deliveries::instance().next()), 300u);
    std::atomic_ref<uint32_t>(aiDebugInfoDfr.bOpen[0]).store(0);
    std::atomic_ref<uint32_t>(aiDebugInfoDfr.bOpen[1]).store(0);

    const auto files = dumps();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].first.starts_with("jpg") && files[0].first.ends_with(".yuv")) << files[0].first;
    EXPECT_EQ(files[0].second, kBytes);
    EXPECT_TRUE(files[1].first.starts_with("jpg") && files[1].first.ends_with("_640_480.argb")) << files[1].first;
    EXPECT_EQ(files[1].second, kBytes);
    std::ifstream dumped(tmp / files[0].first, std::ios::binary);
    std::vector<char> bytes(kBytes);
    ASSERT_TRUE(dumped.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
    EXPECT_EQ(bytes[0], 90) << "the picture's luma";
    EXPECT_EQ(bytes[640 * 480], static_cast<char>(128)) << "then its chroma";

    ASSERT_EQ(sendPicture(pictureHandle, picture, 301), 0);
    EXPECT_EQ(numberOf(Deliveries::instance().next()), 301u);
    EXPECT_EQ(dumps().size(), 2u) << "switched off";
}

// Every layout a host may hand over is fitted into the picture the packed NV12 picture becomes
// (read back through debug switch 0, colours and all), and its face is found where it lies; at
// sides of no multiple of 16 as well (the picture scaled to its fitted size).
TEST_F(FacerecogHost, EveryHostLayoutIsFittedAsPackedNv12Is)
{
    ASSERT_TRUE(pictureHandle != nullptr) << "needs the channel of the picture case";
    const fs::path tmp = sandbox().root() / "tmp";
    const HostSquare face{128, 128, 64, {230, 170, 100}};
    const HostSquare patch{480, 240, 64, {90, 90, 200}};
    AI_DFR_PROC_PARAM proc{};
    proc.procType = AI_DFR_PROC_DETECT | AI_DFR_PROC_FEATURE;
    uint32_t number = 350;
    struct Size {
        uint32_t w, h, fittedW, fittedH;
    };
    for (const Size size :
         {Size{960, 544, 960, 544}, Size{640, 360, 640, 352}, Size{638, 358, 624, 352}, Size{960, 550, 944, 544}}) {
        std::vector<char> reference;
        for (const HostLayoutRow& layout : hostLayoutRows()) {
            SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << " " << layout.name);
            const HostLayoutPicture picture(layout, size.w, size.h,
                                            HostLayoutPicture::squares({face, patch}, {90, 128, 128}));
            fs::remove_all(tmp);
            fs::create_directories(tmp);
            std::atomic_ref<uint32_t>(aiDebugInfoDfr.bOpen[0]).store(1);
            ++number;
            const int32_t sent = sendPacket(pictureHandle, picture.packet(number), number, proc, kType);
            const Delivered d = sent == 0 ? Deliveries::instance().next() : Delivered{};
            std::atomic_ref<uint32_t>(aiDebugInfoDfr.bOpen[0]).store(0);
            ASSERT_EQ(sent, 0) << "refused";
            EXPECT_EQ(numberOf(d), number);
            EXPECT_EQ(d.status, 0u) << std::hex << d.status;
            ASSERT_EQ(d.faceNum, 1u);
            EXPECT_NEAR(d.rect[0], 128.0f / size.w, 0.02f);
            EXPECT_NEAR(d.rect[1], 128.0f / size.h, 0.03f);

            std::vector<char> fitted;
            for (const fs::directory_entry& e : fs::directory_iterator(tmp)) {
                std::ifstream in(e.path(), std::ios::binary);
                fitted.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            ASSERT_EQ(fitted.size(), size_t{size.fittedW} * size.fittedH * 3 / 2);
            if (reference.empty()) {
                reference = fitted;
                if (size.w == size.fittedW && size.h == size.fittedH) {
                    const size_t chroma = size_t{size.w} * size.h + (face.y + 32) / 2 * size.w + face.x + 32;
                    EXPECT_EQ(static_cast<uint8_t>(fitted[chroma]), face.colour[1]);
                    EXPECT_EQ(static_cast<uint8_t>(fitted[chroma + 1]), face.colour[2]);
                }
                continue;
            }
            size_t off = 0, first = 0;
            for (size_t i = 0; i < fitted.size(); ++i)
                if (std::abs(int{static_cast<uint8_t>(fitted[i])} - int{static_cast<uint8_t>(reference[i])}) > 2 &&
                    off++ == 0)
                    first = i;
            EXPECT_EQ(off, 0u) << "samples unlike packed NV12's, the first at byte " << first;
        }
    }
    // A picture in macroblocks has no plane rule: refused, no result.
    const HostLayoutPicture tiles(hostLayoutRows().front(), 960, 544,
                                  HostLayoutPicture::squares({face}, {90, 128, 128}));
    AI_INPUT_DATA_PACKET packet = tiles.packet(++number);
    packet.dataFormat = AI_VCA_YUV_MB_420;
    EXPECT_EQ(static_cast<uint32_t>(sendPacket(pictureHandle, packet, number, proc, kType)), AI_DFR_ERR_PARAM);
    const Picture grey(960, 544, 90);
    ASSERT_EQ(sendPicture(pictureHandle, grey, ++number), 0);
    EXPECT_EQ(numberOf(Deliveries::instance().next()), number) << "the refused picture gave a result";
}

// What a picture's parameters choose, on 960 x 544 pictures: a refused combination is reported
// at once with no face; the face rectangle given in place of detection; a region around the
// given face rectangle (input mode 1) whose face maps back to where it lies in the picture; the
// quality verdict by the first or, failing it, the second pass of thresholds.
TEST_F(FacerecogHost, PictureParametersChooseWhatIsAnalysed)
{
    ASSERT_TRUE(pictureHandle != nullptr) << "needs the channel of the picture case";
    // One bright 32-pixel cell at (64, 64): found by the detector only in a region that is not
    // halved (the whole picture halves it below one cell).
    constexpr Square kSmallFace{64, 64, 32};
    constexpr Square kFace{128, 128, 64};
    const Picture grey(960, 544, 90), small(960, 544, 90, &kSmallFace), face(960, 544, 90, &kFace);
    const auto base = [] {
        AI_DFR_PROC_PARAM p{};
        p.procType = AI_DFR_PROC_DETECT | AI_DFR_PROC_FEATURE;
        return p;
    };
    const auto verdictParam = [&base](float firstEyeDistance) {
        AI_DFR_PROC_PARAM p = base();
        p.procType |= AI_DFR_PROC_QUALITY;
        p.bQualityVerdict = 1;
        p.verdictWord8[0] = firstEyeDistance; // the eyes must be this far apart
        p.verdictWord8[1] = 0.0f;
        p.verdictWord40[0] = p.verdictWord40[1] = 180.0f;
        p.verdictWord44[0] = p.verdictWord44[1] = 180.0f;
        return p;
    };
    struct Case {
        const char* what;
        const Picture* picture;
        AI_DFR_PROC_PARAM proc;
        uint32_t type;
        uint32_t status, faces;
        float centre[2]; // of the first face, as fractions of the picture; negative: not checked
        uint32_t verdict;
    };
    AI_DFR_PROC_PARAM givenWithDetection = base();
    givenWithDetection.inputMode = AI_DFR_MODE_GIVEN_FACE;
    AI_DFR_PROC_PARAM rectangleFlag = base();
    rectangleFlag.bUseFaceRect = 1;
    const float given[4] = {0.3f, 0.4f, 0.1f, 0.2f};
    std::memcpy(rectangleFlag.faceRect, given, sizeof given);
    // The region: the face rectangle (128, 128, 64 x 64) widened three times, (64, 64, 192 x 192);
    // the face the detector finds in it is the small one at its corner.
    AI_DFR_PROC_PARAM region = base();
    region.inputMode = AI_DFR_MODE_ROI;
    region.roiExpand = 3.0f;
    const float around[4] = {128.0f / 960, 128.0f / 544, 64.0f / 960, 64.0f / 544};
    std::memcpy(region.faceRect, around, sizeof around);
    const Case cases[] = {
        {"input mode 3 asking for detection", &face, givenWithDetection, kType, AI_DFR_ERR_PARAM, 0, {-1, -1}, 0},
        {"the face rectangle flag", &grey, rectangleFlag, kType, 0, 1, {0.35f, 0.5f}, 0},
        {"a region around the face rectangle", &small, region, kType, 0, 1, {80.0f / 960, 80.0f / 544}, 0},
        {"the first pass of the verdict", &face, verdictParam(0.0f), kType, 0, 1, {-1, -1}, 3},
        {"the second pass of the verdict", &face, verdictParam(10000.0f), kType, 0, 1, {-1, -1}, 2},
    };
    uint32_t number = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sendPicture(pictureHandle, *c.picture, ++number, c.proc, c.type), 0);
        const Delivered d = Deliveries::instance().next();
        EXPECT_EQ(numberOf(d), number);
        EXPECT_EQ(d.status, c.status) << std::hex << d.status;
        ASSERT_EQ(d.faceNum, c.faces);
        if (c.faces == 0)
            continue;
        if (c.centre[0] >= 0) {
            EXPECT_NEAR(d.rect[0] + d.rect[2] / 2, c.centre[0], 0.01f);
            EXPECT_NEAR(d.rect[1] + d.rect[3] / 2, c.centre[1], 0.01f);
        }
        EXPECT_EQ(d.verdict, c.verdict);
    }
    // The given rectangle is the face, as given, with the confidence the plugin gives it.
    ASSERT_EQ(sendPicture(pictureHandle, grey, ++number, rectangleFlag, kType), 0);
    const Delivered d = Deliveries::instance().next();
    ASSERT_EQ(d.faceNum, 1u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.rect[i], given[i]) << i;
    EXPECT_FLOAT_EQ(d.confidence, 0.9f);
}

// Three identities (faces of three brightnesses on a dark ground, as sample/make_faces.sh
// draws them) found by the type-10 channel and enrolled through AI_setConfig into a library of
// the face feature library service (its own handle of type 11); a fresh picture of the second,
// elsewhere in the frame, is looked up: the second comes first, clearly ahead of the others.
TEST_F(FacerecogHost, AFreshPictureOfAnEnrolledFaceRanksItFirst)
{
    ASSERT_TRUE(pictureHandle != nullptr) << "needs the channel of the picture case";
    struct Identity {
        const char* name;
        uint8_t face;
        Square at;
    };
    const Identity identities[] = {
        {"alice", 250, {128, 128, 64}}, {"bob", 225, {384, 192, 64}}, {"carol", 205, {640, 320, 64}}};
    const Identity probe{"bob", 225, {256, 384, 64}};
    auto featureOf = [](const Identity& who, uint32_t number) {
        const Picture picture(960, 544, 60, &who.at, who.face);
        EXPECT_EQ(sendPicture(pictureHandle, picture, number), 0);
        const Delivered d = Deliveries::instance().next();
        EXPECT_EQ(d.faceNum, 1u) << who.name;
        return d.feature;
    };
    std::vector<uint8_t> features;
    std::vector<AI_FRC_MODEL_HEAD> heads;
    uint32_t number = 100;
    for (const Identity& who : identities) {
        const std::vector<uint8_t> f = featureOf(who, ++number);
        ASSERT_EQ(f.size(), 272u) << who.name;
        features.insert(features.end(), f.begin(), f.end());
        heads.push_back(frc_testing::headOf("staff", who.name));
    }
    std::vector<uint8_t> fresh = featureOf(probe, ++number);
    ASSERT_EQ(fresh.size(), 272u);
    const auto len = static_cast<uint32_t>(fresh.size());

    uint32_t block[16] = {};
    AI_MODEL_PARAM model{};
    model.aiVcaLibType = AI_DFR_LIBRARY_TYPE;
    model.aiVcaType = AI_FRC_VCA_TYPE;
    model.pVcaModelParam = block;
    ASSERT_EQ(AI_loadModule(&model), 0);
    AI_FRC_CREATE_PARAM frc{};
    frc.maxLibIdLen = 16;
    frc.maxFaceIdLen = 32;
    frc.maxLib = 4;
    frc.maxModel = 16;
    static AI_CREATE_PARAM create{};
    create.aiVcaTypeNum = 1;
    create.aiVcaType[0] = AI_FRC_VCA_TYPE;
    create.aiVcaParam[0].pConfigParam = &frc;
    create.aiVcaParam[0].configParamLen = sizeof frc;
    void* handle = nullptr;
    ASSERT_EQ(AI_createHandle(&create, &handle), 0);
    ASSERT_NE(handle, nullptr);
    uint32_t word = AI_FRC_VCA_TYPE;
    ASSERT_EQ(AI_setCallBack(handle, AI_FRC_VCA_TYPE, &Deliveries::userFunction, &word, sizeof word), 0);

    AI_FRC_LIB_CMD cmd{};
    cmd.cmd = AI_FRC_CMD_ADD;
    cmd.modelNum = 3;
    cmd.modelLen = len;
    cmd.pModelAddr = features.data();
    cmd.pHeadAddr = heads.data();
    AI_FRC_SUB_PARAM sub{};
    sub.configType = AI_FRC_CONFIG_LIB;
    sub.pBuf = &cmd;
    sub.bufSize = AI_FRC_LIB_CMD_BYTES;
    AI_CONNECT_CONFIG_PARAM_INFO config{};
    config.configType = AI_SET_CONFIG_LIB_PARAM;
    config.aiVcaType = AI_FRC_VCA_TYPE;
    config.pBuf = &sub;
    config.bufSize = sizeof sub;
    ASSERT_EQ(AI_setConfig(handle, &config), 0);

    frc_testing::CompareInput compare(fresh, "staff", 3);
    ASSERT_EQ(AI_inputData(handle, &compare.info), 0);

    const Delivered d = Deliveries::instance().next();
    EXPECT_EQ(d.type, AI_FRC_VCA_TYPE);
    EXPECT_EQ(d.status, 0u);
    ASSERT_EQ(d.topNum, 3u);
    EXPECT_EQ(d.topFaceId, "bob");
    EXPECT_EQ(d.topPosition, 1u);
    ASSERT_EQ(d.topScores.size(), 3u);
    EXPECT_GT(d.topScores[0] - d.topScores[1], 0.05f) << "the others score well below";
}

// Pictures on the priority lane overtake the normal pictures waiting before them.
TEST_F(FacerecogHost, ThePriorityLaneOvertakesWaitingPictures)
{
    ASSERT_TRUE(pictureHandle != nullptr) << "needs the channel of the picture case";
    constexpr Square kFace{128, 128, 64};
    const Picture face(960, 544, 90, &kFace);
    constexpr uint32_t kNormal = 6, kUrgent = 100;
    for (uint32_t n = 1; n <= kNormal; ++n)
        ASSERT_EQ(sendPicture(pictureHandle, face, n), 0);
    ASSERT_EQ(sendPicture(pictureHandle, face, kUrgent, AI_BUFFER_PRIORITY1), 0);

    std::vector<uint32_t> order;
    for (uint32_t i = 0; i <= kNormal; ++i)
        order.push_back(numberOf(Deliveries::instance().next()));
    ASSERT_EQ(order.size(), kNormal + 1);
    const auto urgentAt = std::find(order.begin(), order.end(), kUrgent) - order.begin();
    EXPECT_LT(urgentAt, 3) << "came " << urgentAt + 1 << " of " << order.size();
    std::vector<uint32_t> normal;
    std::copy_if(order.begin(), order.end(), std::back_inserter(normal), [](uint32_t n) { return n != kUrgent; });
    EXPECT_TRUE(std::is_sorted(normal.begin(), normal.end())) << "normal pictures keep their order";
    EXPECT_EQ(normal.size(), kNormal);
}

// The stage watchdog with its period shortened through the plugin's testing entry: a picture
// whose detection outlasts several periods (60 faces, each located) makes it report the detect
// stage standing still through the channel's callback (type 2, the code as its result word), the
// picture's result still comes, and once seen a stall is reported again every period. Runs
// last: the stall stays set for the process.
TEST_F(FacerecogHost, WatchdogReportsAStalledStage)
{
    void* plugin = ::dlopen("libAIVcaFacerecog.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(plugin, nullptr) << ::dlerror();
    const auto setPeriod = reinterpret_cast<void (*)(uint32_t)>(::dlsym(plugin, "ai_dfr_testSetWatchdogPeriod"));
    ASSERT_NE(setPeriod, nullptr);
    ASSERT_TRUE(pictureHandle != nullptr) << "needs the channel of the picture case";
    ASSERT_TRUE(Deliveries::instance().empty());

    // Bright 64-pixel squares on the black cells of a 64-pixel chequer board: 60 of them, each a
    // face of the halved picture; with "keep all" every one is located before the stage turns.
    std::vector<Square> squares;
    for (uint32_t y = 0; y + 64 <= 544; y += 64)
        for (uint32_t x = (y / 64) % 2 * 64; x + 64 <= 960; x += 128)
            squares.push_back({x, y, 64});
    const Picture picture(960, 544, 60, squares);
    AI_DFR_PROC_PARAM proc{};
    proc.procType = AI_DFR_PROC_DETECT;
    proc.selectType = 3;
    ASSERT_EQ(sendPicture(pictureHandle, picture, 50, proc, kType), 0);
    // Idle stages turn every millisecond or so; the busy one not for several periods.
    setPeriod(50);

    std::vector<uint32_t> stalls;
    size_t stallsBeforeResult = 0;
    uint32_t results = 0;
    while (results == 0 || stalls.size() < 3) {
        const Delivered d = Deliveries::instance().next();
        if (d.type == 0)
            break; // nothing came in time
        EXPECT_EQ(d.type, kType);
        if (d.callBackType == 2) {
            EXPECT_EQ(d.resultLen, 4u);
            EXPECT_GE(d.retValue, AI_DFR_STALL_DETECT);
            EXPECT_LE(d.retValue, AI_DFR_STALL_ATTRIBUTE);
            stalls.push_back(d.retValue);
        } else {
            stallsBeforeResult = stalls.size();
            EXPECT_EQ(d.faceNum, squares.size());
            ++results;
        }
    }
    setPeriod(0);
    EXPECT_EQ(results, 1u);
    ASSERT_GE(stalls.size(), 3u) << "a stall once seen is reported every period";
    // An idle stage the machine did not run within a period may be named too; the detect stage,
    // busy for several periods, is named while the picture is in it.
    const auto beforeResult = stalls.begin() + static_cast<std::ptrdiff_t>(stallsBeforeResult);
    EXPECT_NE(std::find(stalls.begin(), beforeResult, AI_DFR_STALL_DETECT), beforeResult)
        << "the detect stage named before the picture's result";
}

} // namespace
