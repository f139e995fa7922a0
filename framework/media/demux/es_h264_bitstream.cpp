// The H.264 bit reader: a left-aligned 32-bit cache refilled byte by byte.
#include <cstdio>

#include "es_parsers.h"

namespace {

// Serves fixed-length and exp-Golomb reads from an H.264 payload, dropping emulation-prevention
// bytes on the way. The next unread bit sits at the top of the cache, and refill() adds bytes
// below the valid ones. DSP_H264_init_bitstream_x must run first; past the end, reads give zeros.
constexpr uint32_t kMaxLeadingZeros = 16;

// An emulation-prevention byte: 0x03 after two zero bytes of the same buffer.
bool isEmulationPrevention(const AVC_Bitstream* bs)
{
    // The distance check comes before the look back, so nothing ahead of the buffer is touched. 00
    // 00 03 01 is read as 00 00 01.
    return *bs->next == 0x03 && bs->next - bs->start >= 2 && bs->next[-1] == 0 && bs->next[-2] == 0;
}

void refill(AVC_Bitstream* bs)
{
    while (bs->validBits <= 24 && bs->next < bs->end) {
        if (isEmulationPrevention(bs)) {
            ++bs->next;
            continue;
        }
        // The loop condition keeps the shift at 0 or more: with 8 valid bits, the byte lands 16
        // bits up, right below them.
        bs->cache |= uint32_t{*bs->next} << (24 - bs->validBits);
        bs->validBits += 8;
        ++bs->next;
    }
}

// Up to 24 bits; the cache is refilled before and after.
uint32_t takeBits(AVC_Bitstream* bs, uint32_t n)
{
    refill(bs);
    // n must be 1 to 24: a shift by 32 is undefined, and a refill guarantees no more than 25 bits.
    const uint32_t value = bs->cache >> (32 - n);
    bs->cache <<= n;
    // Held at 0 because the unsigned difference would wrap past the end.
    bs->validBits = bs->validBits > n ? bs->validBits - n : 0;
    refill(bs);
    return value;
}

} // namespace

extern "C" {

void DSP_H264_init_bitstream_x(AVC_Bitstream* bs, const uint8_t* buf, int32_t length)
{
    if (bs == nullptr)
        return;
    if (buf == nullptr || length < 0)
        length = 0;
    bs->start = buf;
    bs->end = buf + length;
    bs->next = buf;
    bs->validBits = 0;
    bs->cache = 0;
    refill(bs);
}

uint32_t DSP_H264_GetVLCN_x(AVC_Bitstream* bs, int32_t n)
{
    if (bs == nullptr) {
        std::printf("<DEMUX_ERR>AVC_Bitstream is NULL\n");
        return 0xFFFFFFFFu;
    }
    if (n <= 0)
        return 0;
    if (n > 32)
        n = 32;
    const uint32_t bits = static_cast<uint32_t>(n);
    if (bits <= 24)
        return takeBits(bs, bits);
    // 30 bits are read as 14 and then 16.
    const uint32_t high = takeBits(bs, bits - 16);
    return (high << 16) | takeBits(bs, 16);
}

int32_t DSP_H264_GetVLCSymbol_x(AVC_Bitstream* bs, uint32_t* info)
{
    if (bs == nullptr) {
        std::printf("<DEMUX_ERR>AVC_Bitstream is NULL\n");
        if (info != nullptr)
            *info = 0;
        return 1;
    }
    uint32_t zeros = 0;
    while (zeros < kMaxLeadingZeros && DSP_H264_GetVLCN_x(bs, 1) == 0)
        ++zeros;
    const uint32_t bits = DSP_H264_GetVLCN_x(bs, static_cast<int32_t>(zeros));
    if (info != nullptr)
        *info = bits;
    // Zeros, stop bit and as many info bits: two zeros give 5.
    return static_cast<int32_t>(2 * (zeros + 1) - 1);
}

uint32_t DSP_H264_read_linfo_x(int32_t length, uint32_t info)
{
    const int32_t half = length > 0 ? length / 2 : 0;
    // A shift of 32 or more would be undefined.
    if (half >= 32)
        return 0xFFFFFFFFu;
    return (1u << half) + info - 1;
}

} // extern "C"
