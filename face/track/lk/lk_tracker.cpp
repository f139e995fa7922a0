// Point tracker interface: memory and handle, the object level and point grid of the model,
// exclusions, and the track call with this build's median filter.
#include "lk_face.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace fd::lk;

namespace {

constexpr float kMaxMeanSide = 109.2f; // mean box side below which a level takes the points
// Limit on each side of the region when no level is coarse enough to bring the box below the mean.
constexpr float kCoarseSideCap = 91.0f;
// A region with either side below this gets one point instead of a grid.
constexpr float kSmallBox = 16.0f;

bool aligned(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) % kAlign == 0;
}

// The rectangle test of the model: finite, positive, starting inside and ending before the
// frame's last pixel.
bool box_inside(const LK_PYRAMID& p, const LK_OBJ& o)
{
    if (!(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.w) && std::isfinite(o.h)) || !(o.w > 0.0f) ||
        !(o.h > 0.0f) || o.x < 0.0f || o.y < 0.0f)
        return false;
    // Index of the box's last column, with a little slack for rounding. A box ending exactly at a
    // width of 160 gives 159.001 and passes; the limit is reached only when the end lies 0.999
    // pixel or more beyond the edge.
    const float lastCol = (o.x + o.w) * float(p.width) - 1.0f + 0.001f;
    const float lastRow = (o.y + o.h) * float(p.height) - 1.0f + 0.001f;
    return lastCol < float(p.width) && lastRow < float(p.height);
}

// Shared by the model and track calls, and run before either reads the pyramid. Just the planes of
// level 0 are demanded; a missing coarser level simply shortens the pyramid.
uint32_t check_frame(const LK_PYRAMID* pyr, const LK_OBJ* obj, void* handle)
{
    if (pyr == nullptr || obj == nullptr || handle == nullptr || pyr->prevLevel[0] == nullptr ||
        pyr->curLevel[0] == nullptr)
        return VEZ_TRACK_LK_ERR_NULL;
    if (pyr->width <= 32 || pyr->height <= 32)
        return VEZ_TRACK_LK_ERR_FRAME;
    return 1;
}

} // namespace

namespace fd::lk {

pt::Pyramid pyramid_of(const LK_PYRAMID& p)
{
    pt::Pyramid v{};
    // The level bound is tested first, so the index stays inside the arrays. Stopping at the first
    // gap keeps the usable levels contiguous from 0, which lets callers treat any index below the
    // count as filled.
    while (v.levels < pt::kLevels && p.levelSize[v.levels][0] > 0 && p.levelSize[v.levels][1] > 0 &&
           p.prevLevel[v.levels] != nullptr && p.curLevel[v.levels] != nullptr) {
        const int k = v.levels++;
        v.prev[k] = p.prevLevel[k];
        v.cur[k] = p.curLevel[k];
        v.scale[k] = p.levelScale[k];
        v.width[k] = p.levelSize[k][0];
        v.height[k] = p.levelSize[k][1];
    }
    return v;
}

} // namespace fd::lk

// Fills the limits LK_filter_pts works with. Preset 5 allows a forward-backward error of 5.0, the
// other presets 1.0. It must run after the model has cleared the state, or the limits would be
// wiped.
extern "C" void LK_set_param_thr(uint32_t preset, void* handle)
{
    pt::State& s = handle_of(handle).obj;
    s.nccMin = 0.9f;
    s.fbMax = preset == 5 ? 5.0f : 1.0f;
    s.minRatio = 0.1f;
}

extern "C" void* LK_alloc_buf(LK_BUF* buf, uint32_t size, uint32_t alignment)
{
    if (buf == nullptr || alignment == 0)
        return nullptr;
    // Allocates from a copy of the region and writes back the cursor alone, so start and end of
    // the caller's region do not change.
    pt::Arena arena{buf->start, buf->end, buf->cursor};
    void* p = pt::alloc_buf(arena, size, alignment);
    buf->cursor = arena.cursor;
    return p;
}

// Picks the finest level on which the mean box side is under 109.2 and stores the box in that
// level's pixels. A 320 x 240 box averages 280 on level 0, 140 on level 1 and 70 on level 2, so
// level 2 becomes the base.
extern "C" void LK_load_obj_inf(const LK_PYRAMID* pyr, const LK_OBJ* obj, void* handle)
{
    pt::State& s = handle_of(handle).obj;
    const pt::Pyramid p = pyramid_of(*pyr);
    int level = -1;
    for (int k = 0; k < p.levels; ++k)
        if ((obj->w * float(p.width[k]) + obj->h * float(p.height[k])) / 2.0f < kMaxMeanSide) {
            level = k;
            break;
        }
    const bool found = level >= 0;
    // No level was coarse enough: take the coarsest. The lower bound keeps the index at 0 for a
    // pyramid without levels.
    if (!found)
        level = std::max(p.levels - 1, 0);
    const float lw = float(p.width[level]), lh = float(p.height[level]);
    s.baseLevel = level;
    s.centerX = (obj->x + obj->w / 2.0f) * lw;
    s.centerY = (obj->y + obj->h / 2.0f) * lh;
    s.regionW = obj->w * lw;
    s.regionH = obj->h * lh;
    if (!found) {
        // The centre is kept, so the points cover the middle of a box too large for the pyramid.
        s.regionW = std::min(s.regionW, kCoarseSideCap);
        s.regionH = std::min(s.regionH, kCoarseSideCap);
    } else if (obj->kind == 2) {
        // Moves the region to the upper part of the box. With H = 100 the centre rises by 20 and
        // the region becomes 30 x 60, reaching from the top edge down to 60. H is saved first
        // because regionH is overwritten.
        const float H = s.regionH;
        s.centerY -= 0.2f * H;
        s.regionW = 0.3f * H;
        s.regionH = 0.6f * H;
    }
}

// Derives the grid and the number of levels searched from the region, so LK_load_obj_inf must have
// run. A 60 x 60 region gives 9, clamped to 7, with three levels; 28 x 28 gives 3, is small enough
// for the denser spacing, and gets 6 with two levels.
extern "C" void LK_get_row_col(void* handle, int32_t levels)
{
    pt::State& s = handle_of(handle).obj;
    if (s.regionW < kSmallBox || s.regionH < kSmallBox) {
        s.cols = s.rows = 1;
        s.topLevel = s.baseLevel;
        return;
    }
    const int iw = int(s.regionW), ih = int(s.regionH);
    int cols = (iw - 6) / 6, rows = (ih - 6) / 6, used = 3;
    if (s.regionW + s.regionH < 91.0f && std::min(cols, rows) < 4) {
        cols = (iw - 4) >> 2;
        rows = (ih - 4) >> 2;
        used = std::min(cols, rows) < 2 ? 1 : 2;
    }
    s.cols = std::clamp(cols, 3, 7);
    s.rows = std::clamp(rows, 3, 7);
    // The search starts at most used - 1 levels above the base and no higher than the pyramid
    // goes.
    s.topLevel = std::min(s.baseLevel + used - 1, std::max(levels - 1, 0));
}

extern "C" void LK_gen_pts_equ(void* handle)
{
    pt::gen_pts_equ(handle_of(handle).obj);
}

extern "C" uint32_t LK_in_rect(const float rect[4], const LK_POINT* point)
{
    // Strict on all four sides: a point on the border counts as outside, and a rectangle of zero
    // size holds no point.
    return rect[0] < point->x && point->x < rect[0] + rect[2] && rect[1] < point->y && point->y < rect[1] + rect[3];
}

extern "C" uint32_t LK_filter_pts(void* handle)
{
    Handle& h = handle_of(handle);
    // Exclusions may leave one active point anywhere in the grid: that point is the one tracked.
    return pt::filter_pts(h.obj, h.scratch, VEZ_TRACK_LK_SCRATCH_BYTES, pt::Spread::AtMostOne, pt::LonePoint::Active)
               ? 1
               : 0;
}

extern "C" void LK_calc_optical_flow(const LK_PYRAMID* pyr, uint32_t forward, void* handle)
{
    Handle& h = handle_of(handle);
    pt::calc_optical_flow(h.obj, pyramid_of(*pyr), forward != 0, h.patches);
}

extern "C" uint32_t VEZ_TRACK_LK_GetVersion(void)
{
    return VEZ_TRACK_LK_VERSION;
}

extern "C" uint32_t VEZ_TRACK_LK_GetMemSize(const void* owner, VEZ_TRACK_MEM_TAB* tab)
{
    if (owner == nullptr || tab == nullptr)
        return VEZ_TRACK_LK_ERR_NULL;
    // The whole entry is assigned, so the caller's base and reserved values are passed through to
    // survive the call.
    tab->entry[0] = {VEZ_TRACK_LK_HANDLE_BYTES, kAlign, 3, 1, tab->entry[0].base, tab->entry[0].reserved};
    tab->entry[1] = {VEZ_TRACK_LK_SCRATCH_BYTES, kAlign, 5, 0, tab->entry[1].base, tab->entry[1].reserved};
    tab->entry[2].size = 0;
    return 1;
}

extern "C" uint32_t VEZ_TRACK_LK_Create(const void* owner, const VEZ_TRACK_MEM_TAB* tab, void** handle)
{
    if (owner == nullptr || tab == nullptr || handle == nullptr || tab->entry[0].base == nullptr ||
        tab->entry[1].base == nullptr)
        return VEZ_TRACK_LK_ERR_NULL;
    if (!aligned(tab->entry[0].base) || !aligned(tab->entry[1].base) || tab->entry[1].size < VEZ_TRACK_LK_SCRATCH_BYTES)
        return VEZ_TRACK_LK_ERR_ALIGN;
    uint8_t* base = static_cast<uint8_t*>(tab->entry[0].base);
    // The end is the address of the last byte, not one past it. A size of 0 would put it before
    // the base, hence the separate test on the next line.
    LK_BUF region{base, base + tab->entry[0].size - 1, base};
    void* carved = tab->entry[0].size == 0 ? nullptr : LK_alloc_buf(&region, sizeof(Handle), kAlign);
    if (carved == nullptr)
        return VEZ_TRACK_LK_ERR_ALIGN;
    Handle& h = *static_cast<Handle*>(carved);
    // The scratch pointer is all that Create sets up besides the carving. The point state is first
    // cleared in VEZ_TRACK_LK_ObjModel, so that call must succeed before tracking.
    h.scratch = tab->entry[1].base;
    *handle = &h;
    return 1;
}

extern "C" uint32_t VEZ_TRACK_LK_ObjModel(const LK_PYRAMID* pyr, LK_OBJ* obj, void* handle)
{
    const uint32_t rc = check_frame(pyr, obj, handle);
    if (rc != 1)
        return rc;
    // Refusals return before the valid flag and the state are touched, so an earlier model stays
    // in the handle.
    if (!box_inside(*pyr, *obj))
        return VEZ_TRACK_LK_ERR_BOX;
    obj->valid = 0;
    Handle& h = handle_of(handle);
    pt::State& s = h.obj;
    // Clears the point state alone; the scratch pointer from Create sits outside it and must
    // survive.
    std::memset(&s, 0, sizeof s);
    const int levels = pyramid_of(*pyr).levels;
    // The order matters: this sets base level and region, LK_get_row_col turns them into a grid
    // size, and LK_gen_pts_equ lays the points from both.
    LK_load_obj_inf(pyr, obj, handle);
    LK_get_row_col(handle, levels);
    // Anything outside 1 to 10 falls back to preset 5.
    s.preset = obj->preset >= 1 && obj->preset <= 10 ? int32_t(obj->preset) : 5;
    LK_set_param_thr(uint32_t(s.preset), handle);
    LK_gen_pts_equ(handle);
    if (obj->exclusion != nullptr) {
        // Exclusions come as frame fractions while the points are in base-level pixels, so each
        // rectangle is scaled to that level before the test.
        const float lw = float(pyr->levelSize[s.baseLevel][0]), lh = float(pyr->levelSize[s.baseLevel][1]);
        for (uint32_t e = 0; e < obj->exclusionCount; ++e) {
            const float* r = obj->exclusion[e];
            const float scaled[4] = {r[0] * lw, r[1] * lh, r[2] * lw, r[3] * lh};
            for (int i = 0; i < s.cols * s.rows; ++i) {
                const LK_POINT p{s.initPts[i].x, s.initPts[i].y};
                // Testing the mark first keeps overlapping rectangles from counting the same point
                // out of validCount twice.
                if (s.ptState[i] == 1 && LK_in_rect(scaled, &p)) {
                    s.ptState[i] = 0;
                    --s.validCount;
                }
            }
        }
    }
    // Set even when the exclusions removed every point; the track call then finds validCount at 0
    // and reports the object as not valid.
    obj->valid = 1;
    return 1;
}

extern "C" uint32_t VEZ_TRACK_LK_ObjTrack(const LK_PYRAMID* pyr, LK_OBJ* obj, void* handle)
{
    const uint32_t rc = check_frame(pyr, obj, handle);
    if (rc != 1)
        return rc;
    Handle& h = handle_of(handle);
    pt::State& s = h.obj;
    // Cleared up front, so each early return of 1 below means a call that worked but did not find
    // the object. In that case dx, dy and scale keep their old values.
    obj->valid = 0;
    obj->quality = 0.0f;
    s.score = 0.0f;
    const pt::Pyramid p = pyramid_of(*pyr);
    // A model placed on a pyramid with more levels than this one: nothing to follow.
    if (s.validCount <= 0 || s.topLevel >= p.levels)
        return 1;
    // The base level is never above topLevel, so the check before this also covers these two
    // indexes.
    const float lw = float(p.width[s.baseLevel]), lh = float(p.height[s.baseLevel]);
    const bool hint = obj->useMotion == 1 && std::isfinite(obj->mx) && std::isfinite(obj->my);
    // The hint is a frame fraction and the engine works in base-level pixels. A hint that is not
    // finite is ignored rather than spread to every point.
    s.predDx = hint ? obj->mx * lw : 0.0f;
    s.predDy = hint ? obj->my * lh : 0.0f;
    // Forward, then backward, so that the filter can compare where each point returns with where
    // it started.
    pt::calc_optical_flow(s, p, true, h.patches);
    pt::calc_optical_flow(s, p, false, h.patches);
    if (LK_filter_pts(handle) != 1)
        return 1;
    obj->valid = 1;
    obj->quality = s.score;
    obj->scale = s.resScale;
    // Dividing by the base level's size makes the motion independent of the level: 4 pixels at
    // width 160 are 0.025.
    obj->dx = s.resDx / lw;
    obj->dy = s.resDy / lh;
    return 1;
}
