// Pair combiners of target fusion: the assignment pattern (cost matrix, Munkres solver, pairs
// under 1.414) and the inclusion pattern (0/1 matrices A[main][part] and B[part][main] with a
// nearest rule for conflicts). Scratch comes from a private copy of the work buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hms_combine_internal.h"
#include "hms_munkres.h"

namespace {

// Finite, so the solver accepts it, and above kPairLimit, so a pair the solver was forced to make
// from it is dropped afterwards.
constexpr float kInfeasible = 2.0f;
constexpr float kPairLimit = 1.414f;
constexpr int32_t kStride = HMS_MAX_LIST;
constexpr uint32_t kMatrixBytes = HMS_MAX_LIST * HMS_MAX_LIST * 4;

int32_t count_of(const VCA_TARGET_LIST* l)
{
    // A missing list counts as empty. The clamp is done on the unsigned value first, so a huge
    // count cannot turn negative in the cast, and indices stay within the kStride matrices.
    return l == nullptr || l->targets == nullptr
               ? 0
               : std::min(static_cast<int32_t>(std::min<uint32_t>(l->count, HMS_MAX_LIST)), HMS_MAX_LIST);
}

// For an unlisted type the flag is left as it was, so callers set it beforehand.
HMS_PART_GROUP* group_of_type(HMS_TARGET_PARTS* p, int32_t type, uint32_t* flag)
{
    switch (type) {
    case HMS_TYPE_HEAD_SHOULDER:
        *flag = HMS_PART_HEAD_SHOULDER;
        return &p->headShoulder;
    case HMS_TYPE_FACE:
        *flag = HMS_PART_FACE;
        return &p->face;
    case HMS_TYPE_CLASS5:
        *flag = HMS_PART_CLASS5;
        return &p->class5;
    case HMS_TYPE_HUMAN:
        *flag = HMS_PART_BODY;
        return &p->body;
    default:
        return nullptr;
    }
}

// The pairs of an assignment problem of rows x cols costs.
struct Pairs {
    int32_t count = 0;
    int32_t item[2 * HMS_MAX_LIST * 2] = {};
    int32_t column(int k) const { return item[2 * k]; }
    int32_t row(int k) const { return item[2 * k + 1]; }
};

// Fills a packed rows x cols matrix from cost(i, j), solves it and keeps the pairs below
// kPairLimit. The allocations advance only the local copy of the buffer, so the space is free
// again on return and the results must leave through pairs.
template <class Cost>
int32_t solve_pairs(const TRK_COM_BUF* work, int32_t rows, int32_t cols, Cost cost, Pairs& pairs)
{
    TRK_COM_BUF scratch = *work;
    auto* c = static_cast<float*>(TRK_COM_alloc_buffer(&scratch, kMatrixBytes));
    auto* assign = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, kMatrixBytes));
    void* memory = TRK_COM_alloc_buffer_long(&scratch, HMS_MKS_MEM_SIZE);
    if (c == nullptr || assign == nullptr || memory == nullptr) {
        return HMS_ERR_SIZE;
    }
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < cols; ++j) {
            c[i * cols + j] = cost(i, j);
        }
    }
    if (rows == 1) {
        if (cols >= 1) {
            // With one row the best assignment is simply the cheapest column. Only this cell is
            // written, so the pair scan depends on the rest of assign being zero from the
            // allocator.
            assign[HMS_Trkcof_find_min(c, cols)] = 1;
        }
    } else {
        // When rows is 0, or cols is 0, the solver returns at its size test without writing
        // assign. The scan below then visits no cells and reports no pairs.
        VEZ_HMS_Mks_process(c, cols, assign, cols, cols, rows, memory);
    }
    HMS_Trkcof_ass_to_idx_combine(c, assign, cols, kPairLimit, rows, pairs.item, &pairs.count);
    return HMS_OK;
}

// The order of arguments matters: the first box must contain the second. Otherwise the pair gets
// the infeasible cost, however close the centers are.
float contained_distance(const VCA_TARGET& container, const VCA_TARGET& part)
{
    return HMS_COM_check_rect_include_2(&container, &part) ? HMS_COM_cal_center_dis(&container, &part) : kInfeasible;
}

// Returns a derived box for the pairing tests, so the target keeps its own box.
VCA_TARGET top_square(const VCA_TARGET& t, const HMS_COMBINE_SETTINGS* s)
{
    VCA_TARGET q;
    HMS_TRK_ped_height_to_width(&t, &q, s->width, s->height);
    return q;
}

// B is the transpose of A, so that conflicts can be counted along a row from either side. Writes
// go through set to keep the two in step: set(2, 5, 1) writes A[2 * kStride + 5] and B[5 * kStride
// + 2]. Only ones and later clears are written, so take depends on the allocator returning zeroed
// memory.
struct Matrices {
    int32_t* A = nullptr; // [main][part]
    int32_t* B = nullptr; // [part][main]
    bool take(TRK_COM_BUF& scratch)
    {
        A = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, kMatrixBytes));
        B = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, kMatrixBytes));
        return A != nullptr && B != nullptr;
    }
    void set(int main, int part, int32_t v)
    {
        A[main * kStride + part] = v;
        B[part * kStride + main] = v;
    }
    int row_ones(const int32_t* M, int r, int n) const
    {
        int ones = 0;
        for (int k = 0; k < n; ++k) {
            ones += M[r * kStride + k] != 0;
        }
        return ones;
    }
};

// For each row of M (mains or parts) with more than one 1: keep the entry with the smallest
// distance below 1.0 (the first on ties), clear the others in both matrices.
template <class Distance>
void keep_nearest(Matrices& m, bool byPart, int rows, int cols, Distance distance)
{
    // The distance is called as (row, column) of the chosen matrix, so it takes (part, main) when
    // byPart is set and (main, part) otherwise.
    const int32_t* M = byPart ? m.B : m.A;
    for (int r = 0; r < rows; ++r) {
        if (m.row_ones(M, r, cols) <= 1) {
            continue;
        }
        int best = -1;
        // With distances 0.4, 0.2 and 0.2 the second entry wins, because the comparison is strict.
        float bestDistance = 1.0f;
        for (int k = 0; k < cols; ++k) {
            if (M[r * kStride + k] != 0) {
                const float d = distance(r, k);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = k;
                }
            }
        }
        // If no distance is below 1.0 the row is left as it is and still holds several ones, so
        // later code must cope with more than one match.
        if (best < 0) {
            continue;
        }
        for (int k = 0; k < cols; ++k) {
            if (k != best && M[r * kStride + k] != 0) {
                if (byPart) {
                    m.set(k, r, 0);
                } else {
                    m.set(r, k, 0);
                }
            }
        }
    }
}

// The wheeler merge uses one slot number across these five groups, so that slot l describes the
// same person in each. That holds only while the counts agree.
bool counts_equal(const HMS_TARGET_PARTS* p)
{
    return p->face.count == p->class5.count && p->face.count == p->headShoulder.count &&
           p->face.count == p->body.count && p->face.count == p->twoWheeler.count;
}

void set_counts(HMS_TARGET_PARTS* p, uint8_t n)
{
    p->face.count = p->class5.count = p->headShoulder.count = p->body.count = p->twoWheeler.count = n;
}

// Own box of t into box l of the group of t's type.
void own_box_into(HMS_TARGET_PARTS* w, const VCA_TARGET& t, int l)
{
    uint32_t flag = 0;
    HMS_PART_GROUP* g = group_of_type(w, t.type, &flag);
    if (g == nullptr) {
        return;
    }
    // The count is not changed here; the caller sets it for the five groups together. The box must
    // already be a valid slot.
    HMS_PART_BOX& b = g->box[l];
    b.x = t.x;
    b.y = t.y;
    b.w = t.w;
    b.h = t.h;
    b.confidence = static_cast<int16_t>(t.confidence & 0xFFFF);
    b.reference = HMS_reference_word(&t);
    b.valid = 1;
    w->flags |= flag;
}

bool has_valid_two_wheeler(const VCA_TARGET& t)
{
    const HMS_TARGET_PARTS* p = HMS_parts_of(&t);
    if (p == nullptr) {
        return false;
    }
    for (int k = 0; k < p->twoWheeler.count && k < HMS_PART_GROUP_BOXES; ++k) {
        if (p->twoWheeler.box[k].valid) {
            return true;
        }
    }
    return false;
}

// Puts the wheelers first in a temporary list, moves the humans they contain into their part
// groups, then appends the humans left over. The human list is both input and output, so nothing
// is written to it until the result is complete, and an error return leaves it unchanged.
int32_t wheeler_merge(const VCA_TARGET_LIST* wheelers, const HMS_COMBINE_SETTINGS* s, const TRK_COM_BUF* work,
                      VCA_TARGET_LIST* human, int32_t type)
{
    const int32_t nw = count_of(wheelers);
    if (nw == 0) {
        return HMS_OK;
    }
    const int32_t nh = count_of(human);
    const int32_t M = static_cast<int32_t>(s->maxTargets);
    // With 3 wheelers, 4 humans and a limit of 5, n is 5. Wheelers fill the first 3 entries, so at
    // most 2 unattached humans survive.
    const int32_t n = std::min(nw + nh, M);
    TRK_COM_BUF scratch = *work;
    Matrices m;
    auto* temp =
        static_cast<VCA_TARGET*>(TRK_COM_alloc_buffer(&scratch, sizeof(VCA_TARGET) * static_cast<uint32_t>(n)));
    if (!m.take(scratch) || temp == nullptr) {
        return HMS_ERR_SIZE;
    }
    for (int32_t k = 0; k < n; ++k) {
        // Each temporary target needs its own parts block before it is built, as the code below
        // writes through HMS_parts_of without a null test.
        temp[k].part = TRK_COM_alloc_buffer(&scratch, sizeof(HMS_TARGET_PARTS));
        if (temp[k].part == nullptr) {
            return HMS_ERR_SIZE;
        }
    }
    int32_t count = 0;
    for (int32_t k = 0; k < nw && count < n; ++k, ++count) {
        HMS_build_target(&temp[count], &wheelers->targets[k], type);
        HMS_parts_of(&temp[count])->flags = 0;
    }
    if (nh == 0) {
        const int32_t out = std::min(nw, M);
        for (int32_t k = 0; k < out && k < count; ++k) {
            HMS_COMBINE_memcpy_obj_info(&human->targets[k], &temp[k]);
        }
        human->count = std::min(out, count);
        return HMS_OK;
    }
    // The fill loop above stops at n as well, so temp[k] is built from wheelers->targets[k] for k
    // below mains.
    const int32_t mains = std::min(nw, n);
    for (int32_t k = 0; k < mains; ++k) {
        for (int32_t t = 0; t < nh; ++t) {
            const VCA_TARGET& target = human->targets[t];
            // A three-wheeler does not absorb a two-wheeler or a target that already carries one.
            // Such targets get no 1 in the matrices and go on to the append step.
            if (type == HMS_TYPE_THREE_WHEELER &&
                (target.type == HMS_TYPE_TWO_WHEELER || has_valid_two_wheeler(target))) {
                continue;
            }
            if (HMS_COM_check_rect_include_2(&wheelers->targets[k], &target)) {
                m.set(k, t, 1);
            }
        }
    }
    for (int32_t k = 0; k < mains; ++k) {
        // The overlap test runs only when several humans compete for one wheeler. A single
        // contained human is kept whatever its overlap, while among several those below 0.7 are
        // dropped, possibly all of them.
        if (m.row_ones(m.A, k, nh) > 1) {
            for (int32_t t = 0; t < nh; ++t) {
                if (m.A[k * kStride + t] &&
                    HMS_COM_calculate_overlap_2w3w_human(&wheelers->targets[k], &human->targets[t]) < 0.7f) {
                    m.set(k, t, 0);
                }
            }
        }
    }
    // A human may ride on one wheeler, chosen by the smallest difference in y: for a human at 0.30
    // and wheelers at 0.35 and 0.50, the first wins with 0.05. There is no matching pass per
    // wheeler, because one wheeler may carry several humans.
    keep_nearest(m, true, nh, mains,
                 [&](int t, int k) { return std::fabs(wheelers->targets[k].y - human->targets[t].y); });
    for (int32_t k = 0; k < mains; ++k) {
        HMS_TARGET_PARTS* w = HMS_parts_of(&temp[k]);
        for (int32_t ti = 0; ti < nh; ++ti) {
            if (!m.A[k * kStride + ti]) {
                continue;
            }
            const VCA_TARGET& t = human->targets[ti];
            const HMS_TARGET_PARTS* tp = HMS_parts_of(&t);
            if (tp == nullptr || !counts_equal(tp) || !counts_equal(w)) {
                return HMS_ERR_VALUE;
            }
            // A count of 0 marks a human with no grouped parts, which then takes one slot with
            // just its own box. Otherwise its slots are copied one by one.
            const int c = std::min<int>(tp->face.count, HMS_PART_GROUP_BOXES);
            int l = w->face.count;
            if (c > 0) {
                w->flags |= tp->flags & (HMS_PART_FACE | HMS_PART_BODY | HMS_PART_HEAD_SHOULDER | HMS_PART_CLASS5);
                // Slots 0 to 2 are filled at most. With l at 2 and two boxes to copy, only the
                // first is taken and l ends at 3.
                for (int mi = 0; mi < c && l <= 2; ++mi) {
                    w->face.box[l] = tp->face.box[mi];
                    w->class5.box[l] = tp->class5.box[mi];
                    w->headShoulder.box[l] = tp->headShoulder.box[mi];
                    w->body.box[l] = tp->body.box[mi];
                    // Runs after the copies on purpose: the target's own box replaces the copied
                    // box in the group of its own type.
                    own_box_into(w, t, l);
                    ++l;
                }
            } else if (l <= 2) {
                own_box_into(w, t, l);
                ++l;
            }
            // Updated after each human, so the next one passes the equal-count test and starts at
            // the first free slot.
            set_counts(w, static_cast<uint8_t>(l));
        }
    }
    for (int32_t t = 0; t < nh && count < n; ++t) {
        // A human whose boxes did not fit still has its 1 in B, so it counts as absorbed and is
        // not added again as a separate target.
        if (m.row_ones(m.B, t, mains) == 0) {
            HMS_COMBINE_memcpy_obj_info(&temp[count++], &human->targets[t]);
        }
    }
    for (int32_t k = 0; k < count; ++k) {
        HMS_COMBINE_memcpy_obj_info(&human->targets[k], &temp[k]);
    }
    human->count = count;
    return HMS_OK;
}

} // namespace

extern "C" {

// Pedestrians are the rows and head-shoulders the columns. A head-shoulder qualifies only inside
// the square derived from the pedestrian, not anywhere in the full box.
int32_t HMS_TRK_combine_ped_and_hesh_gmot(const VCA_TARGET_LIST* peds, const VCA_TARGET_LIST* hs,
                                          const HMS_COMBINE_SETTINGS* s, const TRK_COM_BUF* work,
                                          VCA_TARGET_LIST* human)
{
    const int32_t P = count_of(peds);
    const int32_t S = count_of(hs);
    const int32_t M = static_cast<int32_t>(s->maxTargets);
    Pairs pairs;
    const int32_t rc = solve_pairs(
        work, P, S, [&](int i, int j) { return contained_distance(top_square(peds->targets[i], s), hs->targets[j]); },
        pairs);
    if (rc != HMS_OK) {
        return rc;
    }
    // In modes 1 and 3 pedestrians lead and unpaired head-shoulders follow as targets of their
    // own. In mode 2 head-shoulders lead and unpaired pedestrians are left out. For another mode
    // the output list is not touched and the result is still HMS_OK.
    if (s->fusionMode == 1 || s->fusionMode == 3) {
        int32_t slot = 0;
        for (int32_t i = 0; i < P && slot < M; ++i, ++slot) {
            VCA_TARGET& t = human->targets[slot];
            HMS_build_target(&t, &peds->targets[i], HMS_TYPE_HUMAN);
            HMS_TARGET_PARTS* p = HMS_parts_of(&t);
            for (int k = 0; k < static_cast<int32_t>(pairs.count); ++k) {
                if (pairs.row(k) == i) {
                    HMS_group_take(p, &p->headShoulder, HMS_PART_HEAD_SHOULDER, &hs->targets[pairs.column(k)]);
                }
            }
        }
        for (int32_t j = 0; j < S && slot < M; ++j) {
            bool paired = false;
            for (int k = 0; k < static_cast<int32_t>(pairs.count) && !paired; ++k) {
                paired = pairs.column(k) == j;
            }
            if (!paired) {
                VCA_TARGET& t = human->targets[slot++];
                HMS_build_target(&t, &hs->targets[j], HMS_TYPE_HEAD_SHOULDER);
                // Cleared after the build, so an unpaired target ends with no part flag set.
                HMS_parts_of(&t)->flags = 0;
            }
        }
        human->count = slot;
    } else if (s->fusionMode == 2) {
        int32_t slot = 0;
        for (int32_t j = 0; j < S && slot < M; ++j, ++slot) {
            VCA_TARGET& t = human->targets[slot];
            HMS_build_target(&t, &hs->targets[j], HMS_TYPE_HEAD_SHOULDER);
            HMS_TARGET_PARTS* p = HMS_parts_of(&t);
            for (int k = 0; k < static_cast<int32_t>(pairs.count); ++k) {
                if (pairs.column(k) == j) {
                    HMS_group_take(p, &p->body, HMS_PART_BODY, &peds->targets[pairs.row(k)]);
                }
            }
        }
        human->count = slot;
    }
    return HMS_OK;
}

// Head-shoulders are the rows and faces the columns, and a face must lie inside the head-shoulder
// box itself. Targets follow head-shoulder order, then unpaired faces while there is room.
int32_t HMS_TRK_combine_hesh_and_face(const VCA_TARGET_LIST* hs, const VCA_TARGET_LIST* faces,
                                      const HMS_COMBINE_SETTINGS* s, const TRK_COM_BUF* work, VCA_TARGET_LIST* human)
{
    const int32_t S = count_of(hs);
    const int32_t F = count_of(faces);
    const int32_t M = static_cast<int32_t>(s->maxTargets);
    Pairs pairs;
    const int32_t rc = solve_pairs(
        work, S, F, [&](int i, int j) { return contained_distance(hs->targets[i], faces->targets[j]); }, pairs);
    if (rc != HMS_OK) {
        return rc;
    }
    int32_t slot = 0;
    for (int32_t i = 0; i < S && slot < M; ++i, ++slot) {
        VCA_TARGET& t = human->targets[slot];
        HMS_build_target(&t, &hs->targets[i], HMS_TYPE_HEAD_SHOULDER);
        HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        for (int k = 0; k < static_cast<int32_t>(pairs.count); ++k) {
            if (pairs.row(k) == i) {
                HMS_group_take(p, &p->face, HMS_PART_FACE, &faces->targets[pairs.column(k)]);
            }
        }
    }
    for (int32_t j = 0; j < F && slot < M; ++j) {
        bool paired = false;
        for (int k = 0; k < static_cast<int32_t>(pairs.count) && !paired; ++k) {
            paired = pairs.column(k) == j;
        }
        if (!paired) {
            VCA_TARGET& t = human->targets[slot++];
            HMS_build_target(&t, &faces->targets[j], HMS_TYPE_FACE);
            HMS_parts_of(&t)->flags = 0;
        }
    }
    human->count = slot;
    return HMS_OK;
}

// Updates the list in place. Existing targets are the rows, yet the pedestrian's square is the
// container, so the roles in the cost are reversed compared with the row order.
int32_t HMS_TRK_combine_ped_and_human(const VCA_TARGET_LIST* peds, const HMS_COMBINE_SETTINGS* s,
                                      const TRK_COM_BUF* work, VCA_TARGET_LIST* human)
{
    const int32_t T = count_of(human);
    const int32_t P = count_of(peds);
    const int32_t M = static_cast<int32_t>(s->maxTargets);
    Pairs pairs;
    const int32_t rc = solve_pairs(
        work, T, P,
        [&](int i, int j) { return contained_distance(top_square(peds->targets[j], s), human->targets[i]); }, pairs);
    if (rc != HMS_OK) {
        return rc;
    }
    for (int32_t i = 0; i < std::min(T, M); ++i) {
        HMS_TARGET_PARTS* p = HMS_parts_of(&human->targets[i]);
        for (int k = 0; k < static_cast<int32_t>(pairs.count); ++k) {
            if (pairs.row(k) == i) {
                HMS_group_take(p, &p->body, HMS_PART_BODY, &peds->targets[pairs.column(k)]);
            }
        }
    }
    // New targets start at T, behind the existing ones. Without this setting the count stays as it
    // was and unpaired pedestrians are dropped.
    if (s->addUnmatched) {
        int32_t slot = T;
        for (int32_t j = 0; j < P && slot < M; ++j) {
            bool paired = false;
            for (int k = 0; k < static_cast<int32_t>(pairs.count) && !paired; ++k) {
                paired = pairs.column(k) == j;
            }
            if (!paired) {
                VCA_TARGET& t = human->targets[slot++];
                HMS_build_target(&t, &peds->targets[j], HMS_TYPE_HUMAN);
                HMS_parts_of(&t)->flags = 0;
            }
        }
        human->count = slot;
    }
    return HMS_OK;
}

int32_t HMS_TRK_combine_face_and_human2(const VCA_TARGET_LIST* faces, const HMS_COMBINE_SETTINGS* s,
                                        const TRK_COM_BUF* work, VCA_TARGET_LIST* human)
{
    const int32_t T = count_of(human);
    const int32_t F = count_of(faces);
    const int32_t M = static_cast<int32_t>(s->maxTargets);
    TRK_COM_BUF scratch = *work;
    Matrices m;
    if (!m.take(scratch)) {
        return HMS_ERR_SIZE;
    }
    const float W = static_cast<float>(s->width);
    const float H = static_cast<float>(s->height);
    for (int32_t i = 0; i < T; ++i) {
        const VCA_TARGET& t = human->targets[i];
        // The test is a circle inscribed in a square at the top of the target, with the target's
        // pixel width as its side. Pixels are needed because normalized x and y have different
        // scales. For 1920x1080 and a target at x 0.5, y 0.2, w 0.1, r is 96 and the center (1056,
        // 312). A face centered at (1036.8, 302.4) gives 460.8, below 9216, and matches.
        const float r = W * t.w / 2;
        for (int32_t j = 0; j < F; ++j) {
            const VCA_TARGET& f = faces->targets[j];
            const float dy = H * t.y + r - H * (f.y + f.h / 2);
            const float dx = W * t.x + r - W * (f.x + f.w / 2);
            if (dy * dy + dx * dx < r * r) {
                m.set(i, j, 1);
            }
        }
    }
    auto distance = [&](int i, int j) {
        const VCA_TARGET& t = human->targets[i];
        // Full-body types are measured from their derived square, so that a face is compared with
        // the upper part and not with the middle of the body.
        const VCA_TARGET box = (t.type == HMS_TYPE_PEDESTRIAN || t.type == HMS_TYPE_HUMAN) ? top_square(t, s) : t;
        return HMS_COM_cal_center_dis(&faces->targets[j], &box);
    };
    // Faces choose their target first, then targets choose among the faces still attached. The
    // second pass only clears ones, so it cannot give a face a second target.
    keep_nearest(m, true, F, T, [&](int j, int i) { return distance(i, j); });
    keep_nearest(m, false, T, F, distance);
    for (int32_t i = 0; i < T && i < M; ++i) {
        HMS_TARGET_PARTS* p = HMS_parts_of(&human->targets[i]);
        for (int32_t j = 0; j < F; ++j) {
            if (m.A[i * kStride + j]) {
                HMS_group_take(p, &p->face, HMS_PART_FACE, &faces->targets[j]);
            }
        }
    }
    int32_t slot = T;
    for (int32_t j = 0; j < F && slot < M; ++j) {
        // This includes faces that lost a conflict: if two faces fall in one target, the farther
        // one is cleared from both matrices and becomes a target here.
        if (m.row_ones(m.B, j, T) == 0) {
            VCA_TARGET& t = human->targets[slot++];
            HMS_build_target(&t, &faces->targets[j], HMS_TYPE_FACE);
            HMS_parts_of(&t)->flags = 0;
        }
    }
    human->count = slot;
    return HMS_OK;
}

int32_t HMS_TRK_combine_twowheel_and_human_v2(const VCA_TARGET_LIST* wheelers, const HMS_COMBINE_SETTINGS* s,
                                              const TRK_COM_BUF* work, VCA_TARGET_LIST* human)
{
    return wheeler_merge(wheelers, s, work, human, HMS_TYPE_TWO_WHEELER);
}

// The type does more than label the result: it also turns on the two-wheeler exclusion in
// wheeler_merge.
int32_t HMS_TRK_combine_threewheel_and_human(const VCA_TARGET_LIST* wheelers, const HMS_COMBINE_SETTINGS* s,
                                             const TRK_COM_BUF* work, VCA_TARGET_LIST* human)
{
    return wheeler_merge(wheelers, s, work, human, HMS_TYPE_THREE_WHEELER);
}

int32_t HMS_TRK_combine_vehicle_and_plate(const VCA_TARGET_LIST* vehicles, const VCA_TARGET_LIST* plates,
                                          VCA_TARGET_LIST* out, int32_t width, uint32_t unused, const TRK_COM_BUF* work,
                                          uint32_t maxTargets)
{
    (void)width;
    (void)unused;
    const int32_t V = count_of(vehicles);
    const int32_t P = count_of(plates);
    TRK_COM_BUF scratch = *work;
    Matrices m;
    if (!m.take(scratch)) {
        return HMS_ERR_SIZE;
    }
    for (int32_t i = 0; i < V; ++i) {
        VCA_TARGET box = vehicles->targets[i];
        // The copy is clipped to end at 0.9999 for the inclusion test: y 0.7 with h 0.35 becomes h
        // 0.2999. The distances below use the unclipped vehicle.
        box.y = std::min(box.y, 0.9999f);
        box.h = std::min(box.h, 0.9999f - box.y);
        for (int32_t j = 0; j < P; ++j) {
            if (HMS_COM_check_rect_include(&box, &plates->targets[j])) {
                m.set(i, j, 1);
            }
        }
    }
    // A plate inside several vehicles goes to the one with the nearest vertical center.
    keep_nearest(m, true, P, V, [&](int j, int i) {
        const VCA_TARGET& v = vehicles->targets[i];
        const VCA_TARGET& p = plates->targets[j];
        return std::fabs(v.y + v.h / 2 - p.y - p.h / 2);
    });
    // A vehicle with several plates keeps the one whose bottom edge is nearest its own. With the
    // vehicle's bottom at 0.6 and plates ending at 0.55 and 0.45, the first wins by 0.05 to 0.15.
    keep_nearest(m, false, V, P, [&](int i, int j) {
        const VCA_TARGET& v = vehicles->targets[i];
        const VCA_TARGET& p = plates->targets[j];
        return std::fabs(v.y + v.h - p.y - p.h);
    });
    int32_t slot = 0;
    for (int32_t i = 0; i < V && slot < static_cast<int32_t>(maxTargets); ++i, ++slot) {
        VCA_TARGET& t = out->targets[slot];
        HMS_build_target(&t, &vehicles->targets[i], HMS_TYPE_VEHICLE);
        HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        for (int32_t j = 0; j < P && p != nullptr; ++j) {
            if (m.A[i * kStride + j]) {
                const VCA_TARGET& plate = plates->targets[j];
                // Only entry 0 is filled, and the break takes the first plate if keep_nearest left
                // several. A plate without a vehicle does not reach the output.
                HMS_PLATE_ENTRY& e = p->plates.entry[0];
                e.x = plate.x;
                e.y = plate.y;
                e.w = plate.w;
                e.h = plate.h;
                e.valid = 1;
                e.confidence = static_cast<int16_t>(plate.confidence & 0xFFFF);
                p->plates.count = 1;
                p->flags |= HMS_PART_PLATE;
                break;
            }
        }
    }
    out->count = slot;
    return HMS_OK;
}

int32_t HMS_TRK_combine_vehicle_and_human(const VCA_TARGET_LIST* vehicles, const VCA_TARGET_LIST* human,
                                          VCA_TARGET_LIST* targets, const TRK_COM_BUF* work, uint32_t maxTargets)
{
    TRK_COM_BUF scratch = *work;
    Matrices m;
    if (!m.take(scratch)) {
        return HMS_ERR_SIZE;
    }
    const int32_t M = static_cast<int32_t>(maxTargets);
    int32_t slot = 0;
    // Vehicles are copied first, so the limit cuts humans before vehicles: with a limit of 5, 3
    // vehicles and 4 humans, the last 2 humans are dropped.
    for (int32_t i = 0; i < count_of(vehicles) && slot < M; ++i) {
        HMS_COMBINE_memcpy_obj_info(&targets->targets[slot++], &vehicles->targets[i]);
    }
    for (int32_t i = 0; i < count_of(human) && slot < M; ++i) {
        HMS_COMBINE_memcpy_obj_info(&targets->targets[slot++], &human->targets[i]);
    }
    targets->count = slot;
    return HMS_OK;
}

} // extern "C"
