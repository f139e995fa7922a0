// Configuration of the types open on an analysis channel: routed to the plugin instance,
// the plugin library, or answered from the channel's own records.
#include <cstring>

#include "ctrl_tables.h"
#include "vezlog.h"

namespace aictrl {

namespace {

// Both limits are inclusive: set-config 30 and get-config 31 still reach their switch, while 31
// and 32 are refused with kErrParam beforehand.
constexpr uint32_t kMaxSetConfigType = 30;
constexpr uint32_t kMaxGetConfigType = 31;
// Number 28 is inside the accepted range but gets plain -1, unlike other unhandled numbers, which
// get kErrType.
constexpr uint32_t kSetConfigUnused = 28;
constexpr int32_t kFailed = -1;

// A type that no library serves yields a null pointer from libraryOf; ai_ctrl_checkPluginInfo
// turns that into kErrParam, so callers may use the library pointer once this has returned 0.
int32_t checkTypePlugin(uint32_t type)
{
    const int32_t ret = ai_ctrl_checkPluginInfo(libraryOf(type));
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_checkPluginInfo aiVcaType %d plugin check failed:0x%x", type, ret);
    return ret;
}

// The type's instance on the channel; configuration needs one.
bool instanceOf(const AI_VCA_CHAN_CTRL& chan, uint32_t chanNo, uint32_t type, AI_VCA_PLUGIN_HANDLE& handle)
{
    // Types count from 1 and the array from 0, so type 66 uses handle[65]. The caller must have
    // passed the type through isListedType, since type 0 would wrap around.
    handle = chan.handle[type - 1];
    if (handle != AI_VCA_INVALID_HANDLE)
        return true;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d aiVcaType %d not open", chanNo, type);
    return false;
}

// Runs under the channel lock that ai_ctrl_setConfig holds. The buffer is checked and copied to a
// local record first, so a refused call leaves the channel's earlier release function in place.
int32_t setReleaseFunc(AI_VCA_CHAN_CTRL& chan, uint32_t chanNo, const void* buf, uint32_t size)
{
    AI_VCA_RELEASE_FUNC_PARAM record{};
    // A larger buffer is accepted and its tail ignored; a shorter one would make the copy read
    // past its end.
    if (buf == nullptr || size < sizeof record) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d,error:pBuf:%p,bufSize:%d,", chanNo, buf, size);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaSetReleaseFunc failed:0x%x", kErrParam);
        return kErrParam;
    }
    std::memcpy(&record, buf, sizeof record);
    // Because a null function is refused, this path can replace a registered function but cannot
    // clear it.
    if (record.pFuncRelease == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d,error:pReleaseFunc", chanNo);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaSetReleaseFunc failed:0x%x", kErrParam);
        return kErrParam;
    }
    chan.releaseParam = record;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d,AiVcaSetReleaseFunc", chanNo);
    return 0;
}

} // namespace

} // namespace aictrl

using namespace aictrl;

extern "C" {

int32_t ai_ctrl_setConfig(uint32_t aiVcaChan, uint32_t aiVcaType, uint32_t configType, void* pBuf, uint32_t bufSize)
{
    // These checks protect the indexing below: the channel number selects chan[aiVcaChan], and the
    // type is used as type - 1 in several tables.
    if (configType > kMaxSetConfigType || !isListedType(aiVcaType) || !isChannel(aiVcaChan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d,aiVcaType:%d error", aiVcaChan, aiVcaType);
        return kErrParam;
    }
    AI_VCA_CHAN_CTRL& chan = tables().chan[aiVcaChan];
    // The lock lasts until the function returns, so it also covers the plugin's SetConfig call; a
    // slow plugin keeps the channel locked for that long.
    const ChannelLock lock(chan, aiVcaChan, "set-config");
    if (lock.refused())
        return kErrBusy;
    // This first switch settles only whether the type's plugin is usable; the second does the
    // work. Number 16 passes through both: plugin check, then instance lookup, then the call into
    // the plugin.
    switch (configType) {
    case 6:
    case 7:
    case 12:
    case 13:
    case 14:
    case 16:
    case 18:
    case 21: {
        const int32_t ret = checkTypePlugin(aiVcaType);
        if (ret != 0)
            return ret;
        break;
    }
    default:
        break;
    }
    switch (configType) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_SET_CONFIG_VCA_SUB_PARAM:
    case AI_SET_CONFIG_RESET_VCA_BUF:
    case AI_SET_CONFIG_WAIT_BUF_TIME:
    case AI_SET_CONFIG_LIB_PARAM:
    case 16: {
        AI_VCA_PLUGIN_HANDLE handle = nullptr;
        if (!instanceOf(chan, aiVcaChan, aiVcaType, handle))
            return kErrNotOpen;
        // Buffer and size go to the plugin unchecked, so judging a null or short buffer is up to
        // the plugin.
        return libraryOf(aiVcaType)->aiPluginFunc.pFuncAiPluginSetConfig(handle, configType, pBuf, bufSize);
    }
    // Handled from the channel record with no plugin or open instance involved, although the type
    // number must still be a listed one.
    case AI_SET_CONFIG_RELEASE_SENDATA_FUNC:
        return setReleaseFunc(chan, aiVcaChan, pBuf, bufSize);
    case kSetConfigUnused:
        return kFailed;
    default:
        return kErrType;
    }
}

int32_t ai_ctrl_getConfig(uint32_t aiVcaChan, uint32_t aiVcaType, uint32_t configType, void* pBuf, uint32_t bufSize)
{
    if (configType > kMaxGetConfigType || !isListedType(aiVcaType) || !isChannel(aiVcaChan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d,aiVcaType:%d error", aiVcaChan, aiVcaType);
        return kErrParam;
    }
    AI_VCA_CHAN_CTRL& chan = tables().chan[aiVcaChan];
    // Locking is decided in each case rather than before the switch, because some questions are
    // answered without it.
    switch (configType) {
    case AI_GET_CONFIG_VERSION:
    case AI_GET_CONFIG_LIBRARY_INFO:
    case AI_GET_CONFIG_MODELING_VERSION: {
        // Library-level questions: no instance and no channel lock.
        const int32_t ret = checkTypePlugin(aiVcaType);
        if (ret != 0)
            return ret;
        return libraryOf(aiVcaType)->aiPluginFunc.pFuncAiPluginGetConfig(nullptr, configType, pBuf, bufSize);
    }
    case AI_GET_CONFIG_SERIALIZ_RESULT_DATA:
    case AI_GET_CONFIG_DESERIALIZ_RESULT_DATA: {
        // Result (de)serialisation runs without the channel lock.
        const int32_t ret = checkTypePlugin(aiVcaType);
        if (ret != 0)
            return ret;
        AI_VCA_PLUGIN_HANDLE handle = nullptr;
        if (!instanceOf(chan, aiVcaChan, aiVcaType, handle))
            return kErrNotOpen;
        return libraryOf(aiVcaType)->aiPluginFunc.pFuncAiPluginGetConfig(handle, configType, pBuf, bufSize);
    }
    case AI_GET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_GET_CONFIG_VCA_SUB_PARAM: {
        const int32_t ret = checkTypePlugin(aiVcaType);
        if (ret != 0)
            return ret;
        // Taken after the plugin check, so a type without a usable plugin is refused without
        // touching the lock. It is held across the handle lookup and the plugin call.
        const ChannelLock lock(chan, aiVcaChan, "get-config");
        if (lock.refused())
            return kErrBusy;
        AI_VCA_PLUGIN_HANDLE handle = nullptr;
        if (!instanceOf(chan, aiVcaChan, aiVcaType, handle))
            return kErrNotOpen;
        return libraryOf(aiVcaType)->aiPluginFunc.pFuncAiPluginGetConfig(handle, configType, pBuf, bufSize);
    }
    case AI_GET_CONFIG_VCA_PROC_PARAM: {
        const ChannelLock lock(chan, aiVcaChan, "get-config");
        if (lock.refused())
            return kErrBusy;
        // A bad buffer gives -1 here, not kErrParam, and is noticed only after the lock was
        // obtained.
        if (pBuf == nullptr || bufSize < sizeof(AI_VCA_PROC_PARAM))
            return kFailed;
        // Copies the channel's own record without asking the plugin or checking that the type is
        // open; for a type not open the caller gets whatever the record holds.
        std::memcpy(pBuf, &chan.procParam[aiVcaType - 1], sizeof(AI_VCA_PROC_PARAM));
        return 0;
    }
    // The lock comes first even for an unknown number, so a busy channel answers kErrBusy and a
    // free one kErrType.
    default: {
        const ChannelLock lock(chan, aiVcaChan, "get-config");
        if (lock.refused())
            return kErrBusy;
        return kErrType;
    }
    }
}

} // extern "C"
