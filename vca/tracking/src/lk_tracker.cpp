// Point tracker interface: memory, handle creation, the object model (levels, region, grid,
// exclusions) and the track call.
#include "lk_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vez::lk;

namespace {

// Sets up and drives a point tracker for one object. GetMemSize and Create build a handle in
// caller memory; ObjModel turns a box given in fractions of the frame into a base level, a region
// and a grid of points; ObjTrack runs the flow forwards and backwards, filters the points and
// reports the motion in frame fractions again. The ObjectState in the handle links the two calls,
// and without valid points in it ObjTrack reports no track.
constexpr float kMaxMeanSide = 109.2f; // mean box side below which a level takes the points
constexpr float kCoarseSideCap = 91.0f;
constexpr float kSmallRegion = 16.0f;

bool finite_box(float x, float y, float w, float h)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h);
}

bool box_inside(const LK_PYR_IMAGE& image, const LK_OBJ_INF& obj)
{
    if (!finite_box(obj.x, obj.y, obj.w, obj.h) || obj.w <= 0.0f || obj.h <= 0.0f)
        return false;
    if (obj.x < 0.0f || obj.y < 0.0f)
        return false;
    // The box may overhang by just under one pixel: at width 640 a right edge of 1.001 gives
    // 639.641 and passes, while 1.002 gives 640.281 and fails.
    const float lastCol = (obj.x + obj.w) * float(image.width) - 0.999f;
    const float lastRow = (obj.y + obj.h) * float(image.height) - 0.999f;
    return lastCol < float(image.width) && lastRow < float(image.height);
}

// Chooses the base level and the tracked region in base-level pixels.
void load_obj_inf(const LK_PYR_IMAGE& image, const LK_OBJ_INF& obj, int levels, ObjectState& s)
{
    int base = -1;
    for (int k = 0; k < levels; ++k) {
        const float lw = float(image.levelSize[k].width), lh = float(image.levelSize[k].height);
        // Takes the first level on which the box is small enough. A box of 0.25 by 0.5 averages
        // 170 pixels at 640 x 360 but 85 at 320 x 180, so the smaller level becomes the base.
        if ((obj.w * lw + obj.h * lh) / 2.0f < kMaxMeanSide) {
            base = k;
            break;
        }
    }
    const bool coarse = base < 0;
    if (coarse)
        base = levels - 1;
    const float lw = float(image.levelSize[base].width), lh = float(image.levelSize[base].height);
    s.baseLevel = base;
    s.centerX = (obj.x + obj.w / 2.0f) * lw;
    s.centerY = (obj.y + obj.h / 2.0f) * lh;
    s.regionW = obj.w * lw;
    s.regionH = obj.h * lh;
    if (coarse) {
        // Even the last level shows the box too large, so only its middle part is followed.
        s.regionW = std::min(s.regionW, kCoarseSideCap);
        s.regionH = std::min(s.regionH, kCoarseSideCap);
    } else if (obj.regionMode == 2) {
        s.centerY -= 0.2f * s.regionH;
        // Must read regionH before the next line shrinks it. A box 100 high from row 150 to 250
        // ends up as rows 150 to 210, its top 60 percent, and 30 wide.
        s.regionW = 0.3f * s.regionH;
        s.regionH = 0.6f * s.regionH;
    }
}

void get_row_col(int levels, ObjectState& s)
{
    if (s.regionW < kSmallRegion || s.regionH < kSmallRegion) {
        s.cols = s.rows = 1;
        s.topLevel = s.baseLevel;
        return;
    }
    const int iw = int(s.regionW + 0.001f), ih = int(s.regionH + 0.001f);
    int cols = (iw - 6) / 6, rows = (ih - 6) / 6, depth = 3;
    // Small regions get a denser grid: 24 x 40 gives 3 by 5 points at a pitch of 6, so a pitch of
    // 4 is used instead, giving 5 by 9, clamped to 5 by 7, over two levels.
    if (s.regionW + s.regionH < 91.0f && std::min(cols, rows) < 4) {
        cols = (iw - 4) / 4;
        rows = (ih - 4) / 4;
        depth = std::min(cols, rows) < 2 ? 1 : 2;
    }
    s.cols = std::clamp(cols, 3, 7);
    s.rows = std::clamp(rows, 3, 7);
    s.topLevel = std::min(s.baseLevel + depth - 1, levels - 1);
}

bool in_rect(const LK_RECT_F& r, const Point& p)
{
    return r.x < p.x && p.x < r.x + r.w && r.y < p.y && p.y < r.y + r.h;
}

void drop_excluded(const LK_PYR_IMAGE& image, const LK_OBJ_INF& obj, ObjectState& s)
{
    if (obj.exclude == nullptr)
        return;
    // Exclusion boxes are frame fractions, while the points are in base-level pixels. A point
    // inside two boxes is subtracted from validCount once, because its state is 0 after the first.
    const float lw = float(image.levelSize[s.baseLevel].width), lh = float(image.levelSize[s.baseLevel].height);
    for (int e = 0; e < obj.excludeCount; ++e) {
        const LK_RECT_F& box = obj.exclude[e];
        const LK_RECT_F scaled{box.x * lw, box.y * lh, box.w * lw, box.h * lh};
        for (int i = 0; i < s.cols * s.rows; ++i)
            if (s.ptState[i] == 1 && in_rect(scaled, s.initPts[i])) {
                s.ptState[i] = 0;
                --s.validCount;
            }
    }
}

Handle* as_handle(VEZ_TRACK_LK_HANDLE handle)
{
    return static_cast<Handle*>(handle);
}

} // namespace

namespace vez::lk {

int count_levels(const LK_PYR_IMAGE& image)
{
    int n = 0;
    // Counting stops at the first gap, so a usable level behind a missing one is ignored.
    while (n < kLevels && image.levelSize[n].width > 0 && image.levelSize[n].height > 0 &&
           image.prevLevel[n] != nullptr && image.curLevel[n] != nullptr)
        ++n;
    return n;
}

void set_param_thr(int32_t preset, ObjectState& obj)
{
    obj.nccMin = 0.9f;
    obj.minRatio = 0.1f;
    // Presets differ only in this value. ObjModel maps numbers outside 1 to 10 to preset 5, so
    // they get 5.0 as well.
    obj.fbMax = preset == 5 ? 5.0f : 1.0f;
}

} // namespace vez::lk

extern "C" int32_t VEZ_TRACK_LK_GetVersion(void)
{
    return VEZ_TRACK_LK_VERSION;
}

extern "C" int32_t VEZ_TRACK_LK_GetMemSize(const void* param, VCA_MOT_MEM_TAB* memTab)
{
    if (param == nullptr || memTab == nullptr)
        return int32_t(VEZ_TRACK_LK_ERR_NULL);
    memTab->entry[0] = {VEZ_TRACK_LK_HANDLE_ENTRY_SIZE, 128, nullptr};
    memTab->entry[1] = {VEZ_TRACK_LK_SCRATCH_SIZE, 128, nullptr};
    memTab->entry[2].size = 0;
    return 1;
}

extern "C" int32_t VEZ_TRACK_LK_Create(const void* param, VCA_MOT_MEM_TAB* memTab, VEZ_TRACK_LK_HANDLE* handle)
{
    if (param == nullptr || memTab == nullptr || handle == nullptr || memTab->entry[0].base == nullptr ||
        memTab->entry[1].base == nullptr)
        return int32_t(VEZ_TRACK_LK_ERR_NULL);
    if (reinterpret_cast<uintptr_t>(memTab->entry[0].base) % 128 != 0 || memTab->entry[0].size < sizeof(Handle) ||
        reinterpret_cast<uintptr_t>(memTab->entry[1].base) % 128 != 0 ||
        memTab->entry[1].size < VEZ_TRACK_LK_SCRATCH_SIZE)
        return int32_t(VEZ_TRACK_LK_ERR_MEMORY);
    // A zeroed state has validCount 0, so tracking before a model gives no track.
    std::memset(memTab->entry[0].base, 0, sizeof(Handle));
    Handle* h = static_cast<Handle*>(memTab->entry[0].base);
    h->scratch = memTab->entry[1].base;
    *handle = h;
    return 1;
}

extern "C" int32_t VEZ_TRACK_LK_ObjModel(const LK_PYR_IMAGE* image, LK_OBJ_INF* obj, VEZ_TRACK_LK_HANDLE handle)
{
    if (image == nullptr || obj == nullptr || handle == nullptr)
        return int32_t(VEZ_TRACK_LK_ERR_NULL);
    if (image->width <= 32 || image->height <= 32)
        return int32_t(VEZ_TRACK_LK_ERR_FRAME);
    if (!box_inside(*image, *obj))
        return int32_t(VEZ_TRACK_LK_ERR_BOX);
    const int levels = count_levels(*image);
    if (levels == 0)
        return int32_t(VEZ_TRACK_LK_ERR_NULL);
    // The error returns above leave an earlier model intact; from here on it is replaced.
    obj->modelOk = 0;
    ObjectState& s = as_handle(handle)->obj;
    std::memset(&s, 0, sizeof s);
    load_obj_inf(*image, *obj, levels, s);
    // The grid depends on the region and base level just chosen, and drop_excluded needs the
    // points already placed.
    get_row_col(levels, s);
    s.preset = obj->preset >= 1 && obj->preset <= 10 ? obj->preset : 5;
    set_param_thr(s.preset, s);
    vez::trk::pt::gen_pts_equ(s);
    drop_excluded(*image, *obj, s);
    obj->modelOk = 1;
    return 1;
}

extern "C" int32_t VEZ_TRACK_LK_ObjTrack(const LK_PYR_IMAGE* image, LK_OBJ_INF* obj, VEZ_TRACK_LK_HANDLE handle)
{
    if (image == nullptr || obj == nullptr || handle == nullptr)
        return int32_t(VEZ_TRACK_LK_ERR_NULL);
    if (image->width <= 32 || image->height <= 32)
        return int32_t(VEZ_TRACK_LK_ERR_FRAME);
    Handle& h = *as_handle(handle);
    ObjectState& s = h.obj;
    obj->trackOk = 0;
    obj->score = 0.0f;
    s.score = 0.0f;
    // The model may come from a pyramid with more levels than this one: no track then.
    if (s.validCount <= 0 || s.topLevel >= count_levels(*image))
        return 1;
    const LK_LEVEL_SIZE base = image->levelSize[s.baseLevel];
    const bool predicted = obj->predValid == 1 && std::isfinite(obj->predDx) && std::isfinite(obj->predDy);
    // Fractions become base-level pixels: 0.05 at width 320 is 16. An invalid or non-finite
    // prediction counts as no motion.
    s.predDx = predicted ? obj->predDx * float(base.width) : 0.0f;
    s.predDy = predicted ? obj->predDy * float(base.height) : 0.0f;
    calc_optical_flow(h, *image, true);
    calc_optical_flow(h, *image, false);
    // A failed filter still returns 1, with trackOk and score at 0; scale, dx and dy keep what the
    // caller had in them.
    if (!filter_pts(h))
        return 1;
    obj->trackOk = 1;
    obj->score = s.score;
    obj->scale = s.resScale;
    obj->dx = s.resDx / float(base.width);
    obj->dy = s.resDy / float(base.height);
    return 1;
}
