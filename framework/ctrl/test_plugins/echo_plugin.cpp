// Test plugin: answers every frame from its own thread with the frame's number. Every entry
// reports to echo_probe() when the loading program exports it; a non-zero answer is
// returned by the entry as its failure. Build options:
//   ECHO_NAME, ECHO_LIB_TYPE     descriptor name and library type
//   ECHO_TYPES, ECHO_DATA_TYPES  the analysis types served and the data type of each
//   ECHO_NO_DESCRIPTOR           export no descriptor
//   ECHO_NULL_FUNCGET            descriptor without get-function entry
//   ECHO_NULL_SETCONFIG, ECHO_NULL_LOADMODEL, ECHO_NULL_UNLOADMODEL  leave that entry null
// Word 0 of a frame record, when not zero, is the callback type of its result.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "ai_plugin.h"
#include "echo_probe.h"

// Weak, so the plugin also loads into a program that exports no such function; the address is then
// null, which report() tests before calling.
extern "C" int echo_probe(const char* plugin, const char* event, uint32_t type, uint32_t arg) __attribute__((weak));

namespace {

constexpr auto kTypes = std::to_array<uint32_t>({ECHO_TYPES});
constexpr auto kDataTypes = std::to_array<uint32_t>({ECHO_DATA_TYPES});
// answerLibraryQuery() pairs the two lists by index, so a build with lists of different length
// must not compile.
static_assert(kTypes.size() == kDataTypes.size(), "one data type per analysis type");

// Without a probe the answer is 0, which the entries treat as success.
int report(const char* event, uint32_t type, uint32_t arg)
{
    return echo_probe != nullptr ? echo_probe(ECHO_NAME, event, type, arg) : 0;
}

// What the worker needs to answer one frame. The frame number is copied, but param is only a
// pointer, handed back unchanged in the result, so what it points to is not kept alive here.
struct PendingResult {
    uint32_t frameNum;
    uint32_t callBackType;
    AI_INPUT_DATA_PARAM* param;
};

class Instance {
public:
    Instance(uint32_t type, PFUNC_AI_RESULT_CALLBACK callback, uint32_t userWord)
        : type_(type), callback_(callback), userWord_(userWord), worker_([this] { run(); })
    {
    }
    // Blocks until the worker has delivered what is still queued. It must not run on the worker
    // itself, that is from inside the result callback, because a thread cannot join itself.
    ~Instance()
    {
        {
            // Set under the mutex, so the change cannot fall between the worker's check of the
            // condition and its going to sleep, where the wake-up would be lost.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join();
    }
    uint32_t type() const { return type_; }
    uint32_t userWord() const { return userWord_; }

    void push(const PendingResult& result)
    {
        {
            std::lock_guard lock(mutex_);
            pending_.push_back(result);
        }
        wake_.notify_all();
    }

private:
    // Results go out in order; what is queued when the instance is destroyed still goes out.
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
            // An empty queue after the wait means stop_ is set. With stop_ set and two results
            // queued, the loop still sends both before it returns here.
            if (pending_.empty())
                return;
            const PendingResult next = pending_.front();
            pending_.pop_front();
            // The callback runs without the lock, so push() is not held up by a slow receiver and
            // may even be called from within the callback.
            lock.unlock();
            // Both words live on this stack and info points to them, so the receiver has to copy
            // what it wants before the callback returns.
            uint32_t echoed = next.frameNum;
            uint32_t userWord = userWord_;
            AI_RESULT_BACK_INFO info{};
            info.aiVcaType = type_;
            info.callBackType = next.callBackType;
            info.pResult = &echoed;
            info.resultLen = sizeof echoed;
            info.pParamData = next.param;
            info.pUserData = &userWord;
            info.userDataLen = sizeof userWord;
            callback_(&info);
            lock.lock();
        }
    }

    const uint32_t type_;
    const PFUNC_AI_RESULT_CALLBACK callback_;
    const uint32_t userWord_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PendingResult> pending_;
    bool stop_ = false;
    // Declared last because members are initialised in this order: the thread starts at once and
    // uses the mutex, the queue and stop_, which must exist by then.
    std::thread worker_;
};

// Maps both forms of "no instance" to null, so that the entries can report type 0 and refuse the
// call instead of using the handle.
Instance* instanceOf(AI_VCA_PLUGIN_HANDLE handle)
{
    return handle == nullptr || handle == AI_VCA_INVALID_HANDLE ? nullptr : static_cast<Instance*>(handle);
}

int echoInit() { return report(ECHO_EVENT_INIT, 0, 0); }

int echoDeInit() { return report(ECHO_EVENT_DEINIT, 0, 0); }

int echoLoadModel(AI_MODEL_PARAM* param)
{
    return report(ECHO_EVENT_LOAD_MODEL, param->aiVcaType, param->aiVcaLibType);
}

int echoUnLoadModel(AI_MODEL_PARAM* param)
{
    return report(ECHO_EVENT_UNLOAD_MODEL, param->aiVcaType, param->aiVcaLibType);
}

int echoCreate(AI_VCA_PLUGIN_HANDLE* handle, AI_VCA_CREATE_PARAM* param)
{
    // Stays 0 when the caller gives no user data or fewer than four bytes; longer data counts with
    // its first four bytes only.
    uint32_t userWord = 0;
    if (param->pUserData != nullptr && param->userDataLen >= sizeof userWord)
        std::memcpy(&userWord, param->pUserData, sizeof userWord);
    // Asked before anything is built: a failure told by the probe starts no thread and leaves
    // *handle as it was.
    const int ret = report(ECHO_EVENT_CREATE, param->aiVcaType, param->configParamLen);
    if (ret != 0)
        return ret;
    *handle = new Instance(param->aiVcaType, param->pFuncCallBack, userWord);
    return 0;
}

int echoDestroy(AI_VCA_PLUGIN_HANDLE handle)
{
    Instance* instance = instanceOf(handle);
    // Reported before the delete, while the type can still be read. The probe's answer is ignored,
    // so Destroy cannot be made to fail.
    report(ECHO_EVENT_DESTROY, instance != nullptr ? instance->type() : 0, 0);
    delete instance;
    return 0;
}

int echoSendData(AI_VCA_PLUGIN_HANDLE handle, AI_VCA_INPUT_DATA_INFO* input)
{
    Instance* instance = instanceOf(handle);
    const DSP_VCA_PROC_BUF* frame = input->pInputData;
    const int ret = report(ECHO_EVENT_SEND_DATA, instance != nullptr ? instance->type() : 0, frame->frameNum);
    // The probe hears of the call even without an instance. Its failure code goes first; -1 is the
    // answer when only the instance is missing.
    if (ret != 0 || instance == nullptr)
        return ret != 0 ? ret : -1;
    // The callback type comes from the frame: reserved0 of 3 gives 3, and 0 gives the default of
    // 1.
    instance->push({frame->frameNum, frame->reserved0 != 0 ? frame->reserved0 : 1u, input->pParamData});
    return 0;
}

int echoSetConfig(AI_VCA_PLUGIN_HANDLE handle, uint32_t configType, void* /*buf*/, uint32_t /*size*/)
{
    Instance* instance = instanceOf(handle);
    const int ret = report(ECHO_EVENT_SET_CONFIG, instance != nullptr ? instance->type() : 0, configType);
    return ret != 0 ? ret : (instance != nullptr ? 0 : -1);
}

// Answers from the build options alone. A buffer too small for one of the two structures falls
// through to the plain number at the end.
int answerLibraryQuery(uint32_t configType, void* buf, uint32_t size)
{
    if (configType == AI_GET_LIBRARY_SUPPORT_VCA_TYPE && size >= sizeof(AI_VCA_TYPE_INFO)) {
        auto* info = static_cast<AI_VCA_TYPE_INFO*>(buf);
        std::memset(info, 0, sizeof *info);
        info->aiVcaTypeNum = kTypes.size();
        std::copy(kTypes.begin(), kTypes.end(), info->aiVcaType);
        // Lets a test have the plugin claim a wrong count: an answer of 500 is reported as 500,
        // while the array still holds just the built-in types.
        if (const int count = report(ECHO_EVENT_TYPE_COUNT, 0, 0); count != 0)
            info->aiVcaTypeNum = static_cast<uint32_t>(count);
        return 0;
    }
    if (configType == AI_GET_CONFIG_VCA_PROC_PARAM && size >= sizeof(AI_VCA_PROC_PARAM)) {
        auto* procParam = static_cast<AI_VCA_PROC_PARAM*>(buf);
        for (size_t i = 0; i < kTypes.size(); ++i) {
            // The caller puts the type it asks about into the same structure that receives the
            // answer; a type not served gives -1.
            if (kTypes[i] == procParam->aiVcaType) {
                procParam->analyzeDataType = kDataTypes[i];
                procParam->maxSupportWidth = 1920;
                procParam->maxSupportHeight = 1080;
                return 0;
            }
        }
        return -1;
    }
    if (size >= sizeof(uint32_t)) {
        // Tells the caller which library answered which question: library type 2 and config type 5
        // give 2005.
        const uint32_t answer = ECHO_LIB_TYPE * 1000 + configType;
        std::memcpy(buf, &answer, sizeof answer);
    }
    return 0;
}

int echoGetConfig(AI_VCA_PLUGIN_HANDLE handle, uint32_t configType, void* buf, uint32_t size)
{
    // Only a null handle asks the library. AI_VCA_INVALID_HANDLE goes on below and ends with -1.
    if (handle == nullptr) {
        const int ret = report(ECHO_EVENT_GET_CONFIG, 0, configType);
        return ret != 0 ? ret : answerLibraryQuery(configType, buf, size);
    }
    Instance* instance = instanceOf(handle);
    const int ret = report(ECHO_EVENT_GET_CONFIG, instance != nullptr ? instance->type() : 0, configType);
    if (ret != 0 || instance == nullptr)
        return ret != 0 ? ret : -1;
    // The type looked up is the one in the buffer, not the instance's own.
    if (configType == AI_GET_CONFIG_VCA_PROC_PARAM)
        return answerLibraryQuery(configType, buf, size);
    // Instance questions are answered with {type, config type}.
    if (size >= 2 * sizeof(uint32_t)) {
        const uint32_t answer[2] = {instance->type(), configType};
        std::memcpy(buf, answer, sizeof answer);
    }
    return 0;
}

// Nothing refers to this function when the descriptor is left out or has a null entry, hence
// maybe_unused.
[[maybe_unused]] int echoFuncGet(AI_VCA_PLUGIN_FUNC* func)
{
    func->pFuncAiPluginInit = echoInit;
    func->pFuncAiPluginDeInit = echoDeInit;
    func->pFuncAiPluginLoadModel = echoLoadModel;
    func->pFuncAiPluginUnLoadModel = echoUnLoadModel;
    func->pFuncAiPluginCreate = echoCreate;
    func->pFuncAiPluginDestroy = echoDestroy;
    func->pFuncAiPluginSendData = echoSendData;
    func->pFuncAiPluginSetConfig = echoSetConfig;
    func->pFuncAiPluginGetConfig = echoGetConfig;
#ifdef ECHO_NULL_SETCONFIG
    func->pFuncAiPluginSetConfig = nullptr;
#endif
#ifdef ECHO_NULL_LOADMODEL
    func->pFuncAiPluginLoadModel = nullptr;
#endif
#ifdef ECHO_NULL_UNLOADMODEL
    func->pFuncAiPluginUnLoadModel = nullptr;
#endif
    return 0;
}

} // namespace

extern "C" {
#ifndef ECHO_NO_DESCRIPTOR
// Exported by name even when the build hides symbols by default; the entries above have internal
// linkage and are reached through echoFuncGet.
__attribute__((visibility("default"))) AI_VCA_PLUGIN_DESC aiVcaPlugDesc = {
    ECHO_NAME,
    ECHO_LIB_TYPE,
#ifdef ECHO_NULL_FUNCGET
    nullptr,
#else
    echoFuncGet,
#endif
    "echo test plugin",
    {},
};
#else
// Something to export, so that the file is a plugin in name only.
__attribute__((visibility("default"))) int echoNoDescriptor = 1;
#endif
}
