// Track update (position, velocity, history, class, confidence, ending) and the removal of
// duplicate live tracks.
#include "fd_mot_internal.h"

using namespace fdmot;

namespace {

constexpr float kMotionSpread = 15.0f;

// Over the newest count - 1 history records: consistent when, on both axes, the larger of
// |mean velocity| and the rectangle size per second exceeds 15 standard deviations.
bool motionConsistent(const FD_MOT_TRACKLET& t, int32_t L, float intervalMs)
{
    // The caller asks only with more than three records, so n is at least 3 and the divisions are
    // defined.
    const int32_t n = t.historyCount - 1;
    float mean[2] = {}, var[2] = {};
    for (int32_t k = 0; k < n; ++k) {
        const FD_MOT_HISTORY_REC& r = t.history[L - 1 - k];
        mean[0] += r.vx;
        mean[1] += r.vy;
    }
    mean[0] /= static_cast<float>(n);
    mean[1] /= static_cast<float>(n);
    for (int32_t k = 0; k < n; ++k) {
        const FD_MOT_HISTORY_REC& r = t.history[L - 1 - k];
        var[0] += (r.vx - mean[0]) * (r.vx - mean[0]);
        var[1] += (r.vy - mean[1]) * (r.vy - mean[1]);
    }
    const float size[2] = {static_cast<float>(t.rect.w), static_cast<float>(t.rect.h)};
    for (int a = 0; a < 2; ++a) {
        const float spread = std::sqrt(var[a] / static_cast<float>(n));
        // A box 60 wide at an interval of 80 ms gives 750 per second, so that axis passes while
        // the deviation is below 50, even with a mean velocity of zero.
        const float perSecond = intervalMs > 0.0f ? size[a] * 1000.0f / intervalMs : 0.0f;
        if (!(std::fmax(std::fabs(mean[a]), perSecond) > kMotionSpread * spread))
            return false;
    }
    return true;
}

// Moves the rectangle's centre by (dx, dy), rounding the edges and clamping them to the frame.
void coast(FD_MOT_RECT& r, float dx, float dy, int32_t width, int32_t height)
{
    auto clampTo = [](int32_t v, int32_t hi) { return std::min(std::max(v, 0), hi); };
    // Each edge is clamped on its own, so a box leaving the frame shrinks. In a frame 1920 wide, x
    // 1900 and w 40 moved by 10 give edges 1910 and 1919, so w becomes 9. Once a side reaches
    // zero, shapeAllowed ends the track.
    const int32_t left = clampTo(roundAway(static_cast<float>(r.x) + dx), width - 1);
    const int32_t top = clampTo(roundAway(static_cast<float>(r.y) + dy), height - 1);
    const int32_t right = clampTo(roundAway(static_cast<float>(r.x + r.w) + dx), width - 1);
    const int32_t bottom = clampTo(roundAway(static_cast<float>(r.y + r.h) + dy), height - 1);
    r = {left, top, right - left, bottom - top};
}

bool shapeAllowed(const FD_MOT_THRESHOLDS& thr, const FD_MOT_RECT& r)
{
    const float w = static_cast<float>(r.w), h = static_cast<float>(r.h);
    // The separate test against 1 keeps zero sides out of the divisions below, even when minSide
    // is 0.
    if (std::fmin(w, h) < static_cast<float>(std::max(thr.minSide, 0)) || std::fmin(w, h) < 1.0f ||
        std::fmax(w, h) > static_cast<float>(thr.maxSide))
        return false;
    return w / h <= thr.maxAspect && h / w <= thr.maxAspect;
}

void writeHistory(FD_MOT_FIELDS& f, FD_MOT_TRACKLET& t, const FD_MOT_DET* det, float t_ms)
{
    const int32_t L = f.thr.historyLength;
    // Shifts the records down by one, dropping the oldest, so the newest is at L - 1, where the
    // other functions look for it.
    std::memmove(t.history, t.history + 1, sizeof(FD_MOT_HISTORY_REC) * (L - 1));
    FD_MOT_HISTORY_REC& r = t.history[L - 1];
    r = {};
    r.x = t.rect.x;
    r.y = t.rect.y;
    r.w = t.rect.w;
    r.h = t.rect.h;
    // Turns the movement of one frame into a speed per second: 4 pixels over 80 ms is stored as
    // 50.
    r.vx = t_ms > 0.0f ? t.vx * 1000.0f / t_ms : 0.0f;
    r.vy = t_ms > 0.0f ? t.vy * 1000.0f / t_ms : 0.0f;
    if (det == nullptr) {
        r.score = 0.5f * t.overlap;
        r.cls = t.cls;
    } else {
        // A detection kept despite low confidence, marked by its negative sign, counts half, like
        // a frame without a detection.
        r.score = f.thr.keepLowConfidence != 0 && det->confidence < 0.0f ? 0.5f * t.overlap : t.overlap;
        r.cls = det->cls;
    }
    t.historyCount = std::min(t.historyCount + 1, L);
}

void summarise(FD_MOT_TRACKLET& t, int32_t L, bool measured)
{
    float vx = 0.0f, vy = 0.0f, score = 0.0f;
    bool sameClass = true;
    const int32_t n = t.historyCount;
    for (int32_t k = 0; k < n; ++k) {
        const FD_MOT_HISTORY_REC& r = t.history[L - 1 - k];
        vx += r.vx;
        vy += r.vy;
        score += r.score;
        sameClass = sameClass && r.cls == t.history[L - 1].cls;
    }
    if (n > 0) {
        t.mvx = vx / static_cast<float>(n);
        t.mvy = vy / static_cast<float>(n);
        t.meanScore = score / static_cast<float>(n);
        // The class changes only on a measured frame and when all held records agree, so one
        // differing detection cannot flip it.
        if (measured && sameClass)
            t.cls = t.history[L - 1].cls;
    }
}

// A lost track is capped at 0.49 and any other gets at least 0.5, so the value alone separates the
// two. Ages 1 to 3 give 0.55, 0.605 and 0.6655 regardless of the scores.
void setConfidence(const FD_MOT_THRESHOLDS& thr, FD_MOT_TRACKLET& t)
{
    if (t.state == FD_MOT_LOST) {
        t.confidence = std::fmin(0.4f * t.meanScore / thr.lostConfDivisor + 0.1f * t.corrScore, 0.49f);
        return;
    }
    if (t.age <= 3) {
        t.confidence = 0.5f * std::pow(1.1f, static_cast<float>(t.age));
        return;
    }
    const float v = 0.2f * t.corrScore + 1.2f * (0.6f * t.meanScore) + 0.2f * t.assoScore;
    t.confidence = v >= 1.0f ? 1.0f : std::fmax(v, 0.5f);
}

// Advances one live or lost track by a frame. Velocity is worked out before the rectangle changes,
// because it compares the measurement with the old one; history, means and confidence follow, each
// reading what the previous step wrote.
void updateOne(FD_MOT_FIELDS& f, FD_MOT_TRACKLET& t)
{
    const int32_t L = f.thr.historyLength;
    const float t_ms = static_cast<float>(f.clock.intervalMs);
    const FD_MOT_DET* det = t.assignedDet >= 0 ? &f.accepted[t.assignedDet] : nullptr;
    ++t.age;
    if (det != nullptr) {
        ++t.hits;
        t.sourceIndex = det->index;
        t.word7 = det->word7;
        t.word8 = det->word8;
    } else {
        t.sourceIndex = -1;
        t.word7 = t.word8 = 0;
        t.assoScore = 0.0f;
    }
    if (t.state == FD_MOT_LOST) {
        ++t.lost;
        // Tracks with a positive mean score or motion flagged as unreliable have their own limit.
        // The flag is set further down, so it first affects the limit on a later frame.
        const int32_t limit =
            t.meanScore > 0.0f || t.unreliableMotion != 0 ? f.thr.lostLimitScored : f.thr.lostLimitPlain;
        if (t.lost > limit || t.cls == FD_MOT_CLASS_SPECIAL) {
            t.state = FD_MOT_ENDED;
            // Leaves the rectangle and history as they were on the previous frame.
            return;
        }
    } else {
        t.lost = 0;
        t.reactivateCount = 0;
    }

    const FD_MOT_RECT meas = det != nullptr ? rectOf(*det) : FD_MOT_RECT{};
    const bool pointMode = t.ptMode == 2;
    const bool corrMode = t.corrMode == 2;
    // Mode 2 means the sub-tracker has a displacement to offer; the point tracker takes precedence
    // when both do.
    if (pointMode || corrMode) {
        t.vx = pointMode ? t.ptDx : t.corrDx;
        t.vy = pointMode ? t.ptDy : t.corrDy;
    } else if (det != nullptr && t.historyCount > 0 && shapeSimilarity(meas, t.rect) > f.thr.shapeAccept) {
        // The last record holds the rectangle of the previous update, so the difference of centres
        // is the movement over one frame. A box of too different a shape falls through to the mean
        // velocity instead.
        const FD_MOT_HISTORY_REC& last = historyNewest(t, L);
        const FD_MOT_RECT lastRect{last.x, last.y, last.w, last.h};
        t.vx = centreX(meas) - centreX(lastRect);
        t.vy = centreY(meas) - centreY(lastRect);
    } else {
        t.vx = t.mvx;
        t.vy = t.mvy;
    }

    if (det != nullptr && pointMode) {
        // Measurement and point result are averaged when they overlap by half or more: x 100 and
        // 104 give 102. Otherwise the measurement wins.
        t.rect = MOT_cal_overlap(&meas, &t.ptResult, 1) >= 0.5f
                     ? FD_MOT_RECT{(meas.x + t.ptResult.x) / 2, (meas.y + t.ptResult.y) / 2,
                                   (meas.w + t.ptResult.w) / 2, (meas.h + t.ptResult.h) / 2}
                     : meas;
    } else if (det != nullptr) {
        t.rect = meas;
    } else if (pointMode) {
        t.rect = t.ptResult;
        ++t.coastCount;
    } else {
        coast(t.rect, t.mvx, t.mvy, f.currentW, f.currentH);
        ++t.coastCount;
        // The deviation test waits for more than three records. A track with under four hits is
        // flagged anyway from its third lost frame. Nothing in this function clears the flag.
        const bool judged = t.historyCount > 3 && !motionConsistent(t, L, t_ms);
        if ((t.hits < 4 && t.lost >= 3) || judged)
            t.unreliableMotion = 1;
    }
    // A measured frame restarts the enabled sub-trackers from the new rectangle by setting mode 1
    // and the source.
    if (det != nullptr && (f.thr.correlationTracker != 0 || f.thr.pointTracker != 0)) {
        if (f.thr.correlationTracker != 0) {
            t.corrMode = 1;
            t.corrSource = t.rect;
        }
        if (f.thr.pointTracker != 0) {
            t.ptMode = 1;
            t.ptSource = t.rect;
        }
    } else if (det == nullptr && corrMode && f.thr.correlationTracker != 0) {
        t.corrMode = 1;
        t.corrSource = t.rect;
    }

    // Must follow the restarts above, since it cancels them for a track that is not live.
    if (t.state != FD_MOT_LIVE)
        t.ptMode = t.corrMode = 0;
    // An ended track gets no new history record, so its means and confidence stay those of the
    // previous frame.
    if (!shapeAllowed(f.thr, t.rect)) {
        t.state = FD_MOT_ENDED;
        return;
    }
    // summarise reads the record just written, and setConfidence reads the mean score that
    // summarise computes.
    writeHistory(f, t, det, t_ms);
    summarise(t, L, det != nullptr);
    setConfidence(f.thr, t);
}

} // namespace

extern "C" {

uint32_t MOT_tracklet_update(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = F(h);
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET& t = f.tracklet[i];
        if (t.state == FD_MOT_LIVE || t.state == FD_MOT_LOST)
            updateOne(f, t);
    }
    return 1;
}

// Runs after the update so that it compares this frame's rectangles. Of two live tracks
// overlapping by more than 0.8, the one with the lower bottom edge in the image stays; with equal
// bottoms the later slot stays.
uint32_t MOT_tracklet_conflict(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = F(h);
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET& a = f.tracklet[i];
        if (a.state != FD_MOT_LIVE)
            continue;
        for (int32_t j = i + 1; j < f.trackNum; ++j) {
            FD_MOT_TRACKLET& b = f.tracklet[j];
            if (b.state != FD_MOT_LIVE || MOT_cal_overlap(&a.rect, &b.rect, 1) <= 0.8f)
                continue;
            if (a.rect.y + a.rect.h > b.rect.y + b.rect.h)
                b.state = FD_MOT_ENDED;
            else
                a.state = FD_MOT_ENDED;
        }
    }
    return 1;
}

} // extern "C"
