// Motion before association: point tracking of tracklets and detections, the vertical camera
// shift, the motion of one box on request, and the predicted boxes of tracklets and of the
// detection history list that tracklet creation links against. The point tracker is reached
// through the handle's point-tracker operations; without a point tracker nothing is measured.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

// All measurements follow one pattern: describe the pyramid and a box in fractions of the frame,
// let objModel build a model, let objTrack follow it, and scale the motion back to pixels.
// Tracklet and detection flow share run_point_tracker and the flowRuns budget, while the camera
// shift and the single-box request call the tracker directly and leave the budget alone. Steps
// report an unmeasured motion through flags and states, not through the return code, which carries
// tracker and memory errors. MOT_location_pred then turns flow, velocity and shift into predicted
// boxes.
constexpr float kLevelScale[MOT_PYR_LEVELS] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f};

bool has_point_tracker(const VCA_MOT_HANDLE& h, void* tracker)
{
    return tracker != nullptr && h.pointOps != nullptr && h.pointOps->objModel != nullptr &&
           h.pointOps->objTrack != nullptr;
}

// The tracker works in fractions of the frame, so positions and motions are divided by width or
// height on the way in and multiplied on the way out.
LK_RECT_F normalised(const MOT_BOX& b, const VCA_MOT_HANDLE& h)
{
    const float W = static_cast<float>(h.width), H = static_cast<float>(h.height);
    return LK_RECT_F{static_cast<float>(b.x) / W, static_cast<float>(b.y) / H, static_cast<float>(b.width) / W,
                     static_cast<float>(b.height) / H};
}

void set_box(LK_OBJ_INF& obj, const LK_RECT_F& r)
{
    obj.x = r.x;
    obj.y = r.y;
    obj.w = r.w;
    obj.h = r.h;
}

// One model-and-track run. Returns the tracker's code; *measured is set when the track
// succeeded with a score above accept and the moved box is not empty.
struct FlowRun {
    bool measured = false;
    MOT_BOX box{};
    float dx = 0.0f, dy = 0.0f, scale = 1.0f, score = 0.0f;
};

int32_t run_point_tracker(VCA_MOT_HANDLE& h, void* tracker, const MOT_BOX& box, const LK_RECT_F* exclude,
                          int32_t excludeCount, int32_t regionMode, float predDx, float predDy, float accept,
                          FlowRun* run)
{
    LK_PYR_IMAGE image{};
    MOT_fill_lk_image(&h, &image);
    LK_OBJ_INF obj{};
    obj.exclude = exclude;
    obj.excludeCount = excludeCount;
    set_box(obj, normalised(box, h));
    obj.preset = h.sensitivity;
    obj.regionMode = regionMode;
    int32_t rc = h.pointOps->objModel(&image, &obj, tracker);
    if (rc != VCA_MOT_OK)
        return rc;
    // A model that could not be built is not an error: the caller gets VCA_MOT_OK with measured
    // still false, and no run is charged.
    if (obj.modelOk != 1)
        return VCA_MOT_OK;
    // The same obj passes from model to track, and only the prediction is added. A predicted 96 px
    // in a 1920 px frame becomes 0.05.
    obj.predValid = 1;
    obj.predDx = predDx / static_cast<float>(h.width);
    obj.predDy = predDy / static_cast<float>(h.height);
    rc = h.pointOps->objTrack(&image, &obj, tracker);
    if (rc != VCA_MOT_OK)
        return rc;
    // Counted as soon as the track call succeeds, even if the result is rejected below, because
    // the budget limits work done and not results.
    h.flowRuns += 1;
    // Written as a negated comparison so that a NaN score is rejected too. A score equal to accept
    // is also refused.
    if (obj.trackOk != 1 || !(obj.score > accept))
        return VCA_MOT_OK;
    const float motion[2] = {obj.dx * static_cast<float>(h.width), obj.dy * static_cast<float>(h.height)};
    if (MOT_shift_rect(&box, motion, h.width, h.height, obj.scale, &run->box) == 0)
        return VCA_MOT_OK;
    run->measured = true;
    run->dx = motion[0];
    run->dy = motion[1];
    run->scale = obj.scale;
    run->score = obj.score;
    return VCA_MOT_OK;
}

// Class 64 tracklets taller than a quarter of the frame get the fixed limit 0.3: in a 1080-line
// frame that means a height above 270.
float flow_accept(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t)
{
    return t.classCode == 64 && t.height > h.height / 4 ? 0.3f : h.thr.flowAccept;
}

// Runs the point tracker on one working detection with a given motion of (0, 0).
int32_t track_detection(VCA_MOT_HANDLE& h, void* tracker, const VCA_MOT_DET& d, MOT_DET_FLOW& flow)
{
    const MOT_BOX box{d.x, d.y, d.width, d.height};
    const int32_t mode = d.classCode == 64 || d.classCode == 128 ? 2 : 1;
    FlowRun run;
    const int32_t rc = run_point_tracker(h, tracker, box, nullptr, 0, mode, 0.0f, 0.0f, 0.5f, &run);
    // Only success writes to flow, so the caller must have cleared flow.valid beforehand.
    if (rc == VCA_MOT_OK && run.measured) {
        flow.x = run.box.x, flow.y = run.box.y, flow.width = run.box.width, flow.height = run.box.height;
        flow.dx = run.dx;
        flow.dy = run.dy;
        flow.valid = 1;
    }
    return rc;
}

MOT_BOX det_box(const VCA_MOT_DET& d)
{
    return MOT_BOX{d.x, d.y, d.width, d.height};
}

// Largest disagreement of the velocities of the tracklets a detection covers.
float disagreement(const MOT_TRACKLET* tracklets, const int32_t* near, int32_t count)
{
    // Each pair is compared once. A pair moving the same way on both axes adds nothing, however
    // different the speeds: (3, 1) and (8, 4) give 0, while (3, 0) and (-2, 0) give 5.
    float bestX = 0.0f, bestY = 0.0f;
    for (int32_t a = 0; a < count; ++a) {
        for (int32_t b = a + 1; b < count; ++b) {
            const MOT_TRACKLET& A = tracklets[near[a]];
            const MOT_TRACKLET& B = tracklets[near[b]];
            const float dvx = std::fabs(A.velocityX - B.velocityX), dvy = std::fabs(A.velocityY - B.velocityY);
            // A zero product counts as opposed as well, so a standing tracklet disagrees with a
            // moving one.
            const bool xOpposed = A.velocityX * B.velocityX <= 0.0f;
            if (xOpposed) {
                if (dvx > bestX)
                    bestX = dvx, bestY = dvy;
            } else if (A.velocityY * B.velocityY <= 0.0f && dvy > std::max(bestX, bestY)) {
                bestX = dvx, bestY = dvy;
            }
        }
    }
    return std::max(bestX, bestY);
}

} // namespace

// Copies the level pointers and not the pixels, so the pyramid's cur and prev must be set before
// this call and stay valid while the tracker uses the image.
extern "C" void MOT_fill_lk_image(const VCA_MOT_HANDLE* handle, LK_PYR_IMAGE* image)
{
    image->width = handle->width;
    image->height = handle->height;
    for (int k = 0; k < MOT_PYR_LEVELS; ++k) {
        const MOT_PYR_LEVEL& level = handle->img.pyr[k];
        image->prevLevel[k] = level.prev;
        image->curLevel[k] = level.cur;
        image->levelScale[k] = kLevelScale[k];
        image->levelSize[k] = LK_LEVEL_SIZE{level.width, level.height};
    }
    image->frameNo = handle->frameNo;
}

extern "C" int32_t MOT_scene_parse(void* pointTracker, VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    // Cleared first, so every early return below leaves the frame without a camera shift.
    h.shiftValid = 0;
    h.shiftY = 0;
    if (h.thr.sceneShift == 0 || h.referenceRow < 0 || h.time.frameCounter < 2)
        return VCA_MOT_OK;
    if (!has_point_tracker(h, pointTracker))
        return VCA_MOT_OK;
    // A 200 x 100 region centred on the middle column and the reference row: width 1920 and row
    // 600 give x 860 and y 550.
    const MOT_BOX reference{h.width / 2 - 100, h.referenceRow - 50, 200, 100};
    // Rewinding gives up whatever an earlier step took from the pool, so no step may keep pool
    // memory across this call.
    h.work.cursor = h.work.start;
    auto* exclude = static_cast<LK_RECT_F*>(MOT_alloc_buf(&h.work, sizeof(LK_RECT_F) * 10, 128, 0));
    if (exclude == nullptr)
        return VCA_MOT_ERR_MEMORY;
    int32_t excluded = 0;
    // The limit of 10 matches the array allocated above. Further tracklets are not excluded.
    for (int32_t i = 0; i < h.maxTargets && excluded < 10; ++i) {
        const MOT_TRACKLET& t = tracklets[i];
        if (t.state != 1)
            continue;
        const MOT_BOX box{t.x, t.y, t.width, t.height};
        MOT_BOX inter{};
        MOT_cal_ovrect(&box, &reference, &inter);
        // Parts of the region covered by tracked targets are left out, because their motion is not
        // the camera's.
        if (inter.width > 0 && inter.height > 0)
            exclude[excluded++] = normalised(inter, h);
    }
    LK_PYR_IMAGE image{};
    MOT_fill_lk_image(&h, &image);
    LK_OBJ_INF obj{};
    obj.exclude = exclude;
    obj.excludeCount = excluded;
    set_box(obj, normalised(reference, h));
    obj.preset = h.sensitivity;
    obj.regionMode = 1;
    int32_t rc = h.pointOps->objModel(&image, &obj, pointTracker);
    if (rc != VCA_MOT_OK)
        return rc;
    if (obj.modelOk == 1) {
        obj.predValid = 1;
        obj.predDx = 0.0f;
        obj.predDy = 0.0f;
        rc = h.pointOps->objTrack(&image, &obj, pointTracker);
        if (rc != VCA_MOT_OK)
            return rc;
        if (obj.trackOk == 1 && obj.score > 0.5f) {
            h.shiftValid = 1;
            // The tracker's dy is a fraction of the frame height: 0.05 in a 1080-line frame is a
            // shift of 54 px.
            h.shiftY = mot::round_px(static_cast<float>(h.height) * obj.dy);
        }
    }
    // This also runs when nothing was measured. shiftY is then 0, so a failed measurement ends a
    // series of large shifts.
    if (std::abs(h.shiftY) <= 20)
        h.largeShiftFrames = 0;
    else
        h.largeShiftFrames += 1;
    // One shift beyond 100 px, or more than 100 frames in a row beyond 20 px, gives up the
    // reference row. shiftY keeps its value, so readers must test shiftValid first.
    if (std::abs(h.shiftY) > 100 || h.largeShiftFrames > 100) {
        h.referenceRow = -1;
        h.shiftValid = 0;
    }
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_optical_flow(void* pointTracker, VCA_MOT_HANDLE* handle, const int32_t* order,
                                    MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    if (h.thr.sceneShift == 0 || h.time.frameCopy == 1)
        return VCA_MOT_OK;
    const bool tracker = has_point_tracker(h, pointTracker);
    // The given order decides which tracklets are served before the flowRuns budget is spent.
    for (int32_t p = 0; p < h.maxTargets; ++p) {
        const int32_t slot = order[p];
        if (slot < 0 || slot >= h.maxTargets)
            continue;
        MOT_TRACKLET& t = tracklets[slot];
        if (t.flowState != 1)
            continue;
        // State 1 is a request, 2 a measured motion and 3 a request without result. Setting 3 up
        // front covers every way out of this loop body, including the error return.
        t.flowState = 3;
        t.flowScore = 0.0f;
        // The loop goes on instead of breaking so that the remaining requests also move to state
        // 3.
        if (h.flowRuns >= h.thr.flowRunsMax || !tracker)
            continue;
        LK_RECT_F exclude[MOT_MAX_OCCLUDERS];
        // The clamp keeps a bad count from overrunning the fixed array on the stack.
        const int32_t excluded = std::clamp(t.occluderCount, 0, MOT_MAX_OCCLUDERS);
        for (int32_t k = 0; k < excluded; ++k)
            exclude[k] = normalised(t.occluders[k], h);
        FlowRun run;
        // The tracklet's velocity serves as the predicted motion and must already be in pixels for
        // this frame, as MOT_initialize leaves it.
        const int32_t rc =
            run_point_tracker(h, pointTracker, t.flowModelBox, exclude, excluded, t.classCode == 64 ? 2 : 1,
                              t.velocityX, t.velocityY, flow_accept(h, t), &run);
        if (rc != VCA_MOT_OK)
            return rc;
        if (!run.measured)
            continue;
        t.flowResultBox = run.box;
        t.flowState = 2;
        t.flowScale = run.scale;
        t.flowScore = run.score;
        t.flowDx = run.dx;
        t.flowDy = run.dy;
    }
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_det_optical_flow(void* pointTracker, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work)
{
    VCA_MOT_HANDLE& h = *handle;
    if (h.thr.detectionFlow == 0 || h.time.frameCopy == 1)
        return VCA_MOT_OK;
    const bool tracker = has_point_tracker(h, pointTracker);
    for (int32_t i = 0; i < work->count; ++i) {
        // Cleared even for detections that are then skipped, so no result of an earlier frame is
        // taken for a new one.
        work->flow[i].valid = 0;
        if (!tracker || work->det[i].classCode == 32 || h.flowRuns >= h.thr.flowRunsMax)
            continue;
        const int32_t rc = track_detection(h, pointTracker, work->det[i], work->flow[i]);
        if (rc != VCA_MOT_OK)
            return rc;
    }
    return VCA_MOT_OK;
}

// A cheaper choice than MOT_det_optical_flow: only detections covering at least two tracklets of
// their class are considered, and the ten with the largest velocity disagreement are tracked.
extern "C" int32_t MOT_det_optical_flow_light(void* pointTracker, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work,
                                              MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    if (h.thr.detectionFlow == 0 || h.time.frameCopy == 1)
        return VCA_MOT_OK;
    // Flags are cleared in a separate pass because most ways out below leave some detections
    // unvisited.
    for (int32_t i = 0; i < work->count; ++i)
        work->flow[i].valid = 0;
    if (!has_point_tracker(h, pointTracker))
        return VCA_MOT_OK;
    const int32_t n = h.maxTargets;
    h.work.cursor = h.work.start;
    // near takes at most one entry per tracklet. value and which take one per detection, so
    // work->count must not exceed maxTargets.
    auto* near = static_cast<int32_t*>(MOT_alloc_buf(&h.work, sizeof(int32_t) * n, 128, 0));
    auto* value = static_cast<float*>(MOT_alloc_buf(&h.work, sizeof(float) * n, 128, 0));
    auto* which = static_cast<int32_t*>(MOT_alloc_buf(&h.work, sizeof(int32_t) * n, 128, 0));
    if (near == nullptr || value == nullptr || which == nullptr)
        return VCA_MOT_ERR_MEMORY;
    int32_t candidates = 0;
    for (int32_t i = 0; i < work->count; ++i) {
        const VCA_MOT_DET& d = work->det[i];
        if (d.classCode == 32)
            continue;
        const MOT_BOX box = det_box(d);
        int32_t count = 0;
        for (int32_t s = 0; s < n; ++s) {
            const MOT_TRACKLET& t = tracklets[s];
            const bool alive = t.state == 1 || (t.state == 2 && t.misses < 4);
            if (!alive || t.classCode != d.classCode)
                continue;
            // The test uses the predicted boxes, so it depends on MOT_location_pred having filled
            // predBox.
            if (MOT_cal_overlap(&box, &t.predBox, 3) > 0.1f)
                near[count++] = s;
        }
        if (count < 2)
            continue;
        value[candidates] = disagreement(tracklets, near, count);
        which[candidates++] = i;
    }
    // Sorts by falling disagreement and moves the detection index along with its value: values {1,
    // 5, 3} with indices {0, 2, 4} become {5, 3, 1} with {2, 4, 0}.
    for (int32_t p = 0; p < candidates; ++p)
        for (int32_t q = p + 1; q < candidates; ++q)
            if (value[q] > value[p])
                std::swap(value[p], value[q]), std::swap(which[p], which[q]);
    for (int32_t p = 0; p < std::min(candidates, 10); ++p) {
        if (h.flowRuns >= h.thr.flowRunsMax)
            break;
        const int32_t i = which[p];
        const int32_t rc = track_detection(h, pointTracker, work->det[i], work->flow[i]);
        if (rc != VCA_MOT_OK)
            return rc;
    }
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_location_pred(VCA_MOT_HANDLE* handle, MOT_DET_HISTORY* lists, MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        MOT_TRACKLET& t = tracklets[i];
        if (t.state == 0)
            continue;
        // A measured flow replaces the velocity only in state 2. The box keeps its size, as
        // flowScale is not applied here.
        const float dx = t.flowState == 2 ? t.flowDx : t.velocityX;
        const float dy = t.flowState == 2 ? t.flowDy : t.velocityY;
        t.predBox = MOT_BOX{mot::round_px(static_cast<float>(t.x) + dx), mot::round_px(static_cast<float>(t.y) + dy),
                            t.width, t.height};
    }
    // The level counts from 1, so level 1 is lists[0]. A value outside the lists in use leaves the
    // history boxes unpredicted.
    const int32_t level = h.thr.historyLevel;
    if (lists == nullptr || level < 1 || level > h.thr.historyLists)
        return VCA_MOT_OK;
    MOT_DET_HISTORY& list = lists[level - 1];
    // History detections have no velocity of their own here, so they are moved by camera motion
    // alone: the measured shift vertically, and the reported camera movement horizontally if
    // enabled.
    const float cy = h.shiftValid == 1 ? static_cast<float>(h.shiftY) : 0.0f;
    float cx = 0.0f;
    if (h.camera.enable == 0x101)
        cx = -(std::sin(h.camera.angle * 0.0017444446f) * h.camera.length * h.thr.cameraFactor);
    // The entries are bounded by maxTargets whatever the stored count says.
    const int32_t count = std::clamp(list.count, 0, h.maxTargets);
    for (int32_t m = 0; m < count; ++m) {
        MOT_HISTORY_DET& e = list.entry[m];
        e.predBox = MOT_BOX{mot::round_px(static_cast<float>(e.det.x) + cx),
                            mot::round_px(static_cast<float>(e.det.y) + cy), e.det.width, e.det.height};
    }
    return VCA_MOT_OK;
}

// Compares the current frame with a previous luma image supplied in rec and builds the previous
// pyramid only around the box. rec->valid stays 0 unless the track succeeds.
extern "C" int32_t MOT_cal_movedis(void* pointTracker, VCA_MOT_HANDLE* handle, VCA_MOT_MOVE_DIS* rec)
{
    VCA_MOT_HANDLE& h = *handle;
    rec->valid = 0;
    if (!has_point_tracker(h, pointTracker) || rec->prevLuma == nullptr)
        return VCA_MOT_OK;
    MOT_PYR_LEVEL* pyr = h.img.pyr;
    // This pointer and the level.prev pointers set below are not restored, so the handle's
    // previous pyramid refers to this request after the call.
    pyr[0].prev = rec->prevLuma;
    const int32_t cx = rec->x + rec->width / 2, cy = rec->y + rec->height / 2;
    // The window reaches twice the side, or at least 32 px, to each side of the centre, on a 16 px
    // grid and 16 px inside the frame. Centre 100, side 20 and limit 640 give 32 to 144.
    auto window = [](int32_t centre, int32_t side, int32_t limit, int32_t* lo, int32_t* hi) {
        const int32_t e = 2 * side < 31 ? 32 : 2 * side;
        *hi = std::min((centre + e + 15) / 16 * 16, limit - 16);
        *lo = std::max((centre - e - 15) / 16 * 16, 16);
    };
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    window(cx, rec->width, h.width, &left, &right);
    window(cy, rec->height, h.height, &top, &bottom);
    if (right - left <= 31 || bottom - top <= 31)
        return VCA_MOT_OK;
    // Each level is halved from the one above it, so the levels must be built in rising order.
    for (int k = 1; k < MOT_PYR_LEVELS && pyr[k].width != 0; ++k) {
        MOT_PYR_LEVEL& level = pyr[k];
        const MOT_PYR_LEVEL& above = pyr[k - 1];
        if (level.prevOwn == nullptr || above.prev == nullptr)
            break;
        // Only the window is written below, so the rest of the level is zeroed to remove pixels of
        // an earlier call.
        std::memset(level.prevOwn, 0, static_cast<size_t>(level.width) * level.height);
        // left and top are multiples of 16, so they stay whole through four halvings and source
        // and target stay aligned. For k = 2 a left of 32 is read from column 16 and written to
        // column 8.
        const int32_t srcX = left >> (k - 1), srcY = top >> (k - 1);
        const int32_t w = (right - left) >> (k - 1), hgt = (bottom - top) >> (k - 1);
        const uint8_t* src = above.prev + static_cast<size_t>(srcY) * above.width + srcX;
        uint8_t* dst = level.prevOwn + static_cast<size_t>(srcY >> 1) * level.width + (srcX >> 1);
        MOT_pyr_down_roi2(src, w, hgt, above.width, level.width, dst);
        level.prev = level.prevOwn;
    }
    const MOT_BOX box{rec->x, rec->y, rec->width, rec->height};
    LK_PYR_IMAGE image{};
    MOT_fill_lk_image(&h, &image);
    LK_OBJ_INF obj{};
    set_box(obj, normalised(box, h));
    obj.preset = h.sensitivity;
    obj.regionMode = rec->classCode == 64 ? 2 : 1;
    int32_t rc = h.pointOps->objModel(&image, &obj, pointTracker);
    // A missing model returns VCA_MOT_OK here with rec->valid still 0.
    if (rc != VCA_MOT_OK || obj.modelOk != 1)
        return rc;
    obj.predValid = 1;
    obj.predDx = rec->predDx / static_cast<float>(h.width);
    obj.predDy = rec->predDy / static_cast<float>(h.height);
    rc = h.pointOps->objTrack(&image, &obj, pointTracker);
    if (rc != VCA_MOT_OK)
        return rc;
    // No score limit is applied, unlike in run_point_tracker: the score is passed on for the
    // caller to judge.
    if (obj.trackOk == 1) {
        rec->valid = 1;
        rec->dx = obj.dx * static_cast<float>(h.width);
        rec->dy = obj.dy * static_cast<float>(h.height);
        rec->scale = obj.scale;
        rec->score = obj.score;
    }
    return VCA_MOT_OK;
}
