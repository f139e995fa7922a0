// Image utilities on whole pictures: copies of a picture record with its planes, BGR of a
// rectangle, and the resize of a rectangle of an NV12 picture into another picture.
#include <algorithm>
#include <cstring>
#include <vector>

#include "hms_image.h"
#include "hms_types.h"

namespace {

using Resize = int32_t (*)(const uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t);

// Gives the float resize the shape of the Resize type: one channel, with the whole cut-out as
// region, so its handling of regions beyond the picture does not come into play.
int32_t resize_float(const uint8_t* src, uint8_t* dst, int32_t sw, int32_t sh, int32_t dw, int32_t dh)
{
    return PA_IMG_ResizeYUVC2(src, sw, sh, 1, 0, 0, sw, sh, dst, dw, dh);
}

// Takes over sizes, pitches and the other fields but keeps the destination's own plane pointers.
// Without saving them first, the assignment would leave both records pointing at the source's
// pixels.
void copy_header(VCA_IMAGE* dst, const VCA_IMAGE* src)
{
    uint8_t* planes[3] = {dst->luma, dst->chroma, dst->third};
    *dst = *src;
    dst->luma = planes[0];
    dst->chroma = planes[1];
    dst->third = planes[2];
}

// Gathers the rectangle's luma and its two chroma planes, resizes them to the destination.
int32_t roi_resize(const VCA_IMAGE* src, VCA_IMAGE* dst, HMS_INT_RECT r, bool roundOrigin, uint8_t* scratch1,
                   uint8_t* scratch2, Resize resize, bool planarOut)
{
    dst->timeStamp = src->timeStamp;
    // Without a luma plane the call just passes on the time stamp and counts as success.
    if (dst->luma == nullptr) {
        return HMS_OK;
    }
    if (src->luma == nullptr || src->chroma == nullptr || scratch1 == nullptr || scratch2 == nullptr) {
        return HMS_ERR_NULL;
    }
    // One chroma pair covers 2 by 2 luma pixels, so an odd origin puts the cut-outs half a pair
    // apart. With roundOrigin false, x = 5 is kept for luma while chroma starts at pair 2.
    if (roundOrigin) {
        r.x &= ~1;
        r.y &= ~1;
    }
    r.w &= ~1;
    r.h &= ~1;
    if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > src->width || r.y + r.h > src->height) {
        return HMS_ERR_VALUE; // a rectangle outside the picture would read past its planes
    }
    // scratch1 must hold r.w * r.h bytes. The luma is resized before the chroma cut-outs overwrite
    // the same area with half as many bytes.
    HMS_COM_abstract_roi_frame(src->luma, scratch1, 0, 0, static_cast<int32_t>(src->lumaPitch), &r);
    int32_t rc = resize(scratch1, dst->luma, r.w, r.h, dst->width, dst->height);
    if (rc != HMS_OK) {
        return rc;
    }
    const HMS_INT_RECT c = {r.x / 2, r.y / 2, r.w / 2, r.h / 2};
    const int32_t cn = c.w * c.h;
    const int32_t dw = dst->width / 2;
    const int32_t dh = dst->height / 2;
    HMS_COM_abstract_roi_frame_nv12(src->chroma, scratch1, scratch1 + cn, 0, 0, static_cast<int32_t>(src->chromaPitch),
                                    &c);
    // scratch2 receives both resized chroma planes, 2 * dw * dh bytes.
    uint8_t* first = scratch2;
    uint8_t* second = scratch2 + dw * dh;
    if ((rc = resize(scratch1, first, c.w, c.h, dw, dh)) != HMS_OK ||
        (rc = resize(scratch1 + cn, second, c.w, c.h, dw, dh)) != HMS_OK) {
        return rc;
    }
    if (planarOut) {
        std::memcpy(dst->chroma, first, static_cast<size_t>(dw) * dh);
        std::memcpy(dst->third, second, static_cast<size_t>(dw) * dh);
    } else {
        for (int32_t i = 0; i < dw * dh; ++i) {
            dst->chroma[2 * i] = first[i];
            dst->chroma[2 * i + 1] = second[i];
        }
    }
    return HMS_OK;
}

} // namespace

extern "C" {

void HMS_COM_copy_video_data(VCA_IMAGE* dst, const VCA_IMAGE* src)
{
    copy_header(dst, src);
    if (dst->luma != nullptr && src->luma != nullptr) {
        const size_t n = static_cast<size_t>(src->width) * src->height;
        std::memcpy(dst->luma, src->luma, n);
        if (dst->chroma != nullptr && src->chroma != nullptr) {
            std::memcpy(dst->chroma, src->chroma, n / 2);
        }
    }
}

// Rows are copied with their padding, height * lumaPitch bytes in one go. Half of that is taken
// for chroma, which fits when both planes have the same pitch.
void HMS_COM_copy_video_data_with_pitch(VCA_IMAGE* dst, const VCA_IMAGE* src)
{
    copy_header(dst, src);
    if (dst->luma != nullptr && src->luma != nullptr) {
        const size_t n = static_cast<size_t>(src->height) * src->lumaPitch;
        std::memcpy(dst->luma, src->luma, n);
        if (dst->chroma != nullptr && src->chroma != nullptr) {
            std::memcpy(dst->chroma, src->chroma, n / 2);
        }
    }
}

// The pixels land at their picture coordinates, not at the origin of dst, and pitch counts pixels
// of three bytes. Chroma is shared by 2 by 2 pixels: at width 8, x = 5 and y = 3 use pair 1 * 4 +
// 2 = 6, byte 12.
void HMS_COM_yuv4202bgr_roi(const uint8_t* luma, const uint8_t* chroma, uint8_t* dst, int32_t pitch, int32_t width,
                            const HMS_INT_RECT* rect)
{
    for (int32_t y = rect->y; y < rect->y + rect->h; ++y) {
        for (int32_t x = rect->x; x < rect->x + rect->w; ++x) {
            const uint8_t* c = chroma + 2 * ((y / 2) * (width / 2) + x / 2);
            HMS_COM_yuv_to_bgr_pixel(luma[y * width + x], c[0], c[1], dst + 3 * (static_cast<size_t>(y) * pitch + x));
        }
    }
}

// srcPitch is in bytes and serves luma and chroma alike; dstPitch counts pixels.
void HMS_COM_yuv4202bgr_pitch(const uint8_t* luma, const uint8_t* chroma, uint8_t* dst, int32_t dstPitch,
                              int32_t unused, int32_t srcPitch, const HMS_INT_RECT* rect)
{
    (void)unused;
    for (int32_t y = rect->y; y < rect->y + rect->h; ++y) {
        for (int32_t x = rect->x; x < rect->x + rect->w; ++x) {
            const uint8_t* c = chroma + static_cast<size_t>(y / 2) * srcPitch + 2 * (x / 2);
            HMS_COM_yuv_to_bgr_pixel(luma[static_cast<size_t>(y) * srcPitch + x], c[0], c[1],
                                     dst + 3 * (static_cast<size_t>(y) * dstPitch + x));
        }
    }
}

int32_t HMS_COM_roi_resize_pitch_NV12(const VCA_IMAGE* src, VCA_IMAGE* dst, const HMS_INT_RECT* rect, uint8_t* scratch1,
                                      uint8_t* scratch2)
{
    return roi_resize(src, dst, *rect, true, scratch1, scratch2, HMS_COM_img_resize, false);
}

int32_t HMS_COM_roi_resize_pitch_NV12_float(const VCA_IMAGE* src, VCA_IMAGE* dst, const HMS_INT_RECT* rect,
                                            uint8_t* scratch1, uint8_t* scratch2)
{
    return roi_resize(src, dst, *rect, true, scratch1, scratch2, resize_float, false);
}

// The rectangle keeps an odd origin and the chroma comes out as two planes. scratch needs rect->w
// * rect->h bytes for the cut-outs plus 2 * (dst->width / 2) * (dst->height / 2) for the resized
// chroma.
int32_t HMS_COM_roi_resize_pitch_NV12_YV12(const VCA_IMAGE* src, VCA_IMAGE* dst, const HMS_INT_RECT* rect,
                                           uint8_t* scratch)
{
    // One scratch area: the cut-outs first, the resized chroma behind them.
    const size_t cut = static_cast<size_t>(std::max(rect->w, 0)) * static_cast<size_t>(std::max(rect->h, 0));
    return roi_resize(src, dst, *rect, false, scratch, scratch + cut, HMS_COM_img_resize, true);
}

} // extern "C"
