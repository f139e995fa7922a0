// Point tracker: selection of the reliable points (forward-backward error, patch correlation,
// agreement with the median motion) and the object's displacement, scale and score.
#include "lk_internal.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace vez::lk;

namespace {

float* unguarded_partition(float* first, float* last, float pivot)
{
    for (;;) {
        while (*first < pivot)
            ++first;
        --last;
        while (pivot < *last)
            --last;
        if (!(first < last))
            return first;
        std::swap(*first, *last);
        ++first;
    }
}

float median_of_three(float a, float b, float c)
{
    if (a < b)
        return b < c ? b : (a < c ? c : a);
    return a < c ? a : (b < c ? c : b);
}

float dist2(const Point& a, const Point& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

} // namespace

namespace vez::lk {

void nth_element(float* first, float* nth, float* last)
{
    while (last - first > 3) {
        const float pivot = median_of_three(*first, first[(last - first) / 2], last[-1]);
        float* cut = unguarded_partition(first, last, pivot);
        if (cut <= nth)
            first = cut;
        else
            last = cut;
    }
    for (float* i = first + 1; i < last; ++i)
        for (float* j = i; j > first && *j < j[-1]; --j)
            std::swap(*j, j[-1]);
}

float median(float* values, int count)
{
    if (count <= 0)
        return 0.0f;
    const int mid = count / 2;
    nth_element(values, values + mid, values + count);
    const float upper = values[mid];
    if (count % 2 != 0)
        return upper;
    const float lower = *std::max_element(values, values + mid);
    return (lower + upper) / 2.0f;
}

bool filter_pts(Handle& h)
{
    ObjectState& s = h.obj;
    const int count = s.cols * s.rows;
    if (s.validCount == 1) {
        if (s.ptState[0] != 1)
            return false;
        s.fbErr[0] = dist2(s.initPts[0], s.bwdPts[0]);
        if (!(s.ncc[0] > 0.95f && s.fbErr[0] < 0.05f))
            return false;
        s.resDx = s.fwdPts[0].x - s.initPts[0].x;
        s.resDy = s.fwdPts[0].y - s.initPts[0].y;
        s.score = 0.6f;
        s.resScale = 1.0f;
        return true;
    }
    Arena arena{static_cast<uint8_t*>(h.scratch), static_cast<uint8_t*>(h.scratch) + VEZ_TRACK_LK_SCRATCH_SIZE - 1,
                static_cast<uint8_t*>(h.scratch)};
    float* nccList = static_cast<float*>(alloc_buf(arena, kMaxPoints * sizeof(float), 16));
    float* fbList = static_cast<float*>(alloc_buf(arena, kMaxPoints * sizeof(float), 16));
    float* dxList = static_cast<float*>(alloc_buf(arena, kMaxPoints * sizeof(float), 16));
    float* dyList = static_cast<float*>(alloc_buf(arena, kMaxPoints * sizeof(float), 16));
    float* ratios = static_cast<float*>(alloc_buf(arena, kMaxPoints * kMaxPoints / 2 * sizeof(float), 16));
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (s.ptState[i] != 1)
            continue;
        s.fbErr[i] = dist2(s.initPts[i], s.bwdPts[i]);
        nccList[n] = s.ncc[i];
        fbList[n] = s.fbErr[i];
        ++n;
    }
    const int need = std::max(2, int(float(s.validCount) * s.minRatio + 0.001f));
    if (n <= need)
        return false;
    const float fbLimit = std::min(s.fbMax, median(fbList, n));
    const float nccLimit = std::max(s.nccMin, median(nccList, n));
    int m = 0;
    for (int i = 0; i < count; ++i) {
        if (s.ptState[i] != 1)
            continue;
        if (s.fbErr[i] <= fbLimit && s.ncc[i] >= nccLimit) {
            dxList[m] = s.fwdPts[i].x - s.initPts[i].x;
            dyList[m] = s.fwdPts[i].y - s.initPts[i].y;
            ++m;
        } else {
            s.ptState[i] = -1;
        }
    }
    if (m <= need)
        return false;
    s.resDx = median(dxList, m);
    s.resDy = median(dyList, m);
    const float spread = std::max(1.0f, 0.05f * s.regionW);
    int l = 0;
    for (int i = 0; i < count; ++i) {
        if (s.ptState[i] != 1)
            continue;
        const float ex = s.fwdPts[i].x - s.initPts[i].x - s.resDx, ey = s.fwdPts[i].y - s.initPts[i].y - s.resDy;
        if (ex * ex + ey * ey > spread)
            s.ptState[i] = -1;
        else
            ++l;
    }
    if (l <= 2)
        return false;
    s.score = 0.5f * float(m) / float(s.validCount) + 0.5f * float(l) / float(m);
    int pairs = 0;
    for (int a = 0; a < count; ++a) {
        if (s.ptState[a] != 1)
            continue;
        for (int b = a + 1; b < count; ++b) {
            if (s.ptState[b] != 1)
                continue;
            const float before = std::sqrt(dist2(s.initPts[a], s.initPts[b]));
            if (before <= 0.0f)
                continue;
            ratios[pairs++] = std::sqrt(dist2(s.fwdPts[a], s.fwdPts[b])) / before;
        }
    }
    s.resScale = pairs > 0 ? median(ratios, pairs) : 1.0f;
    return true;
}

} // namespace vez::lk
