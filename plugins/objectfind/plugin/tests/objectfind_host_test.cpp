// The detection plugin in a host process: ./AI_lib holds only libAIVcaObjectfind.so, the
// models lie in ./model/FRCNN, ./dsp/DSP1.bin is the synthetic image, and everything goes
// through AI_init, AI_loadModule, AI_createHandle, AI_inputData and the user's result function:
// loading and its refusals, detection results of NV12 pictures (scaled from 1280 x 720 or
// copied at 800 x 480) with their JPEG, a grey picture, classification of one rectangle, and
// get-config 20, and pictures that cannot be taken; coded pictures on both channels at once, one
// of them closed while its pictures are still queued. The plugin's tasks never end: the service
// lives for the whole program.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "ai_api.h"
#include "ai_decode.h"
#include "ai_frcnn_records.h"
#include "frcnn_result_view.h"
#include "host_layout_picture.h"
#include "host_service.h"
#include "kit_models.h"
#include "objectfind_model_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kType = AI_VCA_PIC_FRCNN;

// The squares of the fixture picture, as fractions of the frame: a blue one on the left and
// a red one on the right (tools/samplehost/sample/make_squares.sh).
struct Square {
    float x, y, w, h;
    uint8_t y8, u8, v8; // its colour in YCbCr (full range)
};
constexpr Square kBlue{240.0f / 1280, 280.0f / 720, 160.0f / 1280, 160.0f / 720, 29, 255, 107};
constexpr Square kRed{880.0f / 1280, 280.0f / 720, 160.0f / 1280, 160.0f / 720, 76, 85, 255};

// An NV12 picture in platform memory: mid grey, with the two squares when asked; its lines
// are stride bytes apart (the width unless given).
class Picture : public HostPicture {
public:
    Picture(uint32_t w, uint32_t h, bool squares, uint32_t stride = 0) : HostPicture(w, h, stride)
    {
        if (!squares)
            return;
        uint8_t* bytes = this->bytes();
        const uint32_t pitch = HostPicture::stride();
        for (const Square& s : {kBlue, kRed}) {
            const auto x0 = static_cast<uint32_t>(s.x * w) & ~1u, x1 = static_cast<uint32_t>((s.x + s.w) * w) & ~1u;
            const auto y0 = static_cast<uint32_t>(s.y * h) & ~1u, y1 = static_cast<uint32_t>((s.y + s.h) * h) & ~1u;
            for (uint32_t y = y0; y < y1; ++y)
                std::memset(bytes + y * pitch + x0, s.y8, x1 - x0);
            for (uint32_t y = y0 / 2; y < y1 / 2; ++y)
                for (uint32_t x = x0; x < x1; x += 2) {
                    bytes[pitch * h + y * pitch + x] = s.u8;
                    bytes[pitch * h + y * pitch + x + 1] = s.v8;
                }
        }
    }

    // With the time of the picture.
    AI_INPUT_DATA_PACKET packet(uint32_t number) const
    {
        AI_INPUT_DATA_PACKET p = HostPicture::packet(number);
        p.timeStamp = 5000 + number;
        p.dateTime = {2026, 12, 14, 1, 15, 30, 0, 250};
        return p;
    }
};

// One result as the user function saw it: the record and the JPEG after it.
struct Delivered {
    uint32_t type = 0;
    uint32_t callBackType = 0;
    uint32_t retValue = 0;
    uint32_t resultLen = 0;
    std::vector<uint8_t> record;
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> user; // the user data the result came with
    const void* resultAddress = nullptr;

    static Delivered from(const AI_RESULT_BACK_INFO& info);
};

Delivered Delivered::from(const AI_RESULT_BACK_INFO& info)
{
    Delivered d;
    d.type = info.aiVcaType;
    d.callBackType = info.callBackType;
    d.retValue = info.retValue;
    d.resultLen = info.resultLen;
    d.resultAddress = info.pResult;
    if (info.pUserData != nullptr)
        d.user.assign(static_cast<const uint8_t*>(info.pUserData),
                      static_cast<const uint8_t*>(info.pUserData) + info.userDataLen);
    const auto* bytes = static_cast<const uint8_t*>(info.pResult);
    if (bytes != nullptr && info.resultLen >= AI_FRCNN_RESULT_BYTES) {
        d.record.assign(bytes, bytes + AI_FRCNN_RESULT_BYTES);
        uint32_t len = 0;
        std::memcpy(&len, bytes + 6724, sizeof len);
        if (len <= info.resultLen - AI_FRCNN_RESULT_BYTES)
            d.jpeg.assign(bytes + AI_FRCNN_RESULT_BYTES, bytes + AI_FRCNN_RESULT_BYTES + len);
    }
    return d;
}

// Waited for 120 s each (analysis under qemu takes its time).
using Deliveries = HostResults<Delivered, 120>;

uint32_t u32(const std::vector<uint8_t>& r, size_t at)
{
    return frcnn_test::valueAt<uint32_t>(r, at);
}

std::vector<uint8_t> bytesOf(uint32_t word)
{
    std::vector<uint8_t> bytes(sizeof word);
    std::memcpy(bytes.data(), &word, sizeof word);
    return bytes;
}

// Every target of a list lies within the square grown by one 32-pixel cell of the 800 x 480
// copy on each side, above the package's threshold; at least one is found.
void expectOnlyAt(const std::vector<frcnn_test::ResultTarget>& targets, const Square& s, const char* what)
{
    EXPECT_FALSE(targets.empty()) << "no " << what;
    const float cellX = 32.0f / AI_FRCNN_WIDTH, cellY = 32.0f / AI_FRCNN_HEIGHT;
    for (const frcnn_test::ResultTarget& t : targets) {
        EXPECT_GE(t.x, s.x - cellX) << what;
        EXPECT_GE(t.y, s.y - cellY) << what;
        EXPECT_LE(t.x + t.w, s.x + s.w + cellX) << what;
        EXPECT_LE(t.y + t.h, s.y + s.h + cellY) << what;
        EXPECT_GT(t.confidence, 500) << what;
    }
}

AI_MODEL_PARAM modelParam(void* block)
{
    AI_MODEL_PARAM m{};
    m.aiVcaLibType = AI_FRCNN_LIB_TYPE;
    m.aiVcaType = kType;
    m.pVcaModelParam = block;
    return m;
}

// The service of this process: started once, in a sandbox that outlives every case.
class ObjectfindHost : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The models `vez_modelkit --frcnn` wrote (a blue square is a human, a red one a vehicle).
        HostService::start(OBJECTFIND_PLUGIN_FILE, [](const fs::path& runFolder) {
            stageKitModels(runFolder, "VEZ_FRCNN_MODELS", OBJECTFIND_MODEL_DIR,
                           {OBJECTFIND_DETECTOR_MODEL_FILE, OBJECTFIND_CLASSIFIER_MODEL_FILE});
        });
    }

    // Loads the plugin's type and opens a channel for it with the user function (once).
    static void* channel()
    {
        if (handle_ != nullptr)
            return handle_;
        AI_MODEL_PARAM model = modelParam(block_);
        EXPECT_EQ(AI_loadModule(&model), 0);
        handle_ = open(kType);
        return handle_;
    }

    // Opens a channel for the type whose user function gets the word as its user data.
    static void* open(uint32_t word)
    {
        AI_CREATE_PARAM create{};
        create.aiVcaTypeNum = 1;
        create.aiVcaType[0] = kType;
        void* handle = nullptr;
        EXPECT_EQ(AI_createHandle(&create, &handle), 0);
        if (handle != nullptr) {
            EXPECT_EQ(AI_setCallBack(handle, kType, &Deliveries::userFunction, &word, sizeof word), 0);
        }
        return handle;
    }

    // A JPEG picture with its detection request, as the sample host sends it.
    static int32_t sendJpeg(void* handle, std::vector<uint8_t>& jpeg, uint32_t number)
    {
        AI_FRCNN_PROC_CONFIG config{};
        config.hostWordA = number;
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = kType;
        param.aiVcaParam[0].pConfigParam = &config;
        param.aiVcaParam[0].configParamLen = sizeof config;
        param.magicNum = AI_DECODE_PICTURE_MAGIC;
        param.dataLen = static_cast<uint32_t>(jpeg.size());
        AI_INPUT_DATA_PACKET packet{};
        packet.dataFormat = AI_VCA_JPEG_DATA;
        packet.pDataVir[0] = jpeg.data();
        packet.dataLen = param.dataLen;
        packet.frameNum = number;
        AI_INPUT_DATA_INFO info{};
        info.dataType = AI_ANALYZE_VIDEO_PIC;
        info.pDataPacket = &packet;
        info.pParam = &param;
        return AI_inputData(handle, &info);
    }

    static int32_t send(const Picture& picture, uint32_t number, const AI_FRCNN_PROC_CONFIG& config)
    {
        return send(picture.packet(number), config);
    }
    static int32_t send(AI_INPUT_DATA_PACKET packet, const AI_FRCNN_PROC_CONFIG& config)
    {
        AI_FRCNN_PROC_CONFIG copy = config;
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = kType;
        param.aiVcaParam[0].pConfigParam = &copy;
        param.aiVcaParam[0].configParamLen = sizeof copy;
        AI_INPUT_DATA_INFO info{};
        info.dataType = AI_ANALYZE_VIDEO_PIC;
        info.pDataPacket = &packet;
        info.pParam = &param;
        return AI_inputData(channel(), &info);
    }

    static inline void* handle_ = nullptr;
    static inline uint32_t block_[16] = {4}; // ten classification slots
};

// Loading: without a model-parameter block the plugin refuses, and a channel for its type is
// then refused too; with the block it loads, and loading again changes nothing.
TEST_F(ObjectfindHost, LoadingWantsTheModelParameterBlock)
{
    ASSERT_EQ(handle_, nullptr) << "runs before any channel is open";
    AI_MODEL_PARAM bare = modelParam(nullptr);
    EXPECT_NE(AI_loadModule(&bare), 0);
    AI_CREATE_PARAM create{};
    create.aiVcaTypeNum = 1;
    create.aiVcaType[0] = kType;
    void* refused = nullptr;
    EXPECT_NE(AI_createHandle(&create, &refused), 0);

    AI_MODEL_PARAM model = modelParam(block_);
    EXPECT_EQ(AI_loadModule(&model), 0);
    EXPECT_EQ(AI_loadModule(&model), 0);
    ASSERT_NE(channel(), nullptr);
}

// Pictures of both sizes (1280 x 720 is scaled, 800 x 480 copied) come back as detection
// results of the analysed 800 x 480 copy: host words A, B and C, the size, the manager
// channel, and a JPEG of the copy with the squares' colours in place.
TEST_F(ObjectfindHost, DetectionResultsCarryHostWordsAndTheJpeg)
{
    ASSERT_NE(channel(), nullptr);
    const struct {
        uint32_t w, h;
    } sizes[] = {{1280, 720}, {800, 480}};
    uint32_t number = 100;
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const Picture picture(size.w, size.h, true);
        AI_FRCNN_PROC_CONFIG config{};
        config.hostWordA = ++number;
        config.hostWordB = 0xB0B0 + number;
        config.hostWordC = 0xC0C0 + number;
        ASSERT_EQ(send(picture, number, config), 0);
        const Delivered d = Deliveries::instance().next();
        ASSERT_EQ(d.record.size(), AI_FRCNN_RESULT_BYTES);
        EXPECT_EQ(d.type, kType);
        EXPECT_EQ(d.callBackType, 1u);
        EXPECT_EQ(d.retValue, 0u);
        EXPECT_EQ(u32(d.record, 8), config.hostWordA);
        EXPECT_EQ(u32(d.record, 6744), config.hostWordB);
        EXPECT_EQ(u32(d.record, 6748), config.hostWordC);
        EXPECT_EQ(u32(d.record, 6736), 800u);
        EXPECT_EQ(u32(d.record, 6740), 480u);
        EXPECT_EQ(u32(d.record, 6780), 0u) << "the first manager channel";
        EXPECT_EQ(u32(d.record, 6952), 0u) << "no classification mark";
        EXPECT_EQ(u32(d.record, 6732),
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d.resultAddress)) + AI_FRCNN_RESULT_BYTES)
            << "the JPEG follows the record";
        ASSERT_GE(d.jpeg.size(), 2u);
        EXPECT_EQ(d.jpeg[0], 0xFF);
        EXPECT_EQ(d.jpeg[1], 0xD8);
        const frcnn_test::Rgb rgb = frcnn_test::decodeJpegRgb(d.jpeg);
        ASSERT_EQ(rgb.width, 800u);
        ASSERT_EQ(rgb.height, 480u);
        const auto centre = [&](const Square& s) {
            return rgb.at(static_cast<uint32_t>((s.x + s.w / 2) * 800), static_cast<uint32_t>((s.y + s.h / 2) * 480));
        };
        const uint8_t* blue = centre(kBlue);
        const uint8_t* red = centre(kRed);
        const uint8_t* grey = rgb.at(400, 48);
        EXPECT_GT(blue[2], 200);
        EXPECT_LT(blue[0], 60);
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[2], 60);
        EXPECT_NEAR(grey[0], 128, 12);
        EXPECT_NEAR(grey[1], 128, 12);
        EXPECT_NEAR(grey[2], 128, 12);
        expectOnlyAt(frcnn_test::resultTargets(d.record, 28), kBlue, "human");
        expectOnlyAt(frcnn_test::resultTargets(d.record, 3376), kRed, "vehicle");
    }
}

// Pictures the plugin cannot take (no size, no planes) come back as failed results that name
// their input: host words, time stamp and size, no targets and no JPEG; lines longer than the
// width are copied or cut out line by line and analysed. A good picture after each is analysed
// as usual, never mixed up with the one before.
TEST_F(ObjectfindHost, EveryPictureIsReportedWithItsOwnIdentity)
{
    ASSERT_NE(channel(), nullptr);
    const struct {
        const char* what;
        uint32_t w, h, stride;
        bool noPlanes;
        bool analysed;
    } cases[] = {
        {"no size", 0, 0, 0, false, false},
        {"no planes", 800, 480, 800, true, false},
        {"800 x 480, lines of 832", 800, 480, 832, false, true},
        {"1280 x 720, lines of 1296", 1280, 720, 1296, false, true},
    };
    const Picture good(800, 480, true);
    uint32_t number = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Picture picture(c.w, c.h, true, c.stride);
        AI_INPUT_DATA_PACKET packet = picture.packet(++number);
        if (c.noPlanes)
            for (int plane = 0; plane < 3; ++plane)
                packet.pDataPhy[plane] = nullptr;
        AI_FRCNN_PROC_CONFIG config{};
        config.hostWordA = number;
        config.hostWordB = 0xB000 + number;
        config.hostWordC = 0xC000 + number;
        ASSERT_EQ(send(packet, config), 0);
        const Delivered d = Deliveries::instance().next();
        ASSERT_EQ(d.record.size(), AI_FRCNN_RESULT_BYTES);
        EXPECT_EQ(u32(d.record, 4), 5000 + number) << "time stamp";
        EXPECT_EQ(u32(d.record, 8), config.hostWordA);
        EXPECT_EQ(u32(d.record, 6744), config.hostWordB);
        EXPECT_EQ(u32(d.record, 6748), config.hostWordC);
        if (c.analysed) {
            EXPECT_EQ(d.retValue, 0u);
            EXPECT_EQ(u32(d.record, 6736), 800u);
            EXPECT_EQ(u32(d.record, 6740), 480u);
            EXPECT_FALSE(d.jpeg.empty());
            expectOnlyAt(frcnn_test::resultTargets(d.record, 28), kBlue, "human");
            expectOnlyAt(frcnn_test::resultTargets(d.record, 3376), kRed, "vehicle");
        } else {
            EXPECT_NE(d.retValue, 0u) << "the picture could not be taken";
            EXPECT_EQ(u32(d.record, 6736), c.w);
            EXPECT_EQ(u32(d.record, 6740), c.h);
            EXPECT_EQ(u32(d.record, 28), 0u);
            EXPECT_EQ(u32(d.record, 3376), 0u);
            EXPECT_EQ(u32(d.record, 6724), 0u) << "no JPEG";
        }

        AI_FRCNN_PROC_CONFIG next{};
        next.hostWordA = ++number;
        ASSERT_EQ(send(good, number, next), 0);
        const Delivered after = Deliveries::instance().next();
        ASSERT_EQ(after.record.size(), AI_FRCNN_RESULT_BYTES);
        EXPECT_EQ(after.retValue, 0u);
        EXPECT_EQ(u32(after.record, 8), number);
        EXPECT_EQ(u32(after.record, 4), 5000 + number);
        expectOnlyAt(frcnn_test::resultTargets(after.record, 28), kBlue, "human after");
    }
}

// A grey picture holds nothing.
TEST_F(ObjectfindHost, GreyPictureFindsNothing)
{
    ASSERT_NE(channel(), nullptr);
    const Picture grey(800, 480, false);
    AI_FRCNN_PROC_CONFIG config{};
    config.hostWordA = 7;
    ASSERT_EQ(send(grey, 7, config), 0);
    const Delivered d = Deliveries::instance().next();
    ASSERT_EQ(d.record.size(), AI_FRCNN_RESULT_BYTES);
    EXPECT_EQ(d.retValue, 0u);
    EXPECT_EQ(u32(d.record, 8), 7u);
    EXPECT_EQ(u32(d.record, 28), 0u);
    EXPECT_EQ(u32(d.record, 3376), 0u);
}

// Classifying the blue square's rectangle: the mark, host word D, the configuration bytes
// that come back, no detection fields and no JPEG.
TEST_F(ObjectfindHost, ClassificationRequestComesBackWithItsFields)
{
    ASSERT_NE(channel(), nullptr);
    const Picture picture(1280, 720, true);
    AI_FRCNN_PROC_CONFIG config{};
    config.bFrcnnCls = 1;
    config.hostWordD = 0xD00D;
    config.rect[0] = kBlue.x;
    config.rect[1] = kBlue.y;
    config.rect[2] = kBlue.w;
    config.rect[3] = kBlue.h;
    for (size_t i = 0; i < sizeof config.hostData; ++i)
        config.hostData[i] = static_cast<uint8_t>(0x40 + i);
    ASSERT_EQ(send(picture, 1, config), 0);
    const Delivered d = Deliveries::instance().next();
    ASSERT_EQ(d.record.size(), AI_FRCNN_RESULT_BYTES);
    EXPECT_EQ(d.type, kType);
    EXPECT_EQ(u32(d.record, 6952), 1u);
    EXPECT_EQ(u32(d.record, 8), 0xD00Du);
    const auto* raw = reinterpret_cast<const uint8_t*>(&config);
    EXPECT_EQ(std::memcmp(d.record.data() + 6956, raw + 16, 40), 0) << "configuration bytes 16..55";
    EXPECT_EQ(std::memcmp(d.record.data() + 6998, raw + 58, 2), 0) << "configuration bytes 58..59";
    EXPECT_EQ(u32(d.record, 6724), 0u) << "no JPEG";
    EXPECT_EQ(u32(d.record, 28), 0u);
    EXPECT_EQ(u32(d.record, 3376), 0u);
    EXPECT_EQ(u32(d.record, 6736), 0u);
    EXPECT_EQ(u32(d.record, 6780), 0u);
    EXPECT_EQ(d.retValue, 0u);
    EXPECT_EQ(d.record[6916], 1) << "human";
    uint16_t score = 0;
    std::memcpy(&score, d.record.data() + 6996, sizeof score);
    EXPECT_GT(score, 600);
}

// JPEG pictures on both channels at once, fed from two threads as two sample hosts would feed
// them (input ring, decoding, the plugin's tasks): every picture of the first channel comes
// back, in order, with that channel's user data; the second channel is closed while its
// pictures are still queued, and whatever of it came back before carries its own user data.
TEST_F(ObjectfindHost, JpegPicturesOnBothChannelsAtOnceComeBackWithTheirUserData)
{
    ASSERT_NE(channel(), nullptr);
    constexpr uint32_t kSecondWord = 0x6602;
    void* second = open(kSecondWord);
    ASSERT_NE(second, nullptr);
    std::ifstream file(std::string(VEZ_SOURCE_DIR) + "/tools/samplehost/sample/squares_1280x720.jpg", std::ios::binary);
    std::vector<uint8_t> jpeg{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GT(jpeg.size(), 1000u);

    constexpr uint32_t kPictures = 6;
    const auto feed = [&jpeg](void* handle, uint32_t firstNumber) {
        for (uint32_t i = 0; i < kPictures; ++i)
            EXPECT_EQ(sendJpeg(handle, jpeg, firstNumber + i), 0);
    };
    std::thread first(feed, channel(), 500), other(feed, second, 600);
    first.join();
    other.join();
    EXPECT_EQ(AI_destroyHandle(second), 0);

    const std::vector<uint8_t> firstUser = bytesOf(kType), secondUser = bytesOf(kSecondWord);
    uint32_t nextFirst = 500;
    while (nextFirst < 500 + kPictures) {
        Delivered d;
        ASSERT_TRUE(Deliveries::instance().next(d)) << "no result for picture " << nextFirst;
        ASSERT_EQ(d.record.size(), AI_FRCNN_RESULT_BYTES);
        EXPECT_EQ(d.retValue, 0u);
        const uint32_t number = u32(d.record, 8);
        if (number >= 600) {
            EXPECT_EQ(d.user, secondUser) << "picture " << number;
            continue;
        }
        EXPECT_EQ(d.user, firstUser) << "picture " << number;
        EXPECT_EQ(number, nextFirst++);
        expectOnlyAt(frcnn_test::resultTargets(d.record, 28), kBlue, "human");
    }
}

// The fixture picture in any layout: grey with the blue and the red square, or all blue.
HostLayoutPicture::Painter squaresPainter(uint32_t w, uint32_t h)
{
    return [w, h](uint32_t x, uint32_t y) -> std::array<uint8_t, 3> {
        for (const Square& s : {kBlue, kRed}) {
            const auto x0 = static_cast<uint32_t>(s.x * w) & ~1u, x1 = static_cast<uint32_t>((s.x + s.w) * w) & ~1u;
            const auto y0 = static_cast<uint32_t>(s.y * h) & ~1u, y1 = static_cast<uint32_t>((s.y + s.h) * h) & ~1u;
            if (x >= x0 && x < x1 && y >= y0 && y < y1)
                return {s.y8, s.u8, s.v8};
        }
        return {128, 128, 128};
    };
}

std::array<uint8_t, 3> allBlue(uint32_t, uint32_t)
{
    return {kBlue.y8, kBlue.u8, kBlue.v8};
}

// What type 66 makes of one picture: the detection's targets, and the classes of the blue and
// the red square's rectangles (of the whole picture for a 224 x 224 one).
struct Analysis {
    uint32_t retValue = ~0u;
    std::vector<frcnn_test::ResultTarget> humans, vehicles;
    std::vector<uint8_t> classes;
};

// Two analyses agree: the same number of targets, each box where the other's is (within a
// pixel of the copy) and the same classes.
void expectSame(const Analysis& got, const Analysis& expected)
{
    EXPECT_EQ(got.retValue, 0u);
    EXPECT_EQ(got.classes, expected.classes) << "classes";
    for (const auto& [g, e, what] : {std::tuple{&got.humans, &expected.humans, "humans"},
                                     std::tuple{&got.vehicles, &expected.vehicles, "vehicles"}}) {
        ASSERT_EQ(g->size(), e->size()) << what;
        for (size_t i = 0; i < g->size(); ++i) {
            EXPECT_NEAR((*g)[i].x, (*e)[i].x, 1.5f / AI_FRCNN_WIDTH) << what << " " << i;
            EXPECT_NEAR((*g)[i].y, (*e)[i].y, 1.5f / AI_FRCNN_HEIGHT) << what << " " << i;
            EXPECT_NEAR((*g)[i].w, (*e)[i].w, 3.0f / AI_FRCNN_WIDTH) << what << " " << i;
            EXPECT_NEAR((*g)[i].h, (*e)[i].h, 3.0f / AI_FRCNN_HEIGHT) << what << " " << i;
        }
    }
}

class ObjectfindLayouts : public ObjectfindHost {
protected:
    static Analysis analyse(const HostLayoutPicture& picture, uint32_t w, uint32_t /*h*/, uint32_t number)
    {
        Analysis a;
        if (w != 224) {
            AI_FRCNN_PROC_CONFIG detect{};
            detect.hostWordA = number;
            EXPECT_EQ(send(picture.packet(number), detect), 0);
            const Delivered d = Deliveries::instance().next();
            EXPECT_EQ(u32(d.record, 8), number);
            a.retValue = d.retValue;
            a.humans = frcnn_test::resultTargets(d.record, 28);
            a.vehicles = frcnn_test::resultTargets(d.record, 3376);
        } else {
            a.retValue = 0;
        }
        if (w == 800)
            return a; // the copy path: the classification channel reads as the scale path
        for (const Square& s : {kBlue, kRed}) {
            AI_FRCNN_PROC_CONFIG classify{};
            classify.bFrcnnCls = 1;
            classify.hostWordD = number;
            classify.rect[0] = s.x;
            classify.rect[1] = s.y;
            classify.rect[2] = s.w;
            classify.rect[3] = s.h;
            EXPECT_EQ(send(picture.packet(number), classify), 0);
            const Delivered d = Deliveries::instance().next();
            EXPECT_EQ(u32(d.record, 8), number);
            EXPECT_EQ(u32(d.record, 6952), 1u) << "a classification";
            a.retValue = std::max(a.retValue, d.retValue);
            a.classes.push_back(d.record[6916]);
            if (w == 224)
                break; // the whole picture: one class
        }
        return a;
    }
};

// Every layout a host may hand a picture in gives type 66 the packed NV12 picture's targets and
// classes: semi-planar and planar, 4:2:0 and 4:2:2, U or V first, rows longer than the width,
// the chroma in a buffer of its own; scaled (1280 x 720), copied (800 x 480), classified whole
// (224 x 224).
TEST_F(ObjectfindLayouts, EveryLayoutGivesThePackedNv12Result)
{
    ASSERT_NE(channel(), nullptr);
    struct Row {
        const HostLayout& layout;
        uint32_t stride; // 0: the width
        bool chromaApart;
    };
    const struct {
        uint32_t w, h;
        std::vector<Row> rows;
    } sizes[] = {
        {1280,
         720,
         {{kHostNv21, 0, false},
          {kHostI420, 0, false},
          {kHostI422, 0, false},
          {kHostNv16, 0, false},
          {kHostNv61, 0, false},
          {kHostNv12, 1296, false},
          {kHostNv12, 0, true},
          {kHostNv21, 1312, true},
          {kHostI420, 1344, true}}},
        {800, 480, {{kHostNv21, 0, false}, {kHostNv12, 0, true}, {kHostNv21, 832, true}, {kHostI420, 0, false}}},
        {224, 224, {{kHostNv12, 256, false}, {kHostNv21, 0, false}, {kHostI420, 0, false}, {kHostNv12, 0, true}}},
    };
    uint32_t number = 6600;
    for (const auto& size : sizes) {
        const HostLayoutPicture::Painter paint =
            size.w == 224 ? HostLayoutPicture::Painter(allBlue) : squaresPainter(size.w, size.h);
        const HostLayoutPicture packed(kHostNv12, size.w, size.h, paint);
        const Analysis expected = analyse(packed, size.w, size.h, ++number);
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        ASSERT_EQ(expected.retValue, 0u);
        if (size.w != 224) {
            expectOnlyAt(expected.humans, kBlue, "human");
            expectOnlyAt(expected.vehicles, kRed, "vehicle");
        }
        if (!expected.classes.empty()) {
            EXPECT_EQ(expected.classes[0], 1) << "the blue square is a human";
        }
        for (const Row& row : size.rows) {
            SCOPED_TRACE(std::string(row.layout.name) + " stride " + std::to_string(row.stride) +
                         (row.chromaApart ? ", chroma apart" : ""));
            const HostLayoutPicture picture(row.layout, size.w, size.h, paint, row.stride, row.chromaApart);
            expectSame(analyse(picture, size.w, size.h, ++number), expected);
        }
    }
}

// Sides of no multiple of 16, rows of an odd length and chroma named by either kind of address:
// every way a host lays a picture down gives type 66 the packed NV12 picture's targets and
// classes.
TEST_F(ObjectfindLayouts, EveryHostLayoutRowGivesThePackedNv12Result)
{
    ASSERT_NE(channel(), nullptr);
    struct Size {
        uint32_t w, h;
    };
    uint32_t number = 6800;
    for (const Size size : {Size{640, 360}, Size{638, 358}, Size{960, 550}}) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        const HostLayoutPicture::Painter paint = squaresPainter(size.w, size.h);
        const HostLayoutPicture packed(hostLayoutRows().front(), size.w, size.h, paint);
        const Analysis expected = analyse(packed, size.w, size.h, ++number);
        ASSERT_EQ(expected.retValue, 0u);
        expectOnlyAt(expected.humans, kBlue, "human");
        expectOnlyAt(expected.vehicles, kRed, "vehicle");
        EXPECT_EQ(expected.classes, (std::vector<uint8_t>{1, 2}));
        for (const HostLayoutRow& row : hostLayoutRows()) {
            if (&row == &hostLayoutRows().front())
                continue;
            SCOPED_TRACE(row.name);
            const HostLayoutPicture picture(row, size.w, size.h, paint);
            expectSame(analyse(picture, size.w, size.h, ++number), expected);
        }
    }
}

// The classification channel's exported entry, called with requests laid out as its callers
// lay them: offset 12 holds the frame record's pixel-format code (2 NV12, 3 NV21, 4 NV16,
// 5 NV61, 1 planar 4:2:2, as a host names its pictures), the result block is 0. Each request
// classes the blue square a human and the red one a vehicle, as the packed NV12 picture does;
// a refused request (no luma) comes back failed, with no class or score of an earlier one.
TEST_F(ObjectfindLayouts, ClassificationRequestsCarryTheFramesCode)
{
    ASSERT_NE(channel(), nullptr);
    using SendData = int (*)(uint32_t, void*);
    const auto sendData = reinterpret_cast<SendData>(::dlsym(RTLD_DEFAULT, "ai_frcnn_cls_sendData"));
    ASSERT_NE(sendData, nullptr) << "the plugin exports ai_frcnn_cls_sendData";
    // The manager channel of this host channel: the one a detection result names.
    const HostLayoutPicture grey(kHostNv12, 640, 360, HostLayoutPicture::squares({}));
    ASSERT_EQ(send(grey.packet(6900), AI_FRCNN_PROC_CONFIG{}), 0);
    const uint32_t mgrChan = u32(Deliveries::instance().next().record, 6780);

    constexpr size_t kRequestBytes = 1220;
    const auto request = [&](const DSP_VCA_PROC_BUF& frame, uint32_t code, const Square& s, uint32_t number) {
        std::vector<uint8_t> r(kRequestBytes, 0);
        const auto put = [&r](size_t at, const void* value, size_t bytes) { std::memcpy(r.data() + at, value, bytes); };
        put(0, &frame.width, 4);
        put(4, &frame.height, 4);
        put(8, &frame.stride, 4);
        put(12, &code, 4);
        for (int i = 0; i < 3; ++i) {
            const uint32_t vir = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame.pDataVir[i]));
            const uint32_t phy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame.pDataPhy[i]));
            put(16 + 4 * i, &vir, 4);
            put(28 + 4 * i, &phy, 4);
        }
        const float rect[4] = {s.x, s.y, s.w, s.h};
        put(40, rect, sizeof rect);
        const uint32_t valid = 1;
        put(308, &valid, 4);
        put(312, &mgrChan, 4);
        put(316, &frame.ddrId, 4);
        AI_FRCNN_PROC_CONFIG config{};
        config.bFrcnnCls = 1;
        config.hostWordD = number;
        static_assert(sizeof config == 88);
        put(320, &config, sizeof config);
        return r;
    };
    const auto classify = [&](const DSP_VCA_PROC_BUF& frame, uint32_t code, const Square& s, uint32_t number) {
        std::vector<uint8_t> r = request(frame, code, s, number);
        EXPECT_EQ(sendData(0, r.data()), 0);
        const Delivered d = Deliveries::instance().next();
        EXPECT_EQ(u32(d.record, 8), number);
        EXPECT_EQ(u32(d.record, 6952), 1u) << "a classification";
        uint16_t score = 0;
        std::memcpy(&score, d.record.data() + 6996, sizeof score);
        return std::tuple{d.retValue, d.record[6916], score};
    };
    const struct {
        uint32_t code;
        const HostLayout& layout;
        uint32_t padding;
    } codes[] = {{2, kHostNv12, 0}, {3, kHostNv21, 0}, {4, kHostNv16, 32}, {5, kHostNv61, 1}, {1, kHostI422, 1}};
    uint32_t number = 6900;
    for (const auto& c : codes) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " " << c.layout.name);
        const HostLayoutPicture picture(c.layout, 640, 360, squaresPainter(640, 360), 640 + c.padding);
        const DSP_VCA_PROC_BUF frame = picture.record(++number);
        for (const Square& s : {kBlue, kRed}) {
            const bool blue = s.u8 == kBlue.u8;
            const auto [retValue, cls, score] = classify(frame, c.code, s, ++number);
            EXPECT_EQ(retValue, 0u);
            EXPECT_EQ(cls, blue ? 1 : 2) << (blue ? "blue: a human" : "red: a vehicle");
            EXPECT_GT(score, 600);
        }
        DSP_VCA_PROC_BUF noLuma = frame;
        noLuma.pDataPhy[0] = nullptr;
        const auto [retValue, cls, score] = classify(noLuma, c.code, kRed, ++number);
        EXPECT_EQ(retValue, 1u) << "refused";
        EXPECT_EQ(cls, 0) << "no class of the request before";
        EXPECT_EQ(score, 0) << "no score of the request before";
    }
}

// A picture the scaler refuses (more than 16 Mpixel at once) fails with its own identity and no
// targets, whether its rows are packed or longer than its width; never an earlier picture's.
TEST_F(ObjectfindLayouts, APictureTheScalerRefusesFailsWithoutAnotherPicturesTargets)
{
    ASSERT_NE(channel(), nullptr);
    const Picture squares(1280, 720, true);
    uint32_t number = 6700;
    for (const uint32_t stride : {6432u, 6416u}) {
        SCOPED_TRACE("stride " + std::to_string(stride));
        AI_FRCNN_PROC_CONFIG before{};
        before.hostWordA = ++number;
        ASSERT_EQ(send(squares, number, before), 0);
        const Delivered found = Deliveries::instance().next();
        EXPECT_EQ(found.retValue, 0u);
        EXPECT_FALSE(frcnn_test::resultTargets(found.record, 28).empty()) << "targets before";

        const Picture grey(6416, 2624, false, stride);
        AI_FRCNN_PROC_CONFIG config{};
        config.hostWordA = ++number;
        ASSERT_EQ(send(grey, number, config), 0);
        const Delivered d = Deliveries::instance().next();
        ASSERT_EQ(d.record.size(), AI_FRCNN_RESULT_BYTES);
        EXPECT_EQ(u32(d.record, 8), number);
        EXPECT_NE(d.retValue, 0u) << "the scaler refused the picture";
        EXPECT_EQ(u32(d.record, 28), 0u) << "humans";
        EXPECT_EQ(u32(d.record, 3376), 0u) << "vehicles";
        EXPECT_EQ(u32(d.record, 6736), 6416u);
        EXPECT_EQ(u32(d.record, 6740), 2624u);
        EXPECT_EQ(u32(d.record, 6724), 0u) << "no JPEG";
    }
}

// Get-config 20 flattens a delivered detection result and its JPEG into one block, with the
// addresses cleared; a short result or a short request is refused.
TEST_F(ObjectfindHost, SerialisedResultHoldsRecordAndJpeg)
{
    ASSERT_NE(channel(), nullptr);
    const Picture picture(800, 480, true);
    AI_FRCNN_PROC_CONFIG config{};
    config.hostWordA = 20;
    ASSERT_EQ(send(picture, 20, config), 0);
    const Delivered d = Deliveries::instance().next();
    ASSERT_EQ(d.record.size(), AI_FRCNN_RESULT_BYTES);
    ASSERT_FALSE(d.jpeg.empty());
    std::vector<uint8_t> result = d.record;
    result.insert(result.end(), d.jpeg.begin(), d.jpeg.end());

    const auto ask = [&](uint32_t resultLen, uint32_t requestLen, AI_SERIAL_RESULT_PARAM& req) {
        req = AI_SERIAL_RESULT_PARAM{};
        req.pResult = result.data();
        req.resultLen = resultLen;
        AI_CONNECT_CONFIG_PARAM_INFO rec{};
        rec.configType = AI_GET_CONFIG_SERIALIZ_RESULT_DATA;
        rec.aiVcaType = kType;
        rec.pBuf = &req;
        rec.bufSize = requestLen;
        return AI_getConfig(channel(), &rec);
    };
    AI_SERIAL_RESULT_PARAM req{};
    ASSERT_EQ(ask(AI_FRCNN_RESULT_BYTES, sizeof req, req), 0);
    ASSERT_EQ(req.serialLen, AI_FRCNN_RESULT_BYTES + d.jpeg.size());
    const auto* block = static_cast<const uint8_t*>(req.pSerialVir);
    ASSERT_NE(block, nullptr);
    std::vector<uint8_t> flat(block, block + req.serialLen);
    for (const auto& [from, to] : {std::pair{6732, 6736}, {6756, 6780}, {6948, 6952}})
        for (int at = from; at < to; ++at)
            EXPECT_EQ(flat[at], 0) << "byte " << at;
    EXPECT_EQ(u32(flat, 8), 20u);
    EXPECT_EQ(std::memcmp(flat.data() + AI_FRCNN_RESULT_BYTES, d.jpeg.data(), d.jpeg.size()), 0);

    EXPECT_EQ(static_cast<uint32_t>(ask(AI_FRCNN_RESULT_BYTES - 1, sizeof req, req)), AI_FRCNN_ERR_PARAM);
    EXPECT_EQ(static_cast<uint32_t>(ask(AI_FRCNN_RESULT_BYTES, sizeof req - 1, req)), AI_FRCNN_ERR_PARAM);
}

} // namespace
