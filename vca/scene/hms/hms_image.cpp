// Image utilities: 10-bit bilinear and two-pass cubic resizing, down-sampling, and the integer
// BT.601 conversion of YUV 4:2:0 to packed BGR.
#include <algorithm>
#include <cstring>

#include "hms_image.h"
#include "hms_types.h"

namespace {

// There are 1025 entries so that both ends of the 0..1024 weight range have one.
struct PairTable {
    int32_t v[1025][2];
};

// Each pair adds up to 1024: the first is the weight of the next sample, the second that of the
// current one.
constexpr PairTable linear_table()
{
    PairTable t{};
    for (int k = 0; k <= 1024; ++k) {
        t.v[k][0] = k;
        t.v[k][1] = 1024 - k;
    }
    return t;
}

// Cubic convolution kernel with coefficient -0.75: it is 1 at 0 and 0 at distances 1 and 2, so a
// position that falls on a sample returns that sample. The absolute value is written out to keep
// the function constexpr.
constexpr float cubic(float x)
{
    const float a = x < 0 ? -x : x;
    if (a <= 1.0f) {
        return 1.25f * a * a * a - 2.25f * a * a + 1.0f;
    }
    if (a < 2.0f) {
        return -0.75f * a * a * a + 3.75f * a * a - 6.0f * a + 3.0f;
    }
    return 0.0f;
}

// Holds the weights for the distances f and 1 + f, scaled by 1024. At k = 512 these are cubic(0.5)
// = 0.59375, stored as 608, and cubic(1.5) = -0.09375, stored as -96.
constexpr PairTable cubic_table()
{
    PairTable t{};
    for (int k = 0; k <= 1024; ++k) {
        const float f = static_cast<float>(k) / 1024.0f;
        t.v[k][0] = static_cast<int32_t>(1024.0f * cubic(f));
        t.v[k][1] = static_cast<int32_t>(1024.0f * cubic(1.0f + f));
    }
    return t;
}

constexpr PairTable kLinear = linear_table();
constexpr PairTable kCubic = cubic_table();

// The 64-phase cubic taps of the two-pass resize, for samples j - 1, j, j + 1, j + 2.
constexpr int16_t kTaps[4][64] = {
    {0,   -10, -20, -28, -36, -43, -50, -56, -62, -67, -71, -75, -78, -81, -83, -85, -86, -87, -88, -88, -88, -87,
     -86, -85, -83, -82, -80, -78, -75, -73, -70, -67, -65, -62, -59, -56, -52, -49, -46, -43, -40, -37, -34, -31,
     -29, -26, -23, -21, -19, -16, -14, -12, -11, -9,  -7,  -6,  -5,  -4,  -3,  -2,  -2,  -1,  -1,  -1},
    {1024, 1025, 1024, 1020, 1017, 1011, 1005, 998, 990, 981, 970, 959, 947, 934, 920, 906,
     891,  875,  858,  841,  824,  804,  785,  766, 746, 727, 706, 685, 663, 643, 621, 599,
     576,  554,  532,  510,  488,  466,  444,  422, 401, 380, 359, 338, 317, 297, 277, 257,
     238,  219,  201,  183,  166,  149,  132,  116, 101, 86,  72,  58,  45,  33,  21,  10},
    {0,   10,  21,  33,  45,  58,  72,  86,  101, 116, 132, 149, 166, 183, 201,  219,  238,  257,  277,  297, 317, 338,
     359, 380, 401, 422, 444, 466, 488, 510, 532, 554, 578, 599, 621, 643, 663,  685,  706,  727,  746,  766, 785, 804,
     824, 841, 858, 875, 891, 906, 920, 934, 947, 959, 970, 981, 990, 998, 1005, 1011, 1017, 1020, 1024, 1025},
    {0,   -1,  -1,  -1,  -2,  -2,  -3,  -4,  -5,  -6,  -7,  -9,  -11, -12, -14, -16, -19, -21, -23, -26, -29, -31,
     -34, -37, -40, -43, -46, -49, -52, -56, -59, -62, -65, -67, -70, -73, -75, -78, -80, -82, -83, -85, -86, -87,
     -88, -88, -88, -87, -86, -85, -83, -81, -78, -75, -71, -67, -62, -56, -50, -43, -36, -28, -20, -10},
};

// One cubic pass over `count` lines of `srcLen` samples (stride between samples `step`).
void cubic_pass(const uint8_t* src, int32_t srcLen, int32_t srcSample, int32_t srcLine, uint8_t* dst, int32_t dstLen,
                int32_t dstSample, int32_t dstLine, int32_t lines)
{
    // Positions are counted in 1/1024 of a source sample. The start offset lines up the centres of
    // both pictures: going from 8 samples to 4, the step is 2048 and the start 512, so the first
    // output lies midway between samples 0 and 1. When enlarging, the start is negative.
    const int32_t step = static_cast<int32_t>(1024.0f * static_cast<float>(srcLen) / static_cast<float>(dstLen));
    const int32_t start =
        static_cast<int32_t>(1024.0f * static_cast<float>(srcLen - dstLen) / (2.0f * static_cast<float>(dstLen)));
    for (int32_t line = 0; line < lines; ++line) {
        const uint8_t* in = src + static_cast<size_t>(line) * srcLine;
        uint8_t* out = dst + static_cast<size_t>(line) * dstLine;
        for (int32_t i = 0; i < dstLen; ++i) {
            const int32_t q = start + i * step;
            // The shift rounds down for negative positions too. Going from 4 samples to 8, the
            // first q is -256, which gives j = -1 and phase 48, a quarter sample before sample 0.
            const int32_t j = q >> 10;
            const int32_t phase = (q >> 4) & 63;
            int32_t sum = 0;
            for (int t = 0; t < 4; ++t) {
                // Taps that reach past either end use the edge sample again, which keeps the reads
                // inside the line.
                const int32_t s = std::clamp(j - 1 + t, 0, srcLen - 1);
                sum += kTaps[t][phase] * in[s * srcSample];
            }
            // The outer taps are negative, so a sharp edge can push the sum below 0 or above 255;
            // without the clamp the byte would wrap.
            out[i * dstSample] = static_cast<uint8_t>(std::clamp(sum >> 10, 0, 255));
        }
    }
}

} // namespace

extern "C" {

int32_t hms_linear_coeff_tab[1025][2];
int32_t hms_cubic_coeff_tab[1025][2];

} // extern "C"

namespace {

// Fills the exported tables from the compile-time ones when the library is loaded.
const bool kTablesFilled = [] {
    std::memcpy(hms_linear_coeff_tab, kLinear.v, sizeof(kLinear.v));
    std::memcpy(hms_cubic_coeff_tab, kCubic.v, sizeof(kCubic.v));
    return true;
}();

} // namespace

extern "C" {

// Bilinear resize that maps output 0 to source 0, without the centre offset of
// HMS_COM_img_resize_V2. Both planes are packed, with no padding between rows. Going from width 4
// to 8, stepX is 512, so x = 3 lands at 1536, halfway between samples 1 and 2.
int32_t HMS_COM_img_resize(const uint8_t* src, uint8_t* dst, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH)
{
    if (src == nullptr || dst == nullptr) {
        return HMS_ERR_NULL;
    }
    // A zero size has no step to divide by.
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) {
        return HMS_ERR_NULL;
    }
    if (srcW == dstW && srcH == dstH) {
        std::memcpy(dst, src, static_cast<size_t>(srcW) * srcH);
        return HMS_OK;
    }
    // Rounding the step down keeps the last position inside the source, so sx and sy need no
    // clamp.
    const int32_t stepX = srcW * 1024 / dstW;
    const int32_t stepY = srcH * 1024 / dstH;
    for (int32_t y = 0; y < dstH; ++y) {
        const int32_t py = y * stepY;
        const int32_t sy = py >> 10;
        const int32_t fy = py & 1023;
        // The last row has no successor and is blended with itself; the last column is handled the
        // same way below.
        const int32_t sy1 = sy + 1 < srcH ? sy + 1 : sy;
        for (int32_t x = 0; x < dstW; ++x) {
            const int32_t px = x * stepX;
            const int32_t sx = px >> 10;
            const int32_t fx = px & 1023;
            if (fx == 0 && fy == 0) {
                dst[y * dstW + x] = src[sy * srcW + sx];
                continue;
            }
            const int32_t sx1 = sx + 1 < srcW ? sx + 1 : sx;
            const int32_t p00 = src[sy * srcW + sx];
            const int32_t p10 = src[sy * srcW + sx1];
            const int32_t p01 = src[sy1 * srcW + sx];
            const int32_t p11 = src[sy1 * srcW + sx1];
            const int32_t wx = hms_linear_coeff_tab[fx][0];
            const int32_t wy = hms_linear_coeff_tab[fy][0];
            // Each of the two weights carries 10 bits, hence the shift by 20. The weights of the
            // four samples add up to 1 << 20, so the sum is at most 255 << 20, which fits 32 bits,
            // and the result needs no clamp.
            const int32_t v =
                ((1024 - wx) * ((1024 - wy) * p00 + wy * p01) + wx * (wy * p11 + (1024 - wy) * p10)) >> 20;
            dst[y * dstW + x] = static_cast<uint8_t>(v);
        }
    }
    return HMS_OK;
}

// Resizes the rows into scratch and then the columns into dst. The scratch plane must hold dstW *
// srcH bytes and must be given even when equal sizes make this a plain copy.
int32_t HMS_COM_img_resize_V2(const uint8_t* src, uint8_t* dst, uint8_t* scratch, int32_t srcW, int32_t srcH,
                              int32_t dstW, int32_t dstH)
{
    if (src == nullptr || dst == nullptr || scratch == nullptr) {
        return HMS_ERR_NULL;
    }
    // A zero size has no step to divide by.
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) {
        return HMS_ERR_NULL;
    }
    if (srcW == dstW && srcH == dstH) {
        std::memcpy(dst, src, static_cast<size_t>(srcW) * srcH);
        return HMS_OK;
    }
    cubic_pass(src, srcW, 1, srcW, scratch, dstW, 1, dstW, srcH);
    // The strides trade places: samples of a column are dstW apart and neighbouring columns 1
    // apart, so the same pass now runs vertically.
    cubic_pass(scratch, srcH, dstW, 1, dst, dstH, dstW, 1, dstW);
    return HMS_OK;
}

// The pitch applies to the source only; the output is packed at width / 2. An odd last column or
// row is dropped, and the mean is rounded down: 1, 2, 2, 2 gives 7 >> 2 = 1.
void HMS_COM_down_sampling_2X2_pitch(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t pitch)
{
    for (int32_t y = 0; y < height / 2; ++y) {
        const uint8_t* r0 = src + static_cast<size_t>(2 * y) * pitch;
        const uint8_t* r1 = r0 + pitch;
        for (int32_t x = 0; x < width / 2; ++x) {
            dst[y * (width / 2) + x] =
                static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
        }
    }
}

void HMS_COM_down_sampling_2X2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height)
{
    HMS_COM_down_sampling_2X2_pitch(dst, src, width, height, width);
}

void HMS_COM_down_sampling_4x4_pitch(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height, int32_t pitch)
{
    const int32_t ow = width / 4;
    for (int32_t k = 0; 4 * k + 4 < height; ++k) {
        for (int32_t x = 0; x < ow; ++x) {
            int32_t sum = 0;
            for (int32_t dy = 0; dy < 4; ++dy) {
                for (int32_t dx = 0; dx < 4; ++dx) {
                    sum += src[static_cast<size_t>(4 * k + dy) * pitch + 4 * x + dx];
                }
            }
            // Sixteen samples add up to at most 4080, so the shift by 4 gives their mean, rounded
            // down, within a byte.
            dst[k * ow + x] = static_cast<uint8_t>(sum >> 4);
        }
    }
}

void HMS_COM_down_sampling_4x4(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height)
{
    HMS_COM_down_sampling_4x4_pitch(dst, src, width, height, width);
}

// Fixed-point conversion with 8 fraction bits, where the 128 rounds to nearest. Luma 16 maps to 0
// and 235 to 255 when both chroma values are 128. The argument first drives blue and second drives
// red, so the caller must pass the planes in that order, whichever comes first in memory.
void HMS_COM_yuv_to_bgr_pixel(uint8_t y, uint8_t first, uint8_t second, uint8_t* bgr)
{
    const int32_t c = 298 * (y - 16);
    const int32_t d = first - 128;
    const int32_t e = second - 128;
    // Strong chroma drives the sum out of the byte range on either side, so each channel is
    // clamped before the cast.
    bgr[0] = static_cast<uint8_t>(std::clamp((c + 516 * d + 128) >> 8, 0, 255));
    bgr[1] = static_cast<uint8_t>(std::clamp((c - 100 * d - 208 * e + 128) >> 8, 0, 255));
    bgr[2] = static_cast<uint8_t>(std::clamp((c + 409 * e + 128) >> 8, 0, 255));
}

void HMS_COM_yv12_to_bgr(uint8_t* dst, const uint8_t* luma, const uint8_t* first, const uint8_t* second, int32_t width,
                         int32_t height)
{
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Each 2x2 block of pixels shares one chroma sample. In a picture 8 wide, pixel (5,3)
            // uses 1 * 4 + 2 = 6. The chroma rows are packed at width / 2, so the width has to be
            // even for the last column to stay in its own row.
            const int32_t ci = (y / 2) * (width / 2) + x / 2;
            HMS_COM_yuv_to_bgr_pixel(luma[y * width + x], first[ci], second[ci], dst + 3 * (y * width + x));
        }
    }
}

} // extern "C"
