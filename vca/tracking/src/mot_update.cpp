// Tracklet update: every tracklet in use is brought to its state for this frame (hold and miss
// rule, the detection it took, motion record and box, trajectory and velocity, part rebuild,
// confidence) and retired when it stays in a shield, loses a plausible size or drifts away from
// its last detection. The conflict step then settles overlapping class-112/32 pairs.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "mot_descriptor_match.h"
#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

constexpr float kTinyInterval = 0.00001f;
constexpr int32_t kMaxRelations = VCA_MOT_MAX_PARTS;

// Used as a divisor when motion is turned into speed, so a zero or negative interval is raised to
// a tiny positive value.
float interval_of(const VCA_MOT_HANDLE& h)
{
    return std::max(static_cast<float>(h.time.intervalMs), kTinyInterval);
}

MOT_BOX box_of(const VCA_MOT_DET& d)
{
    return MOT_BOX{d.x, d.y, d.width, d.height};
}
MOT_BOX box_of(const MOT_TRACKLET& t)
{
    return MOT_BOX{t.x, t.y, t.width, t.height};
}
void set_box(MOT_TRACKLET& t, const MOT_BOX& b)
{
    t.x = b.x, t.y = b.y, t.width = b.width, t.height = b.height;
}

// Length of the trajectory window, at least 1. The window fills traj from the right: the newest
// point is at used - 1 and older ones lie before it. Readers and the writer in update_with_dets
// must share this value, or they index different points.
int32_t used_points(const VCA_MOT_HANDLE& h)
{
    return std::clamp(h.thr.historyUsed, 1, std::max(h.thr.historyLength, 1));
}

// A descriptor the store may keep: readable and of a known type within its bounds.
bool storable(const float* data, int32_t length, int32_t type)
{
    return mot::Descriptor{data, length, type}.usable();
}

// The four ratios of a whole box around a part box, in the part's half sizes; false when the
// part has no extent to measure with.
bool relation_of(const MOT_BOX& whole, const MOT_BOX& part, int32_t code, MOT_PART_RELATION* out)
{
    if (part.width < 1 || part.height < 1)
        return false;
    // A part 20 wide at x 100 in a whole from 80 to 140 has half width 10 and centre 110, so left
    // and right are both 3. Measuring in half sizes lets rebuild_from_part scale the whole with a
    // part that has grown or shrunk.
    const float hw = static_cast<float>(part.width) * 0.5f, hh = static_cast<float>(part.height) * 0.5f;
    const float pcx = static_cast<float>(part.x) + hw, pcy = static_cast<float>(part.y) + hh;
    out->code = code;
    out->left = (pcx - static_cast<float>(whole.x)) / hw;
    out->right = (static_cast<float>(whole.x + whole.width) - pcx) / hw;
    out->top = (pcy - static_cast<float>(whole.y)) / hh;
    out->bottom = (static_cast<float>(whole.y + whole.height) - pcy) / hh;
    return true;
}

int32_t det_part_count(const VCA_MOT_DET& d)
{
    return d.parts == nullptr ? 0 : std::clamp(d.partCount, 0, VCA_MOT_MAX_PARTS);
}

// Relations from d's parts, written from index `from`; the one after the last gets code 0.
void relations_from_parts(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, const VCA_MOT_DET& d, int32_t from)
{
    int32_t r = from;
    for (int32_t k = 0; k < det_part_count(d) && r < kMaxRelations; ++k) {
        const VCA_MOT_DET_PART& p = d.parts[k];
        const int32_t code = MOT_part_relation(d.classCode, p.classCode, h.sceneType, &h.pairRule);
        // The index moves on only when a relation was written, so a part without extent leaves no
        // gap in the list.
        if (relation_of(box_of(d), MOT_BOX{p.x, p.y, p.width, p.height}, code, &t.relations[r]))
            ++r;
    }
    // A full table has no end mark, which is why the loops over relations test kMaxRelations as
    // well as code 0.
    if (r < kMaxRelations)
        t.relations[r].code = 0;
}

// A detection of the tracklet's own class, or an empty list, replaces all relations. Another class
// keeps only the relations with its code and appends those from its own parts; with code 0 none
// are kept.
void update_relations(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, const VCA_MOT_DET& d, int32_t code)
{
    if (t.classCode == d.classCode || t.relations[0].code == 0) {
        relations_from_parts(h, t, d, 0);
        return;
    }
    int32_t kept = 0;
    // Packs in place; kept never runs ahead of r, so no entry is overwritten before it has been
    // read.
    for (int32_t r = 0; r < kMaxRelations && t.relations[r].code != 0; ++r)
        if (t.relations[r].code == code)
            t.relations[kept++] = t.relations[r];
    relations_from_parts(h, t, d, kept);
}

// The target keeps its own descriptor buffer and receives the floats, never the pointer. With
// descriptors on, an unusable source or a missing target buffer sets the length to 0, so old
// floats are not taken for new ones.
void copy_part(const VCA_MOT_HANDLE& h, VCA_MOT_DET_PART& to, const VCA_MOT_DET_PART& from)
{
    to.classCode = from.classCode;
    to.confidence = from.confidence;
    to.x = from.x, to.y = from.y, to.width = from.width, to.height = from.height;
    to.descriptorType = from.descriptorType;
    if (h.thr.useDescriptor == 1) {
        const bool ok =
            to.descriptor != nullptr && storable(from.descriptor, from.descriptorLength, from.descriptorType);
        if (ok && to.descriptor != from.descriptor)
            std::memmove(to.descriptor, from.descriptor, sizeof(float) * from.descriptorLength);
        to.descriptorLength = ok ? from.descriptorLength : 0;
    }
    // Marks the part as refreshed, so update_parts neither assigns it again nor moves it by
    // velocity in the same pass.
    to.frameMark = 1;
}

MOT_BOX moved_box(const MOT_BOX& b, float vx, float vy)
{
    // Both edges are moved and rounded, and the size is their difference, so the right and bottom
    // edges are rounded from their own positions instead of inheriting the error of the left and
    // top.
    const float x = static_cast<float>(b.x) + vx, y = static_cast<float>(b.y) + vy;
    const int32_t nx = mot::round_px(x), ny = mot::round_px(y);
    return MOT_BOX{nx, ny, mot::round_px(x + static_cast<float>(b.width)) - nx,
                   mot::round_px(y + static_cast<float>(b.height)) - ny};
}

// Three passes: refresh stored parts of the same class, append detection parts that found no
// place, then move the stored parts nobody refreshed. frameMark carries the result from pass to
// pass, so it must be 0 on entry for parts still to be handled.
void update_parts(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, VCA_MOT_DET& d)
{
    if (t.parts == nullptr)
        return;
    const int32_t n = det_part_count(d);
    for (int32_t k = 0; k < n; ++k) {
        VCA_MOT_DET_PART& p = d.parts[k];
        // Takes the first unmarked part of the class, so two detection parts of one class go to
        // two different stored parts, in list order.
        for (int32_t r = 0; r < std::clamp(t.partCount, 0, VCA_MOT_MAX_PARTS); ++r)
            if (t.parts[r].classCode == p.classCode && t.parts[r].frameMark == 0) {
                copy_part(h, t.parts[r], p);
                p.frameMark = 1;
                break;
            }
    }
    // Appending stops at seven parts: with partCount 6 one more is written at index 6, and then
    // the test fails.
    for (int32_t k = 0; k < n && t.partCount <= 6; ++k) {
        VCA_MOT_DET_PART& p = d.parts[k];
        if (p.frameMark != 0)
            continue;
        copy_part(h, t.parts[t.partCount++], p);
        p.frameMark = 1;
    }
    for (int32_t r = 0; r < std::clamp(t.partCount, 0, VCA_MOT_MAX_PARTS); ++r) {
        VCA_MOT_DET_PART& p = t.parts[r];
        if (p.frameMark != 0)
            continue;
        // The velocity is added as the displacement of one frame. This runs before
        // update_with_dets computes the new means, so the velocity from before this update is
        // used.
        p.x = mot::round_px(static_cast<float>(p.x) + t.velocityX);
        p.y = mot::round_px(static_cast<float>(p.y) + t.velocityY);
    }
}

float cosine(const float* a, const float* b, int32_t n)
{
    // The sums are kept in double, and a vector of zero length yields 0 instead of a division by
    // zero.
    double ab = 0, aa = 0, bb = 0;
    for (int32_t i = 0; i < n; ++i)
        ab += double(a[i]) * b[i], aa += double(a[i]) * a[i], bb += double(b[i]) * b[i];
    const double den = std::sqrt(aa * bb);
    return den > 0 ? static_cast<float>(ab / den) : 0.0f;
}

// Adds a descriptor at the front of a packed gallery slot (what passes the end is lost).
void push_front(float* slot, uint8_t& count, const float* v, int32_t len)
{
    // The shift has to come before the write, and v must not lie in the floats being shifted. The
    // count stops at the number of whole descriptors that fit: a slot three times len long stays
    // at 3.
    std::memmove(slot + len, slot, sizeof(float) * (VCA_MOT_DESCRIPTOR_FLOATS - len));
    std::memmove(slot, v, sizeof(float) * len);
    if ((count + 1) * len <= VCA_MOT_DESCRIPTOR_FLOATS)
        count += 1;
}

// Each tracklet owns depth neighbouring slots: index 4 with depth 3 owns slots 12 to 14. In
// gallery mode slot 0 packs recent descriptors and slot 1 distinct ones. Otherwise the last slot
// holds the pick made at the lowest occlusion and the others form a ring.
void update_store(VCA_MOT_HANDLE& h, int32_t slot, MOT_TRACKLET& t, const VCA_MOT_DET& d)
{
    const int32_t depth = std::max(h.thr.descriptorDepth, 1);
    const int32_t first = slot * depth;
    // A tracklet whose slots would pass the end of the store simply gets none.
    if (h.descSlots == nullptr || first + depth > h.descSlotCount)
        return;
    const int32_t len = d.descriptorLength, ty = d.descriptorType;
    if (!storable(d.descriptor, len, ty))
        return;
    float* base = h.descSlots + static_cast<size_t>(first) * VCA_MOT_DESCRIPTOR_FLOATS;
    auto slotData = [&](int32_t k) { return base + static_cast<size_t>(k) * VCA_MOT_DESCRIPTOR_FLOATS; };
    if (mot::gallery_mode(h.thr.descriptorGallery, depth, len)) {
        // A detection of another class, such as a part, must not mix its descriptor with those of
        // the whole.
        if (t.classCode != d.classCode)
            return;
        // The slots belong to the tracklet index, so a new tracklet must drop the counts left by
        // an earlier user of that index.
        if (t.age == 1) {
            t.bestOcclusion = 1.0f;
            t.galleryCount[0] = t.galleryCount[1] = 0;
        } else if (t.occlusion < 0.00001f && t.galleryCount[0] > 0 && h.descLength[first] == len) {
            // Slot 0 still starts with the previously stored descriptor, as d is pushed further
            // down. It goes to slot 1 only while unoccluded and if its cosine to each entry there
            // is below 0.8; an empty slot 1 takes it without comparison.
            bool differs = true;
            for (int32_t k = 0; k < t.galleryCount[1] && differs; ++k)
                differs = cosine(slotData(0), slotData(1) + static_cast<size_t>(k) * len, len) < 0.8f;
            if (differs) {
                float newest[mot::kGalleryLengthMax];
                std::memcpy(newest, slotData(0), sizeof(float) * len);
                push_front(slotData(1), t.galleryCount[1], newest, len);
            }
        }
        // Entries are packed at multiples of len, so a new length makes the old offsets
        // meaningless and both galleries start again.
        if (h.descLength[first] != len)
            t.galleryCount[0] = t.galleryCount[1] = 0;
        push_front(slotData(0), t.galleryCount[0], d.descriptor, len);
        h.descLength[first] = len;
        h.descType[first] = ty;
        return;
    }
    // The first descriptor fills every slot, so later readers find no slot with content from an
    // earlier tracklet.
    if (t.age == 1) {
        for (int32_t k = 0; k < depth; ++k) {
            if (slotData(k) != d.descriptor)
                std::memmove(slotData(k), d.descriptor, sizeof(float) * len);
            h.descLength[first + k] = len;
            h.descType[first + k] = ty;
        }
        t.bestOcclusion = 1.0f;
        t.ringSlot = 0;
        return;
    }
    // Slots of one tracklet share type and length, so anything else is skipped. With depth 1 there
    // is no ring, and the slot keeps the first descriptor.
    if (t.classCode != d.classCode || ty != h.descType[first] || len != h.descLength[first] || depth < 2)
        return;
    const int32_t ring = depth - 1;
    if (t.occlusion < t.bestOcclusion) {
        // Finds the ring slot written last: with depth 3 the ring has 2 slots, and ringSlot 0
        // gives 1 while ringSlot 1 gives 0. That entry, not d's descriptor, is copied to the last
        // slot, and the ring does not advance in this frame.
        const int32_t last = (t.ringSlot + depth - 2) % ring;
        std::memmove(slotData(depth - 1), slotData(last), sizeof(float) * len);
        t.bestOcclusion = t.occlusion;
        return;
    }
    std::memmove(slotData(t.ringSlot % ring), d.descriptor, sizeof(float) * len);
    t.ringSlot = static_cast<uint8_t>((t.ringSlot + 1) % ring);
}

// These classes must pass the shape test in history_motion and are exempt from the drift test in
// MOT_tracklet_check_obj_inactive.
bool history_class(int32_t c)
{
    return c == 64 || c == 128 || c == 129 || c == 130;
}

// Which reference the history motion measures with: 0 centres, else a pair of edges.
enum class Edges { centres, leftTop, rightTop, leftBottom, rightBottom };

// Picks edges away from the frame border, because the centre of a box cut by the border shifts as
// the cut changes. In a 1920 by 1080 frame, x 100 to 300 and y 2 to 200 goes through steps 1, 2, 4
// and 5 to leftBottom: the cut top is avoided.
Edges edge_rule(const MOT_BOX& b, int32_t W, int32_t H)
{
    const int32_t x = b.x, y = b.y, r = b.x + b.width, bt = b.y + b.height;
    int step = 1;
    // Each transition goes to a higher step number, so the walk ends by itself well within 16
    // rounds.
    for (int guard = 0; guard < 16; ++guard) {
        switch (step) {
        case 1:
            if (x <= 4) {
                step = 3;
                break;
            }
            if (y > 4 && r < W - 4 && bt < H - 4)
                return Edges::centres;
            step = 2;
            break;
        case 2:
            if (x == 5) {
                step = 3;
                break;
            }
            if (x < W - 5 && 5 < y && y < H - 5)
                return Edges::leftTop;
            step = r < W - 5 ? 4 : 5;
            break;
        case 3:
            if (r <= 5)
                return Edges::centres;
            if (r < W - 5) {
                step = 4;
                break;
            }
            return Edges::centres;
        case 4:
            if (5 < y && y < H - 5)
                return Edges::rightTop;
            // Here the top or bottom rule has failed. A box also touching the left side goes to
            // the right and bottom edges, others try left and bottom: x 0 to 80 and y 0 to 200
            // ends at rightBottom.
            step = x <= 5 ? 7 : 5;
            break;
        case 5:
            if (x >= W - 5 || bt <= 5) {
                step = 6;
                break;
            }
            if (bt < H - 5)
                return Edges::leftBottom;
            if (r <= 5)
                return Edges::centres;
            step = 6;
            break;
        case 6:
            if (r >= W - 5)
                return Edges::centres;
            step = 7;
            break;
        default:
            if (5 < bt && bt < H - 5)
                return Edges::rightBottom;
            return Edges::centres;
        }
    }
    return Edges::centres;
}

// Measures d against the newest trajectory point of the same class and scales the shift to one
// frame. False means no reliable measure, and motion_and_box then uses the velocity.
bool history_motion(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t, const MOT_BOX& b0, const VCA_MOT_DET& d, float* dx,
                    float* dy)
{
    const MOT_BOX db = box_of(d);
    if (history_class(d.classCode)) {
        const float dh = std::fabs(float(db.height - b0.height)), dw = std::fabs(float(db.width - b0.width));
        const float hs = float(b0.height + db.height), ws = float(b0.width + db.width);
        // Equal sizes give 1. Heights 100 and 110 with equal widths give exp(-15 / 210), about
        // 0.93, which passes a limit of 0.9.
        const float shape = std::exp(-1.5f * dh / std::max(hs, 1.0f) - dw / std::max(ws, 1.0f));
        const float dcx = std::fabs((db.x + db.width * 0.5f) - (b0.x + b0.width * 0.5f));
        const float dcy = std::fabs((db.y + db.height * 0.5f) - (b0.y + b0.height * 0.5f));
        const float dl = std::fabs(float(db.x - b0.x)), dr = std::fabs(float(db.x + db.width - b0.x - b0.width));
        const float dt = std::fabs(float(db.y - b0.y)), dbm = std::fabs(float(db.y + db.height - b0.y - b0.height));
        // Rejects stretching, where one edge moves more than the centre and the opposite edge
        // less. With the left edge moved by 10 and the right by 0 the centre moves 5, and 5 * -5 =
        // -25 is below -10.
        if (!(shape > h.thr.motionShapeAccept) || (dl - dcx) * (dr - dcx) < -10.0f || (dt - dcy) * (dbm - dcy) < -10.0f)
            return false;
    } else if (!(h.thr.motionShapeAccept < 1.0f)) {
        // Other classes skip the shape test, but a limit of 1 or more turns history motion off for
        // them too.
        return false;
    }
    const int32_t used = used_points(h);
    const int32_t n = std::min(t.trajCount, used);
    const MOT_TRAJ_POINT* p = nullptr;
    // Searches from the newest point backwards, since a part's box and a whole's box cannot be
    // compared as positions.
    for (int32_t k = 0; k < n && p == nullptr; ++k)
        if (t.traj[used - 1 - k].classCode == d.classCode)
            p = &t.traj[used - 1 - k];
    if (p == nullptr)
        return false;
    float sx = 0.0f, sy = 0.0f;
    switch (edge_rule(b0, h.width, h.height)) {
    case Edges::centres:
        sx = (db.x + db.width * 0.5f) - (p->x + p->width * 0.5f);
        sy = (db.y + db.height * 0.5f) - (p->y + p->height * 0.5f);
        break;
    case Edges::leftTop:
        sx = float(db.x - p->x), sy = float(db.y - p->y);
        break;
    case Edges::rightTop:
        sx = float(db.x + db.width - p->x - p->width), sy = float(db.y - p->y);
        break;
    case Edges::leftBottom:
        sx = float(db.x - p->x), sy = float(db.y + db.height - p->y - p->height);
        break;
    case Edges::rightBottom:
        sx = float(db.x + db.width - p->x - p->width), sy = float(db.y + db.height - p->y - p->height);
        break;
    }
    // The point may be several frames old: 12 pixels over 120 ms at a 40 ms interval become 4
    // pixels. The times are widened first so that the unsigned difference cannot wrap.
    const float span = std::max(std::fabs(float(int64_t{h.time.timeMs} - int64_t{p->timeMs})), kTinyInterval);
    *dx = sx * static_cast<float>(h.time.intervalMs) / span;
    *dy = sy * static_cast<float>(h.time.intervalMs) / span;
    return true;
}

// Runs while coasting and sets a mark that nothing here clears. MOT_tracklet_hold then allows
// fewer misses and no hold. Up to three trajectory points are too few to judge, unless the window
// itself is shorter.
void erratic_check(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t)
{
    const int32_t used = used_points(h);
    const int32_t m = t.trajCount > used ? used : t.trajCount - 1;
    if (m <= 2)
        return;
    if (t.hits <= 3 && t.misses >= 3) {
        t.erratic = 1;
        return;
    }
    if (t.erratic != 0)
        return;
    double mx = 0, my = 0, sx = 0, sy = 0;
    const int32_t count = m - 1;
    // Leaves out the newest point: with a window of 10 and 6 points, m is 5 and indexes 8 down to
    // 5 are summed, which are the 4 values in count.
    for (int32_t i = used - 2; i >= used - m && i >= 0; --i)
        mx += t.traj[i].vx, my += t.traj[i].vy;
    mx /= count, my /= count;
    for (int32_t i = used - 2; i >= used - m && i >= 0; --i)
        sx += (t.traj[i].vx - mx) * (t.traj[i].vx - mx), sy += (t.traj[i].vy - my) * (t.traj[i].vy - my);
    sx = std::sqrt(sx / count), sy = std::sqrt(sy / count);
    const double iv = interval_of(h);
    // Steady means the spread stays below a fifteenth of the larger of mean speed and box size per
    // interval. A box 60 wide at 40 ms gives 1500, so a spread under 100 passes. Failing on one
    // axis is enough to be erratic.
    const bool xs = std::max(t.width * 1000.0 / iv, std::fabs(mx)) > 15 * sx;
    const bool ys = std::max(t.height * 1000.0 / iv, std::fabs(my)) > 15 * sy;
    if (!(xs && ys))
        t.erratic = 1;
}

// Moves the box and its parts by the velocity when there is no detection. Both callers have
// already ruled one out, so parts are not moved a second time after update_parts.
void coast(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t)
{
    t.motionDx = t.velocityX;
    t.motionDy = t.velocityY;
    set_box(t, moved_box(box_of(t), t.velocityX, t.velocityY));
    if (t.parts != nullptr)
        for (int32_t r = 0; r < std::clamp(t.partCount, 0, VCA_MOT_MAX_PARTS); ++r) {
            VCA_MOT_DET_PART& p = t.parts[r];
            const MOT_BOX b = moved_box(MOT_BOX{p.x, p.y, p.width, p.height}, t.velocityX, t.velocityY);
            p.x = b.x, p.y = b.y, p.width = b.width, p.height = b.height;
        }
    erratic_check(h, t);
    // Clears the visual states, so the results that led here are not used again.
    t.votState = 0;
    t.flowState = 0;
}

// With the matching option on, state 1 goes with a new model box; motion_and_box reads results
// only at state 2. Taking the detection also ends a run of frames without one.
void take_det_box(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, const VCA_MOT_DET& d)
{
    set_box(t, box_of(d));
    if (h.thr.useCorrelationTracker == 1)
        t.votState = 1, t.votModelBox = box_of(d);
    if (h.thr.sceneShift == 1)
        t.flowState = 1, t.flowModelBox = box_of(d);
    t.coastCount = 0;
}

// Motion comes from the flow result first, then the correlation result, then history or velocity.
// The box is chosen separately: a detection wins, then the correlation result, then coasting.
void motion_and_box(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, const VCA_MOT_DET* d, const MOT_BOX& b0)
{
    if (t.flowState == 2) {
        t.motionSource = 1;
        t.motionScale = t.flowScale;
        t.motionScore = t.flowScore + 1.0f;
        t.motionDx = t.flowDx, t.motionDy = t.flowDy;
        if (d != nullptr)
            take_det_box(h, t, *d);
        else if (t.votState == 2)
            set_box(t, t.votResultBox);
        else {
            // coast replaces the motion with the velocity, so the flow's motion is saved and put
            // back afterwards.
            const float dx = t.motionDx, dy = t.motionDy;
            coast(h, t);
            t.motionDx = dx, t.motionDy = dy;
        }
        return;
    }
    if (t.votState == 2) {
        t.motionSource = 1;
        t.motionScale = t.votScale;
        t.motionScore = t.votScore;
        t.motionDx = t.votDx, t.motionDy = t.votDy;
        if (d != nullptr) {
            take_det_box(h, t, *d);
            return;
        }
        set_box(t, t.votResultBox);
        if (h.thr.useCorrelationTracker == 1)
            t.votState = 1, t.votModelBox = t.votResultBox;
        if (h.thr.sceneShift == 1 && t.flowState == 2)
            t.flowState = 1, t.flowModelBox = t.votResultBox;
        // Saturates at 255, because the 8-bit counter would otherwise wrap to 0 and look like a
        // fresh detection.
        t.coastCount = static_cast<uint8_t>(std::min(t.coastCount + 1, 255));
        return;
    }
    t.motionScale = 1.0f;
    t.motionScore = 0.0f;
    t.motionSource = 0;
    if (d == nullptr) {
        coast(h, t);
        return;
    }
    // The velocity is the fallback when the shape test fails or the trajectory has no point of d's
    // class.
    float dx = 0.0f, dy = 0.0f;
    if (!history_motion(h, t, b0, *d, &dx, &dy))
        dx = t.velocityX, dy = t.velocityY;
    t.motionDx = dx, t.motionDy = dy;
    take_det_box(h, t, *d);
}

float iou(const MOT_BOX& a, const MOT_BOX& b)
{
    return MOT_cal_overlap(&a, &b, 1);
}

// Overwrites the stored part of d's class or appends one. With seven parts already present the one
// at index 6 is replaced, so the count never exceeds 7.
void store_as_part(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, const VCA_MOT_DET& d)
{
    if (t.parts == nullptr)
        return;
    int32_t at = -1;
    for (int32_t r = 0; r < std::clamp(t.partCount, 0, VCA_MOT_MAX_PARTS) && at < 0; ++r)
        if (t.parts[r].classCode == d.classCode)
            at = r;
    if (at < 0) {
        at = std::min(std::max(t.partCount, 0), 6);
        t.partCount = std::min(std::max(t.partCount, 0) + 1, 7);
    }
    VCA_MOT_DET_PART p{};
    p.classCode = d.classCode;
    p.confidence = d.confidence;
    p.x = d.x, p.y = d.y, p.width = d.width, p.height = d.height;
    // Only borrowed for the call: copy_part copies the floats into the stored part's own buffer.
    p.descriptor = d.descriptor;
    p.descriptorLength = d.descriptorLength;
    p.descriptorType = d.descriptorType;
    copy_part(h, t.parts[at], p);
}

// The whole box rebuilt around a part detection d through the relations of its code.
void rebuild_from_part(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, const VCA_MOT_DET& d, int32_t code, const MOT_BOX& b0)
{
    // Reverses relation_of: with centre 115, half width 12 and left and right both 3, the whole
    // runs from 79 to 151. Each relation of the code gives a candidate clipped to the frame, and
    // the one overlapping b0 most is taken.
    const float hw = d.width * 0.5f, hh = d.height * 0.5f;
    const float pcx = d.x + hw, pcy = d.y + hh;
    float best = 0.0f;
    bool found = false;
    MOT_BOX chosen{};
    for (int32_t r = 0; r < kMaxRelations && t.relations[r].code != 0; ++r) {
        const MOT_PART_RELATION& rel = t.relations[r];
        if (rel.code != code)
            continue;
        const float left = std::max(0.0f, float(mot::to_i32(pcx - hw * rel.left)));
        const float top = std::max(0.0f, float(mot::to_i32(pcy - hh * rel.top)));
        const float right = std::min(float(h.width), pcx + float(mot::to_i32(hw * rel.right)));
        const float bottom = std::min(float(h.height), pcy + float(mot::to_i32(hh * rel.bottom)));
        const MOT_BOX c{mot::to_i32(left), mot::to_i32(top), mot::to_i32(right - left), mot::to_i32(bottom - top)};
        const float o = iou(c, b0);
        // best starts at 0, so a candidate that does not touch the earlier box is never chosen.
        if (o > best)
            best = o, chosen = c, found = true;
    }
    if (found) {
        set_box(t, chosen);
    } else {
        // No relation fits, so the predicted box stands in for the whole, and a relation is
        // measured from it for later frames. It takes the first free entry, or index 6 once the
        // first six are used.
        set_box(t, t.predBox);
        int32_t at = 6;
        for (int32_t r = 0; r < 6; ++r)
            if (t.relations[r].code == 0) {
                at = r;
                break;
            }
        // Writing over the end mark requires a new one behind it.
        if (relation_of(t.predBox, box_of(d), code, &t.relations[at]) && at < 6)
            t.relations[at + 1].code = 0;
    }
    store_as_part(h, t, d);
    t.partRebuilt = 1;
}

// Decides whether a detection changes the tracklet's class or only describes a part of it. Class 2
// passes on nothing but its id.
void class_and_parts(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, const VCA_MOT_DET& d, int32_t code, const MOT_BOX& b0)
{
    if (d.classCode == 2) {
        t.detId = d.id;
        return;
    }
    const int32_t used = used_points(h);
    if (code != 0 && t.classLocked == 0) {
        const int32_t n = std::min(t.trajCount, used);
        int32_t same = 0;
        for (int32_t k = 0; k < n; ++k)
            same += t.traj[used - 1 - k].classCode == t.classCode ? 1 : 0;
        // Needs at least five window points of the tracklet's class. From then on a related
        // detection rebuilds the whole box instead of changing the class, and an unrelated one
        // contributes only its id here.
        if (same > 4)
            t.classLocked = 1;
    }
    if (t.classLocked == 1 && code != 0)
        rebuild_from_part(h, t, d, code, b0);
    else if (t.classLocked == 0)
        t.classCode = d.classCode;
    t.detId = d.id;
}

bool near_border(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t)
{
    return t.y < 5 || t.y + t.height > h.height - 5 || t.x < 5 || t.x + t.width > h.width - 5;
}

// Yields how many of the newest points are averaged. Up to 2 points give 1, and 6 give 5, leaving
// out the oldest. The result is at least 1, so traj_mean can divide by it.
void velocity_and_overlap(const VCA_MOT_HANDLE& h, MOT_TRACKLET& t, int32_t* nOut)
{
    const int32_t used = used_points(h);
    int32_t n = t.trajCount >= 3 ? t.trajCount - 1 : 1;
    if (t.trajCount > used)
        n = used;
    n = std::clamp(n, 1, used);
    *nOut = n;
}

float traj_mean(const MOT_TRACKLET& t, int32_t used, int32_t n, float MOT_TRAJ_POINT::*field)
{
    float s = 0.0f;
    for (int32_t k = 0; k < n; ++k)
        s += t.traj[used - 1 - k].*field;
    return s / static_cast<float>(n);
}

// The order matters: relations and parts need the old class, motion needs the box from before the
// update, and the trajectory needs the new motion. An early return leaves the tracklet retired,
// with the later fields unchanged.
void update_with_dets(VCA_MOT_HANDLE& h, int32_t slot, MOT_TRACKLET& t, MOT_INNER_DET_LIST& work)
{
    t.age += 1;
    // Kept because motion_and_box overwrites the box, while history_motion and rebuild_from_part
    // compare against the earlier one.
    const MOT_BOX b0 = box_of(t);
    if (MOT_tracklet_hold(&h, &t) == 0)
        return;
    VCA_MOT_DET* d = nullptr;
    // A matchedDet out of range, such as -1, means no detection this frame.
    if (t.matchedDet >= 0 && t.matchedDet < work.count)
        d = &work.det[t.matchedDet];
    int32_t code = 0;
    if (d != nullptr) {
        t.detSourceRef = d->sourceRef;
        t.hits += 1;
        t.detUser[0] = d->user[0], t.detUser[1] = d->user[1];
        t.lastMatchFrame = h.time.frameCount;
        t.lastMatchTimeMs = h.time.timeMs;
        t.lastDetClass = d->classCode;
        t.lastDetBox = box_of(*d);
        // The class-64 parts go before the relations and parts are updated, or they would be
        // carried over from this detection.
        if (h.sceneType == 9 && h.pairRule != 0 && t.pruneParts == 1) {
            MOT_clear_det_ped_info(d);
            MOT_clear_tracklet_ped_info(&t);
        }
        // Must be read before class_and_parts, which may change t.classCode.
        code = MOT_part_relation(t.classCode, d->classCode, h.sceneType, &h.pairRule);
        update_relations(h, t, *d, code);
        update_parts(h, t, *d);
        if (h.thr.useDescriptor == 1)
            update_store(h, slot, t, *d);
    }
    motion_and_box(h, t, d, b0);
    // Cleared only after motion_and_box has used the results; visual tracking goes on for state 1
    // alone.
    if (t.state != 1)
        t.votState = 0, t.flowState = 0;
    const MOT_BOX now = box_of(t);
    if (MOT_point_in_shield(&now, &h.shields) == 1) {
        // The fourth shielded frame in a row retires the tracklet; one frame outside starts the
        // count again.
        if (++t.shieldFrames > 3) {
            t.state = 3;
            return;
        }
    } else {
        t.shieldFrames = 0;
    }
    // Tests the box taken above, before class_and_parts may rebuild it from a part.
    MOT_tracklet_check_rect_inactive(&h, &t);
    if (t.state == 3)
        return;
    const int32_t used = used_points(h);
    if (d != nullptr) {
        // Shifts the window left to free its last place, dropping the oldest point. The point
        // stores d's own box, even when the tracklet's box is rebuilt afterwards.
        std::memmove(t.traj, t.traj + 1, sizeof(MOT_TRAJ_POINT) * (used - 1));
        MOT_TRAJ_POINT& p = t.traj[used - 1];
        p = MOT_TRAJ_POINT{};
        p.x = d->x, p.y = d->y, p.width = d->width, p.height = d->height;
        p.classCode = d->classCode;
        p.timeMs = h.time.timeMs;
        p.overlap = t.matchOverlap;
        if (h.thr.needConfidence == 1 && d->confidence <= 0.0f)
            p.overlap *= 0.5f;
        // Stored per second: 4 pixels in 40 ms give 100. This keeps points from frames with
        // different intervals comparable.
        p.vx = t.motionDx * 1000.0f / interval_of(h);
        p.vy = t.motionDy * 1000.0f / interval_of(h);
        t.trajCount = std::min(t.trajCount + 1, used);
    }
    int32_t n = 1;
    velocity_and_overlap(h, t, &n);
    if (t.trajCount > 0) {
        // From here the velocity is per second, while the code above added it as a shift per
        // frame.
        t.velocityX = traj_mean(t, used, n, &MOT_TRAJ_POINT::vx);
        t.velocityY = traj_mean(t, used, n, &MOT_TRAJ_POINT::vy);
    }
    t.partRebuilt = 0;
    if (d != nullptr)
        class_and_parts(h, t, *d, code, b0);
    // Follows the class update, because it compares the class with that of the last detection.
    MOT_tracklet_check_obj_inactive(&h, &t);
    if (t.trajCount > 0)
        t.meanOverlap = traj_mean(t, used, n, &MOT_TRAJ_POINT::overlap);
    if (t.state == 2) {
        // Confidence stays below 0.5 in state 2 and at or above it in state 1, so the two can be
        // told apart by value. A keep score of 0 is replaced by 1 to avoid dividing by zero.
        const float keep = h.thr.votKeepScore != 0.0f ? h.thr.votKeepScore : 1.0f;
        t.confidence = std::min(0.49f, 0.4f * t.meanOverlap / keep + 0.1f * t.votScore);
    } else if (t.state == 1) {
        // A young tracklet has too little history for means, so its age decides: 0.55 at age 1,
        // about 0.67 at age 3.
        if (t.age <= 3)
            t.confidence = 0.5f * std::pow(1.1f, static_cast<float>(t.age));
        else
            t.confidence = std::clamp(0.2f * t.matchScore + 0.2f * t.votScore + 0.72f * t.meanOverlap, 0.5f, 1.0f);
    } else {
        t.confidence = 0.0f;
    }
    if (h.thr.largeStaticRule == 1) {
        // The gap between 150000 and 180000 keeps the mark from switching back and forth. At age
        // 120 more than 100 hits are needed, and the 64-bit product cannot overflow.
        const int64_t area = int64_t{t.width} * t.height;
        if (t.state == 1 && t.occlusion < 0.5f && area > 180000 && t.age > 100 && t.hits * 1.2f > t.age)
            t.largeStatic = 1;
        else if (area < 150000)
            t.largeStatic = 0;
    }
}

// For a repeated frame there is nothing new to match, so the tracklet goes back to its last end
// state and predicted box. Age and trajectory stay unchanged, but the hold rule runs and misses
// still count.
void update_repeat_frame(VCA_MOT_HANDLE& h, MOT_TRACKLET& t)
{
    t.detUser[0] = t.detUser[1] = 0;
    t.matchScore = 0.0f;
    t.detSourceRef = -1;
    if (t.endState == 0) {
        t.endState = t.state;
    } else {
        set_box(t, t.predBox);
        t.state = t.endState;
    }
    // Turns a shift per frame into a speed per second, the unit update_with_dets leaves behind.
    t.velocityX = t.velocityX / interval_of(h) * 1000.0f;
    t.velocityY = t.velocityY / interval_of(h) * 1000.0f;
    if (MOT_tracklet_hold(&h, &t) == 0)
        return;
    MOT_tracklet_check_rect_inactive(&h, &t);
    MOT_tracklet_check_obj_inactive(&h, &t);
}

// Drops the class-64 parts and closes the gaps, keeping the order of the rest.
int32_t clear_ped_parts(VCA_MOT_DET_PART* parts, int32_t* count)
{
    if (parts == nullptr || *count <= 0)
        return VCA_MOT_OK;
    const int32_t n = std::clamp(*count, 0, VCA_MOT_MAX_PARTS);
    int32_t kept = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (parts[k].classCode == 64)
            continue;
        if (kept != k) {
            // Each place keeps its own buffer and only the floats move. Copying the pointer with
            // the part would leave two places sharing one buffer.
            float* own = parts[kept].descriptor;
            const VCA_MOT_DET_PART& from = parts[k];
            if (own != nullptr && from.descriptor != nullptr && own != from.descriptor)
                std::memmove(own, from.descriptor,
                             sizeof(float) * std::clamp(from.descriptorLength, 0, VCA_MOT_DESCRIPTOR_FLOATS));
            parts[kept] = from;
            parts[kept].descriptor = own;
        }
        ++kept;
    }
    // Empties the freed places but keeps their buffers, so a part appended later has somewhere to
    // put its descriptor.
    for (int32_t k = kept; k < n; ++k) {
        float* own = parts[k].descriptor;
        parts[k] = VCA_MOT_DET_PART{};
        parts[k].descriptor = own;
    }
    *count = kept;
    return VCA_MOT_OK;
}

} // namespace

// Returns 0 when the tracklet is retired, and callers must then stop. State 2 is first held as
// state 1 where the rule allows, then counted as a miss; any other state resets both counters.
extern "C" int32_t MOT_tracklet_hold(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklet)
{
    const VCA_MOT_HANDLE& h = *handle;
    MOT_TRACKLET& t = *tracklet;
    if (t.state != 2) {
        t.misses = 0;
        t.holdCount = 0;
    } else {
        // With -1 the test below fails at once, so there is no hold. holdFrames 2 holds for three
        // frames, as holdCount 0, 1 and 2 pass.
        const int32_t limit = (h.thr.holdRule == 1 && t.erratic == 0 && t.votState == 2 && t.age >= h.thr.holdMinAge)
                                  ? h.thr.holdFrames
                                  : -1;
        if (t.holdCount <= limit) {
            t.state = 1;
            t.holdCount += 1;
        } else {
            t.misses += 1;
            // Out-of-view or erratic tracklets get the short limit. The limit itself is still
            // allowed: with 25, the 26th miss retires.
            const int32_t most = (t.outOfView > 0.0f || t.erratic == 1) ? h.thr.maxMissesShort : h.thr.maxMissesLong;
            if (t.misses > most) {
                t.state = 3;
                return 0;
            }
        }
    }
    if (h.thr.flickerRule == 1) {
        const uint32_t now = h.time.timeMs;
        // A tracklet held above is back in state 1 and does not count as lost. The two latest loss
        // times are kept, with 0 meaning none.
        if (t.startState == 1 && t.state == 2) {
            t.lossTimes[0] = t.lossTimes[1];
            t.lossTimes[1] = now;
        }
        if (t.flicker == 0) {
            // Losses at 5000 and 5400 set the mark at 5400. The 500 ms test comes second and so
            // has the last word: from 5901 on the mark is cleared.
            if (now != 0 && t.lossTimes[0] != 0 && t.lossTimes[1] != 0 && now < t.lossTimes[0] + 1000u &&
                now < t.lossTimes[1] + 1000u)
                t.flicker = 1;
            if (t.lossTimes[1] + 500u < now)
                t.flicker = 0;
        } else if (t.lossTimes[1] + 500u < now) {
            t.flicker = 0;
        }
    } else {
        t.flicker = 0;
    }
    // update_repeat_frame restores this state if the next frame is a repeat.
    t.endState = t.state;
    return 1;
}

// Sizes are measured after clipping to the frame, so a tracklet leaving the picture shrinks and is
// retired once less than minSide is visible. With maxAspect 5, a box 10 wide may be 50 high but
// not 51.
extern "C" int32_t MOT_tracklet_check_rect_inactive(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklet)
{
    const VCA_MOT_HANDLE& h = *handle;
    MOT_TRACKLET& t = *tracklet;
    const int32_t x0 = std::clamp(mot::round_px(float(t.x)), 0, h.width - 1);
    const int32_t x1 = std::clamp(mot::round_px(float(t.x) + float(t.width)), 0, h.width - 1);
    const int32_t y0 = std::clamp(mot::round_px(float(t.y)), 0, h.height - 1);
    const int32_t y1 = std::clamp(mot::round_px(float(t.y) + float(t.height)), 0, h.height - 1);
    const float cw = float(x1 - x0), ch = float(y1 - y0);
    const float aspect = h.thr.maxAspect;
    if (std::min(cw, ch) < float(h.thr.minSide) || std::max(cw, ch) > float(h.thr.maxSide) || cw * aspect < ch ||
        cw > aspect * ch)
        t.state = 3;
    return VCA_MOT_OK;
}

// Retires a lost tracklet that no longer touches its last detection. It waits for more than 10
// misses, or more than 5 near the border.
extern "C" int32_t MOT_tracklet_check_obj_inactive(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklet)
{
    const VCA_MOT_HANDLE& h = *handle;
    MOT_TRACKLET& t = *tracklet;
    if (history_class(t.classCode) || t.state != 2)
        return VCA_MOT_OK;
    if (t.misses <= (near_border(h, t) ? 5 : 10))
        return VCA_MOT_OK;
    MOT_BOX ref{};
    if (t.classCode == t.lastDetClass) {
        ref = box_of(t);
    } else {
        // The last detection was of another class, so the stored part of that class is compared,
        // like with like. Without such a part the tracklet is left as it is.
        bool found = false;
        for (int32_t r = 0; t.parts != nullptr && r < std::clamp(t.partCount, 0, VCA_MOT_MAX_PARTS) && !found; ++r)
            if (t.parts[r].classCode == t.lastDetClass) {
                ref = MOT_BOX{t.parts[r].x, t.parts[r].y, t.parts[r].width, t.parts[r].height};
                found = true;
            }
        if (!found)
            return VCA_MOT_OK;
    }
    if (MOT_cal_overlap(&t.lastDetBox, &ref, 1) == 0.0f)
        t.state = 3;
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_tracklet_update(VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work, MOT_TRACKLET* tracklets)
{
    VCA_MOT_HANDLE& h = *handle;
    for (int32_t i = 0; i < h.maxTargets; ++i) {
        MOT_TRACKLET& t = tracklets[i];
        // State 0 is an unused place and 3 a retired one; neither is updated.
        if (t.state == 0 || t.state == 3)
            continue;
        if (h.time.frameCopy == 1)
            update_repeat_frame(h, t);
        else
            update_with_dets(h, i, t, *work);
    }
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_tracklet_conflict(VCA_MOT_HANDLE* handle, MOT_TRACKLET* tracklets)
{
    const int32_t n = handle->maxTargets;
    auto pair = [](int32_t a, int32_t b) { return (a == 112 && b == 32) || (a == 32 && b == 112); };
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = i + 1; j < n; ++j) {
            MOT_TRACKLET& a = tracklets[i];
            MOT_TRACKLET& b = tracklets[j];
            if (!pair(a.classCode, b.classCode))
                continue;
            const MOT_BOX ba = box_of(a), bb = box_of(b);
            if (!(MOT_cal_overlap(&ba, &bb, 1) > 0.6f))
                continue;
            // The earlier-born tracklet survives, and on a tie the lower index. The survivor
            // becomes class 32 whatever it was, so later pairs in the loop are tested with the new
            // class.
            if (a.birthFrame <= b.birthFrame)
                b.state = 3, a.classCode = 32;
            else
                a.state = 3, b.classCode = 32;
        }
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_clear_det_ped_info(VCA_MOT_DET* det)
{
    // A class-64 detection is refused before its parts are touched; the tracklet version below
    // follows the same rule.
    if (det->classCode == 64)
        return VCA_MOT_ERR_PARAM;
    return clear_ped_parts(det->parts, &det->partCount);
}

extern "C" int32_t MOT_clear_tracklet_ped_info(MOT_TRACKLET* tracklet)
{
    if (tracklet->classCode == 64)
        return VCA_MOT_ERR_PARAM;
    return clear_ped_parts(tracklet->parts, &tracklet->partCount);
}
