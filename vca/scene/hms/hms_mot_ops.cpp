// Target operations beside the tracker wrapper: the shield filter of the class lists, the
// mode-4 merge of the 16 class lists with its cap, sorting and small conversions.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hms_mot_ops.h"

namespace {

// Scales the box centre to grid cells and truncates it: x 0.25 with w 0.5 on a grid 100 wide gives
// cell 50. The scaled centre has to fit in int16_t.
bool centre_in_shield(float x, float y, float w, float h, const HMS_SHIELD_SET* shields, int32_t gridW, int32_t gridH)
{
    const HMS_COM_POINT p = {static_cast<int16_t>(static_cast<float>(gridW) * (x + w / 2)),
                             static_cast<int16_t>(static_cast<float>(gridH) * (y + h / 2))};
    return HMS_check_point_in_shield(p, shields) != 0;
}

// A null list or a null target array counts as empty, and a count above 128 is cut to 128, which
// bounds the loops that use this.
int32_t count_of(const VCA_TARGET_LIST* l)
{
    return l == nullptr || l->targets == nullptr ? 0 : static_cast<int32_t>(std::min<uint32_t>(l->count, 128));
}

} // namespace

extern "C" {

// Returns 1 at the first enabled region holding the point. The loop stops at HMS_CFG_SHIELDS even
// if count is larger; shields itself must not be null.
int32_t HMS_check_point_in_shield(HMS_COM_POINT p, const HMS_SHIELD_SET* shields)
{
    for (uint32_t k = 0; k < shields->count && k < HMS_CFG_SHIELDS; ++k) {
        const HMS_SHIELD_POLYGON& r = shields->region[k];
        if (!r.enable) {
            continue;
        }
        HMS_COM_POLYGON poly;
        poly.vertexCount = r.vertexCount;
        // The size copied is that of the destination array, so the region's point array must be at
        // least as large.
        std::memcpy(poly.point, r.point, sizeof(poly.point));
        if (HMS_COM_point_in_polygon(p, &poly)) {
            return 1;
        }
    }
    return 0;
}

// Removes in place the targets whose centre is shielded, so the order within a list can change. A
// list with more than 128 targets is left as it is, not cut.
int32_t HMS_shield_area_filter(const HMS_SHIELD_SET* shields, int32_t gridW, int32_t gridH,
                               VCA_TARGET_LIST* const* lists, HMS_SHIELD_ENTRY_LIST* entries)
{
    for (int k = 0; k < HMS_MAX_CLASS_LISTS; ++k) {
        VCA_TARGET_LIST* l = lists[k];
        if (l == nullptr || l->targets == nullptr || l->count == 0 || l->count > 128) {
            continue;
        }
        // The index moves on only when a target stays. With 3 targets and the first shielded, the
        // third moves to slot 0, count becomes 2 and slot 0 is tested again.
        for (uint32_t i = 0; i < l->count;) {
            const VCA_TARGET& t = l->targets[i];
            if (centre_in_shield(t.x, t.y, t.w, t.h, shields, gridW, gridH)) {
                l->targets[i] = l->targets[l->count - 1];
                l->count -= 1;
            } else {
                ++i;
            }
        }
    }
    if (entries != nullptr && entries->entries != nullptr) {
        for (uint32_t i = 0; i < entries->count;) {
            float box[4];
            // Entries are 320-byte records with four floats at byte 48; copying them out asks no
            // float alignment of the byte buffer.
            std::memcpy(box, entries->entries + 320 * i + 48, sizeof(box));
            if (centre_in_shield(box[0], box[1], box[2], box[3], shields, gridW, gridH)) {
                std::memcpy(entries->entries + 320 * i, entries->entries + 320 * (entries->count - 1u), 320);
                entries->count = static_cast<uint8_t>(entries->count - 1);
            } else {
                ++i;
            }
        }
    }
    return HMS_OK;
}

// Bubble sort by falling confidence. The strict comparison leaves equal targets in their order.
void HMSMOT_sort_obj_list(VCA_TARGET_LIST* list)
{
    const int32_t n = count_of(list);
    for (int32_t pass = 0; pass < n; ++pass) {
        for (int32_t i = 0; i + 1 < n; ++i) {
            if (list->targets[i].confidence < list->targets[i + 1].confidence) {
                std::swap(list->targets[i], list->targets[i + 1]);
            }
        }
    }
}

// Joins the lists in order into out, whose array must have room for maximum targets. Above the
// maximum, each list gives up the same number of targets.
int32_t HMS_target_covert_hmsinput_to_comb(const HMS_PROC_PARAM* param, VCA_TARGET_LIST* out, uint32_t maximum)
{
    uint32_t total = 0;
    uint32_t lists = 0;
    for (VCA_TARGET_LIST* l : param->lists) {
        if (count_of(l) > 0) {
            total += static_cast<uint32_t>(count_of(l));
            lists += 1;
        }
    }
    uint32_t drop = 0;
    if (total > maximum) {
        std::printf("The obj_num %d is more than the maximum number %d\n", static_cast<int>(total),
                    static_cast<int>(maximum));
        // Rounded up: 140 targets, a maximum of 128 and 3 filled lists drop (12 + 2) / 3 = 4 from
        // each. A total above the maximum implies a filled list, so the divisor is not zero.
        drop = (total - maximum + lists - 1) / lists;
        // Sorting first makes the dropped tail the least confident targets. It reorders the
        // caller's own lists.
        for (VCA_TARGET_LIST* l : param->lists) {
            if (count_of(l) > 0) {
                HMSMOT_sort_obj_list(l);
            }
        }
    }
    uint32_t n = 0;
    for (VCA_TARGET_LIST* l : param->lists) {
        const uint32_t c = static_cast<uint32_t>(count_of(l));
        const uint32_t keep = c > drop ? c - drop : 0; // never a negative copy count
        // The check on n is still needed: lists of 1 and 131 with a maximum of 128 give drop 2,
        // which keeps 0 + 129.
        for (uint32_t i = 0; i < keep && n < maximum; ++i) {
            HMS_memcpy_obj_info(&out->targets[n++], &l->targets[i]);
        }
    }
    out->count = n;
    return HMS_OK;
}

// Leaves the last 8 bytes of dst as they were, so merged targets keep whatever out held there.
int32_t HMS_memcpy_obj_info(VCA_TARGET* dst, const VCA_TARGET* src)
{
    if (dst == nullptr || src == nullptr) {
        return HMS_ERR_NULL;
    }
    std::memcpy(dst, src, sizeof(VCA_TARGET) - 8);
    return HMS_OK;
}

// Overwrites the list from its start; its array must hold up to HMSBGS_RESULT_CAPACITY targets.
// Type, subtype and confidence are constants here, not taken from the entry.
int32_t HMS_convert_vcaobj_to_comobj(VCA_TARGET_LIST* list, const HMSBGS_RESULT* result)
{
    if (list == nullptr || list->targets == nullptr || result == nullptr) {
        return HMS_ERR_NULL;
    }
    const uint32_t n = std::min<uint32_t>(result->count, HMSBGS_RESULT_CAPACITY);
    for (uint32_t k = 0; k < n; ++k) {
        const HMSBGS_RESULT_ENTRY& e = result->entry[k];
        VCA_TARGET& t = list->targets[k];
        std::memset(&t, 0, sizeof(t));
        t.id = static_cast<uint32_t>(e.id);
        t.type = 3;
        t.subType = 0x10000000u;
        t.confidence = 100;
        t.x = e.x;
        t.y = e.y;
        t.w = e.w;
        t.h = e.h;
    }
    list->count = n;
    return HMS_OK;
}

// Folds 4 to 7 into 1 and 8 into 2; other values pass through, so 3 stays 3.
uint32_t HMS_TRK_main_type_cvt(uint32_t type)
{
    if (type >= 4 && type <= 7) {
        return 1;
    }
    return type == 8 ? 2 : type;
}

uint32_t TRK_main_type_cvt(uint32_t type)
{
    return HMS_TRK_main_type_cvt(type);
}

// Snaps the box to whole pixels and clips it to the picture. Unless on is 1, out is not written,
// so the caller has to fill it beforehand.
void HMS_TRK_main_target_extend(const float* box, int32_t on, int32_t width, int32_t height, float* out)
{
    if (on != 1) {
        return;
    }
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const int32_t xp = std::max(0, static_cast<int32_t>(W * box[0]));
    const int32_t yp = std::max(0, static_cast<int32_t>(H * box[1]));
    const float x = static_cast<float>(xp) / W;
    const float y = static_cast<float>(yp) / H;
    // With width 100, x 0.5 and w 0.75, the 75 pixels are cut to the 50 that remain, then 0.5 to
    // 0.4999 so that x + w stays below 1.
    const float w =
        std::min(static_cast<float>(std::min(static_cast<int32_t>(W * box[2]), width - xp)) / W, 0.9999f - x);
    const float h =
        std::min(static_cast<float>(std::min(static_cast<int32_t>(H * box[3]), height - yp)) / H, 0.9999f - y);
    out[0] = x;
    out[1] = y;
    out[2] = w;
    out[3] = h;
}

void HMS_TRK_main_target_restore(float* box, int32_t on, int32_t width, int32_t height)
{
    // Prefilled with the box, so that copying back changes nothing when on is not 1.
    float out[4] = {box[0], box[1], box[2], box[3]};
    HMS_TRK_main_target_extend(box, on, width, height, out);
    std::memcpy(box, out, sizeof(out));
}

// Counts calls with negative confidence per family until a non-negative one latches the flag.
// Confidences -1, -1, 5 over three calls give counter 2 and *out 3. Without a latched family *out
// is untouched.
void HMS_get_obj_list_gen_num(HMS_GEN_NUM_STATE* state, const VCA_TARGET_LIST* list, int32_t* out)
{
    const VCA_TARGET* last[2] = {};
    for (int32_t i = 0; i < count_of(list); ++i) {
        const uint32_t w = list->targets[i].subType;
        if (w == 0x41000000u || w == 0x51000000u) {
            // A later target of the same family replaces an earlier one, so one call moves a
            // counter by at most 1.
            last[0] = &list->targets[i];
        } else if (w == 0x41800000u || w == 0x51800000u) {
            last[1] = &list->targets[i];
        }
    }
    for (int f = 0; f < 2; ++f) {
        if (last[f] == nullptr || state->flag[f]) {
            continue;
        }
        if (last[f]->confidence < 0) {
            state->counter[f] += 1;
        } else if (state->counter[f] > 0) {
            state->flag[f] = 1;
        }
    }
    // Family 0 is looked at first and wins when both are latched.
    for (int f = 0; f < 2; ++f) {
        if (state->flag[f] && state->counter[f] > 0) {
            *out = state->counter[f] + 1;
            return;
        }
    }
}

} // extern "C"
