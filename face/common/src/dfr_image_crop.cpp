// Crop and resize of normalised rectangles into a network's 8-bit planar batch: whole-plane
// copy, row copy, nearest sampling when the crop only shrinks, 8-bit fixed-point bilinear when
// it enlarges. Every read is held inside the picture's plane, also for a rectangle that passes
// the picture's edge by a rounding step.
#include <algorithm>
#include <cstring>

#include "dfr_image_planes.h"
#include "float_to_int.h"

namespace {

// Cuts a rectangle, given as fractions of the picture, out of the selected planes and scales it to
// the network's input size. The exported function checks all pictures and rectangles before the
// first write, then calls cropPlane once per picture and plane. cropPlane takes the cheapest
// method that fits: block copy, row copy, nearest sampling or bilinear mixing. Indices that fall
// outside the plane are moved to its nearest edge pixel.
constexpr int32_t kColumnTable = 2048;

struct Plane {
    const uint8_t* data;
    int32_t width, height; // pitch == width
    uint8_t at(int32_t row, int32_t column) const
    {
        // The clamps need a width and height of at least 1, which the exported function ensures by
        // refusing empty pictures.
        row = std::clamp(row, 0, height - 1);
        column = std::clamp(column, 0, width - 1);
        return data[int64_t{row} * width + column];
    }
};

void cropPlane(const Plane& src, const float rect[4], uint8_t* dst, int32_t outW, int32_t outH)
{
    const int32_t W = src.width, H = src.height;
    const float cx = static_cast<float>(W) * rect[0], cy = static_cast<float>(H) * rect[1];
    // The crop size is cut to whole pixels: width 200 with rect[2] = 0.5 gives 100. A very thin
    // rectangle can give 0; the scale is then infinite, which leads to the bilinear path with
    // offset 0, so the starting column or row is repeated.
    const int32_t cw = vez::truncToInt(static_cast<float>(W) * rect[2]);
    const int32_t ch = vez::truncToInt(static_cast<float>(H) * rect[3]);
    const int32_t x0 = vez::truncToInt(cx), y0 = vez::truncToInt(cy);
    if (H == outH && ch == outH && W == outW && cw == outW) {
        // One copy is enough because source and output have the same width and no padding between
        // rows.
        std::memcpy(dst, src.data, size_t(W) * size_t(H));
        return;
    }
    if (ch == outH && cw == outW) {
        for (int32_t y = 0; y < outH; ++y) {
            uint8_t* row = dst + int64_t{y} * outW;
            // The fast copy needs the full row inside the plane, and the sum is taken in 64 bits
            // so that it cannot wrap. Other rows go pixel by pixel through the clamped read.
            if (x0 >= 0 && int64_t{x0} + outW <= W && y0 + y >= 0 && y0 + y < H)
                std::memcpy(row, src.data + int64_t{y0 + y} * W + x0, size_t(outW));
            else
                for (int32_t x = 0; x < outW; ++x)
                    row[x] = src.at(y0 + y, x0 + x);
        }
        return;
    }
    const float sx = static_cast<float>(outW) / static_cast<float>(cw);
    const float sy = static_cast<float>(outH) / static_cast<float>(ch);
    // Both axes must shrink or stay equal; a crop that shrinks on one axis and grows on the other
    // goes to the bilinear path. With cw = 200 and outW = 100, sx is 0.5 and output column 10
    // reads crop column 20.
    if (sx <= 1.0f && sy <= 1.0f) {
        // The sampled columns are the same on every row: taken once when they fit on the stack.
        int32_t columns[kColumnTable];
        // A wider output leaves the table unfilled and computes the column per pixel instead, with
        // the same result.
        const bool table = outW <= kColumnTable;
        for (int32_t x = 0; table && x < outW; ++x)
            columns[x] = std::clamp(x0 + vez::truncToInt(static_cast<float>(x) / sx), 0, W - 1);
        for (int32_t y = 0; y < outH; ++y) {
            const int32_t r = std::clamp(y0 + vez::truncToInt(static_cast<float>(y) / sy), 0, H - 1);
            const uint8_t* row = src.data + int64_t{r} * W;
            uint8_t* out = dst + int64_t{y} * outW;
            if (table)
                for (int32_t x = 0; x < outW; ++x)
                    out[x] = row[columns[x]];
            else
                for (int32_t x = 0; x < outW; ++x)
                    out[x] = src.at(r, x0 + vez::truncToInt(static_cast<float>(x) / sx));
        }
        return;
    }
    for (int32_t y = 0; y < outH; ++y) {
        // The pixel centre is mapped into the crop in steps of 1/256. With ch = 50 and outH = 100,
        // sy is 2 and y = 3 gives 896 / 2 = 448: row 1, with weight 192 of 256 on the next row.
        const int32_t f = vez::truncToInt(static_cast<float>(256 * y + 128) / sy);
        const int32_t r0 = std::clamp(y0 + (f >> 8), 0, H - 1);
        const int32_t r1 = std::min(r0 + 1, H - 1);
        const uint32_t wy = static_cast<uint32_t>(f & 255);
        for (int32_t x = 0; x < outW; ++x) {
            const int32_t g = vez::truncToInt(static_cast<float>(256 * x + 128) / sx);
            int32_t c0 = x0 + (g >> 8), c1;
            if (c0 < 0) {
                c0 = 0;
                c1 = 1;
            } else {
                c0 = std::min(c0, W - 1);
                c1 = c0 + 1;
            }
            // On the last column, or in a plane one pixel wide, both neighbours become the same
            // pixel.
            c1 = std::min(c1, W - 1);
            const uint32_t wx = static_cast<uint32_t>(g & 255);
            const uint32_t left = (256 - wy) * src.at(r0, c0) + wy * src.at(r1, c0);
            const uint32_t right = (256 - wy) * src.at(r0, c1) + wy * src.at(r1, c1);
            // The weights on each axis add up to 256, so the products add up to 65536 and the
            // shift by 16 brings the result back to 0..255. The largest sum, 255 * 65536, fits in
            // 32 bits, and the fraction is dropped.
            dst[int64_t{y} * outW + x] = static_cast<uint8_t>(((256 - wx) * left + wx * right) >> 16);
        }
    }
}

} // namespace

extern "C" uint32_t VEZFR_Image_CropResize(void*, const DFR_IMAGE* images, const float (*rects)[4], int planeMode,
                                           int count, DFR_NET_INPUT* out)
{
    if (images == nullptr || rects == nullptr || out == nullptr)
        return DFR_ERR_NULL;
    if (count < 1)
        return DFR_ERR_IMG_COUNT;
    const dfr::Planes planes = dfr::selectPlanes(planeMode);
    if (const uint32_t rc = dfr::checkOutput(*out, count, planes.count); rc != DFR_OK)
        return rc;
    for (int i = 0; i < count; ++i) {
        const float* r = rects[i];
        // The negated comparisons refuse NaN sizes along with zero and negative ones. The
        // rectangle's origin is not checked here.
        if (!(r[2] > 0.0f) || !(r[3] > 0.0f) || images[i].width == 0 || images[i].height == 0)
            return DFR_ERR_IMG_SIZE;
        for (uint32_t p = 0; p < planes.count; ++p)
            if (images[i].plane[planes.index[p]] == nullptr)
                return DFR_ERR_NULL;
    }
    if (out->data == nullptr)
        return DFR_ERR_NULL;
    for (int i = 0; i < count; ++i) {
        const DFR_IMAGE& image = images[i];
        for (uint32_t p = 0; p < planes.count; ++p) {
            const Plane src{image.plane[planes.index[p]], static_cast<int32_t>(image.width),
                            static_cast<int32_t>(image.height)};
            cropPlane(src, rects[i], dfr::outputPlane(*out, uint32_t(i), planes.count, p),
                      static_cast<int32_t>(out->width), static_cast<int32_t>(out->height));
        }
    }
    return DFR_OK;
}
