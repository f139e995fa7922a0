// Fixed-point to float conversions: each element becomes element x 2^-shift.
#include "nt_cnn_common.h"
#include "nt_cnn_errors.h"

namespace {

// Keeps the shift of 1u within 32 bits in both directions.
constexpr int32_t kMaxShift = 30;

// The factor of a shift in -30..30 (a negative shift multiplies).
float factorOf(int32_t shift)
{
    // Powers of two up to 2^30 and their reciprocals are exact in float, so the factor adds no
    // rounding: shift 3 gives 0.125 and shift -2 gives 4.
    if (shift >= 0)
        return 1.0f / static_cast<float>(1u << shift);
    return static_cast<float>(1u << -shift);
}

// Pointers are checked before the shift, even when count is 0; a zero or negative count then
// succeeds and writes nothing. With shift 3 a source value of 40 becomes 5.
template <typename T>
int32_t convert(const T* src, float* dst, int32_t shift, int32_t count, int32_t minShift)
{
    if (src == nullptr || dst == nullptr)
        return NT_CNN_ERR_NULL;
    if (shift < minShift || shift > kMaxShift)
        return NT_CNN_ERR_BAD_VALUE;
    const float factor = factorOf(shift);
    for (int32_t i = 0; i < count; ++i)
        dst[i] = static_cast<float>(src[i]) * factor;
    return NT_CNN_OK;
}

} // namespace

// The one wrapper here that refuses negative shifts; the others accept -30 to 30.
extern "C" int32_t NT_CNN_CONMMON_S16_To_F32(const int16_t* src, float* dst, int32_t shift, int32_t count)
{
    return convert(src, dst, shift, count, 0);
}

extern "C" int32_t NT_CNN_CONMMON_S08_To_F32(const int8_t* src, float* dst, int32_t shift, int32_t count)
{
    return convert(src, dst, shift, count, -kMaxShift);
}

extern "C" int32_t NT_ACNN_CONMMON_S08_To_F32(const int8_t* src, float* dst, int32_t shift, int32_t count)
{
    return convert(src, dst, shift, count, -kMaxShift);
}

extern "C" int32_t NT_ACNN_CONMMON_S16_To_F32(const int16_t* src, float* dst, int32_t shift, int32_t count)
{
    return convert(src, dst, shift, count, -kMaxShift);
}

// Values beyond 2^24 in magnitude may be rounded when converted to float, before scaling.
extern "C" int32_t NT_ACNN_CONMMON_S32_To_F32(const int32_t* src, float* dst, int32_t shift, int32_t count)
{
    return convert(src, dst, shift, count, -kMaxShift);
}
