// Helpers of the auxiliary steps: the frame of the call, slots of an order, normalised
// rectangles and the sub-tracker budget.
#pragma once

#include "fd_mot_aux.h"
#include "fd_mot_internal.h"

namespace fdmot::aux {

struct FrameSize {
    int32_t width, height;
};

inline FrameSize frame_size(const FD_MOT_FIELDS& f)
{
    return {f.currentW, f.currentH};
}

// The rectangle as fractions of the frame, x, y, w, h.
inline void normalise(const FD_MOT_RECT& r, FrameSize s, float out[4])
{
    out[0] = float(r.x) / float(s.width);
    out[1] = float(r.y) / float(s.height);
    out[2] = float(r.w) / float(s.width);
    out[3] = float(r.h) / float(s.height);
}

// The part of the rectangle inside the frame; false when nothing is.
inline bool clip_to_frame(const FD_MOT_RECT& r, FrameSize s, FD_MOT_RECT& out)
{
    const int64_t left = std::max<int64_t>(r.x, 0), top = std::max<int64_t>(r.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{r.x} + r.w, s.width);
    const int64_t bottom = std::min<int64_t>(int64_t{r.y} + r.h, s.height);
    if (left >= right || top >= bottom)
        return false;
    out = {int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    return true;
}

// Takes one sub-tracker attempt from the frame's budget (offset 104); false when it is spent.
inline bool take_budget(FD_MOT_FIELDS& f)
{
    if (f.trackerBudgetUsed >= f.thr.trackerBudget)
        return false;
    ++f.trackerBudgetUsed;
    return true;
}

// A tall face-class-64 rectangle is accepted at 0.3, others at `otherwise`.
inline float accept_threshold(const FD_MOT_TRACKLET& t, const FD_MOT_RECT& r, FrameSize s, float otherwise)
{
    return t.cls == 64 && r.h > s.height / 4 ? 0.3f : otherwise;
}

} // namespace fdmot::aux
