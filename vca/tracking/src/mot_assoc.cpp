// Association of detections with tracklets: the pair cost (appearance, size and motion of the
// best whole-or-part candidate, a position prior for related classes, penalties), and the local
// and global steps that solve it group by group with the Hungarian solver.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "mot_descriptor_match.h"
#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

constexpr float kFloor = 0.6f; // appearance used when it is lower or not a number

MOT_BOX box_of(const VCA_MOT_DET& d)
{
    return MOT_BOX{d.x, d.y, d.width, d.height};
}
MOT_BOX box_of(const VCA_MOT_DET_PART& p)
{
    return MOT_BOX{p.x, p.y, p.width, p.height};
}

// Bounds the count before it is used as a loop limit over parts; a null array or a negative count
// gives 0.
int32_t part_count(const VCA_MOT_DET_PART* parts, int32_t count)
{
    return parts == nullptr ? 0 : std::clamp(count, 0, VCA_MOT_MAX_PARTS);
}

float centre_x(const MOT_BOX& b)
{
    return static_cast<float>(b.x) + static_cast<float>(b.width) * 0.5f;
}
float centre_y(const MOT_BOX& b)
{
    return static_cast<float>(b.y) + static_cast<float>(b.height) * 0.5f;
}

// Switches on the special handling of class 64 in MOT_pair_cost, position_prior and fill_costs.
bool pair_rule_on(const VCA_MOT_HANDLE& h)
{
    return h.sceneType == 9 && h.pairRule == 1;
}

// The largest similarity over stored descriptors (from 0; a NaN is always replaced).
struct Largest {
    float value = 0.0f;
    void offer(float v)
    {
        // A NaN displaces the held value and is itself displaced by the next offer, so 0.7, NaN,
        // 0.3 ends at 0.3. A NaN offered last is returned, and MOT_pair_cost then uses kFloor
        // instead.
        if (v > value || std::isnan(v) || std::isnan(value))
            value = v;
    }
};

// Appearance of a candidate: the detection side's descriptor against the tracklet side's stored
// ones (the whole tracklet's store slot or a tracklet part's own descriptor).
float appearance(const VCA_MOT_HANDLE& h, int32_t slot, const VCA_MOT_DET_PART* trackletPart,
                 const mot::Descriptor& det, const MOT_BOX& tBox, const MOT_BOX& dBox)
{
    // With descriptors off, appearance is a constant: full likeness on a copied frame,
    // plainAffinity otherwise.
    if (h.thr.useDescriptor == 0)
        return h.time.frameCopy == 1 ? 1.0f : h.thr.plainAffinity;
    const int32_t depth = std::max(h.thr.descriptorDepth, 1);
    mot::Descriptor stored;
    if (trackletPart != nullptr) {
        stored =
            mot::Descriptor{trackletPart->descriptor, trackletPart->descriptorLength, trackletPart->descriptorType};
    } else {
        if (h.descSlots == nullptr)
            return h.thr.plainAffinity;
        // Each slot owns depth consecutive descriptors, so slot 3 at depth 4 starts at descriptor
        // 12. The length and type of the first one stand for the whole slot.
        const int32_t first = slot * depth;
        stored = mot::Descriptor{h.descSlots + static_cast<size_t>(first) * VCA_MOT_DESCRIPTOR_FLOATS,
                                 h.descLength[first], h.descType[first]};
    }
    const mot::Rule rule = mot::match_rule(stored, det);
    if (rule == mot::Rule::none)
        return h.thr.plainAffinity;
    // Feature descriptors are compared only when both boxes are at least 16 pixels on each side;
    // smaller ones get the neutral value.
    if (rule == mot::Rule::feature && (tBox.width < 16 || tBox.height < 16 || dBox.width < 16 || dBox.height < 16))
        return h.thr.plainAffinity;
    // Gives the best similarity of det against count stored descriptors that lie pitch floats
    // apart.
    auto compare = [&](const float* base, int32_t count, int32_t pitch) {
        Largest best;
        for (int32_t k = 0; k < count; ++k)
            best.offer(mot::similarity(
                mot::Descriptor{base + static_cast<size_t>(k) * pitch, stored.length, stored.type}, det));
        return best.value;
    };
    // A part has a single descriptor, so the pitch of 0 is never multiplied by anything but 0.
    if (trackletPart != nullptr)
        return compare(stored.data, 1, 0);
    const MOT_TRACKLET& t = h.tracklets[slot];
    // The update keeps a slot in ring mode (its ring and reference all compared) unless the
    // gallery is on and the stored length fits a bank.
    if (!mot::gallery_mode(h.thr.descriptorGallery, depth, stored.length))
        return compare(stored.data, depth, VCA_MOT_DESCRIPTOR_FLOATS);
    // Bank A in the first 512 floats, bank B in the next, packed at the stored length.
    const int32_t perBank = VCA_MOT_DESCRIPTOR_FLOATS / stored.length;
    // The count is capped at what a bank can hold. With 512 floats and a stored length of 128 that
    // is 4 descriptors.
    const float a = compare(stored.data, std::min<int32_t>(t.galleryCount[0], perBank), stored.length);
    // Without this return an empty bank B would add nothing and scale the result down to 0.8 of a.
    if (t.galleryCount[1] == 0)
        return a;
    const float b =
        compare(stored.data + VCA_MOT_DESCRIPTOR_FLOATS, std::min<int32_t>(t.galleryCount[1], perBank), stored.length);
    // Bank A dominates: a of 0.9 and b of 0.5 give 0.72 + 0.1 = 0.82.
    return 0.8f * a + 0.2f * b;
}

// ex and ey are the expected centre of the inner box, as fractions of the outer box's width and
// height.
struct PriorRow {
    int32_t tClass, dClass;
    bool detInTracklet; // D's centre in T's predicted box (else T's predicted centre in D's box)
    float ex, ey;
};
// Each class pair appears in both directions with the same inner class and the same expected
// point. The 64 and 128 rows must stay first, because position_prior skips two rows when the pair
// rule is on.
constexpr PriorRow kPrior[] = {{64, 128, true, 0.5f, 0.14f}, {128, 64, false, 0.5f, 0.14f},
                               {130, 128, true, 0.5f, 0.4f}, {128, 130, false, 0.5f, 0.4f},
                               {64, 96, false, 0.35f, 0.5f}, {96, 64, true, 0.35f, 0.5f}};

// Scores related classes by where one box sits in the other. MOT_pair_cost calls it only when no
// whole or part candidate had compatible classes. The result is 0 or negative, as for other pair
// costs.
float position_prior(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t, const VCA_MOT_DET& d, MOT_PAIR_INFO* info)
{
    const bool rule = pair_rule_on(h);
    if (rule && (t.classCode == 64 || d.classCode == 64))
        return 0.0f;
    const MOT_BOX det = box_of(d);
    for (size_t r = rule ? 2 : 0; r < std::size(kPrior); ++r) {
        const PriorRow& row = kPrior[r];
        if (row.tClass != t.classCode || row.dClass != d.classCode)
            continue;
        const MOT_BOX& inner = row.detInTracklet ? det : t.predBox;
        const MOT_BOX& outer = row.detInTracklet ? t.predBox : det;
        // An outer box of zero width gives infinity or NaN here. The tests against 1.0f below then
        // fail and the score is 0.
        const float rx = (centre_x(inner) - static_cast<float>(outer.x)) / static_cast<float>(outer.width);
        const float ry = (centre_y(inner) - static_cast<float>(outer.y)) / static_cast<float>(outer.height);
        // The score falls linearly to 0 at about 0.77 of the width or 0.625 of the height from the
        // expected point. For row 64, 128 with rx 0.6 and ry 0.14, a is 0.13, b is 0 and s is
        // 0.87.
        const float a = std::fabs(rx - row.ex) * 1.3f, b = std::fabs(ry - row.ey) * 1.6f;
        const float s = (a < 1.0f ? 1.0f - a : 0.0f) * (b < 1.0f ? 1.0f - b : 0.0f);
        // Each missed frame takes 5 percent off: 0.87 after two misses is 0.87 * 0.9025, about
        // 0.785.
        float cost = -(s * std::pow(0.95f, static_cast<float>(t.misses)));
        if (h.thr.needConfidence == 1 && d.confidence < 0.0f)
            cost *= 1.0f + 0.5f * d.confidence;
        info->priorUsed = 1;
        return std::isfinite(cost) ? cost : 0.0f;
    }
    return 0.0f;
}

// Flow veto: the detection's measured motion, carried back over the frames since the tracklet's
// last detection, must land on that detection.
bool flow_vetoes(const VCA_MOT_HANDLE& h, const MOT_TRACKLET& t, const VCA_MOT_DET& d, const MOT_DET_FLOW* flow)
{
    // Without valid flow, or when the class differs from that of the last matched detection, there
    // is nothing comparable and the pair stands. Class 128 is exempt.
    if (flow == nullptr || flow->valid == 0 || d.classCode == 128 || d.classCode != t.lastDetClass)
        return false;
    const float gap = std::fabs(static_cast<float>(int64_t{h.time.timeMs} - int64_t{t.lastMatchTimeMs}));
    // Counts the intervals beyond the first: a gap of 120 ms at 40 ms per frame gives 2. For
    // adjacent frames it is 0 and the flow box is compared without a shift. The lower bound on the
    // interval prevents division by zero.
    const float k = std::max(gap / std::max(static_cast<float>(h.time.intervalMs), 1e-5f) - 1.0f, 0.0f);
    // Gaps of five intervals or more are not judged. The negated form also lets a NaN through
    // without a veto.
    if (!(k < 4.0f))
        return false;
    const MOT_BOX flowBox{flow->x, flow->y, flow->width, flow->height};
    const float motion[2] = {k * flow->dx, k * flow->dy};
    MOT_BOX moved{};
    if (MOT_shift_rect(&flowBox, motion, h.width, h.height, 1.0f, &moved) == 0)
        return false;
    return MOT_cal_overlap(&moved, &t.lastDetBox, 2) < 0.3f;
}

// Runs one association step over all class groups. Step 1 matches tracklets in state 1 against
// localAccept, step 2 those in state 2 against globalAccept. Results are written straight into the
// tracklets and the detection list.
class Matcher {
public:
    Matcher(VCA_MOT_HANDLE& h, MOT_ASSO_HANDLE* solver, MOT_INNER_DET_LIST& work, MOT_TRACKLET* tracklets, int step)
        : h_(h), solver_(solver), work_(work), tracklets_(tracklets), step_(step),
          accept_(step == 1 ? h.thr.localAccept : h.thr.globalAccept)
    {
    }

    int32_t run()
    {
        const uint32_t n = static_cast<uint32_t>(h_.maxTargets);
        // Rewinds the work pool, so anything taken from it earlier may be overwritten. The arrays
        // below are sized for maxTargets and reused by each group.
        h_.work.cursor = h_.work.start;
        cost_ = static_cast<float*>(MOT_alloc_buf(&h_.work, n * n * sizeof(float), 128, 0));
        kind_ = static_cast<uint8_t*>(MOT_alloc_buf(&h_.work, n, 128, 0));
        result_ = static_cast<int32_t*>(MOT_alloc_buf(&h_.work, n * n * sizeof(int32_t), 128, 0));
        rows_ = static_cast<int32_t*>(MOT_alloc_buf(&h_.work, n * sizeof(int32_t), 128, 0));
        cols_ = static_cast<int32_t*>(MOT_alloc_buf(&h_.work, n * sizeof(int32_t), 128, 0));
        info_ = static_cast<MOT_PAIR_INFO*>(MOT_alloc_buf(&h_.work, n * n * sizeof(MOT_PAIR_INFO), 128, 0));
        if (!cost_ || !kind_ || !result_ || !rows_ || !cols_ || !info_)
            return VCA_MOT_ERR_MEMORY;
        // Groups are solved in order, and a detection taken by one is no longer offered to the
        // next. If a group fails, the matches of earlier groups remain.
        for (int32_t g = 0; g < h_.label.groupCount; ++g) {
            const int32_t rc = match_group(g);
            if (rc != VCA_MOT_OK)
                return rc;
        }
        return VCA_MOT_OK;
    }

private:
    int32_t group_of(int32_t classCode) const
    {
        const int32_t n = std::clamp(h_.label.classCount, 0, 32);
        for (int32_t i = 0; i < n; ++i)
            if (h_.label.classCode[i] == classCode)
                return h_.label.group[i];
        // No group index equals -1, so tracklets of an unlisted class are never gathered.
        return -1;
    }

    int32_t match_group(int32_t g)
    {
        const int32_t wanted = step_ == 1 ? 1 : 2;
        int32_t rows = 0;
        for (int32_t i = 0; i < h_.maxTargets; ++i)
            if (tracklets_[i].state == wanted && group_of(tracklets_[i].classCode) == g)
                rows_[rows++] = i;
        const int32_t cols = MOT_group_dets(&h_, g, &work_, cols_);
        // The solver reports an error for an empty side, but here that is a normal case with
        // nothing to match.
        if (rows == 0 || cols == 0)
            return VCA_MOT_OK;
        fill_costs(rows, cols);
        // With one tracklet the best assignment is just the lowest cost, so the solver is skipped.
        // Ties go to the earlier detection.
        if (rows == 1) {
            int32_t best = 0;
            for (int32_t c = 1; c < cols; ++c)
                if (cost_[c] < cost_[best])
                    best = c;
            if (-cost_[best] > accept_)
                take(rows_[0], cols_[best], cost_[best]);
            return VCA_MOT_OK;
        }
        // The solver expects columns before rows.
        const int32_t size[2] = {cols, rows};
        const int32_t rc = MOT_ASSO_process(solver_, cost_, size, result_);
        if (rc != VCA_MOT_OK)
            return rc;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c) {
                const float cost = cost_[static_cast<size_t>(r) * cols + c];
                // The solver also assigns pairs of cost 0 to complete its matching, so each one
                // must still score strictly above the threshold. cost_ is still intact, as the
                // solver works on its own copy.
                if (result_[static_cast<size_t>(r) * cols + c] == 1 && -cost > accept_)
                    take(rows_[r], cols_[c], cost);
            }
        return VCA_MOT_OK;
    }

    void fill_costs(int32_t rows, int32_t cols)
    {
        for (int32_t r = 0; r < rows; ++r) {
            const MOT_TRACKLET& t = tracklets_[rows_[r]];
            float* row = cost_ + static_cast<size_t>(r) * cols;
            bool plain = false, rule = false;
            for (int32_t c = 0; c < cols; ++c) {
                const int32_t j = cols_[c];
                const VCA_MOT_DET& d = work_.det[j];
                row[c] = 0.0f;
                // A detection whose origin is not -1 may only pair with its own class. Skipped
                // pairs keep cost 0 and a stale kind_[c], which is harmless because kind_ is read
                // only where the cost is negative.
                if (work_.origin[j] != -1 && d.classCode != t.classCode)
                    continue;
                // MOT_pair_cost sets this to 1 but never clears it, and the previous row's value
                // would otherwise remain.
                kind_[c] = 0;
                row[c] = MOT_pair_cost(&h_, &t, rows_[r], &d, accept_, &work_.flow[j], step_,
                                       &info_[static_cast<size_t>(r) * cols + c], &kind_[c]);
                if (row[c] < 0.0f)
                    (kind_[c] == 1 ? rule : plain) = true;
            }
            // When a tracklet has usable pairs of both kinds, the rule pairs give way even if they
            // score better: -0.7 plain and -0.9 rule become -0.7 and 0.
            if (pair_rule_on(h_) && plain && rule)
                for (int32_t c = 0; c < cols; ++c)
                    if (row[c] < 0.0f && kind_[c] == 1)
                        row[c] = 0.0f;
        }
    }

    // Records the match on both sides. Setting detToTracklet is what makes MOT_group_dets leave
    // the detection out of later groups and of the global step.
    void take(int32_t slot, int32_t j, float cost)
    {
        MOT_TRACKLET& t = tracklets_[slot];
        VCA_MOT_DET& d = work_.det[j];
        const MOT_BOX box = box_of(d);
        t.matchedDet = j;
        t.matchScore = -cost;
        work_.detToTracklet[j] = slot;
        t.matchOverlap = MOT_cal_overlap(&t.predBox, &box, 1);
        d.matchCount += 1;
        t.keptDet = j;
        // A tracklet found again in the global step returns to state 1, so the next local step
        // includes it.
        if (step_ == 2)
            t.state = 1;
    }

    VCA_MOT_HANDLE& h_;
    MOT_ASSO_HANDLE* solver_;
    MOT_INNER_DET_LIST& work_;
    MOT_TRACKLET* tracklets_;
    int step_;
    float accept_;
    float* cost_ = nullptr;
    // One entry per column, valid for the row being filled only.
    uint8_t* kind_ = nullptr;
    int32_t* result_ = nullptr;
    // rows_ maps a matrix row to its tracklet slot, and cols_ a matrix column to its detection
    // index.
    int32_t* rows_ = nullptr;
    int32_t* cols_ = nullptr;
    MOT_PAIR_INFO* info_ = nullptr;
};

} // namespace

// Clamps the edges rather than the size, so a box reaching outside shrinks. In a frame 100 wide, x
// 90 and width 20 give edges 90 and 99, hence width 9. A box fully outside ends with zero width or
// height.
extern "C" void MOT_clip_box(int32_t width, int32_t height, MOT_BOX* b)
{
    const int32_t maxX = std::max(width - 1, 0), maxY = std::max(height - 1, 0);
    const int32_t left = std::clamp(mot::round_px(static_cast<float>(b->x)), 0, maxX);
    const int32_t right = std::clamp(mot::round_px(static_cast<float>(b->x) + static_cast<float>(b->width)), 0, maxX);
    const int32_t top = std::clamp(mot::round_px(static_cast<float>(b->y)), 0, maxY);
    const int32_t bottom = std::clamp(mot::round_px(static_cast<float>(b->y) + static_cast<float>(b->height)), 0, maxY);
    *b = MOT_BOX{left, top, right - left, bottom - top};
}

// Writes the indices of the group's unmatched detections to out in ascending order and returns how
// many. out needs room for work->count entries.
extern "C" int32_t MOT_group_dets(const VCA_MOT_HANDLE* handle, int32_t group, const MOT_INNER_DET_LIST* work,
                                  int32_t* out)
{
    const VCA_MOT_HANDLE& h = *handle;
    const bool catchAll = h.class2CatchAll != 0;
    const bool lastGroup = group == h.label.groupCount - 1;
    const int32_t listed = std::clamp(h.label.classCount, 0, 32);
    int32_t count = 0;
    for (int32_t j = 0; j < work->count; ++j) {
        if (work->detToTracklet[j] != -1)
            continue;
        const int32_t cls = work->det[j].classCode;
        // With the catch-all on, class 2 is offered to every group, and the last group also takes
        // whatever is still unmatched, listed or not.
        bool take = catchAll && (lastGroup || cls == 2);
        for (int32_t i = 0; i < listed && !take; ++i)
            take = h.label.classCode[i] == cls && h.label.group[i] == group;
        if (take)
            out[count++] = j;
    }
    return count;
}

// Returns minus the score: 0 means no match, and more negative is better. trackletSlot must be the
// index of tracklet in the handle, since stored descriptors are looked up by slot. kind must be 0
// on entry.
extern "C" float MOT_pair_cost(VCA_MOT_HANDLE* handle, const MOT_TRACKLET* tracklet, int32_t trackletSlot,
                               const VCA_MOT_DET* det, float accept, const MOT_DET_FLOW* flow, int32_t step,
                               MOT_PAIR_INFO* info, uint8_t* kind)
{
    const VCA_MOT_HANDLE& h = *handle;
    const MOT_TRACKLET& t = *tracklet;
    const VCA_MOT_DET& d = *det;
    *info = MOT_PAIR_INFO{};
    float cost = 0.0f;
    // In this mode the local step goes by overlap alone, and only for tracklets in flow state 2;
    // the others get 0. The threshold at the end still applies.
    if (h.thr.sceneShift == 1 && step == 1) {
        const MOT_BOX box = box_of(d);
        cost = t.flowState == 2 ? -MOT_cal_overlap(&t.predBox, &box, 1) : 0.0f;
    } else {
        const bool rule = pair_rule_on(h);
        // A negative part count gives -1, so the loop below does not run even for the whole box
        // and the position prior decides. A count of 0 still tries the whole box.
        const int32_t tParts = t.partCount < 0 ? -1 : part_count(t.parts, t.partCount);
        const int32_t dParts = part_count(d.parts, d.partCount);
        bool candidate = false, ruleSeen = false, plainSeen = false;
        uint32_t bits = 0;
        // Index 0 stands for the whole object and index n for parts[n - 1], on both sides.
        for (int32_t tp = 0; tp <= tParts; ++tp) {
            const VCA_MOT_DET_PART* tPart = tp > 0 ? &t.parts[tp - 1] : nullptr;
            const int32_t tClass = tPart != nullptr ? tPart->classCode : t.classCode;
            for (int32_t dp = 0; dp <= dParts; ++dp) {
                const VCA_MOT_DET_PART* dPart = dp > 0 ? &d.parts[dp - 1] : nullptr;
                const int32_t dClass = dPart != nullptr ? dPart->classCode : d.classCode;
                uint32_t bit = 0;
                if (tPart == nullptr && dPart == nullptr) {
                    // Bit 1 marks whole against whole, 2 whole against part and 4 part against
                    // part. Class 2 on a whole object matches any class, but a part's class must
                    // fit exactly.
                    if (dClass == 2 || tClass == 2 || dClass == tClass)
                        bit = 1;
                    // Under the pair rule, a marked tracklet of class 64 may not use its whole
                    // box.
                    if (rule && t.classCode == 64 && t.assocMark == 1)
                        bit = 0;
                } else if (tPart == nullptr) {
                    if (tClass == 2 || tClass == dClass)
                        bit = 2;
                    if (rule && t.classCode == 64 && t.assocMark == 1)
                        bit = 0;
                } else if (dPart == nullptr) {
                    if (tClass == dClass || dClass == 2)
                        bit = 2;
                    if (rule && tClass == 64 && t.assocMark == 1)
                        bit = 0;
                } else {
                    if (tClass == dClass)
                        bit = 4;
                    // Under the pair rule, class 64 parts are never compared with each other,
                    // marked or not.
                    if (rule && tClass == 64)
                        bit = 0;
                }
                if (bit == 0)
                    continue;
                candidate = true;
                const bool rulePair = rule && tClass == 64;
                (rulePair ? ruleSeen : plainSeen) = true;
                // Bits add up over the loops, so the discount below depends on the candidates
                // already seen. The first kind is free, a second costs a factor 0.9 and a third
                // 0.81.
                bits |= bit;
                // Boxes of the candidate.
                MOT_BOX tBox{};
                if (tPart == nullptr) {
                    tBox = h.time.frameCopy == 1 ? t.lastDetBox : t.predBox;
                } else {
                    tBox = box_of(*tPart);
                    // Parts have no predicted box of their own, so they are moved by the
                    // tracklet's velocity. On a copied frame the stored position is used as it is.
                    if (h.time.frameCopy != 1) {
                        tBox.x = mot::round_px(static_cast<float>(tBox.x) + t.velocityX);
                        tBox.y = mot::round_px(static_cast<float>(tBox.y) + t.velocityY);
                    }
                }
                MOT_clip_box(h.width, h.height, &tBox);
                const MOT_BOX dBox = dPart != nullptr ? box_of(*dPart) : box_of(d);
                const float confidence = dPart != nullptr ? dPart->confidence : d.confidence;
                // Similarities.
                float gate = static_cast<float>(std::min(tBox.width + tBox.height, dBox.width + dBox.height)) * 0.5f *
                             h.thr.speedLimit;
                // The gate starts at half the smaller width plus height, times speedLimit. For 40
                // by 80 against 50 by 90 and a limit of 1 it is 60, and flow state 2 tightens it
                // to 48.
                if (h.thr.useDescriptor == 1)
                    gate *= h.thr.descriptorGate;
                if (t.flowState == 2)
                    gate *= 0.8f;
                const float dx = centre_x(tBox) - centre_x(dBox), dy = centre_y(tBox) - centre_y(dBox);
                const float dist = std::sqrt(dx * dx + dy * dy);
                // Falls linearly from 1 at the same centre to 0 at the gate: 12 pixels in a gate
                // of 48 give 0.75. A zero gate fails the test, so nothing is divided by it.
                const float motionSim = dist < gate ? 1.0f - dist / gate : 0.0f;
                const float wt = static_cast<float>(tBox.width), ht = static_cast<float>(tBox.height);
                const float wd = static_cast<float>(dBox.width), hd = static_cast<float>(dBox.height);
                // Height differences weigh 1.5 times as much as width differences. Heights of 80
                // and 100 with equal widths give exp(-0.167), about 0.85.
                const float shape = std::exp(-1.5f * std::fabs(ht - hd) / (ht + hd) - std::fabs(wt - wd) / (wt + wd));
                const float sizeSim = std::min(shape * h.thr.shapeGain, 1.0f);
                const mot::Descriptor dDesc =
                    dPart != nullptr
                        ? mot::Descriptor{dPart->descriptor, dPart->descriptorLength, dPart->descriptorType}
                        : mot::Descriptor{d.descriptor, d.descriptorLength, d.descriptorType};
                const float app = appearance(h, trackletSlot, tPart, dDesc, tBox, dBox);
                // A weak or NaN appearance counts as kFloor, so it lowers the score but cannot
                // rule the pair out. info keeps the raw value.
                const float used = std::isnan(app) ? kFloor : std::max(app, kFloor);
                float c =
                    -(used * sizeSim * motionSim) * std::pow(0.9f, static_cast<float>(std::popcount(bits)) - 1.0f);
                // A negative confidence weakens the score: -0.4 leaves 80 percent of it.
                if (h.thr.needConfidence == 1 && confidence < 0.0f)
                    c *= 1.0f + 0.5f * confidence;
                if (rulePair && MOT_cal_overlap(&tBox, &dBox, 1) < 0.1f)
                    c = 0.0f;
                // Boxes without any height or width make the shape term 0/0; such a candidate
                // counts as no match.
                if (!std::isfinite(c))
                    c = 0.0f;
                // The best candidate wins and the earlier one is kept on ties. info describes that
                // winner and stays zeroed when no candidate scores.
                if (c < cost) {
                    cost = c;
                    info->sizeSim = sizeSim;
                    info->motionSim = motionSim;
                    info->appearance = app;
                }
            }
        }
        // A compatible candidate that scored 0 also blocks the prior, which is meant for classes
        // that cannot be compared directly.
        if (!candidate)
            cost = position_prior(h, t, d, info);
        if (cost < 0.0f && t.classCode != d.classCode)
            cost *= 0.8f;
        if (cost < 0.0f && flow_vetoes(h, t, d, flow)) {
            cost = 0.0f;
            info->flowVeto = 1;
        }
        // A pair is of the rule kind only if no ordinary candidate was seen, whichever of them
        // won.
        if (ruleSeen && !plainSeen)
            *kind = 1;
    }
    // With an accept of 0.3, a cost of -0.25 becomes 0 here, so the solver gains nothing from
    // choosing a pair that would be refused later.
    if (accept > -cost) {
        cost = 0.0f;
        info->rejected = 1;
    }
    info->cost = cost;
    return cost;
}

// Strengthens a pair when tracklet and detection are each other's only likeness. rowIndex and
// colIndex map matrix positions to tracklets and detections; info and cost share one row-major
// layout.
extern "C" int32_t MOT_adjust_cost_mat(const VCA_MOT_HANDLE* handle, const MOT_TRACKLET* tracklets,
                                       const VCA_MOT_DET* dets, int32_t rows, int32_t cols, const int32_t* rowIndex,
                                       const int32_t* colIndex, MOT_PAIR_INFO* info, float* cost)
{
    if (handle == nullptr || tracklets == nullptr || dets == nullptr || rowIndex == nullptr || colIndex == nullptr ||
        info == nullptr || cost == nullptr)
        return VCA_MOT_ERR_PARAM;
    constexpr float kSeen = 0.15f; // an appearance above this counts as a likeness
    constexpr float kSure = 0.6f;  // the single likeness of a row must reach this
    const auto W = static_cast<float>(handle->width), H = static_cast<float>(handle->height);
    const auto at = [cols](int32_t r, int32_t c) { return static_cast<size_t>(r) * cols + c; };
    for (int32_t r = 0; r < rows; ++r) {
        const MOT_TRACKLET& t = tracklets[rowIndex[r]];
        const auto x = static_cast<float>(t.x), y = static_cast<float>(t.y);
        const auto w = static_cast<float>(t.width), h = static_cast<float>(t.height);
        // Only tracklets wholly inside the middle 60 percent of the frame qualify: from 20 to 80
        // in a frame 100 wide.
        if (!(x >= 0.2f * W && x + w <= 0.8f * W && y >= 0.2f * H && y + h <= 0.8f * H))
            continue;
        int32_t only = -1, seen = 0;
        for (int32_t c = 0; c < cols; ++c) {
            // Both arrays must describe the same matrix. A mismatch ends the call, but rows
            // already adjusted stay changed.
            if (info[at(r, c)].cost != cost[at(r, c)])
                return VCA_MOT_ERR_PARAM;
            if (info[at(r, c)].appearance > kSeen) {
                only = c;
                ++seen;
            }
        }
        if (seen != 1 || !(info[at(r, only)].appearance >= kSure))
            continue;
        // The count includes this row, so 1 means that no other tracklet resembles the detection.
        int32_t inColumn = 0;
        for (int32_t k = 0; k < rows; ++k)
            inColumn += info[at(k, only)].appearance > kSeen ? 1 : 0;
        if (inColumn != 1 || t.classCode != dets[colIndex[only]].classCode)
            continue;
        const float score = -cost[at(r, only)];
        // The power raises scores between 0 and 1, for example 0.5 to about 0.62, and leaves 1 as
        // it is. Cost and info are written together so that they still agree.
        cost[at(r, only)] = info[at(r, only)].cost = -std::pow(score, 0.7f);
    }
    return VCA_MOT_OK;
}

// Matches the tracklets in state 1. The caller must have set matchedDet to -1 beforehand, because
// that value is how a tracklet without a match is recognised.
extern "C" int32_t MOT_local_asso(MOT_ASSO_HANDLE* solver, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work,
                                  MOT_TRACKLET* tracklets)
{
    if (handle->time.frameCopy == 1)
        return VCA_MOT_OK;
    const int32_t rc = Matcher(*handle, solver, *work, tracklets, 1).run();
    if (rc != VCA_MOT_OK)
        return rc;
    // Unmatched tracklets drop to state 2, which makes them candidates for MOT_global_asso when it
    // runs afterwards.
    for (int32_t i = 0; i < handle->maxTargets; ++i)
        if (tracklets[i].state == 1 && tracklets[i].matchedDet == -1)
            tracklets[i].state = 2;
    return VCA_MOT_OK;
}

// Has to follow the local step, whose matches are then excluded. Tracklets matched here go back to
// state 1 and the rest stay in state 2.
extern "C" int32_t MOT_global_asso(MOT_ASSO_HANDLE* solver, VCA_MOT_HANDLE* handle, MOT_INNER_DET_LIST* work,
                                   MOT_TRACKLET* tracklets)
{
    if (handle->time.frameCopy == 1 || handle->label.groupCount == 0)
        return VCA_MOT_OK;
    return Matcher(*handle, solver, *work, tracklets, 2).run();
}
