// Scene motion from a patch tracked with the point tracker, and the occlusion and frame-edge
// cut of every track.
#include "aux_internal.h"

#include <cstdlib>

using namespace fdmot;
using namespace fdmot::aux;

namespace {

constexpr int32_t kPatchW = 200, kPatchH = 100;
constexpr int kMaxExclusions = 10;
constexpr float kSceneAccept = 0.5f;
// Pixels of vertical shift that count as large, how many large shifts in a row are tolerated, and
// the shift that ends scene tracking at once.
constexpr int32_t kLongShift = 20, kLongFrames = 100, kMaxShift = 100;

bool live(const FD_MOT_TRACKLET& t)
{
    return t.state == FD_MOT_LIVE;
}

// The rectangle moved by the track's rounded mean velocity.
FD_MOT_RECT predicted(const FD_MOT_TRACKLET& t)
{
    // Only the position moves; the size stays that of the current rectangle.
    return {t.rect.x + roundAway(t.mvx), t.rect.y + roundAway(t.mvy), t.rect.w, t.rect.h};
}

void disable(FD_MOT_FIELDS& f)
{
    // A negative row makes MOT_scene_parse return at its first checks, so the step stays off until
    // the row is set again. sceneShift keeps its last value.
    f.sceneRefRow = -1;
    f.sceneShiftValid = 0;
    f.sceneShiftLong = 0;
}

} // namespace

extern "C" uint32_t MOT_scene_parse(const LK_PYRAMID* pyramid, FD_MOT_HANDLE* h, FD_MOT_TRACKLET* tracklets)
{
    if (pyramid == nullptr || h == nullptr || tracklets == nullptr)
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    if (f.thr.pointTracker == 0 || f.sceneRefRow < 0 || f.clock.frameCounter <= 1 || f.pointTracker == nullptr)
        return 1;
    const FrameSize s = frame_size(f);
    // The patch is centred on the reference row: in a 320 x 240 frame row 120 gives x 60, y 70,
    // and rows 50 to 190 fit.
    const FD_MOT_RECT patch{s.width / 2 - kPatchW / 2, f.sceneRefRow - kPatchH / 2, kPatchW, kPatchH};
    // Cleared ahead of the later returns, so a failed attempt cannot leave an older shift marked
    // as valid.
    f.sceneShiftValid = 0;
    // A patch that does not fit the frame is not tracked.
    if (patch.x < 0 || patch.y < 0 || patch.x + patch.w > s.width || patch.y + patch.h > s.height)
        return 1;
    float exclusion[kMaxExclusions][4];
    uint32_t excluded = 0;
    // The first ten live tracks that touch the patch are masked out, so that their own motion does
    // not count as scene motion; further ones are ignored.
    for (int32_t i = 0; i < f.trackNum && excluded < kMaxExclusions; ++i) {
        if (!live(tracklets[i]))
            continue;
        FD_MOT_RECT cut;
        MOT_cal_ovrect(&patch, &tracklets[i].rect, &cut);
        if (cut.w > 0 && cut.h > 0)
            normalise(cut, s, exclusion[excluded++]);
    }
    LK_OBJ obj{};
    obj.exclusion = exclusion;
    obj.exclusionCount = excluded;
    float box[4];
    normalise(patch, s, box);
    obj.x = box[0];
    obj.y = box[1];
    obj.w = box[2];
    obj.h = box[3];
    obj.preset = uint32_t(f.trackSensitivity);
    obj.kind = 1;
    // The model step fills the object that the tracking step then uses, so this order matters. A
    // code other than 1 is passed on, while an invalid object is an ordinary end without a result.
    if (const uint32_t rc = VEZ_TRACK_LK_ObjModel(pyramid, &obj, f.pointTracker); rc != 1)
        return rc;
    if (obj.valid != 1)
        return 1;
    if (const uint32_t rc = VEZ_TRACK_LK_ObjTrack(pyramid, &obj, f.pointTracker); rc != 1)
        return rc;
    if (obj.valid != 1 || !(obj.quality > kSceneAccept))
        return 1;
    // The tracker reports a fraction of the frame height: 0.05 of 240 rows is a shift of 12
    // pixels.
    const int32_t shift = roundAway(float(s.height) * obj.dy);
    f.sceneShift = shift;
    f.sceneShiftValid = 1;
    // A shift of 20 pixels or less restarts the count; an attempt that gave no accepted result
    // leaves it as it was.
    f.sceneShiftLong = std::abs(shift) > kLongShift ? f.sceneShiftLong + 1 : 0;
    if (std::abs(shift) > kMaxShift || f.sceneShiftLong > kLongFrames)
        disable(f);
    return 1;
}

extern "C" uint32_t MOT_check_shield_cut(FD_MOT_HANDLE* h, FD_MOT_TRACKLET* tracklets)
{
    if (h == nullptr || tracklets == nullptr)
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    const FrameSize s = frame_size(f);
    for (int32_t a = 0; a < f.trackNum; ++a) {
        FD_MOT_TRACKLET& A = tracklets[a];
        if (!live(A))
            continue;
        // Reset for live tracks only, so a lost track keeps the occlusion values of its last live
        // pass.
        A.occlusionSum = 0.0f;
        A.occluderCount = 0;
        const FD_MOT_RECT pa = predicted(A);
        for (int32_t b = 0; b < f.trackNum; ++b) {
            const FD_MOT_TRACKLET& B = tracklets[b];
            if (b == a || !live(B))
                continue;
            const FD_MOT_RECT pb = predicted(B);
            const float overlap = MOT_cal_overlap(&pb, &pa, 3); // intersection / A's area
            if (!(overlap > 0.0f))
                continue;
            // An occluder must reach lower in the frame than A. If only B has a detection, it may
            // end up to 9 pixels higher: A ending at 205 is still hidden by B ending at 200.
            const int32_t margin = A.assignedDet < 0 && B.assignedDet >= 0 ? 10 : 0;
            if (!(pa.y + pa.h < pb.y + pb.h + margin))
                continue;
            // The shares are added without regard to occluders covering each other, so the sum can
            // pass 1. It also goes on growing after the five stored rectangles are full.
            A.occlusionSum += overlap;
            if (A.occluderCount < 5)
                MOT_cal_ovrect(&pa, &pb, &A.occluder[A.occluderCount++]);
        }
    }
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET& t = tracklets[i];
        if (t.state != FD_MOT_LIVE && t.state != FD_MOT_LOST)
            continue;
        const FD_MOT_RECT p = predicted(t);
        if (p.w <= 0 || p.h <= 0)
            continue;
        const float w = float(p.w), hh = float(p.h);
        // The largest share beyond a single edge: x = -10 with w = 40 gives 0.25.
        const float cut = std::max({float(std::max(-p.x, 0)) / w, float(std::max(p.x + p.w - s.width, 0)) / w,
                                    float(std::max(-p.y, 0)) / hh, float(std::max(p.y + p.h - s.height, 0)) / hh});
        // The change is applied to the stored score, so each further call moves it again. A
        // rectangle fully inside loses its smallest relative distance to an edge: {40, 30, 40, 30}
        // in 160 x 120 loses 0.25.
        float value = t.meanScore + cut;
        if (cut < 1e-5f)
            value -= std::min({float(p.x) / float(s.width), float(s.width - p.x - p.w) / float(s.width),
                               float(p.y) / float(s.height), float(s.height - p.y - p.h) / float(s.height)});
        t.meanScore = value >= 1.0f ? 1.0f : std::max(value, 0.0f);
    }
    return 1;
}
