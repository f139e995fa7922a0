// The kit's two plain resizers (nearest and 11-bit fixed-point bilinear) over whole planes.
// Sources below 2 x 2 are left alone: the bilinear weights need two columns and two rows.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dfr_kit.h"
#include "float_to_int.h"

namespace {

bool usable(int srcW, int srcH, int srcPitch, const uint8_t* src, int dstW, int dstH, int dstPitch, const uint8_t* dst)
{
    return src != nullptr && dst != nullptr && srcW >= 2 && srcH >= 2 && dstW > 0 && dstH > 0 && srcPitch >= srcW &&
           dstPitch >= dstW;
}

// First index and the two weights (sum 2048) of one output coordinate.
struct Tap {
    int32_t i0;
    int32_t w0, w1;
};

Tap bilinearTap(int out, int src, int dst)
{
    // Pixel centres are matched: halving 8 columns to 4 puts output 0 at 0.5 * 2 - 0.5 = 0.5,
    // which gives i0 = 0 and weights 1024 and 1024.
    const float f = static_cast<float>((out + 0.5) * src / dst - 0.5);
    int32_t i0 = static_cast<int32_t>(std::floor(f));
    float fraction = f - static_cast<float>(i0);
    // Enlarging puts the first outputs left of the first centre (2 to 4 gives -0.25), so the whole
    // weight goes to index 0.
    if (i0 < 0) {
        i0 = 0;
        fraction = 0;
    }
    // The last index is reached as i0 + 1 with the whole weight, because the callers read i0 + 1
    // even when its weight is 0.
    if (i0 >= src - 1)
        return {src - 2, 0, 2048};
    const int32_t w0 = vez::truncToInt((1.0f - fraction) * 2048.0f);
    // Taking w1 as the remainder keeps the sum at 2048 whatever the truncation of w0 drops.
    return {i0, w0, 2048 - w0};
}

} // namespace

extern "C" void VEZFR_Image_Resize_Nearest(int srcW, int srcH, int srcPitch, const uint8_t* src, int dstW, int dstH,
                                           int dstPitch, uint8_t* dst)
{
    if (!usable(srcW, srcH, srcPitch, src, dstW, dstH, dstPitch, dst))
        return;
    const double kx = 1.0 / (dstW / double(static_cast<float>(srcW) + 1e-6f));
    const double ky = 1.0 / (dstH / double(static_cast<float>(srcH) + 1e-6f));
    for (int y = 0; y < dstH; ++y) {
        // The scale can land slightly above the exact ratio, so the index is held to the last row;
        // columns get the same limit.
        const int r = std::min(static_cast<int>(y * ky), srcH - 1);
        for (int x = 0; x < dstW; ++x)
            dst[int64_t{y} * dstPitch + x] = src[int64_t{r} * srcPitch + std::min(static_cast<int>(x * kx), srcW - 1)];
    }
}

extern "C" void VEZFR_Image_Resize_Bilinear(int srcW, int srcH, int srcPitch, const uint8_t* src, int dstW, int dstH,
                                            int dstPitch, uint8_t* dst)
{
    if (!usable(srcW, srcH, srcPitch, src, dstW, dstH, dstPitch, dst))
        return;
    for (int y = 0; y < dstH; ++y) {
        const Tap ty = bilinearTap(y, srcH, dstH);
        const uint8_t* r0 = src + int64_t{ty.i0} * srcPitch;
        const uint8_t* r1 = r0 + srcPitch;
        for (int x = 0; x < dstW; ++x) {
            const Tap tx = bilinearTap(x, srcW, dstW);
            const int64_t sum = int64_t{ty.w0} * (tx.w0 * r0[tx.i0] + tx.w1 * r0[tx.i0 + 1]) +
                                int64_t{ty.w1} * (tx.w0 * r1[tx.i0] + tx.w1 * r1[tx.i0 + 1]);
            // Two 11-bit weights multiply to a scale of 2^22, and adding 2^21 rounds to nearest;
            // as each pair of weights sums to 2048, the result stays within 0 to 255.
            dst[int64_t{y} * dstPitch + x] = static_cast<uint8_t>((sum + (1 << 21)) >> 22);
        }
    }
}
