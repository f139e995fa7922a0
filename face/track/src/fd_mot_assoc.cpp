// Frame start, motion prediction and the two association steps: live tracks against the
// accepted detections, then lost tracks against those still without a track.
#include "fd_mot_internal.h"

using namespace fdmot;

namespace {

// Matches existing tracks to the detections of one frame. MOT_initialize resets the links between
// tracks and detections and turns velocities into moves per frame, and MOT_location_pred then uses
// those moves to place each predicted box. MOT_local_asso pairs live tracks first and demotes the
// unmatched ones to lost, so MOT_global_asso can try them again in the same frame. Both passes run
// through associate, which records a match on both sides, in assignedDet and in detTrack. The
// steps depend on this order.
bool inUse(const FD_MOT_TRACKLET& t)
{
    return t.state == FD_MOT_LIVE || t.state == FD_MOT_LOST;
}

// One association pass over every label group: rows are the slots in `state`, columns the
// detections without a track; accepted rows take their detection and the state `to`.
void associate(FD_MOT_FIELDS& f, int32_t state, float accept, int32_t to)
{
    // A track or detection belongs to the one group of its class, so a state changed here cannot
    // bring a track back in a later group.
    for (int group = 0; group < f.labels.groupCount; ++group) {
        // The four arrays below last for one group only, as the next turn reuses the same scratch
        // space.
        resetScratch(f);
        auto* rows = scratch<int32_t>(f, f.maxObjects);
        auto* cols = scratch<int32_t>(f, f.maxObjects);
        int32_t rowCount = 0, colCount = 0;
        for (int32_t i = 0; i < f.trackNum; ++i)
            if (f.tracklet[i].state == state && groupOf(f.labels, f.tracklet[i].cls) == group)
                rows[rowCount++] = i;
        // Detections taken in an earlier pass are left out here, so a lost track cannot take one
        // from a live track.
        for (int32_t k = 0; k < f.acceptedCount; ++k)
            if (f.detTrack[k] < 0 && groupOf(f.labels, f.accepted[k].cls) == group)
                cols[colCount++] = k;
        if (rowCount == 0 || colCount == 0)
            continue;
        auto* cost = scratch<float>(f, rowCount * colCount);
        auto* match = scratch<int32_t>(f, rowCount);
        for (int32_t r = 0; r < rowCount; ++r) {
            const FD_MOT_TRACKLET& t = f.tracklet[rows[r]];
            for (int32_t c = 0; c < colCount; ++c) {
                const FD_MOT_DET& d = f.accepted[cols[c]];
                float& cell = cost[r * colCount + c];
                // Costs are negated scores, so zero means no likeness. A linked detection gets no
                // score against a track of another class, even within one group.
                if (f.detLink[cols[c]] >= 0 && d.cls != t.cls) {
                    cell = 0.0f;
                    continue;
                }
                // With the point tracker on, a live track scores only by overlap and only in
                // ptMode 2. The others score zero here and get a full cost in the lost pass.
                if (f.thr.pointTracker != 0 && state == FD_MOT_LIVE) {
                    const FD_MOT_RECT dr = rectOf(d);
                    cell = t.ptMode == 2 ? -MOT_cal_overlap(&t.pred, &dr, 1) : 0.0f;
                    continue;
                }
                cell = assoCost(f.thr, t.pred, d, accept, t.ptMode == 2);
                // A linked detection must also resemble the predicted box in shape. With shapeGain
                // 1.2 and shapeAccept 0.9, the similarity has to exceed 0.75.
                if (f.detLink[cols[c]] >= 0 &&
                    f.thr.shapeGain * shapeSimilarity(t.pred, rectOf(d)) <= f.thr.shapeAccept)
                    cell = 0.0f;
            }
        }
        assignPairs(f, cost, rowCount, colCount, accept, match);
        for (int32_t r = 0; r < rowCount; ++r) {
            if (match[r] < 0)
                continue;
            FD_MOT_TRACKLET& t = f.tracklet[rows[r]];
            const int32_t k = cols[match[r]];
            const FD_MOT_RECT dr = rectOf(f.accepted[k]);
            t.assignedDet = k;
            t.assoScore = -cost[r * colCount + match[r]];
            t.overlap = MOT_cal_overlap(&t.pred, &dr, 1);
            t.state = to;
            f.detTrack[k] = rows[r];
        }
    }
}

} // namespace

extern "C" {

uint32_t MOT_initialize(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = F(h);
    const float t = static_cast<float>(f.clock.intervalMs);
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET& s = f.tracklet[i];
        f.detTrack[i] = -1;
        s.assignedDet = -1;
        s.overlap = 0.0f;
        s.startState = s.state;
        if (s.state == FD_MOT_ENDED) {
            clearSlot(s, f.thr.historyLength);
            continue;
        }
        if (!inUse(s))
            continue;
        // Scales in place from a speed per second to a move per frame, so a second call in the
        // same frame would shrink it again. A speed of 200 at 40 ms becomes 8.
        s.mvx = s.mvx * t / 1000.0f;
        // A valid scene shift replaces the vertical motion and is already a move per frame, so it
        // is not scaled.
        s.mvy = f.sceneShiftValid != 0 ? static_cast<float>(f.sceneShift) : s.mvy * t / 1000.0f;
    }
    // The gate grows with the frame gap but is damped beyond 40 ms. With gateBase 1.5 and 80 ms,
    // ticks is 2 and the scale is 1.5 * 2 * 0.9 = 2.7.
    const float ticks = t / 40.0f;
    f.thr.gateScale = f.thr.gateBase * ticks * std::pow(0.9f, std::fmax(ticks - 1.0f, 0.0f));
    f.trackerBudgetUsed = 0;
    return 1;
}

uint32_t MOT_location_pred(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = F(h);
    for (int32_t i = 0; i < f.trackNum; ++i) {
        FD_MOT_TRACKLET& t = f.tracklet[i];
        if (!inUse(t))
            continue;
        const float vx = t.ptMode == 2 ? t.ptDx : t.mvx;
        const float vy = t.ptMode == 2 ? t.ptDy : t.mvy;
        t.pred = {roundAway(static_cast<float>(t.rect.x) + vx), roundAway(static_cast<float>(t.rect.y) + vy), t.rect.w,
                  t.rect.h};
    }
    const int32_t N = f.thr.confirmCount;
    if (N >= 1 && N <= FD_MOT_RING) {
        // The ring has not moved on yet, so this slot still holds the previous candidates.
        // MOT_tracklet_new shifts them to N - 2 and links new ones against these predictions.
        FD_MOT_RING_SLOT& newest = f.ring[N - 1];
        for (int32_t c = 0; c < newest.count; ++c) {
            FD_MOT_CANDIDATE& cand = newest.cand[c];
            cand.pred = rectOf(cand.det);
            if (f.sceneShiftValid != 0)
                cand.pred.y += f.sceneShift;
        }
    }
    return 1;
}

uint32_t MOT_local_asso(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = F(h);
    associate(f, FD_MOT_LIVE, f.thr.localAccept, FD_MOT_LIVE);
    // This relies on MOT_initialize having set assignedDet to -1, as an old index would pass for a
    // match.
    for (int32_t i = 0; i < f.trackNum; ++i)
        if (f.tracklet[i].state == FD_MOT_LIVE && f.tracklet[i].assignedDet < 0)
            f.tracklet[i].state = FD_MOT_LOST;
    return 1;
}

uint32_t MOT_global_asso(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = F(h);
    associate(f, FD_MOT_LOST, f.thr.globalAccept, FD_MOT_LIVE);
    return 1;
}

} // extern "C"
