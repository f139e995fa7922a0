/* RTP unpacker: H.264 (RFC 6184), SVAC (carried like H.264) and H.265 (RFC 7798) payloads
 * turned into NAL units behind four-byte start codes; aggregation packets (STAP-A, AP) give
 * several. An H.265 PACI packet is not read: it is handed on empty, marked RTP_PAYLOAD_REFUSED. */
#include <cstdint>

#include "demux_bytes.h"
#include "demux_log.h"
#include "rtp_unpack.h"
#include "rtp_unpack_output.h"

namespace streamdemux::rtp {
namespace {

constexpr uint8_t kAvcStapA = 24;
constexpr uint8_t kAvcFuA = 28;
constexpr uint8_t kHevcAggregation = 48;
constexpr uint8_t kHevcFragment = 49;
constexpr uint8_t kHevcPaci = 50;
constexpr uint8_t kSvacSequenceHeader = 0x5C;
constexpr size_t kSvacSequenceHeaderMax = 20;
constexpr uint8_t kSvacPictureParameterSet = 8;

enum class Flavor { Avc, Svac };

/* An aggregation packet, H.264's STAP-A or H.265's AP: behind the payload header (headerLen
 * bytes) every aggregation unit (16-bit size, NAL) becomes start code + NAL. */
uint32_t unpackAggregate(Bytes p, size_t headerLen, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    if (p.size() < headerLen + 3) {
        return RTP_UNPACK_E_PAYLOAD;
    }
    UnpackOutput out(frame, ctx);
    size_t offset = headerLen;
    while (p.size() - offset >= 2) {
        const uint32_t size = be16At(p, offset);
        const size_t left = p.size() - offset;
        if (size + 2 > left || !out.fits(uint64_t{size} + sizeof(kStartCode))) {
            demuxError("rtp mem over,frm %d buf %d,res len %d data len %d\n", static_cast<int>(ctx.accLen),
                       static_cast<int>(frame.bufSize), static_cast<int>(left), static_cast<int>(size));
            return RTP_UNPACK_E_MEM_OVER;
        }
        out.putNal(p.subspan(offset + 2, size));
        offset += 2 + size;
    }
    return VEZ_DEMUX_LIB_S_OK;
}

/* An FU-A fragment. The first fragment gets a start code and the rebuilt NAL header, unless
 * it carries a start code of its own (NRI 0, FU type 0, fragment beginning 00 00 01): then
 * the rebuilt header, 0x00, completes that start code to four bytes. */
uint32_t unpackFuA(Bytes p, Flavor flavor, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    if (p.size() < 2) {
        return RTP_UNPACK_E_PAYLOAD;
    }
    const uint8_t indicator = p[0];
    const uint8_t fuHeader = p[1];
    const bool start = (fuHeader & 0x80) != 0;
    const bool end = (fuHeader & 0x40) != 0;
    const Bytes body = p.subspan(2);
    UnpackOutput out(frame, ctx);
    if (start) {
        const auto nalHeader = static_cast<uint8_t>((indicator & 0xE0) | (fuHeader & 0x1F));
        if (indicator <= 0x1F && (fuHeader & 0x1F) == 0) {
            if (!hasPrefix(p, 2, {0x00, 0x00, 0x01})) {
                return RTP_UNPACK_E_PAYLOAD;
            }
            if (!out.putByte(nalHeader)) {
                return RTP_UNPACK_E_MEM_OVER;
            }
        } else if (!out.fits(sizeof(kStartCode) + 1) || !out.putStartCode() || !out.putByte(nalHeader)) {
            return RTP_UNPACK_E_MEM_OVER;
        }
    } else if (flavor == Flavor::Svac && ctx.accLen == 0) {
        if (!out.passThrough(body)) {
            return RTP_UNPACK_E_MEM_OVER;
        }
        frame.nalEnd = end ? 1 : 0;
        return VEZ_DEMUX_LIB_S_OK;
    }
    if (!out.put(body)) {
        return RTP_UNPACK_E_MEM_OVER;
    }
    frame.nalEnd = (end && !start) ? 1 : 0;
    return VEZ_DEMUX_LIB_S_OK;
}

uint32_t unpackSingle(Bytes p, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    UnpackOutput out(frame, ctx);
    if (!out.putNal(p)) {
        return RTP_UNPACK_E_MEM_OVER;
    }
    frame.nalEnd = 1;
    return VEZ_DEMUX_LIB_S_OK;
}

/* A payload that is already Annex B (begins with a four-byte start code) is taken as is. */
uint32_t unpackAnnexB(Bytes p, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    if (!hasPrefix(p, 0, {0x00, 0x00, 0x00, 0x01})) {
        return RTP_UNPACK_E_PAYLOAD;
    }
    UnpackOutput out(frame, ctx);
    if (!out.put(p)) {
        return RTP_UNPACK_E_MEM_OVER;
    }
    frame.nalEnd = 1;
    return VEZ_DEMUX_LIB_S_OK;
}

uint32_t unpackAvcLike(Bytes p, Flavor flavor, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    if (p.empty()) {
        return RTP_UNPACK_E_PAYLOAD;
    }
    const uint8_t b0 = p[0];
    // A short SVAC sequence header would read as a fragmentation unit by its low bits.
    if (flavor == Flavor::Svac && p.size() < kSvacSequenceHeaderMax && b0 == kSvacSequenceHeader && frame.marker == 0 &&
        frame.timeStamp != frame.lastTs) {
        return unpackSingle(p, frame, ctx);
    }
    const uint8_t type = b0 & 0x1F;
    if (type == kAvcStapA) {
        return unpackAggregate(p, 1, frame, ctx);
    }
    if (type == kAvcFuA) {
        return unpackFuA(p, flavor, frame, ctx);
    }
    if (type >= 1 && type <= 23) {
        return unpackSingle(p, frame, ctx);
    }
    if (type != 0) {
        return RTP_UNPACK_E_PAYLOAD; // 25..27, 29..31
    }
    if (flavor == Flavor::Svac && b0 != 0) {
        return ((b0 >> 2) & 0x0F) == kSvacPictureParameterSet ? unpackSingle(p, frame, ctx) : RTP_UNPACK_E_PAYLOAD;
    }
    return unpackAnnexB(p, frame, ctx);
}

uint32_t unpackHevc(Bytes p, RTP_UNPACK_FRAME_INFO& frame, RTP_UNPACK_CTX& ctx)
{
    if (p.size() < 2) {
        return RTP_UNPACK_E_PAYLOAD;
    }
    const uint8_t type = (p[0] >> 1) & 0x3F;
    if (type == kHevcAggregation) {
        return unpackAggregate(p, 2, frame, ctx);
    }
    if (type == kHevcPaci) {
        // Not read: the packet keeps its place in the numbering and its picture is dropped
        // for it, never taken for lost packets.
        frame.payloadState = RTP_PAYLOAD_REFUSED;
        return VEZ_DEMUX_LIB_S_OK;
    }
    UnpackOutput out(frame, ctx);
    if (type != kHevcFragment) {
        if (!out.putNal(p)) {
            return RTP_UNPACK_E_MEM_OVER;
        }
        ctx.singleNal = 1;
        frame.nalEnd = 1;
        return VEZ_DEMUX_LIB_S_OK;
    }
    if (p.size() < 3) {
        return RTP_UNPACK_E_PAYLOAD;
    }
    const uint8_t fuHeader = p[2];
    if ((fuHeader & 0x80) != 0) {
        const uint8_t nalHeader[2] = {static_cast<uint8_t>((p[0] & 0x81) | ((fuHeader << 1) & 0x7E)), p[1]};
        if (!out.putNal(Bytes(nalHeader, sizeof(nalHeader)))) {
            return RTP_UNPACK_E_MEM_OVER;
        }
    }
    if (p.size() > 3 && !out.put(p.subspan(3))) {
        return RTP_UNPACK_E_MEM_OVER;
    }
    frame.nalEnd = (fuHeader & 0x40) != 0 ? 1 : 0;
    return VEZ_DEMUX_LIB_S_OK;
}

} // namespace
} // namespace streamdemux::rtp

using namespace streamdemux;
using namespace streamdemux::rtp;

extern "C" {

uint32_t RTP_UNPACK_process_h264(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                 RTP_UNPACK_CTX* ctx)
{
    if (!processorArgsValid(payload, frame, ctx)) {
        return RTP_UNPACK_E_NULL;
    }
    return unpackAvcLike(Bytes(payload, length), Flavor::Avc, *frame, *ctx);
}

uint32_t RTP_UNPACK_process_svac(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                 RTP_UNPACK_CTX* ctx)
{
    if (!processorArgsValid(payload, frame, ctx)) {
        return RTP_UNPACK_E_NULL;
    }
    return unpackAvcLike(Bytes(payload, length), Flavor::Svac, *frame, *ctx);
}

uint32_t RTP_UNPACK_process_h265(const uint8_t* payload, uint32_t length, RTP_UNPACK_FRAME_INFO* frame,
                                 RTP_UNPACK_CTX* ctx)
{
    if (!processorArgsValid(payload, frame, ctx)) {
        return RTP_UNPACK_E_NULL;
    }
    return unpackHevc(Bytes(payload, length), *frame, *ctx);
}

} // extern "C"
