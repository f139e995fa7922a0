/* MPEG-2 CRC_32 of the program-stream muxer (polynomial 0x04C11DB7). The table is kept
 * byte-reversed so that the loop can run over a byte-reversed register without shifting
 * the bytes into place first. */
#include <array>
#include <cstdint>

#include "psmux.h"

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

constexpr uint32_t byteSwap(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

constexpr std::array<uint32_t, 257> makeTable()
{
    std::array<uint32_t, 257> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
        }
        table[i] = byteSwap(crc);
    }
    table[256] = 1;
    return table;
}

constexpr std::array<uint32_t, 257> kTable = makeTable();
static_assert(kTable[1] == byteSwap(kPolynomial), "table entry 1 is the polynomial");

} // namespace

#define PSMUX_T1(i) kTable[(i)]
#define PSMUX_T4(i) PSMUX_T1(i), PSMUX_T1((i) + 1), PSMUX_T1((i) + 2), PSMUX_T1((i) + 3)
#define PSMUX_T16(i) PSMUX_T4(i), PSMUX_T4((i) + 4), PSMUX_T4((i) + 8), PSMUX_T4((i) + 12)
#define PSMUX_T64(i) PSMUX_T16(i), PSMUX_T16((i) + 16), PSMUX_T16((i) + 32), PSMUX_T16((i) + 48)

extern "C" const uint32_t PSMUX_CTX[257] = {PSMUX_T64(0), PSMUX_T64(64), PSMUX_T64(128), PSMUX_T64(192), PSMUX_T1(256)};

#undef PSMUX_T64
#undef PSMUX_T16
#undef PSMUX_T4
#undef PSMUX_T1

extern "C" uint32_t PSMUX_mpeg2_crc_dsp(const uint8_t* bytes, uint32_t length)
{
    uint32_t reversed = 0xFFFFFFFFu; // the register, byte-reversed
    if (bytes != nullptr) {
        for (uint32_t i = 0; i < length; ++i) {
            reversed = (reversed >> 8) ^ PSMUX_CTX[(reversed ^ bytes[i]) & 0xFFu];
        }
    }
    return byteSwap(reversed);
}
