// Target templates of the tracker toolkit: a rectangle cut out of the three planes of a YUV 4:2:0
// frame (chroma at half resolution) and brought to a fixed size with the cubic image resize.
// The cut-out is kept inside the frame.
#include <cstring>

#include "hms_image.h"
#include "hms_trkcof_internal.h"
#include "hms_types.h"

namespace {

void cut_out(const uint8_t* plane, int step, int x0, int y0, int w, int h, uint8_t* out)
{
    for (int y = 0; y < h; ++y) {
        std::memcpy(out + static_cast<size_t>(y) * w, plane + static_cast<size_t>(y0 + y) * step + x0,
                    static_cast<size_t>(w));
    }
}

} // namespace

extern "C" int32_t _HMS_Trkcof_generate_temp_1(const HMS_TRKCOF_PLANES* planes, const HMS_TRKCOF_RECT* rect,
                                               uint8_t* const templ[3], int32_t width, int32_t height,
                                               uint8_t* const work[3], uint8_t* scratch)
{
    if (!trkcof::readable(planes) || rect == nullptr || templ == nullptr || work == nullptr || scratch == nullptr) {
        return HMS_ERR_NULL;
    }
    for (int k = 0; k < 3; ++k) {
        if (templ[k] == nullptr || work[k] == nullptr) {
            return HMS_ERR_NULL;
        }
    }
    const trkcof::Span xs = trkcof::pixel_span(rect->cx, rect->w, planes->width);
    const trkcof::Span ys = trkcof::pixel_span(rect->cy, rect->h, planes->height);
    const int cw = xs.length() / 2;
    const int ch = ys.length() / 2;
    // An empty cut-out (or template) is refused by the resize with its size code.
    if (xs.length() > 0 && ys.length() > 0) {
        cut_out(planes->y, planes->step, xs.lo, ys.lo, xs.length(), ys.length(), work[0]);
    }
    int32_t rc = HMS_COM_img_resize_V2(work[0], templ[0], scratch, xs.length(), ys.length(), width, height);
    if (rc != HMS_OK) {
        return rc;
    }
    const uint8_t* chroma[2] = {planes->u, planes->v};
    for (int k = 0; k < 2; ++k) {
        if (cw > 0 && ch > 0) {
            cut_out(chroma[k], trkcof::chroma_step(*planes), xs.lo / 2, ys.lo / 2, cw, ch, work[k + 1]);
        }
        rc = HMS_COM_img_resize_V2(work[k + 1], templ[k + 1], scratch, cw, ch, width / 2, height / 2);
        if (rc != HMS_OK) {
            return rc;
        }
    }
    return HMS_OK;
}
