/* RTP mode of the demultiplexer library: finds framed RTP packets in the ring, follows the
 * video's source and puts its packets back in sequence-number order (rtp_video_source.h),
 * hands each to the RTP unpacker and every handled packet's output to decode control's frame
 * callback.
 *
 * The handle is the unpacker context; its frame record carries the driver's state between
 * calls (the packet found by the last search, needSearch), the frame buffer and the video
 * numbering the packets belong to, and the context the video source. */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "demux_log.h"
#include "libdemux.h"
#include "ring_view.h"
#include "rtp_unpack.h"
#include "rtp_video_source.h"

namespace streamdemux {
namespace {

RTP_UNPACK_CTX* rtpContext(void* handle)
{
    return static_cast<RTP_UNPACK_CTX*>(handle);
}

/* The stream type for the video type code of a media head; 0 lets the unpacker detect it. */
uint32_t streamTypeForVideoCode(uint32_t code)
{
    switch (code) {
    case 2:
        return RTP_STREAM_H264;
    case 3:
        return RTP_STREAM_MPEG4;
    case 4:
        return RTP_STREAM_MJPEG;
    case 5:
        return RTP_STREAM_MPEG2;
    case 9:
        return RTP_STREAM_SVAC;
    case 10:
        return RTP_STREAM_H265;
    default:
        return RTP_STREAM_UNKNOWN;
    }
}

constexpr uint32_t kParamSetDataMax = RTP_UNPACK_PARAM_SET_SIZE - 4; // room for the start code

bool paramSetsFit(const RTP_UNPACK_PARAM_SETS& sets)
{
    if (sets.count > RTP_UNPACK_PARAM_SET_COUNT) {
        return false;
    }
    for (uint32_t i = 0; i < sets.count; ++i) {
        if (sets.len[i] > kParamSetDataMax) {
            return false;
        }
    }
    return true;
}

/* Copies the parameter sets with a start code in front of each. */
void storeParamSets(RTP_UNPACK_PARAM_SETS& dst, const RTP_UNPACK_PARAM_SETS& src)
{
    dst = src;
    for (uint32_t i = 0; i < dst.count; ++i) {
        std::memmove(dst.data[i] + 4, src.data[i], src.len[i]);
        std::memcpy(dst.data[i], "\x00\x00\x00\x01", 4);
        dst.len[i] += 4;
    }
}

/* Finds the next packet; false when no complete header waits. */
bool findPacket(RTP_UNPACK_FRAME_INFO& frame, LIBDEMUX_RING& ring)
{
    for (;;) {
        const int32_t len = RTPUnPack_search_StartCode(&ring);
        if (len == -1) {
            return false;
        }
        if (len == 0 || static_cast<uint32_t>(len) > LIBDEMUX_MAX_RTP_PACKET) {
            std::printf("(%d)RTPUnPack_search_StartCode Error,ret=%d,orgR=%d\n", static_cast<int>(frame.chan),
                        static_cast<int>(len), static_cast<int>(ring.readIdx));
            continue; // the search has moved past the bad header
        }
        frame.pktLen = static_cast<uint32_t>(len);
        frame.needSearch = 0;
        return true;
    }
}

rtp::VideoSource* videoSource(RTP_UNPACK_CTX& ctx)
{
    return static_cast<rtp::VideoSource*>(ctx.videoSource);
}

/* Unpacks one packet and hands its output to the frame callback; the unpacker's result. */
uint32_t unpack(RTP_UNPACK_CTX& ctx, const uint8_t* packet, uint32_t len, void* userArg)
{
    RTP_UNPACK_FRAME_INFO& frame = ctx.frame;
    frame.pkt = const_cast<uint8_t*>(packet);
    frame.pktLen = len;
    frame.data = frame.frameBuf;
    const uint32_t result = RtpUnpack_Process(&frame, &ctx);
    // A video packet whose payload does not hold (or overflows the picture's buffer) still took
    // its number: it goes on empty, marked refused, so that its picture is dropped for it and
    // never handed on without it.
    const bool refusedVideo = (result == RTP_UNPACK_E_PAYLOAD || result == RTP_UNPACK_E_MEM_OVER) &&
                              frame.payloadType == frame.videoPT && frame.payloadType != frame.audioPT;
    if (refusedVideo) {
        frame.payloadState = RTP_PAYLOAD_REFUSED;
        frame.dataLen = 0;
    }
    if ((result == VEZ_DEMUX_LIB_S_OK || refusedVideo) && ctx.callback != nullptr) {
        ctx.callback(&frame, userArg);
    }
    return result;
}

/* The log lines of what the video source left out or began. */
void tell(RTP_UNPACK_CTX& ctx, rtp::VideoSource& source)
{
    using Event = rtp::VideoSource::Event;
    const int chan = static_cast<int>(ctx.frame.chan);
    for (const rtp::VideoSource::Note& n : source.takeNotes()) {
        switch (n.event) {
        case Event::Late:
            demuxError("(%d)rtp video packet %u came after its turn: left out\n", chan, n.seq);
            break;
        case Event::Stale:
            demuxError("(%d)rtp video packet %u and the %llu kept with it are copies of packets taken, sent again "
                       "while the numbering went on (%u came last): a stale packet, left out (the further ones "
                       "counted at the end)\n",
                       chan, n.seq, static_cast<unsigned long long>(n.count - 1), ctx.frame.lastSeq);
            break;
        case Event::StaleTotal:
            demuxError("(%d)%llu stale rtp video packets (copies sent again) were left out\n", chan,
                       static_cast<unsigned long long>(n.count));
            break;
        case Event::OtherTypeTotal:
            demuxError("(%d)%llu rtp packets of the video's source in other payload types (FEC, RED, audio) were "
                       "left out: they keep their places in the numbering and make no picture\n",
                       chan, static_cast<unsigned long long>(n.count));
            break;
        case Event::RetransmissionTotal:
            demuxError("(%d)%llu rtp retransmissions (RTX) of the video's packets were left out\n", chan,
                       static_cast<unsigned long long>(n.count));
            break;
        case Event::RtcpTotal:
            demuxError("(%d)%llu rtcp packets on the stream's port (RFC 5761) were left out: no source's packets\n",
                       chan, static_cast<unsigned long long>(n.count));
            break;
        case Event::Jump:
            demuxError("(%d)rtp video packet %u is far from the numbering (%u came last): kept aside, left out "
                       "unless the next follows on from it\n",
                       chan, n.seq, ctx.frame.lastSeq);
            break;
        case Event::OtherSource:
            demuxError("(%d)rtp packets of source %#x are no part of the video (source %#x): left out, and "
                       "counted apart\n",
                       chan, n.ssrc, n.before);
            break;
        case Event::MoreSources:
            demuxError("(%d)rtp packets of further sources (source %#x the first) are no part of the video (source "
                       "%#x): left out and counted apart, their sources not named\n",
                       chan, n.ssrc, n.before);
            break;
        case Event::OtherSourceTotal:
            demuxError("(%d)%llu rtp packets of sources other than the video's were left out\n", chan,
                       static_cast<unsigned long long>(n.count));
            break;
        case Event::Restart:
            demuxError("(%d)rtp video numbering begins afresh at %u (source %#x)\n", chan, n.seq, n.ssrc);
            break;
        case Event::VideoWentQuiet:
            demuxError("(%d)rtp video source %#x went quiet before the stream's end: the %llu packets of other sources "
                       "after its last were left out\n",
                       chan, n.before, static_cast<unsigned long long>(n.count));
            break;
        case Event::Outage:
            demuxError(
                "(%d)rtp video packets %u to %u did not come (source %#x): its clock moved on across them as its "
                "numbers did, so they are lost, and the pictures they held counted\n",
                chan, n.seq, static_cast<unsigned>((n.seq + n.count - 1) & 0xFFFF), n.ssrc);
            break;
        case Event::SourceChange:
            demuxError("(%d)rtp video source %#x went quiet: source %#x takes over, its numbering beginning at %u\n",
                       chan, n.before, n.ssrc, n.seq);
            break;
        }
    }
}

/* The video packets whose turn it is (all of them when flushing), each numbering begun in the
 * frame record before its first packet. */
void unpackReady(RTP_UNPACK_CTX& ctx, bool flushing, void* userArg)
{
    rtp::VideoSource* source = videoSource(ctx);
    if (source == nullptr) {
        return;
    }
    tell(ctx, *source);
    while (auto ready = source->next(flushing)) {
        tell(ctx, *source);
        if (ready->beginsNumbering) {
            RTP_UNPACK_FRAME_INFO& frame = ctx.frame;
            ++frame.numbering;
            frame.seqKnown = 0; // no packet was lost between the numberings
            frame.videoSsrc = ready->ssrc;
        }
        (void)unpack(ctx, ready->bytes.data(), static_cast<uint32_t>(ready->bytes.size()), userArg);
    }
    tell(ctx, *source);
}

/* Whether a packet may be the stream's video: of its payload type, of the video's source in
 * another one (not the audio's, a static audio type nor the private one), or of a new source in
 * such a type whose payload is one the stream's video payloader writes, or that carries nothing
 * (a probe or keep-alive of a source on probation keeps its place in that source's numbering). */
bool mayBeVideo(const RTP_PACKET_HEADER& header, const RTP_UNPACK_FRAME_INFO& frame, const uint8_t* packet,
                const rtp::VideoSource& source)
{
    if (header.payloadType == frame.audioPT || header.payloadType == RTP_UNPACK_PT_PRIVATE) {
        return false;
    }
    if (header.payloadType == frame.videoPT || rtp::isOtherTypeVideo(header, frame)) {
        return true;
    }
    if (rtp::isStaticAudioType(header.payloadType)) {
        return false;
    }
    if (header.payloadLen <= 0) {
        return source.onProbation(header.ssrc);
    }
    return RtpUnpack_PayloadFits(frame.streamType, packet + header.payloadOffset,
                                 static_cast<uint32_t>(header.payloadLen)) != 0;
}

enum class Turn { Now, Later };

/* Where a packet found in the ring goes: unpacked now, or held or left out by the video
 * source (then taken out of the ring). */
Turn placeInOrder(RTP_UNPACK_CTX& ctx, const uint8_t* packet, uint32_t len)
{
    rtp::VideoSource* source = videoSource(ctx);
    const std::span<const uint8_t> bytes{packet, len};
    if (source != nullptr && rtp::isRtcp(bytes)) {
        source->leaveOutRtcp(); // (RTCP muxed on the port: no source's packet, nor the unpacker's)
        return Turn::Later;
    }
    RTP_PACKET_HEADER header{};
    if (source == nullptr || RtpUnpack_ReadHeader(packet, len, 1, &header) != RTP_HEADER_OK) {
        return Turn::Now;
    }
    const std::span<const uint8_t> payload =
        header.payloadLen > 0 ? bytes.subspan(header.payloadOffset, static_cast<size_t>(header.payloadLen))
                              : std::span<const uint8_t>{};
    const uint32_t type = header.payloadType;
    const bool otherType = type != ctx.frame.videoPT && type != ctx.frame.audioPT && type != RTP_UNPACK_PT_PRIVATE;
    // Whether the packet could carry the video's payload (no audio type, a payload that fits).
    const auto fits = [&] {
        return !rtp::isStaticAudioType(type) && !payload.empty() &&
               RtpUnpack_PayloadFits(ctx.frame.streamType, payload.data(), static_cast<uint32_t>(payload.size())) != 0;
    };
    // Another source's retransmissions of the video's packets (RFC 4588), whatever their type or
    // whether their source is on probation: left out.
    if (source->leftOutAsRetransmission(header, bytes)) {
        tell(ctx, *source);
        return Turn::Later;
    }
    rtp::VideoSource::Turn turn;
    if (otherType && source->isVideoSource(header.ssrc)) {
        // FEC, RED, audio or the video in a type the sender changed to: the source judges.
        turn = source->arriveOtherType(header, bytes, fits(), ctx.frame.videoPT);
    } else if (otherType && source->onProbation(header.ssrc) && !payload.empty() && !fits()) {
        turn = source->arrivePlaceOfCandidate(header, bytes, ctx.frame.videoPT);
    } else {
        if (!mayBeVideo(header, ctx.frame, packet, *source))
            return Turn::Now;
        const bool key = !source->isVideoSource(header.ssrc) && rtp::payloadBeginsKey(ctx.frame.streamType, payload);
        turn = source->arrive(header, bytes, key);
    }
    tell(ctx, *source);
    return turn == rtp::VideoSource::Turn::Now ? Turn::Now : Turn::Later;
}

int32_t rtpProcess(RTP_UNPACK_CTX& ctx, LIBDEMUX_RING& ring)
{
    RTP_UNPACK_FRAME_INFO& frame = ctx.frame;
    for (;;) {
        if (frame.needSearch == 0 && (frame.pktLen == 0 || frame.pktLen > LIBDEMUX_MAX_RTP_PACKET)) {
            std::printf("(%d)RTPUnPack_search_StartCode Error,inbuf_len=%d\n", static_cast<int>(frame.chan),
                        static_cast<int>(frame.pktLen));
            frame.needSearch = 1;
        }
        if (frame.needSearch != 0 && !findPacket(frame, ring)) {
            return 0;
        }
        if (frame.pktLen >= ring.ringLen) {
            // The ring can never hold this packet whole (a damaged header): waiting for it
            // would stall the stream, so the search goes on behind its header.
            demuxError("(%d)rtp packet of %u bytes cannot fit the ring of %u\n", static_cast<int>(frame.chan),
                       frame.pktLen, ring.ringLen);
            frame.needSearch = 1;
            continue;
        }
        if (ringWaiting(ring, EqualIndexes::Empty) < frame.pktLen) {
            return 0; // the packet is resumed on the next call
        }
        const uint64_t end = uint64_t{ring.readIdx} + frame.pktLen;
        if (end > ring.ringLen) {
            ringMirrorHead(ring, static_cast<uint32_t>(end - ring.ringLen));
        }
        const uint8_t* packet = ring.buf + ring.readIdx;
        const uint32_t len = frame.pktLen;
        frame.needSearch = 1;
        if (placeInOrder(ctx, packet, len) == Turn::Now &&
            unpack(ctx, packet, len, ring.userArg) != VEZ_DEMUX_LIB_S_OK) {
            continue; // a refused packet stays in the ring: the next search scans over its bytes
        }
        ring.readIdx = ringAdvance(ring, ring.readIdx, len);
        unpackReady(ctx, false, ring.userArg);
    }
}

} // namespace
} // namespace streamdemux

using namespace streamdemux;

extern "C" uint32_t LibDemux_InitRtpDemux(void** handle, uint32_t chan, LIBDEMUX_RTP_FRAME_CALLBACK callback)
{
    if (handle == nullptr || callback == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    RTP_UNPACK_CREATE_PARAM param{};
    RtpUnpack_GetMemSize(&param);
    void* memory = std::calloc(1, param.memSize);
    if (memory == nullptr) {
        return 0;
    }
    param.chan = chan;
    param.streamType = RTP_STREAM_UNKNOWN;
    param.buffer = memory;
    param.callback = callback;
    void* created = nullptr;
    const uint32_t result = RtpUnpack_Create(&param, &created);
    if (result != VEZ_DEMUX_LIB_S_OK) {
        std::free(memory);
        return result;
    }
    auto* frameBuf = static_cast<uint8_t*>(std::malloc(LIBDEMUX_MAX_FRAME));
    auto* source = new (std::nothrow) rtp::VideoSource();
    if (frameBuf == nullptr || source == nullptr) {
        std::free(frameBuf);
        delete source;
        std::free(memory);
        return 0;
    }
    rtpContext(created)->videoSource = source;
    RTP_UNPACK_FRAME_INFO& frame = rtpContext(created)->frame;
    frame.bufSize = LIBDEMUX_MAX_FRAME;
    frame.frameBuf = frameBuf;
    frame.data = frameBuf;
    frame.timeReset = 1;
    frame.audioReset = 1;
    frame.intervalSum = 0;
    frame.intervalCount = 0;
    frame.videoMs = 0;
    frame.tsRemainder = 0;
    frame.lastTs = 0;
    frame.videoPeakMs = 0;
    frame.audioLastTs = 0;
    frame.audioMs = 0;
    frame.paramFlags = 0;
    *handle = created;
    return VEZ_DEMUX_LIB_S_OK;
}

extern "C" uint32_t LibDemux_ResetRtpUnpack(void* handle, const void* paramSets, uint32_t videoType,
                                            uint32_t videoPayloadType, uint32_t audioPayloadType,
                                            uint32_t thirdPayloadType)
{
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    const auto* sets = static_cast<const RTP_UNPACK_PARAM_SETS*>(paramSets);
    if (sets != nullptr && sets->count != 0 && !paramSetsFit(*sets)) {
        demuxError("RTP reset: parameter sets do not fit (count %u)\n", sets->count);
        return VEZ_DEMUX_LIB_E_PARA_BAD;
    }
    RTP_UNPACK_CTX* ctx = rtpContext(handle);
    RTP_UNPACK_FRAME_INFO& frame = ctx->frame;
    frame.is_new_frame = 1;
    frame.marker = 1;
    frame.nalEnd = 0;
    frame.payloadType = 0;
    frame.lastSeq = 0;
    frame.seqKnown = 0;
    frame.videoSourcePT = 0;
    frame.frameNo = 0; // each stream numbers its pictures from 0
    if (rtp::VideoSource* source = videoSource(*ctx); source != nullptr) {
        source->clear(); // what the old stream held back goes with it
    }
    RTP_UNPACK_CREATE_PARAM param{};
    param.chan = frame.chan;
    param.memSize = sizeof(RTP_UNPACK_CTX);
    param.streamType = RTP_STREAM_UNKNOWN;
    param.buffer = ctx;
    param.callback = ctx->callback;
    void* created = nullptr;
    if (RtpUnpack_Create(&param, &created) != VEZ_DEMUX_LIB_S_OK) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    frame.videoPT = videoPayloadType;
    frame.audioPT = audioPayloadType;
    frame.thirdPT = thirdPayloadType;
    frame.streamType = streamTypeForVideoCode(videoType);
    if (sets != nullptr && sets->count != 0) {
        storeParamSets(frame.paramSets, *sets);
    }
    frame.intervalSum = 0;
    frame.intervalCount = 0;
    frame.paramFlags = 0;
    frame.needSearch = 1;
    return VEZ_DEMUX_LIB_S_OK;
}

extern "C" uint32_t LibDemux_ResetRtpTime(void* handle)
{
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    RTP_UNPACK_FRAME_INFO& frame = rtpContext(handle)->frame;
    frame.frameNo = 0;
    frame.intervalSum = 0;
    frame.intervalCount = 0;
    frame.timeReset = 1;
    frame.audioReset = 1;
    return VEZ_DEMUX_LIB_S_OK;
}

extern "C" int32_t LibDemux_RtpProcess(void* handle, LIBDEMUX_RING* ring)
{
    if (handle == nullptr || ring == nullptr) {
        return static_cast<int32_t>(VEZ_DEMUX_LIB_E_PARA_NULL);
    }
    if (!ringIsUsable(ring)) {
        demuxError("RTP process: bad ring\n");
        return 0;
    }
    return rtpProcess(*rtpContext(handle), *ring);
}

extern "C" uint32_t LibDemux_RtpFlush(void* handle, void* userArg)
{
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    RTP_UNPACK_CTX& ctx = *rtpContext(handle);
    unpackReady(ctx, true, userArg);
    return VEZ_DEMUX_LIB_S_OK;
}

extern "C" uint32_t LibDemux_DestroyRtpDemuxLib(void* handle)
{
    if (handle != nullptr) {
        RTP_UNPACK_CTX* ctx = rtpContext(handle);
        delete videoSource(*ctx);
        std::free(ctx->frame.frameBuf);
        std::free(ctx);
    }
    return VEZ_DEMUX_LIB_S_OK;
}
