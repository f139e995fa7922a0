// Decoding one data message of the connect plugin into the records the host process's input
// function takes. Every length and offset comes from the peer: each is checked against the
// body before anything points into it.
#include <cstring>

#include "ai_net_trans.h"

namespace {

constexpr uint32_t kInfoSize = sizeof(AI_TRANS_DATA_INFO);
constexpr uint32_t kParamSize = sizeof(AI_TRANS_DATA_PARAM);
constexpr uint32_t kInputMagic = 0x12345678u;

// Formats listed here are handed over as one contiguous buffer, so fillPacket sets plane 0 only. A
// format in neither this group nor isYuv420 still decodes, but with all its plane pointers null.
bool isSinglePlane(uint32_t format)
{
    switch (format) {
    case AI_VCA_JPEG_DATA:
    case AI_VCA_BIT_STREAM_DATA:
    case AI_VCA_VIDEO_STREAM_RAW:
    case AI_VCA_FACE_MODULE_DATA:
    case AI_VCA_LINE_MEM_DATA:
        return true;
    default:
        return false;
    }
}

// Both the size check in ai_net_transToDataInput and the plane layout in fillPacket rely on this
// test, so a format added here must occupy height * stride * 3 / 2 bytes.
bool isYuv420(uint32_t format)
{
    return format == AI_VCA_YUV_PLANAR_420 || format == AI_VCA_YUV_SEMIPLANAR_UV_420 ||
           format == AI_VCA_YUV_SEMIPLANAR_VU_420;
}

// Expects a packet already zeroed by the caller: fields skipped here, such as unused plane
// pointers, keep that zero. The plane pointers refer to payload itself; no media bytes are copied.
void fillPacket(const AI_TRANS_DATA_INFO& rec, uint8_t* payload, AI_INPUT_DATA_PACKET* packet)
{
    const AI_TRANS_DATA_PACKET& src = rec.dataPacket;
    packet->dataFormat = src.dataFormat;
    packet->dataLen = src.dataLen;
    packet->width = src.width;
    packet->height = src.height;
    packet->stride = src.stride;
    packet->frameNum = src.frameNum;
    packet->timeStamp = src.timeStamp;
    packet->frameType = src.frameType;
    packet->dateTime = src.dateTime;
    packet->dataType = src.dataType;
    // For a bit stream totalDataLen stays 0.
    if (src.dataFormat != AI_VCA_BIT_STREAM_DATA)
        packet->totalDataLen = rec.dataLen;
    if (rec.dataLen == 0)
        return;
    if (isSinglePlane(src.dataFormat)) {
        packet->pDataVir[0] = payload;
        packet->pDataPhy[0] = payload;
    } else if (isYuv420(src.dataFormat)) {
        // With height 1080 and stride 1920, luma is 2073600 bytes, so the planes start at payload
        // offsets 0, 2073600 and 2592000. The widening cast keeps the product from wrapping at 32
        // bits.
        const uint64_t luma = static_cast<uint64_t>(src.height) * src.stride;
        uint8_t* planes[3] = {payload, payload + luma, payload + luma + luma / 4};
        for (int i = 0; i < 3; ++i) {
            packet->pDataVir[i] = planes[i];
            packet->pDataPhy[i] = planes[i];
        }
    }
}

} // namespace

// Checks the lengths first and fills the frame only once all of them pass. The result borrows
// memory: plane, config and media header pointers lead into body, while info points at the frame's
// own packet and param. Body must therefore outlive the frame, and a plain copy of the frame would
// still point into the original.
extern "C" int32_t ai_net_transToDataInput(uint8_t* body, uint32_t bodyLen, AI_NET_INPUT_FRAME* frame)
{
    if (frame == nullptr)
        return AI_NET_FRAME_SHORT_RECORD;
    // Clearing comes before the remaining checks, so a rejected message leaves a zeroed frame
    // rather than data from an earlier one.
    std::memset(static_cast<void*>(frame), 0, sizeof *frame);
    if (body == nullptr || bodyLen < kInfoSize)
        return AI_NET_FRAME_SHORT_RECORD;
    AI_TRANS_DATA_INFO rec;
    std::memcpy(&rec, body, kInfoSize);
    // Only the value 1 announces a parameter record. The body is then info record, parameter
    // record, payload; otherwise the payload directly follows the info record.
    const bool withParam = rec.bHaveDataParam == 1;
    const uint32_t records = withParam ? kInfoSize + kParamSize : kInfoSize;
    if (bodyLen < records)
        return AI_NET_FRAME_SHORT_RECORD;
    // The subtraction cannot wrap, because bodyLen was just found to be at least records.
    if (rec.dataLen > bodyLen - records)
        return AI_NET_FRAME_SHORT_PAYLOAD;
    if (rec.chan >= AI_NET_CHAN_MAX)
        return AI_NET_FRAME_BAD_CHAN;
    if (rec.dataLen != 0 && rec.dataPacket.dataLen > rec.dataLen)
        return AI_NET_FRAME_BAD_PACKET_LEN;
    if (rec.dataLen != 0 && isYuv420(rec.dataPacket.dataFormat)) {
        // A 1920 by 1080 picture needs 3110400 bytes; a smaller dataLen is refused, since the
        // chroma planes would run past the payload.
        const uint64_t planes = static_cast<uint64_t>(rec.dataPacket.height) * rec.dataPacket.stride * 3 / 2;
        if (planes > rec.dataLen)
            return AI_NET_FRAME_BAD_PLANES;
    }

    AI_TRANS_DATA_PARAM* param = withParam ? reinterpret_cast<AI_TRANS_DATA_PARAM*>(body + kInfoSize) : nullptr;
    if (param != nullptr) {
        // Read the words through copies: the record need not be aligned in the body.
        uint32_t privLen, configLen;
        std::memcpy(&privLen, &param->privDataLen, sizeof privLen);
        std::memcpy(&configLen, &param->aiVcaParam.configParamLen, sizeof configLen);
        // This bound must precede the privData copy below, which takes its byte count from the
        // message.
        if (privLen > AI_TRANS_PRIV_DATA_MAX)
            return AI_NET_FRAME_BAD_PRIV_LEN;
        if (configLen > AI_TRANS_CONFIG_PARAM_MAX)
            return AI_NET_FRAME_BAD_CONFIG_LEN;
    }

    frame->chan = rec.chan;
    fillPacket(rec, body + records, &frame->packet);
    if (param != nullptr) {
        AI_INPUT_DATA_PARAM& p = frame->param;
        p.magicNum = kInputMagic;
        std::memcpy(&p.aiVcaTypeNum, &param->aiVcaTypeNum, sizeof p.aiVcaTypeNum);
        std::memcpy(&p.aiVcaType[0], &param->aiVcaType, sizeof p.aiVcaType[0]);
        // With a type count of 0, the first parameter entry keeps its null pointer and zero
        // length.
        if (p.aiVcaTypeNum != 0) {
            p.aiVcaParam[0].pConfigParam = param->aiVcaParam.configParam;
            std::memcpy(&p.aiVcaParam[0].configParamLen, &param->aiVcaParam.configParamLen, sizeof(uint32_t));
            std::memcpy(&p.aiVcaParam[0].bufIdx, &param->aiVcaParam.bufIdx, sizeof(uint32_t));
        }
        std::memcpy(&p.bOrderExecute, &param->bOrderExecute, sizeof(uint32_t));
        std::memcpy(&p.privDataLen, &param->privDataLen, sizeof(uint32_t));
        std::memcpy(p.privData, param->privData, p.privDataLen);
        std::memcpy(&p.priority, &param->priority, sizeof(uint32_t));
        p.dataLen = frame->packet.dataLen;
    }
    frame->info.dataType = rec.dataType;
    frame->info.pDataPacket = &frame->packet;
    frame->info.pParam = param != nullptr ? &frame->param : nullptr;
    // Taken from body and not from rec, which is a local copy that ends with this call.
    frame->info.pMediaHeadInfo = body + offsetof(AI_TRANS_DATA_INFO, mediaInfo);
    frame->info.pAudioPacket = nullptr;
    return AI_NET_FRAME_OK;
}

// Returns string literals, so the caller must not free them; a code outside the list gives
// "unknown".
extern "C" const char* ai_net_frameResultText(int32_t result)
{
    switch (result) {
    case AI_NET_FRAME_OK:
        return "ok";
    case AI_NET_FRAME_SHORT_RECORD:
        return "body shorter than its records";
    case AI_NET_FRAME_SHORT_PAYLOAD:
        return "body shorter than its payload";
    case AI_NET_FRAME_BAD_CHAN:
        return "param error";
    case AI_NET_FRAME_BAD_PRIV_LEN:
        return "privDataLen above 512";
    case AI_NET_FRAME_BAD_CONFIG_LEN:
        return "configParamLen above 65536";
    case AI_NET_FRAME_BAD_PACKET_LEN:
        return "packet dataLen above the payload";
    case AI_NET_FRAME_BAD_PLANES:
        return "YUV planes larger than the payload";
    default:
        return "unknown";
    }
}
