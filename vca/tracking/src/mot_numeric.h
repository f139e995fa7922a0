// Number conversions of the tracker: every float-to-integer conversion goes through
// mot_to_i32 (saturating, NaN gives 0, as the device's conversion instruction does), and every
// rounding to pixels through mot_round (half away from zero by 0.5001).
#pragma once

#include <cmath>
#include <cstdint>

namespace mot {

inline int32_t to_i32(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int32_t round_px(float v)
{
    return to_i32(v >= 0.0f ? v + 0.5001f : v - 0.5001f);
}

inline uint32_t align_up(uint32_t v, uint32_t a)
{
    return (v + a - 1) / a * a;
}

} // namespace mot
