// The capture plugin loaded from its built file into a process that holds the framework's
// libraries, with the face models of `vez_modelkit --face` in ./model/FD/: descriptor and table, models,
// channel life cycle, frame input and detection. The plugin's tasks live for the process, so
// the cases run in order on one channel.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai_api.h"
#include "ai_fd_geom.h"
#include "ai_fd_records.h"
#include "ai_fd_testing.h"
#include "capture_plugin_api.h"
#include "ai_plugin.h"
#include "ai_queue.h"
#include "ai_scheduler.h"
#include "dfr_model_files.h"
#include "dsp_os.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "face_detect_kit.h"
#include "hd_common.h"
#include "memory_map.h"
#include "host_init.h"
#include "jpeglib.h"
#include "host_layout_picture.h"
#include "log_capture.h"
#include "temp_root.h"
#include "thread_state.h"
#include "vezlog.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] const void* const kFrameworkScope[] = {
    reinterpret_cast<const void*>(&DspVcaAllocMem),    reinterpret_cast<const void*>(&ai_queue_init),
    reinterpret_cast<const void*>(&vezlog_format),     reinterpret_cast<const void*>(&NT_CNN_IPC_LINUX_Call),
    reinterpret_cast<const void*>(&hd_common_mem_get), reinterpret_cast<const void*>(&DspSetThreadName),
    reinterpret_cast<const void*>(&host_pre_init),     reinterpret_cast<const void*>(&aiDebugInfoFd)};

constexpr int kBase = 0x6000000;
constexpr uint32_t kRecords = 17;
constexpr uint8_t kDark = modelkit::kFaceDark;

using Api = CapturePluginApi;

Api api;

// What the host's callback received: the record and the pictures it points to (the crop with
// its trailer), copied before the callback returns.
struct Report {
    uint32_t callbackRet = 0, callbackType = 0, resultLen = 0;
    AI_FD_OUT_INFO out{};
    std::vector<uint8_t> framePic, cropPic;
};

std::mutex g_reportsLock;
std::vector<Report> g_reports;

void onResult(AI_RESULT_BACK_INFO* info)
{
    Report r;
    r.callbackRet = info->retValue;
    r.callbackType = info->aiVcaType * 100 + info->callBackType;
    r.resultLen = info->resultLen;
    if (info->resultLen == sizeof(AI_FD_OUT_INFO) && info->pResult != nullptr) {
        std::memcpy(&r.out, info->pResult, sizeof r.out);
        auto copy = [](const AI_FD_JPEG_INFO& pic) {
            return pic.pData == nullptr ? std::vector<uint8_t>{}
                                        : std::vector<uint8_t>(pic.pData, pic.pData + pic.length);
        };
        r.framePic = copy(r.out.framePic);
        r.cropPic = copy(r.out.cropPic);
    }
    std::lock_guard<std::mutex> lock(g_reportsLock);
    g_reports.push_back(std::move(r));
}

std::vector<Report> takeReports()
{
    std::lock_guard<std::mutex> lock(g_reportsLock);
    std::vector<Report> out;
    out.swap(g_reports);
    return out;
}

// A 4:2:0 semi-planar frame in platform memory: dark, with bright squares (faces for the kit's
// detector at the VCA size; the kit's quality model scores a face by its brightness).
struct Square {
    uint32_t x, y, side;
    uint8_t luma = modelkit::kFaceBright;
};

class Frame {
public:
    Frame(uint32_t w, uint32_t h, const std::vector<Square>& faces = {}, uint8_t background = kDark) : w_(w), h_(h)
    {
        EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, w * h * 3 / 2, 64, 1, "testFrame"), 0);
        auto* luma = static_cast<uint8_t*>(virt_);
        std::memset(luma, background, w * h);
        std::memset(luma + w * h, 128, w * h / 2);
        for (const Square& s : faces)
            for (uint32_t row = s.y; row < s.y + s.side && row < h; ++row)
                std::memset(luma + row * w + s.x, s.luma, std::min(s.side, w - s.x));
        DspVcaFlushCache(phys_, virt_, w * h * 3 / 2);
    }
    ~Frame() { DspVcaFreeMem(phys_, virt_); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    uint8_t* luma() const { return static_cast<uint8_t*>(virt_); }
    void flush() const { DspVcaFlushCache(phys_, virt_, w_ * h_ * 3 / 2); }

    // As decode control hands a decoded stream frame on, or as AI_inputData hands on a host's
    // picture of the format code given (no layout word: the code's meaning holds).
    DSP_VCA_PROC_BUF record(uint32_t format = DSP_VCA_PIXEL_FORMAT_STREAM) const
    {
        DSP_VCA_PROC_BUF buf{};
        for (int i = 0; i < 3; ++i) {
            buf.pDataVir[i] = static_cast<uint8_t*>(virt_) + (i == 0 ? 0 : w_ * h_);
            buf.pDataPhy[i] = static_cast<uint8_t*>(phys_) + (i == 0 ? 0 : w_ * h_);
        }
        buf.width = w_;
        buf.height = h_;
        buf.stride = w_;
        buf.pixelFormat = format;
        if (format == DSP_VCA_PIXEL_FORMAT_STREAM)
            buf.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
        return buf;
    }

private:
    uint32_t w_, h_;
    void* phys_ = nullptr;
    void* virt_ = nullptr;
};

int send(DSP_VCA_PROC_BUF buf, uint32_t chan = 0)
{
    AI_INPUT_DATA_PARAM param{};
    AI_VCA_INPUT_DATA_INFO input{};
    input.pInputData = &buf;
    input.inputDataLen = sizeof buf;
    input.pParamData = &param;
    input.paramDataLen = sizeof param;
    return api.sendData(chan, &input);
}

// The decoder's end notice: a frame without planes.
DSP_VCA_PROC_BUF marker()
{
    DSP_VCA_PROC_BUF m{};
    m.bStreamEnd = 1;
    return m;
}

AI_FD_TEST_STATE state()
{
    AI_FD_TEST_STATE s{};
    EXPECT_EQ(api.state(0, &s), 0);
    return s;
}

// Waits until every record is free again (the frames went through both tasks), but for the
// frames that live tracks hold.
AI_FD_TEST_STATE idle()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        AI_FD_TEST_STATE s = state();
        const bool tracks = s.inUseCount[AI_FD_TEST_SET_TRACK] != 0;
        bool free = true;
        for (int i = 0; i < 4; ++i)
            if (i != AI_FD_TEST_SET_TRACK)
                free = free && s.inUseCount[i] == 0 &&
                       (s.freeCount[i] == static_cast<int32_t>(kRecords) || (tracks && i == AI_FD_TEST_SET_FRAME));
        if (free || std::chrono::steady_clock::now() > until)
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends one frame and waits until tracking has taken it and every record is free again; the
// tracking stage's view of it. Free records alone do not tell: a frame without a scale buffer
// (a decoder end notice) leaves them all free while detection hands it over, once live tracks
// hold frame records.
AI_FD_TEST_STATE through(const DSP_VCA_PROC_BUF& buf)
{
    const uint32_t before = state().trackedFrames;
    EXPECT_EQ(send(buf), 0);
    waitUntil([&] { return state().trackedFrames > before; }, std::chrono::seconds(120),
              "the tracking stage taking the frame");
    AI_FD_TEST_STATE s = idle();
    EXPECT_EQ(s.trackedFrames, before + 1);
    return s;
}

// The framework's allocation map by name: the virtual addresses of the live buffers.
std::multimap<std::string, std::string> memoryMap()
{
    return liveAllocations();
}

size_t countNamed(const std::multimap<std::string, std::string>& map, const std::string& name)
{
    return map.count(name);
}

uint32_t threadsNamed(const std::string& name)
{
    uint32_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        n += text == name ? 1 : 0;
    }
    return n;
}

AI_MODEL_PARAM modelParam(uint32_t* block)
{
    AI_MODEL_PARAM p{};
    p.aiVcaLibType = 2;
    p.aiVcaType = 3;
    p.pVcaModelParam = block;
    return p;
}

int create(uint32_t* chan, const void* config = nullptr, uint32_t configLen = 0)
{
    AI_VCA_CREATE_PARAM p{};
    p.aiVcaType = 3;
    p.pConfigParam = const_cast<void*>(config);
    p.configParamLen = configLen;
    p.pFuncCallBack = onResult;
    return api.create(chan, &p);
}

class FaceCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { openCapturePlugin(root().path(), api); }

    static TempRoot& root()
    {
        static TempRoot r;
        return r;
    }
};

TEST_F(FaceCapture, DescriptorTableAndOneInitialisation)
{
    EXPECT_STREQ(api.desc->name, "aiVcaFd");
    EXPECT_EQ(api.desc->libraryType, 2u);
    EXPECT_STREQ(api.desc->desc, "AI FD");
    EXPECT_EQ(api.desc->pAiFuncGet(nullptr), kBase);
    for (auto slot : {reinterpret_cast<void*>(api.table.pFuncAiPluginDeInit),
                      reinterpret_cast<void*>(api.table.pFuncAiPluginGetConfig)})
        EXPECT_NE(slot, nullptr);

    ASSERT_EQ(api.init(), 0);
    ASSERT_EQ(api.init(), 0);
    EXPECT_EQ(api.table.pFuncAiPluginDeInit(), 0);
    // Each task names itself once it runs: one of each, however often init is called.
    waitUntil([&] { return threadsNamed("aiFdDetect0") != 0 && threadsNamed("aiFdTrack0") != 0; },
              std::chrono::seconds(60), "the channel's tasks naming themselves");
    EXPECT_EQ(threadsNamed("aiFdDetect0"), 1u);
    EXPECT_EQ(threadsNamed("aiFdTrack0"), 1u);

    // Library questions (no channel needed): one analysis type, and its input.
    AI_VCA_TYPE_INFO types{};
    ASSERT_EQ(api.getConfig(0, 2, &types, sizeof types), 0);
    EXPECT_EQ(types.aiVcaTypeNum, 1u);
    EXPECT_EQ(types.aiVcaType[0], 3u);
    AI_VCA_PROC_PARAM proc{};
    proc.aiVcaType = 3;
    ASSERT_EQ(api.getConfig(0, 4, &proc, sizeof proc), 0);
    EXPECT_EQ(proc.analyzeDataType, 2u);
}

TEST_F(FaceCapture, ModelLoadFailuresLeaveNothingBehind)
{
    EXPECT_EQ(api.loadModel(nullptr), kBase);
    const auto before = memoryMap();

    // A model block whose first word is not 0: the detector loads, then everything goes.
    uint32_t badBlock[12] = {1};
    AI_MODEL_PARAM bad = modelParam(badBlock);
    {
        LogCapture log;
        EXPECT_EQ(api.loadModel(&bad), kBase | 0xd);
        EXPECT_TRUE(log.contains("ai_fd_loadDetectModel success"));
        EXPECT_TRUE(log.contains("modelTye error modelTye:1"));
    }
    EXPECT_EQ(memoryMap(), before);

    // A missing model file (each of the three in turn).
    uint32_t block[12] = {};
    AI_MODEL_PARAM good = modelParam(block);
    for (const char* file : {FD_DETECT_MODEL_FILE, FD_TRACK_MODEL_FILE, FD_QUALITY_MODEL_FILE}) {
        const fs::path path = fs::path(FD_MODEL_DIR) / file;
        const fs::path aside = fs::path(FD_MODEL_DIR) / "aside.bin";
        fs::rename(path, aside);
        LogCapture log;
        EXPECT_EQ(api.loadModel(&good), kBase | 0xd) << file;
        EXPECT_TRUE(log.contains(std::string("ai_fd_getModelFile failed:") + FD_MODEL_DIR + file));
        fs::rename(aside, path);
        EXPECT_EQ(memoryMap(), before) << file;
    }
}

TEST_F(FaceCapture, ModelsLoadOnceAndReloadFromNewFiles)
{
    uint32_t block[12] = {};
    AI_MODEL_PARAM param = modelParam(block);
    ASSERT_EQ(api.loadModel(&param), 0);
    EXPECT_EQ(countNamed(memoryMap(), "fdModelMem"), 3u);

    // A second load reads nothing: the model folder can be gone.
    fs::rename(FD_MODEL_DIR, "model/FD.aside");
    EXPECT_EQ(api.loadModel(&param), 0);
    EXPECT_EQ(countNamed(memoryMap(), "fdModelMem"), 3u);
    fs::rename("model/FD.aside", FD_MODEL_DIR);

    // Unload gives the file buffers back; a new load reads the files again.
    api.unloadModel(&param);
    EXPECT_EQ(countNamed(memoryMap(), "fdModelMem"), 0u);
    EXPECT_EQ(countNamed(memoryMap(), "AIVcaFdMemTab"), 0u);
    ASSERT_EQ(api.loadModel(&param), 0);
    EXPECT_EQ(countNamed(memoryMap(), "fdModelMem"), 3u);
}

TEST_F(FaceCapture, CreateRefusalsAndTrackNum)
{
    uint32_t chan = 99;
    AI_VCA_CREATE_PARAM noCallback{};
    EXPECT_EQ(api.create(&chan, nullptr), kBase);
    EXPECT_EQ(api.create(nullptr, &noCallback), kBase);
    EXPECT_EQ(api.create(&chan, &noCallback), kBase);

    // trackNum: 16 unless the configuration is one whole 64-byte record; at most 64.
    struct Case {
        uint32_t configLen;
        uint32_t trackNum;
        uint32_t expected;
    } cases[] = {{0, 0, 16}, {63, 30, 16}, {65, 30, 16}, {64, 30, 30}, {64, 120, 64}, {64, 0, 1}};
    for (const Case& c : cases) {
        uint8_t config[80] = {};
        std::memcpy(config + 32, &c.trackNum, 4);
        ASSERT_EQ(create(&chan, config, c.configLen), 0) << c.configLen;
        EXPECT_EQ(chan, 0u);
        EXPECT_EQ(state().trackNum, c.expected) << c.configLen << " " << c.trackNum;
        uint32_t second = 99;
        EXPECT_EQ(create(&second, config, c.configLen), kBase | 5);
        EXPECT_EQ(second, 99u);
        api.destroy(0);
    }
}

TEST_F(FaceCapture, VcaSizeOfCreateThenTheDetectorSizeOnTheFirstFrame)
{
    uint8_t procParam[64] = {};
    const uint16_t w = 1000, h = 600;
    std::memcpy(procParam + 8, &w, 2);
    std::memcpy(procParam + 10, &h, 2);
    ASSERT_EQ(api.setConfig(0, 6, procParam, sizeof procParam), 0);
    uint32_t chan = 99;
    ASSERT_EQ(create(&chan), 0);
    AI_FD_TEST_STATE s = state();
    EXPECT_EQ(s.scaleWidth, 992u);
    EXPECT_EQ(s.scaleHeight, 592u);
    EXPECT_EQ(s.openWidth, 992u);
    EXPECT_EQ(s.openHeight, 592u);

    // The first frame reopens the workspaces at the detector's 960 x 544, the tracker's
    // among them: that waits while the tracking task is inside a record. The detector built
    // for that size then refuses the 992 x 592 picture, and the frame's records go back.
    Frame frame(960, 544);
    const uint32_t tracked = s.trackedFrames;
    ASSERT_EQ(api.hold(0, 1, 1), 0);
    EXPECT_EQ(send(frame.record()), 0);
    // Detection has taken the frame (it left the frame queue) and sleeps: waiting for the
    // tracking stage, so the workspaces are still those of create.
    const pid_t detection = threadNamed("aiFdDetect0");
    EXPECT_NE(detection, 0) << "no detection task of channel 0";
    EXPECT_TRUE(detection != 0 &&
                waitUntil([&] { return state().inUseCount[AI_FD_TEST_SET_FRAME] == 0 && threadSleeps(detection); },
                          std::chrono::seconds(60), "detection waiting for the tracking stage with the frame taken"));
    EXPECT_EQ(state().openWidth, 992u);
    ASSERT_EQ(api.hold(0, 1, 0), 0);
    s = idle();
    EXPECT_EQ(s.openWidth, 960u);
    EXPECT_EQ(s.openHeight, 544u);
    EXPECT_EQ(s.trackedFrames, tracked);
    EXPECT_EQ(s.freeCount[AI_FD_TEST_SET_FRAME], static_cast<int32_t>(kRecords));
    EXPECT_EQ(s.freeCount[AI_FD_TEST_SET_SCALE], static_cast<int32_t>(kRecords));
    api.destroy(0);
}

TEST_F(FaceCapture, DestroyGivesEveryRecordBackAndKeepsTheCropBuffer)
{
    uint32_t chan = 99;
    const uint32_t user = 0x5a5a;
    AI_VCA_CREATE_PARAM p{};
    p.pFuncCallBack = onResult;
    p.pUserData = const_cast<uint32_t*>(&user);
    p.userDataLen = sizeof user;
    ASSERT_EQ(api.create(&chan, &p), 0);
    auto map = memoryMap();
    EXPECT_EQ(countNamed(map, "fdvcaBufMem"), kRecords);
    EXPECT_EQ(countNamed(map, "fdvcaScaleBuf"), kRecords);
    EXPECT_EQ(countNamed(map, "fdUserMem"), 1u);
    ASSERT_EQ(countNamed(map, "fdSubFaceMem"), 1u);
    const std::string crop = map.find("fdSubFaceMem")->second;

    // Tracking held: frames wait for it after detection; then detection held too: frames
    // wait for detection. Destroy comes with records in every queue.
    Frame frame(960, 544, {{64, 64, 32}});
    ASSERT_EQ(api.hold(0, 1, 1), 0);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(send(frame.record()), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state().inUseCount[AI_FD_TEST_SET_DETECT] < 8 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(api.hold(0, 0, 1), 0);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(send(frame.record()), 0);
    AI_FD_TEST_STATE held = state();
    EXPECT_EQ(held.inUseCount[AI_FD_TEST_SET_DETECT], 8);
    EXPECT_EQ(held.inUseCount[AI_FD_TEST_SET_FRAME], 8);
    EXPECT_EQ(held.inUseCount[AI_FD_TEST_SET_SCALE], 16);
    EXPECT_EQ(held.freeCount[AI_FD_TEST_SET_SCALE], 1);
    api.hold(0, 0, 0);
    api.hold(0, 1, 0);
    api.destroy(0);
    AI_FD_TEST_STATE s = state();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.freeCount[i], static_cast<int32_t>(kRecords)) << i;
        EXPECT_EQ(s.inUseCount[i], 0) << i;
    }
    map = memoryMap();
    EXPECT_EQ(countNamed(map, "fdvcaBufMem"), 0u);
    EXPECT_EQ(countNamed(map, "fdvcaScaleBuf"), 0u);
    EXPECT_EQ(countNamed(map, "fdUserMem"), 0u);
    EXPECT_EQ(countNamed(map, "fdOutMem"), 0u);
    EXPECT_EQ(send(frame.record()), kBase | 6);

    ASSERT_EQ(create(&chan), 0);
    map = memoryMap();
    ASSERT_EQ(countNamed(map, "fdSubFaceMem"), 1u);
    EXPECT_EQ(map.find("fdSubFaceMem")->second, crop);
    EXPECT_EQ(through(frame.record()).lastList.count, 1u);
    api.destroy(0);
}

TEST_F(FaceCapture, RefusedInputs)
{
    uint32_t chan = 99;
    ASSERT_EQ(create(&chan), 0);
    Frame frame(640, 360);
    EXPECT_EQ(api.sendData(0, nullptr), kBase);
    AI_VCA_INPUT_DATA_INFO input{};
    EXPECT_EQ(api.sendData(0, &input), kBase);
    input.inputDataLen = sizeof(DSP_VCA_PROC_BUF); // no frame, but a length
    EXPECT_EQ(api.sendData(0, &input), kBase);

    // Channel 1 is refused by every slot that takes a channel.
    EXPECT_EQ(send(frame.record(), 1), kBase);
    uint32_t word = 0;
    EXPECT_EQ(api.setConfig(1, 13, &word, sizeof word), kBase);
    EXPECT_EQ(api.getConfig(1, 2, &word, sizeof word), kBase);
    EXPECT_EQ(api.destroy(1), 0);
    EXPECT_EQ(api.setConfig(0, 13, nullptr, 4), kBase);
    EXPECT_EQ(api.setConfig(0, 99, &word, sizeof word), kBase | 0xa);

    // A picture in macroblocks has no plane rule: it is refused, its records given back.
    DSP_VCA_PROC_BUF odd = frame.record(11);
    EXPECT_EQ(send(odd), kBase);
    AI_FD_TEST_STATE s = idle();
    EXPECT_EQ(s.freeCount[AI_FD_TEST_SET_FRAME], static_cast<int32_t>(kRecords));
    EXPECT_EQ(s.freeCount[AI_FD_TEST_SET_SCALE], static_cast<int32_t>(kRecords));

    // Detection held: 17 frames take every record; the next is refused at once.
    ASSERT_EQ(api.setConfig(0, 13, &word, sizeof word), 0);
    Frame busy(960, 544, {{64, 64, 32}});
    ASSERT_EQ(api.hold(0, 0, 1), 0);
    for (uint32_t i = 0; i < kRecords; ++i)
        EXPECT_EQ(send(busy.record()), 0) << i;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send(busy.record()), kBase | 9);
    // No wait configured: one try (the wait's own test pins that), far from any limit a loaded
    // machine could reach.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    s = state();
    EXPECT_EQ(s.freeCount[AI_FD_TEST_SET_FRAME], 0);
    EXPECT_EQ(s.freeCount[AI_FD_TEST_SET_SCALE], 0);
    api.hold(0, 0, 0);
    idle();
    api.destroy(0);
}

// Copy and content sizes, and the black border, read back from the plugin's buffers.
TEST_F(FaceCapture, InputSizesAndBorders)
{
    uint32_t chan = 99;
    ASSERT_EQ(create(&chan), 0);
    struct Case {
        uint32_t w, h, format;
        uint32_t copyW, copyH, contentW, contentH;
    } cases[] = {
        {1920, 1080, 3, 1920, 1072, 960, 528}, {3840, 2160, 3, 1920, 1088, 960, 528},
        {1280, 2160, 3, 640, 1088, 320, 544},  {960, 544, 2, 960, 544, 960, 544},
        {640, 360, 3, 640, 352, 640, 360},
    };
    for (const Case& c : cases) {
        Frame frame(c.w, c.h, {}, 90);
        const AI_FD_TEST_STATE s = through(frame.record(c.format));
        const AI_FD_TEST_FRAME& f = s.lastFrame;
        EXPECT_EQ(f.copyWidth, c.copyW) << c.w << "x" << c.h;
        EXPECT_EQ(f.copyHeight, c.copyH) << c.w << "x" << c.h;
        EXPECT_EQ(f.contentWidth, c.contentW) << c.w << "x" << c.h;
        EXPECT_EQ(f.contentHeight, c.contentH) << c.w << "x" << c.h;
        ASSERT_NE(f.scaleLuma, nullptr);
        ASSERT_EQ(f.scaleWidth, 960u);
        // Inside the content the picture's grey, outside black (luma 0, chroma 128).
        const uint32_t W = f.scaleWidth, H = f.scaleHeight;
        uint32_t wrongLuma = 0, wrongChroma = 0, firstX = 0, firstY = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const bool inside = x < f.contentWidth && y < f.contentHeight;
                const uint8_t luma = f.scaleLuma[y * W + x];
                if (inside ? (luma < 80 || luma > 100) : luma != 0) {
                    if (wrongLuma++ == 0)
                        firstX = x, firstY = y;
                }
                // Interleaved chroma: one row for two luma rows; the frame's chroma is 128 too.
                if (y < H / 2)
                    wrongChroma += f.scaleChroma[y * W + x] != 128;
            }
        EXPECT_EQ(wrongLuma, 0u) << c.w << "x" << c.h << " first at " << firstX << "," << firstY << ": "
                                 << int(f.scaleLuma[firstY * W + firstX]);
        EXPECT_EQ(wrongChroma, 0u) << c.w << "x" << c.h;
    }

    // The border is cleared only when the content size changes: a mark left in a buffer's
    // border survives frames of the same size and goes with the next size.
    Frame small(640, 360, {}, 90);
    AI_FD_TEST_STATE s = through(small.record());
    uint8_t* mark = const_cast<uint8_t*>(s.lastFrame.scaleLuma) + 500 * 960 + 900;
    const uint8_t* buffer = s.lastFrame.scaleLuma;
    *mark = 77;
    for (uint32_t i = 0; i < kRecords; ++i)
        s = through(small.record());
    ASSERT_EQ(s.lastFrame.scaleLuma, buffer);
    EXPECT_EQ(*mark, 77);
    Frame other(800, 448, {}, 90);
    for (uint32_t i = 0; i < kRecords; ++i)
        s = through(other.record());
    ASSERT_EQ(s.lastFrame.scaleLuma, buffer);
    EXPECT_EQ(*mark, 0);
    api.destroy(0);
}

TEST_F(FaceCapture, DetectionHandsEveryFaceToTracking)
{
    uint32_t chan = 99;
    ASSERT_EQ(create(&chan), 0);
    struct Case {
        uint32_t w, h;
        std::vector<Square> faces; // at the frame's size; cell-aligned at 960 x 544
    } cases[] = {
        {960, 544, {}},
        {960, 544, {{64, 64, 32}}},
        {960, 544, {{96, 64, 32}, {480, 256, 32}, {864, 480, 32}}},
        {1920, 1088, {{128, 128, 64}, {1600, 896, 64}}},
    };
    for (const Case& c : cases) {
        Frame frame(c.w, c.h, c.faces);
        const AI_FD_TEST_STATE s = through(frame.record());
        ASSERT_EQ(s.lastList.count, c.faces.size()) << c.w;
        for (const Square& sq : c.faces) {
            const float x = static_cast<float>(sq.x) / c.w, y = static_cast<float>(sq.y) / c.h;
            bool found = false;
            for (uint32_t i = 0; i < s.lastList.count; ++i) {
                const DFR_FACE& f = s.lastList.face[i];
                found = found || (std::abs(f.x - x) < 0.01f && std::abs(f.y - y) < 0.01f &&
                                  std::abs(f.w - static_cast<float>(sq.side) / c.w) < 0.01f);
            }
            EXPECT_TRUE(found) << sq.x << "," << sq.y;
        }
    }

    // The decoder's end notice: no picture, no scale buffer, an empty list.
    const AI_FD_TEST_STATE s = through(marker());
    EXPECT_EQ(s.lastList.count, 0u);
    EXPECT_EQ(s.lastFrame.bReset, 1u);
    EXPECT_EQ(s.lastFrame.scaleLuma, nullptr);
    api.destroy(0);
}

// Two host threads send frames (pictures and decoder end notices) while the channel is
// destroyed and created again under them; every answer is one the slot may give, and at the
// end every record is free.
TEST_F(FaceCapture, SendersAgainstCreateAndDestroy)
{
    uint32_t chan = 99;
    ASSERT_EQ(create(&chan), 0);
    uint32_t zero = 0;
    ASSERT_EQ(api.setConfig(0, 13, &zero, sizeof zero), 0);
    Frame frame(960, 544, {{64, 64, 32}});
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> accepted{0}, refused{0}, unexpected{0};
    auto sender = [&](bool markers) {
        DSP_VCA_PROC_BUF marker{};
        marker.bStreamEnd = 1;
        while (!stop.load()) {
            const int rc = send(markers ? marker : frame.record());
            if (rc == 0)
                ++accepted;
            else if (rc == (kBase | 6))
                ++refused;
            else if (rc != (kBase | 9))
                ++unexpected;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Natively the frame copy cannot reach the platform memory through 32-bit address words:
    // both threads send end notices there.
    std::thread pictures(sender, VEZ_DEVICE_ABI == 0), notices(sender, true);
    for (int cycle = 0; cycle < 4; ++cycle) {
        const uint32_t before = accepted.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(150)); // the senders run a while
        waitUntil([&] { return accepted.load() > before; }, std::chrono::seconds(60), "the channel taking a frame");
        const uint32_t refusedBefore = refused.load();
        api.destroy(0);
        waitUntil([&] { return refused.load() > refusedBefore; }, std::chrono::seconds(60),
                  "a frame meeting no channel");
        ASSERT_EQ(create(&chan), 0);
        ASSERT_EQ(api.setConfig(0, 13, &zero, sizeof zero), 0);
    }
    stop.store(true);
    pictures.join();
    notices.join();
    EXPECT_GT(accepted.load(), 0u);
    EXPECT_EQ(unexpected.load(), 0u);
    // Tracks the last frames started hold frame records until an end notice ends them; every
    // record is free only once the frames still on their way and that notice went through.
    waitUntil([&] { return send(marker()) == 0; }, std::chrono::seconds(120), "the channel taking an end notice");
    waitUntil(
        [&] {
            const AI_FD_TEST_STATE s = state();
            for (int i = 0; i < 4; ++i)
                if (s.freeCount[i] != static_cast<int32_t>(kRecords) || s.inUseCount[i] != 0)
                    return false;
            return true;
        },
        std::chrono::seconds(120), "every record coming back");
    api.destroy(0);
}

// The exported rectangle conversion: a 1920 x 1080 frame fills 960 x 528 of the VCA picture.
TEST_F(FaceCapture, RectConvertExported)
{
    void* lib = ::dlopen(FACECAPTURE_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto convert = reinterpret_cast<void (*)(const AI_FD_RECT*, uint32_t, uint32_t, AI_FD_RECT*, uint32_t, uint32_t)>(
        ::dlsym(lib, "ai_fd_rectConvert"));
    ::dlclose(lib);
    ASSERT_NE(convert, nullptr);
    AI_FD_RECT r{0.5f, 0.5f, 0.6f, 0.6f};
    convert(&r, 960, 544, &r, 960, 528);
    EXPECT_FLOAT_EQ(r.x, 0.5f);
    EXPECT_NEAR(r.y, 0.515, 0.001);
    EXPECT_FLOAT_EQ(r.w, 0.6f);
    EXPECT_NEAR(r.h, 0.618, 0.001);
}

// ---- Tracks, best shots and snapshots -------------------------------------------------------

// Processing parameters (set-config 6), written at their byte offsets.
struct ProcParam {
    static constexpr uint32_t kPicQuality = 2, kInterval = 16, kMaxNum = 18, kSubFace = 20, kDetectInfo = 24,
                              kTrackNum = 32, kThreshold = 46;
    uint8_t bytes[64] = {};
    ProcParam& set(uint32_t at, uint16_t v)
    {
        std::memcpy(bytes + at, &v, sizeof v);
        return *this;
    }
};

// Sends one frame and waits until the tracking stage is done with it (frames held by tracks
// stay out of the pool).
void step(DSP_VCA_PROC_BUF buf, uint32_t frameNum)
{
    buf.frameNum = frameNum;
    const uint32_t before = state().trackedFrames;
    ASSERT_EQ(send(buf), 0) << "frame " << frameNum;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const AI_FD_TEST_STATE s = state();
        if (s.trackedFrames > before && s.freeCount[AI_FD_TEST_SET_DETECT] == static_cast<int32_t>(kRecords) &&
            s.freeCount[AI_FD_TEST_SET_SCALE] == static_cast<int32_t>(kRecords))
            return;
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "frame " << frameNum;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void openChannel(const ProcParam& param, uint32_t trackNum = 0)
{
    api.destroy(0);
    uint32_t chan = 99;
    uint8_t config[64] = {};
    std::memcpy(config + ProcParam::kTrackNum, &trackNum, 4);
    ASSERT_EQ(create(&chan, config, trackNum == 0 ? 0 : sizeof config), 0);
    ASSERT_EQ(api.setConfig(0, 6, const_cast<uint8_t*>(param.bytes), sizeof param.bytes), 0);
    takeReports();
}

// Sends empty frames until the tracker has let every track go (or `limit` frames); what the
// callback received meanwhile.
std::vector<Report> leave(uint32_t frameNum, uint32_t limit = 40)
{
    Frame empty(960, 544);
    std::vector<Report> reports;
    for (uint32_t i = 0; i < limit && state().inUseCount[AI_FD_TEST_SET_TRACK] != 0; ++i) {
        step(empty.record(), frameNum + i);
        for (Report& r : takeReports())
            reports.push_back(std::move(r));
    }
    EXPECT_EQ(state().inUseCount[AI_FD_TEST_SET_TRACK], 0);
    return reports;
}

void closeChannel()
{
    api.destroy(0);
    takeReports();
}

std::vector<Report> snapshots(const std::vector<Report>& reports)
{
    std::vector<Report> out;
    for (const Report& r : reports)
        if (r.out.bDetectInfo == 0)
            out.push_back(r);
    return out;
}

// A JPEG decoded by libjpeg to its luma, or to Y, Cb and Cr samples; empty when libjpeg refuses
// it.
struct Decoded {
    uint32_t width = 0, height = 0, components = 1;
    std::vector<uint8_t> luma;
    uint8_t at(uint32_t x, uint32_t y, uint32_t c = 0) const
    {
        return luma[(static_cast<size_t>(y) * width + x) * components + c];
    }
};

Decoded decodeJpeg(const uint8_t* data, size_t size, bool colour = false)
{
    struct Error {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };
    jpeg_decompress_struct info{};
    Error error{};
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = [](j_common_ptr common) { std::longjmp(reinterpret_cast<Error*>(common->err)->jump, 1); };
    Decoded d;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return Decoded{};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = colour ? JCS_YCbCr : JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    d.width = info.output_width;
    d.height = info.output_height;
    d.components = colour ? 3 : 1;
    d.luma.resize(static_cast<size_t>(d.width) * d.height * d.components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = d.luma.data() + static_cast<size_t>(info.output_scanline) * d.width * d.components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return d;
}

// When snapshots come: interim ones while the face stays, the final one when it leaves (an
// empty frame or a decoder end notice), none below the threshold. The same when frames queue up
// before tracking, as from a host that feeds faster than the plugin tracks or on a busy machine:
// with all the frame records taken, the track still starts on the face's first frame.
TEST_F(FaceCapture, SnapshotRules)
{
    Frame face(960, 544, {{448, 256, 32}});
    Frame two(960, 544, {{448, 256, 32}, {448, 64, 32}});
    struct Case {
        const char* what;
        const Frame* frame;
        uint16_t maxNum, threshold;
        uint32_t present;
        bool endByMarker;
        std::vector<uint32_t> interimAt; // frame numbers of interim snapshots
        uint32_t finals;
        uint32_t queued = 0; // the first frames, sent while the tracking stage waits
    } cases[] = {
        // The track starts with the tracker's first entry for the face (frame 3).
        {"defaults", &face, 0, 0, 60, false, {28}, 1},
        {"final only", &face, 1, 0, 30, false, {}, 1},
        {"threshold above the score", &face, 0, 100, 30, false, {}, 0},
        {"end notice", &two, 0, 0, 5, true, {}, 2},
        {"frames queued before tracking", &face, 0, 0, 60, false, {28}, 1, kRecords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openChannel(ProcParam().set(ProcParam::kMaxNum, c.maxNum).set(ProcParam::kThreshold, c.threshold));
        std::vector<uint32_t> interim;
        if (c.queued != 0) {
            const uint32_t before = state().trackedFrames;
            ASSERT_EQ(api.hold(0, 1, 1), 0);
            for (uint32_t n = 1; n <= c.queued; ++n) {
                DSP_VCA_PROC_BUF buf = c.frame->record();
                buf.frameNum = n;
                EXPECT_EQ(send(buf), 0) << n;
            }
            ASSERT_EQ(api.hold(0, 1, 0), 0);
            // 17 frames through both tasks: seconds on a quiet machine.
            waitUntil([&] { return state().trackedFrames >= before + c.queued; }, std::chrono::seconds(300),
                      "tracking the queued frames");
            idle();
            EXPECT_TRUE(snapshots(takeReports()).empty());
        }
        for (uint32_t n = c.queued + 1; n <= c.present; ++n) {
            step(c.frame->record(), n);
            interim.insert(interim.end(), snapshots(takeReports()).size(), n);
        }
        EXPECT_EQ(interim, c.interimAt);
        std::vector<Report> finals;
        if (c.endByMarker) {
            step(marker(), c.present + 1);
            finals = snapshots(takeReports());
            EXPECT_EQ(state().inUseCount[AI_FD_TEST_SET_TRACK], 0);
        } else {
            finals = snapshots(leave(c.present + 1));
        }
        ASSERT_EQ(finals.size(), c.finals);
        for (const Report& r : finals) {
            EXPECT_EQ(r.callbackType, 301u);
            EXPECT_EQ(r.resultLen, 5660u);
            EXPECT_EQ(r.out.retValue, 0u);
            EXPECT_EQ(r.out.snapCount, 1u);
            EXPECT_EQ(r.out.objNum, 0u);
            EXPECT_EQ(r.out.frameInfo.frameNum, 3u); // equal faces: the first is kept
            EXPECT_NEAR(r.out.snapFace.x, 448.0 / 960, 0.01);
            EXPECT_TRUE(std::abs(r.out.snapFace.y - 256.0 / 544) < 0.01 ||
                        std::abs(r.out.snapFace.y - 64.0 / 544) < 0.01);
            EXPECT_EQ(r.out.framePic.type, 1024u);
            EXPECT_EQ(r.out.framePic.length % 4, 0u);
            EXPECT_GT(r.framePic.size(), 0u);
            EXPECT_EQ(r.out.cropPic.length, 0u); // no crop asked
        }
        closeChannel();
    }
}

// The best face of a track is the snapshot's, in the frame where it was seen; a frame two
// tracks hold goes back to the pool when both have let it go.
TEST_F(FaceCapture, BestFaceAndHeldFrames)
{
    openChannel(ProcParam().set(ProcParam::kMaxNum, 1));
    const uint8_t brightness[] = {205, 205, 205, 250, 250, 250, 212, 212};
    std::vector<std::unique_ptr<Frame>> frames;
    for (uint8_t b : brightness)
        frames.push_back(std::make_unique<Frame>(960, 544, std::vector<Square>{{448, 256, 32, b}}));
    for (uint32_t i = 0; i < frames.size(); ++i)
        step(frames[i]->record(), i + 1);
    std::vector<Report> finals = snapshots(leave(100));
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].out.frameInfo.frameNum, 4u); // the first frame of the sharpest face
    const Decoded pic = decodeJpeg(finals[0].framePic.data(), finals[0].framePic.size());
    ASSERT_EQ(pic.width, 960u);
    EXPECT_NEAR(pic.at(464, 272), 250, 6);
    EXPECT_EQ(state().freeCount[AI_FD_TEST_SET_FRAME], static_cast<int32_t>(kRecords));

    // Two faces of one look: both tracks keep the first frame.
    Frame both(960, 544, {{128, 128, 32}, {640, 320, 32}});
    Frame second(960, 544, {{640, 320, 32}});
    for (uint32_t n = 1; n <= 4; ++n)
        step(both.record(), n);
    EXPECT_EQ(state().inUseCount[AI_FD_TEST_SET_TRACK], 2);
    EXPECT_EQ(state().freeCount[AI_FD_TEST_SET_FRAME], static_cast<int32_t>(kRecords) - 1);
    finals.clear();
    for (uint32_t n = 5; n < 45 && finals.empty(); ++n) {
        step(second.record(), n);
        finals = snapshots(takeReports());
    }
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_NEAR(finals[0].out.snapFace.x, 128.0 / 960, 0.01);
    EXPECT_EQ(finals[0].out.frameInfo.frameNum, 3u); // the tracker's first entry
    EXPECT_EQ(state().inUseCount[AI_FD_TEST_SET_TRACK], 1);
    EXPECT_EQ(state().freeCount[AI_FD_TEST_SET_FRAME], static_cast<int32_t>(kRecords) - 1);
    finals = snapshots(leave(100));
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].out.frameInfo.frameNum, 3u);
    EXPECT_EQ(state().freeCount[AI_FD_TEST_SET_FRAME], static_cast<int32_t>(kRecords));
    closeChannel();
}

// A face is scored as its own track entry: while the tracker still lists a face that left
// (not live) next to one that stays, the staying face's sharper frames become its best shot,
// whichever of the two the tracker lists first.
TEST_F(FaceCapture, EachFaceKeepsItsOwnScore)
{
    const Square left{128, 128, 32, 205}, right{640, 320, 32, 205};
    for (const bool leftLeaves : {true, false}) {
        SCOPED_TRACE(leftLeaves ? "left leaves" : "right leaves");
        openChannel(ProcParam().set(ProcParam::kMaxNum, 1));
        Frame both(960, 544, {left, right});
        Square stays = leftLeaves ? right : left;
        stays.luma = 250;
        Frame one(960, 544, {stays});
        for (uint32_t n = 1; n <= 4; ++n)
            step(both.record(), n);
        // The face that left ends after a few frames, the other goes on.
        for (uint32_t n = 5; n < 15; ++n)
            step(one.record(), n);
        const std::vector<Report> finals = snapshots(leave(50));
        ASSERT_EQ(finals.size(), 2u);
        const Report& kept = (finals[0].out.snapFace.x < 0.3f) == leftLeaves ? finals[1] : finals[0];
        EXPECT_GE(kept.out.frameInfo.frameNum, 5u);
        const Decoded pic = decodeJpeg(kept.framePic.data(), kept.framePic.size());
        ASSERT_EQ(pic.width, 960u);
        EXPECT_NEAR(pic.at(stays.x + 16, stays.y + 16), 250, 6);
        closeChannel();
    }
}

// 20 faces with the threshold at 0: the 16 scored faces start tracks, the other 4 (no score to
// keep) do not, so no snapshot shows an unscored face; faces that sharpen every frame move the
// tracks along, and input goes on.
TEST_F(FaceCapture, TwentyFacesSixteenScoredTracks)
{
    openChannel(ProcParam().set(ProcParam::kMaxNum, 1).set(ProcParam::kThreshold, 0), 64);
    std::vector<std::unique_ptr<Frame>> frames;
    for (uint32_t b = 200; b <= 250; b += 10) {
        std::vector<Square> faces;
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 5; ++c)
                faces.push_back({64 + 160 * c, 64 + 128 * r, 32, static_cast<uint8_t>(b)});
        frames.push_back(std::make_unique<Frame>(960, 544, faces));
    }
    for (uint32_t i = 0; i < frames.size(); ++i) {
        step(frames[i]->record(), i + 1);
        const AI_FD_TEST_STATE s = state();
        // The tracker lists the faces from the third frame on.
        EXPECT_EQ(s.inUseCount[AI_FD_TEST_SET_TRACK], i < 2 ? 0 : 16) << i;
        EXPECT_GE(s.freeCount[AI_FD_TEST_SET_FRAME], i < 2 ? 17 : 15) << i;
    }
    EXPECT_EQ(snapshots(leave(100)).size(), 16u);
    const AI_FD_TEST_STATE s = state();
    EXPECT_EQ(s.freeCount[AI_FD_TEST_SET_FRAME], static_cast<int32_t>(kRecords));
    EXPECT_EQ(s.freeCount[AI_FD_TEST_SET_TRACK], static_cast<int32_t>(kRecords));
    closeChannel();
}

// Faces that arrive one per frame each start a track on a frame of their own: the tracks stop
// taking new frames once all but three are held, so input never stalls.
TEST_F(FaceCapture, HeldFramesNeverStallInput)
{
    openChannel(ProcParam().set(ProcParam::kMaxNum, 1), 64);
    std::vector<Square> faces;
    std::vector<std::unique_ptr<Frame>> frames;
    for (uint32_t k = 0; k < 20; ++k) {
        faces.push_back({64 + 160 * (k % 5), 64 + 128 * ((k / 5) % 4), 32});
        frames.push_back(std::make_unique<Frame>(960, 544, faces));
    }
    uint32_t n = 1;
    for (const auto& frame : frames) {
        step(frame->record(), n++);
        EXPECT_GE(state().freeCount[AI_FD_TEST_SET_FRAME], 2) << n;
    }
    for (int i = 0; i < 5; ++i)
        step(frames.back()->record(), n++);
    EXPECT_GE(state().inUseCount[AI_FD_TEST_SET_TRACK], 14);
    const std::vector<Report> finals = snapshots(leave(n));
    EXPECT_GE(finals.size(), 14u);
    EXPECT_EQ(state().freeCount[AI_FD_TEST_SET_FRAME], static_cast<int32_t>(kRecords));
    closeChannel();
}

// The pictures: the frame copy (of a decoded frame, the picture without the decoder's padding
// rows) and the face crop decode at their sizes with the face where the record says; the
// crop's trailer; a picture that does not fit is reported with the encoder's code.
TEST_F(FaceCapture, SnapshotPictures)
{
    openChannel(ProcParam().set(ProcParam::kMaxNum, 1).set(ProcParam::kSubFace, 1).set(ProcParam::kPicQuality, 90));
    struct Case {
        uint32_t w, h;
        Square face;
        uint32_t copyW, copyH; // the full-frame picture
        uint32_t pictureH = 0; // the frame's picture rectangle: its top rows (0: none)
    } cases[] = {{960, 544, {864, 256, 32}, 960, 544},
                 {960, 544, {0, 480, 32}, 960, 544},
                 {1920, 1080, {1600, 128, 64}, 1920, 1072},
                 {1920, 1088, {1600, 960, 64}, 1920, 1080, 1080}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Frame frame(c.w, c.h, {c.face});
        DSP_VCA_PROC_BUF buf = frame.record();
        if (c.pictureH != 0)
            buf.videoRect = {0, 0, c.w, c.pictureH};
        for (uint32_t n = 1; n <= 3; ++n)
            step(buf, n);
        const std::vector<Report> snaps = snapshots(leave(4));
        ASSERT_EQ(snaps.size(), 1u);
        const AI_FD_OUT_INFO& out = snaps[0].out;
        EXPECT_EQ(out.retValue, 0u);
        // The face in fractions of the picture the record carries (the frame less its padding
        // rows): its top row within the detector's few pixels of the square's.
        const uint32_t pictureH = c.pictureH != 0 ? c.pictureH : c.h;
        EXPECT_NEAR(out.snapFace.x, static_cast<double>(c.face.x) / c.w, 0.01);
        EXPECT_NEAR(out.snapFace.y * pictureH, c.face.y, 4.0);
        EXPECT_NEAR(out.snapFace.w, static_cast<double>(c.face.side) / c.w, 0.01);

        EXPECT_EQ(out.framePic.width, c.copyW);
        EXPECT_EQ(out.framePic.height, c.copyH);
        const Decoded pic = decodeJpeg(snaps[0].framePic.data(), snaps[0].framePic.size());
        ASSERT_EQ(pic.width, c.copyW);
        ASSERT_EQ(pic.height, c.copyH);
        const uint32_t fx = (c.face.x + c.face.side / 2) * c.copyW / c.w,
                       fy = (c.face.y + c.face.side / 2) * c.copyH / c.h;
        EXPECT_NEAR(pic.at(fx, fy), modelkit::kFaceBright, 6);

        // The crop: JPEG, then at its length the trailer 173, 31, 1 and the face in the crop.
        const std::vector<uint8_t>& crop = snaps[0].cropPic;
        ASSERT_GT(crop.size(), 28u);
        EXPECT_EQ(out.cropPic.type, 0u);
        uint32_t words[3];
        AI_FD_RECT inCrop;
        std::memcpy(words, crop.data() + crop.size() - 28, sizeof words);
        std::memcpy(&inCrop, crop.data() + crop.size() - 16, sizeof inCrop);
        EXPECT_EQ(words[0], 173u);
        EXPECT_EQ(words[1], 31u);
        EXPECT_EQ(words[2], 1u);
        EXPECT_EQ(std::memcmp(&inCrop, &out.cropRect, sizeof inCrop), 0);
        const float toFrame = static_cast<float>(pictureH) / static_cast<float>(c.h);
        AI_FD_RECT frameRect{out.snapFace.x, out.snapFace.y * toFrame, out.snapFace.w, out.snapFace.h * toFrame};
        AiFdCrop expected;
        ASSERT_EQ(ai_fd_cropRect(frameRect, c.w, c.h, expected), 0);
        const Decoded cut = decodeJpeg(crop.data(), crop.size() - 28);
        ASSERT_EQ(cut.width, out.cropPic.width);
        ASSERT_EQ(cut.height, out.cropPic.height);
        EXPECT_EQ(cut.width, expected.w * c.copyW / c.w);
        EXPECT_GE(cut.width, 64u);
        // The face lies where the trailer says, the crop around it dark.
        const auto cx = static_cast<uint32_t>((inCrop.x + inCrop.w / 2) * cut.width);
        const auto cy = static_cast<uint32_t>((inCrop.y + inCrop.h / 2) * cut.height);
        EXPECT_NEAR(cut.at(cx, cy), modelkit::kFaceBright, 8);
        const uint32_t outsideX = inCrop.x > 0.5f ? 2 : cut.width - 3;
        EXPECT_NEAR(cut.at(outsideX, cy), kDark, 8);
    }

    // A frame whose JPEG cannot fit the result area: the snapshot carries the encoder's code
    // and no picture.
    ASSERT_EQ(api.setConfig(0, 6, ProcParam().set(ProcParam::kMaxNum, 1).set(ProcParam::kPicQuality, 99).bytes, 64), 0);
    Frame noise(1920, 1088, {{960, 512, 64}});
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < 1088 * 3 / 2; ++y)
        for (uint32_t x = 0; x < 1920; ++x) {
            if (y < 1088 && x >= 960 && x < 1024 && y >= 512 && y < 576)
                continue;
            seed = seed * 1103515245u + 12345u;
            noise.luma()[y * 1920 + x] = static_cast<uint8_t>(y < 1088 ? (seed >> 16) % 150 : (seed >> 16) % 256);
        }
    noise.flush();
    for (uint32_t n = 1; n <= 3; ++n)
        step(noise.record(), n);
    const std::vector<Report> snaps = snapshots(leave(4));
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_NE(snaps[0].out.retValue, 0u);
    EXPECT_EQ(snaps[0].callbackRet, snaps[0].out.retValue);
    EXPECT_EQ(snaps[0].out.framePic.length, 0u);
    EXPECT_EQ(snaps[0].out.framePic.pData, nullptr);
    EXPECT_EQ(snaps[0].out.framePic.width, 1920u);
    closeChannel();
}

// Every layout a host may hand over gives the packed NV12 picture's snapshot: the face found
// where it lies, the full-frame JPEG with the face's and a patch's colours. Sides of no multiple
// of 16 too: every layout gives the copy the frame's top left, as the packed NV12 frame does.
TEST_F(FaceCapture, EveryHostLayoutGivesTheSnapshotOfPackedNv12)
{
    openChannel(ProcParam().set(ProcParam::kMaxNum, 1).set(ProcParam::kPicQuality, 90));
    // The face on the detector's first 32-pixel cell: the copy of a frame whose sides are no
    // multiples of 16 is stretched a little into the VCA picture, and a face there stays on
    // its cell.
    const HostSquare face{0, 0, 32, {modelkit::kFaceBright, 170, 100}};
    const HostSquare patch{128, 160, 64, {kDark, 90, 200}};
    const HostYuv ground{kDark, 128, 128};
    struct Colours {
        uint8_t face[3], patch[3];
    };
    struct Size {
        uint32_t w, h, copyW, copyH;
    };
    for (const Size size :
         {Size{960, 544, 960, 544}, Size{960, 550, 960, 544}, Size{640, 360, 640, 352}, Size{638, 358, 624, 352}}) {
        std::optional<Colours> reference;
        std::optional<AI_FD_TARGET> referenceFace;
        for (const HostLayoutRow& layout : hostLayoutRows()) {
            SCOPED_TRACE(::testing::Message() << size.w << "x" << size.h << " " << layout.name);
            const HostLayoutPicture picture(layout, size.w, size.h, HostLayoutPicture::squares({face, patch}, ground));
            for (uint32_t n = 1; n <= 6; ++n)
                step(picture.record(n), n);
            std::vector<Report> snaps = snapshots(leave(7));
            // The track's snapshot may be delivered after its track has been given back.
            waitUntil(
                [&] {
                    for (Report& r : snapshots(takeReports()))
                        snaps.push_back(std::move(r));
                    return !snaps.empty();
                },
                std::chrono::seconds(60), "the snapshot of the face that left");
            ASSERT_EQ(snaps.size(), 1u);
            EXPECT_EQ(snaps[0].out.retValue, 0u);
            // Where the face lies (within the rows and columns the copy leaves out).
            EXPECT_NEAR(snaps[0].out.snapFace.x, 0.0, 0.02);
            EXPECT_NEAR(snaps[0].out.snapFace.y, 0.0, 0.02);
            const Decoded pic = decodeJpeg(snaps[0].framePic.data(), snaps[0].framePic.size(), true);
            ASSERT_EQ(pic.width, size.copyW);
            ASSERT_EQ(pic.height, size.copyH);
            Colours got{};
            for (uint32_t c = 0; c < 3; ++c) {
                got.face[c] = pic.at(face.x + face.side / 2, face.y + face.side / 2, c);
                got.patch[c] = pic.at(patch.x + patch.side / 2, patch.y + patch.side / 2, c);
            }
            if (!reference) {
                reference = got;
                referenceFace = snaps[0].out.snapFace;
                // The encoder's rounding blurs the squares' colours a little.
                EXPECT_NEAR(got.face[1], face.colour[1], 16);
                EXPECT_NEAR(got.patch[2], patch.colour[2], 16);
                continue;
            }
            EXPECT_FLOAT_EQ(snaps[0].out.snapFace.x, referenceFace->x);
            EXPECT_FLOAT_EQ(snaps[0].out.snapFace.y, referenceFace->y);
            EXPECT_FLOAT_EQ(snaps[0].out.snapFace.w, referenceFace->w);
            EXPECT_FLOAT_EQ(snaps[0].out.snapFace.h, referenceFace->h);
            for (uint32_t c = 0; c < 3; ++c) {
                EXPECT_NEAR(got.face[c], reference->face[c], 4) << "the face's "
                                                                << "YUV"[c];
                EXPECT_NEAR(got.patch[c], reference->patch[c], 4) << "the patch's "
                                                                  << "YUV"[c];
            }
        }
    }
    closeChannel();
}

// Detection information: the live targets of every frame in frame fractions; a frame without
// one still reports.
TEST_F(FaceCapture, DetectionInformation)
{
    openChannel(ProcParam().set(ProcParam::kDetectInfo, 1).set(ProcParam::kThreshold, 100));
    Frame two(960, 544, {{128, 128, 32}, {640, 320, 32}});
    for (uint32_t n = 1; n <= 3; ++n)
        step(two.record(), n);
    std::vector<Report> reports = takeReports();
    ASSERT_FALSE(reports.empty());
    const AI_FD_OUT_INFO& last = reports.back().out;
    EXPECT_EQ(last.bDetectInfo, 1u);
    EXPECT_EQ(last.frameInfo.frameNum, 3u);
    ASSERT_EQ(last.objNum, 2u);
    EXPECT_EQ(last.snapCount, 0u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_NE(last.target[i].state, 0u);
        EXPECT_GT(last.target[i].confidence, 500u);
        EXPECT_LE(last.target[i].confidence, 1000u);
    }
    const bool firstIsLeft = last.target[0].x < last.target[1].x;
    EXPECT_NEAR(last.target[firstIsLeft ? 0 : 1].x, 128.0 / 960, 0.01);
    EXPECT_NEAR(last.target[firstIsLeft ? 1 : 0].y, 320.0 / 544, 0.01);
    Frame empty(960, 544);
    step(empty.record(), 4);
    reports = takeReports();
    ASSERT_FALSE(reports.empty());
    for (const Report& r : reports) {
        EXPECT_EQ(r.out.bDetectInfo, 1u);
        EXPECT_EQ(r.out.objNum, 0u);
    }
    closeChannel();
}

} // namespace
