// Point tracker building blocks under their C names: rounding, sampling, windows, correlation,
// selection and the corner generator, over the shared engine.
#include "lk_face.h"

#include <algorithm>
#include <cmath>

using namespace fd::lk;

namespace {

// Converting a NaN or an out-of-range value to an integer is undefined in C++, so NaN becomes 0
// and the rest is clamped first: 3e9 gives 2147483647. The clamp works in double because a float
// cannot hold 2147483647 exactly.
int32_t saturate(double v)
{
    if (std::isnan(v))
        return 0;
    return int32_t(std::clamp(v, -2147483648.0, 2147483647.0));
}

} // namespace

extern "C" int32_t LK_round(float v)
{
    // Follows the current rounding mode; in the default one ties go to the even neighbour, so 2.5
    // gives 2 and 3.5 gives 4.
    return saturate(std::nearbyint(double(v)));
}

extern "C" int32_t LK_floor(float v)
{
    return saturate(std::floor(double(v)));
}

extern "C" void LK_calc_ixiy(const uint8_t* patch, int32_t w, int32_t h, int8_t* ix, int8_t* iy)
{
    pt::calc_ixiy(patch, w, h, ix, iy);
}

// Clips a pw x ph window centred on (cx, cy) to the image and writes left, top, width, height.
// Both edges are clamped on their own, so cx = 3 with pw = 13 runs from -3 to 10 and leaves 0 with
// width 10; a window wholly outside gets size 0.
extern "C" void LK_adjust_rect(int32_t width, int32_t height, float cx, float cy, int32_t pw, int32_t ph,
                               int32_t out[4])
{
    const int x0 = LK_floor(cx - float(pw - 1) / 2.0f), y0 = LK_floor(cy - float(ph - 1) / 2.0f);
    const int left = std::clamp(x0, 0, width), top = std::clamp(y0, 0, height);
    const int right = std::clamp(x0 + pw, 0, width), bottom = std::clamp(y0 + ph, 0, height);
    out[0] = left;
    out[1] = top;
    out[2] = right - left;
    out[3] = bottom - top;
}

extern "C" void LK_get_sub_pix(const uint8_t* image, int32_t width, int32_t height, float cx, float cy, int32_t pw,
                               int32_t ph, uint8_t* out)
{
    if (image == nullptr || out == nullptr || width <= 0 || height <= 0 || pw <= 0 || ph <= 0)
        return;
    // Turns the centre into the top-left corner without rounding, unlike LK_adjust_rect, so the
    // fraction reaches the sampler.
    pt::get_sub_pix(image, width, height, cx - float(pw - 1) / 2.0f, cy - float(ph - 1) / 2.0f, pw, ph, out);
}

extern "C" void LK_intersect(float c, int32_t extent, int32_t out[2])
{
    pt::intersect(c, extent, out[0], out[1]);
}

extern "C" float LK_calc_ncc(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t w, int32_t h)
{
    return pt::calc_ncc(a, aStride, b, w, h);
}

extern "C" uint32_t LK_gen_pts_corner(const LK_PYRAMID* pyr, int32_t level, void* handle)
{
    if (pyr == nullptr || handle == nullptr)
        return VEZ_TRACK_LK_ERR_NULL;
    Handle& h = handle_of(handle);
    pt::gen_pts_corner(h.obj, pyramid_of(*pyr), level, h.corner);
    return 1;
}

extern "C" void vza_nth_element(float* first, float* nth, float* last)
{
    // An empty range fails here too, since nth must point at an element before last.
    if (first == nullptr || nth == nullptr || last == nullptr || !(first <= nth && nth < last))
        return;
    pt::nth_element(first, nth, last);
}

extern "C" float* unguarded_partition(float* first, float* last, float pivot)
{
    return pt::unguarded_partition(first, last, pivot);
}
