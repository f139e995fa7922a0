/* Whether an RTP payload is one a video payloader of the stream type writes: the one judge of
 * packets whose payload type does not tell (a new source in another type, a dump's first video
 * packets). */
#include "rtp_jpeg_header.h"
#include "rtp_unpack.h"

namespace {

constexpr uint8_t kForbiddenBit = 0x80;

bool fitsH264Unit(uint8_t header)
{
    const uint8_t type = header & 0x1F;
    return (header & kForbiddenBit) == 0 && type >= 1 && type <= 23;
}

/* Aggregation units from at on, each behind its 16-bit size, filling the payload exactly. */
template <typename FitsUnit>
bool fitsAggregation(const uint8_t* p, uint32_t len, uint32_t at, uint32_t headerLen, FitsUnit fitsUnit)
{
    if (at >= len)
        return false;
    while (at < len) {
        if (at + 2 > len)
            return false;
        const uint32_t size = (uint32_t{p[at]} << 8) | p[at + 1];
        if (size < headerLen || at + 2 + size > len || !fitsUnit(p + at + 2))
            return false;
        at += 2 + size;
    }
    return true;
}

bool fitsH264(const uint8_t* p, uint32_t len)
{
    constexpr uint8_t kStapA = 24, kFuA = 28;
    constexpr uint8_t kFuReserved = 0x20;
    if (len < 2 || (p[0] & kForbiddenBit) != 0)
        return false;
    const uint8_t type = p[0] & 0x1F;
    if (type == kStapA)
        return fitsAggregation(p, len, 1, 1, [](const uint8_t* unit) { return fitsH264Unit(unit[0]); });
    if (type == kFuA)
        return len >= 3 && (p[1] & kFuReserved) == 0 && fitsH264Unit(p[1] & 0x1F);
    return type >= 1 && type < kStapA;
}

bool fitsH265Header(const uint8_t* p, uint8_t lastType)
{
    const uint32_t layer = (uint32_t{p[0] & 1u} << 5) | (p[1] >> 3);
    const uint32_t temporalIdPlus1 = p[1] & 7u;
    return (p[0] & kForbiddenBit) == 0 && layer == 0 && temporalIdPlus1 != 0 && ((p[0] >> 1) & 0x3F) <= lastType;
}

bool fitsH265(const uint8_t* p, uint32_t len)
{
    constexpr uint8_t kLastNal = 40, kAggregation = 48, kFragment = 49, kPaci = 50;
    if (len < 3 || !fitsH265Header(p, kPaci))
        return false;
    const uint8_t type = (p[0] >> 1) & 0x3F;
    if (type == kAggregation)
        return fitsAggregation(p, len, 2, 2, [](const uint8_t* unit) { return fitsH265Header(unit, kLastNal); });
    if (type == kFragment)
        return len >= 4 && (p[2] & 0x3F) <= kLastNal;
    return type <= kLastNal || type == kPaci;
}

// The RFC 2435 main header: a picture type the unpacker reads, a picture size given.
bool fitsJpeg(const uint8_t* p, uint32_t len)
{
    namespace jpeg = streamdemux::rtp::jpeg;
    if (len <= jpeg::kMainHeaderLen)
        return false;
    const jpeg::MainHeader h = jpeg::readMainHeader(streamdemux::Bytes(p, len));
    return jpeg::pictureTypeOf(h.type) != nullptr && h.width != 0 && h.height != 0;
}

} // namespace

extern "C" uint32_t RtpUnpack_PayloadFits(uint32_t streamType, const uint8_t* payload, uint32_t len)
{
    if (payload == nullptr)
        return 0;
    switch (streamType) {
    case RTP_STREAM_H264:
        return fitsH264(payload, len) ? 1 : 0;
    case RTP_STREAM_H265:
        return fitsH265(payload, len) ? 1 : 0;
    case RTP_STREAM_MJPEG:
        return fitsJpeg(payload, len) ? 1 : 0;
    default:
        return 0;
    }
}
