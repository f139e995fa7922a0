// The tracker's memory plan (see mot_layout.h).
#include "mot_layout.h"

#include <algorithm>

#include "mot_asso.h"
#include "mot_numeric.h"

namespace mot {
namespace {

constexpr uint64_t kAlign = VCA_MOT_MEM_ALIGN;
constexpr uint64_t kDescriptorBytes = VCA_MOT_DESCRIPTOR_FLOATS * sizeof(float);

// Hands out 128-aligned offsets; every piece takes a multiple of 128 bytes.
class Planner {
public:
    int64_t take(uint64_t bytes)
    {
        const int64_t at = static_cast<int64_t>(cursor_);
        // Rounds up to the next multiple: 200 bytes advance the cursor by 256. Zero bytes do not
        // advance it, so the next piece would get the same offset.
        cursor_ += (bytes + kAlign - 1) / kAlign * kAlign;
        return at;
    }
    uint64_t used() const { return cursor_; }

private:
    uint64_t cursor_ = 0;
};

} // namespace

// A level exists when both frame sides are at least 30 pixels after halving. A 640x360 frame has
// level 3 (240 needed) with a width of 80, but not level 4, as 360 is below 480.
int32_t pyramid_side(int32_t side, int32_t other, int32_t level)
{
    if (level == 0)
        return side >= 30 && other >= 30 ? side : 0;
    const int32_t need = 30 << level; // 60, 120, 240, 480
    return side >= need && other >= need ? side >> level : 0;
}

// The sequence of take calls fixes each offset, so sizing and placing must use the same parameters
// and preset. Pieces that are switched off keep the offset -1 and use no memory.
Layout plan_layout(const VCA_MOT_PARAM& param, const MOT_PARAM_THR& thr)
{
    Layout l;
    Planner p;
    const uint64_t n = static_cast<uint64_t>(param.maxTargets);
    // The upper limit of 5 matches the size of historyEntries; at least one list is planned.
    const uint64_t lists = static_cast<uint64_t>(std::clamp(thr.historyLists, 1, 5));
    const uint64_t depth = static_cast<uint64_t>(std::max(thr.descriptorDepth, 0));
    const uint64_t pixels = static_cast<uint64_t>(param.width) * static_cast<uint64_t>(param.height);

    // Taken first, so the handle lies at offset 0. The larger of the two sizes is reserved, which
    // leaves room for the record even if it outgrows MOT_HANDLE_BYTES.
    l.handle = p.take(std::max<uint64_t>(sizeof(VCA_MOT_HANDLE), MOT_HANDLE_BYTES));
    l.work = p.take(MOT_WORK_BYTES);
    l.historyHeaders = p.take(sizeof(MOT_DET_HISTORY) * lists);
    for (uint64_t k = 0; k < lists; ++k)
        l.historyEntries[k] = p.take(sizeof(MOT_HISTORY_DET) * n);
    l.order = p.take(sizeof(int32_t) * n);
    l.tracklets = p.take(sizeof(MOT_TRACKLET) * n);
    l.parts = p.take(sizeof(VCA_MOT_DET_PART) * VCA_MOT_MAX_PARTS * n);
    l.traj = p.take(sizeof(MOT_TRAJ_POINT) * static_cast<uint64_t>(std::max(thr.historyLength, 1)) * n);
    l.detCopies = p.take(sizeof(VCA_MOT_DET) * n);
    l.detFlow = p.take(sizeof(MOT_DET_FLOW) * n);
    l.detToTracklet = p.take(sizeof(int32_t) * n);
    l.origin = p.take(sizeof(int32_t) * n);
    if (thr.useDescriptor == 1) {
        // Each target gets depth slots plus one, or plus one per history list. With 64 targets, 3
        // lists and depth 10 that is 832 slots per list mode and 704 otherwise.
        const uint64_t slots = n * (thr.descriptorPerList == 1 ? lists + depth : 1 + depth);
        l.descSlotCount = static_cast<int32_t>(slots);
        l.descSlots = p.take(kDescriptorBytes * slots);
        l.descLength = p.take(sizeof(int32_t) * slots);
        l.descType = p.take(sizeof(int32_t) * slots);
        l.partDescriptors = p.take(kDescriptorBytes * VCA_MOT_MAX_PARTS * n);
    }
    const bool ownImages = thr.callerImages == 0;
    if (ownImages && (thr.buildPyramid == 1 || thr.colourDescriptor == 1))
        l.lumaOwn = p.take(pixels);
    if (thr.buildPyramid == 1) {
        if (pyramid_side(param.width, param.height, 0) != 0)
            l.pyrPrev[0] = p.take(pixels);
        for (int k = 1; k < MOT_PYR_LEVELS; ++k) {
            const uint64_t w = static_cast<uint64_t>(pyramid_side(param.width, param.height, k));
            // The required side doubles with each level, so once one is missing the deeper ones
            // are too. The height needs no test of its own, because pyramid_side checks both
            // sides.
            if (w == 0)
                break;
            const uint64_t bytes = w * static_cast<uint64_t>(param.height >> k);
            l.pyrCur[k] = p.take(bytes);
            l.pyrPrev[k] = p.take(bytes);
        }
    }
    if (thr.colourDescriptor == 1 && ownImages) {
        l.colour = p.take(pixels * 3);
        l.colourPrev = p.take(pixels * 3);
        l.lumaPrev = p.take(pixels);
    }
    // Three features share one point tracker, so any of them is enough to reserve it.
    const bool pointTracker = thr.sceneShift == 1 || thr.detectionFlow == 1 || thr.usePointTracker == 1;
    if (pointTracker)
        l.pointTracker = p.take(MOT_LK_BYTES);
    if (thr.useCorrelationTracker == 1)
        l.corrTracker = p.take(MOT_CCSK_BYTES);
    l.solver = p.take(MOT_asso_bytes_for(MOT_ASSO_MAX_SIDE));
    // Read after the last take, so it covers all pieces. Scratch for entry 1 is needed just when
    // one of the visual trackers is planned.
    l.entry0 = p.used();
    l.entry1 = pointTracker || thr.useCorrelationTracker == 1 ? MOT_SCRATCH_BYTES : 0;
    return l;
}

} // namespace mot
