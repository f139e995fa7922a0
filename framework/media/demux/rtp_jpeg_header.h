/* The headers in front of an RTP/JPEG packet's scan data (RFC 2435; internal to streamdemux):
 * the one reader of them, for the unpacker and the judge of payloads. */
#ifndef RTP_JPEG_HEADER_H
#define RTP_JPEG_HEADER_H

#include <cstddef>
#include <cstdint>

#include "demux_bytes.h"
#include "jpeg_header_types.h"

namespace streamdemux::rtp::jpeg {

inline constexpr size_t kMainHeaderLen = 8;
inline constexpr size_t kRestartHeaderLen = 4;
inline constexpr uint32_t kBlock = 8; // width and height travel in units of 8 pixels
// Types 64..127 are types 0..63 whose scan keeps its restart markers: a restart marker header
// follows the main header.
inline constexpr uint8_t kRestartTypes = 64;
inline constexpr uint8_t kFirstDynamicType = 128; // 128..255: defined out of band, never read

// A picture type the rebuilt header can declare: its luma sampling (the chroma components are
// sampled once per MCU) and the height of its MCU, which is 16 pixels wide.
struct PictureType {
    uint8_t type;
    uint8_t lumaSampling;
    uint32_t mcuHeight;
};
inline constexpr uint32_t kMcuWidth = 16;
inline constexpr PictureType kPictureTypes[] = {
    {0, JPEG_LUMA_422, 8},  // luma 2 x 1
    {1, JPEG_LUMA_420, 16}, // luma 2 x 2
};

// The picture type a type byte names, in its plain or restart-marker form; null for one not read.
inline const PictureType* pictureTypeOf(uint8_t type)
{
    if (type >= kFirstDynamicType) {
        return nullptr;
    }
    const uint8_t plain = type >= kRestartTypes ? static_cast<uint8_t>(type - kRestartTypes) : type;
    for (const PictureType& t : kPictureTypes) {
        if (t.type == plain) {
            return &t;
        }
    }
    return nullptr;
}

inline bool hasRestartMarkers(uint8_t type)
{
    return type >= kRestartTypes && type < kFirstDynamicType;
}

struct MainHeader {
    uint32_t fragmentOffset;
    uint8_t type;
    uint8_t q;
    uint32_t width; // pixels; 0 when the header leaves it to the stream's descriptors
    uint32_t height;
};

// The main header (check `has(kMainHeaderLen)` first: a short one reads as zeros).
inline MainHeader readMainHeader(Bytes p)
{
    media::ByteCursor c(p);
    c.skip(1); // type-specific
    MainHeader h{};
    h.fragmentOffset = c.be24();
    h.type = c.u8();
    h.q = c.u8();
    h.width = c.u8() * kBlock;
    h.height = c.u8() * kBlock;
    return h;
}

} // namespace streamdemux::rtp::jpeg

#endif /* RTP_JPEG_HEADER_H */
