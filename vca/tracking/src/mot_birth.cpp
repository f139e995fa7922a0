// Tracklet creation: detections no tracklet took enter the newest detection history list, are
// linked to the entries of the frame before by position, shape and appearance, and an entry
// linked through historyLevel frames starts a tracklet in the first free slot, with the
// trajectory of its chain.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mot_descriptor_match.h"
#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

MOT_BOX box_of(const VCA_MOT_DET& d)
{
    return MOT_BOX{d.x, d.y, d.width, d.height};
}
float centre_x(const MOT_BOX& b)
{
    return static_cast<float>(b.x) + static_cast<float>(b.width) * 0.5f;
}
float centre_y(const MOT_BOX& b)
{
    return static_cast<float>(b.y) + static_cast<float>(b.height) * 0.5f;
}

// The first table entry with a matching code decides the group, so later duplicates have no
// effect. A class code missing from the table gives -1, and since link_group is called with g from
// 0 upward, entries of such a class stay unlinked.
int32_t group_of(const VCA_MOT_HANDLE& h, int32_t classCode)
{
    const int32_t n = std::clamp(h.label.classCount, 0, 32);
    for (int32_t i = 0; i < n; ++i)
        if (h.label.classCode[i] == classCode)
            return h.label.group[i];
    return -1;
}

// Moves the lists one place towards index 0, so that list levels - 1 can be refilled with the
// current frame. With 3 levels, list 1 goes to 0 and list 2 to 1. The ascending order matters,
// because a list must be copied down before it is overwritten. Links are indices into the list one
// place lower, so they stay right when whole lists move together.
void shift_lists(VCA_MOT_HANDLE& h, int32_t levels)
{
    for (int32_t l = 0; l + 1 < levels; ++l) {
        MOT_DET_HISTORY& to = h.history[l];
        const MOT_DET_HISTORY& from = h.history[l + 1];
        to.count = from.count;
        to.intervalMs = from.intervalMs;
        std::memcpy(to.entry, from.entry, sizeof(MOT_HISTORY_DET) * h.maxTargets);
    }
}

// A copy given to a tracklet while its source was given too: the copy's link is dropped.
void unlink_duplicates(VCA_MOT_HANDLE& h, MOT_INNER_DET_LIST& work, MOT_TRACKLET* tracklets)
{
    // Copies occupy the indices from realCount up to count, and origin holds the index of the
    // detection they were made from.
    for (int32_t j = work.realCount; j < work.count; ++j) {
        const int32_t p = work.origin[j];
        if (p < 0 || work.detToTracklet[j] == -1 || work.detToTracklet[p] == -1)
            continue;
        // The link is stored on both sides, so detToTracklet and the tracklet's matchedDet have to
        // be cleared together.
        work.detToTracklet[j] = -1;
        for (int32_t i = 0; i < h.maxTargets; ++i) {
            MOT_TRACKLET& t = tracklets[i];
            if (t.state == 0 || t.matchedDet != j)
                continue;
            t.matchedDet = -1;
            if (t.state == 1) {
                // A tracklet in state 1 falls back to state 2 on losing its copy, unless votState
                // is 2 and either meanOverlap is not below votKeepScore or largeStatic is set.
                const bool keepVisual = t.votState == 2 && !(t.meanOverlap < h.thr.votKeepScore && t.largeStatic == 0);
                if (!keepVisual)
                    t.state = 2;
            }
            break;
        }
    }
}

bool eligible(const VCA_MOT_HANDLE& h, const MOT_INNER_DET_LIST& work, int32_t j)
{
    // Copies are kept out of the history even when free; their source stands for them.
    if (work.detToTracklet[j] != -1 || work.origin[j] != -1)
        return false;
    // Written as a negated comparison so that a NaN confidence is refused as well.
    if (h.thr.needConfidence == 1 && !(work.det[j].confidence > 0.0f))
        return false;
    // A free source whose copy was taken already has a tracklet through that copy, so entering it
    // could start a second track on the same object.
    for (int32_t k = work.realCount; k < work.count; ++k)
        if (work.origin[k] == j && work.detToTracklet[k] != -1)
            return false;
    return true;
}

// Link cost of a current entry c with an entry p of the frame before (0: no link).
float link_cost(const VCA_MOT_HANDLE& h, const MOT_HISTORY_DET& c, const MOT_HISTORY_DET& p)
{
    // Class code 2 links with other codes, but both entries must still be in the same group,
    // because link_group compares only within one.
    if (c.det.classCode != p.det.classCode && c.det.classCode != 2 && p.det.classCode != 2)
        return 0.0f;
    const MOT_BOX cb = box_of(c.det), pb = box_of(p.det);
    // The gate scales with the smaller box. For boxes of 40x80 and 30x60 the smaller side sum is
    // 90, so with a speedLimit of 1 the centres must be less than 45 pixels apart.
    const float gate =
        0.5f * static_cast<float>(std::min(cb.width + cb.height, pb.width + pb.height)) * h.thr.speedLimit;
    float dx = 0.0f, dy = 0.0f;
    // With a non-zero flow the current box is shifted by it and compared with the earlier
    // detection itself. Without one, the unshifted box is compared with the earlier entry's
    // predBox.
    if (h.thr.detectionFlow == 1 && (c.flowDx != 0.0f || c.flowDy != 0.0f)) {
        const MOT_BOX moved{mot::round_px(static_cast<float>(cb.x) + c.flowDx),
                            mot::round_px(static_cast<float>(cb.y) + c.flowDy), cb.width, cb.height};
        dx = centre_x(moved) - centre_x(pb), dy = centre_y(moved) - centre_y(pb);
    } else {
        dx = centre_x(cb) - centre_x(p.predBox), dy = centre_y(cb) - centre_y(p.predBox);
    }
    const float d = std::sqrt(dx * dx + dy * dy);
    // A distance of 9 with a gate of 45 scores 0.8. The comparison also guards the division, since
    // no distance is below a gate of 0.
    const float sPos = d < gate ? 1.0f - d / gate : 0.0f;
    const float ch = static_cast<float>(cb.height), ph = static_cast<float>(pb.height);
    const float cw = static_cast<float>(cb.width), pw = static_cast<float>(pb.width);
    // Height differences weigh 1.5 times as much as width differences. For 40x80 against 30x60 the
    // exponent is -1.5 * 20/140 - 10/70, about -0.357, which gives about 0.70 before shapeGain;
    // the result is capped at 1.
    const float sShape = std::min(
        1.0f, h.thr.shapeGain * std::exp(-1.5f * std::fabs(ch - ph) / (ch + ph) - std::fabs(cw - pw) / (cw + pw)));
    const float s = sPos * sShape;
    if (!(s > h.thr.linkAccept))
        return 0.0f;
    // This affinity stands whenever descriptors are off, do not fit together under the matching
    // rule, or give NaN.
    float a = h.thr.plainAffinity;
    if (h.thr.useDescriptor == 1) {
        const mot::Descriptor earlier{p.det.descriptor, p.det.descriptorLength, p.det.descriptorType};
        const mot::Descriptor later{c.det.descriptor, c.det.descriptorLength, c.det.descriptorType};
        const mot::Rule rule = mot::match_rule(earlier, later);
        // Feature descriptors count only when both boxes are more than 15 pixels on each side;
        // histograms have no such limit.
        const bool sidesOk = cb.width > 15 && cb.height > 15 && pb.width > 15 && pb.height > 15;
        if (rule == mot::Rule::histogram || (rule == mot::Rule::feature && sidesOk)) {
            const float sim = mot::similarity(earlier, later);
            if (!std::isnan(sim))
                a = sim;
        }
    }
    // The sign is turned because lower costs are better in link_group. A score of 0.56 with an
    // affinity of 0.9 becomes -0.504.
    const float cost = -(a * s);
    return std::isfinite(cost) ? cost : 0.0f;
}

// Buffers taken once per frame from the work buffer and reused for each group. rows and cols hold
// list indices for up to maxTargets entries; cost and result are sized for the full square but are
// packed with the current group's column count as stride.
struct Scratch {
    int32_t* rows;
    int32_t* cols;
    float* cost;
    int32_t* result;
};

// Links the current entries of group g to those of the frame before. A class code resolves to a
// single group, so an entry is handled in one call at most and a link is not overwritten by
// another group.
int32_t link_group(VCA_MOT_HANDLE& h, int32_t g, MOT_DET_HISTORY& cur, MOT_DET_HISTORY& prev, const Scratch& s)
{
    int32_t rows = 0, cols = 0;
    for (int32_t m = 0; m < cur.count; ++m)
        if (group_of(h, cur.entry[m].det.classCode) == g)
            s.rows[rows++] = m;
    for (int32_t m = 0; m < prev.count; ++m)
        if (group_of(h, prev.entry[m].det.classCode) == g)
            s.cols[cols++] = m;
    // Unlinked entries keep link -1 and chainStart 1 from their creation, so they begin a new
    // chain.
    if (rows == 0 || cols == 0)
        return VCA_MOT_OK;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            s.cost[static_cast<size_t>(r) * cols + c] = link_cost(h, cur.entry[s.rows[r]], prev.entry[s.cols[c]]);
    auto link = [&](int32_t r, int32_t c) {
        MOT_HISTORY_DET& e = cur.entry[s.rows[r]];
        e.link = s.cols[c];
        e.chainStart = 0;
    };
    // A single row needs no solver: the lowest cost wins, and on a tie the lowest column.
    if (rows == 1) {
        int32_t best = 0;
        for (int32_t c = 1; c < cols; ++c)
            if (s.cost[c] < s.cost[best])
                best = c;
        // link_cost tested the score before the affinity was applied, so the product is tested
        // here. With linkAccept at 0.3, a score of 0.56 passes there but fails here if the
        // affinity is 0.5, giving 0.28.
        if (-s.cost[best] > h.thr.linkAccept)
            link(0, best);
        return VCA_MOT_OK;
    }
    // The solver takes the column count first, then the row count.
    const int32_t size[2] = {cols, rows};
    const int32_t rc = MOT_ASSO_process(h.solver, s.cost, size, s.result);
    if (rc != VCA_MOT_OK)
        return rc;
    // An assigned pair may still be a poor one, so the solver's choice becomes a link only above
    // linkAccept.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            if (s.result[static_cast<size_t>(r) * cols + c] == 1 &&
                -s.cost[static_cast<size_t>(r) * cols + c] > h.thr.linkAccept)
                link(r, c);
    return VCA_MOT_OK;
}

void set_point(const VCA_MOT_HANDLE& h, MOT_TRAJ_POINT& point, const MOT_HISTORY_DET& e, float vx, float vy)
{
    point = MOT_TRAJ_POINT{};
    point.x = e.det.x, point.y = e.det.y, point.width = e.det.width, point.height = e.det.height;
    point.vx = vx, point.vy = vy;
    point.overlap = h.thr.birthOverlap;
    point.classCode = e.det.classCode;
    point.timeMs = e.timeMs;
}

// Velocity (pixels per second) from entry a to the later entry b over `ms` milliseconds.
void velocity(const MOT_HISTORY_DET& a, const MOT_HISTORY_DET& b, float ms, float* vx, float* vy)
{
    if (ms == 0.0f) {
        *vx = *vy = 0.0f;
        return;
    }
    const MOT_BOX ab = box_of(a.det), bb = box_of(b.det);
    *vx = (centre_x(bb) - centre_x(ab)) * 1000.0f / std::max(ms, 0.00001f);
    *vy = (centre_y(bb) - centre_y(ab)) * 1000.0f / std::max(ms, 0.00001f);
}

// Fills the trajectory of a new tracklet from its chain (oldest first, newest last; chain[k]
// lives in list k of a full chain). Returns false when the chain leaves no entry to start from.
bool birth_trajectory(VCA_MOT_HANDLE& h, MOT_TRACKLET& t, MOT_HISTORY_DET* const* chain, int32_t length)
{
    // Points are stored flush with the end of the first `used` slots, so the last one is at used -
    // 1 however short the chain.
    const int32_t used = std::clamp(h.thr.historyUsed, 1, h.thr.historyLength);
    // Turns pixels per second into pixels per current frame interval: 200 px/s at 40 ms becomes 8
    // pixels.
    const float toFrame = static_cast<float>(h.time.intervalMs) * 0.001f;
    // Five places suffice because MOT_tracklet_new limits the chain to 5 levels.
    MOT_HISTORY_DET* kept[5];
    int32_t keptCount = 0;
    bool copies = false;
    for (int32_t k = 0; k < length; ++k) {
        if (chain[k]->copyFrame == 1)
            copies = true;
        else
            kept[keptCount++] = chain[k];
    }
    auto finish = [&](const MOT_TRAJ_POINT& last, const MOT_TRAJ_POINT& oldest, int32_t points) {
        t.trajCount = points;
        t.birthBox = MOT_BOX{oldest.x, oldest.y, oldest.width, oldest.height};
        t.x = last.x, t.y = last.y, t.width = last.width, t.height = last.height;
        t.velocityX = last.vx * toFrame;
        t.velocityY = last.vy * toFrame;
    };
    if (!copies) {
        // The last chain entry gets no point of its own. A chain of 3 with `used` at 5 gives 2
        // points, in slots 3 and 4. At least two entries are needed, which births ensures by not
        // calling this for a single level.
        const int32_t points = std::min(length - 1, used);
        for (int32_t k = 0; k < points; ++k) {
            // The first point has no predecessor and borrows the velocity towards the second
            // entry. The interval of list k spans the step from list k - 1 to it.
            float vx = 0.0f, vy = 0.0f;
            if (k == 0)
                velocity(*chain[0], *chain[1], static_cast<float>(h.history[1].intervalMs), &vx, &vy);
            else
                velocity(*chain[k - 1], *chain[k], static_cast<float>(h.history[k].intervalMs), &vx, &vy);
            set_point(h, t.traj[used - points + k], *chain[k], vx, vy);
        }
        if (points > 0)
            finish(t.traj[used - 1], t.traj[used - points], points);
        return true;
    }
    if (keptCount == 0)
        return false;
    // Entries of frames that repeated detections are left out; the others (the newest among
    // them) make the trajectory, velocities over their time differences.
    const int32_t points = keptCount <= 2 ? 1 : std::min(keptCount - 1, used);
    if (keptCount <= 2) {
        float vx = 0.0f, vy = 0.0f;
        // Left-out frames make the list intervals too short, so real time stamps are used.
        // Widening before the subtraction keeps a negative difference from wrapping.
        if (keptCount == 2)
            velocity(*kept[0], *kept[1],
                     std::fabs(static_cast<float>(int64_t{kept[1]->timeMs} - int64_t{kept[0]->timeMs})), &vx, &vy);
        set_point(h, t.traj[used - 1], *kept[0], vx, vy);
        finish(t.traj[used - 1], t.traj[used - 1], 1);
        return true;
    }
    // Here at least three entries were kept. Four of them with `used` at 5 give 3 points, in slots
    // 2 to 4.
    for (int32_t k = 0; k < points; ++k) {
        const MOT_HISTORY_DET& a = *kept[k == 0 ? 0 : k - 1];
        const MOT_HISTORY_DET& b = *kept[k == 0 ? 1 : k];
        float vx = 0.0f, vy = 0.0f;
        velocity(a, b, std::fabs(static_cast<float>(int64_t{b.timeMs} - int64_t{a.timeMs})), &vx, &vy);
        set_point(h, t.traj[used - points + k], *kept[k], vx, vy);
    }
    finish(t.traj[used - 1], t.traj[used - points], points);
    return true;
}

// The entry is emptied in place rather than removed, so the indices other links refer to stay
// valid. The detIndex of -1 makes births pass over it.
void clear_entry(MOT_HISTORY_DET& e)
{
    e = MOT_HISTORY_DET{};
    e.chainStart = 1;
    e.link = -1;
    e.detIndex = -1;
}

int32_t births(VCA_MOT_HANDLE& h, int32_t levels, MOT_TRACKLET* tracklets)
{
    auto** chain = static_cast<MOT_HISTORY_DET**>(MOT_alloc_buf(&h.work, sizeof(MOT_HISTORY_DET*) * levels, 128, 0));
    // Without room for the chain, births are skipped for this frame and the call still succeeds.
    if (chain == nullptr)
        return VCA_MOT_OK;
    MOT_DET_HISTORY& cur = h.history[levels - 1];
    for (int32_t m = 0; m < cur.count; ++m) {
        MOT_HISTORY_DET& newest = cur.entry[m];
        if (newest.detIndex < 0)
            continue;
        int32_t length = 1;
        chain[levels - 1] = &newest;
        // Walks back from the newest entry, placing the entry of list l at chain[l]. With 3 levels
        // a full chain fills places 2, 1 and 0; a missing link leaves it short and the entry
        // waits. With 1 level the loop does not run and the entry qualifies at once.
        for (int32_t l = levels - 1; l > 0 && chain[l]->chainStart == 0; --l) {
            const int32_t link = chain[l]->link;
            if (link < 0 || link >= h.history[l - 1].count)
                break;
            chain[l - 1] = &h.history[l - 1].entry[link];
            ++length;
        }
        if (length < levels)
            continue;
        int32_t slot = -1;
        for (int32_t i = 0; i < h.maxTargets && slot < 0; ++i)
            if (tracklets[i].state == 0)
                slot = i;
        // With no free slot the entry stays in the list, so its chain can go on in the next frame.
        if (slot < 0)
            continue;
        const MOT_BOX box = box_of(newest.det);
        // Tested before the reset, so a shielded detection uses up neither the slot nor a label.
        if (MOT_point_in_shield(&box, &h.shields) == 1)
            continue;
        MOT_TRACKLET& t = tracklets[slot];
        const int32_t rc = MOT_reset_tracklet(&t, &h);
        if (rc != VCA_MOT_OK)
            return rc;
        t.trackId = MOT_gen_label(&h);
        t.classCode = newest.det.classCode;
        t.detId = newest.det.id;
        t.detSourceRef = newest.det.sourceRef;
        t.matchedDet = newest.detIndex;
        t.keptDet = newest.detIndex;
        t.matchOverlap = h.thr.birthOverlap;
        t.birthFrame = h.time.frameCount;
        t.matchScore = 1.0f;
        t.state = 1;
        t.votState = 0;
        t.flowState = 0;
        t.trajCount = 0;
        t.birthBox = box;
        // When the trajectory cannot be built, the tracklet keeps the birthBox set above and the
        // history entry is not cleared.
        if (levels == 1 || birth_trajectory(h, t, chain, levels))
            clear_entry(newest);
    }
    return VCA_MOT_OK;
}

} // namespace

extern "C" int32_t MOT_tracklet_new(MOT_ASSO_HANDLE* /*solver*/, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work,
                                    MOT_DET_HISTORY* lists, MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    // historyLists must be at least 1, since std::clamp needs an upper bound not below the lower
    // one.
    const int32_t levels = std::clamp(h.thr.historyLevel, 1, std::min(h.thr.historyLists, 5));
    const int32_t n = h.maxTargets;
    // Rewinding the cursor gives the whole work buffer to this step, so nothing placed there
    // earlier may still be needed.
    h.work.cursor = h.work.start;
    (void)lists;
    shift_lists(h, levels);
    unlink_duplicates(h, *work, tracklets);

    MOT_DET_HISTORY& cur = h.history[levels - 1];
    cur.count = 0;
    // Detections beyond maxTargets entries are dropped, which also keeps the index buffers below
    // large enough.
    for (int32_t j = 0; j < work->count && cur.count < n; ++j) {
        if (!eligible(h, *work, j))
            continue;
        MOT_HISTORY_DET& e = cur.entry[cur.count++];
        e = MOT_HISTORY_DET{};
        e.det = work->det[j];
        e.detIndex = j;
        e.chainStart = 1;
        e.link = -1;
        if (h.thr.detectionFlow == 1 && work->flow[j].valid == 1) {
            e.flowDx = work->flow[j].dx;
            e.flowDy = work->flow[j].dy;
        }
        e.timeMs = h.time.timeMs;
        e.copyFrame = h.time.frameCopy;
        e.predBox = box_of(e.det);
    }
    cur.intervalMs = h.time.intervalMs;

    // The first frame has no earlier list to link with.
    if (levels > 1 && h.time.frameCounter > 1) {
        Scratch s{};
        s.rows = static_cast<int32_t*>(MOT_alloc_buf(&h.work, sizeof(int32_t) * n, 128, 0));
        s.cols = static_cast<int32_t*>(MOT_alloc_buf(&h.work, sizeof(int32_t) * n, 128, 0));
        s.cost = static_cast<float*>(MOT_alloc_buf(&h.work, sizeof(float) * n * n, 128, 0));
        s.result = static_cast<int32_t*>(MOT_alloc_buf(&h.work, sizeof(int32_t) * n * n, 128, 0));
        if (!s.rows || !s.cols || !s.cost || !s.result)
            return VCA_MOT_ERR_MEMORY;
        for (int32_t g = 0; g < h.label.groupCount; ++g) {
            const int32_t rc = link_group(h, g, cur, h.history[levels - 2], s);
            if (rc != VCA_MOT_OK)
                return rc;
        }
    }

    // Descriptors of this frame's entries move into the store's current-frame slots.
    if (h.thr.useDescriptor == 1 && h.descSlots != nullptr) {
        const int32_t depth = std::max(h.thr.descriptorDepth, 0);
        for (int32_t m = 0; m < cur.count; ++m) {
            VCA_MOT_DET& d = cur.entry[m].det;
            // Slots below depth * n are left alone. With a depth of 3 and 64 targets, entry 5 uses
            // slot 197. Slots grow with m, so the first one out of range ends the loop.
            const int32_t slot = depth * n + m;
            if (slot >= h.descSlotCount)
                break;
            float* store = h.descSlots + static_cast<size_t>(slot) * VCA_MOT_DESCRIPTOR_FLOATS;
            const bool readable =
                d.descriptor != nullptr && d.descriptorLength >= 1 && d.descriptorLength <= VCA_MOT_DESCRIPTOR_FLOATS;
            if (readable && d.descriptor != store)
                std::memmove(store, d.descriptor, sizeof(float) * d.descriptorLength);
            h.descLength[slot] = readable ? d.descriptorLength : 0;
            h.descType[slot] = d.descriptorType;
            // The history outlives the frame, so the entry must point to the store and not to the
            // detection's own descriptor memory. An unreadable descriptor is marked by length 0.
            d.descriptor = store;
        }
    }
    // Births come last because they follow the links made above.
    return births(h, levels, tracklets);
}
