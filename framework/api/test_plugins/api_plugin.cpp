// Test plugin for the programming interface: copies every input it is given (frame and
// parameter record, as a plugin must) and answers it from its own thread, one result or many,
// with the callback type the input's private data asks for. Every entry reports to
// api_probe() when the loading program exports it. Build options: PLUGIN_NAME, PLUGIN_LIB_TYPE,
// PLUGIN_TYPES and PLUGIN_DATA_TYPES (the analysis types and the data type of each).
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "ai_plugin.h"
#include "api_probe.h"

// Each created handle is an Instance with its own queue and worker thread: pluginSendData copies
// the input into the queue, and the worker later calls the result callback once or several times.
// The plugin entries call report(), whose answer can make most of them fail or hold a result back,
// so a test steers the plugin from outside. The symbol is weak: without a definition in the
// loading program its address is null and report() answers 0. The service reaches the entries
// through aiVcaPlugDesc, whose function fills the table.
extern "C" int api_probe(const ApiProbeEvent* event) __attribute__((weak));

namespace {

constexpr auto kTypes = std::to_array<uint32_t>({PLUGIN_TYPES});
constexpr auto kDataTypes = std::to_array<uint32_t>({PLUGIN_DATA_TYPES});
static_assert(kTypes.size() == kDataTypes.size(), "one data type per analysis type");

// A non-zero answer from the probe becomes the return code of most entries, which is how a test
// makes them fail.
int report(const char* event, uint32_t type, uint32_t configType = 0, const void* data = nullptr, uint32_t size = 0)
{
    const ApiProbeEvent e{event, type, configType, data, size};
    return api_probe != nullptr ? api_probe(&e) : 0;
}

// One queued input. count results are sent for it, all with the same frame number and callback
// type.
struct Pending {
    uint32_t frameNum;
    uint32_t callBackType;
    uint32_t count;
    std::optional<AI_INPUT_DATA_PARAM> param; // the plugin's own copy
};

class Instance {
public:
    Instance(uint32_t type, PFUNC_AI_RESULT_CALLBACK callback, uint32_t userWord)
        : type_(type), callback_(callback), userWord_(userWord), worker_([this] { run(); })
    {
    }
    ~Instance()
    {
        {
            // The flag changes under the lock, so the worker cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // The join must finish before the members go away. An instance therefore must not be
        // destroyed from its own callback, where the thread would be joining itself.
        worker_.join();
    }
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
        // Takes the mutex itself, so the caller must not hold it; run() unlocks before it calls
        // this.
        std::lock_guard lock(mutex_);
        return stop_;
    }

    void deliver(const Pending& next, uint32_t sequence)
    {
        // A non-zero answer holds the result back and the question is repeated every millisecond,
        // until the probe answers 0 or the instance is stopped.
        while (report(API_EVENT_RESULT, type_) != 0) {
            if (stopping())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The result, the user word and the parameter record live only for the duration of the
        // call, so the receiver must copy what it wants to keep.
        ApiPluginResult result{next.frameNum, sequence};
        uint32_t userWord = userWord_;
        AI_RESULT_BACK_INFO info{};
        info.aiVcaType = type_;
        info.callBackType = next.callBackType;
        info.pResult = &result;
        info.resultLen = sizeof result;
        info.pParamData = next.param ? const_cast<AI_INPUT_DATA_PARAM*>(&*next.param) : nullptr;
        info.pUserData = &userWord;
        info.userDataLen = sizeof userWord;
        callback_(&info);
        report(API_EVENT_RESULT_DONE, type_);
    }

    // Results go out in order until the instance is destroyed.
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
            // Stop is tested before the queue, so inputs still waiting at destruction are dropped
            // without a result.
            if (stop_)
                return;
            const Pending next = std::move(pending_.front());
            pending_.pop_front();
            // Unlocked during delivery, so that new inputs can be queued meanwhile, even from
            // within the callback.
            lock.unlock();
            // A count of 3 sends sequence numbers 0, 1 and 2; a stop ends the series early.
            for (uint32_t i = 0; i < next.count && !stopping(); ++i)
                deliver(next, i);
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
    // Must stay the last member: the thread starts in the constructor and at once uses the mutex,
    // condition, queue and flag declared above.
    std::thread worker_;
};

Instance* instanceOf(AI_VCA_PLUGIN_HANDLE handle)
{
    return handle == nullptr || handle == AI_VCA_INVALID_HANDLE ? nullptr : static_cast<Instance*>(handle);
}

int pluginInit() { return report(API_EVENT_INIT, 0); }
int pluginDeInit() { return report(API_EVENT_DEINIT, 0); }
int pluginLoadModel(AI_MODEL_PARAM* param) { return report(API_EVENT_LOAD_MODEL, param->aiVcaType); }
int pluginUnLoadModel(AI_MODEL_PARAM* param) { return report(API_EVENT_UNLOAD_MODEL, param->aiVcaType); }

int pluginCreate(AI_VCA_PLUGIN_HANDLE* handle, AI_VCA_CREATE_PARAM* param)
{
    uint32_t userWord = 0;
    // User data shorter than one word is ignored and the word stays 0.
    if (param->pUserData != nullptr && param->userDataLen >= sizeof userWord)
        std::memcpy(&userWord, param->pUserData, sizeof userWord);
    // Asked before the instance exists, so a refused creation starts no thread and leaves the
    // handle untouched.
    if (const int ret = report(API_EVENT_CREATE, param->aiVcaType, 0, param, sizeof *param); ret != 0)
        return ret;
    *handle = new Instance(param->aiVcaType, param->pFuncCallBack, userWord);
    return 0;
}

int pluginDestroy(AI_VCA_PLUGIN_HANDLE handle)
{
    Instance* instance = instanceOf(handle);
    report(API_EVENT_DESTROY, instance != nullptr ? instance->type() : 0);
    delete instance;
    return 0;
}

int pluginSendData(AI_VCA_PLUGIN_HANDLE handle, AI_VCA_INPUT_DATA_INFO* input)
{
    Instance* instance = instanceOf(handle);
    const uint32_t type = instance != nullptr ? instance->type() : 0;
    // Reported before the handle is checked, so the probe also sees inputs sent to an invalid
    // handle.
    if (const int ret = report(API_EVENT_SEND_DATA, type, 0, input, sizeof *input); ret != 0)
        return ret;
    if (instance == nullptr)
        return -1;
    Pending pending{input->pInputData->frameNum, AI_CALLBACK_RESULT, 1, std::nullopt};
    if (input->pParamData != nullptr) {
        // This copies the record but not the configurations behind its pConfigParam pointers,
        // which still refer to the sender's buffers.
        pending.param = *input->pParamData;
        uint32_t words[2];
        // The first private word selects the callback type and the second the number of results;
        // zero keeps the default. The words {0, 3} give three results of type AI_CALLBACK_RESULT.
        std::memcpy(words, input->pParamData->privData, sizeof words);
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
    const int ret = report(API_EVENT_SET_CONFIG, instance != nullptr ? instance->type() : 0, configType, buf, size);
    return ret != 0 ? ret : (instance != nullptr ? 0 : -1);
}

int pluginGetConfig(AI_VCA_PLUGIN_HANDLE handle, uint32_t configType, void* buf, uint32_t size)
{
    Instance* instance = instanceOf(handle);
    if (const int ret = report(API_EVENT_GET_CONFIG, instance != nullptr ? instance->type() : 0, configType); ret != 0)
        return ret;
    // The answer comes from the build's type list, so no valid handle is needed.
    if (configType == AI_GET_LIBRARY_SUPPORT_VCA_TYPE && size >= sizeof(AI_VCA_TYPE_INFO)) {
        auto* info = static_cast<AI_VCA_TYPE_INFO*>(buf);
        std::memset(info, 0, sizeof *info);
        info->aiVcaTypeNum = kTypes.size();
        std::copy(kTypes.begin(), kTypes.end(), info->aiVcaType);
        return 0;
    }
    if (configType == AI_GET_CONFIG_VCA_PROC_PARAM && size >= sizeof(AI_VCA_PROC_PARAM)) {
        auto* proc = static_cast<AI_VCA_PROC_PARAM*>(buf);
        // The caller puts the type it asks about into the same record that receives the answer.
        const uint32_t type = proc->aiVcaType;
        for (size_t i = 0; i < kTypes.size(); ++i) {
            if (kTypes[i] != type)
                continue;
            proc->analyzeDataType = kDataTypes[i];
            proc->minWidth = apiPluginMinWidth(type);
            // Values are derived from the type so that swapped fields or types show up: type 2
            // gives 22 here, then 23, 24, 26 and 27 below, and a bufNum of 3.
            proc->minHeight = type * 10 + 2;
            proc->maxWidth = type * 10 + 3;
            proc->maxHeight = type * 10 + 4;
            proc->maxSupportWidth = apiPluginMaxSupportWidth(type);
            proc->maxSupportHeight = type * 10 + 6;
            proc->vcaFps = type * 10 + 7;
            proc->bufNum = static_cast<uint16_t>(type + 1);
            proc->bNoNeedBlackSide = 1;
            proc->bNoNeedEqualRation = 0;
            proc->bNeedAudioData = 1;
            proc->word52 = type + 2;
            return 0;
        }
        // A type this plugin was not built with is refused and the record stays as it was.
        return -1;
    }
    // Other questions are answered with {type, config type}.
    if (buf != nullptr && size >= 2 * sizeof(uint32_t)) {
        // A record too small for the two questions above also ends up here. Under eight bytes
        // nothing is written, yet the call still returns 0.
        const uint32_t answer[2] = {instance != nullptr ? instance->type() : 0, configType};
        std::memcpy(buf, answer, sizeof answer);
    }
    return 0;
}

int pluginFuncGet(AI_VCA_PLUGIN_FUNC* func)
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
    return 0;
}

} // namespace

extern "C" {
// Default visibility keeps this symbol exported even if the build hides the others.
__attribute__((visibility("default"))) AI_VCA_PLUGIN_DESC aiVcaPlugDesc = {
    PLUGIN_NAME, PLUGIN_LIB_TYPE, pluginFuncGet, "interface test plugin", {},
};
}
