// Helpers the core's steps share: rounding, rectangle measures, the gated association cost,
// label groups, history access and the per-frame scratch region.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fd_mot.h"

namespace fdmot {

inline FD_MOT_FIELDS& F(FD_MOT_HANDLE* h)
{
    return h->f;
}

inline uint64_t round128(uint64_t v)
{
    return (v + 127) & ~uint64_t{127};
}

// Half away from zero, as the tracker rounds positions.
inline int32_t roundAway(float v)
{
    return static_cast<int32_t>(v >= 0.0f ? v + 0.5001f : v - 0.5001f);
}

inline float centreX(const FD_MOT_RECT& r)
{
    return static_cast<float>(r.x) + static_cast<float>(r.w) / 2.0f;
}

inline float centreY(const FD_MOT_RECT& r)
{
    return static_cast<float>(r.y) + static_cast<float>(r.h) / 2.0f;
}

inline FD_MOT_RECT rectOf(const FD_MOT_DET& d)
{
    return {d.x, d.y, d.w, d.h};
}

// Shape similarity S(a, b).
inline float shapeSimilarity(const FD_MOT_RECT& a, const FD_MOT_RECT& b)
{
    const float dh = std::fabs(static_cast<float>(a.h - b.h)) / static_cast<float>(a.h + b.h);
    const float dw = std::fabs(static_cast<float>(a.w - b.w)) / static_cast<float>(a.w + b.w);
    return std::exp(-1.5f * dh - dw);
}

// Gated association score (before the sign): 0 when K x J does not exceed the step's
// threshold. `p` is the track's prediction or an earlier candidate's rectangle.
inline float assoCost(const FD_MOT_THRESHOLDS& thr, const FD_MOT_RECT& p, const FD_MOT_DET& d, float threshold,
                      bool pointMode)
{
    const FD_MOT_RECT dr = rectOf(d);
    const float K = std::fmin(1.0f, thr.shapeGain * shapeSimilarity(p, dr));
    const float size = 0.5f * static_cast<float>(std::min(p.w + p.h, dr.w + dr.h)) * thr.gateScale;
    float r = std::fmax(thr.gateMin, std::fmin(thr.gateMax, size));
    if (pointMode)
        r *= 0.8f;
    const float dx = centreX(p) - centreX(dr);
    const float dy = centreY(p) - centreY(dr);
    const float dist = std::sqrt(dx * dx + dy * dy);
    const float J = dist < r ? 1.0f - dist / r : 0.0f;
    if (K * J <= threshold)
        return 0.0f;
    float cost = -(thr.plainAffinity * K * J);
    if (thr.keepLowConfidence != 0 && d.confidence < 0.0f)
        cost *= 1.2f * std::fabs(d.confidence);
    return cost;
}

// Group of a class under the label configuration, -1 when the class is not a label.
inline int groupOf(const FD_MOT_LABEL_CFG& labels, int32_t cls)
{
    for (int32_t i = 0; i < labels.labelCount && i < FD_MOT_MAX_LABELS; ++i)
        if (labels.label[i] == cls)
            return labels.group[i];
    return -1;
}

// The newest `k`-th history record (0 = newest) of a track holding L records.
inline FD_MOT_HISTORY_REC& historyNewest(FD_MOT_TRACKLET& t, int32_t L, int32_t k = 0)
{
    return t.history[L - 1 - k];
}

// Zeroes a slot but for its history pointer, and its history.
inline void clearSlot(FD_MOT_TRACKLET& t, int32_t L)
{
    FD_MOT_HISTORY_REC* history = t.history;
    std::memset(&t, 0, sizeof t);
    t.history = history;
    if (history != nullptr)
        std::memset(history, 0, sizeof(FD_MOT_HISTORY_REC) * L);
}

// The scratch region from its start, for one step.
inline void resetScratch(FD_MOT_FIELDS& f)
{
    f.scratch.cur = f.scratch.start;
}

template <typename T>
T* scratch(FD_MOT_FIELDS& f, int32_t count)
{
    return static_cast<T*>(MOT_alloc_buf(&f.scratch, static_cast<uint32_t>(sizeof(T) * count), 128, 0));
}

// Solves rows x cols (lower cost better) and keeps the pairs whose score -cost exceeds
// `accept`: one row takes its cheapest column (first on ties), several rows go to the
// solver. match[r] receives the column or -1.
void assignPairs(FD_MOT_FIELDS& f, const float* cost, int32_t rows, int32_t cols, float accept, int32_t* match);

} // namespace fdmot
