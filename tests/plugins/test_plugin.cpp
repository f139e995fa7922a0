// The fake analysis plugin: the shape every analysis plugin has (the descriptor
// "aiVcaPlugDesc", the nine-entry function table, one instance per created type with its own
// task that answers through the result function stored at Create), with analysis replaced by
// an echo: each input is answered with its frame number. Every entry reports to
// test_plugin_probe() when the loading program exports it (test_plugin_probe.h).
//
// Built in variants by vez_test_plugin() (CMakeLists.txt). Build settings:
//   TEST_PLUGIN_NAME, TEST_PLUGIN_LIB_TYPE, TEST_PLUGIN_DESCRIPTION   the descriptor
//   TEST_PLUGIN_TYPES, TEST_PLUGIN_DATA_TYPES  the analysis types served and the data type of each
// and options (TEST_PLUGIN_<option> defined):
//   LIMITS_FROM_TYPE   processing limits derived from the type number (type*10+1 ...), so that
//                      a test sees which type's limits travelled; else 1920x1080 at most
//   TAGGED_ANSWERS     library questions answered with library type*1000 + question; else 0
//   CALLER_PARAM       results carry the caller's parameter record itself instead of the
//                      plugin's own copy (for callers that keep it alive until the result)
//   SAMPLE_SQUARES     every frame is read through the frame layout rule at the squares of the
//                      squares picture and the samples are told to the probe
//   LIVE_TASK          the first Init starts a task that never ends, counting in the plugin's
//                      own code; testPluginTicks() reads the count
//   NO_DESCRIPTOR, NULL_FUNCGET, NULL_SETCONFIG, NULL_LOADMODEL, NULL_UNLOADMODEL
//                      the broken plugins: no descriptor, or that entry left null
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "ai_plugin.h"
#include "dsp_vca_frame_layout.h"
#include "test_plugin_probe.h"

extern "C" int test_plugin_probe(const TestPluginEvent* event) __attribute__((weak));

namespace {

constexpr auto kTypes = std::to_array<uint32_t>({TEST_PLUGIN_TYPES});
constexpr auto kDataTypes = std::to_array<uint32_t>({TEST_PLUGIN_DATA_TYPES});
static_assert(kTypes.size() == kDataTypes.size(), "one data type per analysis type");

#ifdef TEST_PLUGIN_LIMITS_FROM_TYPE
constexpr bool kLimitsFromType = true;
#else
constexpr bool kLimitsFromType = false;
#endif
#ifdef TEST_PLUGIN_TAGGED_ANSWERS
constexpr bool kTaggedAnswers = true;
#else
constexpr bool kTaggedAnswers = false;
#endif
#ifdef TEST_PLUGIN_CALLER_PARAM
constexpr bool kCallerParam = true;
#else
constexpr bool kCallerParam = false;
#endif
#ifdef TEST_PLUGIN_SAMPLE_SQUARES
constexpr bool kSampleSquares = true;
#else
constexpr bool kSampleSquares = false;
#endif

int report(const char* event, uint32_t type, uint32_t arg = 0, const void* data = nullptr, uint32_t size = 0)
{
    const TestPluginEvent e{TEST_PLUGIN_NAME, TEST_PLUGIN_LIB_TYPE, event, type, arg, data, size};
    return test_plugin_probe != nullptr ? test_plugin_probe(&e) : 0;
}

// One input to answer: its results go out in order from the instance's task.
struct Pending {
    uint32_t frameNum;
    uint32_t callBackType;
    uint32_t count;
    AI_INPUT_DATA_PARAM* callerParam;        // CALLER_PARAM: the caller's record
    std::optional<AI_INPUT_DATA_PARAM> copy; // else the plugin's own copy

    AI_INPUT_DATA_PARAM* param() { return copy ? &*copy : callerParam; }
};

class Instance {
public:
    Instance(uint32_t type, PFUNC_AI_RESULT_CALLBACK callback, uint32_t userWord)
        : type_(type), callback_(callback), userWord_(userWord), task_([this] { run(); })
    {
    }
    // Each input queued still gets its first result, save results the probe holds back; a run
    // of repeated results stops.
    ~Instance()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        task_.join();
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    uint32_t type() const { return type_; }

    void push(Pending pending)
    {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(pending));
        }
        wake_.notify_all();
    }

private:
    bool stopping()
    {
        std::lock_guard lock(mutex_);
        return stop_;
    }

    // False when the result was held back until the instance went away.
    bool deliver(Pending& next, uint32_t sequence)
    {
        while (report(PLUGIN_EVENT_RESULT, type_) != 0) {
            if (stopping())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        TestPluginResult result{next.frameNum, sequence};
        uint32_t userWord = userWord_;
        AI_RESULT_BACK_INFO info{};
        info.aiVcaType = type_;
        info.callBackType = next.callBackType;
        info.pResult = &result;
        info.resultLen = sizeof result;
        info.pParamData = next.param();
        info.pUserData = &userWord;
        info.userDataLen = sizeof userWord;
        callback_(&info);
        report(PLUGIN_EVENT_RESULT_DONE, type_);
        return true;
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
            if (pending_.empty())
                return;
            Pending next = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            for (uint32_t i = 0; i < next.count && (i == 0 || !stopping()) && deliver(next, i); ++i) {
            }
            lock.lock();
        }
    }

    const uint32_t type_;
    const PFUNC_AI_RESULT_CALLBACK callback_;
    const uint32_t userWord_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> pending_;
    bool stop_ = false;
    std::thread task_;
};

Instance* instanceOf(AI_VCA_PLUGIN_HANDLE handle)
{
    return handle == nullptr || handle == AI_VCA_INVALID_HANDLE ? nullptr : static_cast<Instance*>(handle);
}

uint32_t typeOf(const Instance* instance)
{
    return instance != nullptr ? instance->type() : 0;
}

#ifdef TEST_PLUGIN_LIVE_TASK
std::atomic<uint32_t> g_ticks{0};

void startLiveTask()
{
    static std::once_flag started;
    std::call_once(started, [] {
        std::thread([] {
            for (;;) {
                g_ticks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
    });
}
#endif

int pluginInit()
{
#ifdef TEST_PLUGIN_LIVE_TASK
    startLiveTask();
#endif
    return report(PLUGIN_EVENT_INIT, 0);
}

int pluginDeInit()
{
    return report(PLUGIN_EVENT_DEINIT, 0);
}

int pluginLoadModel(AI_MODEL_PARAM* param)
{
    return report(PLUGIN_EVENT_LOAD_MODEL, param->aiVcaType, param->aiVcaLibType);
}

int pluginUnLoadModel(AI_MODEL_PARAM* param)
{
    return report(PLUGIN_EVENT_UNLOAD_MODEL, param->aiVcaType, param->aiVcaLibType);
}

int pluginCreate(AI_VCA_PLUGIN_HANDLE* handle, AI_VCA_CREATE_PARAM* param)
{
    // The user data is the caller's until Create returns: the plugin keeps its own copy.
    uint32_t userWord = 0;
    if (param->pUserData != nullptr && param->userDataLen >= sizeof userWord)
        std::memcpy(&userWord, param->pUserData, sizeof userWord);
    if (const int ret = report(PLUGIN_EVENT_CREATE, param->aiVcaType, param->configParamLen, param, sizeof *param);
        ret != 0)
        return ret;
    *handle = new Instance(param->aiVcaType, param->pFuncCallBack, userWord);
    return 0;
}

int pluginDestroy(AI_VCA_PLUGIN_HANDLE handle)
{
    Instance* instance = instanceOf(handle);
    report(PLUGIN_EVENT_DESTROY, typeOf(instance));
    delete instance;
    return 0;
}

// Reads the squares picture's spots from a frame by the layout its record names.
TestPluginSamples sampleSquares(const DSP_VCA_PROC_BUF& frame)
{
    TestPluginSamples s{};
    s.layout = dsp_vca_frameLayout(&frame);
    DSP_VCA_FRAME_VIEW view{};
    if (frame.width == 0 || frame.height == 0 || dsp_vca_frameView(&frame, 0, &view) != 0)
        return s;
    s.readable = 1;
    const uint32_t w = frame.width;
    const uint32_t h = frame.height;
    dsp_vca_viewSample(&view, w / 4, h / 2, s.blue);
    dsp_vca_viewSample(&view, w * 3 / 4, h / 2, s.red);
    dsp_vca_viewSample(&view, w / 2, h / 10, s.grey);
    s.videoRange = frame.bVideoRange;
    if (frame.bVideoRange != 0)
        for (uint8_t* spot : {s.blue, s.red, s.grey}) {
            spot[0] = dsp_vca_fullRangeLuma(spot[0]);
            spot[1] = dsp_vca_fullRangeChroma(spot[1]);
            spot[2] = dsp_vca_fullRangeChroma(spot[2]);
        }
    return s;
}

int pluginSendData(AI_VCA_PLUGIN_HANDLE handle, AI_VCA_INPUT_DATA_INFO* input)
{
    Instance* instance = instanceOf(handle);
    const DSP_VCA_PROC_BUF* frame = input->pInputData;
    if (kSampleSquares && frame != nullptr && frame->pDataVir[0] != nullptr) {
        const TestPluginSamples samples = sampleSquares(*frame);
        report(PLUGIN_EVENT_SAMPLES, typeOf(instance), frame->frameNum, &samples, sizeof samples);
    }
    if (const int ret = report(PLUGIN_EVENT_SEND_DATA, typeOf(instance), frame->frameNum, input, sizeof *input);
        ret != 0)
        return ret;
    if (instance == nullptr)
        return -1;
    Pending pending{frame->frameNum, frame->reserved0 != 0 ? frame->reserved0 : uint32_t{AI_CALLBACK_RESULT}, 1,
                    nullptr, std::nullopt};
    if (AI_INPUT_DATA_PARAM* param = input->pParamData; param != nullptr) {
        // The frame and its record are the caller's until SendData returns.
        if (kCallerParam)
            pending.callerParam = param;
        else
            pending.copy = *param;
        uint32_t words[2];
        std::memcpy(words, param->privData, sizeof words);
        if (words[0] != 0)
            pending.callBackType = words[0];
        if (words[1] != 0)
            pending.count = words[1];
    }
    instance->push(std::move(pending));
    return 0;
}

int pluginSetConfig(AI_VCA_PLUGIN_HANDLE handle, uint32_t configType, void* buf, uint32_t size)
{
    Instance* instance = instanceOf(handle);
    const int ret = report(PLUGIN_EVENT_SET_CONFIG, typeOf(instance), configType, buf, size);
    return ret != 0 ? ret : (instance != nullptr ? 0 : -1);
}

int answerTypeList(void* buf, uint32_t size)
{
    if (buf == nullptr || size < sizeof(AI_VCA_TYPE_INFO))
        return -1;
    auto* info = static_cast<AI_VCA_TYPE_INFO*>(buf);
    std::memset(info, 0, sizeof *info);
    info->aiVcaTypeNum = kTypes.size();
    std::copy(kTypes.begin(), kTypes.end(), info->aiVcaType);
    if (const int count = report(PLUGIN_EVENT_TYPE_COUNT, 0); count != 0)
        info->aiVcaTypeNum = static_cast<uint32_t>(count);
    return 0;
}

// The processing parameters of the type the record names.
int answerProcParam(void* buf, uint32_t size)
{
    if (buf == nullptr || size < sizeof(AI_VCA_PROC_PARAM))
        return -1;
    auto* proc = static_cast<AI_VCA_PROC_PARAM*>(buf);
    const uint32_t type = proc->aiVcaType;
    const auto it = std::find(kTypes.begin(), kTypes.end(), type);
    if (it == kTypes.end())
        return -1;
    proc->analyzeDataType = kDataTypes[static_cast<size_t>(it - kTypes.begin())];
    if (!kLimitsFromType) {
        proc->maxSupportWidth = 1920;
        proc->maxSupportHeight = 1080;
        return 0;
    }
    proc->minWidth = type * 10 + 1;
    proc->minHeight = type * 10 + 2;
    proc->maxWidth = type * 10 + 3;
    proc->maxHeight = type * 10 + 4;
    proc->maxSupportWidth = type * 10 + 5;
    proc->maxSupportHeight = type * 10 + 6;
    proc->vcaFps = type * 10 + 7;
    proc->bufNum = static_cast<uint16_t>(type + 1);
    proc->bNoNeedBlackSide = 1;
    proc->bNoNeedEqualRation = 0;
    proc->bNeedAudioData = 1;
    proc->word52 = type + 2;
    return 0;
}

// A null handle asks the library; an instance answers its own questions.
int pluginGetConfig(AI_VCA_PLUGIN_HANDLE handle, uint32_t configType, void* buf, uint32_t size)
{
    Instance* instance = instanceOf(handle);
    if (const int ret = report(PLUGIN_EVENT_GET_CONFIG, typeOf(instance), configType); ret != 0)
        return ret;
    if (handle != nullptr && instance == nullptr)
        return -1;
    if (configType == AI_GET_LIBRARY_SUPPORT_VCA_TYPE)
        return answerTypeList(buf, size);
    if (configType == AI_GET_CONFIG_VCA_PROC_PARAM)
        return answerProcParam(buf, size);
    // Other questions: {instance type, question}, or for the library {tag, question}.
    const uint32_t tag = kTaggedAnswers ? TEST_PLUGIN_LIB_TYPE * 1000 + configType : 0;
    const uint32_t answer[2] = {instance != nullptr ? instance->type() : tag, configType};
    if (buf != nullptr)
        std::memcpy(buf, answer, std::min<size_t>(size, sizeof answer) / sizeof answer[0] * sizeof answer[0]);
    return 0;
}

[[maybe_unused]] int pluginFuncGet(AI_VCA_PLUGIN_FUNC* func)
{
    func->pFuncAiPluginInit = pluginInit;
    func->pFuncAiPluginDeInit = pluginDeInit;
    func->pFuncAiPluginLoadModel = pluginLoadModel;
    func->pFuncAiPluginUnLoadModel = pluginUnLoadModel;
    func->pFuncAiPluginCreate = pluginCreate;
    func->pFuncAiPluginDestroy = pluginDestroy;
    func->pFuncAiPluginSendData = pluginSendData;
    func->pFuncAiPluginSetConfig = pluginSetConfig;
    func->pFuncAiPluginGetConfig = pluginGetConfig;
#ifdef TEST_PLUGIN_NULL_SETCONFIG
    func->pFuncAiPluginSetConfig = nullptr;
#endif
#ifdef TEST_PLUGIN_NULL_LOADMODEL
    func->pFuncAiPluginLoadModel = nullptr;
#endif
#ifdef TEST_PLUGIN_NULL_UNLOADMODEL
    func->pFuncAiPluginUnLoadModel = nullptr;
#endif
    return 0;
}

} // namespace

extern "C" {
#ifdef TEST_PLUGIN_LIVE_TASK
__attribute__((visibility("default"))) uint32_t testPluginTicks(void)
{
    return g_ticks.load();
}
#endif
#ifndef TEST_PLUGIN_NO_DESCRIPTOR
__attribute__((visibility("default"))) AI_VCA_PLUGIN_DESC aiVcaPlugDesc = {
    TEST_PLUGIN_NAME,
    TEST_PLUGIN_LIB_TYPE,
#ifdef TEST_PLUGIN_NULL_FUNCGET
    nullptr,
#else
    pluginFuncGet,
#endif
    TEST_PLUGIN_DESCRIPTION,
    {},
};
#else
// Something to export, so that the file is a plugin in name only.
__attribute__((visibility("default"))) int testPluginNoDescriptor = 1;
#endif
}
