// Geometry tests on integer rectangles, points and polygons, and the converter of normalised
// rectangles between picture sizes.
#include "dsputil_geometry.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "ai_float_convert.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "ai_util";

using ai_util::trunc_to_s32;
using ai_util::trunc_to_u32;

// Edges included; sums are taken in 64 bits so that no rectangle wraps around.
bool point_in_rect(int64_t x, int64_t y, const DSP_VCA_RECT_U& rect)
{
    // The far edge counts as inside: xPos 10 with width 5 accepts x from 10 to 15.
    return rect.xPos <= x && x <= int64_t{rect.xPos} + rect.width && rect.yPos <= y &&
           y <= int64_t{rect.yPos} + rect.height;
}

bool rects_overlap(const DSP_VCA_RECT_U& a, const DSP_VCA_RECT_U& b)
{
    // Two rectangles overlap when their centres are closer than half the summed sizes on both
    // axes. Touching is not enough: [0, 10) and [10, 20) have centres 10 apart, and 10 < 10 fails.
    const int64_t centreDx = (a.xPos + int64_t{a.width} / 2) - (b.xPos + int64_t{b.width} / 2);
    const int64_t centreDy = (a.yPos + int64_t{a.height} / 2) - (b.yPos + int64_t{b.height} / 2);
    return std::llabs(centreDx) < (int64_t{a.width} + b.width) / 2 &&
           std::llabs(centreDy) < (int64_t{a.height} + b.height) / 2;
}

DSP_VCA_RECT_U to_pixels(const float* rect, uint32_t W, uint32_t H)
{
    // Positions may be negative, sizes may not: a negative or NaN size becomes 0.
    return {trunc_to_s32(static_cast<float>(W) * rect[0]), trunc_to_s32(static_cast<float>(H) * rect[1]),
            trunc_to_u32(static_cast<float>(W) * rect[2]), trunc_to_u32(static_cast<float>(H) * rect[3])};
}

// Length of the overlap of [a0, a0 + aw) and [b0, b0 + bw): the middle two of the sorted edges.
int64_t overlap_length(int64_t a0, uint32_t aw, int64_t b0, uint32_t bw)
{
    // [0, 10) and [6, 20) sort to 0, 6, 10, 20 and give 4. For separate ranges the middle pair
    // would be the gap between them, so rects_overlap has to be tested first.
    std::array<int64_t, 4> edges = {a0, a0 + aw, b0, b0 + bw};
    std::sort(edges.begin(), edges.end());
    return edges[2] - edges[1];
}

// Crossing test over at most the first ten vertices, closing the polygon on the last of them.
bool point_in_polygon(int64_t px, int64_t py, const DSP_VCA_POINT_S* vertices, uint32_t count)
{
    // With no vertices the loop does not run, so the modulo by n is not reached and the point
    // counts as outside.
    const uint32_t n = std::min<uint32_t>(count, DSP_VCA_MAX_POLYGON_POINTS);
    uint32_t crossings = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const DSP_VCA_POINT_S& a = vertices[i];
        const DSP_VCA_POINT_S& b = vertices[(i + 1) % n];
        // A horizontal edge has no single crossing with the row, and skipping it also keeps the
        // division below from dividing by zero.
        if (a.y == b.y)
            continue;
        if (py < std::min(a.y, b.y) || py > std::max(a.y, b.y))
            continue;
        // The column where the edge meets row py. The differences are taken in 64 bits and
        // multiplied as doubles, so large coordinates do not overflow.
        const double x = static_cast<double>(py - a.y) * static_cast<double>(int64_t{b.x} - a.x) /
                             static_cast<double>(int64_t{b.y} - a.y) +
                         a.x;
        // Counts crossings at or to the right of the point. In a square from 0 to 10, (5, 5) meets
        // just the side at x 10 and is inside; (-1, 5) meets both sides and is outside.
        if (x >= static_cast<double>(px))
            ++crossings;
    }
    return (crossings & 1u) != 0;
}

// Clamps one coordinate of the source rectangle into [0, 1], logging what was wrong.
void clamp_unit(float& value, bool isX)
{
    // A NaN fails both comparisons and passes through unchanged.
    if (value < 0.0f) {
        if (isX)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pSrcRect->x  %f error", static_cast<double>(value));
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pSrcRect->y  %f error", static_cast<double>(value));
        value = 0.0f;
    } else if (value > 1.0f) {
        if (isX)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pSrcRect->x  %ferror", static_cast<double>(value));
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pSrcRect->y  %f error", static_cast<double>(value));
        value = 1.0f;
    }
}

} // namespace

extern "C" {

int32_t DspVcaPointInRect(const DSP_VCA_POINT_S* pPoint, const DSP_VCA_RECT_U* pRect)
{
    if (pPoint == nullptr || pRect == nullptr)
        return 0;
    return point_in_rect(pPoint->x, pPoint->y, *pRect) ? 1 : 0;
}

int32_t DspVcaRectInRect(const DSP_VCA_RECT_U* pOuter, const DSP_VCA_RECT_U* pInner)
{
    if (pOuter == nullptr || pInner == nullptr)
        return 0;
    const int64_t left = pInner->xPos;
    const int64_t top = pInner->yPos;
    const int64_t right = left + pInner->width;
    const int64_t bottom = top + pInner->height;
    // Edges are included, so a rectangle equal to the outer one counts as inside.
    return point_in_rect(left, top, *pOuter) && point_in_rect(left, bottom, *pOuter) &&
                   point_in_rect(right, bottom, *pOuter) && point_in_rect(right, top, *pOuter)
               ? 1
               : 0;
}

int32_t DspVcaRectOverlapping(const DSP_VCA_RECT_U* pRectA, const DSP_VCA_RECT_U* pRectB)
{
    if (pRectA == nullptr || pRectB == nullptr)
        return 0;
    return rects_overlap(*pRectA, *pRectB) ? 1 : 0;
}

// Both rectangles are scaled to pixels first. On 100 x 100, {0, 0, 0.5, 0.5} and {0.25, 0.25, 0.5,
// 0.5} share 25 x 25 pixels, so the result is 625.
uint32_t DspVcaRectIntersectArea(const float* pRectA, const float* pRectB, uint32_t W, uint32_t H)
{
    if (pRectA == nullptr || pRectB == nullptr)
        return 0;
    const DSP_VCA_RECT_U a = to_pixels(pRectA, W, H);
    const DSP_VCA_RECT_U b = to_pixels(pRectB, W, H);
    if (!rects_overlap(a, b))
        return 0;
    const int64_t width = overlap_length(a.xPos, a.width, b.xPos, b.width);
    const int64_t height = overlap_length(a.yPos, a.height, b.yPos, b.height);
    return static_cast<uint32_t>(width * height);
}

int32_t DspVcaPointInPolygon(const DSP_VCA_POINT_S* pPoint, const DSP_VCA_POLYGON_S* pPolygon)
{
    if (pPoint == nullptr || pPolygon == nullptr)
        return 0;
    return point_in_polygon(pPoint->x, pPoint->y, pPolygon->point, pPolygon->pointNum) ? 1 : 0;
}

int32_t DspVcaRectInPolygon(const DSP_VCA_RECT_U* pRect, const DSP_VCA_POLYGON_F* pPolygon, uint32_t W, uint32_t H)
{
    if (pRect == nullptr || pPolygon == nullptr || W == 0 || H == 0)
        return 0;
    DSP_VCA_POLYGON_S local{};
    // The limit keeps the copy loop within local.point. The polygon is scaled to pixels because
    // pRect is already in pixels.
    local.pointNum = std::min<uint32_t>(pPolygon->pointNum, DSP_VCA_MAX_POLYGON_POINTS);
    for (uint32_t i = 0; i < local.pointNum; ++i) {
        local.point[i].x = trunc_to_s32(static_cast<float>(W) * pPolygon->point[i].x);
        local.point[i].y = trunc_to_s32(static_cast<float>(H) * pPolygon->point[i].y);
    }
    const int64_t left = pRect->xPos;
    const int64_t top = pRect->yPos;
    const int64_t right = left + pRect->width;
    const int64_t bottom = top + pRect->height;
    const std::array<std::array<int64_t, 2>, 4> corners = {
        {{left, top}, {right, top}, {right, bottom}, {left, bottom}}};
    // The answer rests on the four corners; the first one outside settles it.
    for (const auto& corner : corners) {
        if (!point_in_polygon(corner[0], corner[1], local.point, local.pointNum))
            return 0;
    }
    return 1;
}

int32_t ai_util_rectConvert(float* pSrcRect, uint32_t w2, uint32_t h2, float* pDstRect, uint32_t w1, uint32_t h1)
{
    if (pSrcRect == nullptr || pDstRect == nullptr || w1 == 0 || h1 == 0 || w2 == 0 || h2 == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "%p %p param %d %d %d %d error", static_cast<void*>(pSrcRect),
               static_cast<void*>(pDstRect), w2, h2, w1, h1);
        return -1;
    }
    const float rx = static_cast<float>(w1) / static_cast<float>(w2);
    const float ry = static_cast<float>(h1) / static_cast<float>(h2);
    // The clamped position is written back, so the caller's source rectangle may change.
    clamp_unit(pSrcRect[0], true);
    clamp_unit(pSrcRect[1], false);
    const float x = rx * pSrcRect[0];
    const float y = ry * pSrcRect[1];
    // A position scaled past 1 falls back to the clamped source value, while a size is capped:
    // with rx 2, x 0.75 stays 0.75 and width 0.75 becomes 1.
    pDstRect[0] = x <= 1.0f ? x : pSrcRect[0];
    pDstRect[1] = y <= 1.0f ? y : pSrcRect[1];
    pDstRect[2] = std::min(rx * pSrcRect[2], 1.0f);
    pDstRect[3] = std::min(ry * pSrcRect[3], 1.0f);
    return 0;
}

} // extern "C"
