// Correlation tracker interface: memory and handle, presets, the two areas' layout, learning,
// the per-area search and the fusion of the two area results.
#include "ccsk_face.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace fd::ccsk;

namespace {

// Both areas must reach this value on their own; one weak area leaves the object without a model.
constexpr float kMinSelfPeak = 0.85f;

// Row n - 1 belongs to preset n. As used below, p0 widens the search window, p5 sets how far the
// two estimates may lie apart, p8 is the lowest confidence for any output, p9 the one that settles
// a disagreement (0 for no output), p10 the one a lone area needs, and p12 asks for both areas.
const CCSK_PARAM kPresets[10] = {
    {1.0f, 0.001f, 0.05f, 0.07f, 0.2f, 0.5f, 0.95f, 1, 800, 0, 700, 0, 1, 1.0f},
    {1.0f, 0.001f, 0.05f, 0.1f, 0.15f, 0.5f, 0.95f, 1, 700, 0, 700, 0, 1, 1.0f},
    {1.0f, 0.001f, 0.05f, 0.1f, 0.1f, 0.8f, 0.95f, 1, 600, 0, 700, 0, 1, 1.0f},
    {1.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.0f, 0.95f, 1, 500, 0, 700, 0, 1, 1.0f},
    {1.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.2f, 0.95f, 1, 350, 0, 700, 1, 0, 1.0f},
    {1.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.2f, 0.9f, 1, 350, 0, 700, 1, 0, 1.0f},
    {1.0f, 0.0001f, 0.15f, 0.3f, 0.05f, 1.5f, 0.85f, 1, 350, 500, 700, 1, 0, 1.0f},
    {2.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.2f, 0.8f, 2, 350, 0, 700, 1, 0, 1.0f},
    {2.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.2f, 0.75f, 2, 350, 500, 700, 1, 1, 1.0f},
    {2.0f, 0.0001f, 0.15f, 0.3f, 0.05f, 1.5f, 0.75f, 2, 350, 500, 700, 1, 0, 1.0f},
};

// Decides both the placement of the areas and the ratio for larger objects, so the two stay in
// step.
bool split_vertically(uint32_t kind)
{
    return kind == 64 || kind == 80;
}

bool aligned(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) % kAlign == 0;
}

bool image_ok(const CCSK_IMAGE* image)
{
    return image != nullptr && image->color != nullptr && image->gray != nullptr;
}

// The lost flag outlives this frame: it is cleared when the object is modelled again or cancelled,
// and until then the fusion step credits a remaining lone area with 200.
void lose(CCSK_OBJ_STATE& s, CCSK_AREA& a)
{
    a.valid = 0;
    a.conf = 0;
    s.lost = 1;
}

// Sizes of one area around its centre (layout mode 1).
void size_area(CCSK_AREA& a, int win, int half, float e, float ratio, float size, int width, int height)
{
    // The window must fit around the centre on all four sides, so the nearest border limits it.
    // With half 17, e 2 and the centre at column 25, the wanted 34 shrinks to 25; the patch
    // becomes 25, the window 50 and the ratio 25 / 34 of the normal one.
    const int reach = std::min({win, a.cx, width - 1 - a.cx, a.cy, height - 1 - a.cy});
    const float full = float(half) * e;
    // A half size of 0 would divide by zero, so the ratio is then 0.
    a.ratio = full == 0.0f ? 0.0f : std::min(float(reach) / full, 1.0f) * ratio;
    a.patchW = a.patchH = int(2.0f * float(reach) / e + 0.001f);
    a.windowW = a.windowH = int(float(a.patchW) * e + 0.001f);
    a.halfGridX = a.halfGridY = cn::kGrid / 2;
    a.gridCols = a.gridRows = cn::kGrid;
    a.size = size;
}

} // namespace

namespace fd::ccsk {

bool self_peak_learned(float peak)
{
    return peak >= kMinSelfPeak;
}

int32_t confidence(float peak, float selfPeak)
{
    // A peak of 0.72 against a self-response of 0.9 gives 800. The added 0.001 keeps a product
    // just below a whole number from being cut to the one before.
    const float c = selfPeak > 0.0f ? peak * 1000.0f / selfPeak + 0.001f : 0.0f;
    // Clamped first, because converting a float outside the integer's range is undefined.
    return std::isfinite(c) ? int32_t(std::clamp(c, -1.0e6f, 1.0e6f)) : 0;
}

} // namespace fd::ccsk

// Presets count from 1; 0, 11 and other values outside 1 to 10 fall back to preset 5.
extern "C" void CCSK_set_param_thr(uint32_t preset, CCSK_PARAM* params)
{
    *params = kPresets[(preset >= 1 && preset <= 10 ? preset : 5) - 1];
}

// Hands out consecutive zeroed pieces of one region. On failure the cursor does not move, and
// there is no way to give back a single piece.
extern "C" void* CCSK_alloc_buf(CCSK_BUF* buf, uint32_t size, uint32_t alignment)
{
    if (buf == nullptr || alignment == 0)
        return nullptr;
    const uintptr_t cursor = reinterpret_cast<uintptr_t>(buf->cursor);
    const uintptr_t at = (cursor + alignment - 1) / alignment * alignment;
    const uintptr_t end = reinterpret_cast<uintptr_t>(buf->end);
    // The first test catches an address that wrapped around while being rounded up. The end must
    // be compared before the subtraction, which is unsigned and would otherwise give a huge
    // remainder.
    if (at < cursor || at > end || end - at < size)
        return nullptr;
    uint8_t* p = reinterpret_cast<uint8_t*>(at);
    // The handle relies on this: a zeroed state means no object and no valid area until the first
    // model.
    std::memset(p, 0, size);
    buf->cursor = p + size;
    return p;
}

// Mode 2 resizes one area and keeps its centre; any other mode lays out both areas from the object
// rectangle. The size must be above 0 then, as the offsets are divided by it.
extern "C" void CCSK_cal_area_rect(uint32_t width, uint32_t height, uint32_t mode, uint32_t area, CCSK_OBJ_STATE* state)
{
    CCSK_OBJ_STATE& s = *state;
    const float e = 1.0f + s.param.p0;
    if (mode == 2) {
        CCSK_AREA& a = s.area[area & 1];
        // Rounding the half size keeps the patch even: 57.5 x 0.3 gives 17, so the patch is 34
        // and, with p0 = 1, the window 68.
        a.patchW = a.patchH = 2 * int(s.size * a.ratio + 0.5f + 0.001f);
        a.windowW = a.windowH = int(float(a.patchW) * e + 0.001f);
        return;
    }
    const int cx = s.x + s.w / 2, cy = s.y + s.h / 2;
    const int half = int(s.size * s.ratio + 0.001f);
    const int win = int(e * float(half) + 0.001f);
    CCSK_AREA &a0 = s.area[0], &a1 = s.area[1];
    if (split_vertically(s.kind)) {
        // The two areas meet a fifth of the height above the centre, then each is moved if needed
        // to stay inside the rectangle.
        const float m = float(cy) - 0.2f * float(s.h);
        a0.cx = a1.cx = cx;
        a0.cy = std::max(int(m - float(half) + 0.001f), s.y + half);
        a1.cy = std::min(int(m + float(half) + 0.001f), s.y + s.h - half);
        s.separation = a1.cy - a0.cy;
    } else {
        // Side by side, the areas rest on the lower edge and meet at the centre column. An 80 by
        // 80 box at (100, 60) with half 17 gives centres 123 and 157 and a separation of 34.
        a0.cy = a1.cy = s.y + s.h - half;
        a0.cx = std::max(s.x + half, cx - half);
        a1.cx = std::min(s.x + s.w - half, cx + half);
        s.separation = a1.cx - a0.cx;
    }
    for (CCSK_AREA* a : {&a0, &a1})
        size_area(*a, win, half, e, s.ratio, s.size, int(width), int(height));
    // Stored in units of the size, so the way from an area back to the object's centre grows and
    // shrinks with it: (140 - 123) / 57.5 is about 0.3.
    s.offset[0] = float(cx - a0.cx) / s.size;
    s.offset[1] = float(cy - a0.cy) / s.size;
    s.offset[2] = float(cx - a1.cx) / s.size;
    s.offset[3] = float(cy - a1.cy) / s.size;
    // The size is capped and says little about large boxes; these factors bring back the full
    // extent, about 1.39 for a width of 80.
    s.widthFactor = float(s.w) / s.size;
    s.heightFactor = float(s.h) / s.size;
}

extern "C" void CCSK_area_train(const CCSK_IMAGE* image, uint32_t, uint32_t area, uint32_t mode, void* handle)
{
    Handle& h = handle_of(handle);
    CCSK_OBJ_STATE& s = h.obj;
    CCSK_AREA& a = s.area[area & 1];
    const cn::Picture pic = picture_of(*image);
    const bool update = mode == kTrainUpdate;
    const int left = a.cx - a.windowW / 2, top = a.cy - a.windowH / 2;
    // An update is skipped when the window has moved too close to the border. A new model needs no
    // such test because the layout has already limited its reach.
    if (update &&
        (left < 1 || a.cx + a.windowW / 2 >= pic.width - 1 || top < 1 || a.cy + a.windowH / 2 >= pic.height - 1))
        return;
    const CCSK_PARAM& p = s.param;
    const cn::TrainRule rule{update, p.p3, p.p2, p.p7, p.p11 == 1};
    const bool bothValid = s.area[0].valid == 1 && s.area[1].valid == 1;
    const float peak = cn::train(pic, left, top, a.windowW, a.windowH, h.model[area & 1], h.tables, rule, bothValid,
                                 *static_cast<cn::Scratch*>(h.scratch));
    // The self-response is measured for a new model only, so confidences after an update still
    // refer to the first learning.
    if (!update)
        a.selfPeak = peak;
}

// Moves the area by the hint, fits a window there, and searches it with the learned model. The
// caller must have checked that the area is valid.
extern "C" void CCSK_area_track(const CCSK_IMAGE* image, uint32_t, uint32_t area, void* handle)
{
    Handle& h = handle_of(handle);
    CCSK_OBJ_STATE& s = h.obj;
    CCSK_AREA& a = s.area[area & 1];
    const cn::Picture pic = picture_of(*image);
    // Saved before the hint is added, so the movement reported later covers both the hint and the
    // found shift.
    a.prevX = a.cx;
    a.prevY = a.cy;
    a.motionX = s.useMotion == 1 ? s.hintX : 0;
    a.motionY = s.useMotion == 1 ? s.hintY : 0;
    a.cx += a.motionX;
    a.cy += a.motionY;
    a.predX = a.cx;
    a.predY = a.cy;
    int left = 0, top = 0;
    if (!fit_window(a, pic.width, pic.height, left, top)) {
        lose(s, a);
        return;
    }
    // Fitting may have moved the window, and the peak is measured from the window's centre, so the
    // centre has to be taken from it again.
    a.cx = left + a.windowW / 2;
    a.cy = top + a.windowH / 2;
    const cn::Peak peak = cn::search(pic, left, top, a.windowW, a.windowH, h.model[area & 1], h.tables,
                                     *static_cast<cn::Scratch*>(h.scratch));
    // Cell 15 of the 32 means no shift. In a window of 68 a cell is 2.125 pixels, so a peak at 17
    // gives 4.25, which moves the centre by 4.
    a.lastDx = (peak.x + 1.0f) * float(a.windowW) / 32.0f - float(a.windowW) / 2.0f;
    a.lastDy = (peak.y + 1.0f) * float(a.windowH) / 32.0f - float(a.windowH) / 2.0f;
    a.cx += int(a.lastDx + 0.001f);
    a.cy += int(a.lastDy + 0.001f);
    a.conf = confidence(peak.value, a.selfPeak);
}

// Fuses the two areas into one rectangle, or reports the old rectangle as invalid. Run it after
// the area searches, as it reads their centres and confidences.
extern "C" void CCSK_pro_res(void* handle, uint32_t, CCSK_OBJ_TRACK* obj, uint32_t width, uint32_t height)
{
    CCSK_OBJ_STATE& s = handle_of(handle).obj;
    CCSK_AREA &a0 = s.area[0], &a1 = s.area[1];
    const CCSK_PARAM& p = s.param;
    CCSK_OBJ_TRACK& t = *obj;
    t.valid = 0;
    t.confidence = 0;
    t.x = s.x;
    t.y = s.y;
    t.w = s.w;
    t.h = s.h;
    t.mx = t.my = 0.0f;
    t.type = s.type;
    // Set back only at the very end. After any early return the object counts as inactive, and
    // CCSK_is_model asks for a new model.
    s.state = 0;
    // Copied because the areas' own confidences may be changed below, while the choices and
    // weights must use the searched values.
    const int32_t c0 = a0.conf, c1 = a1.conf;
    const int32_t best = std::max(c0, c1);
    // Objects with a shorter side up to 63 have the ratio 0.5 and need 700 even if the preset
    // would accept less.
    if (best < p.p8 || (p.p12 == 1 && !(a0.valid && a1.valid)) || (best < 700 && s.ratio > 0.49f))
        return;
    auto centre = [&s](const CCSK_AREA& a, int k, int axis) {
        return int(float(axis == 0 ? a.cx : a.cy) + s.size * s.offset[2 * k + axis] + 0.001f);
    };
    const int X0 = centre(a0, 0, 0), Y0 = centre(a0, 0, 1), X1 = centre(a1, 1, 0), Y1 = centre(a1, 1, 1);
    if (a0.valid && a1.valid) {
        // With size 57.5, ratio 0.3 and p5 = 1.2 the estimates may lie 20.7 pixels apart, and half
        // as much vertically.
        const float d = s.size * s.ratio * p.p5;
        const int distance = int(std::sqrt(float((X0 - X1) * (X0 - X1) + (Y0 - Y1) * (Y0 - Y1))) + 0.001f);
        if (float(distance) > d || float(std::abs(Y0 - Y1)) > d / 2.0f) {
            if (p.p9 == 0 || (c0 < p.p9 && c1 < p.p9))
                return;
            // Area 0 wins a tie. The winner has passed p9 and is not tested against p10, so 530
            // can be accepted under preset 7 although a lone area would need 700.
            CCSK_AREA& loser = c0 >= p.p9 && c1 <= c0 ? a1 : a0;
            loser.valid = 0;
            loser.conf = 0;
        }
    } else if (a0.valid || a1.valid) {
        CCSK_AREA& only = a0.valid ? a0 : a1;
        // The other area was lost at some point since modelling, so the remaining one is credited:
        // 520 becomes 720 and passes a limit of 700.
        if (s.lost)
            only.conf += 200;
        if (only.conf < p.p10)
            return;
    } else {
        return;
    }
    // Weights: both areas by their confidences unless one is far stronger; a single area
    // (also the winner of a disagreement) alone.
    float w0 = 0.0f, w1 = 1.0f;
    // Validity is tested again because a disagreement may have removed one area above.
    if (a0.valid && a1.valid) {
        if (c1 > 600 && c1 > c0 + 300) {
            w0 = 0.0f;
        } else if (c0 > 600 && c0 > c1 + 300) {
            w0 = 1.0f;
        } else {
            // 650 and 950 are not more than 300 apart, so they share: area 0 gets 650 / 1,600,
            // about 0.41.
            w0 = c0 + c1 > 0 ? float(c0) / float(c0 + c1) : 0.5f;
        }
        w1 = 1.0f - w0;
    } else if (a0.valid) {
        w0 = 1.0f;
        w1 = 0.0f;
    }
    t.mx = w1 * float(a1.cx - a1.prevX) + w0 * float(a0.cx - a0.prevX);
    t.my = w1 * float(a1.cy - a1.prevY) + w0 * float(a0.cy - a0.prevY);
    const int X = int(w1 * float(X1) + w0 * float(X0) + 0.001f), Y = int(w1 * float(Y1) + w0 * float(Y0) + 0.001f);
    // The half extent is cut at the nearer border so that the box stays centred: a width of 80 at
    // column 300 of 320 gives 19 instead of 40. It is at least 1.
    auto half = [](float extent, int at, int limit) {
        int v = int(extent * 0.5f + 0.001f);
        v = std::min({v, at, limit - 1 - at});
        return std::max(v, 1);
    };
    const int hw = half(s.size * s.widthFactor, X, int(width)), hh = half(s.size * s.heightFactor, Y, int(height));
    // Written to the state as well, so that the next call starts from it if it finds nothing.
    s.x = t.x = X - hw;
    s.y = t.y = Y - hh;
    s.w = t.w = 2 * hw + 1;
    s.h = t.h = 2 * hh + 1;
    // The added 200 can lift a lone area past the scale, so 1,150 is reported as 1,000.
    t.confidence = uint32_t(std::clamp(std::max(a0.conf, a1.conf), 0, 1000));
    t.valid = 1;
    s.counter += 1;
    s.state = 1;
}

extern "C" uint32_t VEZ_TRACK_CCSK_GetVersion(void)
{
    return VEZ_TRACK_CCSK_VERSION;
}

extern "C" uint32_t VEZ_TRACK_CCSK_GetMemSize(const void* owner, VEZ_TRACK_MEM_TAB* tab)
{
    if (owner == nullptr || tab == nullptr)
        return VEZ_TRACK_CCSK_ERR_NULL;
    // Size, alignment, space and attribute are filled in, while the base and reserved values
    // already in the table are kept.
    tab->entry[0] = {VEZ_TRACK_CCSK_HANDLE_BYTES, kAlign, 3, 1, tab->entry[0].base, tab->entry[0].reserved};
    tab->entry[1] = {VEZ_TRACK_CCSK_SCRATCH_BYTES, kAlign, 5, 0, tab->entry[1].base, tab->entry[1].reserved};
    tab->entry[2].size = 0;
    return 1;
}

extern "C" uint32_t VEZ_TRACK_CCSK_Create(const void* owner, const VEZ_TRACK_MEM_TAB* tab, void** handle)
{
    if (owner == nullptr || tab == nullptr || handle == nullptr || tab->entry[0].base == nullptr ||
        tab->entry[1].base == nullptr)
        return VEZ_TRACK_CCSK_ERR_NULL;
    // Entry 1 is used directly and its size has to be checked here. The size of entry 0 is tested
    // when the handle is carved from it.
    if (!aligned(tab->entry[0].base) || !aligned(tab->entry[1].base) || tab->entry[1].size < sizeof(cn::Scratch))
        return VEZ_TRACK_CCSK_ERR_ALIGN;
    uint8_t* base = static_cast<uint8_t*>(tab->entry[0].base);
    CCSK_BUF region{base, base + tab->entry[0].size, base};
    void* carved = CCSK_alloc_buf(&region, sizeof(Handle), kAlign);
    if (carved == nullptr)
        return VEZ_TRACK_CCSK_ERR_ALIGN;
    Handle& h = *static_cast<Handle*>(carved);
    // The scratch is borrowed for the life of the handle, so its block must stay allocated, and
    // calls on the same handle must not overlap. Building the tables already uses it.
    h.scratch = tab->entry[1].base;
    cn::make_tables(h.tables, static_cast<cn::Scratch*>(h.scratch)->work);
    *handle = &h;
    return 1;
}

// A return of 1 means the arguments were usable; whether there is now an object to track is told
// by obj->modelled.
extern "C" uint32_t VEZ_TRACK_CCSK_ObjModel(void* handle, const CCSK_IMAGE* image, CCSK_OBJ_MODEL* obj, uint32_t)
{
    if (handle == nullptr || !image_ok(image) || obj == nullptr)
        return VEZ_TRACK_CCSK_ERR_NULL;
    Handle& h = handle_of(handle);
    CCSK_OBJ_STATE& s = h.obj;
    obj->modelled = 0;
    // Forgets the previous object at once, even if the new one is refused below. The parameters
    // and the rectangle must be set after this.
    std::memset(&s, 0, sizeof s);
    CCSK_set_param_thr(obj->preset, &s.param);
    s.kind = obj->kind;
    s.type = obj->type;
    s.x = obj->x;
    s.y = obj->y;
    s.w = obj->w;
    s.h = obj->h;
    // The test below subtracts the extent from the frame size instead of adding it to the
    // position, so large coordinates cannot overflow.
    const int width = uint16_t(image->width), height = uint16_t(image->height);
    // A rectangle that is not inside the frame gets no model.
    if (s.w <= 0 || s.h <= 0 || s.x < 0 || s.y < 0 || s.x > width - s.w || s.y > height - s.h)
        return 1;
    const int side = std::min(s.w, s.h);
    // The cap keeps a window within 115 pixels at the largest ratio of 0.5: the size is at most
    // 57.5 when p0 is 1 and about 38.3 when it is 2.
    s.size = std::min(float(side), 115.0f / (1.0f + s.param.p0));
    s.ratio = side <= 63 ? 0.5f : (split_vertically(s.kind) ? 0.4f : 0.3f);
    CCSK_cal_area_rect(uint32_t(width), uint32_t(height), 1, 0, &s);
    for (uint32_t k = 0; k < 2; ++k) {
        CCSK_area_train(image, 0, k, kTrainNew, handle);
        CCSK_AREA& a = s.area[k];
        // The first weak area ends the attempt, with the state still 0 and modelled still 0.
        if (!self_peak_learned(a.selfPeak))
            return 1;
        a.valid = 1;
        a.conf = 1000;
    }
    s.state = 1;
    s.counter = 0;
    obj->modelled = 1;
    return 1;
}

extern "C" uint32_t VEZ_TRACK_CCSK_ObjTrack(void* handle, const CCSK_IMAGE* image, CCSK_OBJ_TRACK* obj)
{
    if (handle == nullptr || !image_ok(image) || obj == nullptr)
        return VEZ_TRACK_CCSK_ERR_NULL;
    CCSK_OBJ_STATE& s = handle_of(handle).obj;
    // Motion settings are stored first because each area search reads them from the state.
    s.extra = obj->extra;
    s.useMotion = obj->useMotion;
    s.hintX = obj->dx;
    s.hintY = obj->dy;
    if (s.area[0].valid == 1)
        CCSK_area_track(image, 0, 0, handle);
    if (s.state != 0 && s.area[1].valid == 1)
        CCSK_area_track(image, 0, 1, handle);
    // Called even if no area was searched, so the output always gets defined values.
    CCSK_pro_res(handle, 0, obj, uint16_t(image->width), uint16_t(image->height));
    return 1;
}

// Clears the object state only; tables, configuration and scratch stay usable, and the next object
// can be modelled without a new Create.
extern "C" uint32_t VEZ_TRACK_CCSK_Cancle(uint32_t index, void* handle)
{
    if (handle == nullptr || index != 0)
        return VEZ_TRACK_CCSK_ERR_NULL;
    std::memset(&handle_of(handle).obj, 0, sizeof(CCSK_OBJ_STATE));
    return 1;
}

extern "C" uint32_t VEZ_TRACK_CCSK_SetConfig(void* handle, uint32_t key, uint32_t value)
{
    if (handle == nullptr || value == 0)
        return VEZ_TRACK_CCSK_ERR_NULL;
    if (key == VEZ_TRACK_CCSK_CONFIG_A)
        handle_of(handle).config[0] = value;
    else if (key == VEZ_TRACK_CCSK_CONFIG_B)
        handle_of(handle).config[1] = value;
    // An unknown key changes nothing and is still answered with 1.
    return 1;
}

extern "C" uint32_t VEZ_TRACK_CCSK_GetConfig(void* handle, uint32_t, void* value)
{
    return handle == nullptr || value == nullptr ? VEZ_TRACK_CCSK_ERR_NULL : 1;
}

// Gives each area's patch as left, top, right and bottom. A lost area is reported too, so the
// valid flags have to be read along with the rectangles.
extern "C" uint32_t VEZ_TRACK_CCSK_GetObjInf(void* handle, uint32_t width, uint32_t height, uint32_t index,
                                             uint32_t valid[2], int32_t rect[8])
{
    if (handle == nullptr || valid == nullptr || rect == nullptr)
        return VEZ_TRACK_CCSK_ERR_NULL;
    if (index != 0)
        return VEZ_TRACK_CCSK_ERR_INDEX;
    const CCSK_OBJ_STATE& s = handle_of(handle).obj;
    auto clip = [](int v, uint32_t limit) {
        // The limit is cut to 65,535 before it becomes an int, so a huge value cannot turn
        // negative. With a width of 320 a right edge at 330 becomes 319, and a limit of 0 gives 0.
        return std::clamp(v, 0, std::max(int(std::min<uint32_t>(limit, 65535)) - 1, 0));
    };
    for (int k = 0; k < 2; ++k) {
        const CCSK_AREA& a = s.area[k];
        valid[k] = a.valid;
        rect[4 * k] = clip(a.cx - a.patchW / 2, width);
        rect[4 * k + 1] = clip(a.cy - a.patchH / 2, height);
        rect[4 * k + 2] = clip(a.cx + a.patchW / 2, width);
        rect[4 * k + 3] = clip(a.cy + a.patchH / 2, height);
    }
    return 1;
}
