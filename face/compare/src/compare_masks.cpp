// Patch masks, value lengths and the two small constant tables of the comparison.
#include "face_compare.h"

// The score table for k common patches, k = 0..7: only 1, 2 and 4 have one.
extern "C" const int32_t compare_patch_num_to_resim[8] = {-1, 0, 1, -1, 2, -1, -1, -1};
// Platform characters '0'..'7': two are compatible when their entries are equal.
extern "C" const uint8_t platform_compatible[8] = {1, 2, 3, 1, 4, 5, 6, 1};

extern "C" uint32_t GET_Patch_Style(char letter)
{
    switch (letter) {
    case 'S':
        return 1;
    case 'T':
        return 3;
    case 'F':
        return 15;
    default:
        return 0;
    }
}

extern "C" uint32_t Count_1_num(uint32_t mask)
{
    return static_cast<uint32_t>(__builtin_popcount(mask));
}

extern "C" uint32_t Get_Len(const uint32_t* lengths, int, int, uint32_t k, uint32_t* out)
{
    if (out == nullptr || (k != 0 && lengths == nullptr) || k > 8)
        return 0;
    *out = k == 0 ? 0 : lengths[k - 1];
    return 1;
}

// The longest run of common bits among bits 0..7, counting only the union's bits as
// positions: a bit outside the union neither extends nor breaks a run, a union bit missing
// from the common mask breaks it. The lowest run wins a tie.
extern "C" uint32_t Count_1(uint32_t common, uint32_t unionMask, uint32_t* start, uint32_t* run)
{
    uint32_t bestStart = 0, bestRun = 0, curStart = 0, curRun = 0;
    for (uint32_t bit = 0; bit < 8; ++bit) {
        if ((unionMask >> bit & 1u) == 0)
            continue;
        if ((common >> bit & 1u) == 0) {
            curRun = 0;
            continue;
        }
        if (curRun == 0)
            curStart = bit;
        ++curRun;
        if (curRun > bestRun) {
            bestRun = curRun;
            bestStart = curStart;
        }
    }
    if (start != nullptr)
        *start = bestStart;
    if (run != nullptr)
        *run = bestRun;
    return bestRun;
}
