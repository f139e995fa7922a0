// Float-to-integer truncation of network values and picture geometry: toward zero, saturating
// at the 32-bit limits, NaN giving 0 (the ARM conversion's behaviour, on every build).
#pragma once

#include <cmath>
#include <cstdint>

namespace vez {

inline int32_t truncToInt(float v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483648.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace vez
