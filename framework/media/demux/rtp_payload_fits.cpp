/* Whether an RTP payload is one a video payloader of the stream type writes: the one judge of
 * packets whose payload type does not tell (a new source in another type, a dump's first video
 * packets). */
#include "rtp_unpack.h"

namespace {

constexpr uint8_t kForbiddenBit = 0x80;

bool fitsH264(const uint8_t* p, uint32_t len)
{
    constexpr uint8_t kStapA = 24, kFuA = 28;
    if (len < 2 || (p[0] & kForbiddenBit) != 0)
        return false;
    const uint8_t type = p[0] & 0x1F;
    return (type >= 1 && type <= kStapA) || type == kFuA;
}

bool fitsH265(const uint8_t* p, uint32_t len)
{
    constexpr uint8_t kLastNal = 40, kAggregation = 48, kFragment = 49, kPaci = 50;
    if (len < 3 || (p[0] & kForbiddenBit) != 0)
        return false;
    const uint32_t layer = (uint32_t{p[0] & 1u} << 5) | (p[1] >> 3);
    const uint32_t temporalIdPlus1 = p[1] & 7u;
    const uint8_t type = (p[0] >> 1) & 0x3F;
    return layer == 0 && temporalIdPlus1 != 0 &&
           (type <= kLastNal || type == kAggregation || type == kFragment || type == kPaci);
}

// The RFC 2435 main header: type 0 or 1 (plus 64 with restart markers), a picture size given.
bool fitsJpeg(const uint8_t* p, uint32_t len)
{
    constexpr uint32_t kMainHeader = 8;
    if (len <= kMainHeader)
        return false;
    const uint8_t type = p[4] & ~0x40u;
    return type <= 1 && p[6] != 0 && p[7] != 0;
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
