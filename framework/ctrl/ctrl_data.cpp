// Frames into the plugins: checking an input's parameter record against the channel and
// handing the frame to the SendData entry of each type it is meant for.
#include <span>

#include "ctrl_tables.h"
#include "vezlog.h"

namespace aictrl {

namespace {

// Expects the caller to hold the channel lock and to pass a type whose handle is in use; the
// handle goes to the plugin without a further check.
int32_t sendToType(const AI_VCA_CHAN_CTRL& chan, uint32_t type, AI_VCA_INPUT_DATA_INFO& input)
{
    const AI_VCA_PLUGIN_INFO* library = libraryOf(type);
    // The library is looked up afresh for each frame, so a type whose library was unloaded since
    // is refused with kErrNotSupport instead of being called through a null pointer.
    if (library == nullptr || library->aiPluginFunc.pFuncAiPluginSendData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaType %d has no plugin to send to", type);
        return kErrNotSupport;
    }
    const int32_t ret = library->aiPluginFunc.pFuncAiPluginSendData(chan.handle[type - 1], &input);
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginSendData error ret 0x%x", ret);
    return ret;
}

} // namespace

} // namespace aictrl

using namespace aictrl;

extern "C" {

// Takes no lock itself; both send functions call it with the channel lock already held. It changes
// nothing and stops at the first problem, so a result of 0 vouches for the whole list.
int32_t ai_ctrl_checkProcBufParam(uint32_t aiVcaChan, AI_INPUT_DATA_PARAM* pInputParam)
{
    if (!isChannel(aiVcaChan) || pInputParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s param error pInputParam %p", "ai_ctrl_checkProcBufParam",
               static_cast<void*>(pInputParam));
        return kErrParam;
    }
    const uint32_t count = pInputParam->aiVcaTypeNum;
    // The count comes from the caller and sizes the span below, so it must be limited to the
    // array's capacity first. An empty list is an error too.
    if (count < 1 || count > AI_INPUT_PARAM_MAX_TYPES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaTypeNum %d error", count);
        return kErrType;
    }
    const std::span<const uint32_t> types(pInputParam->aiVcaType, count);
    // Number and plugin are checked for the whole list before any handle is looked at. With a
    // loaded but unopened 66 followed by a 0, the answer is therefore kErrType, not kErrNotOpen.
    for (const uint32_t type : types) {
        if (!isListedType(type)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaType %d error", type);
            return kErrType;
        }
        const int32_t ret = ai_ctrl_checkPluginInfo(libraryOf(type));
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaType %d PluginInfo", type);
            return ret;
        }
    }
    const AI_VCA_CHAN_CTRL& chan = tables().chan[aiVcaChan];
    // Indexing with type - 1 relies on the first pass having accepted every number.
    for (const uint32_t type : types) {
        if (chan.handle[type - 1] == AI_VCA_INVALID_HANDLE) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d aiVcaType %d not open", aiVcaChan, type);
            return kErrNotOpen;
        }
    }
    return 0;
}

int32_t ai_ctrl_sendDataToQue(uint32_t aiVcaChan, DSP_VCA_PROC_BUF* pVcaProcBuf, AI_INPUT_DATA_PARAM* pParamData)
{
    if (!isChannel(aiVcaChan) || pVcaProcBuf == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d pVcaProcBuf %p pParamData %p error", aiVcaChan,
               static_cast<void*>(pVcaProcBuf), static_cast<void*>(pParamData));
        return kErrParam;
    }
    AI_VCA_CHAN_CTRL& chan = tables().chan[aiVcaChan];
    // Held across all SendData calls below, so the plugins are called one after another under the
    // channel lock.
    const ChannelLock lock(chan, aiVcaChan, "input");
    if (lock.refused())
        return kErrBusy;

    // One record serves all types in the loops below. It carries pointers to the caller's frame
    // and parameters, not copies, so both must stay valid throughout the calls.
    AI_VCA_INPUT_DATA_INFO input{};
    input.pInputData = pVcaProcBuf;
    input.inputDataLen = sizeof(DSP_VCA_PROC_BUF);
    input.pParamData = pParamData;
    // The length is filled in even when pParamData is null; the pointer, not the length, tells a
    // plugin whether there is a parameter record.
    input.paramDataLen = sizeof(AI_INPUT_DATA_PARAM);

    int32_t result = 0;
    // Without a parameter record the channel's own list chooses the receivers. This path skips
    // ai_ctrl_checkProcBufParam, so it depends on openTypes naming types that have handles; with
    // no open type it returns 0 without calling a plugin.
    if (pParamData == nullptr) {
        // A frame decoded from a bit stream goes to every type open on the channel.
        for (const uint32_t type : std::span(chan.openTypes).first(chan.openTypeNum))
            result = sendToType(chan, type, input);
        return result;
    }
    // Checking inside the lock keeps the check and the sends in one locked section. Any failure
    // returns before the first plugin is called.
    const int32_t ret = ai_ctrl_checkProcBufParam(aiVcaChan, pParamData);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_checkProcBufParam error:0x%x", ret);
        return ret;
    }
    for (const uint32_t type : std::span(pParamData->aiVcaType).first(pParamData->aiVcaTypeNum))
        result = sendToType(chan, type, input);
    return result;
}

// Reports failures by position in the list, not by type number. For {66, 67, 68} where 67 answers
// 5, the mask is 1 << 1 = 2 and the return value is 5. A mask of all ones means the frame was
// refused before any send.
int32_t ai_ctrl_sendDataToQueTypes(uint32_t aiVcaChan, DSP_VCA_PROC_BUF* pVcaProcBuf, AI_INPUT_DATA_PARAM* pParamData,
                                   uint32_t* pFailedTypes)
{
    uint32_t failed = 0;
    int32_t result = 0;
    if (!isChannel(aiVcaChan) || pVcaProcBuf == nullptr || pParamData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaChan %d pVcaProcBuf %p pParamData %p error", aiVcaChan,
               static_cast<void*>(pVcaProcBuf), static_cast<void*>(pParamData));
        result = kErrParam;
    } else {
        AI_VCA_CHAN_CTRL& chan = tables().chan[aiVcaChan];
        const ChannelLock lock(chan, aiVcaChan, "input");
        // A refused lock skips the parameter check, so channel state is not read without the lock.
        result = lock.refused() ? kErrBusy : ai_ctrl_checkProcBufParam(aiVcaChan, pParamData);
        // A busy channel matches neither branch: it is not logged as a parameter error and falls
        // through to the all-ones mask.
        if (result != 0 && !lock.refused()) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_ctrl_checkProcBufParam error:0x%x", result);
        } else if (result == 0) {
            AI_VCA_INPUT_DATA_INFO input{};
            input.pInputData = pVcaProcBuf;
            input.inputDataLen = sizeof(DSP_VCA_PROC_BUF);
            input.pParamData = pParamData;
            input.paramDataLen = sizeof(AI_INPUT_DATA_PARAM);
            const auto types = std::span(pParamData->aiVcaType).first(pParamData->aiVcaTypeNum);
            // One failing type does not stop the loop; the remaining types still get the frame.
            for (uint32_t i = 0; i < types.size(); ++i) {
                const int32_t ret = sendToType(chan, types[i], input);
                if (ret != 0) {
                    // The shift is defined only for positions below 32, which bounds how long the
                    // type list may become.
                    failed |= 1u << i;
                    // Keeps the first failure's code; later failures show up only in the mask.
                    if (result == 0)
                        result = ret;
                }
            }
            if (pFailedTypes != nullptr)
                *pFailedTypes = failed;
            // Returning here keeps the mask just written from being replaced by the all-ones value
            // below.
            return result;
        }
    }
    // Refused before any SendData: no listed type took the frame.
    if (pFailedTypes != nullptr)
        *pFailedTypes = 0xFFFFFFFFu;
    return result;
}

} // extern "C"
