// Frame helpers shared by the multi-object trackers (see track_engine_image.h).
#include "track_engine_image.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vez::trk {

namespace {

// Saturating conversion (NaN gives 0) of a pixel edge rounded half away from zero by 0.5001.
int32_t round_px(float v)
{
    // The 0.5001 pushes values just short of a half outwards as well: 2.49995 becomes 3, and
    // -2.49995 becomes -3.
    const float r = v >= 0.0f ? v + 0.5001f : v - 0.5001f;
    if (std::isnan(r))
        return 0;
    // The range tests must precede the cast, since converting an out-of-range float to int32_t is
    // undefined. The bound is 2^31 because a float cannot hold INT32_MAX exactly.
    if (r >= 2147483648.0f)
        return INT32_MAX;
    if (r <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(r);
}

} // namespace

void pyr_down_roi2(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t dstPitch, uint8_t* dst)
{
    const int32_t dw = width >> 1;
    // Every output needs a 2 x 2 source block at least; smaller regions leave dst untouched.
    if (dw <= 0 || height < 2)
        return;
    auto s = [&](int32_t r, int32_t c) -> int32_t { return src[static_cast<size_t>(r) * srcPitch + c]; };
    // Row 0 from source rows 0 and 1.
    dst[0] = static_cast<uint8_t>((s(0, 0) + s(0, 1) + s(1, 0) + s(1, 1)) >> 2);
    // The weights sum to 8, hence the shift by 3. The last column is left to the 2 x 2 mean below.
    for (int32_t j = 1; j < dw - 1; ++j) {
        const int32_t c = 2 * j;
        dst[j] =
            static_cast<uint8_t>((s(0, c - 1) + 3 * s(0, c) + s(0, c + 1) + s(1, c - 1) + s(1, c) + s(1, c + 1)) >> 3);
    }
    if (dw > 1) {
        // Second column of the last full pair, so an odd width drops its final column: width 7
        // gives c = 5.
        const int32_t c = (width & ~1) - 1;
        dst[dw - 1] = static_cast<uint8_t>((s(0, c - 1) + s(0, c) + s(1, c - 1) + s(1, c)) >> 2);
    }
    // The bound keeps row r + 1 inside the source and yields height / 2 rows in total, rounded
    // down: heights 4 and 5 both give 2.
    for (int32_t i = 1; 2 * i < height - 1; ++i) {
        const int32_t r = 2 * i;
        uint8_t* out = dst + static_cast<size_t>(i) * dstPitch;
        // Column 0 has no left neighbour, so six pixels with weights summing to 8 replace the
        // 16-weight kernel.
        out[0] =
            static_cast<uint8_t>((s(r - 1, 0) + s(r - 1, 1) + 3 * s(r, 0) + s(r, 1) + s(r + 1, 0) + s(r + 1, 1)) >> 3);
        for (int32_t j = 1; j < dw; ++j) {
            const int32_t c = 2 * j;
            const int32_t sum = s(r - 1, c - 1) + 2 * s(r - 1, c) + s(r - 1, c + 1) + 2 * s(r, c - 1) + 4 * s(r, c) +
                                2 * s(r, c + 1) + s(r + 1, c - 1) + 2 * s(r + 1, c) + s(r + 1, c + 1);
            out[j] = static_cast<uint8_t>(sum >> 4);
        }
    }
}

bool shift_rect(const int32_t box[4], const float motion[2], int32_t width, int32_t height, float scale, int32_t out[4])
{
    const float cx = static_cast<float>(box[0]) + static_cast<float>(box[2]) * 0.5f + motion[0];
    const float cy = static_cast<float>(box[1]) + static_cast<float>(box[3]) * 0.5f + motion[1];
    const float hw = static_cast<float>(box[2]) * 0.5f * scale, hh = static_cast<float>(box[3]) * 0.5f * scale;
    // The inner max keeps the upper limit at 0 or more, as std::clamp requires.
    const int32_t left = std::clamp(round_px(cx - hw), 0, std::max(width - 1, 0));
    const int32_t right = std::clamp(round_px(cx + hw), 0, std::max(width - 1, 0));
    const int32_t top = std::clamp(round_px(cy - hh), 0, std::max(height - 1, 0));
    const int32_t bottom = std::clamp(round_px(cy + hh), 0, std::max(height - 1, 0));
    // A box wholly outside has both edges clamped to the same border and fails here, with out
    // unwritten.
    if (left >= right || top >= bottom)
        return false;
    out[0] = left;
    out[1] = top;
    // With scale 1 and motion {3, -2}, {10, 20, 40, 20} becomes {13, 18, 40, 20} in a 640 x 480
    // frame.
    out[2] = right - left;
    out[3] = bottom - top;
    return true;
}

} // namespace vez::trk
