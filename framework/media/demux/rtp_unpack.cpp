/* RTP unpacker: packet header, dispatch by payload type and stream type, pass-through and
 * private-information packets. The H.26x/SVAC and RTP/JPEG payloads have files of their own. */
#include "rtp_unpack.h"

#include <cstdio>
#include <cstring>

#include "demux_bytes.h"
#include "demux_log.h"
#include "jpeg_header.h"
#include "rtp_unpack_output.h"
#include "rtp_video_source.h"

namespace streamdemux::rtp {
namespace {

constexpr uint32_t kPrivateHeaderLen = 4; // type, length in words
constexpr uint32_t kPrivateDataHeaderLen = 12;
constexpr uint32_t kMpeg2VideoHeaderLen = 4;
constexpr uint32_t kMpeg2ExtensionLen = 4;

bool isPrivateListedType(uint32_t type)
{
    switch (type) {
    case 3:
    case 5:
    case 8:
    case 11:
    case 12:
    case 0x102:
    case 0x103:
    case 0x104:
    case 0x1002:
        return true;
    default:
        return false;
    }
}

/* Copies a whole private-information packet to the output as private data. */
uint32_t copyPrivate(Bytes packet, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    UnpackOutput out(frame, ctx);
    if (!out.put(packet)) {
        return RTP_UNPACK_E_MEM_OVER;
    }
    frame.privtFlag = 1;
    return VEZ_DEMUX_LIB_S_OK;
}

/* MPEG-2 video travels behind a 4-byte payload header (and 4 more bytes when its T bit
 * announces the MPEG-2 extension); decode control wants the elementary stream alone. */
uint32_t processMpeg2Video(Bytes payload, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    uint32_t skip = kMpeg2VideoHeaderLen;
    if (payload.size() > 0 && (payload[0] & 0x04) != 0) {
        skip += kMpeg2ExtensionLen;
    }
    if (payload.size() <= skip) {
        return RTP_UNPACK_E_PAYLOAD;
    }
    const Bytes es = payload.subspan(skip);
    return RTP_UNPACK_process_stream(es.data(), static_cast<uint32_t>(es.size()), &frame, &ctx);
}

/* Loss: a video sequence number other than the one after the last (modulo 2^16), inside a
 * frame or right after its marker alike: the packets between were lost (the first ones of a
 * frame too). The driver puts swapped packets back in order and leaves out late ones. */
void followNumber(const RTP_PACKET_HEADER& header, RTP_UNPACK_FRAME_INFO& frame)
{
    if (frame.seqKnown != 0 && header.sequence != ((frame.lastSeq + 1) & 0xFFFF))
        frame.errCode = RTP_UNPACK_E_LOST;
    frame.lastSeq = header.sequence;
    frame.seqKnown = 1;
}

void followSequence(const RTP_PACKET_HEADER& header, RTP_UNPACK_FRAME_INFO& frame)
{
    followNumber(header, frame);
    // (across a new numbering too: a sender may change its source and its payload type at once)
    frame.payloadTypeChanged = frame.videoSourcePT != 0 && header.payloadType != frame.videoSourcePT ? 1 : 0;
    frame.videoSsrc = header.ssrc;
    frame.videoSourcePT = header.payloadType;
}

/* A packet without payload (padding only, a header extension only: a sender's probe or
 * keep-alive) is no part of a picture: a video packet keeps its place in the numbering (a gap
 * before it is reported with it, none after it), and its marker is not taken. */
void keepPlace(const RTP_PACKET_HEADER& header, uint32_t previousMarker, RTP_UNPACK_FRAME_INFO& frame)
{
    frame.payloadState = RTP_PAYLOAD_NONE;
    const bool otherType = header.payloadType != frame.videoPT && isOtherTypeVideo(header, frame);
    if (header.payloadType != frame.videoPT && !otherType) {
        return;
    }
    frame.marker = previousMarker;
    followNumber(header, frame);
    frame.otherTypeVideo = otherType ? 1 : 0;
}

uint32_t processVideo(Bytes payload, uint32_t previousMarker, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    if (previousMarker != 0 && frame.streamType == RTP_STREAM_UNKNOWN) {
        frame.streamType = GetStreamType(payload.data(), static_cast<uint32_t>(payload.size()), &ctx, &frame);
        ctx.streamType = frame.streamType;
    }
    const auto* p = payload.data();
    const auto len = static_cast<uint32_t>(payload.size());
    switch (frame.streamType) {
    case RTP_STREAM_UNKNOWN:
        ctx.accLen = 0;
        ctx.streamType = 0;
        return 0;
    case RTP_STREAM_H264:
        return RTP_UNPACK_process_h264(p, len, &frame, &ctx);
    case RTP_STREAM_H265:
        return RTP_UNPACK_process_h265(p, len, &frame, &ctx);
    case RTP_STREAM_SVAC:
        return RTP_UNPACK_process_svac(p, len, &frame, &ctx);
    case RTP_STREAM_MJPEG:
        return RTP_UNPACK_process_mjpg(p, len, &frame, &ctx);
    case RTP_STREAM_MPEG2:
        return processMpeg2Video(payload, frame, ctx);
    default:
        return RTP_UNPACK_process_stream(p, len, &frame, &ctx);
    }
}

uint32_t process(RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    if (frame.pktLen < RTP_UNPACK_HEADER_LEN || frame.pktLen > RTP_UNPACK_MAX_PACKET) {
        return 0;
    }
    if (frame.frameBuf != nullptr) {
        frame.data = frame.frameBuf; // a pass-through packet may have pointed it elsewhere
    }
    const Bytes pkt(frame.pkt, frame.pktLen);
    RTP_PACKET_HEADER header{};
    uint32_t read = RtpUnpack_ReadHeader(frame.pkt, frame.pktLen, 1, &header);
    if (header.payloadType == RTP_UNPACK_PT_PRIVATE && header.extension != 0) {
        // The recorder's private-information packets carry no extension whatever their X bit.
        read = RtpUnpack_ReadHeader(frame.pkt, frame.pktLen, 0, &header);
    }
    if (read == RTP_HEADER_E_PADDING) {
        demuxError("rtp packet %u refused: its P bit is set and its padding count is 0\n",
                   static_cast<unsigned>(header.sequence));
        return 0;
    }
    if (read != RTP_HEADER_OK) {
        return 0; // it ends inside its CSRC list or its extension
    }
    ctx.streamType = frame.streamType;
    frame.errCode = 0;
    frame.dataLen = 0;
    frame.privtFlag = 0;
    frame.nalEnd = 0;
    frame.otherTypeVideo = 0;
    frame.payloadTypeChanged = 0;
    frame.payloadState = RTP_PAYLOAD_READ;
    const uint32_t previousMarker = frame.marker;
    frame.marker = header.marker;
    frame.payloadType = header.payloadType;
    frame.timeStamp = header.timeStamp;
    frame.ssrc = header.ssrc;

    if (header.extensionLen != 0 && header.payloadOffset == frame.pktLen) {
        keepPlace(header, previousMarker, frame);
        std::puts("Ext header payload_len err");
        return VEZ_DEMUX_LIB_S_OK;
    }
    if (header.payloadLen <= 0) {
        keepPlace(header, previousMarker, frame);
        std::printf("RTPUnpack: payload_len=%d inbuf_len = %d \n", static_cast<int>(header.payloadLen),
                    static_cast<int>(frame.pktLen));
        return VEZ_DEMUX_LIB_S_OK;
    }
    const Bytes payload = pkt.subspan(header.payloadOffset, static_cast<size_t>(header.payloadLen));

    uint32_t result;
    if (header.payloadType == frame.audioPT) {
        UnpackOutput out(frame, ctx);
        if (!out.put(payload)) {
            ctx.accLen = 0;
            return RTP_UNPACK_E_MEM_OVER;
        }
        frame.dataLen = ctx.accLen;
        ctx.accLen = 0;
        return VEZ_DEMUX_LIB_S_OK;
    }
    if (header.payloadType == frame.videoPT) {
        followSequence(header, frame);
        result = processVideo(payload, previousMarker, frame, ctx);
    } else if (header.payloadType == RTP_UNPACK_PT_PRIVATE) {
        result = RTP_UNPACK_parse_privt_info(payload.data(), static_cast<uint32_t>(payload.size()), &ctx, &frame);
    } else {
        // A packet of the video's source in a payload type it changed to: nothing of it is
        // unpacked, but it keeps its place in the numbering, and its marker, and decode control
        // counts its picture as dropped.
        if (isOtherTypeVideo(header, frame)) {
            followSequence(header, frame);
            frame.otherTypeVideo = 1;
        } else {
            frame.marker = 1;
        }
        result = VEZ_DEMUX_LIB_S_OK;
    }
    if (result == VEZ_DEMUX_LIB_S_OK) {
        return RTP_UNPACK_output_frame(&frame, &ctx);
    }
    ctx.accLen = 0;
    ctx.streamType = 0;
    return result;
}

uint32_t parsePrivate(Bytes packet, RTP_UNPACK_CTX& ctx, RTP_UNPACK_FRAME_INFO& frame)
{
    if (packet.size() < kPrivateHeaderLen) {
        demuxError("rtp private info too short: %u bytes\n", static_cast<unsigned>(packet.size()));
        return RTP_UNPACK_E_PAYLOAD;
    }
    const uint32_t type = be16At(packet, 0);
    const uint32_t declared = be16At(packet, 2) * 4;
    // The packet must carry every byte its header declares.
    if (declared > packet.size() - kPrivateHeaderLen) {
        demuxError("rtp private info type %#x declares %u bytes, carries %u\n", type, declared,
                   static_cast<unsigned>(packet.size() - kPrivateHeaderLen));
        return RTP_UNPACK_E_PAYLOAD;
    }
    if (type == 1 || type == 2) {
        if (packet.size() >= 6 && (be16At(packet, 4) == 1 || be16At(packet, 4) == 2)) {
            return copyPrivate(packet, frame, ctx);
        }
        const Bytes area = packet.subspan(kPrivateHeaderLen, declared);
        if (VEZDSC_parse_descriptor_area_dsp(area.data(), declared, 1, &ctx.streamInfo) == -1) {
            return RTP_UNPACK_E_PAYLOAD;
        }
        if (ctx.streamType == RTP_STREAM_UNKNOWN) {
            ctx.streamType = ctx.streamInfo.video.streamType;
            frame.streamType = ctx.streamType;
        }
        return VEZ_DEMUX_LIB_S_OK;
    }
    if (isPrivateListedType(type)) {
        frame.privtType = type;
        return copyPrivate(packet, frame, ctx);
    }
    if (ctx.accLen != 0) {
        return copyPrivate(packet, frame, ctx); // a later packet of the same data
    }
    frame.privtFlag = 1;
    frame.privtType = type;
    if (packet.size() <= kPrivateDataHeaderLen) {
        return 0;
    }
    frame.privtLen = be16At(packet, 4);
    frame.privtValue = (be16At(packet, 7) << 16) | be16At(packet, 10);
    UnpackOutput out(frame, ctx);
    return out.put(packet.subspan(kPrivateDataHeaderLen)) ? VEZ_DEMUX_LIB_S_OK : RTP_UNPACK_E_MEM_OVER;
}

bool isForbiddenLeadingType(uint8_t b0)
{
    switch (b0 & 0x1F) {
    case 25:
    case 26:
    case 27:
    case 29:
    case 30:
    case 31:
        return true;
    default:
        return false;
    }
}

} // namespace
} // namespace streamdemux::rtp

using namespace streamdemux;
using namespace streamdemux::rtp;

extern "C" {

uint32_t RtpUnpack_GetMemSize(RTP_UNPACK_CREATE_PARAM* param)
{
    if (param == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    param->memSize = sizeof(RTP_UNPACK_CTX);
    return VEZ_DEMUX_LIB_S_OK;
}

/* Runs at every media head on the same memory: it resets only what the unpacker itself
 * relies on and keeps the descriptor results other than the basic-descriptor flag; the
 * driver clears the callback's fields of the frame record. */
uint32_t RtpUnpack_Create(RTP_UNPACK_CREATE_PARAM* param, void** handle)
{
    if (param == nullptr || handle == nullptr || param->buffer == nullptr || param->memSize != sizeof(RTP_UNPACK_CTX)) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    auto* ctx = static_cast<RTP_UNPACK_CTX*>(param->buffer);
    ctx->accLen = 0;
    ctx->singleNal = 0;
    ctx->streamInfo.basicAccepted = 0;
    ctx->streamInfo.privateStreamType = 0;
    ctx->streamInfo.devicePresent = 0;
    ctx->streamType = param->streamType;
    ctx->jpegScan = RTP_UNPACK_JPEG_SCAN{};
    jpg_std_huff_tables(&ctx->jpeg);
    ctx->callback = param->callback;
    ctx->frame.chan = param->chan;
    *handle = ctx;
    return VEZ_DEMUX_LIB_S_OK;
}

uint32_t RtpUnpack_Process(RTP_UNPACK_FRAME_INFO* frame, RTP_UNPACK_CTX* ctx)
{
    if (frame == nullptr || ctx == nullptr || frame->pkt == nullptr || frame->data == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    return process(*frame, *ctx);
}

uint32_t RTP_UNPACK_output_frame(RTP_UNPACK_FRAME_INFO* frame, RTP_UNPACK_CTX* ctx)
{
    if (frame == nullptr || ctx == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    frame->dataLen = ctx->accLen;
    frame->infoValid = ctx->streamInfo.basicAccepted;
    frame->stream_info = ctx->streamInfo.basicAccepted != 0 ? &ctx->streamInfo : nullptr;
    ctx->accLen = 0;
    ctx->singleNal = 0;
    return VEZ_DEMUX_LIB_S_OK;
}

uint32_t RTP_UNPACK_parse_privt_info(const uint8_t* payload, uint32_t length, RTP_UNPACK_CTX* ctx,
                                     RTP_UNPACK_FRAME_INFO* frame)
{
    if (!processorArgsValid(payload, frame, ctx) || length == 0) {
        return RTP_UNPACK_E_NULL;
    }
    return parsePrivate(Bytes(payload, length), *ctx, *frame);
}

uint32_t GetStreamType(const uint8_t* payload, uint32_t length, RTP_UNPACK_CTX* ctx, RTP_UNPACK_FRAME_INFO* frame)
{
    if (payload == nullptr || length == 0 || ctx == nullptr || frame == nullptr) {
        return RTP_STREAM_UNKNOWN;
    }
    const Bytes p(payload, length);
    if (p[0] != 0 && isForbiddenLeadingType(p[0])) {
        uint8_t shown[12] = {};
        std::memcpy(shown, p.data(), std::min<size_t>(p.size(), sizeof(shown)));
        demuxError("RTP GetStreamType: %x %x %x %x %x %x %x %x %x %x %x %x \n", shown[0], shown[1], shown[2], shown[3],
                   shown[4], shown[5], shown[6], shown[7], shown[8], shown[9], shown[10], shown[11]);
        return RTP_STREAM_UNKNOWN;
    }
    if (hasPrefix(p, 0, {0x00, 0x00, 0x01})) {
        return RTP_STREAM_MPEG4;
    }
    if (hasPrefix(p, 0, {0x00, 0x00, 0x00, 0x00})) {
        return RTP_STREAM_MJPEG;
    }
    return frame->videoPT == RTP_UNPACK_PT_SVAC ? RTP_STREAM_SVAC : RTP_STREAM_H264;
}

uint32_t add_avc_annexb_startcode(uint8_t* out)
{
    if (out != nullptr) {
        std::memcpy(out, kStartCode, sizeof(kStartCode));
    }
    return sizeof(kStartCode);
}

uint32_t RTP_UNPACK_process_stream(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                   RTP_UNPACK_CTX* ctx)
{
    if (!processorArgsValid(payload, frame, ctx)) {
        return RTP_UNPACK_E_NULL;
    }
    UnpackOutput out(*frame, *ctx);
    const Bytes bytes(payload, length);
    const bool placed = ctx->accLen == 0 ? out.passThrough(bytes) : out.put(bytes);
    return placed ? VEZ_DEMUX_LIB_S_OK : RTP_UNPACK_E_MEM_OVER;
}

} // extern "C"
