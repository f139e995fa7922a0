// Target records and box relations of target fusion: copies between slots, the part boxes
// taken from a detection, and the ratios and inclusion tests on normalised boxes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hms_combine_internal.h"

namespace {

float overlap(float a0, float a1, float b0, float b1)
{
    return std::min(a1, b1) - std::max(a0, b0);
}

} // namespace

extern "C" {

HMS_TARGET_PARTS* HMS_parts_of(const VCA_TARGET* t)
{
    return static_cast<HMS_TARGET_PARTS*>(t->part);
}

uint32_t HMS_reference_word(const VCA_TARGET* t)
{
    if (t->attrSet == nullptr) {
        return 0;
    }
    uint32_t word = 0;
    // The word sits 4 bytes into the sub-target. memcpy reads it without needing an aligned or
    // matching pointer type.
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(t->attrSet) + 4, sizeof(word));
    return word;
}

// dst keeps its own part pointer. The record is copied up to that field and the part contents
// separately, so two slots never end up writing one part block through this copy.
int32_t HMS_COMBINE_memcpy_obj_info(VCA_TARGET* dst, const VCA_TARGET* src)
{
    if (dst == nullptr || src == nullptr) {
        return HMS_ERR_NULL;
    }
    if (dst == src) {
        return HMS_OK;
    }
    std::memmove(dst, src, offsetof(VCA_TARGET, part));
    dst->reserved1 = src->reserved1;
    if (dst->part != nullptr && src->part != nullptr && dst->part != src->part) {
        std::memmove(dst->part, src->part, sizeof(HMS_TARGET_PARTS));
    }
    return HMS_OK;
}

// Turns src into a blob record in dst's slot. The slot's attrSet and part pointers are saved
// before the whole-record copy and put back after it, so dst goes on using its own memory.
void HMS_target_covert_obj_to_comb(const VCA_TARGET* src, VCA_TARGET* dst, uint32_t sceneCode)
{
    auto* sub = dst->attrSet;
    void* parts = dst->part;
    std::memmove(dst, src, sizeof(VCA_TARGET));
    dst->attrSet = sub;
    dst->part = parts;
    dst->reserved0[0] = 1;
    dst->type = HMS_TYPE_BLOB;
    HMS_TARGET_PARTS* p = HMS_parts_of(dst);
    if (p == nullptr) {
        return;
    }
    if (sceneCode == HMS_SCENE_14030000) {
        p->face.count = p->class5.count = p->headShoulder.count = p->body.count = p->twoWheeler.count = 0;
        p->plates.count = 0;
    }
    p->flags = 0;
}

// part is left alone, so the slot keeps its own block, while attrSet becomes shared with the
// detection.
void HMS_build_target(VCA_TARGET* slot, const VCA_TARGET* src, int32_t type)
{
    slot->reserved0[0] = 1;
    slot->type = type;
    slot->subType = src->subType;
    slot->confidence = src->confidence;
    slot->x = src->x;
    slot->y = src->y;
    slot->w = src->w;
    slot->h = src->h;
    slot->attrSet = src->attrSet;
}

void HMS_group_take(HMS_TARGET_PARTS* parts, HMS_PART_GROUP* group, uint32_t flag, const VCA_TARGET* d)
{
    // A full group drops the box and leaves the flags alone, so the earliest boxes win.
    if (group->count >= HMS_PART_GROUP_BOXES) {
        return;
    }
    HMS_PART_BOX& b = group->box[group->count];
    b.x = d->x;
    b.y = d->y;
    b.w = d->w;
    b.h = d->h;
    // Only the low 16 bits are stored; values from 0 to 32767 come through unchanged.
    b.confidence = static_cast<int16_t>(d->confidence & 0xFFFF);
    b.reference = HMS_reference_word(d);
    b.valid = 1;
    group->count = static_cast<uint8_t>(group->count + 1);
    parts->flags |= flag;
}

// Share of set mask cells under the box, which is scaled to whole cells by truncation: on 100
// rows, y 0.25 and h 0.5 cover rows 25 to 74.
float HMS_COM_cal_rect_mask_ratio(const VCA_TARGET* t, const uint8_t* mask, int32_t width, int32_t height)
{
    const int32_t row0 = static_cast<int32_t>(static_cast<float>(height) * t->y);
    const float rowsF = static_cast<float>(height) * t->h;
    // A box thinner than one cell still measures one row, so the divisor below cannot become zero.
    const int32_t rows = rowsF < 1.0f ? 1 : static_cast<int32_t>(rowsF);
    const int32_t col0 = static_cast<int32_t>(static_cast<float>(width) * t->x);
    const float colsF = static_cast<float>(width) * t->w;
    const int32_t cols = colsF < 1.0f ? 1 : static_cast<int32_t>(colsF);
    uint32_t count = 0;
    for (int32_t y = row0; y < row0 + rows; ++y) {
        if (y < 0 || y >= height) {
            continue; // the rectangle check keeps the block inside; never read outside the mask
        }
        for (int32_t x = col0; x < col0 + cols; ++x) {
            if (x >= 0 && x < width && mask[y * width + x] != 0) {
                ++count;
            }
        }
    }
    // Cells beyond the mask edge still count in the divisor, so a box that sticks out gets a lower
    // ratio.
    return static_cast<float>(count) / (static_cast<float>(cols * rows) + 0.0000001f);
}

// Share of a covered by b, so argument order matters: with b a 0.2 square inside a 0.4 square a,
// the ratio is 0.25, and about 1 the other way round.
float HMS_COM_cal_rect_blob_ratio(const VCA_TARGET* a, const VCA_TARGET* b)
{
    const float ow = overlap(a->x, a->x + a->w, b->x, b->x + b->w);
    const float oh = overlap(a->y, a->y + a->h, b->y, b->y + b->h);
    if (!(ow > 0.0f) || !(oh > 0.0f)) {
        return 0.0f;
    }
    return ow * oh / (a->w * a->h + 0.0000001f);
}

// True when b's centre lies strictly inside a, whatever b's size.
int32_t HMS_COM_check_rect_include_2(const VCA_TARGET* a, const VCA_TARGET* b)
{
    return std::fabs(a->y + a->h / 2 - b->y - b->h / 2) < a->h / 2 &&
           std::fabs(a->x + a->w / 2 - b->x - b->w / 2) < a->w / 2;
}

// b may be no wider and no taller than a, but its edges may still stick out of a, as only the
// centre has to be inside.
int32_t HMS_COM_check_rect_include(const VCA_TARGET* a, const VCA_TARGET* b)
{
    if (a->w / 2 < b->w / 2 || a->h / 2 < b->h / 2) {
        return 0;
    }
    return HMS_COM_check_rect_include_2(a, b);
}

float HMS_COM_cal_center_dis(const VCA_TARGET* a, const VCA_TARGET* b)
{
    const float dx = a->x + a->w / 2 - b->x - b->w / 2;
    const float dy = a->y + a->h / 2 - b->y - b->h / 2;
    return std::sqrt(dx * dx + dy * dy);
}

float HMS_COM_calculate_overlap_2w3w_human(const VCA_TARGET* a, const VCA_TARGET* b)
{
    float ow = overlap(a->x, a->x + a->w, b->x, b->x + b->w);
    float oh = overlap(a->y, a->y + a->h, b->y, b->y + b->h);
    ow = ow < 0 ? 0 : ow;
    oh = oh < 0 ? 0 : oh;
    const float area = b->w * b->h;
    if (!(area > 0.0f)) {
        return 0.0f; // a box without area is covered by nothing
    }
    return ow * oh / area;
}

// Intersection over the smallest box enclosing both. Two 0.2 squares shifted by 0.1 on both axes
// give 0.01 / 0.09, about 0.11.
float HMS_COM_cal_rect_include_ratio(const VCA_TARGET* a, const VCA_TARGET* b)
{
    const float ow = overlap(a->x, a->x + a->w, b->x, b->x + b->w);
    const float oh = overlap(a->y, a->y + a->h, b->y, b->y + b->h);
    if (!(ow > 0.0f) || !(oh > 0.0f)) {
        return 0.0f;
    }
    const float ew = std::max(a->x + a->w, b->x + b->w) - std::min(a->x, b->x);
    const float eh = std::max(a->y + a->h, b->y + b->h) - std::min(a->y, b->y);
    return ow * oh / (ew * eh + 0.0000001f);
}

// Cuts a tall box to a square in pixels, keeping its top edge. On 1920x1080, w 0.1 and h 0.5 are
// 192 by 540 pixels, so h becomes 192 / 1080, about 0.178.
void HMS_TRK_ped_height_to_width(const VCA_TARGET* rect, VCA_TARGET* out, int32_t width, int32_t height)
{
    *out = *rect;
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    if (H * rect->h > W * rect->w) {
        out->h = W * rect->w / H;
    }
}

// Measures how much of b lies in a, not intersection over union. Positive overlap on both axes
// means b has width and height, so the division is defined.
int32_t HMS_COM_check_rect_include_iou(const VCA_TARGET* a, const VCA_TARGET* b)
{
    const float ow = overlap(a->x, a->x + a->w, b->x, b->x + b->w);
    const float oh = overlap(a->y, a->y + a->h, b->y, b->y + b->h);
    if (!(ow > 0.0f) || !(oh > 0.0f)) {
        return 0;
    }
    return ow * oh / (b->w * b->h) > 0.9f;
}

int32_t HMS_COM_check_overlap(const VCA_TARGET* a, const VCA_TARGET* b, int32_t mode, float threshold)
{
    const float ow = overlap(a->x, a->x + a->w, b->x, b->x + b->w);
    const float oh = overlap(a->y, a->y + a->h, b->y, b->y + b->h);
    const float inter = ow < 0 || oh < 0 ? 0.0f : ow * oh;
    const float areaA = a->w * a->h;
    const float areaB = b->w * b->h;
    // Mode 0 divides by the union, other modes by the smaller area. A 0.2 square inside a 0.4
    // square scores 0.25 in mode 0 and 1 otherwise. Boxes without area give 0 / 0, and the
    // comparison with NaN returns 0.
    const float ratio = mode == 0 ? inter / (areaA + areaB - inter) : inter / std::min(areaA, areaB);
    return ratio > threshold;
}

} // extern "C"
