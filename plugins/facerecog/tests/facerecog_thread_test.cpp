// Host threads against the recognition plugin's tasks, the plugin loaded from its built file with
// the models of `vez_modelkit --face`: two senders put pictures on the normal and the priority
// lane, a third changes the wait policy (set-config 13) and asks quality checks (set-config 14),
// while the channel is destroyed and created again under them. Every answer must be one the
// plugin may give. In the ThreadSanitizer build this is the race check of the plugin.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "ai_dfr_records.h"
#include "ai_frc_records.h"
#include "ai_plugin.h"
#include "ai_queue.h"
#include "ai_scheduler.h"
#include "delivery_queue.h"
#include "dfr_model_files.h"
#include "kit_models.h"
#include "dsp_os.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "host_init.h"
#include "temp_root.h"
#include "vezlog.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint32_t kPicture = 10, kLibrary = 11;
constexpr uint32_t kWidth = 960, kHeight = 544;

// The framework's libraries the plugin resolves in the global scope.
[[maybe_unused]] const void* const kFrameworkScope[] = {
    reinterpret_cast<const void*>(&DspVcaAllocMem),        reinterpret_cast<const void*>(&ai_queue_init),
    reinterpret_cast<const void*>(&vezlog_format),         reinterpret_cast<const void*>(&DspSetThreadName),
    reinterpret_cast<const void*>(&NT_CNN_IPC_LINUX_Call), reinterpret_cast<const void*>(&host_pre_init)};

std::atomic<uint32_t> g_results{0};

void onResult(AI_RESULT_BACK_INFO* info)
{
    if (info != nullptr && info->callBackType == 1)
        g_results.fetch_add(1);
}

AI_VCA_PLUGIN_HANDLE chanHandle(uint32_t chan)
{
    return reinterpret_cast<AI_VCA_PLUGIN_HANDLE>(uintptr_t{chan});
}

// A grey NV12 picture with a bright square, in platform memory.
class Picture {
public:
    Picture()
    {
        EXPECT_EQ(DspVcaAllocMem(&phy_, &vir_, kWidth * kHeight * 3 / 2, 128, 1, "facerecogThreadTest"), 0);
        auto* bytes = static_cast<uint8_t*>(vir_);
        std::memset(bytes, 90, kWidth * kHeight);
        std::memset(bytes + kWidth * kHeight, 128, kWidth * kHeight / 2);
        for (uint32_t y = 128; y < 192; ++y)
            std::memset(bytes + y * kWidth + 128, 230, 64);
    }
    ~Picture() { DspVcaFreeMem(phy_, vir_); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    DSP_VCA_PROC_BUF record() const
    {
        DSP_VCA_PROC_BUF b{};
        for (int plane = 0; plane < 3; ++plane) {
            const size_t offset = plane == 0 ? 0 : size_t{kWidth} * kHeight;
            b.pDataVir[plane] = static_cast<uint8_t*>(vir_) + offset;
            b.pDataPhy[plane] = static_cast<uint8_t*>(phy_) + offset;
        }
        b.width = kWidth;
        b.height = kHeight;
        b.stride = kWidth;
        b.pixelFormat = 2; // NV12
        b.ddrId = ai_util_getMemDdrId();
        return b;
    }

private:
    void* phy_ = nullptr;
    void* vir_ = nullptr;
};

class FacerecogThreads : public ::testing::Test {
protected:
    // Once per process: the suites that share this fixture share the loaded plugin.
    static void SetUpTestSuite()
    {
        static bool done = false;
        if (std::exchange(done, true))
            return;
        ai_util_setMemDdrId(0, 1);
        ai_util_setCpuId(0);
        ASSERT_EQ(host_pre_init(0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        stageKitModels(root().path(), "VEZ_FACE_MODELS", DFR_MODEL_DIR,
                       {DFR_DETECT_MODEL_FILE, DFR_LANDMARK_MODEL_FILE, DFR_ATTRIBUTE_MODEL_FILE,
                        DFR_QUALITY_MODEL_FILE, DFR_FEATURE_MODEL_FILE, DFR_COMPARE_MODEL_FILE});
        if (HasFatalFailure())
            return;
        fs::current_path(root().path());
        static void* lib = ::dlopen(FACERECOG_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL); // never closed: its tasks run on
        ASSERT_NE(lib, nullptr) << ::dlerror();
        const auto* desc = static_cast<AI_VCA_PLUGIN_DESC*>(::dlsym(lib, "aiVcaPlugDesc"));
        ASSERT_NE(desc, nullptr);
        ASSERT_EQ(desc->pAiFuncGet(&table), 0);
        ASSERT_EQ(table.pFuncAiPluginInit(), 0);
        uint32_t block[16] = {};
        for (const uint32_t type : {kPicture, kLibrary}) {
            AI_MODEL_PARAM model{};
            model.aiVcaLibType = 6;
            model.aiVcaType = type;
            model.pVcaModelParam = block;
            ASSERT_EQ(table.pFuncAiPluginLoadModel(&model), 0) << type;
        }
    }

    static TempRoot& root()
    {
        static TempRoot r;
        return r;
    }

    static int create(PFUNC_AI_RESULT_CALLBACK callback = onResult)
    {
        AI_VCA_CREATE_PARAM p{};
        p.aiVcaType = kPicture;
        p.pFuncCallBack = callback;
        AI_VCA_PLUGIN_HANDLE handle = nullptr;
        const int rc = table.pFuncAiPluginCreate(&handle, &p);
        EXPECT_EQ(handle, chanHandle(0));
        return rc;
    }

    static inline AI_VCA_PLUGIN_FUNC table{};
};

TEST_F(FacerecogThreads, SendersAndConfigurationAgainstCreateAndDestroy)
{
    ASSERT_EQ(create(), 0);
    const Picture picture;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> accepted{0}, refused{0}, unexpected{0};
    auto sender = [&](uint32_t priority) {
        AI_DFR_PROC_PARAM proc{};
        proc.procType = AI_DFR_PROC_DETECT | AI_DFR_PROC_FEATURE;
        AI_INPUT_DATA_PARAM param{};
        param.aiVcaTypeNum = 1;
        param.aiVcaType[0] = kPicture;
        param.aiVcaParam[0].pConfigParam = &proc;
        param.aiVcaParam[0].configParamLen = sizeof proc;
        param.priority = priority;
        DSP_VCA_PROC_BUF record = picture.record();
        while (!stop.load()) {
            AI_VCA_INPUT_DATA_INFO info{};
            info.pInputData = &record;
            info.inputDataLen = sizeof record;
            info.pParamData = &param;
            info.paramDataLen = sizeof param;
            const auto rc = static_cast<uint32_t>(table.pFuncAiPluginSendData(chanHandle(0), &info));
            if (rc == 0)
                ++accepted;
            else if (rc == AI_DFR_ERR_NOT_OPEN)
                ++refused;
            // Natively the copy cannot reach the platform memory through 32-bit address words:
            // the picture is refused there.
            else if (rc != AI_DFR_ERR_NOT_OPEN && rc != AI_DFR_ERR_QUEUE && (VEZ_DEVICE_ABI || rc != AI_DFR_ERR_PARAM))
                ++unexpected;
            std::this_thread::sleep_for(2ms);
        }
    };
    auto configurer = [&] {
        AI_DFR_QUALITY_CHECK_REQ req{};
        AI_FRC_SUB_PARAM sub{};
        sub.configType = 2;
        sub.pBuf = &req;
        sub.bufSize = sizeof req;
        for (uint32_t i = 0; !stop.load(); ++i) {
            uint32_t wait = i % 2 == 0 ? 0 : 50;
            const auto waitRc =
                static_cast<uint32_t>(table.pFuncAiPluginSetConfig(chanHandle(0), 13, &wait, sizeof wait));
            const auto checkRc =
                static_cast<uint32_t>(table.pFuncAiPluginSetConfig(chanHandle(0), 14, &sub, sizeof sub));
            if (waitRc != 0 || (checkRc != 0 && checkRc != AI_DFR_ERR_QUALITY_CHECK && checkRc != AI_DFR_ERR_PARAM))
                ++unexpected;
            std::this_thread::sleep_for(3ms);
        }
    };
    std::thread normal(sender, 0), urgent(sender, 1), config(configurer);
    for (int cycle = 0; cycle < 4; ++cycle) {
        const uint32_t before = accepted.load();
        std::this_thread::sleep_for(200ms); // the senders and the configurer run a while
        if (VEZ_DEVICE_ABI)
            waitUntil([&] { return accepted.load() > before; }, 60s, "the channel taking a picture");
        const uint32_t refusedBefore = refused.load();
        table.pFuncAiPluginDestroy(chanHandle(0));
        waitUntil([&] { return refused.load() > refusedBefore; }, 60s, "a picture meeting no channel");
        ASSERT_EQ(create(), 0);
    }
    stop.store(true);
    normal.join();
    urgent.join();
    config.join();
    EXPECT_EQ(unexpected.load(), 0u);
    if (VEZ_DEVICE_ABI) {
        EXPECT_GT(accepted.load(), 0u);
    }
    // The pictures of the last channel come back as results (the first may take its time).
    if (VEZ_DEVICE_ABI)
        waitUntil([] { return g_results.load() != 0; }, 60s, "pictures coming back as results");
    table.pFuncAiPluginDestroy(chanHandle(0));
}

// The plugin's entries one at a time on an open channel: an input naming another analysis
// type is reported with 0xa000000 and no face; with wait policy 0 a channel whose records are
// all taken refuses the next picture at once with 0xa000009, and every picture it took comes
// back; set-config 14 checks a quality result against the thresholds given; get-config 20
// serialises each result into the one buffer the channel keeps.
struct Reported {
    uint32_t status = 0, faceNum = 0;
};
DeliveryQueue<Reported> g_reported;

void onReported(AI_RESULT_BACK_INFO* info)
{
    if (info == nullptr || info->callBackType != 1 || info->pResult == nullptr)
        return;
    const auto* r = static_cast<const AI_DFR_RESULT*>(info->pResult);
    g_reported.push({r->status, r->faceNum});
}

using FacerecogEntries = FacerecogThreads;

TEST_F(FacerecogEntries, InputsConfigurationAndSerialisationOneAtATime)
{
    if (!VEZ_DEVICE_ABI)
        GTEST_SKIP() << "natively the copy cannot reach the platform memory through 32-bit address words";
    ASSERT_EQ(create(onReported), 0);
    const Picture picture;
    AI_DFR_PROC_PARAM proc{};
    proc.procType = AI_DFR_PROC_DETECT | AI_DFR_PROC_FEATURE;
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = kPicture;
    param.aiVcaParam[0].pConfigParam = &proc;
    param.aiVcaParam[0].configParamLen = sizeof proc;
    DSP_VCA_PROC_BUF record = picture.record();
    AI_VCA_INPUT_DATA_INFO info{};
    info.pInputData = &record;
    info.inputDataLen = sizeof record;
    info.pParamData = &param;
    info.paramDataLen = sizeof param;
    const auto send = [&] { return static_cast<uint32_t>(table.pFuncAiPluginSendData(chanHandle(0), &info)); };

    param.aiVcaType[0] = 66;
    ASSERT_EQ(send(), 0u);
    Reported r = g_reported.next(300s);
    EXPECT_EQ(r.status, AI_DFR_ERR_PARAM);
    EXPECT_EQ(r.faceNum, 0u);
    param.aiVcaType[0] = kPicture;

    // The stages take far longer than a copy: the records run out well before 200 pictures.
    uint32_t wait = 0;
    ASSERT_EQ(table.pFuncAiPluginSetConfig(chanHandle(0), 13, &wait, sizeof wait), 0);
    uint32_t accepted = 0, refusal = 0;
    for (int i = 0; i < 200 && refusal == 0; ++i) {
        const uint32_t rc = send();
        if (rc == 0)
            ++accepted;
        else
            refusal = rc;
    }
    EXPECT_EQ(refusal, AI_DFR_ERR_QUEUE);
    EXPECT_GE(accepted, 8u) << "the eight input records at least";
    for (uint32_t i = 0; i < accepted; ++i) {
        r = g_reported.next(300s);
        EXPECT_EQ(r.status, 0u) << i;
        EXPECT_EQ(r.faceNum, 1u) << i;
    }
    wait = 0xFFFFFFFFu;
    ASSERT_EQ(table.pFuncAiPluginSetConfig(chanHandle(0), 13, &wait, sizeof wait), 0);

    // The eye distance (quality result word 8) against its threshold (threshold word 8), the
    // check the kit's quality model switches on.
    const struct {
        float eyeDistance, minEyeDistance;
        uint32_t failed, mask;
    } checks[] = {{20.0f, 10.0f, 0, 0}, {5.0f, 10.0f, 1, 0x4}};
    for (const auto& c : checks) {
        AI_DFR_QUALITY_CHECK_REQ req{};
        std::memcpy(&req.thresholdWords0[2], &c.minEyeDistance, 4);
        std::memcpy(&req.qualityWords8[0], &c.eyeDistance, 4);
        req.qualityWords184[1] = 0x3f800000; // face score 1.0, clarity words 0 against thresholds 0
        AI_FRC_SUB_PARAM sub{};
        sub.configType = 2;
        sub.pBuf = &req;
        sub.bufSize = sizeof req;
        ASSERT_EQ(table.pFuncAiPluginSetConfig(chanHandle(0), 14, &sub, sizeof sub), 0) << c.eyeDistance;
        EXPECT_EQ(req.outFailed, c.failed) << c.eyeDistance;
        EXPECT_EQ(req.outFailMask & 0x4, c.mask) << c.eyeDistance;
    }

    static AI_DFR_RESULT results[2];
    results[0].status = 1;
    results[1].status = 2;
    results[1].faceNum = 7;
    void* kept = nullptr;
    for (AI_DFR_RESULT& result : results) {
        uintptr_t words[15]{reinterpret_cast<uintptr_t>(&result), sizeof result};
        ASSERT_EQ(table.pFuncAiPluginGetConfig(chanHandle(0), 20, words, sizeof words), 0);
        void* serial = reinterpret_cast<void*>(words[2]);
        ASSERT_NE(serial, nullptr);
        if (kept == nullptr)
            kept = serial;
        EXPECT_EQ(serial, kept) << "one buffer, reused";
        EXPECT_EQ(words[5], sizeof result);
        EXPECT_EQ(std::memcmp(serial, &result, sizeof result), 0);
    }
    table.pFuncAiPluginDestroy(chanHandle(0));
}

} // namespace
