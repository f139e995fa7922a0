// Graphics engine of the HDAL stand-in: region-to-region scaling with format conversion.
#include "hd_gfx.h"

#include "hd_common_dma.h"
#include "picture.h"

namespace {

// Checks the memory id and leaves the remaining checks to map_picture, whose failure is passed on.
HD_RESULT map_image(const HD_GFX_IMG_BUF& image, hdal_emu::Picture& out)
{
    if (image.ddr_id >= HD_COMMON_MEM_DDR_ID_MAX)
        return HD_ERR_PARAM;
    return hdal_emu::map_picture(image.format, image.dim.w, image.dim.h, image.p_phy_addr, image.lineoffset,
                                 HD_GFX_MAX_PLANE_NUM, out);
}

// Turns a signed region into an unsigned one and accepts it only inside the picture. Negative
// corners must be refused before the cast, since -1 would become 4294967295.
bool to_rect(const HD_IRECT& region, const hdal_emu::Picture& picture, hdal_emu::Rect& out)
{
    if (region.x < 0 || region.y < 0)
        return false;
    out = {static_cast<uint32_t>(region.x), static_cast<uint32_t>(region.y), region.w, region.h};
    return hdal_emu::rect_inside(out, picture.width, picture.height);
}

} // namespace

// Maps both images before checking the regions, because to_rect needs the mapped width and height.
// Scaling starts only once both regions have passed.
extern "C" HD_RESULT hd_gfx_scale(const HD_GFX_SCALE* p_param)
{
    if (p_param == nullptr)
        return HD_ERR_NULL_PTR;
    hdal_emu::Picture source;
    hdal_emu::Picture target;
    if (map_image(p_param->src_img, source) != HD_OK || map_image(p_param->dst_img, target) != HD_OK)
        return HD_ERR_PARAM;
    hdal_emu::Rect from{};
    hdal_emu::Rect to{};
    if (!to_rect(p_param->src_region, source, from) || !to_rect(p_param->dst_region, target, to))
        return HD_ERR_PARAM;
    hdal_emu::scale_picture(source, from, target, to);
    return HD_OK;
}
