/* Whether an RTP payload is one a video payloader of the stream type writes: the one judge of
 * packets whose payload type does not tell (a new source in another type, a dump's first video
 * packets). */
#include "rtp_jpeg_header.h"
#include "rtp_unpack.h"
#include "rtp_video_source.h"

namespace {

constexpr uint8_t kForbiddenBit = 0x80;

/* A NAL unit header an H.264 encoder writes: not the data partitions (types 2 to 4, of the
 * Extended profile no camera sends, and what an RTX payload's original sequence number often
 * looks like), and an IDR picture or a parameter set with nal_ref_idc not 0 (H.264 7.4.1). */
bool fitsH264Unit(uint8_t header)
{
    constexpr uint8_t kIdr = 5, kSps = 7, kPps = 8;
    const uint8_t type = header & 0x1F;
    const bool referenced = (header & 0x60) != 0;
    if ((header & kForbiddenBit) != 0 || type == 0 || type > 23 || (type >= 2 && type <= 4))
        return false;
    return referenced || (type != kIdr && type != kSps && type != kPps);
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
        return len >= 3 && (p[1] & kFuReserved) == 0 &&
               fitsH264Unit(static_cast<uint8_t>((p[0] & 0x60) | (p[1] & 0x1F)));
    return fitsH264Unit(p[0]);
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

namespace streamdemux::rtp {

bool payloadBeginsKey(uint32_t streamType, std::span<const uint8_t> payload)
{
    const uint8_t* p = payload.data();
    const size_t len = payload.size();
    switch (streamType) {
    case RTP_STREAM_H264: {
        constexpr uint8_t kIdr = 5, kSps = 7, kStapA = 24, kFuA = 28;
        const auto key = [](uint8_t type) { return type == kIdr || type == kSps; };
        if (len < 2)
            return false;
        const uint8_t type = p[0] & 0x1F;
        if (type == kStapA)
            return len >= 4 && key(p[3] & 0x1F);
        if (type == kFuA)
            return (p[1] & 0x80) != 0 && key(p[1] & 0x1F);
        return key(type);
    }
    case RTP_STREAM_H265: {
        constexpr uint8_t kFirstIrap = 16, kLastIrap = 21, kVps = 32, kSps = 33, kAggregation = 48, kFragment = 49;
        const auto key = [&](uint8_t type) {
            return (type >= kFirstIrap && type <= kLastIrap) || type == kVps || type == kSps;
        };
        if (len < 3)
            return false;
        const uint8_t type = (p[0] >> 1) & 0x3F;
        if (type == kAggregation)
            return len >= 5 && key((p[4] >> 1) & 0x3F);
        if (type == kFragment)
            return (p[2] & 0x80) != 0 && key(p[2] & 0x3F);
        return key(type);
    }
    case RTP_STREAM_MJPEG:
        return len > 4 && p[1] == 0 && p[2] == 0 && p[3] == 0; // a picture's first fragment (offset 0)
    default:
        return false;
    }
}

} // namespace streamdemux::rtp
