// Object post-processing of the detector: box remapping, spreading a pass's lists to the frame
// positions it stands for, canvas splits of two and four pictures, list merging and the
// duplicate tests. Lists never grow beyond their capacity.
#include "frcnn_obj.h"

#include <cstring>

#include "frcnn_batch.h"
#include "frcnn_debug.h"
#include "float_to_int.h"
#include "objectfind_errors.h"

namespace {

constexpr const char* kSource = "faster_rcnn_obj_lib";
// Set just under one half so that an edge meant to lie on the middle, but rounded slightly low,
// still counts as being in the right or lower half.
constexpr float kHalf = 0.4999999f;
constexpr float kOne = 1.0000001f;
constexpr uint32_t kMinObjects = 64;

int refuse(int line, const char* function, int code)
{
    frcnn_error_line(kSource, line, function);
    return code;
}

// The comparison is made while the value is still signed, so zero and negative requests also
// become 64 and never wrap to a huge capacity. GetMemSize and Create both size by this rule and
// therefore need the same maxObjects.
uint32_t capacityOf(int maxObjects)
{
    return maxObjects < static_cast<int>(kMinObjects) ? kMinObjects : static_cast<uint32_t>(maxObjects);
}

// A target that finds the list full is dropped without any report to the caller.
void append(VCA_TARGET_LIST* list, const VCA_TARGET& target, uint32_t capacity)
{
    if (list->count < capacity)
        list->targets[list->count++] = target;
}

// Copies the targets themselves, so the two lists stay independent and can be rescaled separately.
// The destination array must have room for src.count entries, as nothing is checked here. A list
// copied onto itself returns early, which also means its confidences are not negated.
void copyList(VCA_TARGET_LIST* dst, const VCA_TARGET_LIST& src, bool negate)
{
    if (dst == &src)
        return;
    std::memmove(dst->targets, src.targets, sizeof(VCA_TARGET) * src.count);
    dst->count = src.count;
    if (negate)
        for (uint32_t i = 0; i < dst->count; ++i)
            dst->targets[i].confidence = -dst->targets[i].confidence;
}

// Number of consecutive frame positions that one result stands for. Batch type 0 lets a single
// result cover the whole call, so the step is then framesPerCall and can be zero or negative if
// the caller passes that; Process checks for it.
int stepOf(const FRCNN_OBJ_INFO& info, int framesPerCall)
{
    switch (info.batchType) {
    case 0:
        return framesPerCall;
    case 2:
        return 2;
    case 3:
        return 3;
    default:
        return 1;
    }
}

} // namespace

// The whole requirement goes into entry 0; entries 1 and 2 keep size 0 and get only an alignment.
// A request for 10 objects is raised to 64 and gives 64 * 1664 + 1792 = 108288 bytes.
extern "C" int FRCNN_OBJ_GetMemSize(const void* input, const int* maxObjects, FRCNN_OBJ_MEM entries[3])
{
    if (input == nullptr || entries == nullptr || maxObjects == nullptr)
        return refuse(35, "FRCNN_OBJ_GetMemSize", VCA_LIB_ERR_NULL);
    std::memset(entries, 0, sizeof(FRCNN_OBJ_MEM) * 3);
    entries[0].size = capacityOf(*maxObjects) * 1664 + 1792;
    for (int i = 0; i < 3; ++i)
        entries[i].alignment = FRCNN_ALLOC_ALIGN;
    return VCA_LIB_OK;
}

// Carves the handle, the scratch lists, the merge list and their target arrays out of the caller's
// entry 0, so that memory must outlive the handle. The out parameter is written only after the
// last allocation succeeds.
extern "C" int FRCNN_OBJ_Create(const void* input, const int* maxObjects, FRCNN_OBJ_MEM entries[3],
                                FRCNN_OBJ_HANDLE** handle)
{
    constexpr const char* fn = "FRCNN_OBJ_Create";
    if (input == nullptr || maxObjects == nullptr || entries == nullptr || handle == nullptr ||
        entries[0].base == nullptr)
        return refuse(95, fn, VCA_LIB_ERR_NULL);
    const uint32_t capacity = capacityOf(*maxObjects);
    FRCNN_ALLOC_WINDOW window;
    FASTER_RCNN_COM_init_window(&window, entries[0].base, entries[0].size);
    auto* h = static_cast<FRCNN_OBJ_HANDLE*>(FASTER_RCNN_COM_alloc_buffer(&window, sizeof(FRCNN_OBJ_HANDLE), 1));
    if (h == nullptr)
        return refuse(109, fn, VCA_LIB_ERR_BUFFER);
    h->capacity = capacity;
    h->scratch =
        static_cast<VCA_TARGET_LIST*>(FASTER_RCNN_COM_alloc_buffer(&window, sizeof(VCA_TARGET_LIST) * FRCNN_FRAMES, 1));
    h->merge = static_cast<VCA_TARGET_LIST*>(FASTER_RCNN_COM_alloc_buffer(&window, sizeof(VCA_TARGET_LIST), 1));
    if (h->scratch == nullptr || h->merge == nullptr)
        return refuse(114, fn, VCA_LIB_ERR_BUFFER);
    const int arrayBytes = static_cast<int>(sizeof(VCA_TARGET) * capacity);
    // Runs one round past FRCNN_FRAMES on purpose: the last round gives the merge list its array.
    for (int i = 0; i <= FRCNN_FRAMES; ++i) {
        VCA_TARGET_LIST* list = i < FRCNN_FRAMES ? &h->scratch[i] : h->merge;
        list->targets = static_cast<VCA_TARGET*>(FASTER_RCNN_COM_alloc_buffer(&window, arrayBytes, 1));
        if (list->targets == nullptr)
            return refuse(114, fn, VCA_LIB_ERR_BUFFER);
    }
    *handle = h;
    return VCA_LIB_OK;
}

// Turns coordinates relative to the processed region into coordinates relative to the full frame,
// in place, so a second call on the same list would shift the boxes again. Without a positive
// width and height the boxes stay as they are, since both are divisors.
extern "C" void FRCNN_OBJ_loc_remap(const FRCNN_OBJ_INFO* info, VCA_TARGET_LIST* lists, int count)
{
    const float w = static_cast<float>(info->width);
    const float h = static_cast<float>(info->height);
    if (w <= 0.0f || h <= 0.0f)
        return;
    // Region origin and size are cut to whole pixels and then down to a multiple of 8. With width
    // 1920, offsetX 0.13 gives 249 and then 248; with scaleX 0.5 the region is 960 wide, so x =
    // 0.5 becomes (248 + 480) / 1920, about 0.379.
    const float ox = static_cast<float>(vez::truncToInt(w * info->offsetX) & ~7);
    const float oy = static_cast<float>(vez::truncToInt(h * info->offsetY) & ~7);
    const float sw = static_cast<float>(vez::truncToInt(w * info->scaleX) & ~7);
    const float sh = static_cast<float>(vez::truncToInt(h * info->scaleY) & ~7);
    for (int k = 0; k < count && k < FRCNN_FRAMES; ++k)
        for (uint32_t i = 0; i < lists[k].count; ++i) {
            VCA_TARGET& t = lists[k].targets[i];
            t.x = (ox + sw * t.x) / w;
            t.y = (oy + sh * t.y) / h;
            t.w = sw * t.w / w;
            t.h = sh * t.h / h;
        }
}

extern "C" void FRCNN_OBJ_spread_lists(VCA_TARGET_LIST* lists, int count, int step)
{
    if (lists == nullptr || step < 1)
        return;
    // Works from the last list back because list i moves up to step * i. With step 2, going
    // forward would write lists 2 and 3 while handling list 1, before they had been read. List 0
    // stays in place.
    for (int i = count - 1; i >= 0; --i) {
        const int to = step * i;
        if (to >= FRCNN_FRAMES || i >= FRCNN_FRAMES)
            continue;
        copyList(&lists[to], lists[i], false);
        // The repeated positions get negated confidences, which tells them apart from the position
        // that holds the result itself.
        for (int k = 1; k < step && to + k < FRCNN_FRAMES; ++k)
            copyList(&lists[to + k], lists[to], true);
    }
}

// Splits a canvas of two pictures side by side: x and width are rescaled to the chosen picture, y
// and height stay. A box with x 0.6 and width 0.2 goes right as x 0.2, width 0.4. A box whose
// right edge is in the left half while its left edge is in the right half matches no branch and is
// dropped.
extern "C" void FRCNN_OBJ_loc_remap_two(const VCA_TARGET* target, VCA_TARGET_LIST* left, VCA_TARGET_LIST* right,
                                        uint32_t capacity)
{
    if (target == nullptr || left == nullptr || right == nullptr) {
        frcnn_error_line(kSource, 498, "FRCNN_OBJ_loc_remap_two");
        return;
    }
    VCA_TARGET t = *target;
    const float x = t.x, x2 = t.x + t.w;
    if (x < kHalf && x2 < kHalf) {
        t.x = 2 * x;
        t.w = 2 * t.w;
        append(left, t, capacity);
    } else if (x >= kHalf && x2 >= kHalf) {
        t.x = 2 * x - 1;
        t.w = 2 * t.w;
        append(right, t, capacity);
    } else if (x < kHalf) {
        // x + x2 is twice the centre, so this asks which picture holds the centre; the part in the
        // other picture is cut off. x 0.4 and width 0.3 sum to 1.1, so the box goes right with x 0
        // and width 2 * 0.7 - 1 = 0.4. An exact tie goes right.
        if (x + x2 < 1.0f) {
            t.x = 2 * x;
            t.w = 1 - 2 * x;
            append(left, t, capacity);
        } else {
            t.x = 0;
            t.w = 2 * x2 - 1;
            append(right, t, capacity);
        }
    }
}

// Picks column and row independently, with q0 top left, q1 top right, q2 bottom left and q3 bottom
// right. A box with x 0.1, y 0.4, width 0.2 and height 0.4 lies in the left column and has its
// centre in the lower row, so q2 gets x 0.2, y 0, width 0.4, height 0.6.
extern "C" void FRCNN_OBJ_loc_remap_four(const VCA_TARGET* target, VCA_TARGET_LIST* q0, VCA_TARGET_LIST* q1,
                                         VCA_TARGET_LIST* q2, VCA_TARGET_LIST* q3, uint32_t capacity)
{
    if (target == nullptr || q0 == nullptr || q1 == nullptr) {
        frcnn_error_line(kSource, 584, "FRCNN_OBJ_loc_remap_four");
        return;
    }
    if (q2 == nullptr || q3 == nullptr) {
        frcnn_error_line(kSource, 585, "FRCNN_OBJ_loc_remap_four");
        return;
    }
    VCA_TARGET t = *target;
    const float x = t.x, y = t.y, x2 = t.x + t.w, y2 = t.y + t.h;
    const bool leftEdgeLeft = x < kHalf, rightEdgeLeft = x2 < kHalf;
    const bool topEdgeTop = y < kHalf, bottomEdgeTop = y2 < kHalf;
    // The limit slightly above one sends a box centred on the middle left and up, whereas the
    // split of two sends such a tie right.
    const bool centreLeft = x + x2 <= kOne;
    const bool centreTop = y + y2 <= kOne;
    // Column: within one half, or across the middle (then by the centre).
    bool left;
    if (leftEdgeLeft == rightEdgeLeft) {
        left = leftEdgeLeft;
        t.x = left ? 2 * x : 2 * x - 1;
        t.w = 2 * t.w;
    } else if (!leftEdgeLeft) {
        return; // right edge left of the left edge
    } else {
        left = centreLeft;
        t.x = left ? 2 * x : 0;
        t.w = left ? 1 - 2 * x : 2 * x2 - 1;
    }
    bool top;
    if (topEdgeTop == bottomEdgeTop) {
        top = topEdgeTop;
        t.y = top ? 2 * y : 2 * y - 1;
        t.h = 2 * t.h;
    } else if (!topEdgeTop) {
        return;
    } else {
        top = centreTop;
        t.y = top ? 2 * y : 0;
        t.h = top ? 1 - 2 * y : 2 * y2 - 1;
    }
    // Catches boxes that came in with a negative size but had both edges in the same half; zero
    // sizes pass.
    if (t.w < 0 || t.h < 0)
        return;
    append(top ? (left ? q0 : q1) : (left ? q2 : q3), t, capacity);
}

extern "C" int FRCNN_OBJ_handle_stich_list_V2(VCA_TARGET_LIST* lists, FRCNN_OBJ_HANDLE* handle, int passes,
                                              int framesPerCall, int step)
{
    if (lists == nullptr || handle == nullptr)
        return VCA_LIB_ERR_NULL;
    VCA_TARGET_LIST* scratch = handle->scratch;
    // The lists are both input and output, so they are first moved to scratch. Otherwise the boxes
    // of pass 0 would land in lists that later passes still have to be read from.
    for (int i = 0; i < FRCNN_FRAMES; ++i) {
        copyList(&scratch[i], lists[i], false);
        lists[i].count = 0;
    }
    // Pictures per canvas. Eight frames, one pass and step 2 give 4, so the pass fills lists 0 to
    // 3 and the caller spreads them over the eight positions. Zero passes give 0 instead of a
    // division by zero.
    const int per = passes * step > 0 ? framesPerCall / (passes * step) : 0;
    for (int i = 0; i < passes && i < FRCNN_FRAMES; ++i)
        for (uint32_t k = 0; k < scratch[i].count; ++k) {
            const VCA_TARGET& t = scratch[i].targets[k];
            if (per == 4 && 4 * i + 3 < FRCNN_FRAMES)
                FRCNN_OBJ_loc_remap_four(&t, &lists[4 * i], &lists[4 * i + 1], &lists[4 * i + 2], &lists[4 * i + 3],
                                         handle->capacity);
            else if (per == 2 && 2 * i + 1 < FRCNN_FRAMES)
                FRCNN_OBJ_loc_remap_two(&t, &lists[2 * i], &lists[2 * i + 1], handle->capacity);
        }
    return VCA_LIB_OK;
}

// Expects five input lists: 0 to 3 belong to single pictures and move to the even positions 0, 2,
// 4 and 6, while list 4 is a canvas whose quadrants fill the odd positions 1, 3, 5 and 7.
extern "C" int FRCNN_OBJ_handle_stich_list_LS(VCA_TARGET_LIST* lists, FRCNN_OBJ_HANDLE* handle, int width, int height)
{
    if (lists == nullptr || handle == nullptr)
        return refuse(828, "FRCNN_OBJ_handle_stich_list_LS", VCA_LIB_ERR_NULL);
    VCA_TARGET_LIST* scratch = handle->scratch;
    for (int i = 0; i < FRCNN_FRAMES; ++i) {
        copyList(&scratch[i], lists[i], false);
        lists[i].count = 0;
    }
    for (int i = 0; i < 4; ++i)
        copyList(&lists[2 * i], scratch[i], false);
    for (uint32_t k = 0; k < scratch[4].count; ++k)
        FRCNN_OBJ_loc_remap_four(&scratch[4].targets[k], &lists[1], &lists[3], &lists[5], &lists[7], handle->capacity);
    // Each odd position then takes over the boxes of the even position before it that it does not
    // already hold; the even lists stay unchanged.
    for (int k = 0; k < 4; ++k)
        FRCNN_OBJ_combine(&lists[2 * k + 1], &lists[2 * k], handle->merge, width, height, handle->capacity);
    return VCA_LIB_OK;
}

// Intersection divided by the area of the first box, not by the union, so argument order matters.
// A 0.2 by 0.2 box inside a 0.4 by 0.4 box gives about 1 when passed first and 0.25 when passed
// second. Boxes that merely touch give 0, and the small constant keeps an empty first box from
// dividing by zero.
extern "C" float FRCNN_OBJ_overlap(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh)
{
    if (bx >= ax + aw || by >= ay + ah || ax >= bx + bw || ay >= by + bh)
        return 0.0f;
    const float iw = (ax + aw < bx + bw ? ax + aw : bx + bw) - (ax > bx ? ax : bx);
    const float ih = (ay + ah < by + bh ? ay + ah : by + bh) - (ay > by ? ay : by);
    return iw * ih / (aw * ah + 1e-7f);
}

// Nonzero means the candidate repeats the kept box. The share is measured on the candidate's area,
// so a small box lying inside a larger kept one counts as a repeat. The threshold follows the
// candidate's type; the kept box's type is not looked at.
extern "C" int FRCNN_OBJ_get_samll_obj(const VCA_TARGET* kept, const VCA_TARGET* candidate, int width, int height)
{
    if (kept == nullptr || candidate == nullptr)
        return refuse(217, "FRCNN_OBJ_get_samll_obj", VCA_LIB_ERR_NULL);
    const VCA_TARGET& c = *candidate;
    const float ov = FRCNN_OBJ_overlap(c.x, c.y, c.w, c.h, kept->x, kept->y, kept->w, kept->h);
    switch (c.type) {
    case 1:
    case 9:
        return ov > 0.2f;
    case 2:
        // Type 2 boxes under 32 pixels in either direction need more than 0.8 of their area
        // covered, larger ones more than 0.4. At width 1280, a box 0.02 wide is 25 pixels and
        // falls under the stricter limit.
        if (vez::truncToInt(width * c.w) >= 32 && vez::truncToInt(height * c.h) >= 32)
            return ov > 0.4f;
        return ov > 0.8f;
    case 16:
        return ov > 0.4f;
    // Other types are never treated as repeats, so combine adds them whenever there is room.
    default:
        return 0;
    }
}

// Returns 1 when more than 0.4 of b's area lies inside a and both share type and subtype, for
// types 2 and 16 alone. A zero flag is refused just like a null pointer.
extern "C" int FRCNN_OBJ_check_diff_obj(const VCA_TARGET* a, const VCA_TARGET* b, int flag)
{
    if (a == nullptr || b == nullptr || flag == 0)
        return refuse(305, "FRCNN_OBJ_check_diff_obj", VCA_LIB_ERR_NULL);
    if (a->type == b->type && a->subType == b->subType && (b->type == 2 || b->type == 16))
        return FRCNN_OBJ_overlap(b->x, b->y, b->w, b->h, a->x, a->y, a->w, a->h) > 0.4f;
    return 0;
}

// Adds to dst the src targets that repeat none of its own. They are gathered in merge first, so
// src targets are compared with dst's original entries and not with each other. merge is emptied
// at the start and must be a different list from the other two.
extern "C" int FRCNN_OBJ_combine(VCA_TARGET_LIST* dst, const VCA_TARGET_LIST* src, VCA_TARGET_LIST* merge, int width,
                                 int height, uint32_t capacity)
{
    if (dst == nullptr || src == nullptr || merge == nullptr)
        return refuse(417, "FRCNN_OBJ_combine", VCA_LIB_ERR_NULL);
    const uint32_t n = dst->count;
    merge->count = 0;
    for (uint32_t s = 0; s < src->count; ++s) {
        bool duplicate = false;
        for (uint32_t d = 0; d < n && !duplicate; ++d)
            duplicate = FRCNN_OBJ_get_samll_obj(&dst->targets[d], &src->targets[s], width, height) != 0;
        if (!duplicate && merge->count < capacity) {
            VCA_TARGET t = src->targets[s];
            t.mergeMark = VCA_TARGET_MERGED;
            merge->targets[merge->count++] = t;
        }
    }
    // When dst fills up, its own targets stay and the remaining additions are dropped.
    for (uint32_t m = 0; m < merge->count && dst->count < capacity; ++m)
        dst->targets[dst->count++] = merge->targets[m];
    return VCA_LIB_OK;
}

extern "C" int FRCNN_OBJ_Process(FRCNN_OBJ_HANDLE* handle, FRCNN_OBJ_INFO* info, int passes, int framesPerCall,
                                 int mode)
{
    if (handle == nullptr || info == nullptr)
        return refuse(1067, "FRCNN_OBJ_Process", VCA_LIB_ERR_NULL);
    const int e = stepOf(*info, framesPerCall);
    // Reached with batch type 0 and a framesPerCall of zero or less; the step is a divisor further
    // down.
    if (e <= 0)
        return VCA_LIB_ERR_PARAM;
    switch (mode) {
    case FRCNN_MODE_SINGLE:
        for (auto* lists : info->classes) {
            // Remapping before spreading touches each pass's list once, and the copies inherit the
            // finished coordinates.
            FRCNN_OBJ_loc_remap(info, lists, passes);
            FRCNN_OBJ_spread_lists(lists, passes, e);
        }
        return VCA_LIB_OK;
    case FRCNN_MODE_NO_SPLIT:
        for (auto* lists : info->classes) {
            FRCNN_OBJ_spread_lists(lists, framesPerCall / e, e);
            FRCNN_OBJ_loc_remap(info, lists, 8);
        }
        return VCA_LIB_OK;
    case FRCNN_MODE_SPLIT:
    case 2:
        for (auto* lists : info->classes) {
            // Order matters: the split must come first because the region remap expects
            // coordinates within one picture, not within the canvas. Spreading then makes
            // independent copies, so the remap has to run over all the frame positions.
            FRCNN_OBJ_handle_stich_list_V2(lists, handle, passes, framesPerCall, e);
            FRCNN_OBJ_spread_lists(lists, framesPerCall / e, e);
            FRCNN_OBJ_loc_remap(info, lists, framesPerCall);
        }
        return VCA_LIB_OK;
    // The step is fixed at 2 here, whatever the batch type says. Class list 1 is spread in the
    // usual way, while class list 2 gets its odd positions from the canvas pass instead of from
    // negated copies. Class list 0 is left alone.
    case FRCNN_MODE_QUADRANT: {
        FRCNN_OBJ_spread_lists(info->classes[1], passes, 2);
        FRCNN_OBJ_loc_remap(info, info->classes[1], framesPerCall);
        const int w =
            vez::truncToInt(static_cast<float>(vez::truncToInt(info->width * info->scaleX) & ~1) / info->procScale) &
            ~1;
        FRCNN_OBJ_handle_stich_list_LS(info->classes[2], handle, w, 0);
        FRCNN_OBJ_loc_remap(info, info->classes[2], framesPerCall);
        return VCA_LIB_OK;
    }
    default:
        VEZ_FASTER_RCNN_DEBUG_PRT(2, 2, "[FRCNN_OBJ_Process]err obj mode  \r\n", 0);
        return 0;
    }
}
