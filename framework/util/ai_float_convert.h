// Float-to-integer truncation that saturates instead of leaving the result undefined (as the
// device's conversion instructions do): NaN gives 0, out-of-range values the nearest limit.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace ai_util {

inline int32_t trunc_to_s32(float value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

inline uint32_t trunc_to_u32(float value)
{
    if (std::isnan(value) || value <= 0.0f)
        return 0;
    if (value >= 4294967296.0f)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

} // namespace ai_util
