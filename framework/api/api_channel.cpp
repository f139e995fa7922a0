// Processing channels: opening one for a list of analysis types (decoders, analysis channels,
// plugin instances, parameter slots), closing it, and registering user result functions.
#include <cstring>
#include <mutex>

#include "api_internal.h"
#include "dsputil_mem.h"
#include "vezlog.h"

namespace aiapi {

namespace {

constexpr uint32_t kUserDataAlignment = 32;
constexpr uint32_t kCached = 1;
constexpr uint32_t kDeliveryWaitUs = 1000;

// Takes the first free processing channel.
bool AI_queProcChan(uint32_t& chanNo)
{
    ApiState& s = state();
    SemLock lock(s.globalMutex);
    for (uint32_t n = 0; n < kChanCount; ++n) {
        if (s.chan[n].bUsed == 0) {
            s.chan[n].bUsed = 1;
            chanNo = n;
            return true;
        }
    }
    return false;
}

void deQueProcChan(uint32_t chanNo)
{
    ApiState& s = state();
    SemLock lock(s.globalMutex);
    if (s.chan[chanNo].bUsed == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d not enable", chanNo);
    s.chan[chanNo].bUsed = 0;
}

void freeUserData(UserCallback& user)
{
    if (user.pUserData != nullptr)
        DspVcaFreeSystemMem(user.pPhyAddr, user.pUserData);
    user = UserCallback{};
}

// Opens the picture or stream decoder of a channel when it has none yet. lastQueued receives
// the number of a decode channel taken here.
int32_t openDecoder(uint32_t chanNo, uint32_t dataType, const AI_CREATE_PARAM& param, uint32_t& lastQueued)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    const bool picture = dataType == AI_ANALYZE_VIDEO_PIC;
    std::atomic<int32_t>& decoder = picture ? chan.picDecChan : chan.streamDecChan;
    if (decoder != kNone)
        return 0;
    uint32_t decChan = 0;
    auto ret = static_cast<int32_t>(DspAiDecodeQueueChan(&decChan));
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_CreateHandle DspAiDecodeQueueChan error");
        return ret;
    }
    uint32_t userWord = chanNo;
    AI_DECODE_OPEN_PARAM open{};
    open.bufSize = param.decBufSize;
    open.dataType = dataType;
    open.pUserData = &userWord;
    open.userDataLen = sizeof userWord;
    open.pFuncCallBack = AI_decodeCallBack;
    open.bNeedPriorityBuf = param.bNeedPriorityBuf;
    open.bUserReleaseFrame = picture ? 0 : param.bUserReleaseFrame;
    open.reserved[0] = param.decodeOpenWord[0];
    open.reserved[1] = param.decodeOpenWord[1];
    // Recorded before the open, so that a failure gives the decode channel back.
    decoder = static_cast<int32_t>(decChan);
    lastQueued = decChan;
    ret = static_cast<int32_t>(DspAiDecodeOpen(decChan, &open));
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_CreateHandle DspAiDecodeOpen error");
        return ret;
    }
    if (!picture) {
        chan.bMediaHead = 0;
        chan.bMediaEnd = 0;
    }
    return 0;
}

// Passes a plugin's decoder requirements to the channel's decoder of its data type.
int32_t applyDecoderRequirements(uint32_t chanNo, uint32_t analysisChan, uint32_t type, uint32_t dataType)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    AI_VCA_PROC_PARAM proc{};
    proc.aiVcaType = type;
    int32_t ret = ai_ctrl_getConfig(analysisChan, type, AI_GET_CONFIG_VCA_PROC_PARAM, &proc, sizeof proc);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " aiProcChan:%d ai_ctrl_getConfig %d error", chanNo, type);
        return ret;
    }
    AI_DECODE_PARAM* decParam = nullptr;
    int32_t decoder = kNone;
    if (dataType == AI_ANALYZE_VIDEO_PIC) {
        decParam = &chan.picDecParam;
        decoder = chan.picDecChan;
    } else if (dataType == AI_ANALYZE_BIT_STREAM) {
        decParam = &chan.streamDecParam;
        decoder = chan.streamDecChan;
    } else if (dataType >= AI_ANALYZE_FACE_MODULE && dataType <= AI_ANALYZE_VEHICLE_MODULE) {
        return 0;
    } else {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " aiProcChan:%d analyzeDataType %d error", chanNo, dataType);
        return -1;
    }
    if (decoder == kNone)
        return 0;
    decParam->minWidth = proc.minWidth;
    decParam->minHeight = proc.minHeight;
    decParam->maxWidth = proc.maxWidth;
    decParam->maxHeight = proc.maxHeight;
    decParam->maxSupportWidth = proc.maxSupportWidth;
    decParam->maxSupportHeight = proc.maxSupportHeight;
    decParam->fps = proc.vcaFps;
    decParam->bNoNeedBlackSide = proc.bNoNeedBlackSide;
    decParam->bNoNeedEqualRation = proc.bNoNeedEqualRation;
    decParam->bNeedAudioData = proc.bNeedAudioData;
    decParam->bufNum = proc.bufNum;
    decParam->word11 = proc.word52;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "max %d %d min %d %d su %d %d", decParam->maxWidth, decParam->maxHeight,
           decParam->minWidth, decParam->minHeight, decParam->maxSupportWidth, decParam->maxSupportHeight);
    ret = static_cast<int32_t>(
        DspAiDecodeSetConfig(static_cast<uint32_t>(decoder), AI_DECODE_CONFIG_PARAM, decParam, sizeof *decParam));
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " aiProcChan:%d DspAiDecodeSetConfig error", chanNo);
    return ret;
}

// Opens one listed type on the channel: decoder, analysis channel, plugin instance, decoder
// requirements and the frame-release function.
int32_t openType(uint32_t chanNo, const AI_CREATE_PARAM& param, uint32_t index, uint32_t& lastQueued)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    const uint32_t type = param.aiVcaType[index];
    const AI_VCA_CONFIG_PARAM& config = param.aiVcaParam[index];

    uint32_t dataType = 0;
    int32_t ret = analyzeDataTypeOf(type, dataType);
    if (ret != 0)
        return ret;
    if (dataType == AI_ANALYZE_VIDEO_PIC || dataType == AI_ANALYZE_BIT_STREAM) {
        ret = openDecoder(chanNo, dataType, param, lastQueued);
        if (ret != 0)
            return ret;
    }
    if (isDecodeType(type)) {
        (void)AI_setDecodeParam(chanNo, dataType, config.pConfigParam, config.configParamLen);
        return 0;
    }
    if (dataType >= kAnalyzeEntries) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_setDecodeParam aiProcChan:%d error", chanNo);
        return kErrParam;
    }
    if (chan.analyzeChan[dataType] == kNone) {
        uint32_t analysisChan = 0;
        ret = ai_ctrl_queChan(&analysisChan);
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_CreateHandle ai_ctrl_queChan error");
            return ret;
        }
        chan.analyzeChan[dataType] = static_cast<int32_t>(analysisChan);
    }
    const auto analysisChan = static_cast<uint32_t>(chan.analyzeChan[dataType].load());
    uint32_t userWord = chanNo;
    AI_VCA_CREATE_PARAM create{};
    create.aiVcaType = type;
    create.pConfigParam = config.pConfigParam;
    create.configParamLen = config.configParamLen;
    create.pFuncCallBack = AI_vcaResultCallBack;
    create.pUserData = &userWord;
    create.userDataLen = sizeof userWord;
    create.bUserReleaseFrame = dataType == AI_ANALYZE_BIT_STREAM ? param.bUserReleaseFrame : 0;
    ret = ai_ctrl_open(analysisChan, &create);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_CreateHandle ai_ctrl_open error");
        return ret;
    }
    ret = applyDecoderRequirements(chanNo, analysisChan, type, dataType);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_setDecodeParam error");
        return ret;
    }
    AI_VCA_RELEASE_FUNC_PARAM release{};
    release.pFuncRelease = DspAiDecodeReleaseFrame;
    std::memcpy(release.userData, &lastQueued, sizeof lastQueued);
    release.userDataLen = sizeof lastQueued;
    ret = ai_ctrl_setConfig(analysisChan, type, AI_SET_CONFIG_RELEASE_SENDATA_FUNC, &release, sizeof release);
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_SET_CONFIG_RELEASE_SENDATA_FUNC error");
    return ret;
}

// Every listed type other than the decode types must be served by a loaded library.
bool typesServed(const AI_VCA_TYPE_INFO& info)
{
    for (const uint32_t type : listedTypes(info)) {
        if (isDecodeType(type))
            continue;
        uint32_t dataType = 0;
        if (ai_ctrl_getAnalyzeType(type, &dataType) == 0 && dataType == AI_ANALYZE_STREAM_PRIVATE_DATA) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaType %d is served by no loaded library", type);
            return false;
        }
    }
    return true;
}

} // namespace

void teardownChannel(uint32_t chanNo)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    // No decoded frame may reach an analysis channel once it is given back (a new handle may
    // take it at once): the decode callback refuses frames from here on, and the ones already
    // on their way are waited for. The plugins still see their calls in the usual order.
    chan.decodeClosing.store(true);
    while (chan.decodeDeliveries.load() != 0)
        DspVcaTaskSleep(kDeliveryWaitUs);
    for (const uint32_t type : listedTypes(chan.typeInfo)) {
        if (isDecodeType(type))
            continue;
        uint32_t dataType = 0;
        if (analyzeDataTypeOf(type, dataType) != 0)
            continue;
        const int32_t analysisChan = analysisChanOf(chan, dataType);
        if (analysisChan != kNone)
            ai_ctrl_close(static_cast<uint32_t>(analysisChan), type);
    }
    for (auto& entry : chan.analyzeChan) {
        const int32_t analysisChan = entry.exchange(kNone);
        if (analysisChan != kNone)
            ai_ctrl_deQueChan(static_cast<uint32_t>(analysisChan));
    }
    for (std::atomic<int32_t>* decoder : {&chan.picDecChan, &chan.streamDecChan}) {
        int32_t decChan = kNone;
        {
            // A destroy naming the decode channels to close (before the API mutex) names them
            // while they are still this channel's.
            std::lock_guard names(chan.decoderNames);
            decChan = decoder->exchange(kNone);
        }
        if (decChan != kNone) {
            DspAiDecodeClose(static_cast<uint32_t>(decChan));
            (void)DspAiDecodeDeQueueChan(static_cast<uint32_t>(decChan));
        }
    }
    // The plugins and decoders are closed; a result that still arrives on another thread
    // waits for the callback mutex and then finds nothing to call.
    SemLock callbackLock(chan.callbackMutex);
    for (UserCallback& user : chan.user)
        freeUserData(user);
    chan.bMediaHead = 0;
    chan.bMediaEnd = 0;
    freeSlots(chan);
    chan.typeInfo = AI_VCA_TYPE_INFO{};
    chan.picDecParam = AI_DECODE_PARAM{};
    chan.streamDecParam = AI_DECODE_PARAM{};
}

} // namespace aiapi

using namespace aiapi;

extern "C" {

int32_t AI_createHandle(AI_CREATE_PARAM* pCreateParam, void** ppHandle)
{
    if (pCreateParam == nullptr || ppHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_CreateHandle param error ppHandle:%p", static_cast<void*>(ppHandle));
        return -1;
    }
    ApiState& s = state();
    if (!s.initialised) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_CreateHandle before AI_init");
        return kErrParam;
    }
    // Opening a plugin instance takes the plugin's locks, which its delivering tasks hold.
    if (refusedInHostCallback("AI_createHandle", UINT32_MAX))
        return kErrChanSem;
    AI_VCA_TYPE_INFO typeInfo{};
    typeInfo.aiVcaTypeNum = pCreateParam->aiVcaTypeNum;
    std::memcpy(typeInfo.aiVcaType, pCreateParam->aiVcaType, sizeof typeInfo.aiVcaType);
    int32_t ret = ai_ctrl_checkTypeInfo(&typeInfo);
    if (ret != 0 || !typesServed(typeInfo)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaCheckTypeInfo error ret:0x%x", ret);
        return kErrParam;
    }
    uint32_t chanNo = 0;
    if (!AI_queProcChan(chanNo)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_CreateHandle AI_queProcChan error");
        return kErrNoChan;
    }
    AI_PROC_CHAN_CTRL& chan = s.chan[chanNo];
    SemLock apiLock(chan.apiMutex);
    chan.decodeClosing.store(false);
    uint32_t lastQueued = 0;
    for (uint32_t i = 0; i < typeInfo.aiVcaTypeNum && ret == 0; ++i) {
        {
            // Listed before it is opened, so that a failure closes what was opened of it.
            SemLock callbackLock(chan.callbackMutex);
            chan.typeInfo.aiVcaType[i] = typeInfo.aiVcaType[i];
            chan.typeInfo.aiVcaTypeNum = i + 1;
        }
        ret = openType(chanNo, *pCreateParam, i, lastQueued);
    }
    if (ret == 0)
        ret = AI_allocVcaParamMem(chanNo);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_CreateHandle error:0x%x", ret);
        teardownChannel(chanNo);
        deQueProcChan(chanNo);
        s.usedChan[chanNo] = kNone;
        return ret;
    }
    {
        SemLock callbackLock(chan.callbackMutex);
        chan.typeInfo = typeInfo;
    }
    s.usedChan[chanNo] = static_cast<int32_t>(chanNo);
    *ppHandle = &s.usedChan[chanNo];
    apiLock.unlock();
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Chan %d AI_CreateHandle success", chanNo);
    return 0;
}

int32_t AI_destroyHandle(void* pHandle)
{
    if (pHandle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_DestroyHandle param error pHandle:%p", pHandle);
        return kErrParam;
    }
    const uint32_t chanNo = channelOf(pHandle);
    if (chanNo >= kChanCount) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_DestroyHandle aiProcChan:%d error", chanNo);
        return kErrParam;
    }
    // A close waits for the result in hand: from a result function, for that function itself.
    if (refusedInHostCallback("AI_destroyHandle", chanNo))
        return kErrChanSem;
    ApiState& s = state();
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AI_DestroyHandle pHandle:%p,aiUsedChan:%p,aiProcChan %d", pHandle,
           static_cast<void*>(s.usedChan.data()), chanNo);
    AI_PROC_CHAN_CTRL& chan = s.chan[chanNo];
    // Said before the API mutex is waited for: an input call that holds it while it waits for
    // the decoders (a media head or end behind a long stretch of the stream) returns soon, and
    // what is queued is not decoded for a channel that is going. Only the channel's own decode
    // channels are named: a close that gives them back (another destroy of this handle) waits.
    {
        std::lock_guard names(chan.decoderNames);
        for (const std::atomic<int32_t>* decoder : {&chan.picDecChan, &chan.streamDecChan})
            if (const int32_t decChan = decoder->load(); decChan != kNone)
                DspAiDecodeBeginClose(static_cast<uint32_t>(decChan));
    }
    SemLock apiLock(chan.apiMutex);
    // Another destroy of the handle closed the channel meanwhile: nothing is left to close.
    if (s.usedChan[chanNo] != static_cast<int32_t>(chanNo)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_DestroyHandle aiProcChan:%d already closed", chanNo);
        return kErrParam;
    }
    teardownChannel(chanNo);
    deQueProcChan(chanNo);
    s.usedChan[chanNo] = kNone;
    apiLock.unlock();
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AI_destroyHandle success");
    return 0;
}

int32_t AI_setCallBack(void* pHandle, uint32_t aiVcaType, PFUNC_AI_RESULT_CALLBACK pFunc, void* pUserData,
                       uint32_t userDataLen)
{
    if (pHandle == nullptr || !isListedType(aiVcaType) || pFunc == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_setCallBack param error configType:%d,pHandle:%p", aiVcaType, pHandle);
        return kErrParam;
    }
    const uint32_t chanNo = channelOf(pHandle);
    if (chanNo >= kChanCount)
        return kErrParam;
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    ApiLock apiLock(chan, chanNo, "AI_setCallBack");
    if (apiLock.refused())
        return kErrChanSem;
    UserCallback& user = chan.user[aiVcaType - 1];
    if (user.func != nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_setCallBack function several times");
        return kErrParam;
    }
    UserCallback registered{};
    registered.func = pFunc;
    if (pUserData != nullptr && userDataLen != 0) {
        if (DspVcaAllocSyetemMem(&registered.pPhyAddr, &registered.pUserData, userDataLen, kUserDataAlignment, kCached,
                                 "CALLBACKUSER") != 0 ||
            registered.pUserData == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_setCallBack alloc %d userData mem error", userDataLen);
            return kErrMem;
        }
        std::memcpy(registered.pUserData, pUserData, userDataLen);
        registered.userDataLen = userDataLen;
    }
    const CallbackLock callbackLock(chan, chanNo, "AI_setCallBack");
    if (callbackLock.refused()) {
        freeUserData(registered);
        return kErrChanSem;
    }
    user = registered;
    return 0;
}

} // extern "C"
