// Colour-names correlation-filter tracker interface: memory and handle, presets, placement of
// the two areas, the object model, the area searches and the rules that turn the two area
// results into the object's result.
#include "ccsk_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vez::ccsk;

namespace {

// Follows one object as two square areas that are searched separately and then merged into one
// box. Create builds the handle in memory sized by GetMemSize, ObjModel places and trains both
// areas, and ObjTrack moves them and passes their centres and scores to pro_res. The object state
// in the handle carries the areas, the current box and lastOk from call to call. ObjModel must run
// before ObjTrack, since areas that are not valid give no track.
constexpr int32_t kErrNull = int32_t(VEZ_TRACK_CCSK_ERR_NULL);
constexpr float kMinQuality = 0.85f;

const Param kPresets[10] = {
    {1.0f, 0.001f, 0.05f, 0.07f, 0.2f, 0.5f, 0.95f, 1, 800, 0, 700, 0, 1, 1},
    {1.0f, 0.001f, 0.05f, 0.1f, 0.15f, 0.5f, 0.95f, 1, 700, 0, 700, 0, 1, 1},
    {1.0f, 0.001f, 0.05f, 0.1f, 0.1f, 0.8f, 0.95f, 1, 600, 0, 700, 0, 1, 1},
    {1.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.0f, 0.95f, 1, 500, 0, 700, 0, 1, 1},
    {1.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.2f, 0.95f, 1, 350, 0, 700, 1, 0, 1},
    {1.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.2f, 0.9f, 1, 350, 0, 700, 1, 0, 1},
    {1.0f, 0.0001f, 0.15f, 0.3f, 0.05f, 1.5f, 0.85f, 1, 350, 500, 700, 1, 0, 1},
    {2.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.2f, 0.8f, 2, 350, 0, 700, 1, 0, 1},
    {2.0f, 0.0001f, 0.075f, 0.15f, 0.1f, 1.2f, 0.75f, 2, 350, 500, 700, 1, 1, 1},
    {2.0f, 0.0001f, 0.15f, 0.3f, 0.05f, 1.5f, 0.75f, 2, 350, 500, 700, 1, 0, 1},
};

void set_param_thr(int32_t preset, Param& out)
{
    // Presets count from 1; a number outside 1 to 10 falls back to preset 5.
    out = kPresets[(preset >= 1 && preset <= 10 ? preset : 5) - 1];
}

bool upright_class(int32_t classCode)
{
    return classCode == 48 || classCode == 64 || classCode == 80 || classCode == 96 || classCode == 112;
}

Handle* as_handle(VEZ_TRACK_CCSK_HANDLE handle)
{
    return static_cast<Handle*>(handle);
}

bool image_ok(const CCSK_IMAGE* image)
{
    return image != nullptr && image->colour != nullptr && image->grey != nullptr;
}

// Size of an area around its centre (kind 1: from the reach, clipped to the frame).
void size_area(Area& a, int reach, int radius, float padding, float areaFactor, float baseSize, int width, int height)
{
    // The half-size e is the reach or the distance to the nearest frame edge, whichever is
    // smaller. With reach 40, padding 1 and a centre 30 pixels from the left edge, e is 30, qw 30
    // and pw 60. The added 0.001 stops a product just below a whole number from losing a pixel
    // when truncated.
    const int e = std::min({reach, a.cx, width - 1 - a.cx, a.cy, height - 1 - a.cy});
    a.qw = a.qh = int(float(e) * 2.0f / (padding + 1.0f) + 0.001f);
    a.pw = a.ph = int(float(a.qw) * (padding + 1.0f) + 0.001f);
    // Clipping at the edge shrinks the scale in proportion: radius 20, padding 1 and e 30 give 30
    // / 40, so an area factor of 0.5 becomes 0.375. Radius 0 would divide by zero.
    a.scaleFactor = radius == 0 ? 0.0f : std::min(float(e) / (float(radius) * (padding + 1.0f)), 1.0f) * areaFactor;
    a.halfW = a.halfH = 16;
    a.tw = a.th = kGrid;
    a.baseSize = baseSize;
}

// CCSK_cal_area_rect, kind 1: places both areas inside the model box.
void cal_area_rect(ObjState& s, int width, int height)
{
    const float padding = s.param.padding;
    const int cx = s.x + s.w / 2, cy = s.y + s.h / 2;
    const int r = int(s.areaFactor * s.baseSize + 0.001f);
    const int reach = int(float(r) * (padding + 1.0f) + 0.001f);
    Area &a0 = s.area[0], &a1 = s.area[1];
    if (upright_class(s.classCode)) {
        const float yc = float(cy) - 0.2f * float(s.h);
        a0.cx = a1.cx = cx;
        // Area 0 is the upper one. In a box 100 high at y 100 with r 20, yc is 130: area 0 aims
        // for 110 but is held at 120 to stay inside the box, and area 1 lands at 150.
        a0.cy = std::max(int(yc - float(r) + 0.001f), s.y + r);
        a1.cy = std::min(int(yc + float(r) + 0.001f), s.y + s.h - r);
        s.areaDistance = a1.cy - a0.cy;
    } else {
        // Side by side, both areas rest on the lower edge of the box. A box 100 wide at x 50 with
        // r 20 puts them at x 80 and 120.
        a0.cy = a1.cy = s.y + s.h - r;
        a0.cx = std::max(cx - r, s.x + r);
        a1.cx = std::min(cx + r, s.x + s.w - r);
        s.areaDistance = a1.cx - a0.cx;
    }
    for (Area* a : {&a0, &a1})
        size_area(*a, reach, r, padding, s.areaFactor, s.baseSize, width, height);
    // The vectors from area centre to box centre are kept in units of baseSize; estimate() in
    // pro_res multiplies them back. A gap of 30 pixels at baseSize 40 is stored as 0.75.
    s.offset[0] = float(cx - a0.cx) / s.baseSize;
    s.offset[1] = float(cy - a0.cy) / s.baseSize;
    s.offset[2] = float(cx - a1.cx) / s.baseSize;
    s.offset[3] = float(cy - a1.cy) / s.baseSize;
    s.offset[4] = float(s.w) / s.baseSize;
    s.offset[5] = float(s.h) / s.baseSize;
}

// CCSK_area_track: moves the area by the expected motion, keeps its window inside the frame
// (or drops it at the border) and searches it.
void area_track(const CCSK_IMAGE& image, int index, Handle& h)
{
    ObjState& s = h.obj;
    Area& a = s.area[index];
    const int width = uint16_t(image.width), height = uint16_t(image.height);
    // Saved before the prediction is added, so the displacement in pro_res covers prediction,
    // window shift and measured motion together.
    a.prevCx = a.cx;
    a.prevCy = a.cy;
    a.predDx = s.predValid == 1 ? s.predDx : 0;
    a.predDy = s.predValid == 1 ? s.predDy : 0;
    a.cx += a.predDx;
    a.cy += a.predDy;
    a.predCx = a.cx;
    a.predCy = a.cy;
    int left = 0, top = 0;
    // An area whose window cannot be fitted is dropped, and ObjTrack skips it until a new model is
    // made. borderLost lets pro_res raise the score of the remaining area.
    if (!fit_window(a, width, height, left, top)) {
        a.valid = 0;
        a.score = 0;
        s.borderLost = 1;
        return;
    }
    // The centre is taken again from the corner that fit_window returned, because the peak is
    // measured within that window.
    a.cx = left + a.pw / 2;
    a.cy = top + a.ph / 2;
    const Peak peak = CCSK_area_search(image, index, left, top, h);
    // Peak cell 15 means no shift. With pw 64, a peak.x of 17 gives 64 * 18 / 32 - 32, which is 4
    // pixels.
    a.dx = float(a.pw) * (peak.x + 1.0f) / 32.0f - float(a.pw) / 2.0f;
    a.dy = float(a.ph) * (peak.y + 1.0f) / 32.0f - float(a.ph) / 2.0f;
    a.cx += int(a.dx + 0.001f);
    a.cy += int(a.dy + 0.001f);
    // The peak is scored in thousandths of the model quality: 0.6 against 0.9 gives 666. The next
    // line clamps because converting an out-of-range or non-finite float to int is undefined.
    const float score = a.quality > 0.0f ? peak.value * 1000.0f / a.quality + 0.001f : 0.0f;
    a.score = std::isfinite(score) ? int(std::clamp(score, -1.0e6f, 1.0e6f)) : 0;
}

// Gives area 1 the weight u and area 0 the weight v. A lone valid area takes the full weight, as
// does one scoring above 600 with a lead of more than 300. Otherwise the shares follow the scores:
// 300 and 600 give v one third and u two thirds. A sum of zero or less is split evenly.
void weights(const ObjState& s, float& u, float& v)
{
    const Area &a0 = s.area[0], &a1 = s.area[1];
    const int f = a0.score, g = a1.score;
    if (a1.valid && !a0.valid) {
        u = 1.0f;
        v = 0.0f;
    } else if (a0.valid && !a1.valid) {
        u = 0.0f;
        v = 1.0f;
    } else if (g > 600 && f + 300 < g) {
        u = 1.0f;
        v = 0.0f;
    } else if (f > 600 && g + 300 < f) {
        u = 0.0f;
        v = 1.0f;
    } else if (f + g > 0) {
        v = float(f) / float(f + g);
        u = float(g) / float(f + g);
    } else {
        u = v = 0.5f;
    }
}

// CCSK_pro_res: the object's result from the two area results.
void pro_res(const CCSK_IMAGE& image, Handle& h, CCSK_TRACK& t)
{
    ObjState& s = h.obj;
    Area &a0 = s.area[0], &a1 = s.area[1];
    const int width = uint16_t(image.width), height = uint16_t(image.height);
    const Param& p = s.param;
    // Failure and the last known box are written first, so the early returns below leave a
    // complete answer.
    s.lastOk = 0;
    t.trackOk = 0;
    t.score = 0;
    t.dx = t.dy = 0.0f;
    t.x = s.x;
    t.y = s.y;
    t.w = s.w;
    t.h = s.h;
    t.subType = s.subType;
    int f = a0.valid ? a0.score : 0, g = a1.valid ? a1.score : 0;
    if (!a0.valid && !a1.valid)
        return;
    if (std::max(f, g) < p.minScore)
        return;
    if (p.needBoth == 1 && !(a0.valid && a1.valid))
        return;
    // An areaFactor above 0.49 means the 0.5 given to boxes with a shorter side of up to 63
    // pixels; these need a score of 700 even if minScore is lower.
    if (std::max(f, g) < 700 && s.areaFactor > 0.49f)
        return;

    auto estimate = [&s](const Area& a, int which, int axis) {
        const int centre = axis == 0 ? a.cx : a.cy;
        return int(float(centre) + s.offset[2 * which + axis] * s.baseSize + 0.001f);
    };
    // The weights of the two areas as they came: an area dropped below for disagreeing keeps its
    // share of the displacement and the centre.
    float u, v;
    weights(s, u, v);
    const int ex0 = estimate(a0, 0, 0), ey0 = estimate(a0, 0, 1);
    const int ex1 = estimate(a1, 1, 0), ey1 = estimate(a1, 1, 1);
    if (a0.valid && a1.valid) {
        // Both areas should point to the same object centre. With baseSize 40, areaFactor 0.5 and
        // consistency 0.8 the limit is 16 pixels overall and 8 vertically.
        const float limit = s.baseSize * s.areaFactor * p.consistency;
        const int distance = int(std::sqrt(float((ex1 - ex0) * (ex1 - ex0) + (ey1 - ey0) * (ey1 - ey0))));
        if (float(distance) > limit || float(std::abs(ey1 - ey0)) > limit / 2.0f) {
            // With keepStronger at 0 a disagreement ends the frame without a track. Otherwise one
            // score must reach keepStronger, and the weaker area is dropped for later frames too;
            // on equal scores area 1 goes.
            if (p.keepStronger == 0)
                return;
            if (f < p.keepStronger && g < p.keepStronger)
                return;
            Area& weaker = f < g ? a0 : a1;
            weaker.valid = 0;
            weaker.score = 0;
            (f < g ? f : g) = 0;
        }
    } else {
        // The bonus of 200 after a border loss comes later than the minScore and 700 tests, so it
        // cannot help an area pass those.
        int& only = a0.valid ? f : g;
        if (s.borderLost)
            only += 200;
        (a0.valid ? a0 : a1).score = only;
        if (only < p.singleArea)
            return;
    }
    t.dx = u * float(a1.cx - a1.prevCx) + v * float(a0.cx - a0.prevCx);
    t.dy = u * float(a1.cy - a1.prevCy) + v * float(a0.cy - a0.prevCy);
    const int X = int(u * float(ex1) + v * float(ex0) + 0.001f), Y = int(u * float(ey1) + v * float(ey0) + 0.001f);
    // At the frame edge the box shrinks evenly about its centre: X 10 with width 41 gives hw 10,
    // so it starts at 0 and is 21 wide.
    int hw = std::min(X, int(float(s.w) / 2.0f + 0.001f));
    if (X + hw > width - 1)
        hw = width - 1 - X;
    hw = std::max(hw, 1);
    int hh = std::min(Y, int(float(s.h) / 2.0f + 0.001f));
    if (Y + hh > height - 1)
        hh = height - 1 - Y;
    hh = std::max(hh, 1);
    s.x = t.x = X - hw;
    s.y = t.y = Y - hh;
    // The new size feeds the next frame, so a box cut at the border does not grow back. A width of
    // 40 becomes 41 once and then holds.
    s.w = t.w = 2 * hw + 1;
    s.h = t.h = 2 * hh + 1;
    t.trackOk = 1;
    t.score = std::min(std::max(f, g), 1000);
    ++s.trackCount;
    s.lastOk = 1;
}

} // namespace

extern "C" int32_t VEZ_TRACK_CCSK_GetVersion(void)
{
    return VEZ_TRACK_CCSK_VERSION;
}

extern "C" int32_t VEZ_TRACK_CCSK_GetMemSize(const void* param, VCA_MOT_MEM_TAB* memTab)
{
    if (param == nullptr || memTab == nullptr)
        return kErrNull;
    memTab->entry[0] = {VEZ_TRACK_CCSK_HANDLE_ENTRY_SIZE, 128, nullptr};
    memTab->entry[1] = {VEZ_TRACK_CCSK_SCRATCH_SIZE, 128, nullptr};
    memTab->entry[2].size = 0;
    return 1;
}

extern "C" int32_t VEZ_TRACK_CCSK_Create(const void* param, VCA_MOT_MEM_TAB* memTab, VEZ_TRACK_CCSK_HANDLE* handle)
{
    if (param == nullptr || memTab == nullptr || handle == nullptr || memTab->entry[0].base == nullptr ||
        memTab->entry[1].base == nullptr)
        return kErrNull;
    const VCA_MOT_MEM_ENTRY &e0 = memTab->entry[0], &e1 = memTab->entry[1];
    if (reinterpret_cast<uintptr_t>(e0.base) % 128 != 0 || e0.size < sizeof(Handle) ||
        reinterpret_cast<uintptr_t>(e1.base) % 128 != 0 || e1.size < VEZ_TRACK_CCSK_SCRATCH_SIZE)
        return int32_t(VEZ_TRACK_CCSK_ERR_MEMORY);
    // Zeroed areas are not valid, so ObjTrack without a model reports no track. The handle lives
    // in the caller's buffers, which must outlast it.
    std::memset(e0.base, 0, sizeof(Handle));
    Handle& h = *static_cast<Handle*>(e0.base);
    h.scratch = e1.base;
    Scratch& s = *static_cast<Scratch*>(h.scratch);
    vez::trk::cn::make_tables(h.tables, s.work);
    *handle = &h;
    return 1;
}

extern "C" int32_t VEZ_TRACK_CCSK_ObjModel(VEZ_TRACK_CCSK_HANDLE handle, const CCSK_IMAGE* image, CCSK_OBJ* obj,
                                           int32_t /*size*/)
{
    if (handle == nullptr || !image_ok(image) || obj == nullptr)
        return kErrNull;
    Handle& h = *as_handle(handle);
    ObjState& s = h.obj;
    obj->modelOk = 0;
    std::memset(&s, 0, sizeof s);
    set_param_thr(obj->preset, s.param);
    s.classCode = obj->classCode;
    s.subType = obj->subType;
    s.x = obj->x;
    s.y = obj->y;
    s.w = obj->w;
    s.h = obj->h;
    const int width = uint16_t(image->width), height = uint16_t(image->height);
    // A box that is not inside the frame gets no model.
    if (s.w <= 0 || s.h <= 0 || s.x < 0 || s.y < 0 || s.x > width - s.w || s.y > height - s.h)
        return 1;
    const int side = std::min(s.w, s.h);
    // The cap limits the padded reach to 115 times areaFactor, 57 pixels at 0.5. With padding 1 a
    // side of 100 gives 57.5, while 40 stays 40.
    s.baseSize = std::min(float(side), 115.0f / (s.param.padding + 1.0f));
    s.areaFactor = side <= 63 ? 0.5f : (upright_class(s.classCode) ? 0.4f : 0.3f);
    cal_area_rect(s, width, height);
    for (int index = 0; index < 2; ++index) {
        CCSK_area_train(*image, 0, index, kTrainNew, h);
        Area& a = s.area[index];
        // The negated comparison also rejects a quality that is not a number.
        if (!(a.quality >= kMinQuality))
            return 1;
        a.valid = 1;
        a.score = 1000;
    }
    s.lastOk = 1;
    s.trackCount = 0;
    obj->modelOk = 1;
    return 1;
}

extern "C" int32_t VEZ_TRACK_CCSK_ObjTrack(VEZ_TRACK_CCSK_HANDLE handle, const CCSK_IMAGE* image, CCSK_TRACK* track)
{
    if (handle == nullptr || !image_ok(image) || track == nullptr)
        return kErrNull;
    Handle& h = *as_handle(handle);
    ObjState& s = h.obj;
    s.intervalRatio = track->intervalRatio;
    s.predValid = track->predValid;
    s.predDx = track->predDx;
    s.predDy = track->predDy;
    // Read before area 0 is searched, because area_track may clear the flag. After a failed frame
    // area 1 is searched only if area 0 was already gone when the call began.
    const bool area0Valid = s.area[0].valid == 1;
    if (area0Valid)
        area_track(*image, 0, h);
    if (s.area[1].valid == 1 && (!area0Valid || s.lastOk == 1))
        area_track(*image, 1, h);
    pro_res(*image, h, *track);
    return 1;
}

extern "C" int32_t VEZ_TRACK_CCSK_Cancle(int32_t slot, VEZ_TRACK_CCSK_HANDLE handle)
{
    if (handle == nullptr || slot != 0)
        return kErrNull;
    // Tables, scratch and config survive, so the handle can take a new model without another
    // Create.
    std::memset(&as_handle(handle)->obj, 0, sizeof(ObjState));
    return 1;
}

extern "C" int32_t VEZ_TRACK_CCSK_SetConfig(VEZ_TRACK_CCSK_HANDLE handle, int32_t key, int32_t value)
{
    // A value of 0 is refused with the null error code, while an unknown key returns 1 and changes
    // nothing.
    if (handle == nullptr || value == 0)
        return kErrNull;
    if (key == VEZ_TRACK_CCSK_CONFIG_A)
        as_handle(handle)->config[0] = value;
    if (key == VEZ_TRACK_CCSK_CONFIG_B)
        as_handle(handle)->config[1] = value;
    return 1;
}

extern "C" int32_t VEZ_TRACK_CCSK_GetConfig(VEZ_TRACK_CCSK_HANDLE handle, int32_t, void* value, int32_t)
{
    return handle == nullptr || value == nullptr ? kErrNull : 1;
}

extern "C" int32_t VEZ_TRACK_CCSK_GetObjInf(VEZ_TRACK_CCSK_HANDLE handle, int32_t width, int32_t height, int32_t slot,
                                            int32_t validOut[2], CCSK_RECT rectOut[2])
{
    if (handle == nullptr || validOut == nullptr || rectOut == nullptr)
        return kErrNull;
    if (slot != 0)
        return int32_t(VEZ_TRACK_CCSK_ERR_SLOT);
    const ObjState& s = as_handle(handle)->obj;
    for (int i = 0; i < 2; ++i) {
        const Area& a = s.area[i];
        validOut[i] = a.valid;
        // With cx 10, qw 30 and width 640 the left edge is clamped to 0 and the right edge is 25.
        // A dropped area still gets a rectangle, so read validOut with it.
        auto clip = [](int v, int limit) { return std::clamp(v, 0, std::max(limit - 1, 0)); };
        rectOut[i] = {clip(a.cx - a.qw / 2, width), clip(a.cy - a.qh / 2, height), clip(a.cx + a.qw / 2, width),
                      clip(a.cy + a.qh / 2, height)};
    }
    return 1;
}
