// NeighborEltwise and TanH layers. NeighborEltwise takes the element-wise maximum of each pair
// of neighbouring signed 16-bit planes and requantises it: blocks of eight in 16-bit NEON lanes
// (rounding shifts, saturating left shift, products wrapping at 16 bits), the tail of a plane
// in 64-bit integers (truncating shifts, one saturation at the end). TanH applies tanh to every
// element and requantises.
#include <cmath>
#include <cstdint>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "custnn_fixed_layers.h"

namespace {

#if !defined(__ARM_NEON)
// The shift a NEON lane applies: the bottom byte of the 16-bit lane, signed.
int shiftOf(int32_t v)
{
    return static_cast<int8_t>(static_cast<int16_t>(v));
}

// Plain forms of the lane operations, for builds without NEON.
int16_t roundingShift(int16_t t, int shift) // vrshl: left when positive, rounding right when negative
{
    if (shift >= 0)
        return static_cast<int16_t>(static_cast<uint16_t>(shift >= 16 ? 0 : static_cast<uint32_t>(t) << shift));
    const int n = -shift > 40 ? 40 : -shift;
    return static_cast<int16_t>((static_cast<int64_t>(t) + (int64_t{1} << (n - 1))) >> n);
}
int16_t saturatingLeft(int16_t t, int shift) // vqshl, shift >= 0
{
    const int64_t v = static_cast<int64_t>(t) * (int64_t{1} << (shift > 40 ? 40 : shift));
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
int16_t truncatingRight(int16_t t, int shift) // vshl with a negative shift
{
    const int n = -shift > 40 ? 40 : -shift;
    return static_cast<int16_t>(static_cast<int64_t>(t) >> n);
}
int16_t wrapMul(int16_t a, int32_t b)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)));
}
#endif

// Eight lanes of the block path.
void block8(const int16_t* a, const int16_t* b, int16_t* out, int32_t mIn, int32_t sIn, int32_t d, int32_t mOut,
            int32_t sOut)
{
#if defined(__ARM_NEON)
    int16x8_t x = vmaxq_s16(vld1q_s16(a), vld1q_s16(b));
    x = vmulq_s16(x, vdupq_n_s16(static_cast<int16_t>(mIn)));
    x = vrshlq_s16(x, vdupq_n_s16(static_cast<int16_t>(-sIn)));
    x = d >= 0 ? vqshlq_s16(x, vdupq_n_s16(static_cast<int16_t>(d)))
               : vshlq_s16(x, vdupq_n_s16(static_cast<int16_t>(d)));
    x = vmulq_s16(x, vdupq_n_s16(static_cast<int16_t>(mOut)));
    x = vrshlq_s16(x, vdupq_n_s16(static_cast<int16_t>(-sOut)));
    vst1q_s16(out, x);
#else
    const int dShift = shiftOf(d);
    for (int l = 0; l < 8; ++l) {
        int16_t x = a[l] > b[l] ? a[l] : b[l];
        x = wrapMul(x, mIn);
        x = roundingShift(x, shiftOf(-sIn));
        x = d >= 0 ? (dShift >= 0 ? saturatingLeft(x, dShift) : truncatingRight(x, dShift))
                   : truncatingRight(x, dShift);
        x = wrapMul(x, mOut);
        x = roundingShift(x, shiftOf(-sOut));
        out[l] = x;
    }
#endif
}

int64_t shiftTail(int64_t p, int32_t s) // >> s when s > 0, else << -s
{
    if (s > 0)
        return p >> (s > 62 ? 62 : s);
    const int n = -s > 40 ? 40 : -s;
    return static_cast<int64_t>(static_cast<uint64_t>(p) << n);
}

int16_t tail(int16_t x, int32_t mIn, int32_t sIn, int32_t d, int32_t mOut, int32_t sOut)
{
    int64_t p = static_cast<int64_t>(x) * mIn;
    p = shiftTail(p, sIn);
    p = shiftTail(p, -d);
    p = p * mOut;
    p = shiftTail(p, sOut);
    return static_cast<int16_t>(p < -32768 ? -32768 : (p > 32767 ? 32767 : p));
}

constexpr uint32_t kSixteenBit = 2;
constexpr uint32_t kUnsigned = 1;

} // namespace

extern "C" int32_t CUSTNN_NBELTWISE_Core(const uint32_t* params, const int16_t* in, uint32_t inBytes, int16_t* out,
                                         uint32_t outBytes, int32_t mIn, int32_t sIn, int32_t mOut, int32_t sOut)
{
    if (params == nullptr || in == nullptr || out == nullptr)
        return -1;
    const uint32_t inFormat = params[CUSTNN_NB_IN_FORMAT];
    const uint32_t outFormat = params[CUSTNN_NB_OUT_FORMAT];
    if ((inFormat & kSixteenBit) == 0 || (inFormat & kUnsigned) != 0 || (outFormat & kSixteenBit) == 0 ||
        (outFormat & kUnsigned) != 0 || params[CUSTNN_NB_GROUP] != 2)
        return -1;
    const uint64_t count =
        static_cast<uint64_t>(params[CUSTNN_NB_DIM0]) * params[CUSTNN_NB_DIM0 + 1] * params[CUSTNN_NB_DIM0 + 2];
    const uint32_t planes = params[CUSTNN_NB_PLANES];
    // An odd plane count would pair the last plane with memory past the input; planes and
    // their output must lie inside the buffers.
    if (planes % 2 != 0 || count * planes * 2 > inBytes || count * (planes / 2) * 2 > outBytes)
        return -1;
    const int32_t d =
        static_cast<int32_t>(params[CUSTNN_NB_OUT_SHIFT]) - static_cast<int32_t>(params[CUSTNN_NB_IN_SHIFT]);
    for (uint32_t j = 0; j < planes; j += 2) {
        const int16_t* a = in + j * count;
        const int16_t* b = a + count;
        int16_t* o = out + (j / 2) * count;
        uint64_t k = 0;
        for (; k + 8 <= count; k += 8)
            block8(a + k, b + k, o + k, mIn, sIn, d, mOut, sOut);
        for (; k < count; ++k)
            o[k] = tail(a[k] > b[k] ? a[k] : b[k], mIn, sIn, d, mOut, sOut);
    }
    return 0;
}

extern "C" void CUSTNN_TANH_Core(const uint32_t* params, const int16_t* in, uint32_t inBytes, uint32_t inItemBytes,
                                 int16_t* out, uint32_t outBytes, uint32_t outItemBytes, float inFactor,
                                 float outFactor)
{
    if (params == nullptr || in == nullptr || out == nullptr)
        return;
    const float g = static_cast<float>((1.0 / static_cast<double>(inFactor)) /
                                       std::pow(2.0, static_cast<double>(params[CUSTNN_TANH_IN_SHIFT])));
    const float h = static_cast<float>(std::pow(2.0, static_cast<double>(params[CUSTNN_TANH_OUT_SHIFT]))) * outFactor;
    const uint64_t perItem = inItemBytes / 2;
    const uint64_t inStride = inItemBytes / 2;
    const uint64_t outStride = outItemBytes / 2;
    for (uint64_t r = 0; r < params[CUSTNN_TANH_ITEMS]; ++r) {
        // Items run only while they lie inside both buffers.
        if ((r * inStride + perItem) * 2 > inBytes || (r * outStride + perItem) * 2 > outBytes)
            break;
        const int16_t* x = in + r * inStride;
        int16_t* y = out + r * outStride;
        for (uint64_t e = 0; e < perItem; ++e) {
            const float v = static_cast<float>(x[e]) * g;
            const float t = static_cast<float>(std::tanh(static_cast<double>(v)));
            const double scaled = static_cast<double>(t * h) + 0.5;
            y[e] = scaled > 32767.0 ? int16_t{32767}
                                    : (scaled < -32768.0 ? int16_t{-32768} : static_cast<int16_t>(scaled));
        }
    }
}
