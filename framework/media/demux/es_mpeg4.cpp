// MPEG-4 part 2: video object layer header and start-code classification.
#include <span>

#include "es_bit_reader.h"
#include "es_parsers.h"

namespace {

using streamdemux::es::callerBytes;
using streamdemux::es::MsbBitReader;

constexpr size_t kMinBuffer = 12;
// Counted from the first byte of the start code, which leaves nine bytes for the header itself.
constexpr size_t kMinVolBytes = 13;
constexpr size_t kStartCodeSize = 4;
constexpr uint8_t kVopStartCode = 0xB6;
constexpr uint8_t kVosStartCode = 0xB0;
constexpr uint32_t kExtendedPar = 15;
constexpr uint32_t kVbvParameterBits = 79;
constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kShapeBinaryOnly = 2;
constexpr uint32_t kShapeGrayscale = 3;
constexpr uint32_t kMinSize = 32;
constexpr uint32_t kMaxSize = 2048;

// Reads three bytes without a bounds check; the callers make sure that at + 2 lies inside the
// data.
bool isStartCode(std::span<const uint8_t> bytes, size_t at)
{
    return bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
}

// Bits needed for a vop_time_increment: ceil(log2(resolution)), at least 1.
unsigned timeIncrementBits(uint32_t resolution)
{
    // A resolution of 30 needs 5 bits, as 2^5 = 32 is the first power that reaches it; 0 and 1
    // both give 1.
    unsigned bits = 1;
    while (bits < 32 && (uint64_t{1} << bits) < resolution)
        ++bits;
    return bits;
}

// The header after the video_object_layer_start_code; 0 when it cannot be used.
int32_t parseVol(std::span<const uint8_t> vol, VIDEO_INFO* info)
{
    // Fields have no fixed offsets, so each optional part must be skipped by its exact width. info
    // is filled along the way and may be partly written when the result is 0.
    MsbBitReader r(vol);
    r.skip(1); // random_accessible_vol
    r.skip(8); // video_object_type_indication
    uint32_t verid = 1;
    if (r.readFlag()) { // is_object_layer_identifier
        verid = r.read(4);
        r.skip(3); // video_object_layer_priority
    }
    if (r.read(4) == kExtendedPar)
        r.skip(16);     // par_width, par_height
    if (r.readFlag()) { // vol_control_parameters
        r.skip(2);      // chroma_format
        info->lowDelay = static_cast<uint8_t>(r.read(1));
        if (r.readFlag()) { // vbv_parameters
            // Checked before the skip, so that a header cut off inside the block is given up here.
            if (r.position() + kVbvParameterBits > r.bitLength())
                return 0;
            r.skip(kVbvParameterBits);
        }
    } else {
        info->lowDelay = 1;
    }
    const uint32_t shape = r.read(2);
    // The extension field is present only for grayscale shape in versions other than 1.
    if (verid != 1 && shape == kShapeGrayscale)
        r.skip(4); // video_object_layer_shape_extension
    r.skip(1);     // marker
    const uint32_t resolution = r.read(16);
    // Ticks per second are stored as they stand, except that 1 is stored as 0.
    info->frameRate = resolution == 1 ? 0.0f : static_cast<float>(resolution);
    r.skip(1);        // marker
    if (r.readFlag()) // fixed_vop_rate
        r.skip(timeIncrementBits(resolution));
    if (shape == kShapeBinaryOnly)
        return 0;
    if (shape == kShapeRectangular) {
        r.skip(1);
        info->width = static_cast<uint16_t>(r.read(13));
        r.skip(1);
        info->height = static_cast<uint16_t>(r.read(13));
        r.skip(1);
        info->interlaced = static_cast<uint8_t>(r.read(1));
    }
    // Both limits are inclusive, so 32 and 2048 pass.
    const bool sizeOk =
        info->width >= kMinSize && info->width <= kMaxSize && info->height >= kMinSize && info->height <= kMaxSize;
    return sizeOk ? 1 : 0;
}

} // namespace

extern "C" {

int32_t DSP_seek_video_info_m4v(const uint8_t* buf, int32_t length, VIDEO_INFO* info)
{
    if (info == nullptr)
        return 0;
    // Cleared before the data is checked, so it is 0 even when no header is found.
    info->interlaced = 0;
    const std::span<const uint8_t> bytes = callerBytes(buf, length);
    if (bytes.size() < kMinBuffer)
        return 0;
    for (size_t at = 0; at + 5 <= bytes.size(); ++at) {
        if (!isStartCode(bytes, at))
            continue;
        const uint8_t code = bytes[at + 3];
        // A picture ahead of any layer header ends the search.
        if (code == kVopStartCode)
            return 0;
        // Layer start codes are 0x20 to 0x2F; the search goes on past others.
        if (code < 0x20 || code > 0x2F)
            continue;
        if (bytes.size() - at < kMinVolBytes)
            return 0;
        return parseVol(bytes.subspan(at + kStartCodeSize), info);
    }
    return 0;
}

int32_t DSP_check_frame_head_m4v(const uint8_t* buf, int32_t length)
{
    // Five bytes are needed, because the coding type sits in the byte after the start code.
    const std::span<const uint8_t> bytes = callerBytes(buf, length);
    if (bytes.size() <= 4 || !isStartCode(bytes, 0))
        return 0;
    switch (bytes[3]) {
    case kVopStartCode: {
        static constexpr int32_t kByCodingType[4] = {3, 2, 1, 4};
        return kByCodingType[bytes[4] >> 6];
    }
    case kVosStartCode:
        return 5;
    default:
        // Other start codes share the value 4 with S pictures.
        return 4;
    }
}

} // extern "C"
