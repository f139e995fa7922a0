// Integer geometry of the scene-analysis library: segment crossings, polygon conversion,
// validation and point-in-polygon, blob and box relations, and box sums over byte planes.
#include <algorithm>
#include <cstdlib>

#include "hms_geometry.h"
#include "hms_types.h"

namespace {

// Twice the signed area of the triangle o, a, b: the sign tells on which side of the line o-a the
// point b lies, and 0 means on it. With o (0,0), a (4,0) and b (0,3) the result is 12.
int64_t cross(HMS_COM_POINT o, HMS_COM_POINT a, HMS_COM_POINT b)
{
    return (static_cast<int64_t>(a.x) - o.x) * (static_cast<int64_t>(b.y) - o.y) -
           (static_cast<int64_t>(a.y) - o.y) * (static_cast<int64_t>(b.x) - o.x);
}

// Reduces a cross product to -1, 0 or 1, so that two of them can be multiplied to compare sides
// without overflow.
int sign(int64_t v)
{
    return (v > 0) - (v < 0);
}

bool collinear(HMS_COM_POINT a, HMS_COM_POINT b, HMS_COM_POINT c)
{
    return cross(a, b, c) == 0;
}

HMS_COM_RECT box_of(const HMS_COM_BLOB* blob, int32_t width, int32_t height)
{
    HMS_COM_RECT r;
    HMS_COM_blob_to_rect(blob, &r, width, height);
    return r;
}

} // namespace

extern "C" {

// Two segments cross when the ends of each lie on opposite sides of the other's line. A zero
// passes the test, so an end that just touches the other segment counts as a crossing.
int32_t HMS_COM_cross_line_detect(HMS_COM_POINT p1, HMS_COM_POINT p2, HMS_COM_POINT p3, HMS_COM_POINT p4,
                                  int32_t tolerance)
{
    const int64_t c1 = cross(p3, p4, p1);
    const int64_t c2 = cross(p3, p4, p2);
    const int64_t c3 = cross(p1, p2, p3);
    const int64_t c4 = cross(p1, p2, p4);
    if (sign(c1) * sign(c2) > 0 || sign(c3) * sign(c4) > 0) {
        return 0;
    }
    // The cross product c3 is the length of p1-p2 times the distance of p3 from its line, so this
    // keeps a crossing only if p3 is farther away than the tolerance. For (0,0)-(10,0) and p3
    // (5,2), c3 is 20: tolerance 1 compares 100 with 400 and passes, tolerance 2 compares 400 with
    // 400 and returns 0. A negative tolerance skips the test.
    if (tolerance >= 0) {
        // Products of 16-bit coordinates can pass 64 bits when squared: compare in double.
        const double dx = static_cast<double>(p2.x) - p1.x;
        const double dy = static_cast<double>(p2.y) - p1.y;
        const double a = tolerance;
        const double c = static_cast<double>(c3);
        if (!(a * a * (dx * dx + dy * dy) < c * c)) {
            return 0;
        }
    }
    return 1;
}

// Returns 1 when the turn from a-b to c-d has a positive cross product and 2 otherwise, parallel
// lines included. A step (1,0) against (0,1) gives 1; reversing either one gives 2.
int32_t HMS_COM_get_cross_direction(HMS_COM_POINT a, HMS_COM_POINT b, HMS_COM_POINT c, HMS_COM_POINT d)
{
    const int32_t abx = static_cast<int16_t>(b.x - a.x);
    const int32_t aby = static_cast<int16_t>(b.y - a.y);
    const int32_t cdx = static_cast<int16_t>(d.x - c.x);
    const int32_t cdy = static_cast<int16_t>(d.y - c.y);
    return abx * cdy - aby * cdx > 0 ? 1 : 2;
}

// Scales the 0..1 vertices to grid points, cutting off the fraction. A coordinate of 1.0 becomes
// gridW or gridH, one past the last cell, so users of the polygon must clip it.
int32_t HMS_COM_polygon_import(uint32_t vertexCount, const VCA_SHIELD_POINT* vertex, HMS_COM_POLYGON* out,
                               int32_t gridW, int32_t gridH)
{
    const uint32_t n = std::min<uint32_t>(vertexCount, VCA_SHIELD_MAX_VERTICES);
    out->vertexCount = n;
    for (uint32_t i = 0; i < n; ++i) {
        out->point[i].x = static_cast<int16_t>(static_cast<float>(gridW) * vertex[i].x);
        out->point[i].y = static_cast<int16_t>(static_cast<float>(gridH) * vertex[i].y);
    }
    // Repeating the first point after the last lets edge i be read as point[i] to point[i + 1]
    // without a wrap; the array needs one entry more than VCA_SHIELD_MAX_VERTICES.
    out->point[n] = out->point[0];
    return 1;
}

// The closing copy of the first point is left out, so the caller gets back only the real vertices.
void HMS_COM_polygon_export(const HMS_COM_POLYGON* poly, uint32_t* vertexCount, VCA_SHIELD_POINT* vertex, int32_t gridW,
                            int32_t gridH)
{
    const uint32_t n = std::min<uint32_t>(poly->vertexCount, VCA_SHIELD_MAX_VERTICES);
    *vertexCount = poly->vertexCount;
    const float sx = 1.0f / static_cast<float>(gridW);
    const float sy = 1.0f / static_cast<float>(gridH);
    for (uint32_t i = 0; i < n; ++i) {
        vertex[i].x = static_cast<float>(poly->point[i].x) * sx;
        vertex[i].y = static_cast<float>(poly->point[i].y) * sy;
    }
}

// Counts the edges that the segment p-q crosses. A p that is itself a vertex returns 1, an odd
// count, so the caller takes it as inside.
int32_t HMS_COM_polygon_cross_num(HMS_COM_POINT p, HMS_COM_POINT q, const HMS_COM_POLYGON* poly, int32_t* degenerate)
{
    *degenerate = 0;
    const int32_t n = static_cast<int32_t>(std::min<uint32_t>(poly->vertexCount, VCA_SHIELD_MAX_VERTICES));
    if (n <= 0) {
        return 0;
    }
    for (int32_t j = 0; j < n; ++j) {
        if (poly->point[j].x == p.x && poly->point[j].y == p.y) {
            return 1;
        }
    }
    // A line through a vertex would meet both edges that share it and spoil the parity. It is
    // reported as degenerate instead, and the caller then has to pick another q and ignore the
    // count.
    if (collinear(p, q, poly->point[0])) {
        *degenerate = 1;
        return 2;
    }
    int32_t count = 0;
    for (int32_t j = 0; j < n; ++j) {
        count += HMS_COM_cross_line_detect(poly->point[j], poly->point[j + 1], q, p, -1);
        if (j + 1 < n && collinear(p, q, poly->point[j + 1])) {
            *degenerate = 1;
            return 2;
        }
    }
    return count;
}

// Casts a segment from p to a point q outside the polygon; an odd number of crossings means
// inside. This relies on vertices without negative coordinates, so that q, which starts at the
// origin and moves left, is never inside. For the square (2,2)-(6,6) and p (4,4), the line to
// (0,0) runs through a corner, so the second try uses (-1,0) and finds one crossing. Ten
// degenerate tries give 0.
int32_t HMS_COM_point_in_polygon(HMS_COM_POINT p, const HMS_COM_POLYGON* poly)
{
    if (poly->vertexCount < 3) {
        return 0;
    }
    HMS_COM_POINT q = {0, 0};
    int32_t count = 0;
    int32_t degenerate = 1;
    for (int tries = 0; tries < 10 && degenerate; ++tries) {
        count = HMS_COM_polygon_cross_num(p, q, poly, &degenerate);
        q.x = static_cast<int16_t>(q.x - 1);
    }
    if (degenerate) {
        return 0;
    }
    return count & 1;
}

// The shape is tested after conversion to the grid, because cutting off fractions can flatten a
// thin polygon or make its edges meet even when the floats looked fine.
int32_t HMS_COM_check_polygon_region(uint32_t vertexCount, const VCA_SHIELD_POINT* vertex, int32_t gridW, int32_t gridH)
{
    if (vertexCount < 3 || vertexCount > VCA_SHIELD_MAX_VERTICES) {
        return HMS_ERR_POLYGON;
    }
    for (uint32_t i = 0; i < vertexCount; ++i) {
        // Written so that a NaN fails as well.
        if (!(vertex[i].x >= 0.0f && vertex[i].x <= 1.0f && vertex[i].y >= 0.0f && vertex[i].y <= 1.0f)) {
            return HMS_ERR_POLYGON;
        }
    }
    HMS_COM_POLYGON poly;
    HMS_COM_polygon_import(vertexCount, vertex, &poly, gridW, gridH);
    const int32_t n = static_cast<int32_t>(vertexCount);
    // If the first two vertices fall on the same grid point, each cross product is 0 and the
    // region is refused as well.
    bool allOnLine = true;
    for (int32_t i = 2; i < n && allOnLine; ++i) {
        allOnLine = collinear(poly.point[0], poly.point[1], poly.point[i]);
    }
    if (allOnLine) {
        return HMS_ERR_POLYGON;
    }
    // Neighbouring edges share a vertex and would always report a crossing, so k starts at i + 2,
    // and the first edge is not compared with the last one, which meets it at point 0. With four
    // vertices only the pairs 0-2 and 1-3 remain.
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = i + 2; k < n; ++k) {
            if (i == 0 && k == n - 1) {
                continue;
            }
            if (HMS_COM_cross_line_detect(poly.point[i], poly.point[i + 1], poly.point[k], poly.point[k + 1], -1)) {
                return HMS_ERR_POLYGON;
            }
        }
    }
    return HMS_OK;
}

// Below three vertices the rect is left unwritten, so callers must check the count first, as
// HMS_COM_update_shield_mask does.
void HMS_COM_polygon_to_rect(const HMS_COM_POLYGON* poly, HMS_COM_RECT* rect)
{
    const uint32_t n = std::min<uint32_t>(poly->vertexCount, VCA_SHIELD_MAX_VERTICES);
    if (n < 3) {
        return;
    }
    rect->left = rect->right = poly->point[0].x;
    rect->top = rect->bottom = poly->point[0].y;
    for (uint32_t i = 1; i < n; ++i) {
        rect->left = std::min(rect->left, poly->point[i].x);
        rect->right = std::max(rect->right, poly->point[i].x);
        rect->top = std::min(rect->top, poly->point[i].y);
        rect->bottom = std::max(rect->bottom, poly->point[i].y);
    }
}

// Tests the grid points of the bounding box one by one and sets bit 0 of those inside. Earlier
// bits are kept, so successive calls build the union of several polygons.
void HMS_COM_update_shield_mask(const HMS_COM_POLYGON* poly, uint8_t* mask, int32_t gridW, int32_t gridH)
{
    if (poly->vertexCount < 3) {
        return;
    }
    HMS_COM_RECT box;
    HMS_COM_polygon_to_rect(poly, &box);
    const int32_t x0 = std::max<int32_t>(box.left, 0);
    // A vertex at 1.0 lies on column gridW; without this clip the write would land in the next
    // row, or past the mask on the last one.
    const int32_t x1 = std::min<int32_t>(box.right, gridW - 1);
    const int32_t y0 = std::max<int32_t>(box.top, 0);
    const int32_t y1 = std::min<int32_t>(box.bottom, gridH - 1);
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            const HMS_COM_POINT p = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
            if (HMS_COM_point_in_polygon(p, poly)) {
                mask[y * gridW + x] |= 1;
            }
        }
    }
}

// Clips the span from cx - rx to cx + rx, and likewise in y, to the picture; both edges belong to
// the rect. With cx 5, rx 8 and width 100 it gives 0 to 13. A blob wholly outside gets right below
// left or bottom below top, which the summing loops treat as empty.
void HMS_COM_blob_to_rect(const HMS_COM_BLOB* blob, HMS_COM_RECT* rect, int32_t width, int32_t height)
{
    const int16_t left = static_cast<int16_t>(blob->cx - blob->rx);
    const int16_t top = static_cast<int16_t>(blob->cy - blob->ry);
    rect->left = left < 0 ? 0 : left;
    rect->top = top < 0 ? 0 : top;
    rect->right = static_cast<int16_t>(std::min<int32_t>(blob->cx + blob->rx, width - 1));
    rect->bottom = static_cast<int16_t>(std::min<int32_t>(blob->cy + blob->ry, height - 1));
}

// The comparisons are strict, so blobs that only touch do not intersect.
int32_t HMS_COM_check_blob_intersect(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b)
{
    return std::abs(a->cx - b->cx) < a->rx + b->rx && std::abs(a->cy - b->cy) < a->ry + b->ry;
}

// Asks that a be at least as large on both axes and that b's centre lie strictly within a; b may
// still stick out. With rx 10 and 8 and centres 9 apart, the x test passes.
int32_t HMS_COM_check_blob_include(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b)
{
    return a->rx >= b->rx && a->ry >= b->ry && std::abs(a->cx - b->cx) < a->rx && std::abs(a->cy - b->cy) < a->ry;
}

// Each axis takes the larger of the two extents on its own, so the width may come from one blob
// and the height from the other.
int32_t HMS_COM_check_blob_occlude(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b)
{
    return std::abs(a->cx - b->cx) < std::max(a->rx, b->rx) && std::abs(a->cy - b->cy) < std::max(a->ry, b->ry);
}

int32_t HMS_COM_check_blob_out(const HMS_COM_BLOB* blob, int32_t width, int32_t height)
{
    return blob->cy + blob->ry >= height || blob->cx + blob->rx >= width || blob->cx - blob->rx < 0 ||
           blob->cy - blob->ry < 0;
}

int32_t HMS_COM_check_blob_geometry(HMS_COM_BLOB_TEST test, const void* user, const void* a, const void* b)
{
    return test(user, a, b);
}

// The gap on each axis is 0 or less when the spans touch or overlap. When the blobs are apart on
// both axes the larger gap is the result, not the diagonal: gaps of 3 and 4 give 4.
int32_t HMS_COM_get_blob_distance(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b)
{
    const int32_t gx = std::abs(a->cx - b->cx) - (a->rx + b->rx);
    const int32_t gy = std::abs(a->cy - b->cy) - (a->ry + b->ry);
    if (gx <= 0 && gy <= 0) {
        return 0;
    }
    if (gx <= 0) {
        return gy;
    }
    if (gy <= 0) {
        return gx;
    }
    return std::max(gx, gy);
}

// The intersection test uses the unclipped blobs, so a result of 1 can come with an empty rect
// when the common part lies outside the picture.
int32_t HMS_COM_overlap_rect(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b, HMS_COM_RECT* out, int32_t width,
                             int32_t height)
{
    if (!HMS_COM_check_blob_intersect(a, b)) {
        *out = HMS_COM_RECT{0, 0, 0, 0};
        return 0;
    }
    const HMS_COM_RECT ra = box_of(a, width, height);
    const HMS_COM_RECT rb = box_of(b, width, height);
    out->left = std::max(ra.left, rb.left);
    out->right = std::min(ra.right, rb.right);
    out->top = std::max(ra.top, rb.top);
    out->bottom = std::min(ra.bottom, rb.bottom);
    return 1;
}

int32_t HMS_COM_line_cross_rect_detect(HMS_COM_POINT p1, HMS_COM_POINT p2, const HMS_COM_BLOB* blob, int32_t width,
                                       int32_t height)
{
    const HMS_COM_RECT r = box_of(blob, width, height);
    const HMS_COM_POINT tl = {r.left, r.top};
    const HMS_COM_POINT tr = {r.right, r.top};
    const HMS_COM_POINT bl = {r.left, r.bottom};
    const HMS_COM_POINT br = {r.right, r.bottom};
    // With tolerance 1, a side counts only if its first corner is more than one pixel away from
    // the line through p1 and p2.
    if (HMS_COM_cross_line_detect(p1, p2, tl, tr, 1) || HMS_COM_cross_line_detect(p1, p2, tl, bl, 1) ||
        HMS_COM_cross_line_detect(p1, p2, bl, br, 1) || HMS_COM_cross_line_detect(p1, p2, tr, br, 1)) {
        return 1;
    }
    // A segment wholly inside crosses no side, so its ends are tested against the box. The fifth
    // point closes the outline, which HMS_COM_polygon_cross_num needs for its last edge.
    HMS_COM_POLYGON box = {4, {tl, tr, br, bl, tl}};
    return HMS_COM_point_in_polygon(p1, &box) && HMS_COM_point_in_polygon(p2, &box);
}

int32_t HMS_COM_compute_separate_area(HMS_COM_POINT a, HMS_COM_POINT b, const HMS_COM_BLOB* blob, int32_t width,
                                      int32_t height, int32_t* out)
{
    const HMS_COM_RECT r = box_of(blob, width, height);
    const int32_t boxW = r.right - r.left + 1;
    const int32_t boxH = r.bottom - r.top + 1;
    int32_t result = 0;
    if (boxW <= 0 || boxH <= 0) {
        result = 0; // an empty box has no area to split
    } else if (a.x == b.x) {
        // Share of columns up to and including the line, in percent: for a box from 10 to 19 and a
        // line at 14 this is (400 + 100) / 10 = 50.
        result = ((a.x - r.left) * 100 + 100) / boxW;
    } else if (a.y == b.y) {
        result = ((a.y - r.top) * 100 + 100) / boxH;
    } else {
        int64_t count = 0;
        // A slanted line is measured by counting the pixels strictly on one side of it. Swapping a
        // and b selects the other side, unlike in the two straight cases above.
        for (int32_t y = r.top; y <= r.bottom; ++y) {
            for (int32_t x = r.left; x <= r.right; ++x) {
                if (static_cast<int64_t>(a.x - b.x) * (y - a.y) - static_cast<int64_t>(a.y - b.y) * (x - a.x) > 0) {
                    ++count;
                }
            }
        }
        result = static_cast<int32_t>(count * 100 / (static_cast<int64_t>(boxW) * boxH));
    }
    if (out != nullptr) {
        *out = result;
    }
    return result;
}

void HMS_COM_normalize_to_bound(const HMS_COM_NORM_RECT* in, HMS_COM_RECT* out, int32_t width, int32_t height)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    out->left = static_cast<int16_t>(in->x * w);
    out->top = static_cast<int16_t>(in->y * h);
    out->right = static_cast<int16_t>((in->x + in->w) * w);
    out->bottom = static_cast<int16_t>((in->y + in->h) * h);
}

// Both edges belong to the rect, hence the + 1: columns 10 to 19 of a picture 100 wide give a
// width of 0.1.
void HMS_COM_bound_to_normalize(const HMS_COM_RECT* in, HMS_COM_NORM_RECT* out, int32_t width, int32_t height)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    out->x = static_cast<float>(in->left) / w;
    out->w = static_cast<float>(in->right - in->left + 1) / w;
    out->y = static_cast<float>(in->top) / h;
    out->h = static_cast<float>(in->bottom - in->top + 1) / h;
}

// Adds up the byte values, which equals a pixel count only if the plane holds 0 and 1. The rect is
// not clipped here and must lie within the plane; an empty one gives 0.
uint32_t HMS_COM_rect_fg_num(const uint8_t* plane, int32_t width, const HMS_COM_RECT* rect)
{
    uint32_t sum = 0;
    for (int32_t y = rect->top; y <= rect->bottom; ++y) {
        for (int32_t x = rect->left; x <= rect->right; ++x) {
            sum += plane[y * width + x];
        }
    }
    return sum;
}

uint32_t HMS_COM_rect_static_num(const uint8_t* plane, int32_t width, const HMS_COM_RECT* rect, uint8_t threshold)
{
    uint32_t count = 0;
    for (int32_t y = rect->top; y <= rect->bottom; ++y) {
        for (int32_t x = rect->left; x <= rect->right; ++x) {
            count += plane[y * width + x] > threshold;
        }
    }
    return count;
}

uint32_t HMS_COM_cal_fg_num(const uint8_t* plane, const HMS_COM_BLOB* blob, int32_t width, int32_t height)
{
    const HMS_COM_RECT r = box_of(blob, width, height);
    return HMS_COM_rect_fg_num(plane, width, &r);
}

} // extern "C"
