// The input call: media header and end, bit streams, coded and raw pictures and face-library
// data, each on its road to the decoders or straight to analysis.
#include <cstring>

#include "address_word.h"
#include "api_internal.h"
#include "dsp_vca_frame_layout.h"
#include "vezlog.h"

namespace aiapi {

namespace {

// Decode control's answer when a channel's input ring has no room for an input yet: the host
// may offer the same input again.
constexpr uint32_t kDecodeRingFull = AI_DECODE_ERR_OVERFLOW;

// Frame-record pixel formats of directly fed pictures.
constexpr int32_t kNoPixelFormat = -1;
int32_t directPixelFormat(uint32_t dataFormat)
{
    switch (dataFormat) {
    case AI_VCA_YUV_PLANAR_420:
        return 0;
    case AI_VCA_YUV_PLANAR_422:
        return 1;
    case AI_VCA_YUV_SEMIPLANAR_UV_420:
        return 2;
    case AI_VCA_YUV_SEMIPLANAR_VU_420:
        return 3;
    case AI_VCA_YUV_SEMIPLANAR_UV_422:
        return 4;
    case AI_VCA_YUV_SEMIPLANAR_VU_422:
        return 5;
    case AI_VCA_YUV_MB_420:
        return 11;
    default:
        return kNoPixelFormat;
    }
}

bool isPlainYuv(uint32_t dataFormat)
{
    return dataFormat >= AI_VCA_YUV_PLANAR_420 && dataFormat <= AI_VCA_YUV_SEMIPLANAR_VU_422;
}

DSP_VCA_PROC_BUF yuvFrame(const AI_INPUT_DATA_PACKET& packet)
{
    DSP_VCA_PROC_BUF frame{};
    for (int plane = 0; plane < 3; ++plane) {
        frame.pDataVir[plane] = packet.pDataVir[plane];
        frame.pDataPhy[plane] = packet.pDataPhy[plane];
    }
    frame.timeStamp = packet.timeStamp;
    frame.width = packet.width;
    frame.height = packet.height;
    frame.stride = packet.stride;
    frame.dataLen = packet.dataLen;
    frame.pixelFormat = static_cast<uint32_t>(directPixelFormat(packet.dataFormat));
    frame.frameLayout = dsp_vca_directLayout(frame.pixelFormat);
    frame.dateTime = packet.dateTime;
    frame.frameNum = packet.frameNum;
    frame.ddrId = packet.ddrId;
    return frame;
}

DSP_VCA_PROC_BUF faceLibraryFrame(const AI_INPUT_DATA_PACKET& packet)
{
    DSP_VCA_PROC_BUF frame{};
    frame.pixelFormat = packet.dataFormat;
    frame.dataLen = packet.dataLen;
    frame.reserved1[4] = vez::addressWord(packet.pDataVir[0]); // byte 44
    frame.reserved1[5] = vez::addressWord(packet.pDataVir[1]); // byte 48
    return frame;
}

// An input on its way; slots of types that reach no plugin are given back when it ends.
struct Input {
    uint32_t chanNo;
    AI_PROC_CHAN_CTRL& chan;
    const AI_INPUT_DATA_INFO& info;
    AI_INPUT_DATA_PARAM& param;
    uint32_t unreached = ~0u; // positions of the record's type list that reached no plugin
};

int32_t sendToAnalysis(Input& in, uint32_t dataType, DSP_VCA_PROC_BUF& frame)
{
    return sendFrameWithRecord(analysisChanOf(in.chan, dataType), frame, in.param, in.unreached);
}

int32_t AI_inputStreamData(Input& in)
{
    const AI_INPUT_DATA_PACKET& packet = *in.info.pDataPacket;
    int32_t ret = 0;
    if (in.chan.bMediaEnd != 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AI_inputData recv mediaEnd");
        return 0;
    }
    if (in.chan.bMediaHead == 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AI_inputData need mediaHead");
        return 0;
    }
    if (packet.dataFormat == AI_VCA_BIT_STREAM_DATA || packet.dataFormat == AI_VCA_VIDEO_STREAM_RAW) {
        // Decoded stream frames travel without the record: its slots are not needed after this.
        ret = static_cast<int32_t>(DspAiSendDataToDecode(static_cast<uint32_t>(in.chan.streamDecChan.load()),
                                                         in.info.pDataPacket, &in.param, sizeof in.param));
        // A full input ring is logged by decode control, once per episode.
        if (ret != 0 && static_cast<uint32_t>(ret) != kDecodeRingFull)
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "DspAiSendDataToDecode error ret 0x%x", ret);
    } else if (isPlainYuv(packet.dataFormat)) {
        DSP_VCA_PROC_BUF frame = yuvFrame(packet);
        ret = sendToAnalysis(in, AI_ANALYZE_BIT_STREAM, frame);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "aiProcChan %d ai_ctrl_sendDataToQue error ", in.chanNo);
    } else {
        ret = kErrFormat;
    }
    if (ret != 0 && static_cast<uint32_t>(ret) != kDecodeRingFull)
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "AI_inputStreamData error ret:0x%x aiProcChan %d", ret, in.chanNo);
    return ret;
}

int32_t inputPictureData(Input& in)
{
    const AI_INPUT_DATA_PACKET& packet = *in.info.pDataPacket;
    if (packet.dataFormat == AI_VCA_JPEG_DATA) {
        const auto ret = static_cast<int32_t>(DspAiSendDataToDecode(static_cast<uint32_t>(in.chan.picDecChan.load()),
                                                                    in.info.pDataPacket, &in.param, sizeof in.param));
        // No room in the picture ring is answered as such, as for stream data (a full ring is
        // logged by decode control, once per episode); any other refusal is for good.
        if (static_cast<uint32_t>(ret) == kDecodeRingFull)
            return ret;
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "DspAiSendDataToDecode error ret 0x%x", ret);
            return kErrFormat;
        }
        // The record travels with the picture; the decoded picture's road gives its slots back.
        in.unreached = 0;
        return 0;
    }
    if (isPlainYuv(packet.dataFormat) || packet.dataFormat == AI_VCA_YUV_MB_420) {
        DSP_VCA_PROC_BUF frame = yuvFrame(packet);
        const int32_t ret = sendToAnalysis(in, AI_ANALYZE_VIDEO_PIC, frame);
        if (ret != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d ai_ctrl_sendDataToQue error ", in.chanNo);
        return ret;
    }
    return kErrFormat;
}

int32_t AI_inputModelData(Input& in)
{
    const AI_INPUT_DATA_PACKET& packet = *in.info.pDataPacket;
    DSP_VCA_PROC_BUF frame = faceLibraryFrame(packet);
    const int32_t ret = sendToAnalysis(in, AI_ANALYZE_FACE_MODULE, frame);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "aiProcChan %d modelType %d ai_ctrl_sendDataToQue error ", in.chanNo,
               packet.dataFormat);
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "AI_inputModelData error ret:0x%x", ret);
    }
    return ret;
}

int32_t dispatch(Input& in)
{
    switch (in.info.dataType) {
    case AI_ANALYZE_DATA_HEADER:
        // From a result function the decoder may refuse it rather than wait for a delivery: a
        // refused head or end is not recorded.
        if (DspAiDecodeTrySendMediaInfo(static_cast<uint32_t>(in.chan.streamDecChan.load()),
                                        static_cast<VEZ_MEDIAINFO*>(in.info.pMediaHeadInfo)) == AI_DECODE_ERR_BUSY)
            return kErrChanSem;
        in.chan.bMediaEnd = 0;
        in.chan.bMediaHead = 1;
        return 0;
    case AI_ANALYZE_DATA_END:
        if (DspAiDecodeTrySendMediaEnd(static_cast<uint32_t>(in.chan.streamDecChan.load())) == AI_DECODE_ERR_BUSY)
            return kErrChanSem;
        in.chan.bMediaEnd = 1;
        return 0;
    case AI_ANALYZE_BIT_STREAM:
        return AI_inputStreamData(in);
    case AI_ANALYZE_VIDEO_PIC:
        return inputPictureData(in);
    case AI_ANALYZE_FACE_MODULE:
        return AI_inputModelData(in);
    case AI_ANALYZE_AUDIO:
    case AI_ANALYZE_HUMAN_MODULE:
    case AI_ANALYZE_VEHICLE_MODULE:
        return 0;
    default:
        return kErrConfigType; // line memory, CTF and private data are not taken
    }
}

} // namespace

} // namespace aiapi

using namespace aiapi;

extern "C" int32_t AI_inputData(void* pHandle, AI_INPUT_DATA_INFO* pDataInfo)
{
    if (pHandle == nullptr || pDataInfo == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_InputData param error,pHandle:%p,pDataInfo:%p", pHandle,
               static_cast<void*>(pDataInfo));
        return kErrParam;
    }
    if (pDataInfo->pDataPacket == nullptr || pDataInfo->dataType > AI_ANALYZE_PRIVATE_DATA) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_InputData param error,pDataPacket:%p,dataType:%d",
               static_cast<void*>(pDataInfo->pDataPacket), pDataInfo->dataType);
        return kErrParam;
    }
    const uint32_t chanNo = channelOf(pHandle);
    if (chanNo >= kChanCount)
        return kErrParam;
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    const ApiLock apiLock(chan, chanNo, "AI_inputData");
    if (apiLock.refused())
        return kErrChanSem;

    AI_INPUT_DATA_PARAM param{};
    if (pDataInfo->pParam != nullptr)
        std::memcpy(&param, pDataInfo->pParam, sizeof param);
    if (param.aiVcaTypeNum > AI_INPUT_PARAM_MAX_TYPES) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_InputData aiProcChan %d aiVcaTypeNum %d error", chanNo,
               param.aiVcaTypeNum);
        return kErrParam;
    }
    int32_t ret = ai_getVcaParamBuf(chanNo, param);
    if (ret != 0)
        return ret;
    Input in{chanNo, chan, *pDataInfo, param};
    ret = dispatch(in);
    // Under the API mutex alone, which keeps the slots from being freed meanwhile: no plugin
    // took these entries, so no result gives them back.
    if (in.unreached != 0)
        giveBackSlots(chanNo, param, in.unreached);
    return publicCode(ret);
}
