// What comes back out of a processing channel: analysis results and status reports from the
// plugins' threads, decoded pictures and frames, decode errors and notices from the decode
// threads, each handed to the host's user function of its type.
#include <cstring>

#include "api_internal.h"
#include "vezlog.h"

namespace aiapi {

namespace {

constexpr int32_t kAccepted = 0;
constexpr int32_t kRefused = -1;
constexpr uint32_t kResetLowBits = AI_DECODE_NOTIFY_RESET_LOW;

bool readChannel(const AI_RESULT_BACK_INFO& info, uint32_t& chanNo)
{
    if (info.pUserData == nullptr || info.userDataLen < sizeof chanNo)
        return false;
    std::memcpy(&chanNo, info.pUserData, sizeof chanNo);
    return true;
}

// Calls the user function of a type, if one is registered; runs under the callback mutex. The
// thread is marked meanwhile: what the host calls from there never waits for what may wait for
// this call to return (api_host_callback.cpp).
void callUser(AI_PROC_CHAN_CTRL& chan, uint32_t userType, AI_RESULT_BACK_INFO record)
{
    if (!isListedType(userType))
        return;
    const UserCallback& user = chan.user[userType - 1];
    if (user.func == nullptr)
        return;
    record.pUserData = user.pUserData;
    record.userDataLen = user.userDataLen;
    const VcaHostCallbackMark mark(static_cast<uint32_t>(&chan - state().chan.data()));
    user.func(&record);
}

AI_RESULT_BACK_INFO userRecord(const AI_RESULT_BACK_INFO& info, uint32_t aiVcaType, uint32_t callBackType)
{
    AI_RESULT_BACK_INFO record{};
    record.aiVcaType = aiVcaType;
    record.callBackType = callBackType;
    record.retValue = info.retValue;
    record.pResult = info.pResult;
    record.resultLen = info.resultLen;
    record.pParamData = info.pParamData;
    return record;
}

// A snapshot of the channel's listed types, taken under the callback mutex.
AI_VCA_TYPE_INFO listedTypesOf(AI_PROC_CHAN_CTRL& chan)
{
    SemLock callbackLock(chan.callbackMutex);
    return chan.typeInfo;
}

// Hands a decoded picture or frame, a decode error or a notice to the user of the decode type
// (40 pictures, 41 stream). A decoded stream frame is given back to the stream decoder after
// the call; a picture's parameter slot of the decode type is given back.
void AI_decodeResultToUser(uint32_t chanNo, const AI_RESULT_BACK_INFO& info, uint32_t decodeType)
{
    if (chanNo >= kChanCount) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d error ", chanNo);
        return;
    }
    if (info.pResult == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d pBufData error ", chanNo);
        return;
    }
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    SemLock callbackLock(chan.callbackMutex);
    callUser(chan, decodeType, userRecord(info, info.aiVcaType, info.callBackType));
    if (info.pParamData != nullptr && info.callBackType == AI_CALLBACK_RESULT)
        giveBackSlotOfType(chanNo, *info.pParamData, decodeType);
    if (decodeType == AI_VCA_DECODE_VIDEO && info.retValue == 0) {
        const auto* frame = static_cast<const DSP_VCA_PROC_BUF*>(info.pResult);
        auto decChan = static_cast<uint32_t>(chan.streamDecChan.load());
        AI_RESULT_BACK_INFO release{};
        release.aiVcaType = static_cast<uint32_t>(frame->decFrameIdx);
        release.pResult = &decChan;
        DspAiDecodeReleaseFrame(&release);
    }
}

// Hands a decode error to the analysis types' users. Pictures: every type the picture's record
// lists, whose slots are given back. Stream: every listed type of the channel that analyses
// the stream.
void AI_decodeErrorToUser(uint32_t chanNo, const AI_RESULT_BACK_INFO& info, uint32_t dataType,
                          const AI_VCA_TYPE_INFO& listed)
{
    if (chanNo >= kChanCount) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d error ", chanNo);
        return;
    }
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    // Data types are looked up before the callback mutex is taken: the lookup may ask a plugin.
    std::array<bool, AI_VCA_TYPE_COUNT> streamUser{};
    if (dataType != AI_ANALYZE_VIDEO_PIC) {
        for (const uint32_t type : listedTypes(listed)) {
            uint32_t typeDataType = 0;
            if (isDecodeType(type))
                continue; // the decode type's user hears of it on its own
            if (analyzeDataTypeOf(type, typeDataType) == 0 && typeDataType == AI_ANALYZE_BIT_STREAM)
                streamUser[type - 1] = true;
        }
    }
    SemLock callbackLock(chan.callbackMutex);
    if (dataType == AI_ANALYZE_VIDEO_PIC) {
        if (info.pParamData == nullptr)
            return;
        for (const uint32_t type : listedTypes(*info.pParamData)) {
            callUser(chan, type, userRecord(info, type, AI_CALLBACK_RESULT));
            giveBackSlotOfType(chanNo, *info.pParamData, type);
        }
        return;
    }
    for (const uint32_t type : listedTypes(listed))
        if (isListedType(type) && streamUser[type - 1])
            callUser(chan, type, userRecord(info, type, AI_CALLBACK_RESULT));
}

// A decoded picture (data type 3) or stream frame (2): to the user of the decode type and once
// to the channel's analysis types. A picture that reaches no plugin gives its slots back.
int32_t routeDecodedFrame(uint32_t chanNo, AI_RESULT_BACK_INFO& info, uint32_t dataType, const AI_VCA_TYPE_INFO& listed)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    const bool picture = dataType == AI_ANALYZE_VIDEO_PIC;
    const uint32_t decodeType = picture ? AI_VCA_DECODE_JPEG : AI_VCA_DECODE_VIDEO;
    if (picture && info.pParamData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d pParamData ", chanNo);
        return kRefused;
    }
    auto* frame = static_cast<DSP_VCA_PROC_BUF*>(info.pResult);
    const int32_t analysisChan = analysisChanOf(chan, dataType);
    bool sent = false;
    uint32_t unreached = ~0u;
    int32_t verdict = kAccepted;
    for (const uint32_t type : listedTypes(listed)) {
        if (type == decodeType) {
            AI_decodeResultToUser(chanNo, info, decodeType);
            continue;
        }
        if (isDecodeType(type) || sent || analysisChan == kNone)
            continue;
        sent = true;
        int32_t ret = 0;
        if (picture) {
            ret = sendFrameWithRecord(analysisChan, *frame, *info.pParamData, unreached);
            if (ret != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d send pic data error ", chanNo);
        } else {
            ret = ai_ctrl_sendDataToQue(static_cast<uint32_t>(analysisChan), frame, nullptr);
            if (ret != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d send video data error:0x%x ", chanNo, ret);
        }
        if (ret != 0) {
            verdict = kRefused;
            break;
        }
    }
    if (picture && unreached != 0) {
        SemLock callbackLock(chan.callbackMutex);
        giveBackSlots(chanNo, *info.pParamData, unreached);
    }
    return verdict;
}

// The notice sent before the stream decoder of a channel is rebuilt: the stream analysis types
// drop what they buffered, the type-41 user hears of it.
void resetNotice(uint32_t chanNo, const AI_RESULT_BACK_INFO& info, uint32_t dataType, const AI_VCA_TYPE_INFO& listed)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    bool errorDelivered = false;
    for (const uint32_t type : listedTypes(listed)) {
        if (isDecodeType(type))
            continue;
        uint32_t typeDataType = 0;
        int32_t ret = ai_ctrl_getAnalyzeType(type, &typeDataType);
        if (ret == 0 && typeDataType != dataType)
            continue;
        if (ret == 0)
            ret = ai_ctrl_setConfig(static_cast<uint32_t>(analysisChanOf(chan, dataType)), type,
                                    AI_SET_CONFIG_RESET_VCA_BUF, nullptr, 0);
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d AiVcaSetConfig error 0x%x ", chanNo, ret);
            if (!errorDelivered)
                AI_decodeErrorToUser(chanNo, info, dataType, listed);
            errorDelivered = true;
        }
    }
    if (lists(listed, AI_VCA_DECODE_VIDEO))
        AI_decodeResultToUser(chanNo, info, AI_VCA_DECODE_VIDEO);
}

void decodeError(uint32_t chanNo, const AI_RESULT_BACK_INFO& info, uint32_t dataType, const AI_VCA_TYPE_INFO& listed)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d callback decode retValue:0x%x error ", chanNo, info.retValue);
    const uint32_t decodeType = dataType == AI_ANALYZE_VIDEO_PIC ? AI_VCA_DECODE_JPEG : AI_VCA_DECODE_VIDEO;
    bool analysisListed = false;
    for (const uint32_t type : listedTypes(listed)) {
        if (type == decodeType)
            AI_decodeResultToUser(chanNo, info, decodeType);
        else if (!isDecodeType(type))
            analysisListed = true;
    }
    if (analysisListed) {
        AI_decodeErrorToUser(chanNo, info, dataType, listed);
    } else if (dataType == AI_ANALYZE_VIDEO_PIC && info.pParamData != nullptr) {
        // No analysis type will answer this picture: its slots are not needed any more.
        SemLock callbackLock(state().chan[chanNo].callbackMutex);
        giveBackSlots(chanNo, *info.pParamData);
    }
}

} // namespace

void AI_vcaResultCallBack(AI_RESULT_BACK_INFO* info)
{
    if (info == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "decode callback param error");
        return;
    }
    uint32_t chanNo = 0;
    const bool channelKnown = readChannel(*info, chanNo);
    if (!channelKnown || info->pResult == nullptr)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "decode callback param %p %p error", info->pUserData, info->pResult);
    if (!channelKnown)
        return;
    if (chanNo >= kChanCount) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d error ", chanNo);
        return;
    }
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    const uint32_t callBackType = info->callBackType == AI_CALLBACK_RESULT ? AI_CALLBACK_RESULT : AI_CALLBACK_STATUS;
    SemLock callbackLock(chan.callbackMutex);
    if (info->pResult != nullptr)
        callUser(chan, info->aiVcaType, userRecord(*info, info->aiVcaType, callBackType));
    // Every result of an input gives that type's slot back, heard by a user or not.
    if (callBackType == AI_CALLBACK_RESULT && info->pParamData != nullptr)
        giveBackSlotOfType(chanNo, *info->pParamData, info->aiVcaType);
}

int32_t AI_decodeCallBack(AI_RESULT_BACK_INFO* info, uint32_t /*dataType*/)
{
    if (info == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "decode callback param error pResultBackInfo:%p", static_cast<void*>(info));
        return kRefused;
    }
    info->retValueBack = kAccepted;
    uint32_t chanNo = UINT32_MAX;
    (void)readChannel(*info, chanNo);
    if (chanNo >= kChanCount) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d error ", chanNo);
        info->retValueBack = kRefused;
        return info->retValueBack;
    }
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    // Counted before the closing mark is read: a closing channel either sees this delivery
    // and waits for it, or the delivery sees the mark.
    chan.decodeDeliveries.fetch_add(1);
    struct Done {
        std::atomic<uint32_t>& count;
        ~Done() { count.fetch_sub(1); }
    } done{chan.decodeDeliveries};
    if (chan.decodeClosing.load()) {
        info->retValueBack = kRefused;
        return info->retValueBack;
    }
    const uint32_t dataType = info->aiVcaType;
    const AI_VCA_TYPE_INFO listed = listedTypesOf(chan);
    if (info->retValue == 0) {
        if (info->callBackType == AI_CALLBACK_RESULT && info->pResult != nullptr)
            info->retValueBack = routeDecodedFrame(chanNo, *info, dataType, listed);
    } else if ((info->retValue & 0xFFFFu) == kResetLowBits) {
        resetNotice(chanNo, *info, dataType, listed);
    } else {
        decodeError(chanNo, *info, dataType, listed);
    }
    return info->retValueBack;
}

} // namespace aiapi
