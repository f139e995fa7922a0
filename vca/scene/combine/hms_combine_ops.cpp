// Operations of target fusion that belong to the library's interface but that no path of the
// system runs: mask and list helpers, the older pair combiners, rectangle adjusters.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "hms_combine_internal.h"
#include "hms_combine_ops.h"
#include "hms_munkres.h"

namespace {

// Pairs detections of different classes by box geometry and folds each pair into one target.
// Coordinates are fractions of the frame. The three pair combiners allocate from a local copy of
// the work buffer, decide who belongs to whom, store partners through HMS_group_take and turn
// unpaired detections into targets of their own while maxTargets allows. The main adjusters work
// on one list in place; those that keep the detected box store it in a part group before they
// reshape or retype the target. The remaining helpers check input, filter by size or mask, and
// count generations. The file holds no state of its own: counters and learned widths come in
// through the arguments.
constexpr int32_t kStride = HMS_MAX_LIST;
// Four bytes per entry serve both int32_t and float matrices, so the face combiner uses this size
// for its cost table as well as for its assignment table.
constexpr uint32_t kMatrixBytes = HMS_MAX_LIST * HMS_MAX_LIST * 4;

// Gives a loop bound usable for list and targets alike: a null list or null target array counts as
// empty. The cap is applied to the unsigned value, so a huge count becomes HMS_MAX_LIST instead of
// turning negative in the cast.
int32_t count_of(const VCA_TARGET_LIST* l)
{
    return l == nullptr || l->targets == nullptr
               ? 0
               : std::min(static_cast<int32_t>(std::min<uint32_t>(l->count, HMS_MAX_LIST)), HMS_MAX_LIST);
}

float clamp_unit(float v)
{
    return std::clamp(v, 0.0f, 0.9999f);
}

// Box from its edges, each clamped, sizes at least 0.001.
void set_edges(float* box, float x0, float y0, float x1, float y1, float low = 0.0f)
{
    // The origin is written first because the sizes below are measured from the clamped origin,
    // not from the raw edge. With x0 = -0.1 and x1 = 0.3 the box starts at 0 and is 0.3 wide, not
    // 0.4.
    box[0] = std::clamp(x0, low, 0.9999f);
    box[1] = std::clamp(y0, low, 0.9999f);
    x1 = clamp_unit(x1);
    y1 = clamp_unit(y1);
    // The floor covers edges that meet or cross after clamping, which would otherwise give a zero
    // or negative size.
    box[2] = std::max(x1 - box[0], 0.001f);
    box[3] = std::max(y1 - box[1], 0.001f);
}

// Stores the target's own detection as the single box of a part group. Adjusters must call it
// before they change the target's box, because it copies the box as it stands at that moment.
void take_own(HMS_TARGET_PARTS* p, HMS_PART_GROUP* g, uint32_t flag, const VCA_TARGET& t)
{
    g->count = 1;
    p->flags |= flag;
    HMS_PART_BOX& b = g->box[0];
    b.x = t.x;
    b.y = t.y;
    b.w = t.w;
    b.h = t.h;
    // The part box holds a 16-bit confidence, so only the low 16 bits are carried over; small
    // negative values keep their sign through the cast.
    b.confidence = static_cast<int16_t>(t.confidence & 0xFFFF);
    b.reference = HMS_reference_word(&t);
}

// Hands out the pair matrix A and its transpose B. The combiners write only the ones and read the
// other cells as 0, so they depend on the allocator returning zeroed memory.
bool take_matrices(TRK_COM_BUF& scratch, int32_t*& A, int32_t*& B)
{
    A = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, kMatrixBytes));
    B = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, kMatrixBytes));
    return A != nullptr && B != nullptr;
}

// For each row of M with more than one 1, keep the nearest entry below 1.0 (first on ties).
template <class Distance>
void keep_nearest_rows(int32_t* M, int32_t* T, int rows, int cols, int stride, Distance distance)
{
    for (int r = 0; r < rows; ++r) {
        int ones = 0;
        for (int k = 0; k < cols; ++k) {
            ones += M[r * stride + k] != 0;
        }
        // A row with no partner or a single one is already unambiguous and is left alone, whatever
        // its distance.
        if (ones <= 1) {
            continue;
        }
        int best = -1;
        float bestDistance = 1.0f;
        for (int k = 0; k < cols; ++k) {
            // The strict comparison gives ties to the lower column. Distances 0.3, 0.1 and 0.1
            // keep column 1 and clear columns 0 and 2.
            if (M[r * stride + k] && distance(r, k) < bestDistance) {
                bestDistance = distance(r, k);
                best = k;
            }
        }
        // When no marked entry lies below 1.0, best stays -1 and the row keeps its ones. Otherwise
        // both matrices are cleared together, so that T remains the transpose of M for a later
        // pass over the other side.
        for (int k = 0; best >= 0 && k < cols; ++k) {
            if (k != best && M[r * stride + k]) {
                M[r * stride + k] = 0;
                T[k * stride + r] = 0;
            }
        }
    }
}

} // namespace

extern "C" {

// Keeps the plates whose mask ratio is strictly above the threshold. Survivors are gathered in
// scratch memory and copied back as a whole struct, so their order is kept and the list is
// unchanged if the allocation fails.
int32_t HMS_TRK_blob_filter_plate(HMS_PLATE_LIST* plates, const uint8_t* mask, int32_t maskWidth, int32_t maskHeight,
                                  float threshold, const TRK_COM_BUF* work)
{
    // Allocations advance this local copy only; the caller's descriptor is const and can be used
    // again for the next call.
    TRK_COM_BUF scratch = *work;
    auto* kept = static_cast<HMS_PLATE_LIST*>(TRK_COM_alloc_buffer(&scratch, sizeof(HMS_PLATE_LIST)));
    if (kept == nullptr) {
        return HMS_ERR_SIZE;
    }
    const int n = std::min<int>(plates->count, HMS_PLATE_ENTRIES);
    for (int k = 0; k < n; ++k) {
        const HMS_PLATE_ENTRY& e = plates->entry[k];
        // The ratio function takes a target, so the plate's box is wrapped in a zeroed temporary
        // one.
        VCA_TARGET t{};
        t.x = e.x;
        t.y = e.y;
        t.w = e.w;
        t.h = e.h;
        if (HMS_COM_cal_rect_mask_ratio(&t, mask, maskWidth, maskHeight) > threshold) {
            // The count is not set beforehand, so this relies on the buffer arriving zeroed.
            kept->entry[kept->count++] = e;
        }
    }
    std::memcpy(plates, kept, sizeof(HMS_PLATE_LIST));
    return HMS_OK;
}

// Tests the column against each target's x range and the row against the passed range. The
// targets' own y and h play no part, and both ends of the ranges are included.
int32_t HMS_check_point_in_rects(int32_t px, int32_t py, VCA_TARGET* const* targets, int32_t count, int32_t width,
                                 uint32_t unused, int32_t firstRow, int32_t rowCount)
{
    (void)unused;
    const float W = static_cast<float>(width);
    for (int32_t k = 0; k < count; ++k) {
        // Start and width are cut to whole pixels separately. With width 100, x 0.255 and w 0.1
        // the range is 25 to 35.
        const int32_t x0 = static_cast<int32_t>(W * targets[k]->x);
        if (x0 <= px && px <= x0 + static_cast<int32_t>(W * targets[k]->w) && py >= firstRow &&
            py <= firstRow + rowCount) {
            return 1;
        }
    }
    return 0;
}

// Copies planeA to planeD inside the box, except in columns covered by a target. The rows passed
// to HMS_check_point_in_rects are the box's own, so a target blocks its columns over the full
// height of the box. Pixels that are skipped keep what planeD held before.
void HMS_fg_clip(const uint8_t* planeA, const VCA_TARGET* box, int32_t width, int32_t height,
                 VCA_TARGET* const* targets, int32_t count, uint8_t* planeD)
{
    const int32_t row0 = static_cast<int32_t>(static_cast<float>(height) * box->y);
    const int32_t rows = static_cast<int32_t>(static_cast<float>(height) * box->h);
    const int32_t col0 = static_cast<int32_t>(static_cast<float>(width) * box->x);
    const int32_t cols = static_cast<int32_t>(static_cast<float>(width) * box->w);
    // Both loops are cut to the frame, so a box that reaches past an edge does not index outside
    // the planes. The planes are addressed with width as their row length.
    for (int32_t y = std::max(row0, 0); y < std::min(row0 + rows, height); ++y) {
        for (int32_t x = std::max(col0, 0); x < std::min(col0 + cols, width); ++x) {
            if (!HMS_check_point_in_rects(x, y, targets, count, width, 0, row0, rows)) {
                planeD[y * width + x] = planeA[y * width + x];
            }
        }
    }
}

// Returns the first non-empty list whose leading target carries one of the two class words, or
// null. Only targets[0] is examined, so the search relies on a list holding one class.
VCA_TARGET_LIST* HMS_get_det_obj_list(VCA_TARGET_LIST* const* lists, uint32_t classWordA, uint32_t classWordB)
{
    for (int k = 0; k < HMS_MAX_CLASS_LISTS; ++k) {
        VCA_TARGET_LIST* l = lists[k];
        if (l != nullptr && l->count > 0 && l->targets != nullptr &&
            (l->targets[0].subType == classWordA || l->targets[0].subType == classWordB)) {
            return l;
        }
    }
    return nullptr;
}

// Assigns faces to targets by lowest total cost, attaches the pairs and appends faces left without
// a target. T and F are fixed at the start, so appended faces do not take part in the pairing.
int32_t HMS_TRK_combine_face_and_human(const VCA_TARGET_LIST* faces, VCA_TARGET_LIST* list, const TRK_COM_BUF* work,
                                       uint32_t maxTargets)
{
    const int32_t T = count_of(list);
    const int32_t F = count_of(faces);
    TRK_COM_BUF scratch = *work;
    auto* cost = static_cast<float*>(TRK_COM_alloc_buffer(&scratch, kMatrixBytes));
    auto* assign = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, kMatrixBytes));
    void* memory = TRK_COM_alloc_buffer_long(&scratch, HMS_MKS_MEM_SIZE);
    if (cost == nullptr || assign == nullptr || memory == nullptr) {
        return HMS_ERR_SIZE;
    }
    for (int32_t i = 0; i < T; ++i) {
        for (int32_t j = 0; j < F; ++j) {
            // A face that fails the inclusion test costs 2.0, which is above the 1.414 limit
            // passed on below. The table is packed with F columns per row, not kStride, and the
            // later calls are given F to match.
            cost[i * F + j] = HMS_COM_check_rect_include(&list->targets[i], &faces->targets[j])
                                  ? HMS_COM_cal_center_dis(&list->targets[i], &faces->targets[j])
                                  : 2.0f;
        }
    }
    // With one target the assignment is simply its cheapest face, so the solver is needed only for
    // other target counts.
    if (T == 1) {
        if (F >= 1) {
            assign[HMS_Trkcof_find_min(cost, F)] = 1;
        }
    } else {
        VEZ_HMS_Mks_process(cost, F, assign, F, F, T, memory);
    }
    // Each pair takes two integers: the face index first, then the target index. The reads below
    // depend on this order.
    int32_t pairs[2 * HMS_MAX_LIST * 2];
    int32_t n = 0;
    HMS_Trkcof_ass_to_idx_combine(cost, assign, F, 1.414f, T, pairs, &n);
    std::vector<uint8_t> paired(static_cast<size_t>(F), 0);
    for (int k = 0; k < n; ++k) {
        VCA_TARGET& t = list->targets[pairs[2 * k + 1]];
        HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        if (p != nullptr) {
            HMS_group_take(p, &p->face, HMS_PART_FACE, &faces->targets[pairs[2 * k]]);
        }
        // Marked even when the target has no parts to store the face in, so such a face is not
        // appended as a separate target either.
        paired[pairs[2 * k]] = 1;
    }
    // The list grows inside the loop, so the limit is tested against the live count before each
    // append.
    for (int32_t j = 0; j < F && static_cast<int32_t>(list->count) < static_cast<int32_t>(maxTargets); ++j) {
        if (!paired[j]) {
            VCA_TARGET& t = list->targets[list->count++];
            HMS_build_target(&t, &faces->targets[j], HMS_TYPE_FACE);
        }
    }
    return HMS_OK;
}

// Prunes by centre distance for one side only. To make pairs unique both ways, call it again with
// the two sides and the two matrices swapped, as HMS_TRK_combine_ped_and_hesh does.
void HMS_TRK_rmove_redundant_obj(const VCA_TARGET* mains, int32_t mainCount, const VCA_TARGET* parts, int32_t partCount,
                                 int32_t* A, int32_t* B, int32_t stride)
{
    keep_nearest_rows(A, B, mainCount, partCount, stride,
                      [&](int i, int j) { return HMS_COM_cal_center_dis(&mains[i], &parts[j]); });
}

// Compares top edges only, where HMS_TRK_rmove_redundant_obj compares centres. Returns the column
// chosen last, or -1 if none was chosen.
int32_t HMS_TRK_rmove_redundant_comb_target(const VCA_TARGET* mains, int32_t mainCount, const VCA_TARGET* parts,
                                            int32_t partCount, int32_t* A, int32_t* B, int32_t stride)
{
    // The running minimum and the chosen column carry over from one main to the next.
    float best = 1.0f;
    int32_t chosen = -1;
    for (int32_t i = 0; i < mainCount; ++i) {
        int ones = 0;
        for (int32_t j = 0; j < partCount; ++j) {
            ones += A[i * stride + j] != 0;
        }
        if (ones <= 1) {
            continue;
        }
        for (int32_t j = 0; j < partCount; ++j) {
            const float d = std::fabs(mains[i].y - parts[j].y);
            if (A[i * stride + j] && d < best) {
                best = d;
                chosen = j;
            }
        }
        for (int32_t j = 0; j < partCount; ++j) {
            if (j != chosen) {
                A[i * stride + j] = 0;
                B[j * stride + i] = 0;
            }
        }
    }
    return chosen;
}

// Builds the human list anew from pedestrians, each with its matching head-shoulder, followed by
// the head-shoulders that matched nobody. Earlier contents of human are overwritten, and its
// target array must have room for maxTargets entries.
int32_t HMS_TRK_combine_ped_and_hesh(const VCA_TARGET_LIST* peds, const VCA_TARGET_LIST* hs, VCA_TARGET_LIST* human,
                                     const TRK_COM_BUF* work, uint32_t maxTargets)
{
    const int32_t P = count_of(peds);
    const int32_t S = count_of(hs);
    TRK_COM_BUF scratch = *work;
    int32_t *A = nullptr, *B = nullptr;
    if (!take_matrices(scratch, A, B)) {
        return HMS_ERR_SIZE;
    }
    // The height limit is applied to a copy, because the output targets are built from the full
    // pedestrian boxes further down.
    std::vector<VCA_TARGET> limited(peds->targets, peds->targets + P);
    for (VCA_TARGET& t : limited) {
        // Cuts the box to its upper part, where a head-shoulder is expected. A box 0.1 wide and
        // 0.4 high is matched as 0.1 by 0.15.
        t.h = std::min(t.h, 1.5f * t.w);
    }
    for (int32_t i = 0; i < P; ++i) {
        for (int32_t j = 0; j < S; ++j) {
            if (HMS_COM_check_rect_include_2(&limited[i], &hs->targets[j])) {
                A[i * kStride + j] = B[j * kStride + i] = 1;
            }
        }
    }
    // The first pass leaves a pedestrian its nearest head-shoulder, the second leaves a
    // head-shoulder its nearest pedestrian. The second works on what the first has cleared, so
    // swapping the two can change the pairs.
    HMS_TRK_rmove_redundant_obj(limited.data(), P, hs->targets, S, A, B, kStride);
    HMS_TRK_rmove_redundant_obj(hs->targets, S, limited.data(), P, B, A, kStride);
    int32_t slot = 0;
    for (int32_t i = 0; i < P && slot < static_cast<int32_t>(maxTargets); ++i, ++slot) {
        VCA_TARGET& t = human->targets[slot];
        HMS_build_target(&t, &peds->targets[i], HMS_TYPE_HUMAN);
        HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        for (int32_t j = 0; j < S && p != nullptr; ++j) {
            if (A[i * kStride + j]) {
                HMS_group_take(p, &p->headShoulder, HMS_PART_HEAD_SHOULDER, &hs->targets[j]);
            }
        }
    }
    // Pedestrians have taken their slots by now, so head-shoulders are the ones left out when
    // maxTargets is reached.
    for (int32_t j = 0; j < S && slot < static_cast<int32_t>(maxTargets); ++j) {
        bool used = false;
        for (int32_t i = 0; i < P && !used; ++i) {
            used = B[j * kStride + i] != 0;
        }
        if (!used) {
            HMS_build_target(&human->targets[slot++], &hs->targets[j], HMS_TYPE_HEAD_SHOULDER);
        }
    }
    human->count = slot;
    return HMS_OK;
}

// Attaches two-wheelers to humans and appends the unmatched ones to the same list. Unlike the
// head-shoulder combiner it extends the list in place, so T is read before anything is appended.
int32_t HMS_TRK_combine_twowheel_and_human(const VCA_TARGET_LIST* wheelers, VCA_TARGET_LIST* human,
                                           const TRK_COM_BUF* work, uint32_t maxTargets)
{
    const int32_t T = count_of(human);
    const int32_t K = count_of(wheelers);
    TRK_COM_BUF scratch = *work;
    int32_t *A = nullptr, *B = nullptr;
    if (!take_matrices(scratch, A, B)) {
        return HMS_ERR_SIZE;
    }
    for (int32_t i = 0; i < T; ++i) {
        for (int32_t k = 0; k < K; ++k) {
            if (HMS_COM_check_rect_include_2(&wheelers->targets[k], &human->targets[i])) {
                A[i * kStride + k] = B[k * kStride + i] = 1;
            }
        }
    }
    // Closeness is the difference between top edges alone; a horizontal offset does not count once
    // the inclusion test has passed.
    auto ydist = [&](int i, int k) { return std::fabs(human->targets[i].y - wheelers->targets[k].y); };
    keep_nearest_rows(A, B, T, K, kStride, ydist);
    // The lambda swaps its arguments because rows are now two-wheelers, while ydist expects the
    // human index first.
    keep_nearest_rows(B, A, K, T, kStride, [&](int k, int i) { return ydist(i, k); });
    for (int32_t i = 0; i < T; ++i) {
        HMS_TARGET_PARTS* p = HMS_parts_of(&human->targets[i]);
        for (int32_t k = 0; k < K && p != nullptr; ++k) {
            if (A[i * kStride + k]) {
                HMS_group_take(p, &p->twoWheeler, HMS_PART_TWO_WHEELER, &wheelers->targets[k]);
            }
        }
    }
    for (int32_t k = 0; k < K && static_cast<int32_t>(human->count) < static_cast<int32_t>(maxTargets); ++k) {
        bool used = false;
        for (int32_t i = 0; i < T && !used; ++i) {
            used = B[k * kStride + i] != 0;
        }
        if (!used) {
            HMS_build_target(&human->targets[human->count++], &wheelers->targets[k], HMS_TYPE_TWO_WHEELER);
        }
    }
    return HMS_OK;
}

// Records a human's own box as its body part. It sets neither the part flags nor the reference
// word, so whatever those held before stays in place.
void HMS_TRK_copy_ped_to_comb_ped(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        VCA_TARGET& t = list->targets[i];
        HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        if (t.type == HMS_TYPE_HUMAN && p != nullptr) {
            p->body.count = 1;
            p->body.box[0].x = t.x;
            p->body.box[0].y = t.y;
            p->body.box[0].w = t.w;
            p->body.box[0].h = t.h;
            p->body.box[0].confidence = static_cast<int16_t>(t.confidence & 0xFFFF);
        }
    }
}

// Rebuilds the destination from the source, with cleared part data. Skipped vehicles leave no
// gaps, since n advances only for copied ones.
void HMS_TRK_copy_vehicle(const VCA_TARGET_LIST* source, const HMS_COMBINE_SETTINGS* settings, const void* narrowSkip,
                          VCA_TARGET_LIST* destination)
{
    int32_t n = 0;
    for (int32_t i = 0; i < count_of(source) && n < static_cast<int32_t>(settings->maxTargets); ++i) {
        const VCA_TARGET& v = source->targets[i];
        // narrowSkip is only a switch: its address is compared with null and its content is not
        // read. At a frame width of 1920, a vehicle with w 0.02 is 38.4 pixels wide and is
        // skipped.
        if (narrowSkip != nullptr && static_cast<float>(settings->width) * v.w < 40.0f) {
            continue;
        }
        VCA_TARGET& d = destination->targets[n++];
        HMS_build_target(&d, &v, HMS_TYPE_VEHICLE);
        if (d.part != nullptr) {
            std::memset(d.part, 0, sizeof(HMS_TARGET_PARTS));
        }
    }
    destination->count = n;
}

// Adds to list1 the vehicles of list2 that it hardly covers yet. They are collected in scratch
// first, so list1 stays fixed during the comparison and entries of list2 are not compared with one
// another.
void HMS_TRK_combine_list_vehicle1_and_vehicle2(VCA_TARGET_LIST* list1, const VCA_TARGET_LIST* list2,
                                                VCA_TARGET_LIST* scratch, uint32_t maxTargets)
{
    int32_t n = 0;
    for (int32_t j = 0; j < count_of(list2) && n < static_cast<int32_t>(maxTargets); ++j) {
        float sum = 0.0f;
        for (int32_t i = 0; i < count_of(list1); ++i) {
            sum += HMS_COM_cal_rect_blob_ratio(&list2->targets[j], &list1->targets[i]);
        }
        // The ratios are summed over the whole of list1, so several small overlaps count together:
        // 0.06 and 0.05 give 0.11 and reject the vehicle.
        if (sum <= 0.1f) {
            HMS_COMBINE_memcpy_obj_info(&scratch->targets[n++], &list2->targets[j]);
        }
    }
    scratch->count = n;
    for (int32_t k = 0; k < n && static_cast<int32_t>(list1->count) < static_cast<int32_t>(maxTargets); ++k) {
        HMS_COMBINE_memcpy_obj_info(&list1->targets[list1->count++], &scratch->targets[k]);
    }
}

// Rejects a list above HMS_MAX_LIST before touching a box, then corrects the plate boxes in place.
// The loop has its own bound, the capacity of the entry array.
int32_t VEZHMS_TRK_check_target_list(HMS_PLATE_LIST* plates)
{
    if (plates->count > HMS_MAX_LIST) {
        return HMS_ERR_VALUE;
    }
    for (int k = 0; k < std::min<int>(plates->count, HMS_PLATE_ENTRIES); ++k) {
        VEZHMS_TRK_check_rect(&plates->entry[k].x);
    }
    return HMS_OK;
}

// Validates the arguments in a fixed order, so the first failing test decides the error code. It
// also changes data: the boxes of the lists are corrected in place, and lists handled before a
// failing one stay corrected.
int32_t VEZHMS_TRK_check_in(const void* handle, const VCA_IMAGE* image, const uint32_t* param, int32_t paramSize,
                            const void* out, int32_t outSize)
{
    if (handle == nullptr || image == nullptr || param == nullptr || out == nullptr || image->luma == nullptr ||
        image->chroma == nullptr || image->third == nullptr) {
        return HMS_ERR_NULL;
    }
    if (paramSize != 144 || outSize != 96) {
        return HMS_ERR_SIZE;
    }
    if (image->format != 0 && image->format != 5) {
        return HMS_ERR_FORMAT;
    }
    if (image->width == 0 || image->height == 0) {
        return HMS_ERR_FRAME_TOO_LARGE;
    }
    VCA_TARGET_LIST* lists[HMS_MAX_CLASS_LISTS];
    // The list pointers begin four bytes into the block, which need not be aligned for a pointer,
    // so they are copied out rather than read through a cast.
    std::memcpy(lists, reinterpret_cast<const uint8_t*>(param) + 4, sizeof(lists));
    for (VCA_TARGET_LIST* l : lists) {
        if (l != nullptr) {
            const int32_t rc = VEZHMS_TRK_check_obj_list(l);
            if (rc != HMS_OK) {
                return rc;
            }
        }
    }
    return HMS_OK;
}

// Drops blobs whose pixel area is below both the head-shoulder and the vehicle limit of their
// height band. It does nothing until one of the two counters for band 0 has reached the minimum.
void HMS_TRK_filter_litter_size_blob(const HMS_COMBINE_HANDLE* h, VCA_TARGET_LIST* blobs, int32_t width, int32_t height,
                                     float c, float d, int32_t minimum)
{
    const HMS_SIZE_AREA& s = h->sizes;
    const bool hsReady = s.hsCounters[0] >= minimum;
    const bool vReady = s.vCounters[0] >= minimum;
    if ((!hsReady && !vReady) || blobs == nullptr) {
        return;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(blobs->count);) {
        const VCA_TARGET& t = blobs->targets[i];
        const int32_t band = std::clamp(static_cast<int32_t>(6.0f * t.y), 0, HMS_BANDS - 1);
        int32_t s1 = s.hsWidths[band];
        int32_t s2 = s.vWidths[band];
        // A band without a learned width borrows the fallback, but only if its model is ready.
        // Otherwise the width stays 0, the limit becomes 0 and no blob in that band is dropped.
        if (s1 == 0) {
            s1 = hsReady ? s.hsFallback : 0;
        }
        if (s2 == 0) {
            s2 = vReady ? s.vFallback : 0;
        }
        const int64_t area = static_cast<int64_t>(static_cast<float>(width) * t.w) *
                             static_cast<int64_t>(static_cast<float>(height) * t.h);
        const int64_t limit1 = static_cast<int64_t>(c * d * static_cast<float>(s1) * static_cast<float>(s1));
        const int64_t limit2 = static_cast<int64_t>(s2) * s2;
        // With s1 = 60, c * d = 0.5 and s2 = 50 the limits are 1800 and 2500. A blob of 30 by 50
        // pixels (1500) goes; one of 40 by 50 (2000) stays.
        if (area < limit1 && area < limit2) {
            if (i != static_cast<int32_t>(blobs->count) - 1) {
                // The last blob fills the gap and i does not advance, so the moved blob is tested
                // next. The order of the list is not kept.
                blobs->targets[i] = blobs->targets[blobs->count - 1];
            }
            --blobs->count;
        } else {
            ++i;
        }
    }
}

// Grows a plate to a vehicle-sized box using the plate's width alone: six widths across and eight
// high, mostly above the plate. The box (0.5, 0.8, 0.02, 0.01) becomes (0.45, 0.675, 0.12, 0.16).
void VEZHMS_combine_plate_rect_adjust(float* box)
{
    const float w = box[2];
    const float cx = box[0] + box[2] / 2;
    const float cy = box[1] + box[3] / 2;
    set_edges(box, cx - 3 * w, cy - 6.5f * w, cx + 3 * w, cy + 1.5f * w, 0.01f);
}

void VEZHMS_combine_main_plate_adjust(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        if (list->targets[i].type == HMS_TYPE_PLATE) {
            // The address of x is passed as an array of four floats, which requires x, y, w and h
            // to lie next to each other in the target.
            VEZHMS_combine_plate_rect_adjust(&list->targets[i].x);
        }
    }
}

// Widens a face to four widths by three heights around its centre, then stretches it downwards to
// body length. The box (0.5, 0.2, 0.05, 0.06) becomes (0.425, 0.14, 0.2, 0.18) and then gets the
// height 0.63.
void VEZHMS_combine_face_rect_adjust(float* box)
{
    const float cx = box[0] + box[2] / 2;
    const float cy = box[1] + box[3] / 2;
    set_edges(box, cx - 2 * box[2], cy - 1.5f * box[3], cx + 2 * box[2], cy + 1.5f * box[3]);
    // Works on the values set_edges has just written, so the factor applies to the widened height
    // and the limit to the new top edge.
    box[3] = std::min(3.5f * box[3], 1.0f - box[1]);
}

// Makes a lone face stand for a whole person: the detected box moves into the face group and the
// target's box grows. The type remains face.
void VEZHMS_combine_main_face_adjust(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        VCA_TARGET& t = list->targets[i];
        HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        if (t.type != HMS_TYPE_FACE || p == nullptr) {
            continue;
        }
        // Assigned, not or-ed, so flags of other parts are dropped here. The next line must run
        // before the box is enlarged, or the group would hold the enlarged box.
        p->flags = HMS_PART_FACE;
        take_own(p, &p->face, HMS_PART_FACE, t);
        VEZHMS_combine_face_rect_adjust(&t.x);
    }
}

void VEZHMS_combine_main_hesh_adjust(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        VCA_TARGET& t = list->targets[i];
        HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        if (t.type != HMS_TYPE_HEAD_SHOULDER || p == nullptr) {
            continue;
        }
        p->flags = HMS_PART_HEAD_SHOULDER;
        take_own(p, &p->headShoulder, HMS_PART_HEAD_SHOULDER, t);
        // Extends downwards only; x, y and w stay as detected. The height stops at the bottom of
        // the frame, so y 0.6 and h 0.2 give 0.4 instead of 0.7.
        t.h = std::min(3.5f * t.h, 1.0f - t.y);
    }
}

void VEZHMS_combine_twowheel_adjust(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        VCA_TARGET& t = list->targets[i];
        HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        if (t.type != HMS_TYPE_TWO_WHEELER || p == nullptr) {
            continue;
        }
        // Passing 0 fills the group without raising a flag. The box itself is not enlarged; only
        // the type changes afterwards.
        take_own(p, &p->twoWheeler, 0, t);
        t.type = HMS_TYPE_PEDESTRIAN;
    }
}

void VEZHMS_TRK_ped_rect_adjust(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        // Scales the height in place, so a second call shrinks the box again. The top edge stays
        // where it was.
        list->targets[i].h *= 0.33f;
    }
}

void VEZHMS_TRK_head_rect_adjust(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        float* box = &list->targets[i].x;
        const float cx = box[0] + box[2] / 2;
        // Widens by half around the centre and lengthens by a quarter, with the top edge fixed
        // unless clamping moves it.
        set_edges(box, cx - 0.75f * box[2], box[1], cx + 0.75f * box[2], box[1] + 1.25f * box[3]);
    }
}

// Extends a box by half its width on both sides, a fifth of its height above and a fifth below,
// within the frame.
void HMS_TRK_human_rect_extend(float* box)
{
    const float x = std::max(0.0f, box[0] - box[2] / 2);
    const float y = std::max(0.0f, box[1] - 0.2f * box[3]);
    // The old origin is still needed here, hence the temporaries. The right edge stays at old x
    // plus 1.5 widths even if the left is cut: x 0.05 and w 0.2 give x 0 and w 0.35.
    box[2] = std::min(1.5f * box[2] + box[0] - x, 0.9999f - x);
    box[3] = std::min(1.2f * box[3] + box[1] - y, 0.9999f - y);
    box[0] = x;
    box[1] = y;
}

// Replaces a human's box by its head-shoulder box where the flag says there is one. Confidence and
// type remain those of the human.
void VEZHMS_TRK_main_target_smooth(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        VCA_TARGET& t = list->targets[i];
        const HMS_TARGET_PARTS* p = HMS_parts_of(&t);
        if (t.type == HMS_TYPE_HUMAN && p != nullptr && (p->flags & HMS_PART_HEAD_SHOULDER)) {
            t.x = p->headShoulder.box[0].x;
            t.y = p->headShoulder.box[0].y;
            t.w = p->headShoulder.box[0].w;
            t.h = p->headShoulder.box[0].h;
        }
    }
}

// Converts raw types 5, 6 and 7 in place. Type 4 is left as it is here, whereas
// VEZHMS_TRK_main_type_cvt converts it too.
void VEZHMS_TRK_human_main_type_adjust(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; i < count_of(list); ++i) {
        uint32_t& type = list->targets[i].type;
        if (type == 5 || type == 6 || type == 7) {
            type = HMS_TYPE_PEDESTRIAN;
        }
    }
}

// Maps a part type to the main type it is reported under; values outside the two rules pass
// through unchanged.
int32_t VEZHMS_TRK_main_type_cvt(int32_t type)
{
    if (type >= 4 && type <= 7) {
        return HMS_TYPE_PEDESTRIAN;
    }
    return type == HMS_TYPE_PLATE ? HMS_TYPE_VEHICLE : type;
}

// Counts, for two kinds of list, the calls made before a first target with non-negative confidence
// appears. After three calls with a negative value and one without, the result is 4. The counts
// live in state, which must persist between calls.
void HMS_get_obj_gen_num(VCA_TARGET_LIST* const* lists, HMS_GEN_STATE* state, int32_t* out)
{
    const VCA_TARGET_LIST* found[2] = {};
    for (int k = 0; k < HMS_MAX_CLASS_LISTS; ++k) {
        const VCA_TARGET_LIST* l = lists[k];
        if (l == nullptr || l->count <= 0 || l->targets == nullptr) {
            continue;
        }
        const uint32_t w = l->targets[0].subType;
        // The kind is read from the leading target's class word. If several lists match one kind,
        // the last one is used.
        if (w == 0x41000000u || w == 0x51000000u) {
            found[0] = l;
        } else if (w == 0x41800000u || w == 0x51800000u) {
            found[1] = l;
        }
    }
    for (int kind = 0; kind < 2; ++kind) {
        // Once latched, a kind is no longer counted, so its result stays the same in later calls.
        if (found[kind] == nullptr || state->latch[kind]) {
            continue;
        }
        if (found[kind]->targets[0].confidence < 0) {
            state->counter[kind] += 1;
        } else {
            state->latch[kind] = 1;
        }
    }
    for (int kind = 0; kind < 2; ++kind) {
        // Kind 0 takes precedence when both are latched. If neither is, out is not written, so the
        // caller has to initialise it.
        if (state->latch[kind]) {
            *out = state->counter[kind] + 1;
            return;
        }
    }
}

} // extern "C"
