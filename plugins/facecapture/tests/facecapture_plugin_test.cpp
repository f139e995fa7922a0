// The capture plugin loaded from its built file into a process that holds the framework's
// libraries, with the face models of `vez_modelkit --face` in ./model/FD/: descriptor and table, models,
// channel life cycle, frame input and detection. The plugin's tasks live for the process, so
// the cases run in order on one channel.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai_api.h"
#include "ai_fd_testing.h"
#include "ai_plugin.h"
#include "ai_queue.h"
#include "ai_scheduler.h"
#include "dfr_model_files.h"
#include "dsp_os.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "face_detect_kit.h"
#include "hd_common.h"
#include "host_init.h"
#include "log_capture.h"
#include "temp_root.h"
#include "vezlog.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] const void* const kFrameworkScope[] = {
    reinterpret_cast<const void*>(&DspVcaAllocMem),    reinterpret_cast<const void*>(&ai_queue_init),
    reinterpret_cast<const void*>(&vezlog_format),     reinterpret_cast<const void*>(&NT_CNN_IPC_LINUX_Call),
    reinterpret_cast<const void*>(&hd_common_mem_get), reinterpret_cast<const void*>(&DspSetThreadName),
    reinterpret_cast<const void*>(&host_pre_init),     reinterpret_cast<const void*>(&aiDebugInfoFd)};

constexpr int kBase = 0x6000000;
constexpr uint32_t kRecords = 17;
constexpr uint8_t kBright = modelkit::kFaceBright, kDark = modelkit::kFaceDark;

struct Api {
    AI_VCA_PLUGIN_DESC* desc = nullptr;
    AI_VCA_PLUGIN_FUNC table{};
    int (*init)() = nullptr;
    int (*loadModel)(AI_MODEL_PARAM*) = nullptr;
    int (*unloadModel)(AI_MODEL_PARAM*) = nullptr;
    int (*create)(uint32_t*, AI_VCA_CREATE_PARAM*) = nullptr;
    int (*destroy)(uint32_t) = nullptr;
    int (*sendData)(uint32_t, AI_VCA_INPUT_DATA_INFO*) = nullptr;
    int (*setConfig)(uint32_t, uint32_t, void*, uint32_t) = nullptr;
    int (*getConfig)(uint32_t, uint32_t, void*, uint32_t) = nullptr;
    int (*state)(uint32_t, AI_FD_TEST_STATE*) = nullptr;
    int (*hold)(uint32_t, uint32_t, uint32_t) = nullptr;
};

Api api;

void onResult(AI_RESULT_BACK_INFO*) {}

// A 4:2:0 semi-planar frame in platform memory: dark, with bright squares (faces for the kit's
// detector at the VCA size).
struct Square {
    uint32_t x, y, side;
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
                std::memset(luma + row * w + s.x, kBright, std::min(s.side, w - s.x));
        DspVcaFlushCache(phys_, virt_, w * h * 3 / 2);
    }
    ~Frame() { DspVcaFreeMem(phys_, virt_); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    DSP_VCA_PROC_BUF record(uint32_t format = 11) const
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

AI_FD_TEST_STATE state()
{
    AI_FD_TEST_STATE s{};
    EXPECT_EQ(api.state(0, &s), 0);
    return s;
}

// Waits until every record is free again (the frames went through both tasks).
AI_FD_TEST_STATE idle()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        AI_FD_TEST_STATE s = state();
        bool free = true;
        for (int i = 0; i < 4; ++i)
            free = free && s.freeCount[i] == static_cast<int32_t>(kRecords) && s.inUseCount[i] == 0;
        if (free || std::chrono::steady_clock::now() > until)
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Sends one frame and waits until tracking has it; the tracking stage's view of it.
AI_FD_TEST_STATE through(const DSP_VCA_PROC_BUF& buf)
{
    const uint32_t before = state().trackedFrames;
    EXPECT_EQ(send(buf), 0);
    AI_FD_TEST_STATE s = idle();
    EXPECT_EQ(s.trackedFrames, before + 1);
    return s;
}

// The framework's allocation map by name: the virtual addresses of the live buffers.
std::multimap<std::string, std::string> memoryMap()
{
    LogCapture log;
    ai_util_printMemStatus();
    std::multimap<std::string, std::string> out;
    for (const auto& line : log.lines()) {
        const size_t vir = line.text.find(" vir ");
        const size_t name = line.text.find(" name ");
        if (vir == std::string::npos || name == std::string::npos)
            continue;
        std::istringstream virText(line.text.substr(vir + 5));
        std::string address;
        virText >> address;
        std::string n = line.text.substr(name + 6);
        n = n.substr(0, n.find("###"));
        out.emplace(n, address);
    }
    return out;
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
    static void SetUpTestSuite()
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        const char* models = std::getenv("VEZ_FACE_MODELS");
        ASSERT_NE(models, nullptr) << "VEZ_FACE_MODELS names the folder vez_modelkit --face wrote";
        const fs::path to = root().path() / FD_MODEL_DIR;
        fs::create_directories(to);
        for (const char* name : {FD_DETECT_MODEL_FILE, FD_TRACK_MODEL_FILE, FD_QUALITY_MODEL_FILE})
            ASSERT_TRUE(fs::copy_file(fs::path(models) / FD_MODEL_DIR / name, to / name)) << name;
        fs::current_path(root().path());
        static void* lib = ::dlopen(FACECAPTURE_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        api.desc = static_cast<AI_VCA_PLUGIN_DESC*>(::dlsym(lib, "aiVcaPlugDesc"));
        ASSERT_NE(api.desc, nullptr);
        ASSERT_EQ(api.desc->pAiFuncGet(&api.table), 0);
        api.init = api.table.pFuncAiPluginInit;
        api.loadModel = api.table.pFuncAiPluginLoadModel;
        api.unloadModel = api.table.pFuncAiPluginUnLoadModel;
        api.create = reinterpret_cast<int (*)(uint32_t*, AI_VCA_CREATE_PARAM*)>(::dlsym(lib, "ai_fd_create"));
        api.destroy = reinterpret_cast<int (*)(uint32_t)>(::dlsym(lib, "ai_fd_destroy"));
        api.sendData = reinterpret_cast<int (*)(uint32_t, AI_VCA_INPUT_DATA_INFO*)>(::dlsym(lib, "ai_fd_sendData"));
        api.setConfig = reinterpret_cast<int (*)(uint32_t, uint32_t, void*, uint32_t)>(::dlsym(lib, "ai_fd_setConfig"));
        api.getConfig = reinterpret_cast<int (*)(uint32_t, uint32_t, void*, uint32_t)>(::dlsym(lib, "ai_fd_getConfig"));
        for (void* entry : {reinterpret_cast<void*>(api.create), reinterpret_cast<void*>(api.destroy),
                            reinterpret_cast<void*>(api.sendData), reinterpret_cast<void*>(api.setConfig),
                            reinterpret_cast<void*>(api.getConfig)})
            ASSERT_NE(entry, nullptr);
        api.state = reinterpret_cast<int (*)(uint32_t, AI_FD_TEST_STATE*)>(::dlsym(lib, "ai_fd_testGetState"));
        ASSERT_NE(api.state, nullptr);
        api.hold = reinterpret_cast<int (*)(uint32_t, uint32_t, uint32_t)>(::dlsym(lib, "ai_fd_testHoldStage"));
        ASSERT_NE(api.hold, nullptr);
    }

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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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

    // The first frame reopens the workspaces at the detector's 960 x 544; the detector built
    // for that size then refuses the 992 x 592 picture, and the frame's records go back.
    Frame frame(960, 544);
    const uint32_t tracked = s.trackedFrames;
    ASSERT_EQ(send(frame.record()), 0);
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

    // A frame the scaler refuses (odd format code) is refused, its records given back.
    DSP_VCA_PROC_BUF odd = frame.record(0);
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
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
        {1920, 1080, 11, 1920, 1072, 960, 528}, {3840, 2160, 11, 1920, 1088, 960, 528},
        {1280, 2160, 11, 640, 1088, 320, 544},  {960, 544, 2, 960, 544, 960, 544},
        {640, 360, 11, 640, 352, 640, 360},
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
    DSP_VCA_PROC_BUF marker{};
    marker.bStreamEnd = 1;
    const AI_FD_TEST_STATE s = through(marker);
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
    std::atomic<uint32_t> accepted{0}, unexpected{0};
    auto sender = [&](bool markers) {
        DSP_VCA_PROC_BUF marker{};
        marker.bStreamEnd = 1;
        while (!stop.load()) {
            const int rc = send(markers ? marker : frame.record());
            if (rc == 0)
                ++accepted;
            else if (rc != (kBase | 6) && rc != (kBase | 9))
                ++unexpected;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // Natively the frame copy cannot reach the platform memory through 32-bit address words:
    // both threads send end notices there.
    std::thread pictures(sender, VEZ_DEVICE_ABI == 0), notices(sender, true);
    for (int cycle = 0; cycle < 4; ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        api.destroy(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(create(&chan), 0);
        ASSERT_EQ(api.setConfig(0, 13, &zero, sizeof zero), 0);
    }
    stop.store(true);
    pictures.join();
    notices.join();
    EXPECT_GT(accepted.load(), 0u);
    EXPECT_EQ(unexpected.load(), 0u);
    const AI_FD_TEST_STATE s = idle();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s.freeCount[i], static_cast<int32_t>(kRecords)) << i;
    api.destroy(0);
}

} // namespace
