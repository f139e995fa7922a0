// SVAC frame class and sequence header.
#include <array>
#include <cstdio>
#include <span>

#include "es_bit_reader.h"
#include "es_parsers.h"

namespace {

using streamdemux::es::callerBytes;

// Floor of log2 for every byte value (entry 0 unused).
constexpr std::array<uint8_t, 256> kLog2Table = [] {
    // Zero-filled, which already gives the right entry for 1. Going upwards, each value adds one
    // to the entry of its half, so that entry must be ready first: 2 gives 1, 4 gives 2, 255 gives
    // 7.
    std::array<uint8_t, 256> table{};
    for (unsigned v = 2; v < 256; ++v)
        table[v] = static_cast<uint8_t>(table[v / 2] + 1);
    return table;
}();

// Narrows the value to one byte, counting the bits shifted out, then looks up the rest: 0x1234
// becomes 0x12 with 8 counted, and the table adds 4 for 12. Zero gives 0, the same as one, so
// callers must rule it out beforehand.
uint32_t DSP_SVACDEC_log2(uint32_t value)
{
    uint32_t result = 0;
    if (value >= 0x10000) {
        value >>= 16;
        result += 16;
    }
    if (value >= 0x100) {
        value >>= 8;
        result += 8;
    }
    return result + kLog2Table[value];
}

// Reverses the four bytes of a word.
uint32_t DSP_SVACDEC_dword_swap(uint32_t word)
{
    return (word >> 24) | ((word >> 8) & 0x0000FF00u) | ((word << 8) & 0x00FF0000u) | (word << 24);
}

// Bit reader over an SVAC unit, most significant bit first; usableBits excludes the trailing
// stop bit and zero bits. Every bit past the unit reads as zero.
struct SvacBitstream {
    // Not owned; the bytes must outlive the reader.
    std::span<const uint8_t> buf;
    size_t position = 0; // bits taken
    size_t usableBits = 0;
};

// The window code fetches its bytes through this check, which is what lets position run past the
// unit without a read outside the buffer.
uint8_t svacByte(const SvacBitstream& bs, size_t index)
{
    return index < bs.buf.size() ? bs.buf[index] : 0;
}

// The 32-bit window at byte `at`: the four bytes loaded as a little-endian word and swapped, so
// that the first byte of the stream is the most significant.
uint32_t svacWindow(const SvacBitstream& bs, size_t at)
{
    const uint32_t loaded = uint32_t{svacByte(bs, at)} | uint32_t{svacByte(bs, at + 1)} << 8 |
                            uint32_t{svacByte(bs, at + 2)} << 16 | uint32_t{svacByte(bs, at + 3)} << 24;
    return DSP_SVACDEC_dword_swap(loaded);
}

// The next n bits (0..32) without taking them.
uint32_t svacPeek(const SvacBitstream& bs, unsigned n)
{
    if (n == 0)
        return 0;
    const size_t at = bs.position / 8;
    // A fifth byte is needed because up to 7 bits of the first may already be taken: 7 + 32 = 39
    // bits. At position 13 with n = 5 the window starts at byte 1, 5 bits are used up, and the
    // shift is 40 - 5 - 5 = 30.
    const uint64_t window = uint64_t{svacWindow(bs, at)} << 8 | svacByte(bs, at + 4);
    const unsigned shift = 40 - static_cast<unsigned>(bs.position % 8) - n;
    // The mask is built in 64 bits because n may be 32, a shift a 32-bit type does not allow.
    return static_cast<uint32_t>((window >> shift) & ((uint64_t{1} << n) - 1));
}

void svacSkip(SvacBitstream& bs, size_t bits)
{
    constexpr size_t kMaxPosition = SIZE_MAX / 2;
    // Saturates instead of wrapping, so a reader past the end can never come back to the start of
    // the unit.
    bs.position = bits > kMaxPosition - bs.position ? kMaxPosition : bs.position + bits;
}

void DSP_SVACDEC_init_bitstream(SvacBitstream& bs, std::span<const uint8_t> buf)
{
    bs.buf = buf;
    bs.position = 0;
    size_t last = buf.size();
    while (last > 0 && buf[last - 1] == 0)
        --last;
    if (last == 0) {
        bs.usableBits = buf.size() * 8;
        return;
    }
    const uint8_t byte = buf[last - 1];
    const unsigned trailing = static_cast<unsigned>(__builtin_ctz(byte));
    bs.usableBits = last * 8 - trailing - 1;
}

// n bits (0..32) from the byte-swapped window.
uint32_t DSP_SVACDEC_get_bits(SvacBitstream& bs, unsigned n)
{
    const uint32_t value = svacPeek(bs, n);
    svacSkip(bs, n);
    return value;
}

// ue(v) of up to 32 bits; a window of 32 zero bits holds no code and gives 0xFFFFFFFF.
uint32_t DSP_SVAC_get_ue(SvacBitstream& bs)
{
    // The position of the highest set bit gives the number of leading zeros; the code is then read
    // as zeros + 1 bits, less one. For 00110 that is two zeros, then 110 = 6, so 5. The largest
    // real code gives 0xFFFFFFFE, which keeps 0xFFFFFFFF free as the mark for no code.
    const uint32_t window = svacPeek(bs, 32);
    if (window == 0) {
        svacSkip(bs, 32);
        return 0xFFFFFFFFu;
    }
    const unsigned zeros = 31 - DSP_SVACDEC_log2(window);
    svacSkip(bs, zeros);
    return DSP_SVACDEC_get_bits(bs, zeros + 1) - 1;
}

constexpr size_t kStartCodeSize = 3;
constexpr size_t kMinSliceBytes = 15;
constexpr size_t kSliceHeaderBytes = 7;

enum FrameClass : int32_t { kClassI = 0, kClassP = 1, kClassB = 2 };

// Values outside the known range, including the 0xFFFFFFFF of a missing code, count as B.
int32_t classOfSliceType(uint32_t sliceType)
{
    if (sliceType == 2 || sliceType == 5)
        return kClassI;
    if (sliceType == 0 || sliceType == 3)
        return kClassP;
    return kClassB;
}

} // namespace

extern "C" {

int32_t DSP_SVAC_GetFrameType(const uint8_t* buf, int32_t length, int32_t* frameType)
{
    const std::span<const uint8_t> bytes = callerBytes(buf, length);
    if (frameType == nullptr || bytes.size() <= kStartCodeSize)
        return -1;
    // The bound keeps the NAL header byte after the start code inside the buffer.
    for (size_t at = 0; at + kStartCodeSize < bytes.size(); ++at) {
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 1)
            continue;
        // The unit type lies in bits 2 to 5 of the header byte: 0x0C gives 3.
        const uint32_t nalType = (bytes[at + kStartCodeSize] >> 2) & 0x0F;
        if (nalType < 1 || nalType > 4)
            continue;
        if (nalType >= 3) {
            *frameType = kClassI;
            return 0;
        }
        // Returns 0 without storing a class; a caller notices this only by presetting the
        // variable. The check also guarantees that the 4 + 7 bytes used below exist, which subspan
        // requires.
        if (bytes.size() - at < kMinSliceBytes)
            return 0;
        SvacBitstream bs;
        DSP_SVACDEC_init_bitstream(bs, bytes.subspan(at + kStartCodeSize + 1, kSliceHeaderBytes));
        // These values are dropped, but they must be taken in this order to reach the slice type.
        // If the type starts beyond the 7 header bytes, it reads as no code and ends as class B.
        DSP_SVAC_get_ue(bs);
        DSP_SVACDEC_get_bits(bs, 8);
        if (nalType == 2) {
            *frameType = kClassI;
            return 0;
        }
        DSP_SVAC_get_ue(bs);
        *frameType = classOfSliceType(DSP_SVAC_get_ue(bs));
        return 0;
    }
    return -1;
}

int32_t DSP_SVAC_InterpretSequenceHdr(const uint8_t* buf, int32_t length, SVAC_SEQ_INFO* info)
{
    if (buf == nullptr) {
        std::printf("<DEMUX_ERR>\nERROR! there is an error input memory!\n");
        return SVAC_HDR_ERR_NULL_BUFFER;
    }
    if (info == nullptr || info->format == nullptr) {
        std::printf("<DEMUX_ERR>\nERROR! there is a null input param!\n");
        return SVAC_HDR_ERR_NULL_PARAM;
    }
    SvacBitstream bs;
    DSP_SVACDEC_init_bitstream(bs, callerBytes(buf, length));
    // Nothing is checked between the reads, since bits past the end come back as zero. The fields
    // up to the width serve only to move the reader forward.
    DSP_SVACDEC_get_bits(bs, 8);
    DSP_SVACDEC_get_bits(bs, 8);
    DSP_SVAC_get_ue(bs);
    DSP_SVACDEC_get_bits(bs, 2);
    DSP_SVAC_get_ue(bs);
    DSP_SVAC_get_ue(bs);
    // Sizes are coded in units of 16 less one: 43 gives 44 * 16 = 704. A missing code wraps to a
    // size of 0, still with a normal return.
    info->width = (DSP_SVAC_get_ue(bs) + 1) * 16;
    info->height = (DSP_SVAC_get_ue(bs) + 1) * 16;
    // The stream bit means progressive, so it is inverted.
    info->format->interlaced = DSP_SVACDEC_get_bits(bs, 1) ? 0 : 1;
    DSP_SVACDEC_get_bits(bs, 1);
    if (DSP_SVACDEC_get_bits(bs, 1)) {
        info->width *= 2;
        info->height *= 2;
    }
    uint32_t frameRate = 0;
    if (DSP_SVACDEC_get_bits(bs, 1)) { // timing information follows
        if (DSP_SVACDEC_get_bits(bs, 1)) {
            const uint32_t unitsInTick = DSP_SVACDEC_get_bits(bs, 32);
            const uint32_t timeScale = DSP_SVACDEC_get_bits(bs, 32);
            DSP_SVACDEC_get_bits(bs, 1);
            // Whole-number division drops the fraction: 25999 / 1000 gives 25.
            frameRate = unitsInTick != 0 ? timeScale / unitsInTick : 0;
        }
        // Leaves before the rate is stored, though width, height and interlaced have already been
        // written; with a return of 0 the record is only partly filled.
        if (DSP_SVACDEC_get_bits(bs, 1))
            return 0;
        DSP_SVAC_get_ue(bs);
    }
    info->format->frameRate = frameRate;
    return 1;
}

} // extern "C"
