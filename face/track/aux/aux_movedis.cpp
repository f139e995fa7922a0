// Displacement of one object between the previous and the current frame: the point tracker on
// a pyramid of the region around it, built in the core's scratch region.
#include "aux_internal.h"

using namespace fdmot;
using namespace fdmot::aux;

namespace {

constexpr int32_t kAlign = 16, kMargin = 16, kMinSide = 32, kMinRegion = 31;

int32_t align_down(int32_t v)
{
    return v >= 0 ? v / kAlign * kAlign : -((-v + kAlign - 1) / kAlign * kAlign);
}

// Levels of the region's pyramid: level l while both sides reach 60 x 2^(l - 1), as the core's.
int region_levels(int32_t w, int32_t h)
{
    int levels = 1;
    for (int32_t side = 60; levels < VEZ_TRACK_LK_LEVELS && w >= side && h >= side; side *= 2)
        ++levels;
    return levels;
}

} // namespace

extern "C" uint32_t MOT_cal_movedis(const LK_PYRAMID* pyramid, FD_MOT_HANDLE* h, FD_MOT_MOVE_DIS* object)
{
    if (pyramid == nullptr || h == nullptr || object == nullptr)
        return FD_MOT_ERR_NULL;
    FD_MOT_FIELDS& f = F(h);
    FD_MOT_MOVE_DIS& o = *object;
    o.ok = 0;
    const int32_t W = pyramid->width, H = pyramid->height;
    if (f.pointTracker == nullptr || pyramid->prevLevel[0] == nullptr || pyramid->curLevel[0] == nullptr || o.w <= 0 ||
        o.h <= 0 || W <= 0 || H <= 0)
        return 1;
    // The region: the rectangle's centre extended by max(2w, 32) and max(2h, 32), on multiples
    // of 16, kept 16 pixels inside the frame.
    const int64_t cx = int64_t{o.x} + o.w / 2, cy = int64_t{o.y} + o.h / 2;
    const int64_t ex = std::max<int64_t>(2 * int64_t{o.w}, kMinSide),
                  ey = std::max<int64_t>(2 * int64_t{o.h}, kMinSide);
    const int32_t left = std::max(align_down(int32_t(std::clamp<int64_t>(cx - ex, -W, W))), kMargin);
    const int32_t top = std::max(align_down(int32_t(std::clamp<int64_t>(cy - ey, -H, H))), kMargin);
    const int32_t right = std::min(align_down(int32_t(std::clamp<int64_t>(cx + ex, -W, 2 * W))), W - kMargin);
    const int32_t bottom = std::min(align_down(int32_t(std::clamp<int64_t>(cy + ey, -H, 2 * H))), H - kMargin);
    const int32_t rw = right - left, rh = bottom - top;
    if (rw <= kMinRegion || rh <= kMinRegion)
        return 1;
    // The object inside the region.
    const FD_MOT_RECT region{left, top, rw, rh};
    const FD_MOT_RECT rect{o.x, o.y, o.w, o.h};
    FD_MOT_RECT inside;
    MOT_cal_ovrect(&region, &rect, &inside);
    if (inside.w <= 0 || inside.h <= 0)
        return 1;

    // The region's pyramid of both frames, level 0 copied out of the frames.
    resetScratch(f);
    LK_PYRAMID roi{};
    roi.width = rw;
    roi.height = rh;
    const int levels = region_levels(rw, rh);
    for (int l = 0; l < levels; ++l) {
        const int32_t lw = rw >> l, lh = rh >> l;
        auto* prev = scratch<uint8_t>(f, lw * lh);
        auto* cur = scratch<uint8_t>(f, lw * lh);
        if (prev == nullptr || cur == nullptr) {
            if (l == 0)
                return 1; // the region's pyramid does not fit the scratch region
            break;
        }
        if (l == 0) {
            for (int32_t y = 0; y < rh; ++y) {
                std::memcpy(prev + size_t(y) * rw, pyramid->prevLevel[0] + size_t(top + y) * W + left, size_t(rw));
                std::memcpy(cur + size_t(y) * rw, pyramid->curLevel[0] + size_t(top + y) * W + left, size_t(rw));
            }
        } else {
            const int32_t aw = rw >> (l - 1), ah = rh >> (l - 1);
            MOT_pyr_down_roi2(roi.prevLevel[l - 1], aw, ah, aw, lw, prev);
            MOT_pyr_down_roi2(roi.curLevel[l - 1], aw, ah, aw, lw, cur);
        }
        roi.prevLevel[l] = prev;
        roi.curLevel[l] = cur;
        roi.levelScale[l] = 1.0f / float(1 << l);
        roi.levelSize[l][0] = lw;
        roi.levelSize[l][1] = lh;
    }

    LK_OBJ obj{};
    obj.x = float(inside.x - left) / float(rw);
    obj.y = float(inside.y - top) / float(rh);
    obj.w = float(inside.w) / float(rw);
    obj.h = float(inside.h) / float(rh);
    obj.preset = uint32_t(f.trackSensitivity);
    obj.kind = o.cls == 64 ? 2 : 1;
    if (const uint32_t rc = VEZ_TRACK_LK_ObjModel(&roi, &obj, f.pointTracker); rc != 1)
        return rc;
    if (obj.valid != 1)
        return 1;
    obj.useMotion = 1;
    obj.mx = o.initDx / float(rw);
    obj.my = o.initDy / float(rh);
    if (const uint32_t rc = VEZ_TRACK_LK_ObjTrack(&roi, &obj, f.pointTracker); rc != 1)
        return rc;
    if (obj.valid != 1)
        return 1;
    o.dx = obj.dx * float(rw);
    o.dy = obj.dy * float(rh);
    o.scale = obj.scale;
    o.score = obj.quality;
    o.ok = 1;
    return 1;
}
