// Image helpers of the DLA library. The resizers work in 10-bit fixed point with the shared
// coefficient table; a neighbour to the right of the last column or below the last row is
// the border pixel itself.
#include "dla_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dla_color.h"

namespace {

// One sample at (X, Y) in 10-bit fixed point, neighbours clamped to the plane.
uint8_t sample(const uint8_t* plane, int stride, int width, int height, uint32_t X, uint32_t Y)
{
    // The upper bits are the whole pixel and the lower ten the fraction: X = 1536 means column 1
    // plus 512/1024, halfway to column 2.
    const int x = std::min(static_cast<int>(X >> 10), width - 1);
    const int y = std::min(static_cast<int>(Y >> 10), height - 1);
    const uint32_t fx = X & 1023;
    const uint32_t fy = Y & 1023;
    const uint8_t* row = plane + static_cast<long>(y) * stride;
    // A position exactly on a pixel needs no blending and is returned unchanged.
    if (fx == 0 && fy == 0)
        return row[x];
    const int x1 = std::min(x + 1, width - 1);
    const uint8_t* below = plane + static_cast<long>(std::min(y + 1, height - 1)) * stride;
    // Each table row holds the weight of the far neighbour first and that of the near pixel
    // second.
    const uint64_t wx0 = CLS_LINEAR_COEFF_TAB[fx][1], wx1 = CLS_LINEAR_COEFF_TAB[fx][0];
    const uint64_t wy0 = CLS_LINEAR_COEFF_TAB[fy][1], wy1 = CLS_LINEAR_COEFF_TAB[fy][0];
    const uint64_t sum = row[x] * wx0 * wy0 + row[x1] * wx1 * wy0 + below[x] * wx0 * wy1 + below[x1] * wx1 * wy1;
    // Each product carries two 10-bit weights, hence the shift by 20. With all weights at 512, the
    // pixels 10, 20, 30 and 40 sum to 100 x 262,144, which gives 25.
    return static_cast<uint8_t>(sum >> 20);
}

// The window's own size is passed on as the plane size, so neighbours are clamped at the window's
// edge and pixels outside the region never bleed in.
void resizeWindow(const uint8_t* src, int stride, int x0, int y0, int width, int height, uint8_t* dst, int dstWidth,
                  int dstHeight)
{
    // The step is rounded down, so the last sample stays inside the window. From 640 to 224
    // columns it is 2925, and column 223 lands at 652,275, which is source column 636 with
    // fraction 1011.
    const uint32_t sx = static_cast<uint32_t>(width) * 1024u / static_cast<uint32_t>(dstWidth);
    const uint32_t sy = static_cast<uint32_t>(height) * 1024u / static_cast<uint32_t>(dstHeight);
    const uint8_t* origin = src + static_cast<long>(y0) * stride + x0;
    for (int j = 0; j < dstHeight; ++j)
        for (int i = 0; i < dstWidth; ++i)
            dst[static_cast<long>(j) * dstWidth + i] =
                sample(origin, stride, width, height, static_cast<uint32_t>(i) * sx, static_cast<uint32_t>(j) * sy);
}

// Converting NaN or an out-of-range float to int is undefined, so both are handled first. The
// bound is the largest float below 2^31 and still leaves room for the + 7 in roundUp8.
int truncToInt(float v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::clamp(v, -2147483520.0f, 2147483520.0f));
}

// 13 becomes 16 and 16 stays 16. Division truncates toward zero, so slightly negative values down
// to -14 become 0, while -15 becomes -8.
int roundUp8(int v)
{
    return (v + 7) / 8 * 8;
}

// Writes the B, G, R values of every pixel of the window through `put(plane, element, value)`.
template <class Put>
void writeColour(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, Put put)
{
    // Returns without writing for missing planes or an empty window; the callers return nothing,
    // so the output then simply keeps its old contents.
    if (planes == nullptr || planes->y == nullptr || planes->u == nullptr || planes->v == nullptr || x0 >= x1 ||
        y0 >= y1)
        return;
    const long columns = x1 - x0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // Each 2 x 2 block shares one chroma sample, and chroma rows are half a stride long.
            // Pixel x = 5, y = 3 at stride 16 reads index 1 x 8 + 2 = 10.
            const long c = static_cast<long>(y / 2) * (stride / 2) + x / 2;
            uint8_t r, g, b;
            DLA_VCA_cvt_color_pix(planes->y[static_cast<long>(y) * stride + x], planes->u[c], planes->v[c], &r, &g, &b,
                                  DLA_CVT_YUV2RGB);
            // Output positions count from the window's corner, not the picture's, so the planes
            // come out packed without gaps.
            const long element = static_cast<long>(y - y0) * columns + (x - x0);
            put(0, element, b);
            put(1, element, g);
            put(2, element, r);
        }
}

} // namespace

// Copies a region into a packed buffer whose rows are region width bytes long. Returns 1 on
// success and 0 if the region leaves the plane; a region of zero size succeeds and copies nothing.
extern "C" int DLA_AS_frame_roi2(const uint8_t* src, uint8_t* dst, int srcStride, int srcHeight,
                                 const DLA_REGION* region)
{
    if (src == nullptr || dst == nullptr || region == nullptr)
        return 0;
    const DLA_REGION& r = *region;
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.x + r.width > srcStride || r.y + r.height > srcHeight)
        return 0;
    for (int row = 0; row < r.height; ++row)
        std::memcpy(dst + static_cast<long>(row) * r.width, src + static_cast<long>(r.y + row) * srcStride + r.x,
                    static_cast<size_t>(r.width));
    return 1;
}

extern "C" int DLA_img_resize(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int dstWidth,
                              int dstHeight)
{
    if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return 0;
    // Equal sizes would give a step of exactly 1024 and so the same pixels; one copy gets there
    // faster.
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        std::memcpy(dst, src, static_cast<size_t>(srcWidth) * srcHeight);
        return 1;
    }
    resizeWindow(src, srcWidth, 0, 0, srcWidth, srcHeight, dst, dstWidth, dstHeight);
    return 1;
}

// x1 and y1 are exclusive, so x1 may equal the stride and y1 the source height. The stride also
// serves as the plane's width in the check.
extern "C" int DLA_roi_img_resize(const uint8_t* src, int srcStride, int x0, int x1, int y0, int y1, uint8_t* dst,
                                  int /*unused*/, int dstWidth, int dstHeight, int srcHeight)
{
    if (src == nullptr || dst == nullptr || x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || x1 > srcStride ||
        y1 > srcHeight || dstWidth <= 0 || dstHeight <= 0)
        return 0;
    resizeWindow(src, srcStride, x0, y0, x1 - x0, y1 - y0, dst, dstWidth, dstHeight);
    return 1;
}

// Coordinates are in 1/1024 pixel, and positions past the right or bottom edge yield the border.
// Bad arguments return 0, which a caller cannot tell from a black pixel.
extern "C" int CLS_interpolate_linear(int x, int y, const uint8_t* plane, int stride, int width, int height)
{
    if (plane == nullptr || x < 0 || y < 0 || width <= 0 || height <= 0)
        return 0;
    return sample(plane, stride, width, height, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

// Cuts a region, given as x, y, width and height fractions of the picture, out of a semi-planar
// picture and splits its chroma into two planes. Nothing is resampled: scale only shrinks or
// enlarges the area taken from the same origin.
extern "C" int DLA_roi(const DLA_SP_PICTURE* src, DLA_P_PICTURE* dst, const float region[4], int* width, float scale,
                       int* height, uint32_t dstCapacity)
{
    if (src == nullptr || dst == nullptr || region == nullptr || width == nullptr || height == nullptr ||
        src->luma == nullptr || src->chroma == nullptr || dst->y == nullptr || dst->u == nullptr || dst->v == nullptr ||
        !(scale > 0.0f))
        return 0;
    // The size is rounded up before and after scaling. For width 1920, a fraction of 0.26 and
    // scale 2, it goes 499, 504, 252 and finally 256.
    const int w = roundUp8(truncToInt(static_cast<float>(roundUp8(truncToInt(src->width * region[2]))) / scale));
    const int h = roundUp8(truncToInt(static_cast<float>(roundUp8(truncToInt(src->height * region[3]))) / scale));
    // A multiple of 8 is even, so the cut starts on a whole chroma pair and U and V cannot swap.
    const int x0 = roundUp8(truncToInt(src->width * region[0]));
    const int y0 = roundUp8(truncToInt(src->height * region[1]));
    // The cut-out must lie inside the source planes and fit the destination.
    if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || static_cast<uint32_t>(x0 + w) > src->lumaStride ||
        y0 + h > src->height || static_cast<uint32_t>(x0 + w) > src->chromaStride ||
        static_cast<uint64_t>(w) * h > dstCapacity)
        return 0;
    for (int row = 0; row < h; ++row)
        std::memcpy(dst->y + static_cast<long>(row) * w, src->luma + static_cast<long>(y0 + row) * src->lumaStride + x0,
                    static_cast<size_t>(w));
    for (int row = 0; row < h / 2; ++row) {
        // The row is halved but x0 is not: one pair of two bytes covers two pixels, so the byte
        // offset in a chroma row equals the pixel column.
        const uint8_t* pairs = src->chroma + static_cast<long>(y0 / 2 + row) * src->chromaStride + x0;
        for (int k = 0; k < w / 2; ++k) {
            dst->u[static_cast<long>(row) * (w / 2) + k] = pairs[2 * k];
            dst->v[static_cast<long>(row) * (w / 2) + k] = pairs[2 * k + 1];
        }
    }
    // The sizes are reported only after all checks have passed; on failure dst, width and height
    // are left alone.
    dst->width = static_cast<uint16_t>(w);
    dst->height = static_cast<uint16_t>(h);
    *width = w;
    *height = h;
    return 1;
}

// Writes the whole blue plane, then green, then red, as floats from 0 to 255. The buffer needs
// three times the window's pixel count.
extern "C" void DLA_yuv2rgb_sep(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, float* out)
{
    const long count = static_cast<long>(x1 - x0) * (y1 - y0);
    writeColour(planes, x0, x1, y0, y1, stride,
                [&](int p, long element, uint8_t value) { out[p * count + element] = value; });
}

// Places picture k of f so that all blue planes come first, then all green, then all red. With f =
// 5 and k = 2 the planes go to positions 2, 7 and 12, so f calls with k from 0 to 4 fill the
// buffer.
extern "C" void DLA_yuv2rgb_sep_ex(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, int k, int f,
                                   float* out)
{
    const long count = static_cast<long>(x1 - x0) * (y1 - y0);
    writeColour(planes, x0, x1, y0, y1, stride,
                [&](int p, long element, uint8_t value) { out[(p * f + k) * count + element] = value; });
}

extern "C" void DLA_yuv2rgb_sep_float_mean_scale(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride,
                                                 float* out)
{
    // The order must match the plane numbers of writeColour. No scaling follows the subtraction: a
    // blue value of 104 becomes 0 and a red value of 255 becomes 132.
    static constexpr float kMeans[3] = {104.0f, 117.0f, 123.0f}; // B, G, R
    const long count = static_cast<long>(x1 - x0) * (y1 - y0);
    writeColour(planes, x0, x1, y0, y1, stride,
                [&](int p, long element, uint8_t value) { out[p * count + element] = value - kMeans[p]; });
}

// Same plane order as the float version but in bytes, the data type DLA_Process announces for the
// network input.
extern "C" void DLA_yuv2rgb_sep_char(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, uint8_t* out)
{
    const long count = static_cast<long>(x1 - x0) * (y1 - y0);
    writeColour(planes, x0, x1, y0, y1, stride,
                [&](int p, long element, uint8_t value) { out[p * count + element] = value; });
}

// Byte counterpart of the interleaving by picture; k must stay below f, or a plane would land in
// the next colour's group.
extern "C" void DLA_yuv2rgb_sep_char_ex(const DLA_PLANES* planes, int x0, int x1, int y0, int y1, int stride, int k,
                                        int f, uint8_t* out)
{
    const long count = static_cast<long>(x1 - x0) * (y1 - y0);
    writeColour(planes, x0, x1, y0, y1, stride,
                [&](int p, long element, uint8_t value) { out[(p * f + k) * count + element] = value; });
}
