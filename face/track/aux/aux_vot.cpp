// Tracks without a detection followed by the point tracker (point-tracking mode, or the
// correlation mode handed to it) or the correlation tracker, and the check that turns tracked
// ones back to live.
#include "aux_internal.h"

using namespace fdmot;
using namespace fdmot::aux;

namespace {

// Tracklets of this class are skipped by both ways of filling the correlation fields with a fresh
// search, MOT_lk_tracking and correlation_track. MOT_optical_flow makes no such exception.
constexpr int32_t kClassSpecial = FD_MOT_CLASS_SPECIAL;
constexpr uint32_t kCcskModelSize = 40;

// The fields one tracking pass writes: the point-tracking or the correlation-tracking set.
struct Fields {
    // The members point into one tracklet, so a write through them changes that tracklet at once.
    // A Fields value must not be kept longer than the tracklet it was made from.
    int32_t* mode;
    float* score;
    FD_MOT_RECT* source;
    FD_MOT_RECT* result;
    float *dx, *dy, *scale;
};

Fields point_fields(FD_MOT_TRACKLET& t)
{
    return {&t.ptMode, &t.ptScore, &t.ptSource, &t.ptResult, &t.ptDx, &t.ptDy, &t.ptScale};
}

Fields correlation_fields(FD_MOT_TRACKLET& t)
{
    return {&t.corrMode, &t.corrScore, &t.corrSource, &t.corrResult, &t.corrDx, &t.corrDy, &t.corrScale};
}

// The order list must hold at least trackNum entries. An entry below 0 or at trackNum and above
// gives null, and the callers pass over it, so a list padded with -1 works.
FD_MOT_TRACKLET* slot(FD_MOT_FIELDS& f, const int32_t* order, FD_MOT_TRACKLET* tracklets, int32_t i)
{
    const int32_t k = order[i];
    return k >= 0 && k < f.trackNum ? &tracklets[k] : nullptr;
}

// Models the source rectangle with the point tracker and tracks it with the mean velocity as
// hint; a result above the threshold is stored in `out` with mode 2.
uint32_t point_track(FD_MOT_FIELDS& f, const LK_PYRAMID& pyramid, FD_MOT_TRACKLET& t, Fields out, uint32_t preset)
{
    // A return of 1 from here means only that the pass may go on. The tracklet got a result only
    // if its mode has become done.
    const FrameSize s = frame_size(f);
    FD_MOT_RECT source;
    if (f.pointTracker == nullptr || !clip_to_frame(*out.source, s, source) || !take_budget(f))
        return 1;
    // At most five occluders are passed on: a count of 7 is cut to 5 and a negative one becomes 0.
    // obj keeps a pointer to this local array, so both tracker calls must be made inside this
    // function.
    float exclusion[5][4];
    const int32_t excluded = std::clamp(t.occluderCount, 0, 5);
    for (int32_t e = 0; e < excluded; ++e)
        normalise(t.occluder[e], s, exclusion[e]);
    LK_OBJ obj{};
    obj.exclusion = exclusion;
    obj.exclusionCount = uint32_t(excluded);
    float box[4];
    normalise(source, s, box);
    obj.x = box[0];
    obj.y = box[1];
    obj.w = box[2];
    obj.h = box[3];
    obj.preset = preset;
    obj.kind = t.cls == 64 ? 2 : 1;
    // A code other than 1 goes up to the caller and ends the whole pass, whereas an object the
    // tracker merely could not model ends only this tracklet's attempt.
    if (const uint32_t rc = VEZ_TRACK_LK_ObjModel(&pyramid, &obj, f.pointTracker); rc != 1)
        return rc;
    if (obj.valid != 1)
        return 1;
    // The hint is a fraction of the frame, as the pixel velocity is divided by the frame size: 8
    // pixels in a 320 pixel wide frame become 0.025. The measured shift is multiplied back to
    // pixels below.
    obj.useMotion = 1;
    obj.mx = t.mvx / float(s.width);
    obj.my = t.mvy / float(s.height);
    if (const uint32_t rc = VEZ_TRACK_LK_ObjTrack(&pyramid, &obj, f.pointTracker); rc != 1)
        return rc;
    // The comparison is negated so that a NaN quality is rejected too. A quality equal to the
    // threshold is not enough.
    if (obj.valid != 1 || !(obj.quality > accept_threshold(t, source, s, f.thr.pointAccept)))
        return 1;
    const float dx = obj.dx * float(s.width), dy = obj.dy * float(s.height);
    // The rectangle comes before the mode: if it cannot be computed, the mode stays at tried and
    // readers who test for done do not use the result.
    if (MOT_cal_rect(&source, dx, dy, s.width, s.height, obj.scale, out.result) != 1)
        return 1;
    *out.mode = FD_MOT_TRACK_DONE;
    *out.scale = obj.scale;
    *out.score = obj.quality;
    *out.dx = dx;
    *out.dy = dy;
    return 1;
}

// A requested track is tried now: mode 3, no score yet. False when it was not requested.
bool take_request(Fields out)
{
    // Changing the mode before the attempt lets every early return of the trackers leave a
    // consistent "tried, score 0" behind. It also uses up the request, so a second pass does not
    // try the tracklet again.
    if (*out.mode != FD_MOT_TRACK_REQUESTED)
        return false;
    *out.mode = FD_MOT_TRACK_TRIED;
    *out.score = 0.0f;
    return true;
}

// Learns the source rectangle in frames[0] and searches for it in frames[1]. The tracker handle
// holds a single object, so the model and track calls of one tracklet must follow each other with
// no other tracklet in between.
uint32_t correlation_track(FD_MOT_FIELDS& f, const CCSK_IMAGE frames[2], FD_MOT_TRACKLET& t)
{
    const FrameSize s = frame_size(f);
    const FD_MOT_RECT& source = t.corrSource;
    // The budget is asked last, so a tracklet turned away by an earlier test does not reach it.
    // Sides must be at least 16 pixels.
    if (f.correlationTracker == nullptr || t.cls == kClassSpecial || t.assignedDet >= 0 || t.occlusionSum > 0.5f ||
        source.w <= 15 || source.h <= 15 || !take_budget(f))
        return 1;
    // The class is handed over as the tracker's kind, where 64 and 80 place the two areas one
    // above the other. Class 64 also takes preset 6 in place of 5.
    CCSK_OBJ_MODEL model{source.x,
                         source.y,
                         source.w,
                         source.h,
                         uint32_t(t.cls),
                         0,
                         0,
                         t.cls == 64 ? 6u : 5u,
                         t.meanScore > 1e-5f && source.w <= 127 ? 1u : 0u,
                         0};
    if (const uint32_t rc = VEZ_TRACK_CCSK_ObjModel(f.correlationTracker, &frames[0], &model, kCcskModelSize); rc != 1)
        return rc;
    if (model.modelled != 1)
        return 1;
    CCSK_OBJ_TRACK track{};
    track.dx = roundAway(t.mvx);
    track.dy = roundAway(t.mvy);
    track.useMotion = 1;
    if (const uint32_t rc = VEZ_TRACK_CCSK_ObjTrack(f.correlationTracker, &frames[1], &track); rc != 1)
        return rc;
    const float threshold = accept_threshold(t, source, s, std::min(std::max(0.5f, t.occlusionSum), 0.8f));
    // Confidence is counted in thousandths, so a threshold of 0.5 asks for more than 500, and
    // exactly 500 is rejected.
    if (track.valid != 1 || !(float(track.confidence) > 1000.0f * threshold))
        return 1;
    if (MOT_cal_rect(&source, track.mx, track.my, s.width, s.height, 1.0f, &t.corrResult) != 1)
        return 1;
    t.corrMode = FD_MOT_TRACK_DONE;
    t.corrScale = 1.0f;
    t.corrDx = track.mx;
    t.corrDy = track.my;
    t.corrScore = float(track.confidence) / 1000.0f;
    return 1;
}

} // namespace

// Handles each requested tracklet in the given order. The first tracker error stops the loop, and
// requests not reached by then stay requested.
extern "C" uint32_t MOT_optical_flow(const LK_PYRAMID* pyramid, FD_MOT_HANDLE* h, const int32_t* order,
                                     FD_MOT_TRACKLET* tracklets)
{
    if (pyramid == nullptr || h == nullptr || order == nullptr || tracklets == nullptr)
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    if (f.thr.pointTracker == 0)
        return 1;
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET* t = slot(f, order, tracklets, i);
        if (t == nullptr || !take_request(point_fields(*t)))
            continue;
        t->ptWord368 = 0;
        if (const uint32_t rc = point_track(f, *pyramid, *t, point_fields(*t), uint32_t(f.trackSensitivity)); rc != 1)
            return rc;
    }
    return 1;
}

// Runs the point tracker on the correlation fields: it starts from corrSource and leaves its
// result in corrResult, so later steps need not know which tracker produced it.
extern "C" uint32_t MOT_lk_tracking(const LK_PYRAMID* pyramid, FD_MOT_HANDLE* h, const int32_t* order,
                                    FD_MOT_TRACKLET* tracklets)
{
    if (pyramid == nullptr || h == nullptr || order == nullptr || tracklets == nullptr)
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET* t = slot(f, order, tracklets, i);
        if (t == nullptr || !take_request(correlation_fields(*t)))
            continue;
        const FD_MOT_RECT& r = t->rect;
        // The request is already marked as tried here, so a skipped tracklet keeps score 0. The
        // shape limit is a factor of two: 80 by 40 passes, 81 by 40 does not.
        if (t->cls == kClassSpecial || t->assignedDet >= 0 || t->coastCount > 2 || t->occlusionSum > 0.5f ||
            r.w > 2 * r.h || r.h > 2 * r.w)
            continue;
        if (const uint32_t rc = point_track(f, *pyramid, *t, correlation_fields(*t), 5); rc != 1)
            return rc;
    }
    return 1;
}

extern "C" uint32_t MOT_vot_tracking(const LK_PYRAMID* pyramid, const CCSK_IMAGE frames[2], FD_MOT_HANDLE* h,
                                     const int32_t* order, FD_MOT_TRACKLET* tracklets)
{
    if (pyramid == nullptr || frames == nullptr || h == nullptr || order == nullptr || tracklets == nullptr)
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    if (f.thr.correlationTracker == 0)
        return 1;
    if (f.thr.pointForCorrelation == 1)
        return MOT_lk_tracking(pyramid, h, order, tracklets);
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET* t = slot(f, order, tracklets, i);
        if (t == nullptr || !take_request(correlation_fields(*t)))
            continue;
        // A point result is copied rather than searched for again, which needs MOT_optical_flow to
        // have run before this call. The copy also bypasses the size, occlusion and detection
        // tests in correlation_track.
        if (f.thr.pointTracker != 0 && t->ptMode == FD_MOT_TRACK_DONE) {
            t->corrMode = FD_MOT_TRACK_DONE;
            t->corrScore = t->ptScore;
            t->corrScale = t->ptScale;
            t->corrResult = t->ptResult;
            t->corrDx = t->ptDx;
            t->corrDy = t->ptDy;
            continue;
        }
        if (const uint32_t rc = correlation_track(f, frames, *t); rc != 1)
            return rc;
    }
    return 1;
}

// Must run after the tracking pass, since it acts on tracklets whose correlation mode is done and
// which have no detection. The two unnamed pointers are not read.
extern "C" uint32_t MOT_vot_check(FD_MOT_HANDLE* h, const void*, const void*, FD_MOT_TRACKLET* tracklets)
{
    if (h == nullptr || tracklets == nullptr)
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    const bool drop = f.thr.correlationTracker == 1 && f.thr.byte122 == 1;
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET& t = tracklets[i];
        if (t.corrMode != FD_MOT_TRACK_DONE || t.assignedDet >= 0)
            continue;
        // Both correlation-mode searches stop at an occlusion of 0.5, but a copied point result
        // has no such limit and can arrive here above 0.7.
        if (drop && t.occlusionSum > 0.7f) {
            t.corrMode = FD_MOT_TRACK_TRIED;
            continue;
        }
        // A finished track alone does not bring a tracklet back: one of these two conditions must
        // hold as well, or its state stays as it was.
        if (t.word360 > f.thr.lostConfDivisor || t.word372 == 1)
            t.state = FD_MOT_LIVE;
    }
    return 1;
}
