// Bilinear affine warp by inverse mapping, with clamped borders (variant 1) or zero borders
// (variant 0), and the mirrored forms that store each output row from its last pixel back.
#include <cmath>
#include <cstdint>

#include "dfr_kit.h"
#include "float_to_int.h"

namespace {

// Resamples an 8-bit plane through a 2x3 affine matrix that maps source positions to destination
// positions. The exported functions differ in the border and mirror choice they hand to warp,
// which checks the arguments, inverts the matrix and walks the destination row by row. The source
// position of a destination pixel goes to sampleZero or sampleClamp, which pick four neighbours
// and two fractions, mix them in blend and convert the result in toPixel. No state is kept between
// calls.
enum class Border { Zero, Clamp };

// The pitch is the byte distance between rows and may exceed the width. at() does no bounds check,
// so its callers must pass indices inside the picture.
struct Source {
    const uint8_t* data;
    int32_t width, height, pitch;
    float at(int32_t row, int32_t column) const { return data[int64_t{row} * pitch + column]; }
    // Zero outside the picture.
    float atOrZero(int32_t row, int32_t column) const
    {
        if (row < 0 || column < 0 || row >= height || column >= width)
            return 0.0f;
        return at(row, column);
    }
};

uint8_t toPixel(float v)
{
    // The negated test catches NaN as well as negative values, so neither reaches the cast.
    if (!(v >= 0.0f))
        return 0;
    if (v > 255.0f)
        return 255;
    return static_cast<uint8_t>(v);
}

float blend(float p00, float p01, float p10, float p11, float fx, float fy)
{
    // fx weighs the right column and fy the lower row. The added 0.5 turns the truncation in
    // toPixel into rounding: p00 = 10, p01 = 20, fx = 0.25 and fy = 0 give 12.5 + 0.5, stored as
    // 13.
    return (p11 * fx + p10 * (1 - fx)) * fy + (p01 * fx + p00 * (1 - fx)) * (1 - fy) + 0.5f;
}

// First index, second index and fraction of a clamped coordinate.
void clampAxis(float v, int32_t size, int32_t& i0, int32_t& i1, float& f)
{
    // NaN also takes this branch and reads index 0, so no undefined index comes out of it.
    if (!(v >= 0.0f)) {
        i0 = 0;
        f = 0;
    } else if (v > static_cast<float>(size - 1)) {
        i0 = size - 1;
        f = 0;
    } else {
        i0 = vez::truncToInt(v);
        f = v - static_cast<float>(i0);
    }
    // The second index stays on the last pixel. With size 100, v = 98.5 gives 98, 99 and 0.5,
    // while v = 99 gives 99, 99 and 0.
    i1 = i0 == size - 1 ? i0 : i0 + 1;
}

uint8_t sampleClamp(const Source& s, float x, float y)
{
    int32_t c0, c1, r0, r1;
    float fx, fy;
    clampAxis(x, s.width, c0, c1, fx);
    clampAxis(y, s.height, r0, r1, fy);
    return toPixel(blend(s.at(r0, c0), s.at(r0, c1), s.at(r1, c0), s.at(r1, c1), fx, fy));
}

uint8_t sampleZero(const Source& s, float x, float y)
{
    const int32_t tx = vez::truncToInt(x), ty = vez::truncToInt(y);
    // Positions far outside leave here, before the multiplication by 1024 below. Index -1 is let
    // through because a position just outside still mixes with the first row or column.
    if (tx < -1 || ty < -1 || tx >= s.width || ty >= s.height)
        return 0;
    // floor through the 10-bit fixed-point value (an arithmetic shift rounds down).
    const int32_t c0 = vez::truncToInt(x * 1024.0f) >> 10, r0 = vez::truncToInt(y * 1024.0f) >> 10;
    // For x = -0.25 the fixed-point value is -256, the shift gives c0 = -1 and fx becomes 0.75, so
    // column 0 counts for three quarters and the zero border for the rest.
    const float fx = x - static_cast<float>(c0), fy = y - static_cast<float>(r0);
    return toPixel(
        blend(s.atOrZero(r0, c0), s.atOrZero(r0, c0 + 1), s.atOrZero(r0 + 1, c0), s.atOrZero(r0 + 1, c0 + 1), fx, fy));
}

uint32_t warp(const float m[6], int srcW, int srcH, int srcPitch, const uint8_t* src, int dstW, int dstH, int dstPitch,
              uint8_t* dst, Border border, bool mirror)
{
    if (m == nullptr || src == nullptr || dst == nullptr)
        return DFR_ERR_NULL;
    // This is the determinant with its sign flipped, which the signs of the inverse below account
    // for. The negated comparison also refuses a NaN determinant.
    const float d = m[1] * m[2] - m[0] * m[3];
    if (!(std::fabs(d) >= 1e-6f))
        return DFR_ERR_IMG_SINGULAR;
    // An empty destination succeeds before the source size and the pitches are looked at, but
    // after the null and determinant checks.
    if (dstW <= 0 || dstH <= 0)
        return DFR_OK;
    if (srcW <= 0 || srcH <= 0 || srcPitch < srcW || dstPitch < dstW)
        return DFR_ERR_IMG_SIZE;
    // Inverts the linear part m[0..3]; m[4] and m[5] are the translation. For m = {2, 0, 0, 2, 10,
    // 20}, d is -4, i00 and i11 are 0.5, and the origin is (-5, -10), so destination (10, 20)
    // reads source (0, 0).
    const float i00 = -m[3] / d, i01 = m[1] / d, i10 = m[2] / d, i11 = -m[0] / d;
    const float ox = -(i01 * m[5] + i00 * m[4]), oy = -(i11 * m[5] + i10 * m[4]);
    const Source s{src, srcW, srcH, srcPitch};
    float rowX = ox, rowY = oy;
    // The source position is advanced by adding one column of the inverse per row and the other
    // per pixel, which replaces a matrix product for each pixel.
    for (int v = 0; v < dstH; ++v, rowX += i01, rowY += i11) {
        uint8_t* out = dst + int64_t{v} * dstPitch;
        float x = rowX, y = rowY;
        for (int u = 0; u < dstW; ++u, x += i00, y += i10) {
            const uint8_t p = border == Border::Zero ? sampleZero(s, x, y) : sampleClamp(s, x, y);
            // Mirroring changes where the pixel is stored, not what is sampled: in a row of 4, u =
            // 0 goes to index 3.
            out[mirror ? dstW - 1 - u : u] = p;
        }
    }
    return DFR_OK;
}

} // namespace

extern "C" uint32_t VEZFR_Affine_AffineTransImage0(const float m[6], int srcW, int srcH, int srcPitch,
                                                   const uint8_t* src, int dstW, int dstH, int dstPitch, uint8_t* dst)
{
    return warp(m, srcW, srcH, srcPitch, src, dstW, dstH, dstPitch, dst, Border::Zero, false);
}

extern "C" uint32_t VEZFR_Affine_AffineTransImage1(const float m[6], int srcW, int srcH, int srcPitch,
                                                   const uint8_t* src, int dstW, int dstH, int dstPitch, uint8_t* dst)
{
    return warp(m, srcW, srcH, srcPitch, src, dstW, dstH, dstPitch, dst, Border::Clamp, false);
}

extern "C" uint32_t VEZFR_Affine_AffineTransImageMirror0(const float m[6], int srcW, int srcH, int srcPitch,
                                                         const uint8_t* src, int dstW, int dstH, int dstPitch,
                                                         uint8_t* dst)
{
    return warp(m, srcW, srcH, srcPitch, src, dstW, dstH, dstPitch, dst, Border::Zero, true);
}

extern "C" uint32_t VEZFR_Affine_AffineTransImageMirror1(const float m[6], int srcW, int srcH, int srcPitch,
                                                         const uint8_t* src, int dstW, int dstH, int dstPitch,
                                                         uint8_t* dst)
{
    return warp(m, srcW, srcH, srcPitch, src, dstW, dstH, dstPitch, dst, Border::Clamp, true);
}

extern "C" uint32_t VEZFR_Affine_AffineTransImage(const float m[6], int srcW, int srcH, int srcPitch,
                                                  const uint8_t* src, int dstW, int dstH, int dstPitch, uint8_t* dst,
                                                  int border)
{
    // Here 1 selects zero borders and other values clamp, so the argument does not follow the
    // digit in the names of the fixed-border functions above.
    return warp(m, srcW, srcH, srcPitch, src, dstW, dstH, dstPitch, dst, border == 1 ? Border::Zero : Border::Clamp,
                false);
}

extern "C" uint32_t VEZFR_Affine_AffineTransImageMirror(const float m[6], int srcW, int srcH, int srcPitch,
                                                        const uint8_t* src, int dstW, int dstH, int dstPitch,
                                                        uint8_t* dst, int border)
{
    return warp(m, srcW, srcH, srcPitch, src, dstW, dstH, dstPitch, dst, border == 1 ? Border::Zero : Border::Clamp,
                true);
}
