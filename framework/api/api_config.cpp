// Configuration calls: routing set- and get-configuration requests to the debug service, the
// decoders and the analysis plugins of a processing channel.
#include <cstring>

#include "api_internal.h"
#include "dsp_debug.h"
#include "vezlog.h"

namespace aiapi {

namespace {

// Numbers above this limit are refused as a bad parameter, while unused numbers up to it get
// kErrConfigType. With a valid handle and type, 30 gives kErrConfigType and 31 gives kErrParam.
constexpr uint32_t kMaxSetConfigType = 30;
constexpr uint32_t kMaxGetConfigType = 31;
// The exact size is how AI_setDecodeParam tells a decode parameter record from any other buffer.
constexpr uint32_t kDecodeParamBytes = sizeof(AI_DECODE_PARAM);
constexpr uint32_t kDecodeParamCopied = 48; // the fields a host or plugin sets

// The decoder and its parameters for an analysis data type; false when the data type has none.
bool decoderOf(AI_PROC_CHAN_CTRL& chan, uint32_t dataType, int32_t& decoder, AI_DECODE_PARAM*& param)
{
    // The param pointer leads into the channel itself, so writing through it changes the
    // parameters the channel keeps. A true result says that the data type has a decoder slot, not
    // that a decoder is open: the number can still be kNone.
    if (dataType == AI_ANALYZE_VIDEO_PIC) {
        decoder = chan.picDecChan;
        param = &chan.picDecParam;
        return true;
    }
    if (dataType == AI_ANALYZE_BIT_STREAM) {
        decoder = chan.streamDecChan;
        param = &chan.streamDecParam;
        return true;
    }
    return false;
}

// Sets the decoder's input wait policy from the first word of the buffer.
void setDecoderWait(uint32_t chanNo, uint32_t dataType, const void* pBuf, uint32_t bufSize)
{
    // Problems in here are only logged. The caller's return code stays that of the plugin, or 0
    // for a decode type.
    if (pBuf == nullptr || bufSize < sizeof(uint32_t)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_setDecodeParam aiProcChan:%d error", chanNo);
        return;
    }
    int32_t decoder = kNone;
    AI_DECODE_PARAM* unused = nullptr;
    if (!decoderOf(state().chan[chanNo], dataType, decoder, unused)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " aiProcChan:%d analyzeDataType %d error", chanNo, dataType);
        return;
    }
    AI_DECODE_TIMEOUT_PARAM timeout{};
    // Only the first word is taken and the other fields stay zero. Copying the bytes also means
    // the caller's buffer needs no particular alignment.
    std::memcpy(&timeout.inputWaitMs, pBuf, sizeof timeout.inputWaitMs);
    if (DspAiDecodeSetConfig(static_cast<uint32_t>(decoder), AI_DECODE_CONFIG_TIMEOUT, &timeout, sizeof timeout) != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " aiProcChan:%d DspAiDecodeSetConfig error", chanNo);
}

// The status of the stream a channel's decoder of the data type decodes (DSP_VCA_STREAM_STATUS:
// its frames received, decoded and dropped), for a host that reads its analysis status. Data
// that reaches its plugin without a decoder (face-library data) has nothing received, decoded
// or dropped by one: all counts zero, while the channel carries the type.
int32_t decoderStatus(AI_PROC_CHAN_CTRL& chan, uint32_t dataType, const AI_CONNECT_CONFIG_PARAM_INFO& rec)
{
    // A longer buffer is accepted, but a shorter one is not, because the whole status record is
    // written into it.
    if (rec.pBuf == nullptr || rec.bufSize < sizeof(DSP_VCA_STREAM_STATUS))
        return kErrParam;
    int32_t decoder = kNone;
    AI_DECODE_PARAM* unused = nullptr;
    if (!decoderOf(chan, dataType, decoder, unused)) {
        // Without a decoder, the analysis channel is what tells "carried, with nothing to count"
        // from "not open on this channel", which is an error.
        if (analysisChanOf(chan, dataType) == kNone)
            return kErrParam;
        std::memset(rec.pBuf, 0, sizeof(DSP_VCA_STREAM_STATUS));
        return 0;
    }
    // The data type does use a decoder, but this channel has not opened one, for example when a
    // picture status is asked of a channel that has only a stream type.
    if (decoder == kNone)
        return kErrParam;
    const uint32_t ret =
        DspAiDecodeGetStreamStatus(static_cast<uint32_t>(decoder), static_cast<DSP_VCA_STREAM_STATUS*>(rec.pBuf));
    return ret == 0 ? 0 : static_cast<int32_t>(ret);
}

int32_t setConfigOfChannel(uint32_t chanNo, const AI_CONNECT_CONFIG_PARAM_INFO& rec)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    // The lock is held until the function returns, so the channel numbers read below and the calls
    // that use them belong to the same locked section.
    const ApiLock apiLock(chan, chanNo, "AI_setConfig");
    if (apiLock.refused())
        return kErrChanSem;
    const uint32_t configType = rec.configType;
    const uint32_t type = rec.aiVcaType;
    uint32_t dataType = 0;
    int32_t ret = analyzeDataTypeOf(type, dataType);
    if (ret != 0)
        return ret;
    // If the channel does not carry the data type, this is kNone cast to unsigned. It is passed on
    // as it is, and the control layer answers with its own error code.
    const auto analysisChan = static_cast<uint32_t>(analysisChanOf(chan, dataType));
    const bool decodeType = isDecodeType(type);
    switch (configType) {
    // Accepted without any effect, but only after the lock and the type check, so a bad type is
    // still reported.
    case 2:
    case 3:
    case 4:
        return 0;
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_SET_CONFIG_VCA_SUB_PARAM:
    case AI_SET_CONFIG_RESET_VCA_BUF:
    case 16:
    case 19:
        // A decode-only type has no plugin, so the buffer is offered to its decoder instead. The
        // result is dropped: a buffer of another size, or a refusal by the decoder, still gives 0.
        if (decodeType) {
            (void)AI_setDecodeParam(chanNo, dataType, rec.pBuf, rec.bufSize);
            return 0;
        }
        return ai_ctrl_setConfig(analysisChan, type, configType, rec.pBuf, rec.bufSize);
    case AI_SET_CONFIG_WAIT_BUF_TIME:
        // The plugin's answer is kept while the decoder gets its wait time too, so a plugin that
        // refuses does not stop the decoder from being set. A decode type has no plugin to ask and
        // starts from 0.
        ret = decodeType ? 0 : ai_ctrl_setConfig(analysisChan, type, configType, rec.pBuf, rec.bufSize);
        setDecoderWait(chanNo, dataType, rec.pBuf, rec.bufSize);
        return ret;
    // Unlike the group above, this number goes to the control layer for decode types too.
    case 21:
        return ai_ctrl_setConfig(analysisChan, type, configType, rec.pBuf, rec.bufSize);
    default:
        return kErrConfigType;
    }
}

} // namespace

// Merges a host's record into the parameters the channel keeps and sends the result to the
// decoder. It takes no lock itself; setConfigOfChannel calls it with the channel's lock held.
int32_t AI_setDecodeParam(uint32_t chanNo, uint32_t dataType, const void* pBuf, uint32_t bufSize)
{
    // The channel number is used as an array index below, so it has to be checked before anything
    // else is read.
    if (chanNo >= kChanCount || dataType >= kAnalyzeEntries) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_setDecodeParam aiProcChan:%d error", chanNo);
        return kErrParam;
    }
    // Another size means the buffer is not a decode parameter record. That counts as nothing to do
    // and not as an error, so a caller can hand over whatever configuration it was given.
    if (pBuf == nullptr || bufSize != kDecodeParamBytes)
        return 0;
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    int32_t decoder = kNone;
    AI_DECODE_PARAM* param = nullptr;
    if (!decoderOf(chan, dataType, decoder, param)) {
        // Data types in this range reach their plugin without a decoder, so there is nothing to
        // set and the answer is 0. Any other type without a decoder is an error.
        if (dataType >= AI_ANALYZE_FACE_MODULE && dataType <= AI_ANALYZE_VEHICLE_MODULE)
            return 0;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " aiProcChan:%d analyzeDataType %d error", chanNo, dataType);
        return -1;
    }
    if (decoder == kNone)
        return 0;
    AI_DECODE_PARAM given{};
    // The bytes after the first 48 are not read and stay zero in the local copy. A host that puts
    // 0xDEAD into the first reserved word does not get it through to the decoder.
    std::memcpy(&given, pBuf, kDecodeParamCopied);
    // The fields are copied one by one so that the rest of the kept record stays as it was.
    // Assigning the whole struct would clear it.
    param->minWidth = given.minWidth;
    param->minHeight = given.minHeight;
    param->maxWidth = given.maxWidth;
    param->maxHeight = given.maxHeight;
    param->maxSupportWidth = given.maxSupportWidth;
    param->maxSupportHeight = given.maxSupportHeight;
    param->fps = given.fps;
    param->bNoNeedBlackSide = given.bNoNeedBlackSide;
    param->bNoNeedEqualRation = given.bNoNeedEqualRation;
    param->bNeedAudioData = given.bNeedAudioData;
    param->bufNum = given.bufNum;
    param->reserved10 = given.reserved10;
    param->word11 = given.word11;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "max %d %d fps %d bNoNeedBlackSide %d bNoNeedEqualRation %d bNeedAudioData %d",
           param->maxWidth, param->maxHeight, param->fps, param->bNoNeedBlackSide, param->bNoNeedEqualRation,
           param->bNeedAudioData);
    // The decoder gets the complete kept record. The new values stay in the channel even if this
    // call fails.
    const auto ret = static_cast<int32_t>(
        DspAiDecodeSetConfig(static_cast<uint32_t>(decoder), AI_DECODE_CONFIG_PARAM, param, sizeof *param));
    if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " aiProcChan:%d DspAiDecodeSetConfig error", chanNo);
    return ret;
}

} // namespace aiapi

using namespace aiapi;

extern "C" {

int32_t AI_setConfig(void* pHandle, AI_CONNECT_CONFIG_PARAM_INFO* pConfig)
{
    if (pConfig == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrParam;
    }
    // Works on a copy, so a caller that changes its record meanwhile cannot alter the type between
    // the check and its use. The buffer behind pBuf is still the caller's.
    const AI_CONNECT_CONFIG_PARAM_INFO rec = *pConfig;
    if (rec.configType > kMaxSetConfigType) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_SetConfig param error configType:%d,pHandle:%p", rec.configType,
               pHandle);
        return kErrParam;
    }
    // These types concern no single channel, so they are handled before the handle is looked at
    // and work with a null one.
    switch (rec.configType) {
    case 1:
        return 0;
    case 8:
    case 9:
    case AI_SET_CONFIG_STATUS_SAVE:
        if (rec.pBuf == nullptr || rec.bufSize < sizeof(uint32_t)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error %p,%d", rec.pBuf, rec.bufSize);
            return kErrParam;
        }
        // The debug service numbers its settings from 1, so type 8 becomes 1 and type 9 becomes 2.
        // Only the first word is passed on, even from a larger buffer.
        DspDebugSetConfig(rec.configType - 7, static_cast<const uint32_t*>(rec.pBuf), sizeof(uint32_t));
        return 0;
    case 18:
        return publicCode(ai_ctrl_setConfig(0, rec.aiVcaType, rec.configType, rec.pBuf, rec.bufSize));
    default:
        break;
    }
    if (pHandle == nullptr)
        return kErrParam;
    const uint32_t chanNo = channelOf(pHandle);
    // The number is used as an index into the channel table, and because it is unsigned this one
    // comparison covers the whole range.
    if (chanNo >= kChanCount)
        return kErrParam;
    // Sent without the channel's ApiLock, so it does not wait for another call that holds the
    // lock.
    if (rec.configType == AI_SET_CONFIG_LIB_PARAM) {
        uint32_t dataType = 0;
        const int32_t ret = analyzeDataTypeOf(rec.aiVcaType, dataType);
        if (ret != 0)
            return ret;
        const auto analysisChan = static_cast<uint32_t>(analysisChanOf(state().chan[chanNo], dataType));
        return publicCode(ai_ctrl_setConfig(analysisChan, rec.aiVcaType, rec.configType, rec.pBuf, rec.bufSize));
    }
    return publicCode(setConfigOfChannel(chanNo, rec));
}

int32_t AI_getConfig(void* pHandle, AI_CONNECT_CONFIG_PARAM_INFO* pConfig)
{
    if (pConfig == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrParam;
    }
    const AI_CONNECT_CONFIG_PARAM_INFO rec = *pConfig;
    const uint32_t configType = rec.configType;
    // These are questions to the library and not to an instance. They are asked on channel 0 and
    // answered before the handle check, so a null handle will do.
    if (configType == AI_GET_CONFIG_VERSION || configType == AI_GET_CONFIG_LIBRARY_INFO ||
        configType == AI_GET_CONFIG_DESERIALIZ_RESULT_DATA || configType == AI_GET_CONFIG_MODELING_VERSION) {
        const int32_t ret = ai_ctrl_getConfig(0, rec.aiVcaType, configType, rec.pBuf, rec.bufSize);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaGetConfig error ret:0x%x", ret);
        return ret;
    }
    if (pHandle == nullptr || configType > kMaxGetConfigType) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_getConfig param error configType:%d,pHandle:%p", configType, pHandle);
        return kErrParam;
    }
    const uint32_t chanNo = channelOf(pHandle);
    if (chanNo >= kChanCount)
        return kErrParam;
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    uint32_t dataType = 0;
    int32_t ret = analyzeDataTypeOf(rec.aiVcaType, dataType);
    if (ret != 0)
        return ret;
    const auto analysisChan = static_cast<uint32_t>(analysisChanOf(chan, dataType));
    // Also answered before the lock is taken. A type that is not open on this channel gets the
    // control layer's error.
    if (configType == AI_GET_CONFIG_SERIALIZ_RESULT_DATA) {
        ret = ai_ctrl_getConfig(analysisChan, rec.aiVcaType, configType, rec.pBuf, rec.bufSize);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaGetConfig error ret:0x%x", ret);
        return ret;
    }
    const ApiLock apiLock(chan, chanNo, "AI_getConfig");
    if (apiLock.refused())
        return kErrChanSem;
    switch (configType) {
    // Reports success but writes nothing, so the caller's buffer keeps what it held before.
    case AI_GET_LIBRARY_SUPPORT_VCA_TYPE:
    case AI_GET_CONFIG_VCA_PROC_TYPE_INFO:
    case AI_GET_CONFIG_VCA_PROC_PARAM:
        return 0;
    case AI_GET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_GET_CONFIG_VCA_SUB_PARAM:
        ret = ai_ctrl_getConfig(analysisChan, rec.aiVcaType, configType, rec.pBuf, rec.bufSize);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaGetConfig error ret:0x%x", ret);
        return publicCode(ret);
    // Answered from the channel's decoder and not from the plugin.
    case AI_GET_CONFIG_VCA_STATUS_INFO:
        return decoderStatus(chan, dataType, rec);
    default:
        return kErrConfigType;
    }
}

} // extern "C"
