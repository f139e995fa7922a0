// NMS post layer: merges up to three candidate box lists per image and class, keeps the K
// best-scored boxes of each group and removes those that overlap a better one, writing one
// list of 7-float boxes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "custnn_internal.h"

namespace {

constexpr const char* kModule = "vzann_nms_layer";
constexpr int kLineAllocFailed = 187;
constexpr int kLineBadParam = 171;
constexpr int kFloats = CUSTNN_NMS_BOX_FLOATS;

enum Field { kClass = 0, kScore = 1, kX1 = 2, kY1 = 3, kX2 = 4, kY2 = 5, kImage = 6 };

uint32_t listLength(const CUSTNN_NMS_PARAM& p, uint32_t i)
{
    return std::min(p.inputs[i].shape[0], p.maxDetections / 3);
}

const float* listData(const CUSTNN_NMS_PARAM& p, uint32_t i)
{
    return static_cast<const float*>(p.inputs[i].data);
}

// A value that can name a group: finite, not negative and whole.
bool groupIndex(float v, uint32_t& index)
{
    if (!std::isfinite(v) || v < 0.0f || v >= 4294967296.0f || v != std::floor(v))
        return false;
    index = static_cast<uint32_t>(v);
    return true;
}

// The group of a box, or false when the box is never gathered.
bool groupOf(const float* box, bool agnostic, uint32_t& image, uint32_t& cls)
{
    if (!std::isfinite(box[kScore]) || box[kScore] < 0.0f)
        return false;
    if (!groupIndex(box[kImage], image))
        return false;
    if (agnostic) {
        cls = 0; // any class that is not negative
        return std::isfinite(box[kClass]) && box[kClass] >= 0.0f;
    }
    return groupIndex(box[kClass], cls);
}

// Ascending partition of a[lo..hi] around a[lo]; the pivot's final place.
int32_t partitionAscending(float* a, int32_t lo, int32_t hi)
{
    const float pivot = a[lo];
    while (lo < hi) {
        while (lo < hi && a[hi] > pivot)
            --hi;
        a[lo] = a[hi];
        while (lo < hi && a[lo] <= pivot)
            ++lo;
        a[hi] = a[lo];
    }
    a[lo] = pivot;
    return lo;
}

// The value at ascending position target after quickselect.
float selectAt(float* a, int32_t m, int32_t target)
{
    int32_t lo = 0, hi = m - 1;
    for (;;) {
        const int32_t p = partitionAscending(a, lo, hi);
        if (p == target)
            return a[p];
        if (p < target)
            lo = p + 1;
        else
            hi = p - 1;
    }
}

// Descending partition of s (with idx) around s[lo]; entries not below the pivot end left.
int32_t partitionDescending(float* s, int32_t* idx, int32_t lo, int32_t hi)
{
    const float pivot = s[lo];
    const int32_t pivotIndex = idx[lo];
    while (lo < hi) {
        while (lo < hi && s[hi] < pivot)
            --hi;
        s[lo] = s[hi];
        idx[lo] = idx[hi];
        while (lo < hi && s[lo] >= pivot)
            ++lo;
        s[hi] = s[lo];
        idx[hi] = idx[lo];
    }
    s[lo] = pivot;
    idx[lo] = pivotIndex;
    return lo;
}

void insertionSortDescending(float* s, int32_t* idx, int32_t lo, int32_t hi)
{
    for (int32_t i = lo + 1; i <= hi; ++i) {
        const float v = s[i];
        const int32_t k = idx[i];
        int32_t j = i - 1;
        while (j >= lo && s[j] < v) {
            s[j + 1] = s[j];
            idx[j + 1] = idx[j];
            --j;
        }
        s[j + 1] = v;
        idx[j + 1] = k;
    }
}

// Quicksort by descending score with an explicit stack of ranges (lows, and highs `capacity`
// entries further on).
void sortDescending(float* s, int32_t* idx, int32_t count, int32_t* stack, int32_t capacity)
{
    if (count <= 1)
        return;
    int32_t* lows = stack;
    int32_t* highs = stack + capacity;
    const int32_t p = partitionDescending(s, idx, 0, count - 1);
    int32_t top = 0;
    lows[top] = p + 1, highs[top++] = count - 1;
    lows[top] = 0, highs[top++] = p - 1;
    while (top > 0) {
        const int32_t lo = lows[top - 1], hi = highs[top - 1];
        if (hi - lo > 8 && top < capacity) {
            const int32_t q = partitionDescending(s, idx, lo, hi);
            lows[top - 1] = q + 1, highs[top - 1] = hi;
            lows[top] = lo, highs[top++] = q - 1;
        } else {
            insertionSortDescending(s, idx, lo, hi);
            --top;
        }
    }
}

bool suppresses(const float* kept, const float* a, float threshold)
{
    if (!(a[kX2] > kept[kX1] && a[kX1] < kept[kX2] && a[kY2] > kept[kY1] && a[kY1] < kept[kY2]))
        return false;
    const float inter = (std::min(a[kX2], kept[kX2]) - std::max(a[kX1], kept[kX1]) + 1.0f) *
                        (std::min(a[kY2], kept[kY2]) - std::max(a[kY1], kept[kY1]) + 1.0f);
    const float uni = (a[kX2] - a[kX1] + 1.0f) * (a[kY2] - a[kY1] + 1.0f) +
                      (kept[kX2] - kept[kX1] + 1.0f) * (kept[kY2] - kept[kY1] + 1.0f) - inter;
    return uni * threshold < inter;
}

struct Work {
    float* scores;
    int32_t* indices;
    float* boxes;
    int32_t* stack;
};

// One group of m gathered candidates (scores and boxes filled) into out; the boxes kept.
uint32_t groupStep(Work& w, uint32_t m, uint32_t K, float threshold, float* out)
{
    const auto count = static_cast<int32_t>(m);
    const auto kPrime = static_cast<int32_t>(std::min(K, m));
    for (int32_t k = 0; k < count; ++k)
        w.indices[k] = k;
    if (kPrime < count) {
        // The K-th largest score, selected on a copy of the scores in the (still unused)
        // sort stack, which holds at least m words.
        float* work = reinterpret_cast<float*>(w.stack);
        std::memcpy(work, w.scores, sizeof(float) * m);
        const float cut = selectAt(work, count, count - kPrime);
        int32_t kept = 0;
        for (int32_t k = 0; k < count; ++k) {
            if (w.scores[k] >= cut) {
                w.scores[kept] = w.scores[k];
                std::memmove(w.boxes + kept * kFloats, w.boxes + k * kFloats, sizeof(float) * kFloats);
                ++kept;
            }
        }
    }
    sortDescending(w.scores, w.indices, kPrime, w.stack, count);
    for (int32_t k = 0; k < kPrime; ++k)
        std::memcpy(out + k * kFloats, w.boxes + w.indices[k] * kFloats, sizeof(float) * kFloats);
    uint32_t kept = kPrime > 0 ? 1 : 0;
    for (int32_t k = 1; k < kPrime; ++k) {
        const float* a = out + k * kFloats;
        bool keep = true;
        for (uint32_t j = 0; j < kept && keep; ++j)
            keep = !suppresses(out + j * kFloats, a, threshold);
        if (keep) {
            if (kept != static_cast<uint32_t>(k))
                std::memcpy(out + kept * kFloats, a, sizeof(float) * kFloats);
            ++kept;
        }
    }
    return kept;
}

} // namespace

namespace custnn {

uint64_t nmsOutputFloats(const CUSTNN_NMS_PARAM& p)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < std::min(p.inputCount, 3u); ++i)
        total += listLength(p, i);
    return std::max<uint64_t>(total, 1) * kFloats;
}

} // namespace custnn

extern "C" int32_t CUSTNN_NMS_process(CUSTNN_NMS_PARAM* param)
{
    if (param == nullptr || param->inputCount < 1 || param->inputCount > 3 || param->keepTopK < 1 ||
        param->output.data == nullptr) {
        custnn::report(kModule, kLineBadParam, "NMS_Process_param_err");
        return CUSTNN_ERR_NMS;
    }
    const CUSTNN_NMS_PARAM& p = *param;
    const bool agnostic = p.classAgnostic == 1;
    uint32_t total = 0;
    for (uint32_t i = 0; i < p.inputCount; ++i) {
        if (listLength(p, i) > 0 && listData(p, i) == nullptr) {
            custnn::report(kModule, kLineBadParam, "NMS_Process_param_err");
            return CUSTNN_ERR_NMS;
        }
        total += listLength(p, i);
    }

    CUSTNN_ARENA arena;
    custnn_arena_init(&arena, p.scratch, p.scratch != nullptr ? p.scratchSize : 0);
    Work w{};
    const uint32_t stackBytes = 2 * ((4 * total + 127) / 128 * 128);
    w.scores = static_cast<float*>(custnn_arena_alloc(&arena, 4 * total, 32, 0));
    w.indices = static_cast<int32_t*>(custnn_arena_alloc(&arena, 4 * total, 32, 0));
    w.boxes = static_cast<float*>(custnn_arena_alloc(&arena, 4 * kFloats * total, 32, 0));
    w.stack = static_cast<int32_t*>(custnn_arena_alloc(&arena, stackBytes, 32, 0));
    if (w.scores == nullptr || w.indices == nullptr || w.boxes == nullptr || w.stack == nullptr) {
        custnn::report(kModule, kLineAllocFailed, "NMS_Process_alloc_buf_err");
        return CUSTNN_ERR_NMS;
    }

    // Groups are visited by image, then class, ascending: the next group is the smallest key
    // above the last one that some candidate holds.
    auto* out = static_cast<float*>(p.output.data);
    uint32_t written = 0;
    uint64_t last = 0;
    bool first = true;
    for (;;) {
        uint64_t next = UINT64_MAX;
        for (uint32_t i = 0; i < p.inputCount; ++i) {
            for (uint32_t b = 0; b < listLength(p, i); ++b) {
                uint32_t image, cls;
                if (!groupOf(listData(p, i) + b * kFloats, agnostic, image, cls))
                    continue;
                const uint64_t key = (uint64_t{image} << 32) | cls;
                if ((first || key > last) && key < next)
                    next = key;
            }
        }
        if (next == UINT64_MAX)
            break;
        uint32_t m = 0;
        for (uint32_t i = 0; i < p.inputCount; ++i) {
            for (uint32_t b = 0; b < listLength(p, i); ++b) {
                const float* box = listData(p, i) + b * kFloats;
                uint32_t image, cls;
                if (!groupOf(box, agnostic, image, cls) || ((uint64_t{image} << 32) | cls) != next)
                    continue;
                w.scores[m] = box[kScore];
                std::memcpy(w.boxes + m * kFloats, box, sizeof(float) * kFloats);
                ++m;
            }
        }
        written += groupStep(w, m, p.keepTopK, p.iouThreshold, out + written * kFloats);
        last = next;
        first = false;
    }

    if (written == 0) {
        const float none[kFloats] = {-1.0f, 0, 0, 0, 0, 0, 0};
        std::memcpy(out, none, sizeof none);
        param->output.shape[0] = 1;
    } else {
        param->output.shape[0] = written;
    }
    param->output.shape[1] = kFloats;
    return 0;
}
