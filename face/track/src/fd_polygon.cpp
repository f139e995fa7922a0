// Polygons of the face-rule layer: conversion to pixels, scanline fill, the shape checks of
// rule and shield lists, and the pixel-polygon operations.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fd_rule.h"

namespace {

// The sign tells on which side of u the vector v lies; zero means they are parallel.
float cross(float ux, float uy, float vx, float vy)
{
    return ux * vy - uy * vx;
}

// An edge of the scanline fill, from its smaller y to its larger y.
struct FillEdge {
    int startY, endY;
    float startX, x, slope;
};

// Differences of 16-bit coordinates reach 65535 and their products exceed 32 bits, hence the
// 64-bit arithmetic.
int64_t crossI(int64_t ux, int64_t uy, int64_t vx, int64_t vy)
{
    return ux * vy - uy * vx;
}

int sign(int64_t v)
{
    return (v > 0) - (v < 0);
}

} // namespace

extern "C" {

void FD_polygon_f_to_n(const float (*points)[2], uint32_t count, int32_t width, int32_t height, FD_POLYGON_N* out)
{
    std::memset(out, 0, sizeof *out);
    const uint32_t n = std::min<uint32_t>(count, FD_RULE_MAX_POINTS);
    for (uint32_t k = 0; k < n; ++k) {
        const int32_t x = static_cast<int32_t>(static_cast<float>(width) * points[k][0]);
        const int32_t y = static_cast<int32_t>(static_cast<float>(height) * points[k][1]);
        out->pt[k][0] = static_cast<int16_t>(std::min(x, width - 1));
        out->pt[k][1] = static_cast<int16_t>(std::min(y, height - 1));
    }
    out->count = static_cast<uint16_t>(n);
}

int FD_comp(const void* a, const void* b)
{
    const int x = *static_cast<const int*>(a);
    const int y = *static_cast<const int*>(b);
    // Comparing instead of subtracting avoids overflow for distant values.
    return (x > y) - (x < y);
}

// Fills by scanline: each row collects its crossings with the active edges, sorts them and fills
// between pairs. Pixels outside the polygon keep their value, so several polygons can be drawn
// into one mask.
void FD_set_polygon(uint8_t* mask, int32_t width, int32_t height, const FD_POLYGON_N* polygon, uint8_t value)
{
    if (mask == nullptr || polygon == nullptr || width <= 0 || height <= 0)
        return;
    const int n = std::min<int>(polygon->count, FD_RULE_MAX_POINTS);
    if (n < 2)
        return;
    int yMin = polygon->pt[0][1], yMax = polygon->pt[0][1];
    for (int k = 1; k < n; ++k) {
        yMin = std::min<int>(yMin, polygon->pt[k][1]);
        yMax = std::max<int>(yMax, polygon->pt[k][1]);
    }
    // A polygon reaching below the frame is skipped as a whole, not clipped, and one without
    // height covers no rows.
    if (yMax > height || yMin == yMax)
        return;
    // A lowest point exactly at height is allowed, but row height itself is not in the mask.
    const int lastRow = yMax == height ? yMax - 1 : yMax;

    FillEdge edges[FD_RULE_MAX_POINTS];
    int edgeCount = 0;
    for (int k = 0; k < n; ++k) {
        const int16_t* a = polygon->pt[k];
        const int16_t* b = polygon->pt[(k + 1) % n];
        // Horizontal edges would divide by zero in the slope; their neighbours already bound the
        // rows.
        if (a[1] == b[1])
            continue;
        const int16_t* s = a[1] < b[1] ? a : b;
        const int16_t* e = a[1] < b[1] ? b : a;
        // An edge from (10, 0) to (20, 5) gets slope -10 / -5 = 2, so x grows by 2 per row.
        edges[edgeCount++] = {s[1], e[1], static_cast<float>(s[0]), static_cast<float>(s[0]),
                              static_cast<float>(s[0] - e[0]) / static_cast<float>(s[1] - e[1])};
    }
    bool active[FD_RULE_MAX_POINTS] = {};
    int crossings[FD_RULE_MAX_POINTS];
    for (int row = yMin; row <= lastRow; ++row) {
        // Edges are retired at their end row before new ones start there, so a vertex joining an
        // upper and a lower edge yields one crossing, not two. Starting edges come second so that
        // their first row uses startX without the slope added.
        for (int k = 0; k < edgeCount; ++k) {
            if (!active[k])
                continue;
            if (row >= edges[k].endY)
                active[k] = false;
            else
                edges[k].x += edges[k].slope;
        }
        for (int k = 0; k < edgeCount; ++k)
            if (edges[k].startY == row) {
                active[k] = true;
                edges[k].x = edges[k].startX;
            }
        // Rows above the frame are still walked, because x must be stepped through them to be
        // right at row 0.
        if (row < 0 || row >= height)
            continue;
        int count = 0;
        for (int k = 0; k < edgeCount; ++k)
            if (active[k])
                crossings[count++] = std::min(static_cast<int>(edges[k].x + 0.5f), width - 1);
        std::qsort(crossings, static_cast<size_t>(count), sizeof crossings[0], FD_comp);
        uint8_t* line = mask + static_cast<size_t>(row) * width;
        for (int k = 0; k + 1 < count; k += 2) {
            // The left crossing is filled and the right one is not: crossings 3 and 7 fill columns
            // 3 to 6.
            const int from = std::max(crossings[k], 0);
            const int to = std::min(crossings[k + 1], width);
            if (to > from)
                std::memset(line + from, value, static_cast<size_t>(to - from));
        }
    }
}

// Gives the inclusive bounding box; fewer than three points give an all-zero box.
void FD_detect_rule_rect(const FD_POLYGON_N* polygon, FD_POLYGON_BOX* box, int32_t width, int32_t height)
{
    if (polygon == nullptr || box == nullptr)
        return;
    *box = {};
    const int n = std::min<int>(polygon->count, FD_RULE_MAX_POINTS);
    if (n < 3)
        return;
    box->xMin = box->xMax = polygon->pt[0][0];
    box->yMin = box->yMax = polygon->pt[0][1];
    for (int k = 1; k < n; ++k) {
        box->xMin = std::min(box->xMin, polygon->pt[k][0]);
        box->xMax = std::max(box->xMax, polygon->pt[k][0]);
        box->yMin = std::min(box->yMin, polygon->pt[k][1]);
        box->yMax = std::max(box->yMax, polygon->pt[k][1]);
    }
    // A limit equal to the frame size becomes the last valid column or row. Larger values are left
    // unchanged.
    if (box->xMax == width)
        --box->xMax;
    if (box->yMax == height)
        --box->yMax;
}

int FD_polygon_not_collinear(const float (*p)[2], uint32_t count)
{
    // Tests each further point against the line through the first two. For (0, 0), (1, 0) and
    // (0.5, 0.5) the product is 0.5 in size, well over the tolerance. Fewer than three points give
    // 0.
    for (uint32_t i = 2; i < count; ++i)
        if (std::fabs((p[0][0] - p[i][0]) * (p[0][1] - p[1][1]) - (p[0][1] - p[i][1]) * (p[0][0] - p[1][0])) > 1e-4f)
            return 1;
    return 0;
}

int FD_segments_collide(const float a1[2], const float a2[2], const float b1[2], const float b2[2])
{
    const float bx = b2[0] - b1[0], by = b2[1] - b1[1];
    const float ax = a2[0] - a1[0], ay = a2[1] - a1[1];
    // The operands are swapped in the second factor, which flips its sign, so a negative product
    // means both ends of a lie on the same side of b.
    if (cross(a1[0] - b1[0], a1[1] - b1[1], bx, by) * cross(bx, by, a2[0] - b1[0], a2[1] - b1[1]) < 0.0f)
        return 0;
    if (cross(b1[0] - a1[0], b1[1] - a1[1], ax, ay) * cross(ax, ay, b2[0] - a1[0], b2[1] - a1[1]) < 0.0f)
        return 0;
    // Collinear segments pass both side tests with zero products, so only the overlap of their
    // extents tells whether they meet. Touching counts as meeting.
    return std::max(a1[0], a2[0]) >= std::min(b1[0], b2[0]) && std::max(b1[0], b2[0]) >= std::min(a1[0], a2[0]) &&
           std::max(a1[1], a2[1]) >= std::min(b1[1], b2[1]) && std::max(b1[1], b2[1]) >= std::min(a1[1], a2[1]);
}

// Edge j joins point j - 1 and point j (j = 1 .. n - 1), edge n closes the ring; edges that
// share no vertex may neither cross nor touch.
int FD_polygon_simple(const float (*p)[2], uint32_t count)
{
    const int n = static_cast<int>(count);
    auto from = [&](int j) { return p[j - 1]; };
    auto to = [&](int j) { return p[j % n]; };
    for (int j = 1; j <= n - 2; ++j)
        for (int k = j + 2; k <= n; ++k) {
            // Edges 1 and n share point 0. For four points this leaves the pairs 1 with 3 and 2
            // with 4; a triangle has none and passes.
            if (j == 1 && k == n)
                continue;
            if (FD_segments_collide(from(j), to(j), from(k), to(k)))
                return 0;
        }
    return 1;
}

// The offset packs x in the low and y in the high 16 bits, both read as signed: a low half of
// 0xFFFF moves x by -1.
void FD_RLE_shift_polygon(FD_POLYGON_N* polygon, uint32_t offset)
{
    const auto dx = static_cast<int16_t>(offset & 0xFFFF);
    const auto dy = static_cast<int16_t>(offset >> 16);
    for (int k = 0; k < std::min<int>(polygon->count, FD_RULE_MAX_POINTS); ++k) {
        polygon->pt[k][0] = static_cast<int16_t>(polygon->pt[k][0] + dx);
        polygon->pt[k][1] = static_cast<int16_t>(polygon->pt[k][1] + dy);
    }
}

// Scales about the origin, so a caller that wants the polygon to stay in place must centre it
// there first.
void FD_RLE_zoom_polygon(FD_POLYGON_N* polygon, float factor)
{
    for (int k = 0; k < std::min<int>(polygon->count, FD_RULE_MAX_POINTS); ++k)
        for (int c = 0; c < 2; ++c)
            polygon->pt[k][c] = static_cast<int16_t>(0.5f + static_cast<float>(polygon->pt[k][c]) * factor);
}

// Shrinks a polygon whose bounding box covers more than 96.5 % of the frame. The returned area is
// the one measured before shrinking.
int32_t FD_RLE_check_or_lessen_polygon(FD_POLYGON_N* polygon, int32_t width, int32_t height)
{
    FD_POLYGON_BOX box;
    FD_detect_rule_rect(polygon, &box, width, height);
    const int32_t area = (box.xMax - box.xMin + 1) * (box.yMax - box.yMin + 1);
    const double limit = 0.965 * width * height;
    if (static_cast<int32_t>(limit + 0.5) >= area)
        return area;
    const int32_t cx = (box.xMin + box.xMax) / 2;
    const int32_t cy = (box.yMin + box.yMax) / 2;
    // Moves the box centre to the origin, scales, and moves it back. The square root turns the
    // area ratio into a side ratio: a full 100 x 100 box has a limit of 9650, so the factor is
    // about 0.982.
    FD_RLE_shift_polygon(polygon, static_cast<uint32_t>(static_cast<uint16_t>(-cx)) |
                                      static_cast<uint32_t>(static_cast<uint16_t>(-cy)) << 16);
    FD_RLE_zoom_polygon(polygon, static_cast<float>(std::sqrt(limit / area)));
    FD_RLE_shift_polygon(polygon, static_cast<uint32_t>(static_cast<uint16_t>(cx)) |
                                      static_cast<uint32_t>(static_cast<uint16_t>(cy)) << 16);
    return area;
}

// Grows b in place to enclose a, so b must hold a valid box beforehand.
void FD_EVT_detect_mask_rect(const FD_POLYGON_BOX* a, FD_POLYGON_BOX* b)
{
    b->xMin = std::min(a->xMin, b->xMin);
    b->xMax = std::max(a->xMax, b->xMax);
    b->yMin = std::min(a->yMin, b->yMin);
    b->yMax = std::max(a->yMax, b->yMax);
}

int32_t FD_EVT_detect_line_cross(const int16_t a[2], const int16_t b[2], const int16_t p[2], const int16_t q[2])
{
    const int64_t pqx = q[0] - p[0], pqy = q[1] - p[1];
    const int sa = sign(crossI(pqx, pqy, a[0] - p[0], a[1] - p[1]));
    const int sb = sign(crossI(pqx, pqy, b[0] - p[0], b[1] - p[1]));
    if (sa * sb > 0)
        return 0;
    const int64_t abx = b[0] - a[0], aby = b[1] - a[1];
    const int sp = sign(crossI(abx, aby, p[0] - a[0], p[1] - a[1]));
    const int sq = sign(crossI(abx, aby, q[0] - a[0], q[1] - a[1]));
    // The edge is half open: touching the line with q counts, with p does not. Neighbouring edges
    // sharing a vertex on the line therefore do not both count it through that vertex.
    return sp != 0 && sp * sq <= 0 ? 1 : 0;
}

int32_t FD_EVT_point_cross_num(const int16_t point[2], const int16_t ref[2], const FD_POLYGON_N* polygon,
                               int32_t* retry)
{
    const int n = std::min<int>(polygon->count, FD_RULE_MAX_POINTS);
    // A point on a vertex reports one crossing, which the parity test reads as inside.
    for (int k = 0; k < n; ++k)
        if (polygon->pt[k][0] == point[0] && polygon->pt[k][1] == point[1]) {
            *retry = 0;
            return 1;
        }
    // A vertex in line with point and ref makes the count ambiguous, so another ref is requested.
    // The 2 returned is even and reads as outside if the caller has no tries left.
    for (int k = 0; k < n; ++k)
        if (crossI(ref[0] - point[0], ref[1] - point[1], polygon->pt[k][0] - point[0], polygon->pt[k][1] - point[1]) ==
            0) {
            *retry = 1;
            return 2;
        }
    *retry = 0;
    int32_t crossings = 0;
    for (int k = 0; k < n; ++k)
        crossings += FD_EVT_detect_line_cross(point, ref, polygon->pt[k], polygon->pt[(k + 1) % n]);
    return crossings;
}

// Counts edge crossings between the point and a reference; an odd number means inside. The
// reference starts at (0, 0) and moves one pixel left per retry, for ten tries at most. A polygon
// with a vertex at (0, 0) needs a retry, since that vertex is then in line with the reference.
int32_t FD_RLE_PointInPolygon(const int16_t point[2], const FD_POLYGON_N* polygon)
{
    if (polygon == nullptr || polygon->count < 3)
        return 0;
    int16_t ref[2] = {0, 0};
    int32_t retry = 0;
    int32_t crossings = FD_EVT_point_cross_num(point, ref, polygon, &retry);
    for (int attempt = 1; retry != 0 && attempt < 10; ++attempt) {
        --ref[0];
        crossings = FD_EVT_point_cross_num(point, ref, polygon, &retry);
    }
    return crossings % 2 == 1 ? 1 : 0;
}

} // extern "C"
