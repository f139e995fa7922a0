// Further image utilities: a floating-point region resize of interleaved pictures, chroma
// layouts, copies and cut-outs, colour conversion of whole pictures, and crop rectangles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hms_image.h"
#include "hms_types.h"

namespace {

// Rounds down, also below zero: 5 gives 4 and -3 gives -4.
int32_t even(int32_t v)
{
    return v & ~1;
}

} // namespace

extern "C" {

// Bilinear resize of the region rx, ry, rw, rh. The region may reach past the picture as long as
// the two overlap; destination pixels that fall outside stay zero. Both pictures are packed, with
// width times channels bytes per row.
int32_t PA_IMG_ResizeYUVC2(const uint8_t* src, int32_t srcW, int32_t srcH, int32_t channels, int32_t rx, int32_t ry,
                           int32_t rw, int32_t rh, uint8_t* dst, int32_t dstW, int32_t dstH)
{
    if (src == nullptr || dst == nullptr) {
        return HMS_ERR_NULL;
    }
    if (srcW <= 0 || srcH <= 0 || rx >= srcW || ry >= srcH || rw <= 0 || rh <= 0 || dstW <= 0 || dstH <= 0 ||
        rx + rw <= 0 || ry + rh <= 0 || channels <= 0) {
        return HMS_ERR_VALUE;
    }
    const float sx = dstW == 1 ? 1e-6f : static_cast<float>(rw) / static_cast<float>(dstW);
    const float sy = dstH == 1 ? 1e-6f : static_cast<float>(rh) / static_cast<float>(dstH);
    int32_t c0 = 0, c1 = dstW, r0 = 0, r1 = dstH;
    const bool outside = rx < 0 || ry < 0 || rx + rw > srcW || ry + rh > srcH;
    // The loops below visit the covered columns and rows alone, so the border must be zeroed
    // first. With rx = -4, rw = 8 and dstW = 4, sx is 2 and c0 becomes ceil(4 / 2) = 2, which
    // leaves columns 0 and 1 at zero.
    if (outside) {
        std::memset(dst, 0, static_cast<size_t>(dstW) * dstH * channels);
        if (rx < 0) {
            c0 = static_cast<int32_t>(std::ceil(static_cast<float>(-rx) / sx));
        }
        if (rx + rw > srcW) {
            c1 = static_cast<int32_t>(static_cast<float>(dstW) - static_cast<float>(rx + rw - srcW) / sx);
        }
        if (ry < 0) {
            r0 = static_cast<int32_t>(std::ceil(static_cast<float>(-ry) / sy));
        }
        if (ry + rh > srcH) {
            r1 = static_cast<int32_t>(static_cast<float>(dstH) - static_cast<float>(ry + rh - srcH) / sy);
        }
    }
    for (int32_t i = std::max(r0, 0); i < std::min(r1, dstH); ++i) {
        const float fyPos = static_cast<float>(i) * sy;
        const int32_t y0 = static_cast<int32_t>(fyPos);
        const float fy = fyPos - static_cast<float>(y0);
        const int32_t ya = std::clamp(ry + y0, 0, srcH - 1);
        // The lower neighbour stops at the region's last row and repeats ya there, so pixels below
        // the region are not blended in. The clamp handles the other limit, the edge of the
        // picture itself.
        const int32_t yb = (y0 + 1 < rh) ? std::clamp(ry + y0 + 1, 0, srcH - 1) : ya;
        for (int32_t j = std::max(c0, 0); j < std::min(c1, dstW); ++j) {
            const float fxPos = static_cast<float>(j) * sx;
            const int32_t x0 = static_cast<int32_t>(fxPos);
            const float fx = fxPos - static_cast<float>(x0);
            const int32_t xa = std::clamp(rx + x0, 0, srcW - 1);
            const int32_t xb = (x0 + 1 < rw) ? std::clamp(rx + x0 + 1, 0, srcW - 1) : xa;
            for (int32_t c = 0; c < channels; ++c) {
                const float p00 = src[(ya * srcW + xa) * channels + c];
                const float p10 = src[(ya * srcW + xb) * channels + c];
                const float p01 = src[(yb * srcW + xa) * channels + c];
                const float p11 = src[(yb * srcW + xb) * channels + c];
                // fx weights the right-hand pixels and fy the lower ones; the added 0.5 turns the
                // truncating cast into rounding. With fx = 0.5, fy = 0, p00 = 10 and p10 = 21 the
                // sum is 15.5 + 0.5, stored as 16.
                const float v = ((1 - fx) * p00 + fx * p10) * (1 - fy) + ((1 - fx) * p01 + fx * p11) * fy + 0.5f;
                dst[(i * dstW + j) * channels + c] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v), 0, 255));
            }
        }
    }
    return HMS_OK;
}

// Averages 2 by 2 chroma pairs and splits the result into two packed planes. pairs and rows
// describe the source, so an odd last pair or row is dropped. The shift rounds down: a sum of 43
// gives 10.
void HMS_COM_down_sampling_2X2_NV12(uint8_t* first, uint8_t* second, const uint8_t* src, int32_t pairs, int32_t rows,
                                    int32_t pitch)
{
    for (int32_t y = 0; y < rows / 2; ++y) {
        const uint8_t* r0 = src + static_cast<size_t>(2 * y) * pitch;
        const uint8_t* r1 = r0 + pitch;
        for (int32_t x = 0; x < pairs / 2; ++x) {
            const int32_t a = 4 * x;
            first[y * (pairs / 2) + x] = static_cast<uint8_t>((r0[a] + r0[a + 2] + r1[a] + r1[a + 2]) >> 2);
            second[y * (pairs / 2) + x] = static_cast<uint8_t>((r0[a + 1] + r0[a + 3] + r1[a + 1] + r1[a + 3]) >> 2);
        }
    }
}

// Here pairs and rows count the output, unlike in the NV12 variant above: the source must hold
// twice as many rows, with 4 * pairs bytes read from each.
void HMS_COM_down_sampling_2X2_UV(uint8_t* dst, const uint8_t* src, int32_t pairs, int32_t rows, int32_t pitch)
{
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* r0 = src + static_cast<size_t>(2 * y) * pitch;
        const uint8_t* r1 = r0 + pitch;
        for (int32_t x = 0; x < pairs; ++x) {
            const int32_t a = 4 * x;
            dst[2 * (y * pairs + x)] = static_cast<uint8_t>((r0[a] + r0[a + 2] + r1[a] + r1[a + 2]) >> 2);
            dst[2 * (y * pairs + x) + 1] = static_cast<uint8_t>((r0[a + 1] + r0[a + 3] + r1[a + 1] + r1[a + 3]) >> 2);
        }
    }
}

void HMS_COM_down_sampling_1X1_NV12(uint8_t* first, uint8_t* second, const uint8_t* src, int32_t pairs, int32_t rows,
                                    int32_t pitch)
{
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < pairs; ++x) {
            first[y * pairs + x] = src[static_cast<size_t>(y) * pitch + 2 * x];
            second[y * pairs + x] = src[static_cast<size_t>(y) * pitch + 2 * x + 1];
        }
    }
}

void HMS_COM_down_sampling_1X1_pitch(uint8_t* dst, const uint8_t* src, int32_t rowBytes, int32_t rows, int32_t pitch)
{
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * rowBytes, src + static_cast<size_t>(y) * pitch,
                    static_cast<size_t>(rowBytes));
    }
}

void HMS_COM_copy_img_pitch(uint8_t* dst, const uint8_t* src, int32_t rowBytes, int32_t rows, int32_t pitch)
{
    HMS_COM_down_sampling_1X1_pitch(dst, src, rowBytes, rows, pitch);
}

// Copies luma and the interleaved chroma in plane[1]; plane[2] is left alone. A chroma row is
// width bytes, since width / 2 pairs take two bytes each. The destination is packed at the
// source's width.
void HMS_COM_copy_yuv420_pitch(HMS_YUV_IMG* dst, const HMS_YUV_IMG* src)
{
    HMS_COM_copy_img_pitch(dst->plane[0], src->plane[0], src->width, src->height, src->lumaPitch);
    HMS_COM_copy_img_pitch(dst->plane[1], src->plane[1], src->width, src->height / 2, src->chromaPitch);
}

void HMS_COM_abstract_roi_frame(const uint8_t* plane, uint8_t* dst, int32_t unused1, int32_t unused2, int32_t pitch,
                                const HMS_INT_RECT* rect)
{
    (void)unused1;
    (void)unused2;
    for (int32_t y = 0; y < rect->h; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * rect->w, plane + static_cast<size_t>(rect->y + y) * pitch + rect->x,
                    static_cast<size_t>(rect->w));
    }
}

// The rectangle counts chroma pairs, not luma pixels, hence the factor 2 on x: pair 3 starts at
// byte 6. Callers halve a luma rectangle first, as roi_resize does.
void HMS_COM_abstract_roi_frame_nv12(const uint8_t* plane, uint8_t* first, uint8_t* second, int32_t unused1,
                                     int32_t unused2, int32_t pitch, const HMS_INT_RECT* rect)
{
    (void)unused1;
    (void)unused2;
    for (int32_t y = 0; y < rect->h; ++y) {
        const uint8_t* row = plane + static_cast<size_t>(rect->y + y) * pitch + 2 * rect->x;
        for (int32_t x = 0; x < rect->w; ++x) {
            first[y * rect->w + x] = row[2 * x];
            second[y * rect->w + x] = row[2 * x + 1];
        }
    }
}

uint8_t* HMS_COM_YUV420_to_NV12(uint8_t* dst, const HMS_YUV_IMG* src)
{
    const int32_t n = src->width * src->height;
    std::memcpy(dst, src->plane[0], static_cast<size_t>(n));
    uint8_t* chroma = dst + n;
    for (int32_t i = 0; i < n / 4; ++i) {
        chroma[2 * i] = src->plane[1][i];
        chroma[2 * i + 1] = src->plane[2][i];
    }
    return chroma;
}

void HMS_COM_NV12_to_YV12_pitch(const HMS_YUV_IMG* src, uint8_t* dst)
{
    const int32_t w = src->width;
    const int32_t h = src->height;
    HMS_COM_copy_img_pitch(dst, src->plane[0], w, h, src->lumaPitch);
    uint8_t* first = dst + w * h;
    uint8_t* second = first + (w / 2) * (h / 2);
    HMS_COM_down_sampling_1X1_NV12(first, second, src->plane[1], w / 2, h / 2, src->chromaPitch);
}

// Here width * height is the byte size of the interleaved data. Source and destination must not
// overlap: in place, the write to dst[n / 2 + i] would land on source bytes that are still to be
// read.
void HMS_UVU2UV(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)
{
    const int32_t n = width * height;
    for (int32_t i = 0; i < n / 2; ++i) {
        dst[i] = src[2 * i];
        dst[n / 2 + i] = src[2 * i + 1];
    }
}

void HMS_UV2UVU(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)
{
    const int32_t n = width * height;
    for (int32_t i = 0; i < n / 2; ++i) {
        dst[2 * i] = src[i];
        dst[2 * i + 1] = src[n / 2 + i];
    }
}

int32_t HMS_YUV2RGB(const uint8_t* yuv, uint8_t* dst, int32_t width, int32_t height)
{
    if (yuv == nullptr || dst == nullptr) {
        return 0;
    }
    const uint8_t* second = yuv + width * height;               // weighted 409
    const uint8_t* first = second + (width / 2) * (height / 2); // weighted 516
    // The buffer holds second ahead of first, but the converter takes first ahead of second, so
    // the order is swapped here.
    HMS_COM_yv12_to_bgr(dst, yuv, first, second, width, height);
    return 1;
}

int32_t HMS_YUVtoBGR(const HMS_YUV_IMG* img, uint8_t* dst, int32_t width, int32_t height)
{
    if (img == nullptr || dst == nullptr || img->plane[0] == nullptr || img->plane[1] == nullptr ||
        img->plane[2] == nullptr) {
        return 0;
    }
    HMS_COM_yv12_to_bgr(dst, img->plane[0], img->plane[1], img->plane[2], width, height);
    return 1;
}

// Crop for a box given as fractions of the picture: left, top, width, height. The result is 1 when
// at least 64 by 128 pixels remain after fitting; out is filled in either case.
int32_t HMS_enlarge_hesh_rect_pr(const float* box, HMS_INT_RECT* out, int32_t width, int32_t height)
{
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const int32_t pw = static_cast<int32_t>(W * box[2]);
    const int32_t ph = static_cast<int32_t>(H * box[3]);
    if (pw == 0 || ph == 0) {
        *out = HMS_INT_RECT{0, 0, 0, 0};
        return 0;
    }
    const int32_t w1 = static_cast<int32_t>(1.6f * static_cast<float>(pw));
    const int32_t h1 = static_cast<int32_t>(3.2f * static_cast<float>(ph));
    // The window is twice as high as wide and follows the box width unless the height asks for
    // more. A 50 by 40 box gives w1 = 80 and h1 = 128, so 80 by 160; a 20 by 60 box gives 32 and
    // 192, so 96 by 192.
    int32_t cw = w1, ch = 2 * w1;
    if (2 * w1 < h1) {
        cw = h1 / 2;
        ch = h1;
    }
    // The window is centred on the box sideways and starts a tenth of the box height above it.
    // Past the left or top edge it is moved to 0; past the right or bottom edge it is cut, which
    // can end the 1 to 2 ratio.
    const int32_t x = std::max(0, static_cast<int32_t>(W * box[0]) + pw / 2 - cw / 2);
    const int32_t y =
        std::max(0, static_cast<int32_t>(H * box[1]) - static_cast<int32_t>(0.1f * static_cast<float>(ph)));
    out->x = x;
    out->y = y;
    out->w = std::min(cw, width - x);
    out->h = std::min(ch, height - y);
    return out->w >= 64 && out->h >= 128 ? 1 : 0;
}

int32_t HMS_enlarge_ped_rect_pr(const float* box, HMS_INT_RECT* out, int32_t width, int32_t height, float cx, float cy,
                                int32_t flag)
{
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float pw = static_cast<float>(static_cast<int32_t>(W * box[2]));
    const float ph = static_cast<float>(static_cast<int32_t>(H * box[3]));
    const int32_t x0 = even(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(W * box[0])) - cx * pw));
    // The right edge is taken from x0 before the clamp, so a left edge cut at 0 shortens the
    // rectangle instead of moving it. Box left 200, width 100 and cx = 0.25 give x0 = 174 and
    // right = 174 + 150 = 324.
    const int32_t right = x0 + even(static_cast<int32_t>(pw + 2 * cx * pw));
    const int32_t y0 = even(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(H * box[1])) - cy * ph));
    const int32_t bottom = y0 + even(static_cast<int32_t>(ph + 2 * cy * (flag ? pw : ph)));
    out->x = std::max(0, x0);
    out->y = std::max(0, y0);
    out->w = even(std::min(right, width - 1) - out->x + 1);
    out->h = even(std::min(bottom, height - 1) - out->y + 1);
    return out->w > 1 && out->h > 1 ? 1 : 0;
}

// Unlike the function above, it keeps the enlarged size and moves the rectangle to fit the
// picture. Both sides grow by 0.6 of the box width in total, while the top edge moves up by 0.3 of
// the box height.
int32_t HMS_enlarge_ped_rect_pr_V2(const float* box, HMS_INT_RECT* out, int32_t width, int32_t height)
{
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float pw = static_cast<float>(static_cast<int32_t>(W * box[2]));
    const float ph = static_cast<float>(static_cast<int32_t>(H * box[3]));
    const float m = 0.3f * pw;
    out->w = even(static_cast<int32_t>(pw + 2 * m));
    out->h = even(static_cast<int32_t>(ph + 2 * m));
    int32_t x = even(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(W * box[0])) - m));
    int32_t y = even(static_cast<int32_t>(static_cast<float>(static_cast<int32_t>(H * box[1])) - 0.3f * ph));
    // The lower bound is applied last, so the origin cannot become negative even when the
    // rectangle is larger than the picture.
    x = std::max(0, std::min(x, width - out->w - 1));
    y = std::max(0, std::min(y, height - out->h - 1));
    out->x = x;
    out->y = y;
    return 1;
}

void HMS_PPY_rect_warp(const float* box, float* out, const float* region, int32_t width, int32_t unused1,
                       int32_t unused2, int32_t height)
{
    (void)unused1;
    (void)unused2;
    (void)height;
    const float W = static_cast<float>(width);
    out[0] = std::max(0.0f, (1.0f - region[0] + W * box[0]) / region[2]);
    out[1] = std::max(0.0f, (1.0f - region[1] + W * box[1]) / region[3]);
    // The size is capped so that offset plus size stays below 1: with out[0] = 0.6 the width is at
    // most 0.3999.
    out[2] = std::min(W * box[2] / region[2], 0.9999f - out[0]);
    out[3] = std::min(W * box[3] / region[3], 0.9999f - out[1]);
}

} // extern "C"
