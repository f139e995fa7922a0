// Dot-product kernels over signed 8-bit values with 32-bit sums. On the device they run on
// NEON: 8 values at a time, 16-bit products, four 32-bit partial sums. Elsewhere a portable
// path gives the same sums. The NEON forms read n rounded up to a multiple of 8.
#include "dfr_errors.h"
#include "face_compare.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

int blocksOf8(int n)
{
    return n <= 0 ? 0 : (n + 7) / 8;
}

#if defined(__ARM_NEON)

int32_t dot8(int n, const int8_t* a, const int8_t* b)
{
    int32x4_t acc = vdupq_n_s32(0);
    const int blocks = blocksOf8(n);
    int i = 0;
    for (; i + 2 <= blocks; i += 2) {
        const int16x8_t p0 = vmull_s8(vld1_s8(a + 8 * i), vld1_s8(b + 8 * i));
        const int16x8_t p1 = vmull_s8(vld1_s8(a + 8 * i + 8), vld1_s8(b + 8 * i + 8));
        acc = vpadalq_s16(acc, p0);
        acc = vpadalq_s16(acc, p1);
    }
    if (i < blocks)
        acc = vpadalq_s16(acc, vmull_s8(vld1_s8(a + 8 * i), vld1_s8(b + 8 * i)));
    const int32x2_t half = vadd_s32(vget_low_s32(acc), vget_high_s32(acc));
    return vget_lane_s32(vpadd_s32(half, half), 0);
}

// Products of 8-bit rows and a 16-bit vector, each cut to its low 16 bits before summing.
int32_t dot8x16(int n, const int8_t* a, const int16_t* b)
{
    int32x4_t acc = vdupq_n_s32(0);
    const int blocks = blocksOf8(n);
    for (int i = 0; i < blocks; ++i) {
        const int16x8_t wide = vmovl_s8(vld1_s8(a + 8 * i));
        acc = vpadalq_s16(acc, vmulq_s16(wide, vld1q_s16(b + 8 * i)));
    }
    const int32x2_t half = vadd_s32(vget_low_s32(acc), vget_high_s32(acc));
    return vget_lane_s32(vpadd_s32(half, half), 0);
}

#else

// The same sums: a product of two 8-bit values always fits 16 bits, and 32-bit lanes that
// wrap as the vector registers do add up to the plain sum. Two blocks of 8 at a time with one
// lane per position, a shape the compiler vectorises at -O2; an odd last block on its own.
int32_t dot8(int n, const int8_t* a, const int8_t* b)
{
    uint32_t lane[16] = {};
    const int blocks = blocksOf8(n);
    int i = 0;
    for (; i + 2 <= blocks; i += 2, a += 16, b += 16)
        for (int j = 0; j < 16; ++j)
            lane[j] += static_cast<uint32_t>(int32_t{a[j]} * int32_t{b[j]});
    if (i < blocks)
        for (int j = 0; j < 8; ++j)
            lane[j] += static_cast<uint32_t>(int32_t{a[j]} * int32_t{b[j]});
    uint32_t sum = 0;
    for (uint32_t v : lane)
        sum += v;
    return static_cast<int32_t>(sum);
}

int32_t dot8x16(int n, const int8_t* a, const int16_t* b)
{
    const int count = 8 * blocksOf8(n);
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum +=
            static_cast<uint32_t>(int32_t{static_cast<int16_t>(static_cast<uint16_t>(int32_t{a[i]} * int32_t{b[i]}))});
    return static_cast<int32_t>(sum);
}

#endif

} // namespace

extern "C" uint32_t ZF_Cmp_Dot_Neon(int n, const int8_t* a, const int8_t* b, int32_t* out)
{
    if (a == nullptr || b == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    *out = dot8(n, a, b);
    return 1;
}

extern "C" uint32_t ZF_Cmp_Dot_C(int n, const int8_t* a, const int8_t* b, int32_t* out)
{
    if (a == nullptr || b == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    uint32_t sum = 0; // wraps as a 32-bit register does
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int j = 0; j < 16; ++j)
            sum += static_cast<uint32_t>(int32_t{a[i + j]} * int32_t{b[i + j]});
    for (; i < n; ++i)
        sum += static_cast<uint32_t>(int32_t{a[i]} * int32_t{b[i]});
    *out = static_cast<int32_t>(sum);
    return 1;
}

extern "C" uint32_t ZF_Cmp_SGEMV_Neon_v2(int n, const int8_t* rows, int stride, int count, const int8_t* vector,
                                         int32_t* out)
{
    if (rows == nullptr || vector == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    for (int r = 0; r < count; ++r)
        out[r] = dot8(n, rows + static_cast<ptrdiff_t>(r) * stride, vector);
    return 1;
}

extern "C" uint32_t ZF_Cmp_SGEMV_Neon(int n, const int8_t* rows, int stride, int count, const int16_t* vector,
                                      int32_t* out)
{
    if (rows == nullptr || vector == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    for (int r = 0; r < count; ++r)
        out[r] = dot8x16(n, rows + static_cast<ptrdiff_t>(r) * stride, vector);
    return 1;
}

extern "C" uint32_t ZF_Cmp_SGEMM_Neon_v2(int n, const int8_t* rows, int stride, int count, const int8_t* vectors,
                                         int vectorStride, int m, int32_t* out)
{
    if (rows == nullptr || vectors == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    for (int j = 0; j < m; ++j)
        ZF_Cmp_SGEMV_Neon_v2(n, rows, stride, count, vectors + static_cast<ptrdiff_t>(j) * vectorStride,
                             out + static_cast<ptrdiff_t>(j) * count);
    return 1;
}

extern "C" uint32_t ZF_Cmp_SGEMM_Neon(int n, const int8_t* rows, int stride, int count, const int16_t* vectors,
                                      int vectorStride, int m, int32_t* out)
{
    if (rows == nullptr || vectors == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    for (int j = 0; j < m; ++j)
        ZF_Cmp_SGEMV_Neon(n, rows, stride, count, vectors + static_cast<ptrdiff_t>(j) * vectorStride,
                          out + static_cast<ptrdiff_t>(j) * count);
    return 1;
}
