// Exported geometry operations of the detector family that the engine's own path does not
// call: integer segment tests, crossing counts, blob relations, bounds and foreground sums.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ped_engine.h"
#include "ped_library.h"

namespace {

// Answers yes-or-no and counting questions about segments, blobs and foreground pixels, keeping no
// state between calls. The segment tests share one 64-bit cross product whose sign tells the side
// of a line. Where a blob's edges matter, its centre and half sizes are first turned into
// inclusive pixel bounds, and the foreground scans clip those bounds to the frame before reading.
// The blob relations and bounds conversions read their pointers unchecked, so callers must pass
// valid ones.
int64_t cross(PED_POINT_S o, PED_POINT_S p, PED_POINT_S q)
{
    return int64_t(p.x - o.x) * (q.y - o.y) - int64_t(p.y - o.y) * (q.x - o.x);
}

int sgn(int64_t v)
{
    return (v > 0) - (v < 0);
}

// Both ends are inclusive, so a half width of 5 spans 11 columns.
PED_BOUNDS blob_bounds(const PED_BLOB_S& b)
{
    return {int16_t(b.cx - b.half_width), int16_t(b.cx + b.half_width), int16_t(b.cy - b.half_height),
            int16_t(b.cy + b.half_height)};
}

bool on_segment(PED_POINT_S a, PED_POINT_S b, PED_POINT_S q)
{
    return cross(a, b, q) == 0 && q.x >= std::min(a.x, b.x) && q.x <= std::max(a.x, b.x) && q.y >= std::min(a.y, b.y) &&
           q.y <= std::max(a.y, b.y);
}

} // namespace

extern "C" {

int PED_COM_cross_line_detect(PED_POINT_S a, PED_POINT_S b, PED_POINT_S c, PED_POINT_S d, int t)
{
    const int64_t d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
    // Equal nonzero signs put both ends on one side, so the segments cannot meet. Collinear
    // segments give four zeros and pass, which is why the box test below is needed.
    if (sgn(d1) * sgn(d2) > 0 || sgn(d3) * sgn(d4) > 0)
        return 0;
    const bool boxes = std::max(a.x, b.x) >= std::min(c.x, d.x) && std::max(c.x, d.x) >= std::min(a.x, b.x) &&
                       std::max(a.y, b.y) >= std::min(c.y, d.y) && std::max(c.y, d.y) >= std::min(a.y, b.y);
    if (!boxes)
        return 0;
    // A negative t switches the distance test off. For a (0,0), b (10,0) and c (5,1), d1 is 10 and
    // the distance 10 / 10 = 1, so t = 1 refuses and t = 0 accepts. d is not measured, so swapping
    // c and d can change the result.
    if (t >= 0) {
        // the distance of c from the line ab must exceed t
        const double len = std::hypot(double(b.x - a.x), double(b.y - a.y));
        if (len <= 0 || std::fabs(double(d1)) / len <= t)
            return 0;
    }
    return 1;
}

int PED_COM_line_cross_rect_detect(PED_POINT_S a, PED_POINT_S b, const PED_BLOB_S* blob)
{
    if (!blob)
        return 0;
    const PED_BOUNDS bd = blob_bounds(*blob);
    const PED_POINT_S corner[4] = {
        {bd.min_x, bd.min_y}, {bd.max_x, bd.min_y}, {bd.max_x, bd.max_y}, {bd.min_x, bd.max_y}};
    for (int k = 0; k < 4; ++k)
        if (PED_COM_cross_line_detect(a, b, corner[k], corner[(k + 1) % 4], 1))
            return 1;
    // A segment wholly within the box crosses no side, so its two ends are tested against the box
    // as a polygon.
    ped::PixelPolygon box{};
    box.count = 4;
    for (int k = 0; k <= 4; ++k)
        box.point[k] = {corner[k % 4].x, corner[k % 4].y};
    return ped::PED_COM_point_in_polygon(box, a.x, a.y) && ped::PED_COM_point_in_polygon(box, b.x, b.y);
}

// Depends on the two directions, not on whether the segments meet. With a (0,0), b (10,0), c
// (5,-5) and d (5,5) the value is 10 * -10 - 0 = -100, giving 1; swapping c and d gives 2, as do
// parallel segments.
int PED_COM_get_cross_direction(PED_POINT_S a, PED_POINT_S b, PED_POINT_S c, PED_POINT_S d)
{
    return int64_t(b.x - a.x) * (c.y - d.y) - int64_t(d.x - c.x) * (a.y - b.y) < 0 ? 1 : 2;
}

// Counts the edges cut between a reference point q and the tested point p; with q outside the
// polygon, an odd result means inside. A return of 2 with *out set to 1 is no count: a vertex lies
// on the segment, and another q is needed.
int PED_COM_polygon_cross_num(PED_POINT_S p, PED_POINT_S q, const PED_POINT_S* polygon, int count, int* out)
{
    if (!polygon || !out || count <= 0)
        return 0;
    *out = 0;
    // Must come before the segment test, which would also find this vertex and report the
    // ambiguous case instead of the odd 1.
    for (int i = 0; i < count; ++i)
        if (polygon[i].x == p.x && polygon[i].y == p.y)
            return 1;
    for (int i = 0; i < count; ++i)
        if (on_segment(q, p, polygon[i])) {
            *out = 1;
            return 2;
        }
    int crossings = 0;
    for (int i = 0; i < count; ++i) {
        const PED_POINT_S a = polygon[i], b = polygon[(i + 1) % count];
        if (sgn(cross(q, p, a)) * sgn(cross(q, p, b)) > 0)
            continue;
        const int sq = sgn(cross(a, b, q)), sp = sgn(cross(a, b, p));
        if (sq != 0 && sq * sp <= 0)
            ++crossings;
    }
    return crossings;
}

int PED_EVT_fg_cross_rect_detect(PED_POINT_S a, PED_POINT_S b, const PED_BLOB_S* blob, const PED_FG_RECORD* fg)
{
    if (!blob || !fg || !fg->data)
        return 0;
    const PED_BOUNDS bd = blob_bounds(*blob);
    bool side1 = false, side2 = false;
    for (int y = std::max<int>(bd.min_y, 0); y <= std::min<int>(bd.max_y, fg->height - 1); ++y)
        for (int x = std::max<int>(bd.min_x, 0); x <= std::min<int>(bd.max_x, fg->width - 1); ++x) {
            if (!fg->data[size_t(y) * fg->width + x])
                continue;
            // A pixel on the line has sign 0 and sets both flags, so one such pixel is enough. The
            // line is taken as running on beyond a and b.
            const int s = sgn(cross(a, b, PED_POINT_S{int16_t(x), int16_t(y)}));
            side1 = side1 || s <= 0;
            side2 = side2 || s >= 0;
        }
    return side1 && side2;
}

// The comparison is strict: half widths 5 and 5 with centres 10 apart do not intersect.
int PED_COM_check_blob_intersect(const PED_BLOB_S* a, const PED_BLOB_S* b)
{
    return std::abs(a->cx - b->cx) < a->half_width + b->half_width &&
           std::abs(a->cy - b->cy) < a->half_height + b->half_height;
}

// The order matters: a is the container. Besides the size check just b's centre must fall within
// a, so b may stick out.
int PED_COM_check_blob_include(const PED_BLOB_S* a, const PED_BLOB_S* b)
{
    return a->half_width >= b->half_width && a->half_height >= b->half_height &&
           std::abs(a->cx - b->cx) <= a->half_width && std::abs(a->cy - b->cy) <= a->half_height;
}

// Tighter than the intersection test: half widths 10 and 4 with centres 12 apart pass 12 < 14
// there but fail 12 < 10 here.
int PED_COM_check_blob_occlude(const PED_BLOB_S* a, const PED_BLOB_S* b)
{
    return std::abs(a->cx - b->cx) < std::max(a->half_width, b->half_width) &&
           std::abs(a->cy - b->cy) < std::max(a->half_height, b->half_height);
}

int PED_COM_check_blob_out(const PED_BLOB_S* blob, int width, int height)
{
    const PED_BOUNDS b = blob_bounds(*blob);
    return b.min_x <= 0 || b.min_y <= 0 || b.max_x >= width - 1 || b.max_y >= height - 1;
}

int PED_COM_overlap_rect(const PED_BOUNDS* a, const PED_BOUNDS* b, PED_BOUNDS* out)
{
    const PED_BOUNDS o{std::max(a->min_x, b->min_x), std::min(a->max_x, b->max_x), std::max(a->min_y, b->min_y),
                       std::min(a->max_y, b->max_y)};
    // Bounds are inclusive, so rectangles sharing a single column still overlap.
    if (o.min_x > o.max_x || o.min_y > o.max_y) {
        *out = {};
        return 0;
    }
    *out = o;
    return 1;
}

int PED_COM_get_blob_distance(const PED_BOUNDS* a, const PED_BOUNDS* b)
{
    const int gap_x = std::max(a->min_x, b->min_x) - std::min(a->max_x, b->max_x);
    const int gap_y = std::max(a->min_y, b->min_y) - std::min(a->max_y, b->max_y);
    if (gap_x <= 0 && gap_y <= 0)
        return 0;
    // The larger axis gap, not the diagonal: gaps of 3 and 4 give 4. An axis where the spans
    // overlap has a gap of 0 or less and loses to the positive one.
    return std::max(gap_x, gap_y);
}

void PED_COM_normalize_to_bound(const PED_RECT_F* r, int width, int height, PED_BOUNDS* out)
{
    *out = {int16_t(r->x * float(width)), int16_t((r->x + r->width) * float(width)), int16_t(r->y * float(height)),
            int16_t((r->y + r->height) * float(height))};
}

// The + 1 counts inclusive pixels: columns 10 to 19 at width 100 give x 0.1 and width 0.1.
void PED_COM_bound_to_normalize(const PED_BOUNDS* b, int width, int height, PED_RECT_F* out)
{
    *out = {float(b->min_x) / float(width), float(b->min_y) / float(height),
            float(b->max_x - b->min_x + 1) / float(width), float(b->max_y - b->min_y + 1) / float(height)};
}

int PED_COM_rect_fg_num(const PED_BOUNDS* b, const PED_FG_RECORD* fg)
{
    if (!b || !fg || !fg->data)
        return 0;
    int n = 0;
    // Bounds wholly outside the frame clip to an empty range and count 0.
    for (int y = std::max<int>(b->min_y, 0); y <= std::min<int>(b->max_y, fg->height - 1); ++y)
        for (int x = std::max<int>(b->min_x, 0); x <= std::min<int>(b->max_x, fg->width - 1); ++x)
            n += fg->data[size_t(y) * fg->width + x] != 0;
    return n;
}

int PED_COM_cal_fg_num(const PED_BLOB_S* blob, const PED_FG_RECORD* fg)
{
    if (!blob)
        return 0;
    const PED_BOUNDS b = blob_bounds(*blob);
    return PED_COM_rect_fg_num(&b, fg);
}

// On failure *out stays unchanged, unlike in PED_COM_overlap_rect, which zeroes it.
int PED_COM_polygon_to_rect(const PED_POINT_S* polygon, int count, PED_BOUNDS* out)
{
    if (!polygon || !out || count < 3)
        return 0;
    PED_BOUNDS b{polygon[0].x, polygon[0].x, polygon[0].y, polygon[0].y};
    for (int i = 1; i < count; ++i) {
        b.min_x = std::min(b.min_x, polygon[i].x);
        b.max_x = std::max(b.max_x, polygon[i].x);
        b.min_y = std::min(b.min_y, polygon[i].y);
        b.max_y = std::max(b.max_y, polygon[i].y);
    }
    *out = b;
    return 1;
}

} // extern "C"
