// Point tracker: flow and point selection through the shared engine, with this build's spread
// rule (max(1, 0.05 x region width)) and lone-point rule (grid point 0 only); the corner
// generator under its C name.
#include "lk_internal.h"

namespace vez::lk {

namespace {

trk::pt::FlowPatches& patches_of(Handle& h)
{
    return *reinterpret_cast<trk::pt::FlowPatches*>(h.work + 3 * kCornerPlaneStride);
}

} // namespace

trk::pt::Pyramid pyramid_of(const LK_PYR_IMAGE& image)
{
    trk::pt::Pyramid p{};
    p.levels = count_levels(image);
    for (int k = 0; k < p.levels; ++k) {
        p.prev[k] = image.prevLevel[k];
        p.cur[k] = image.curLevel[k];
        p.scale[k] = image.levelScale[k];
        p.width[k] = image.levelSize[k].width;
        p.height[k] = image.levelSize[k].height;
    }
    return p;
}

int calc_optical_flow(Handle& h, const LK_PYR_IMAGE& image, bool forward)
{
    trk::pt::calc_optical_flow(h.obj, pyramid_of(image), forward, patches_of(h));
    return 1;
}

bool filter_pts(Handle& h)
{
    return trk::pt::filter_pts(h.obj, h.scratch, VEZ_TRACK_LK_SCRATCH_SIZE, trk::pt::Spread::AtLeastOne,
                               trk::pt::LonePoint::First);
}

} // namespace vez::lk

extern "C" void get_sub_pix_wn_out0(const uint8_t* src, int32_t width, int32_t height, float x, float y, int32_t pw,
                                    int32_t ph, uint8_t* dst)
{
    if (src == nullptr || dst == nullptr || width <= 0 || height <= 0 || pw <= 0 || ph <= 0)
        return;
    vez::lk::get_sub_pix(src, width, height, x - float(pw - 1) / 2.0f, y - float(ph - 1) / 2.0f, pw, ph, dst);
}

extern "C" int32_t LK_gen_pts_corner(const LK_PYR_IMAGE* image, int32_t level, VEZ_TRACK_LK_HANDLE handle,
                                     void* /*work*/)
{
    if (image == nullptr || handle == nullptr)
        return int32_t(VEZ_TRACK_LK_ERR_NULL);
    vez::lk::Handle& h = *static_cast<vez::lk::Handle*>(handle);
    vez::trk::pt::gen_pts_corner(h.obj, vez::lk::pyramid_of(*image), level, h.work);
    return 1;
}
