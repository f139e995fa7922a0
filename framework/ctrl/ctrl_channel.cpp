// Analysis channels: taking and giving them back, opening and closing a type's plugin
// instance on one, and relaying the instance's results to the opener.
#include <algorithm>
#include <cstring>
#include <span>

#include "ctrl_tables.h"
#include "dsputil_mem.h"
#include "vezlog.h"

namespace aictrl {

namespace {

// Guards only the bUsed flags of the channels.
DSP_VCA_SEM_IDX g_allocMutex = PTHREAD_MUTEX_INITIALIZER;

constexpr uint32_t kUserDataAlignment = 32;

// The buffer is reset to empty after the free, so freeing it twice does nothing and a null vir can
// stand for "no copy" in openType.
void freeUserData(SystemBuffer& buffer)
{
    if (buffer.vir != nullptr)
        DspVcaFreeSystemMem(buffer.phy, buffer.vir);
    buffer = SystemBuffer{};
}

// Keeps the remaining types in opening order and zeroes the vacated tail: with 66, 67, 68 open,
// removing 66 leaves 67, 68, 0 and a count of 2. A type that is not in the list changes nothing.
// The caller holds chan.mutex.
void removeOpenType(AI_VCA_CHAN_CTRL& chan, uint32_t type)
{
    const auto open = std::span(chan.openTypes).first(chan.openTypeNum);
    const auto end = std::remove(open.begin(), open.end(), type);
    const auto removed = static_cast<uint32_t>(open.end() - end);
    std::fill(end, open.end(), 0u);
    chan.openTypeNum -= removed;
}

// The flag and the code are separate because a type without a library is not opened and yet
// carries code 0.
struct OpenResult {
    bool opened;
    int32_t code;
};

// Creates the type's instance on the channel when it has none and records the opener.
OpenResult openType(uint32_t chanNo, const AI_VCA_CREATE_PARAM& create)
{
    AI_VCA_CHAN_CTRL& chan = tables().chan[chanNo];
    const uint32_t type = create.aiVcaType;
    // Held until return, across the plugin calls too. ai_ctrl_open may call ai_ctrl_close only
    // after this function has returned, because close takes the same mutex.
    SemLock lock(chan.mutex);

    const AI_VCA_PLUGIN_INFO* library = libraryOf(type);
    if (library == nullptr)
        return {false, 0};
    int32_t ret = ai_ctrl_checkPluginInfo(library);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_open aiVcaType %d plugin check failed:0x%x", type, ret);
        return {false, ret};
    }
    const AI_VCA_PLUGIN_FUNC& func = library->aiPluginFunc;

    // A type that already has an instance keeps it; only the opener's function and user data
    // further down are replaced.
    if (chan.handle[type - 1] == AI_VCA_INVALID_HANDLE) {
        uint32_t userWord = chanNo; // the plugin copies it during Create
        AI_VCA_CREATE_PARAM pluginParam{};
        pluginParam.aiVcaType = type;
        pluginParam.pConfigParam = create.pConfigParam;
        pluginParam.configParamLen = create.configParamLen;
        // The plugin gets the relay instead of the opener's function, and the channel number as
        // its user data, by which the relay finds the opener again.
        pluginParam.pFuncCallBack = ai_ctrl_resultCallBack;
        pluginParam.pUserData = &userWord;
        pluginParam.userDataLen = sizeof userWord;

        AI_VCA_PLUGIN_HANDLE handle = AI_VCA_INVALID_HANDLE;
        ret = func.pFuncAiPluginCreate(&handle, &pluginParam);
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_open aiVcaType %d plugin create failed 0x%x", type, ret);
            return {false, ret};
        }
        // Stored before the configuration question, so that ai_ctrl_close finds the handle and
        // destroys the instance if that question fails.
        chan.handle[type - 1] = handle;

        AI_VCA_PROC_PARAM& procParam = chan.procParam[type - 1];
        procParam.aiVcaType = type;
        ret = func.pFuncAiPluginGetConfig(handle, AI_GET_CONFIG_VCA_PROC_PARAM, &procParam, sizeof procParam);
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_open aiVcaType %d plugin getConfig failed 0x%x", type, ret);
            return {false, ret};
        }
        // Listed only once creation and the configuration question have both succeeded. After a
        // failed question, close therefore finds a handle but no list entry.
        chan.openTypes[chan.openTypeNum++] = type;
    }

    // Taken while chan.mutex is held, the same order as in ai_ctrl_close. The relay reads function
    // and user data under this mutex, so it cannot see one opener's function with another's data.
    std::lock_guard resultLock(chan.resultMutex);
    chan.resultFunc[type - 1] = create.pFuncCallBack;
    if (create.pUserData != nullptr && create.userDataLen != 0) {
        SystemBuffer& current = chan.userData[type - 1];
        // A copy that is big enough is rewritten in place.
        if (current.vir != nullptr && current.size >= create.userDataLen) {
            std::memcpy(current.vir, create.pUserData, create.userDataLen);
            // The size is the length reported to the opener, not the capacity: after 8 bytes and
            // then 4, a later 8 bytes get a new allocation.
            current.size = create.userDataLen;
            return {true, 0};
        }
        SystemBuffer copy;
        const int32_t alloc =
            DspVcaAllocSyetemMem(&copy.phy, &copy.vir, create.userDataLen, kUserDataAlignment, 1, "vcaCallBackUser");
        if (alloc != 0 || copy.vir == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_open alloc %d userData mem error", create.userDataLen);
            return {false, kErrMem};
        }
        std::memcpy(copy.vir, create.pUserData, create.userDataLen);
        copy.size = create.userDataLen;
        // The old copy is freed only when the new one is filled and in place; a failed allocation
        // above leaves the current one untouched.
        SystemBuffer previous = current;
        current = copy;
        freeUserData(previous);
    }
    return {true, 0};
}

} // namespace

// Construction can end without the lock. Waiting inside a result function could block for good:
// the relay runs that function with resultMutex held, while a thread in open or close may hold
// chan.mutex and wait for resultMutex.
ChannelLock::ChannelLock(AI_VCA_CHAN_CTRL& chan, uint32_t chanNo, const char* call)
    : lock_(chan.mutex, VcaSemWait::NotFromHostCallback)
{
    if (!lock_.locked())
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "aiVcaChan %d %s from a result function: the channel is busy, refused",
               chanNo, call);
}

// Runs the opener's function on the calling thread with resultMutex held. Close needs that mutex
// to clear the function and free the user data, so both stay valid until the opener's function
// returns.
void ai_ctrl_resultCallBack(AI_RESULT_BACK_INFO* info)
{
    if (info == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiResultInfo:%p", static_cast<void*>(info));
        return;
    }
    if (info->pUserData == nullptr || info->userDataLen == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pUserData:%p,userLen:%d", info->pUserData, info->userDataLen);
        return;
    }
    uint32_t chanNo = 0;
    // A plugin that hands back fewer than four bytes fills only the leading ones, the rest stay
    // zero; longer data is cut. Copying also works for an unaligned pointer.
    std::memcpy(&chanNo, info->pUserData, std::min<size_t>(info->userDataLen, sizeof chanNo));
    const uint32_t type = info->aiVcaType;
    // Type and channel come from the plugin and index the tables below, so both are checked first.
    if (!isListedType(type)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d,aiVcaType:%d error", chanNo, type);
        return;
    }
    if (!isChannel(chanNo)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d error", chanNo);
        return;
    }
    AI_VCA_CHAN_CTRL& chan = tables().chan[chanNo];
    std::lock_guard resultLock(chan.resultMutex);
    const PFUNC_AI_RESULT_CALLBACK userFunc = chan.resultFunc[type - 1];
    // No opener is recorded after close, nor during the first Create, since openType stores the
    // function only afterwards. Such results are dropped without a log line.
    if (userFunc == nullptr)
        return;
    if (info->callBackType < 1 || info->callBackType > 3) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d callBackType %d error", chanNo, info->callBackType);
        return;
    }
    // A new record, so that the opener gets its own user data and not the channel number the
    // plugin carries.
    AI_RESULT_BACK_INFO toUser{};
    toUser.aiVcaType = type;
    toUser.callBackType = info->callBackType;
    toUser.retValue = info->retValue;
    toUser.pResult = info->pResult;
    toUser.resultLen = info->resultLen;
    toUser.pParamData = info->pParamData;
    toUser.pUserData = chan.userData[type - 1].vir;
    toUser.userDataLen = chan.userData[type - 1].size;
    userFunc(&toUser);
}

} // namespace aictrl

using namespace aictrl;

extern "C" {

// Hands out the lowest free number. When all channels are in use the output is left unchanged.
int32_t ai_ctrl_queChan(uint32_t* pAiVcaChan)
{
    if (pAiVcaChan == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaChan pointer error");
        return kErrParam;
    }
    SemLock lock(g_allocMutex);
    auto& channels = tables().chan;
    for (uint32_t n = 0; n < channels.size(); ++n) {
        if (channels[n].bUsed == 0) {
            channels[n].bUsed = 1;
            *pAiVcaChan = n;
            return 0;
        }
    }
    return kErrQueChan;
}

// Clears only the flag. Types still open on the channel keep their instances until ai_ctrl_close.
void ai_ctrl_deQueChan(uint32_t aiVcaChan)
{
    if (!isChannel(aiVcaChan))
        return;
    SemLock lock(g_allocMutex);
    AI_VCA_CHAN_CTRL& chan = tables().chan[aiVcaChan];
    if (chan.bUsed == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d not enable", aiVcaChan);
    chan.bUsed = 0;
}

// Returns 0 also when no library serves the type, although nothing was opened; only the log tells
// the two apart.
int32_t ai_ctrl_open(uint32_t aiVcaChan, AI_VCA_CREATE_PARAM* pAiVcaParam)
{
    if (!isChannel(aiVcaChan) || pAiVcaParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d,pAiVcaParam:%p error", aiVcaChan, static_cast<void*>(pAiVcaParam));
        return kErrParam;
    }
    const uint32_t type = pAiVcaParam->aiVcaType;
    if (!isListedType(type) || pAiVcaParam->pFuncCallBack == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d,aiVcaType:%d error", aiVcaChan, type);
        return kErrParam;
    }
    const OpenResult result = openType(aiVcaChan, *pAiVcaParam);
    if (result.opened) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaChan %d aiVcaType %d open success", aiVcaChan, type);
        return 0;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d aiVcaType %d open failed", aiVcaChan, type);
    // Undoes whatever openType got done, including the instance of an earlier successful open of
    // this type.
    ai_ctrl_close(aiVcaChan, type);
    return result.code;
}

// Can be called for a type that is not open: the instance part is skipped and the opener's entry
// is cleared all the same.
void ai_ctrl_close(uint32_t aiVcaChan, uint32_t aiVcaType)
{
    if (!isChannel(aiVcaChan) || !isListedType(aiVcaType)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d error", aiVcaChan);
        return;
    }
    AI_VCA_CHAN_CTRL& chan = tables().chan[aiVcaChan];
    SemLock lock(chan.mutex);
    AI_VCA_PLUGIN_HANDLE& handle = chan.handle[aiVcaType - 1];
    if (handle != AI_VCA_INVALID_HANDLE) {
        const AI_VCA_PLUGIN_INFO* library = libraryOf(aiVcaType);
        if (library != nullptr && library->aiPluginFunc.pFuncAiPluginDestroy != nullptr)
            (void)library->aiPluginFunc.pFuncAiPluginDestroy(handle);
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d aiVcaType %d plugin gone, instance dropped", aiVcaChan,
                   aiVcaType);
        handle = AI_VCA_INVALID_HANDLE;
        chan.procParam[aiVcaType - 1] = AI_VCA_PROC_PARAM{};
        removeOpenType(chan, aiVcaType);
    }
    {
        // Taken only after Destroy. A plugin thread may still be delivering a result under this
        // mutex, and a Destroy that waits for that thread would not return if the mutex were held
        // here.
        std::lock_guard resultLock(chan.resultMutex);
        chan.resultFunc[aiVcaType - 1] = nullptr;
        freeUserData(chan.userData[aiVcaType - 1]);
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaChan %d aiVcaType %d close success", aiVcaChan, aiVcaType);
}

} // extern "C"
