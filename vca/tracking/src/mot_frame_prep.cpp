// Per-frame preparation of the tracklets: freeing retired slots, velocities in pixels for this
// frame, the speed limit, occlusion between tracklets and the share of a box leaving the frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

// MOT_initialize opens the frame: it frees state 3 slots, converts velocities to pixels for this
// frame and resets the detection links and the flow budget. MOT_check_shield_cut relies on those
// converted velocities when it moves boxes one frame ahead to measure occlusion and border loss.
// MOT_initialize must therefore run exactly once per frame and before it, since a second call
// would scale the velocities again.
constexpr uint32_t kDescriptorBytes = VCA_MOT_DESCRIPTOR_FLOATS * sizeof(float);

MOT_BOX box_of(const MOT_TRACKLET& t)
{
    return MOT_BOX{t.x, t.y, t.width, t.height};
}

MOT_BOX moved_box(const MOT_TRACKLET& t)
{
    return MOT_BOX{mot::round_px(static_cast<float>(t.x) + t.velocityX),
                   mot::round_px(static_cast<float>(t.y) + t.velocityY), t.width, t.height};
}

void clear_part_marks(VCA_MOT_DET_PART* parts, int32_t count)
{
    if (parts == nullptr)
        return;
    // The count can come straight from a detection, so it is clamped to the part array's size.
    for (int32_t k = 0; k < std::clamp(count, 0, VCA_MOT_MAX_PARTS); ++k)
        parts[k].frameMark = 0;
}

// Occlusion of each state-1 tracklet by the state-1 tracklets in front of it (lower bottom edge).
void measure_occlusion(const VCA_MOT_HANDLE& h, MOT_TRACKLET* tracklets, const int32_t* tracked, int32_t count)
{
    for (int32_t a = 0; a < count; ++a) {
        MOT_TRACKLET& A = tracklets[tracked[a]];
        A.occluderCount = 0;
        float sum = 0.0f;
        const MOT_BOX movedA = moved_box(A);
        for (int32_t b = 0; b < count; ++b) {
            if (b == a)
                continue;
            const MOT_TRACKLET& B = tracklets[tracked[b]];
            const MOT_BOX movedB = moved_box(B);
            const float ov = MOT_cal_overlap(&movedB, &movedA, 3);
            // Bottom edges are compared in 64 bits to avoid overflow. With equal bottoms neither
            // tracklet hides the other.
            if (ov > 0.0f && int64_t{A.y} + A.height < int64_t{B.y} + B.height) {
                sum += ov;
                // The sum goes on after the occluder list is full, so occlusion covers all of them
                // while the list holds only the first MOT_MAX_OCCLUDERS.
                if (A.occluderCount < MOT_MAX_OCCLUDERS) {
                    // Moved boxes decide whether there is occlusion, but the stored rectangle is
                    // taken from the current boxes. MOT_optical_flow passes these rectangles to
                    // the tracker as excluded areas.
                    const MOT_BOX boxA = box_of(A), boxB = box_of(B);
                    MOT_cal_ovrect(&boxA, &boxB, &A.occluders[A.occluderCount++]);
                }
            }
        }
        A.occlusion = sum;
    }
    (void)h;
}

void measure_border_cut(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t)
{
    const float w = static_cast<float>(t.width), hh = static_cast<float>(t.height);
    const float W = static_cast<float>(h.width), H = static_cast<float>(h.height);
    const int32_t dx = mot::round_px(t.velocityX), dy = mot::round_px(t.velocityY);
    const float x = static_cast<float>(int64_t{t.x} + dx), y = static_cast<float>(int64_t{t.y} + dy);
    const float right = static_cast<float>(int64_t{t.x} + t.width + dx);
    const float bottom = static_cast<float>(int64_t{t.y} + t.height + dy);
    float r = 0.0f;
    // The share of the width beyond the border: a box 100 px wide with its moved x at -30 gives
    // 0.3. The larger of the horizontal and vertical shares is kept.
    if (x < 0.0f)
        r = -x / w;
    else if (right >= W)
        r = (right - W) / w;
    r = std::max(r, 0.0f);
    if (y < 0.0f)
        r = std::max(r, -y / hh);
    else if (bottom >= H)
        r = std::max(r, (bottom - H) / hh);
    // A box with a zero side can produce infinity or NaN in the divisions above and is counted as
    // wholly outside.
    if (!std::isfinite(r))
        r = 1.0f;
    // The value builds up over frames. A box fully inside lowers it again by its smallest relative
    // distance to a border, so one near the edge recovers slowly and one in the middle quickly.
    t.outOfView += r;
    if (r < 1e-5f) {
        const float inner = std::min({x / W, (W - 1.0f - right) / W, y / H, (H - 1.0f - bottom) / H});
        t.outOfView -= inner;
    }
    t.outOfView = std::clamp(t.outOfView, 0.0f, 1.0f);
}

} // namespace

// Returns a slot to the free state (0) but keeps its links into the shared blocks, which are saved
// before each memset and put back after it. Losing them would leave the slot without part or
// trajectory memory.
extern "C" int32_t MOT_reset_tracklet(MOT_TRACKLET* tracklet, const VCA_MOT_HANDLE* handle)
{
    if (tracklet == nullptr || handle == nullptr || tracklet->parts == nullptr || tracklet->traj == nullptr)
        return VCA_MOT_ERR_NULL;
    VCA_MOT_DET_PART* parts = tracklet->parts;
    MOT_TRAJ_POINT* traj = tracklet->traj;
    std::memset(tracklet, 0, sizeof(*tracklet));
    tracklet->parts = parts;
    tracklet->traj = traj;
    // A free slot is linked to no detection (index 0 would name a real one).
    tracklet->matchedDet = -1;
    tracklet->keptDet = -1;
    for (int32_t k = 0; k < VCA_MOT_MAX_PARTS; ++k) {
        float* descriptor = parts[k].descriptor;
        std::memset(&parts[k], 0, sizeof(parts[k]));
        parts[k].descriptor = descriptor;
        if (descriptor != nullptr)
            std::memset(descriptor, 0, kDescriptorBytes);
    }
    // Only the points in use are cleared, and never more than historyLength, which is the
    // tracklet's slice of the shared block.
    const int32_t used = std::clamp(handle->thr.historyUsed, 0, handle->thr.historyLength);
    std::memset(traj, 0, sizeof(MOT_TRAJ_POINT) * used);
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_initialize(VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work, MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    const int32_t n = h.maxTargets;
    // Stored velocities are taken as pixels per second: at 40 ms the factor is 0.04, so 100
    // becomes 4 px for this frame.
    const float toFrame = static_cast<float>(h.time.intervalMs) * 0.001f;
    for (int32_t i = 0; i < n; ++i) {
        MOT_TRACKLET& t = tracklets[i];
        work->detToTracklet[i] = -1;
        t.matchedDet = -1;
        t.matchOverlap = 0.0f;
        t.startState = t.state;
        // The reset wipes the whole record, startState included, so a retired slot goes through
        // this frame as a free one.
        if (t.state == 3) {
            const int32_t rc = MOT_reset_tracklet(&t, handle);
            if (rc != VCA_MOT_OK)
                return rc;
        }
        if (t.state != 0) {
            t.velocityX *= toFrame;
            t.velocityY *= toFrame;
            // A measured camera shift replaces the vertical velocity and is not added to it.
            if (h.shiftValid == 1)
                t.velocityY = static_cast<float>(h.shiftY);
        }
        clear_part_marks(t.parts, VCA_MOT_MAX_PARTS);
    }
    // A second loop is needed because the first is still writing -1 into detToTracklet: a link to
    // detection 3 set at tracklet 0 would be erased when i reached 3.
    for (int32_t i = 0; i < n; ++i) {
        MOT_TRACKLET& t = tracklets[i];
        // A copied frame takes up the kept links again, while a new frame drops them.
        if (h.time.frameCopy == 1) {
            if (t.state != 0 && t.keptDet >= 0 && t.keptDet < n)
                work->detToTracklet[t.keptDet] = i;
        } else {
            t.keptDet = -1;
        }
    }
    for (int32_t j = 0; j < work->count; ++j)
        clear_part_marks(work->det[j].parts, work->det[j].partCount);
    // The limit grows more slowly than the interval: 40 ms gives 1 * 1 and 80 ms gives 2 * 0.9 =
    // 1.8, each times speedFactor.
    const float a = static_cast<float>(h.time.intervalMs) * 0.025f;
    const float b = a <= 1.0f ? 1.0f : std::pow(0.9f, a - 1.0f);
    h.thr.speedLimit = a * b * h.thr.speedFactor;
    h.flowRuns = 0;
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_check_shield_cut(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    h.work.cursor = h.work.start;
    auto* tracked = static_cast<int32_t*>(MOT_alloc_buf(&h.work, sizeof(int32_t) * h.maxTargets, 128, 0));
    if (tracked == nullptr)
        return VCA_MOT_ERR_MEMORY;
    int32_t count = 0;
    // Occlusion is measured among state 1 tracklets only, so others keep their earlier value. The
    // border measure below covers every slot that is not free.
    for (int32_t i = 0; i < h.maxTargets; ++i)
        if (tracklets[i].state == 1)
            tracked[count++] = i;
    measure_occlusion(h, tracklets, tracked, count);
    for (int32_t i = 0; i < h.maxTargets; ++i)
        if (tracklets[i].state != 0)
            measure_border_cut(h, tracklets[i]);
    return VCA_MOT_OK;
}
