// The earliest smallest value of a short vector (the single-row case of the pair combiners).
#include "hms_munkres.h"

extern "C" int32_t HMS_Trkcof_find_min(const float* values, int32_t n)
{
    if (values == nullptr || n < 2) {
        return 0;
    }
    int32_t best = 0;
    for (int32_t i = 1; i < n; ++i) {
        if (values[i] < values[best]) {
            best = i;
        }
    }
    return best;
}
