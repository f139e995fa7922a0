// Checks, filters and clean-up of target fusion: the rectangle check, the learned width model
// of head-shoulders and vehicles per height band with its size filter, the blob filters, the
// removal of faces inside faces and of one object seen in two classes, and formalisation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hms_combine_internal.h"

namespace {

// Cleans detection lists before fusion and fills in part boxes after it. Rectangles are first
// forced into the frame; the size filters then drop targets whose pixel width does not fit the
// width learned for their height band. That model lives in the combine handle and is updated from
// the lists as filtered, so the filtering has to precede the recording. Filters that judge one
// target at a time fill gaps from the end of the list, while the two that compare targets mark
// first and compact afterwards. Formalisation derives absent parts from those that are present.
constexpr int32_t kConfidentSample = 80;
// A band's count must exceed this value before its width may support the model.
constexpr int32_t kModelSamples = 100;

// Maps a top edge to a height band: 6 * 0.4 = 2.4 is cut to 2. The clamp keeps y values outside
// the frame from indexing past the tables.
int32_t band_of(float y)
{
    const int32_t b = static_cast<int32_t>(6.0f * y);
    return std::clamp(b, 0, HMS_BANDS - 1);
}

// Removes target i by moving the last one over it (the first `bytes` bytes).
void remove_at(VCA_TARGET_LIST* list, int32_t i, size_t bytes)
{
    const int32_t last = list->count - 1;
    // The last target needs no move; copying it onto itself would hand memcpy overlapping memory.
    if (i != last) {
        std::memcpy(&list->targets[i], &list->targets[last], bytes);
    }
    list->count = last;
}

// Removes the targets for which drop returns true, without scratch memory but also without keeping
// their order.
template <class Drop>
void filter_list(VCA_TARGET_LIST* list, size_t bytes, Drop drop)
{
    if (list == nullptr || list->count <= 0 || list->targets == nullptr) {
        return;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(list->count);) {
        // After a removal i stays put, because the former last target now sits there and has not
        // been tested.
        if (drop(list->targets[i])) {
            remove_at(list, i, bytes);
        } else {
            ++i;
        }
    }
}

// Compacts a list in order, dropping the marked targets.
void compact(VCA_TARGET_LIST* list, const int32_t* marked)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < static_cast<int32_t>(list->count); ++i) {
        if (!marked[i]) {
            // Until the first gap appears source and destination are the same slot, and no copy is
            // made.
            if (kept != i) {
                std::memcpy(&list->targets[kept], &list->targets[i], sizeof(VCA_TARGET));
            }
            ++kept;
        }
    }
    list->count = kept;
}

float clamp_unit(float v)
{
    return std::clamp(v, 0.0f, 0.9999f);
}

struct Box {
    float x, y, w, h;
};

// Estimates a head-shoulder box from a face: four widths by three heights around the same centre,
// cut to the frame.
Box expand(const Box& b)
{
    const float cx = b.x + b.w / 2;
    const float cy = b.y + b.h / 2;
    const float x0 = clamp_unit(cx - 2 * b.w);
    const float y0 = clamp_unit(cy - 1.5f * b.h);
    const float x1 = clamp_unit(cx + 2 * b.w);
    const float y1 = clamp_unit(cy + 1.5f * b.h);
    return Box{x0, y0, std::max(x1 - x0, 0.001f), std::max(y1 - y0, 0.001f)};
}

// Estimates a face from a head-shoulder box: a quarter of the width and a third of the height,
// around the centre. The height is passed separately so that a human box can supply just its head
// portion. The box (0.4, 0.2, 0.2) with h 0.3 gives (0.475, 0.3, 0.05, 0.1).
Box shrink(const Box& b, float h)
{
    const float cx = b.x + b.w / 2;
    const float cy = b.y + h / 2;
    const float x0 = clamp_unit(cx - b.w / 8);
    const float x1 = clamp_unit(cx + b.w / 8);
    const float y0 = clamp_unit(cy - h / 6);
    const float y1 = clamp_unit(cy + h / 6);
    return Box{x0, y0, std::max(x1 - x0, 0.001f), std::max(y1 - y0, 0.001f)};
}

// Stretches a head-shoulder box to body length, keeping its top and ending at the frame's lower
// edge.
Box body_height(Box b)
{
    b.h = std::min(3.5f * b.h, 1.0f - b.y);
    return b;
}

Box own(const VCA_TARGET& t)
{
    return Box{t.x, t.y, t.w, t.h};
}

Box of(const HMS_PART_BOX& b)
{
    return Box{b.x, b.y, b.w, b.h};
}

// Writes an estimated box. A zero in valid sets it apart from a detected one, and formalize_one
// refuses to derive further parts from a stored box marked this way.
void put(HMS_PART_BOX& dst, const Box& b)
{
    dst.x = b.x;
    dst.y = b.y;
    dst.w = b.w;
    dst.h = b.h;
    dst.confidence = 0;
    dst.reference = 0;
    dst.valid = 0;
}

// The target's own box, its lower half, as box 0 of a group; valid 0.
void mark_own(const VCA_TARGET& t, HMS_PART_GROUP& g)
{
    HMS_PART_BOX& b = g.box[0];
    b.x = t.x;
    b.y = static_cast<float>(static_cast<double>(t.y) + static_cast<double>(t.h) / 2.0);
    b.w = t.w / 2;
    b.h = t.h / 2;
    b.confidence = 0;
    b.reference = 0;
    b.valid = 0;
}

void formalize_one(VCA_TARGET& t)
{
    HMS_TARGET_PARTS* p = HMS_parts_of(&t);
    if (p == nullptr) {
        return;
    }
    // The counts are taken before anything is written, so the decisions below rest on the state at
    // entry, not on estimates added along the way.
    const uint8_t faces = p->face.count;
    const uint8_t heads = p->headShoulder.count;
    const uint8_t bodies = p->body.count;
    switch (t.type) {
    case HMS_TYPE_HUMAN:
        if (heads == 0) {
            // A stored face is used as the source only if it is the single one and valid;
            // otherwise the head-shoulder comes from the top of the human box.
            if (faces == 1 && p->face.box[0].valid) {
                put(p->headShoulder.box[0], expand(of(p->face.box[0])));
            } else {
                Box b = own(t);
                // 0.2857143 is 1 / 3.5, the inverse of the stretch in body_height: a human 0.7
                // high gets a head-shoulder 0.2 high.
                b.h = t.h * 0.2857143f;
                put(p->headShoulder.box[0], b);
            }
        }
        if (faces == 0) {
            if (heads == 1 && p->headShoulder.box[0].valid) {
                const Box hs = of(p->headShoulder.box[0]);
                put(p->face.box[0], shrink(hs, hs.h));
            } else {
                put(p->face.box[0], shrink(own(t), 0.2857143f * t.h));
            }
        }
        mark_own(t, p->body);
        break;
    case HMS_TYPE_HEAD_SHOULDER:
        if (bodies == 0) {
            put(p->body.box[0], body_height(own(t)));
        }
        if (faces == 0) {
            put(p->face.box[0], shrink(own(t), t.h));
        }
        mark_own(t, p->headShoulder);
        break;
    case HMS_TYPE_FACE:
        if (heads == 0) {
            put(p->headShoulder.box[0], expand(own(t)));
            if (bodies == 0) {
                // The body is reached in two steps, face to head-shoulder and then to body length,
                // because there is no detected head-shoulder to start from.
                put(p->body.box[0], body_height(expand(own(t))));
            }
        } else if (bodies == 0) {
            if (heads == 1 && p->headShoulder.box[0].valid) {
                put(p->body.box[0], body_height(of(p->headShoulder.box[0])));
            } else {
                put(p->body.box[0], body_height(expand(own(t))));
            }
        }
        mark_own(t, p->face);
        break;
    default:
        break;
    }
    // The groups report one box from here on, so the count no longer tells a detected part from an
    // estimate. This also runs for types the switch does not handle.
    p->face.count = p->class5.count = p->headShoulder.count = p->body.count = p->twoWheeler.count = 1;
}

} // namespace

extern "C" {

// Forces a box of four consecutive floats into the frame in place. Non-finite values must be
// replaced first, since comparisons with NaN are false and would let it through the limits below.
int32_t VEZHMS_TRK_check_rect(float* box)
{
    // A coordinate that is not a number reaches no cost and no part box.
    for (int k = 0; k < 2; ++k) {
        if (!std::isfinite(box[k])) {
            box[k] = 0.0001f;
        }
    }
    for (int k = 2; k < 4; ++k) {
        if (!std::isfinite(box[k])) {
            box[k] = 0.0f;
        }
    }
    for (int k = 0; k < 2; ++k) {
        const double v = box[k];
        box[k] = static_cast<float>(v < 0.0001 ? 0.0001 : (v > 0.9999 ? 0.9999 : v));
    }
    // Sizes are limited after the origin is final, as the room left depends on it: x 0.9 and w 0.3
    // give w 0.0999.
    box[2] = std::min(box[2], 0.9999f - box[0]);
    box[3] = std::min(box[3], 0.9999f - box[1]);
    return HMS_OK;
}

int32_t VEZHMS_TRK_check_obj_list(VCA_TARGET_LIST* list)
{
    // Compared as unsigned, so a negative count is rejected as well. No box has been changed when
    // this error is returned.
    if (static_cast<uint32_t>(list->count) > HMS_MAX_LIST) {
        return HMS_ERR_VALUE;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(list->count) && list->targets != nullptr; ++i) {
        VEZHMS_TRK_check_rect(&list->targets[i].x);
    }
    return HMS_OK;
}

int32_t HMS_TRK_search_size_val(const int32_t* table, int32_t row, int32_t band)
{
    return table[row * HMS_BANDS + band];
}

// Updates the average width and sample count per band, then tries to replace the widths by a
// straight line through the two best-sampled bands. Returns 1 only when the line was written;
// otherwise the averages remain for the next call.
int32_t HMS_TRK_det_size_record(int32_t* widths, const VCA_TARGET_LIST* list, int32_t width, int32_t height,
                                int32_t* counters)
{
    (void)height;
    if (list == nullptr) {
        return 0;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(list->count) && list->targets != nullptr; ++i) {
        const VCA_TARGET& t = list->targets[i];
        if (t.confidence < kConfidentSample) {
            continue;
        }
        const int32_t b = band_of(t.y);
        counters[b] += 1;
        const int32_t p = static_cast<int32_t>(static_cast<float>(width) * t.w);
        // Zero means no sample yet. Later samples weigh as much as the whole history: 40, 60 and
        // 70 give 40, then 50, then 60.
        widths[b] = widths[b] == 0 ? p : (widths[b] + p) / 2;
    }
    int32_t first = 0;
    for (int32_t b = 1; b < HMS_BANDS; ++b) {
        if (counters[b] > counters[first]) {
            first = b;
        }
    }
    int32_t second = -1;
    for (int32_t b = 0; b < HMS_BANDS; ++b) {
        // The negative start value makes the first band other than the best one a candidate, even
        // if its count is zero.
        if (b != first && (second < 0 || counters[b] > counters[second])) {
            second = b;
        }
    }
    if (counters[first] <= kModelSamples || counters[second] <= kModelSamples) {
        return 0;
    }
    const int32_t lo = std::min(first, second);
    const int32_t hi = std::max(first, second);
    // Objects lower in the picture are nearer and should look wider, so a model that does not grow
    // with the band is refused. This also keeps the slope positive.
    if (widths[lo] >= widths[hi]) {
        return 0;
    }
    const float slope = static_cast<float>(widths[hi] - widths[lo]) / static_cast<float>(hi - lo);
    const int32_t base = widths[second];
    for (int32_t k = 0; k < HMS_BANDS; ++k) {
        // The line runs through the second band. Widths 30 in band 2 and 60 in band 5 give a slope
        // of 10, so band 0 becomes 10. Later samples are averaged into these fitted values.
        widths[k] = static_cast<int32_t>(static_cast<float>(base) + slope * static_cast<float>(k - second));
    }
    return 1;
}

// Refreshes both models from the current lists. Only the vehicle result is returned; the
// head-shoulder result is found in hsValid.
int32_t HMS_TRK_history_det_size_record(HMS_COMBINE_HANDLE* h, int32_t width, int32_t height)
{
    HMS_SIZE_AREA& s = h->sizes;
    s.hsValid = HMS_TRK_det_size_record(s.hsWidths, &h->classes[HMS_CLASS_HS], width, height, s.hsCounters);
    s.vValid = HMS_TRK_det_size_record(s.vWidths, &h->classes[HMS_CLASS_VEHICLE], width, height, s.vCounters);
    return s.vValid;
}

void HMS_TRK_fitler_larger_size_rect(const int32_t* widths, VCA_TARGET_LIST* list, int32_t width, int32_t height,
                                     float factor)
{
    (void)height;
    filter_list(list, sizeof(VCA_TARGET), [&](const VCA_TARGET& t) {
        // A learned width of 0 means no model for the band, so nothing is dropped there. With e =
        // 50 and factor 1.2 the limit is 60: a width of 61 pixels goes, 60 stays.
        const int32_t e = HMS_TRK_search_size_val(widths, 0, band_of(t.y));
        return e != 0 && static_cast<int32_t>(factor * static_cast<float>(e)) <
                             static_cast<int32_t>(static_cast<float>(width) * t.w);
    });
}

void HMS_TRK_filter_litter_size_rect(const int32_t* widths, VCA_TARGET_LIST* list, int32_t width, int32_t height,
                                     float factor)
{
    (void)height;
    filter_list(list, sizeof(VCA_TARGET), [&](const VCA_TARGET& t) {
        const int32_t e = HMS_TRK_search_size_val(widths, 0, band_of(t.y));
        // The mirror of the larger filter, with the same rule for 0. For e = 50 and factor 0.6 the
        // limit is 30, and a target of 29 pixels is dropped.
        return e != 0 && static_cast<int32_t>(factor * static_cast<float>(e)) >
                             static_cast<int32_t>(static_cast<float>(width) * t.w);
    });
}

// Applies the widths from earlier calls to the head-shoulders, then records the current lists. In
// this order rejected head-shoulders do not feed the model that judges the next ones.
int32_t HMS_TRK_filter_size_invalid_rect(HMS_COMBINE_HANDLE* h, uint32_t unused)
{
    (void)unused;
    HMS_SIZE_AREA& s = h->sizes;
    VCA_TARGET_LIST* hs = &h->classes[HMS_CLASS_HS];
    const int32_t W = h->settings.width;
    const int32_t H = h->settings.height;
    if (s.hsValid) {
        HMS_TRK_filter_litter_size_rect(s.hsWidths, hs, W, H, 0.6f);
        HMS_TRK_fitler_larger_size_rect(s.hsWidths, hs, W, H, 1.2f);
    }
    if (s.vValid) {
        // Head-shoulders are also held against the vehicle model: one wider than 0.6 of a vehicle
        // in the same band is dropped.
        HMS_TRK_fitler_larger_size_rect(s.vWidths, hs, W, H, 0.6f);
    }
    return HMS_TRK_history_det_size_record(h, W, H);
}

void HMS_TRK_filter_larger_size_blob_v2(VCA_TARGET_LIST* list, int32_t width, int32_t height, int32_t limit)
{
    filter_list(list, sizeof(VCA_TARGET), [&](const VCA_TARGET& t) {
        const int32_t pw = static_cast<int32_t>(static_cast<float>(width) * t.w);
        const int32_t ph = static_cast<int32_t>(static_cast<float>(height) * t.h);
        // Accepts upright shapes only, up to four times as high as wide. At 20 pixels wide, a
        // height of 81 is too much.
        return pw > ph || pw > limit || ph > 4 * pw;
    });
}

void HMS_TRK_filter_larger_smaller_size_blob_v2(VCA_TARGET_LIST* list, int32_t width, int32_t height, uint32_t unused,
                                                float largest, float smallest)
{
    (void)unused;
    filter_list(list, 52, [&](const VCA_TARGET& t) {
        const float area = t.w * t.h;
        // The area limits are fractions of the frame, but the shape test needs pixels, because w
        // and h scale with different frame sides.
        return area < smallest || area > largest ||
               static_cast<float>(height) * t.h > 4.0f * static_cast<float>(width) * t.w;
    });
}

void HMS_TRK_filter_half_img_blob(VCA_TARGET_LIST* list, int32_t width, int32_t height, float factor)
{
    (void)width;
    const float H = static_cast<float>(height);
    filter_list(list, sizeof(VCA_TARGET), [&](const VCA_TARGET& t) {
        // Drops a target whose vertical centre lies below the given fraction of the frame height;
        // a centre on that row stays.
        return static_cast<int32_t>(H * (t.y + t.h / 2)) > static_cast<int32_t>(H * factor);
    });
}

// Marks targets that another target of the list includes, then removes them together. Removing
// them at once would shift the indices still in use. The marks are expected to start at zero from
// the allocator.
int32_t HMS_TRK_remove_inside_target(VCA_TARGET_LIST* list, const TRK_COM_BUF* work)
{
    if (list == nullptr || list->count <= 0) {
        return HMS_OK;
    }
    TRK_COM_BUF scratch = *work;
    auto* marked = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, 4u * static_cast<uint32_t>(list->count)));
    if (marked == nullptr) {
        return HMS_ERR_SIZE;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(list->count); ++i) {
        for (int32_t j = 0; j < static_cast<int32_t>(list->count) && !marked[i]; ++j) {
            if (j != i && HMS_COM_check_rect_include_iou(&list->targets[j], &list->targets[i])) {
                marked[i] = 1;
            }
        }
    }
    compact(list, marked);
    return HMS_OK;
}

int32_t HMS_TRK_same_target_diff_class_unqiue(VCA_TARGET_LIST* a, VCA_TARGET_LIST* b, const TRK_COM_BUF* work,
                                              float threshold)
{
    if (a == nullptr || b == nullptr || a->count <= 0 || b->count <= 0) {
        return HMS_OK;
    }
    TRK_COM_BUF scratch = *work;
    auto* ma = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, 4u * static_cast<uint32_t>(a->count)));
    auto* mb = static_cast<int32_t*>(TRK_COM_alloc_buffer(&scratch, 4u * static_cast<uint32_t>(b->count)));
    if (ma == nullptr || mb == nullptr) {
        return HMS_ERR_SIZE;
    }
    for (int32_t i = 0; i < static_cast<int32_t>(a->count); ++i) {
        for (int32_t j = 0; j < static_cast<int32_t>(b->count); ++j) {
            const VCA_TARGET& ta = a->targets[i];
            const VCA_TARGET& tb = b->targets[j];
            if (HMS_COM_check_overlap(&ta, &tb, 0, threshold)) {
                // Confidence is compared by magnitude, ignoring the sign, and a tie costs list a
                // its target. Marked targets stay in the comparison, so one that has already lost
                // can still displace another.
                if (std::abs(tb.confidence) >= std::abs(ta.confidence)) {
                    ma[i] = 1;
                } else {
                    mb[j] = 1;
                }
            }
        }
    }
    compact(a, ma);
    compact(b, mb);
    return HMS_OK;
}

// Runs over the list as it stands; a null list is accepted and reported as HMS_OK. Targets without
// a parts record are left unchanged.
int32_t HMS_COM_formalize_human(VCA_TARGET_LIST* list)
{
    for (int32_t i = 0; list != nullptr && i < static_cast<int32_t>(list->count); ++i) {
        formalize_one(list->targets[i]);
    }
    return HMS_OK;
}

} // extern "C"
