// The memory plan of a tracker: every piece of entry 0 in the order Create takes it, computed
// from the records, and the sizes of entries 0 and 1. GetMemSize and Create both use it.
#pragma once

#include <cstdint>

#include "mot_records.h"

namespace mot {

// Where each piece starts, as an offset from the 128-aligned base of entry 0 (-1: absent).
struct Layout {
    int64_t handle = -1, work = -1;
    int64_t historyHeaders = -1, historyEntries[5] = {-1, -1, -1, -1, -1};
    int64_t order = -1, tracklets = -1, parts = -1, traj = -1;
    int64_t detCopies = -1, detFlow = -1, detToTracklet = -1, origin = -1;
    int64_t descSlots = -1, descLength = -1, descType = -1, partDescriptors = -1;
    int32_t descSlotCount = 0;
    int64_t lumaOwn = -1, pyrCur[MOT_PYR_LEVELS] = {-1, -1, -1, -1, -1}, pyrPrev[MOT_PYR_LEVELS] = {-1, -1, -1, -1, -1};
    int64_t colour = -1, colourPrev = -1, lumaPrev = -1;
    int64_t pointTracker = -1, corrTracker = -1, solver = -1;
    uint64_t entry0 = 0; // bytes of entry 0
    uint32_t entry1 = 0; // bytes of entry 1 (visual trackers' scratch)
};

// Side of pyramid level k, or 0 when the level does not exist.
int32_t pyramid_side(int32_t side, int32_t other, int32_t level);

// Plans the memory of a tracker with these parameters and preset. Parameters must be valid.
Layout plan_layout(const VCA_MOT_PARAM& param, const MOT_PARAM_THR& thr);

} // namespace mot
