// Plane operations of background subtraction: reduction, smoothing, frame difference, mask
// filters, retinex and the still score. Each vector (NEON) form gives the same plane as its
// plain form; pixels outside the computed interior are 0 in both.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include "hmsbgs_internal.h"

namespace {

// Sum of the (2R+1)^2 window around (x, y).
template <int R>
uint32_t window_sum(const uint8_t* in, int32_t w, int32_t x, int32_t y)
{
    // The window must lie inside the plane, so x and y need a margin of R on each side; the
    // callers' loop bounds provide it.
    uint32_t sum = 0;
    for (int dy = -R; dy <= R; ++dy) {
        const uint8_t* row = in + (y + dy) * w + x;
        for (int dx = -R; dx <= R; ++dx) {
            sum += row[dx];
        }
    }
    return sum;
}

// out = f(window sum, centre) on the interior, 0 elsewhere.
template <int R, class F>
void window_op(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, F f)
{
    // The output is cleared before the input is read, so the two planes must not overlap. A frame
    // smaller than the window skips the loops and stays all 0.
    std::memset(out, 0, static_cast<size_t>(w) * h);
    for (int32_t y = R; y < h - R; ++y) {
        for (int32_t x = R; x < w - R; ++x) {
            out[y * w + x] = f(window_sum<R>(in, w, x, y), in[y * w + x]);
        }
    }
}

#if defined(__ARM_NEON)
// Sums of the (2R+1)^2 windows of the eight pixels x..x+7 of row y (16-bit lanes).
template <int R>
uint16x8_t window_sum8(const uint8_t* in, int32_t w, int32_t x, int32_t y)
{
    // Sixteen bits per lane are enough for the windows used here: 25 x 255 = 6375. Each load takes
    // eight bytes, so the last one reaches x + 7 + R, which the caller must keep inside the row.
    uint16x8_t sum = vdupq_n_u16(0);
    for (int dy = -R; dy <= R; ++dy) {
        const uint8_t* row = in + (y + dy) * w + x;
        for (int dx = -R; dx <= R; ++dx) {
            sum = vaddw_u8(sum, vld1_u8(row + dx));
        }
    }
    return sum;
}

// The vector walk of a window operation: eight pixels a step, the row's rest one by one.
template <int R, class V, class F>
void window_op_neon(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, V v, F f)
{
    std::memset(out, 0, static_cast<size_t>(w) * h);
    for (int32_t y = R; y < h - R; ++y) {
        int32_t x = R;
        // The bound keeps both loads and stores inside the row. With w 20 and R 1, steps start at
        // x = 1 and 9, and pixels 17 and 18 are left to the scalar loop. V and F must agree pixel
        // for pixel, or the result would depend on the column.
        for (; x + 8 <= w - R; x += 8) {
            vst1_u8(out + y * w + x, v(window_sum8<R>(in, w, x, y), vld1_u8(in + y * w + x)));
        }
        for (; x < w - R; ++x) {
            out[y * w + x] = f(window_sum<R>(in, w, x, y), in[y * w + x]);
        }
    }
}
#endif

uint8_t smooth3(uint32_t sum, uint8_t)
{
    // Divides by 9 in fixed point, as 7281 / 65536 is just under 1/9. The result therefore falls
    // slightly short: a flat area of 90 sums to 810 and gives 89, and a flat 255 gives 254.
    return static_cast<uint8_t>((sum * 7281u) >> 16);
}

uint8_t majority3(uint32_t sum, uint8_t)
{
    // Works as a majority only for masks of 0 and 1, where the sum is the number of set pixels:
    // five of nine, the centre included.
    return sum >= 5 ? 1 : 0;
}

} // namespace

extern "C" {

void HMSBGS_IMG_down_sampling_2X2(const uint8_t* in, int32_t pitch, int32_t w, int32_t h, uint8_t* out)
{
    // An odd last column or row is dropped. Input rows are pitch bytes apart, while output rows
    // are packed at w / 2. The mean is truncated: 10, 11, 11, 11 sums to 43 and gives 10.
    const int32_t ow = w / 2;
    const int32_t oh = h / 2;
    for (int32_t y = 0; y < oh; ++y) {
        const uint8_t* r0 = in + static_cast<size_t>(2 * y) * pitch;
        const uint8_t* r1 = r0 + pitch;
        for (int32_t x = 0; x < ow; ++x) {
            out[y * ow + x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
        }
    }
}

void HMSBGS_IMG_get_difference_mask(const uint8_t* cur, uint8_t* prev, uint8_t* diff, int32_t n, int32_t t)
{
    for (int32_t i = 0; i < n; ++i) {
        diff[i] = std::abs(cur[i] - prev[i]) > t ? 1 : 0;
        // Stores the current frame as the reference for the next call, after the old value has
        // been compared. The test is strict, so with t = 15 a difference of 15 gives 0 and 16
        // gives 1.
        prev[i] = cur[i];
    }
}

void HMSBGS_IMG_get_difference_mask_ARM(const uint8_t* cur, uint8_t* prev, uint8_t* diff, int32_t n, int32_t t)
{
#if defined(__ARM_NEON)
    // The limit is held in byte lanes, so a threshold outside 0 to 255 takes the plain path; a
    // cast would turn 300 into 44.
    if (t >= 0 && t <= 255) {
        const uint8x16_t limit = vdupq_n_u8(static_cast<uint8_t>(t));
        const uint8x16_t one = vdupq_n_u8(1);
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const uint8x16_t c = vld1q_u8(cur + i);
            const uint8x16_t d = vabdq_u8(c, vld1q_u8(prev + i));
            // A vector comparison yields 0xFF for true, and the AND reduces it to the 1 that the
            // plain form writes.
            vst1q_u8(diff + i, vandq_u8(vcgtq_u8(d, limit), one));
            vst1q_u8(prev + i, c);
        }
        // The plain form finishes the last 0 to 15 pixels, with all three pointers advanced by the
        // same amount.
        HMSBGS_IMG_get_difference_mask(cur + i, prev + i, diff + i, n - i, t);
        return;
    }
#endif
    HMSBGS_IMG_get_difference_mask(cur, prev, diff, n, t);
}

void HMSBGS_IMG_get_high_thd_fg(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t n, int32_t t)
{
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = a[i] - b[i];
        // The sign of t picks the direction: 20 marks pixels where a exceeds b by more than 20,
        // and -20 marks those where it is lower by more than 20. Zero counts as the positive case.
        out[i] = (t >= 0 ? d > t : d < t) ? 1 : 0;
    }
}

void HMSBGS_IMG_AVG_SMOOTH3x3(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
    window_op<1>(in, out, w, h, smooth3);
}

void HMSBGS_IMG_AVG_SMOOTH3x3_ARM(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
#if defined(__ARM_NEON)
    window_op_neon<1>(
        in, out, w, h,
        [](uint16x8_t sum, uint8x8_t) {
            // Must be the same factor as in smooth3, so that vector and scalar columns round
            // alike. The products need 32 bits: 2295 x 7281 is about 16.7 million.
            const uint16x4_t k = vdup_n_u16(7281);
            const uint32x4_t lo = vmull_u16(vget_low_u16(sum), k);
            const uint32x4_t hi = vmull_u16(vget_high_u16(sum), k);
            return vmovn_u16(vcombine_u16(vshrn_n_u32(lo, 16), vshrn_n_u32(hi, 16)));
        },
        smooth3);
#else
    HMSBGS_IMG_AVG_SMOOTH3x3(in, out, w, h);
#endif
}

void HMSBGS_IMG_AVG_SMOOTH3x3_ARM0(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
    HMSBGS_IMG_AVG_SMOOTH3x3_ARM(in, out, w, h);
}

void HMSBGS_IMG_AVG_SMOOTH5x5(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
    // Here the factor is slightly above 1/25, so flat areas keep their value. The largest sum,
    // 6375, still yields 255 after the shift, so the cast loses nothing.
    window_op<2>(in, out, w, h, [](uint32_t sum, uint8_t) { return static_cast<uint8_t>((sum * 2622u) >> 16); });
}

void HMSBGS_MASK_IMG_AVG_SMOOTH3x3(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
    window_op<1>(in, out, w, h, majority3);
}

void HMSBGS_MASK_IMG_AVG_SMOOTH3x3_ARM(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
#if defined(__ARM_NEON)
    // The lane comparison gives 0xFFFF or 0, narrowing keeps 0xFF or 0, and the AND leaves 1 or 0
    // as majority3 returns.
    window_op_neon<1>(
        in, out, w, h,
        [](uint16x8_t sum, uint8x8_t) { return vand_u8(vmovn_u16(vcgeq_u16(sum, vdupq_n_u16(5))), vdup_n_u8(1)); },
        majority3);
#else
    HMSBGS_MASK_IMG_AVG_SMOOTH3x3(in, out, w, h);
#endif
}

void HMSBGS_MASK_IMG_AVG_SMOOTH5x5(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
    // More than 12 means at least 13 of the 25 pixels of a 0/1 mask.
    window_op<2>(in, out, w, h, [](uint32_t sum, uint8_t) -> uint8_t { return sum > 12 ? 1 : 0; });
}

void HMSBGS_COM_dilation_5x5(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int32_t t)
{
    // A set centre stays set whatever its surroundings. The 64-bit cast keeps the comparison
    // signed: a negative t then sets every interior pixel, whereas an unsigned comparison would
    // turn -1 into the largest value.
    window_op<2>(in, out, w, h, [t](uint32_t sum, uint8_t centre) -> uint8_t {
        return centre != 0 || static_cast<int64_t>(sum) > t ? 1 : 0;
    });
}

void HMSBGS_COM_dilation_5x5_ARM(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int32_t t)
{
#if defined(__ARM_NEON)
    // Only thresholds that fit a 16-bit lane go this way; negative or larger ones use the plain
    // form, which gives the same plane.
    if (t >= 0 && t <= 0xFFFF) {
        const uint16_t limit = static_cast<uint16_t>(t);
        window_op_neon<2>(
            in, out, w, h,
            [limit](uint16x8_t sum, uint8x8_t centre) {
                const uint8x8_t over = vmovn_u16(vcgtq_u16(sum, vdupq_n_u16(limit)));
                // Testing the centre against itself fills the lane with ones wherever it is
                // nonzero, which stands for `centre != 0`.
                const uint8x8_t set = vtst_u8(centre, centre);
                return vand_u8(vorr_u8(over, set), vdup_n_u8(1));
            },
            [t](uint32_t sum, uint8_t centre) -> uint8_t {
                return centre != 0 || static_cast<int64_t>(sum) > t ? 1 : 0;
            });
        return;
    }
#endif
    HMSBGS_COM_dilation_5x5(in, out, w, h, t);
}

void HMSBGS_COM_dilation_3x3(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int32_t t)
{
    // Unlike the 5x5 form, the centre has no privilege, so set pixels can vanish: a lone pixel of
    // value 1 sums to 1 and is cleared when t is 1.
    window_op<1>(in, out, w, h,
                 [t](uint32_t sum, uint8_t) -> uint8_t { return static_cast<int64_t>(sum) > t ? 1 : 0; });
}

void HMSBGS_COM_gaussian_filter3x3(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
    // The weights add up to 1 and are powers of two, so the float sum is exact and a flat area
    // keeps its value; other fractions are cut off.
    static const float k[3][3] = {
        {1 / 16.f, 1 / 8.f, 1 / 16.f}, {1 / 8.f, 1 / 4.f, 1 / 8.f}, {1 / 16.f, 1 / 8.f, 1 / 16.f}};
    std::memset(out, 0, static_cast<size_t>(w) * h);
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            float s = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    s += k[dy + 1][dx + 1] * in[(y + dy) * w + x + dx];
                }
            }
            out[y * w + x] = static_cast<uint8_t>(std::min(s, 255.0f));
        }
    }
}

void HMSBGS_COM_gaussian_filter5x5(const uint8_t* in, uint8_t* out, int32_t w, int32_t h)
{
    static const float row[3][5] = {{0.004f, 0.015f, 0.026f, 0.015f, 0.004f},
                                    {0.015f, 0.059f, 0.095f, 0.059f, 0.015f},
                                    {0.026f, 0.095f, 0.15f, 0.095f, 0.026f}};
    std::memset(out, 0, static_cast<size_t>(w) * h);
    for (int32_t y = 2; y < h - 2; ++y) {
        for (int32_t x = 2; x < w - 2; ++x) {
            float s = 0;
            for (int dy = -2; dy <= 2; ++dy) {
                // The kernel is symmetric, so three rows serve five: dy of -2 and 2 use row 0, -1
                // and 1 use row 1, and 0 uses row 2.
                const float* k = row[2 - std::abs(dy)];
                for (int dx = -2; dx <= 2; ++dx) {
                    s += k[dx + 2] * in[(y + dy) * w + x + dx];
                }
            }
            // These weights add up to about 1.006, so a flat 255 sums to roughly 256.5. The limit
            // is needed because converting a float beyond the range of uint8_t is undefined.
            out[y * w + x] = static_cast<uint8_t>(std::min(s, 255.0f));
        }
    }
}

void HMSBGS_COM_init_table_val(int32_t* table1, int32_t* table2, int32_t scale, int32_t gain)
{
    for (int i = 0; i < 256; ++i) {
        // Adding 1 before the logarithm keeps it defined at 0 and makes entry 0 equal 0. Both
        // tables share this truncated value, so equal inputs cancel in the filter and leave only
        // the offset of 700. Scale and gain must keep gain * (l + 700) * 64 within int32_t.
        const int32_t l = i == 0 ? 0 : static_cast<int32_t>(scale * std::log(static_cast<double>(i + 1)));
        table1[i] = gain * (l + 700) * 64;
        table2[i] = gain * l * 64;
    }
}

void HMSBGS_COM_retinex_filter(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, const int32_t* t1,
                               const int32_t* t2)
{
    window_op<2>(in, out, w, h, [t1, t2](uint32_t sum, uint8_t centre) -> uint8_t {
        // The mean never exceeds 255, so it stays within the 256 table entries.
        const uint32_t m = (sum * 2622u) >> 16;
        // The difference of logarithms compares the centre with its surroundings. With the tables
        // built above and a gain of 200, a flat area gives 200 * 700 * 64 >> 16 = 136 whatever its
        // brightness; brighter centres go up, darker ones down, and the clamp cuts both ends.
        const int32_t v = (t1[centre] - t2[m]) >> 16;
        return static_cast<uint8_t>(std::clamp(v, 0, 255));
    });
}

void HMSBGS_COM_retinex_filter_ARM(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, const int32_t* t1,
                                   const int32_t* t2)
{
    // Table look-ups do not vectorise: the windows are summed as in the plain form.
    HMSBGS_COM_retinex_filter(in, out, w, h, t1, t2);
}

void HMSBGS_IMG_PRE_update_still_score(const uint8_t* M, const uint8_t* D, uint8_t* T, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        // The score climbs by 1 per call and falls by 10, held within 0 to 255. Reaching 200 from
        // 0 takes 200 calls in a row, and losing it takes 20. M must be exactly 1; any other
        // nonzero value counts as a miss.
        if (M[i] == 1 && D[i] == 0) {
            T[i] = static_cast<uint8_t>(std::min(T[i] + 1, 255));
        } else {
            T[i] = T[i] < 10 ? 0 : static_cast<uint8_t>(T[i] - 10);
        }
    }
}

void HMSBGS_IMG_PRE_update_still_score_ARM(const uint8_t* M, const uint8_t* D, uint8_t* T, int32_t n)
{
#if defined(__ARM_NEON)
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const uint8x16_t t = vld1q_u8(T + i);
        const uint8x16_t still =
            vandq_u8(vceqq_u8(vld1q_u8(M + i), vdupq_n_u8(1)), vceqq_u8(vld1q_u8(D + i), vdupq_n_u8(0)));
        // Saturating arithmetic replaces the scalar limits: 255 + 1 stays 255 and 5 - 10 becomes
        // 0. Both results are computed, and the mask picks one per byte.
        vst1q_u8(T + i, vbslq_u8(still, vqaddq_u8(t, vdupq_n_u8(1)), vqsubq_u8(t, vdupq_n_u8(10))));
    }
    HMSBGS_IMG_PRE_update_still_score(M + i, D + i, T + i, n - i);
#else
    HMSBGS_IMG_PRE_update_still_score(M, D, T, n);
#endif
}

void HMSBGS_IMG_bith_fg_statistics(const uint8_t* a, const uint8_t* b, int32_t n, uint32_t counts[4])
{
    counts[0] = counts[1] = counts[2] = counts[3] = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = a[i] - b[i];
        // The counts are nested, not separate bands: a difference of 50 adds to counts[0] and
        // counts[1], while -20 adds only to counts[2]. Exactly 10 or -10 adds to none.
        counts[0] += d > 10;
        counts[1] += d > 45;
        counts[2] += d < -10;
        counts[3] += d < -45;
    }
}

void HMSBGS_IMG_avg_value(const uint8_t* a, const uint8_t* b, int32_t n, float* meanA, float* meanB, float* weighted)
{
    // The weighted value is the mean of a with |a - b| as weight, so unchanged pixels have no say:
    // a of 100 and 200 against b of 100 and 190 gives 2000 / 10 = 200, while the plain mean is
    // 150. The products need 64 bits, as 255 x 255 per pixel can pass 32 bits after about 66000
    // pixels. Empty input gives 0 throughout, and equal planes give a weighted value of 0.
    uint64_t sumA = 0, sumB = 0, sumAD = 0, sumD = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t d = static_cast<uint32_t>(std::abs(a[i] - b[i]));
        sumA += a[i];
        sumB += b[i];
        sumAD += static_cast<uint64_t>(a[i]) * d;
        sumD += d;
    }
    *meanA = n > 0 ? static_cast<float>(sumA) / static_cast<float>(n) : 0.0f;
    *meanB = n > 0 ? static_cast<float>(sumB) / static_cast<float>(n) : 0.0f;
    *weighted = sumD > 0 ? static_cast<float>(sumAD) / static_cast<float>(sumD) : 0.0f;
}

} // extern "C"
