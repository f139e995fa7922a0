// New tracks: detections without a track become candidates in the ring of the last N frames;
// a candidate whose chain of links reaches back through all N slots takes a free slot.
#include "fd_mot_internal.h"

using namespace fdmot;

namespace {

// Decides when detections that no track has claimed are steady enough to become a track.
// MOT_tracklet_new moves a ring of per-frame candidate lists on by one slot, fills the newest from
// the unclaimed detections and links them to the slot before. A candidate whose links reach slot 0
// gets a free tracklet, with the older candidates of its chain as its first history. It has to run
// after association, because detTrack tells it which detections are still unclaimed.
int32_t nextId(FD_MOT_FIELDS& f, int32_t cls)
{
    if (cls == FD_MOT_CLASS_SPECIAL) {
        // The counter is raised before use, and 20000 is followed by 10001.
        f.idCounterSpecial = f.idCounterSpecial >= 20000 ? 10001 : f.idCounterSpecial + 1;
        return f.idCounterSpecial;
    }
    f.idCounter = f.idCounter >= 10000 ? 1 : f.idCounter + 1;
    return f.idCounter;
}

// Links the candidates of slot `to` (rows) to those of slot `to - 1` (columns), per group.
void linkCandidates(FD_MOT_FIELDS& f, int32_t to)
{
    FD_MOT_RING_SLOT& cur = f.ring[to];
    FD_MOT_RING_SLOT& prev = f.ring[to - 1];
    for (int group = 0; group < f.labels.groupCount; ++group) {
        resetScratch(f);
        // The earlier slot may have been filled while trackNum was larger.
        auto* rows = scratch<int32_t>(f, f.maxObjects);
        auto* cols = scratch<int32_t>(f, f.maxObjects);
        int32_t rowCount = 0, colCount = 0;
        for (int32_t c = 0; c < cur.count; ++c)
            if (groupOf(f.labels, cur.cand[c].det.cls) == group)
                rows[rowCount++] = c;
        for (int32_t c = 0; c < prev.count; ++c)
            if (groupOf(f.labels, prev.cand[c].det.cls) == group)
                cols[colCount++] = c;
        if (rowCount == 0 || colCount == 0)
            continue;
        // Here the older candidate's predicted box plays the part of the track and the newer
        // candidate that of the detection.
        auto* cost = scratch<float>(f, rowCount * colCount);
        auto* match = scratch<int32_t>(f, rowCount);
        for (int32_t r = 0; r < rowCount; ++r)
            for (int32_t c = 0; c < colCount; ++c)
                cost[r * colCount + c] =
                    assoCost(f.thr, prev.cand[cols[c]].pred, cur.cand[rows[r]].det, f.thr.linkAccept, false);
        assignPairs(f, cost, rowCount, colCount, f.thr.linkAccept, match);
        for (int32_t r = 0; r < rowCount; ++r)
            if (match[r] >= 0) {
                // The link is an index into the previous slot's candidate array. It stays valid
                // when the ring shifts, because neighbouring slots move together.
                cur.cand[rows[r]].link = cols[match[r]];
                cur.cand[rows[r]].head = 0;
            }
    }
}

// The chain of candidate `c` of slot N - 1 back to slot 0: chain[s] is its candidate in slot
// s. False when a link is missing on the way.
bool chainOf(const FD_MOT_FIELDS& f, int32_t N, int32_t c, int32_t* chain)
{
    // For N = 1 the loop does not run, and the candidate is a complete chain by itself.
    chain[N - 1] = c;
    for (int32_t s = N - 1; s >= 1; --s) {
        const FD_MOT_CANDIDATE& cand = f.ring[s].cand[chain[s]];
        // The newest candidate starts with link -1, so one that found no partner ends the walk
        // here. The upper bound guards against reading past the older slot's filled part.
        if (cand.link < 0 || cand.link >= f.ring[s - 1].count)
            return false;
        chain[s - 1] = cand.link;
    }
    return true;
}

// Stores the older box with the speed that leads to the newer one, in pixels per second. A centre
// that moves 8 pixels in 40 ms gives 200.
FD_MOT_HISTORY_REC historyOf(const FD_MOT_CANDIDATE& older, const FD_MOT_CANDIDATE& newer, int32_t newerIntervalMs,
                             float score)
{
    FD_MOT_HISTORY_REC rec{};
    rec.x = older.det.x;
    rec.y = older.det.y;
    rec.w = older.det.w;
    rec.h = older.det.h;
    // Without an interval the speed keeps the zero it got from the empty initialiser, which avoids
    // a division by zero.
    if (newerIntervalMs != 0) {
        const FD_MOT_RECT a = rectOf(older.det), b = rectOf(newer.det);
        rec.vx = (centreX(b) - centreX(a)) * 1000.0f / static_cast<float>(newerIntervalMs);
        rec.vy = (centreY(b) - centreY(a)) * 1000.0f / static_cast<float>(newerIntervalMs);
    }
    rec.score = score;
    rec.cls = older.det.cls;
    return rec;
}

// Expects a free slot and a chain filled by chainOf, or by the caller when N is 1. The slot is
// cleared first so that nothing of its last track remains.
void createTrack(FD_MOT_FIELDS& f, int32_t slot, int32_t N, const int32_t* chain)
{
    const int32_t L = f.thr.historyLength;
    FD_MOT_TRACKLET& t = f.tracklet[slot];
    const FD_MOT_CANDIDATE& cand = f.ring[N - 1].cand[chain[N - 1]];
    clearSlot(t, L);
    t.id = nextId(f, cand.det.cls);
    t.cls = cand.det.cls;
    t.sourceIndex = cand.det.index;
    t.assignedDet = cand.detIndex;
    t.overlap = f.thr.newTrackOverlap;
    t.state = FD_MOT_LIVE;
    t.assoScore = 1.0f;
    t.ptFactor = 1.0f;
    // Together with assignedDet this ties track and detection both ways, as a match in associate
    // does.
    f.detTrack[cand.detIndex] = slot;
    // The N - 1 earlier candidates, oldest first, newest last.
    for (int32_t s = 0; s < N - 1; ++s) {
        const FD_MOT_CANDIDATE& older = f.ring[s].cand[chain[s]];
        const FD_MOT_CANDIDATE& newer = f.ring[s + 1].cand[chain[s + 1]];
        // Records sit at the end of the history. With L = 10 and N = 3 they go to entries 8 and 9.
        // The current detection is not among them, hence the count of N - 1.
        t.history[L - (N - 1) + s] = historyOf(older, newer, f.ring[s + 1].intervalMs, f.thr.newTrackOverlap);
    }
    t.historyCount = N - 1;
}

} // namespace

extern "C" uint32_t MOT_tracklet_new(FD_MOT_HANDLE* h)
{
    FD_MOT_FIELDS& f = F(h);
    const int32_t N = f.thr.confirmCount;
    if (N < 1 || N > FD_MOT_RING)
        return 1;
    if (N > 1) {
        // Copying a slot copies its pointer, not its candidates. The oldest buffer is kept aside
        // and given to the newest slot, as otherwise the last two slots would share one.
        FD_MOT_CANDIDATE* oldest = f.ring[0].cand;
        for (int32_t s = 0; s < N - 1; ++s)
            f.ring[s] = f.ring[s + 1];
        f.ring[N - 1].cand = oldest;
    }
    FD_MOT_RING_SLOT& cur = f.ring[N - 1];
    cur.count = 0;
    cur.intervalMs = f.clock.intervalMs;
    const float least = f.thr.detThreshold + 0.01f;
    // The candidate buffers hold maxObjects entries, and the trackNum limit keeps the count within
    // them. Further detections are dropped for this frame.
    for (int32_t k = 0; k < f.acceptedCount && cur.count < f.trackNum; ++k) {
        const FD_MOT_DET& d = f.accepted[k];
        if (f.detTrack[k] >= 0 || f.detLink[k] >= 0)
            continue;
        // With this flag set, weak detections may still be matched to existing tracks but cannot
        // start one. A threshold of 0.64 asks for at least 0.65 here.
        if (f.thr.keepLowConfidence != 0 && d.confidence < least)
            continue;
        FD_MOT_CANDIDATE& c = cur.cand[cur.count++];
        std::memset(&c, 0, sizeof c);
        c.det = d;
        c.pred = rectOf(d);
        c.link = -1;
        c.detIndex = k;
        c.head = 1;
    }
    // The first frame has no earlier candidates to link to, so with N above 1 no track can start
    // on it.
    if (N > 1 && f.clock.frameCounter > 1)
        linkCandidates(f, N - 1);

    int32_t chain[FD_MOT_RING];
    for (int32_t c = 0; c < cur.count; ++c) {
        if (N > 1 && !chainOf(f, N, c, chain))
            continue;
        chain[N - 1] = c;
        int32_t slot = -1;
        for (int32_t i = 0; i < f.trackNum && slot < 0; ++i)
            if (f.tracklet[i].state == FD_MOT_FREE)
                slot = i;
        // Candidates left over stay in the ring, so a detection linked to them in the next frame
        // can try again.
        if (slot < 0)
            break;
        createTrack(f, slot, N, chain);
    }
    return 1;
}
