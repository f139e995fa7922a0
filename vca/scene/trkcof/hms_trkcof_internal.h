// Helpers shared by the toolkit's appearance and template modules: which pixels a centre
// rectangle covers, and whether a frame description can be read.
#pragma once

#include <algorithm>
#include <cmath>

#include "hms_trkcof_track.h"

namespace trkcof {

// The pixels [c - size / 2, c + size / 2) of one axis, kept inside [0, limit).
struct Span {
    int lo = 0;
    int hi = 0;
    int length() const { return hi - lo; }
};

inline Span pixel_span(float centre, float size, int limit)
{
    Span s;
    const float first = std::ceil(centre - size / 2.0f);
    const float end = std::ceil(centre + size / 2.0f);
    if (!(first < end)) { // also a NaN rectangle
        return s;
    }
    s.lo = static_cast<int>(std::clamp(first, 0.0f, static_cast<float>(limit)));
    s.hi = static_cast<int>(std::clamp(end, 0.0f, static_cast<float>(limit)));
    return s;
}

inline bool readable(const HMS_TRKCOF_PLANES* p)
{
    return p != nullptr && p->y != nullptr && p->u != nullptr && p->v != nullptr && p->width >= 2 && p->height >= 2 &&
           p->step >= p->width;
}

inline int chroma_step(const HMS_TRKCOF_PLANES& p)
{
    return p.step / 2;
}

} // namespace trkcof
