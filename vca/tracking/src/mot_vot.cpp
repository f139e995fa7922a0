// Visual tracking step: unmatched tracklets armed by the update step are modelled on their
// model box in the previous frame and searched in the current one, by the point tracker or by
// the colour-names correlation-filter tracker; then the check that counts visual results.
#include "mot_vot.h"

#include <algorithm>

#include "mot_numeric.h"
#include "mot_steps.h"
#include "vez_track_ccsk.h"
#include "vez_track_lk.h"

namespace {

// Moves votState through three values: an armed tracklet becomes tried as soon as it is taken, and
// turns into a result only when a search, or a copied flow result, delivers a box.
// MOT_vot_tracking walks the order table and either hands the whole pass to the point tracker or
// decides per tracklet between the flow result and the correlation filter. Both searches draw on
// the shared counter h.flowRuns and return a tracker's error code at once, which ends the pass.
// MOT_vot_check reads the states left behind, so it has to run after the tracking step.
constexpr int32_t kArmed = 1, kResult = 2, kTried = 3;
constexpr int32_t kCcskObjSize = 40;

bool in_table(const VCA_MOT_HANDLE& h, int32_t slot)
{
    return slot >= 0 && slot < h.maxTargets;
}

// The model box clipped to the frame (tracklet boxes may reach past it); false when empty.
bool clip_to_frame(const MOT_BOX& b, int32_t width, int32_t height, MOT_BOX& out)
{
    // The sums are made in 64 bits so that x plus width cannot overflow. With x = -10 and width 50
    // in a wide enough frame, left is 0 and right is 40, so the clipped width is 40.
    const int64_t left = std::max<int64_t>(b.x, 0), top = std::max<int64_t>(b.y, 0);
    const int64_t right = std::min<int64_t>(int64_t{b.x} + b.width, width);
    const int64_t bottom = std::min<int64_t>(int64_t{b.y} + b.height, height);
    if (left >= right || top >= bottom)
        return false;
    out = MOT_BOX{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)};
    return true;
}

// Turns pixels into fractions of the frame, so the frame size must not be zero. Occluder boxes
// arrive unclipped and may give values outside 0 to 1.
LK_RECT_F normalised(const MOT_BOX& b, const VCA_MOT_HANDLE& h)
{
    const float W = float(h.width), H = float(h.height);
    return LK_RECT_F{float(b.x) / W, float(b.y) / H, float(b.width) / W, float(b.height) / H};
}

float tall_person_threshold(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t, float otherwise)
{
    // In a frame 1080 high this applies to class 64 above 270 pixels, and 0.3 then replaces the
    // caller's threshold altogether.
    return t.classCode == 64 && t.height > h.height / 4 ? 0.3f : otherwise;
}

// Point-tracker run for one armed tracklet; 1 or the tracker's error code.
int32_t track_lk(void* lk, VCA_MOT_HANDLE& h, const LK_PYR_IMAGE& image, MOT_TRACKLET& t)
{
    // A refusal returns OK, so the tracklet stays tried with score 0 and the pass goes on. The
    // shape limit is 2 to 1: a box 100 wide and 200 high is searched, one 201 high is not.
    if (h.flowRuns >= h.thr.flowRunsMax || t.matchedDet != -1 || t.coastCount > 2 || t.occlusion > 0.5f ||
        t.height > 2 * t.width || t.width > 2 * t.height)
        return VCA_MOT_OK;
    MOT_BOX model;
    if (!clip_to_frame(t.votModelBox, h.width, h.height, model))
        return VCA_MOT_OK;
    // Modelling and searching count separately here. With a limit of 10, a tracklet admitted at 9
    // can leave the counter at 11.
    h.flowRuns += 1;
    LK_RECT_F exclude[MOT_MAX_OCCLUDERS];
    // The clamp keeps the loop inside the local array whatever count the tracklet carries.
    const int32_t excluded = std::clamp(t.occluderCount, 0, MOT_MAX_OCCLUDERS);
    for (int32_t i = 0; i < excluded; ++i)
        exclude[i] = normalised(t.occluders[i], h);
    LK_OBJ_INF obj{};
    obj.exclude = exclude;
    obj.excludeCount = excluded;
    const LK_RECT_F box = normalised(model, h);
    obj.x = box.x, obj.y = box.y, obj.w = box.w, obj.h = box.h;
    obj.preset = 5;
    obj.regionMode = t.classCode == 64 ? 2 : 1;
    int32_t rc = VEZ_TRACK_LK_ObjModel(&image, &obj, lk);
    if (rc != 1)
        return rc;
    // A successful call may still yield no usable model; that is an outcome for this tracklet, not
    // an error for the pass.
    if (obj.modelOk != 1)
        return VCA_MOT_OK;
    obj.predValid = 1;
    // The prediction uses the same frame fractions as the box: 19.2 pixels in a frame 1920 wide
    // become 0.01.
    obj.predDx = t.velocityX / float(h.width);
    obj.predDy = t.velocityY / float(h.height);
    rc = VEZ_TRACK_LK_ObjTrack(&image, &obj, lk);
    if (rc != 1)
        return rc;
    h.flowRuns += 1;
    // The negated comparison also refuses a NaN score, as well as one equal to the threshold.
    if (obj.trackOk != 1 || !(obj.score > tall_person_threshold(h, t, h.thr.flowAccept)))
        return VCA_MOT_OK;
    const float motion[2] = {obj.dx * float(h.width), obj.dy * float(h.height)};
    MOT_BOX moved;
    if (MOT_shift_rect(&model, motion, h.width, h.height, obj.scale, &moved) == 0)
        return VCA_MOT_OK;
    // Result fields are written only after the last check, so a refused search leaves no
    // half-filled result.
    t.votResultBox = moved;
    t.votState = kResult;
    t.votScore = obj.score;
    t.votScale = obj.scale;
    t.votDx = motion[0];
    t.votDy = motion[1];
    return VCA_MOT_OK;
}

// The colour images and grey planes of both frames, when the handle has them.
bool ccsk_images(const VCA_MOT_HANDLE& h, CCSK_IMAGE& prev, CCSK_IMAGE& cur)
{
    const MOT_INNER_IMG& img = h.img;
    // Only the previous grey plane has a substitute, the first pyramid level; the current one must
    // be present.
    const uint8_t* greyPrev = img.lumaPrev != nullptr ? img.lumaPrev : img.pyr[0].prev;
    if (img.colour == nullptr || img.colourPrev == nullptr || img.luma == nullptr || greyPrev == nullptr)
        return false;
    // The tracker's colour images hold three bytes per pixel whatever the frame's kind.
    prev = CCSK_IMAGE{0, img.colourPrev, greyPrev, img.width, img.height, h.frameNo};
    cur = CCSK_IMAGE{0, img.colour, img.luma, img.width, img.height, h.frameNo};
    return true;
}

int32_t track_ccsk(void* ccsk, VCA_MOT_HANDLE& h, const CCSK_IMAGE& prev, const CCSK_IMAGE& cur, MOT_TRACKLET& t)
{
    // Boxes need at least 16 pixels each way. Up to 127 wide, practically any part out of view
    // rules them out; from 128 on it does not matter.
    if (h.flowRuns >= h.thr.flowRunsMax || t.matchedDet != -1 || t.occlusion > 0.5f || t.width <= 15 ||
        t.height <= 15 || (t.width <= 127 && t.outOfView > 0.00001f))
        return VCA_MOT_OK;
    // One count covers both model and search, unlike the point tracker's two.
    h.flowRuns += 1;
    // The model box goes in as pixels and unclipped, so it may reach past the frame.
    CCSK_OBJ obj{t.votModelBox.x,
                 t.votModelBox.y,
                 t.votModelBox.width,
                 t.votModelBox.height,
                 t.classCode,
                 0,
                 0,
                 t.classCode == 64 ? 6 : 5,
                 0,
                 0};
    int32_t rc = VEZ_TRACK_CCSK_ObjModel(ccsk, &prev, &obj, kCcskObjSize);
    if (rc != 1)
        return rc;
    if (obj.modelOk != 1)
        return VCA_MOT_OK;
    CCSK_TRACK track{};
    track.predDx = mot::round_px(t.velocityX);
    track.predDy = mot::round_px(t.velocityY);
    track.slot = 0;
    track.intervalRatio = h.time.intervalRatio;
    track.predValid = 1;
    rc = VEZ_TRACK_CCSK_ObjTrack(ccsk, &cur, &track);
    if (rc != 1)
        return rc;
    // Occlusion raises the bar: with flowAccept 0.4 and occlusion 0.45 the threshold is 0.45, and
    // the score, held in thousandths, must exceed 450. A tall person needs only more than 300.
    const float threshold = tall_person_threshold(h, t, std::min(std::max(t.occlusion, h.thr.flowAccept), 0.8f));
    if (track.trackOk != 1 || !(float(track.score) > threshold * 1000.0f))
        return VCA_MOT_OK;
    const float motion[2] = {track.dx, track.dy};
    MOT_BOX moved;
    if (MOT_shift_rect(&t.votModelBox, motion, cur.width, cur.height, 1.0f, &moved) == 0)
        return VCA_MOT_OK;
    t.votResultBox = moved;
    t.votState = kResult;
    t.votScale = 1.0f;
    t.votDx = track.dx;
    t.votDy = track.dy;
    t.votScore = float(track.score) / 1000.0f;
    return VCA_MOT_OK;
}

// Takes an armed tracklet: tried, no score yet. False when it is not armed.
bool take_armed(MOT_TRACKLET& t)
{
    // A slot listed twice in the order table is taken once, because its state is no longer armed
    // the second time.
    if (t.votState != kArmed)
        return false;
    t.votScore = 0.0f;
    t.votState = kTried;
    return true;
}

} // namespace

extern "C" int32_t MOT_vot_tracking_lk(void* lkHandle, VCA_MOT_HANDLE* handle, const int32_t* order,
                                       MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    LK_PYR_IMAGE image{};
    MOT_fill_lk_image(&h, &image);
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        if (!in_table(h, order[i]))
            continue;
        MOT_TRACKLET& t = tracklets[order[i]];
        // take_armed comes first in the condition, so armed tracklets become tried even without a
        // tracker.
        if (!take_armed(t) || lkHandle == nullptr)
            continue;
        const int32_t rc = track_lk(lkHandle, h, image, t);
        if (rc != VCA_MOT_OK)
            return rc;
    }
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_vot_tracking(void* ccskHandle, void* lkHandle, VCA_MOT_HANDLE* handle, const int32_t* order,
                                    MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    // This switch governs the point tracker too; when it is off, armed tracklets stay armed.
    if (h.thr.useCorrelationTracker != 1)
        return VCA_MOT_OK;
    if (h.thr.usePointTracker == 1)
        return MOT_vot_tracking_lk(lkHandle, handle, order, tracklets);
    CCSK_IMAGE prev{}, cur{};
    // Missing images do not end the pass, since flow results can still be copied below.
    const bool images = ccsk_images(h, prev, cur);
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        if (!in_table(h, order[i]))
            continue;
        MOT_TRACKLET& t = tracklets[order[i]];
        if (!take_armed(t))
            continue;
        // The flow result is taken over without a search, so it costs no run and passes none of
        // the searches' tests.
        if (h.thr.sceneShift == 1 && t.flowState == 2) {
            t.votState = kResult;
            t.votScore = t.flowScore;
            t.votResultBox = t.flowResultBox;
            t.votDx = t.flowDx;
            t.votDy = t.flowDy;
            t.votScale = t.flowScale;
            continue;
        }
        if (ccskHandle == nullptr || !images)
            continue;
        const int32_t rc = track_ccsk(ccskHandle, h, prev, cur, t);
        if (rc != VCA_MOT_OK)
            return rc;
    }
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_vot_check(VCA_MOT_HANDLE* handle, void* /*unused*/, const int32_t* /*order*/,
                                 MOT_TRACKLET* tracklets)
{
    const VCA_MOT_HANDLE& h = *handle;
    const bool drop = h.thr.useCorrelationTracker == 1 && h.thr.votOverlapDrop == 1;
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        MOT_TRACKLET& t = tracklets[i];
        // The searches refuse occlusion above 0.5, but a copied flow result was not tested for it.
        // Dropping comes before the test below, so a dropped result cannot set the state.
        if (drop && t.votState == kResult && t.matchedDet == -1 && t.occlusion > 0.7f)
            t.votState = kTried;
        if (t.votState == kResult && t.matchedDet == -1 && (t.meanOverlap > h.thr.votKeepScore || t.largeStatic == 1))
            t.state = 1;
    }
    return VCA_MOT_OK;
}
