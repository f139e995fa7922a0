// JPEG picture size and encoder quality estimate.
#include <array>
#include <cstdio>
#include <span>

#include "byte_cursor.h"
#include "es_bit_reader.h"
#include "es_parsers.h"

namespace {

using media::be16At;
using streamdemux::es::callerBytes;

// The marker walk stays this far before the end of the data.
constexpr size_t kWalkMargin = 128;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kSof2 = 0xC2;
constexpr uint8_t kDqt = 0xDB;

constexpr size_t kMinQuantSearch = 69;
constexpr size_t kQuantValueOffset = 5;
constexpr size_t kQuantSpan = 52;

// Segments passed over by their length on the way to the frame header.
bool isSkippedSegment(uint8_t marker)
{
    return marker == 0x01 || (marker >= 0xC3 && marker <= 0xD7) || (marker >= 0xD9 && marker <= 0xDD) ||
           (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Quantisation tables of the common (IJG) encoder invert to its quality setting: for quality
// q the scale is 5000 / q below 50, else 200 - 2q, and a value is (base * scale + 50) / 100
// clamped to 1..255. Entries no quality produces hold kNoQuality; where two qualities give
// the same value the lower one is kept.
constexpr uint32_t kNoQuality = 0xFFFF;

constexpr uint32_t scaledQuantValue(uint32_t base, uint32_t quality)
{
    const uint32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    const uint32_t value = (base * scale + 50) / 100;
    return value < 1 ? 1 : (value > 255 ? 255 : value);
}

constexpr std::array<uint32_t, 256> qualityTable(uint32_t base, uint32_t lowest, uint32_t highest)
{
    std::array<uint32_t, 256> table{};
    table.fill(kNoQuality);
    for (uint32_t quality = highest; quality >= lowest; --quality)
        table[scaledQuantValue(base, quality)] = quality;
    return table;
}

// By the value at zigzag position 51 (base 104) for qualities 21..100, and by the value at
// zigzag position 5 (base 10) for qualities 1..20, where the first saturates at 255.
constexpr std::array<uint32_t, 256> jpgQuality1 = qualityTable(104, 21, 100);
constexpr std::array<uint32_t, 256> jpgQuality2 = qualityTable(10, 1, 20);
static_assert(jpgQuality1[1] == 100 && jpgQuality1[52] == 75 && jpgQuality1[104] == 50 && jpgQuality1[248] == 21);
static_assert(jpgQuality2[25] == 20 && jpgQuality2[100] == 5 && jpgQuality2[255] == 1);

} // namespace

extern "C" {

int32_t DSP_JPEGDEC_Get_Image_Size(const uint8_t* buf, int32_t length, JPEG_SIZE* size)
{
    if (size != nullptr)
        *size = JPEG_SIZE{0, 0};
    const std::span<const uint8_t> bytes = callerBytes(buf, length);
    if (size == nullptr || bytes.size() <= kWalkMargin)
        return -1;
    const size_t limit = bytes.size() - kWalkMargin;
    size_t pos = 0;
    while (pos < limit) {
        if (bytes[pos] != 0xFF) {
            ++pos;
            continue;
        }
        while (pos < limit && bytes[pos] == 0xFF)
            ++pos; // fill bytes
        if (pos >= limit)
            break;
        const uint8_t marker = bytes[pos];
        if (marker == 0x00 || marker == kSoi) { // stuffing, start of image
            ++pos;
            continue;
        }
        if (marker >= kSof0 && marker <= kSof2) {
            // Marker code, length (2), precision (1), height (2), width (2).
            size->height = be16At(bytes, pos + 4);
            size->width = be16At(bytes, pos + 6);
            return marker == kSof2 ? 2 : 0;
        }
        if (!isSkippedSegment(marker))
            return -1;
        pos += 1 + be16At(bytes, pos + 1);
    }
    return -1;
}

int32_t DSP_search_quant_header(const uint8_t* buf, int32_t length)
{
    const std::span<const uint8_t> bytes = callerBytes(buf, length);
    if (bytes.size() < kMinQuantSearch)
        return -1;
    for (size_t at = 0; at + 6 <= bytes.size(); ++at) {
        if (bytes[at] != 0xFF || bytes[at + 1] != kDqt)
            continue;
        if (size_t{be16At(bytes, at + 2)} + 2 > bytes.size())
            return -1;
        const size_t offset = at + kQuantValueOffset + ((bytes[at + 4] >> 3) & 1u);
        if (offset + kQuantSpan > bytes.size())
            return -1;
        return static_cast<int32_t>(offset);
    }
    return -1;
}

int32_t DSP_JPEG_quality_calculate(const uint8_t* q)
{
    if (q == nullptr)
        return 0;
    const uint32_t quality = q[51] == 255 ? jpgQuality2[q[5]] : jpgQuality1[q[51]];
    if (quality == kNoQuality) {
        std::printf("<DEMUX_ERR>jpg quality err\n");
        return 0;
    }
    return static_cast<int32_t>(quality);
}

} // extern "C"
