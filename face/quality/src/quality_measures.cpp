// Measures of the recognition build taken from the face's geometry and pixels: roll and eye
// distance from the eye centres, colour confidence over the face rectangle, and the grey
// measures of the face centre.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "float_to_int.h"
#include "quality_internal.h"

namespace dfr::quality {
namespace {

// Pixel rectangle x, y, w, h cut to the picture; false when nothing is left.
struct Rect {
    int32_t x, y, w, h;
};

bool clip(Rect& r, int32_t W, int32_t H)
{
    r.x = std::max(r.x, 0);
    r.y = std::max(r.y, 0);
    r.w = static_cast<int32_t>(std::min<int64_t>(r.w, int64_t{W} - r.x));
    r.h = static_cast<int32_t>(std::min<int64_t>(r.h, int64_t{H} - r.y));
    return r.w > 0 && r.h > 0;
}

float colorConfidence(const DFR_IMAGE& image, const DFR_FACE& face)
{
    const auto W = static_cast<float>(image.width), H = static_cast<float>(image.height);
    Rect r{vez::truncToInt(W * face.x), vez::truncToInt(H * face.y), vez::truncToInt(W * face.w),
           vez::truncToInt(H * face.h)};
    if (!clip(r, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height)))
        return 1.0f;
    const int64_t n = int64_t{r.w} * r.h;
    int64_t grey = 0;
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
        const uint64_t row = uint64_t(y) * image.pitch;
        for (int32_t x = r.x; x < r.x + r.w; ++x) {
            const int p0 = image.plane[0][row + x], p1 = image.plane[1][row + x], p2 = image.plane[2][row + x];
            const int d01 = std::abs(p0 - p1), d02 = std::abs(p0 - p2), d12 = std::abs(p1 - p2);
            if (d01 <= 27 && d02 <= 27 && d12 <= 27 && (d01 <= 24 || d02 <= 24 || d12 <= 24))
                ++grey;
        }
    }
    const int64_t m = vez::truncToInt(static_cast<float>(n) * 0.9f);
    return grey > m ? static_cast<float>(n - grey) / static_cast<float>(n - m) : 1.0f;
}

void greyMeasures(const DFR_IMAGE& image, const DFR_FACE& face, DFR_QUALITY_RESULT& result)
{
    const auto W = static_cast<float>(image.width), H = static_cast<float>(image.height);
    if (image.width <= 9 || image.height <= 9)
        return;
    Rect r{vez::truncToInt((face.x + face.w * 0.125f) * W + 0.5f),
           vez::truncToInt((face.y + face.h * 0.125f) * H + 0.5f), vez::truncToInt(face.w * 0.75f * W + 0.5f),
           vez::truncToInt(face.h * 0.875f * H + 0.5f)};
    if (r.w < 10 || r.h < 10)
        return;
    if (!clip(r, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height)))
        return;
    uint32_t hist[256] = {};
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
        const uint8_t* row = image.plane[3] + uint64_t(y) * image.pitch;
        for (int32_t x = r.x; x < r.x + r.w; ++x)
            ++hist[row[x]];
    }
    const int64_t n = int64_t{r.w} * r.h;
    uint64_t weighted = 0;
    for (uint32_t i = 0; i < 256; ++i)
        weighted += uint64_t{i} * hist[i];
    const float mean = static_cast<float>(weighted) / static_cast<float>(n);
    double spread = 0.0;
    for (uint32_t i = 0; i < 256; ++i) {
        const double d = static_cast<double>(i) - mean;
        spread += hist[i] * d * d;
    }
    result.grayMean = mean;
    result.grayStd = static_cast<float>(std::sqrt(spread / static_cast<double>(n)));
    std::sort(std::begin(hist), std::end(hist), std::greater<>());
    const float limit = 0.050000012f * static_cast<float>(n);
    uint64_t sum = 0;
    for (int32_t pos = 255; pos >= 0; --pos) {
        sum += hist[pos];
        if (static_cast<float>(sum) > limit) {
            result.grayLevelCount = static_cast<uint32_t>(pos);
            break;
        }
    }
}

} // namespace

void measureFace(const DFR_IMAGE& image, const DFR_FACE& face, const DFR_LANDMARK& landmark, DFR_QUALITY_RESULT& result)
{
    const auto W = static_cast<float>(image.width), H = static_cast<float>(image.height);
    const float x0 = landmark.point[0][0], y0 = landmark.point[0][1];
    const float x1 = landmark.point[1][0], y1 = landmark.point[1][1];
    result.roll = -std::atan((y1 - y0) * H / ((x1 - x0) * W + 0x1p-23f)) * 180.0f / 3.1415927f;
    const float dy = (y0 - y1) * H, dx = (x0 - x1) * W;
    result.eyeDistance = std::sqrt(dy * dy + dx * dx);
    result.colorConf = colorConfidence(image, face);
    greyMeasures(image, face, result);
}

} // namespace dfr::quality
