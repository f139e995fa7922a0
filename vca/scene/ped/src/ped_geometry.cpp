// Pixel geometry of rules and shields: polygon import and export, the segment test, the two
// point-in-polygon tests and the event families.
#include <algorithm>
#include <cstdlib>

#include "ped_engine.h"

namespace ped {
namespace {

// Turns rule polygons given as fractions of the frame into int16 pixel vertices and answers which
// points and segments lie in or across them. The rule tests rest on the sign of one 64-bit cross
// product and count a point on an edge as inside. The shield test counts the edges to one side of
// the point with half-open borders, so the two can disagree on a border pixel. The remaining
// functions group event codes, map levels and find object slots by ID.
int64_t side(PixelPoint a, PixelPoint b, PixelPoint q)
{
    return int64_t(b.x - a.x) * (q.y - a.y) - int64_t(b.y - a.y) * (q.x - a.x);
}

int sign(int64_t v)
{
    return (v > 0) - (v < 0);
}

// With a equal to b the cross product is 0 for any q, and the range checks leave just that one
// point.
bool on_segment(PixelPoint a, PixelPoint b, PixelPoint q)
{
    return side(a, b, q) == 0 && q.x >= std::min(a.x, b.x) && q.x <= std::max(a.x, b.x) && q.y >= std::min(a.y, b.y) &&
           q.y <= std::max(a.y, b.y);
}

PixelPoint vertex(const PixelPolygon& p, uint32_t i)
{
    return p.point[i % p.count];
}

} // namespace

bool PED_RLE_detect_line_cross(PixelPoint a, PixelPoint b, PixelPoint c, PixelPoint d)
{
    if (sign(side(c, d, a)) * sign(side(c, d, b)) > 0)
        return false;
    const int sc = sign(side(a, b, c));
    const int sd = sign(side(a, b, d));
    // c on the line ab is refused while d on it is accepted, so a vertex where a polygon passes
    // through the line counts for one of its two edges, not both. Collinear segments give sc 0 and
    // do not cross.
    return sc != 0 && sc * sd <= 0;
}

bool PED_EVT_detect_line_cross(PixelPoint a, PixelPoint b, PixelPoint c, PixelPoint d)
{
    return PED_RLE_detect_line_cross(a, b, c, d);
}

void PED_COM_polygon_import(const PED_POLYGON_F& in, uint32_t width, uint32_t height, PixelPolygon& out)
{
    const uint32_t n = std::min<uint32_t>(in.vertex_num, PED_MAX_VERTICES);
    out.count = n;
    for (uint32_t i = 0; i < n; ++i) {
        // The cast truncates: with width 352, x 0.5 gives 351 * 0.5 = 175.5, stored as 175, and x
        // 1.0 gives 351, the last column.
        int x = int(float(width - 1) * in.point[i].x);
        int y = int(float(height - 1) * in.point[i].y);
        out.point[i].x = int16_t(std::min<int>(x, int(width) - 1));
        out.point[i].y = int16_t(std::min<int>(y, int(height) - 1));
    }
    if (n)
        out.point[n] = out.point[0];
}

void PED_COM_polygon_export(const PixelPolygon& in, uint32_t width, uint32_t height, PED_POLYGON_F& out)
{
    out = {};
    out.vertex_num = std::min<uint32_t>(in.count, PED_MAX_VERTICES);
    for (uint32_t i = 0; i < out.vertex_num; ++i) {
        // A side of one pixel would divide by zero and gives 0 instead. The import's truncation is
        // not undone: 175 at width 352 comes back as about 0.4986.
        out.point[i].x = width > 1 ? float(in.point[i].x) / float(width - 1) : 0.f;
        out.point[i].y = height > 1 ? float(in.point[i].y) / float(height - 1) : 0.f;
    }
}

bool PED_RLE_point_in_polygon(const PixelPolygon& poly, int x, int y)
{
    if (poly.count < 3)
        return false;
    const PixelPoint p{int16_t(x), int16_t(y)};
    // Vertices and points on an edge belong to the polygon.
    for (uint32_t i = 0; i < poly.count; ++i)
        if (on_segment(vertex(poly, i), vertex(poly, i + 1), p))
            return true;
    // A ray through a vertex would make the crossing count ambiguous, so the reference point steps
    // left until the ray misses the vertices. For a full-frame polygon with a vertex at (0,0), ref
    // becomes (-1,0), the ray to (10,10) cuts the left edge once, and the point is inside.
    PixelPoint ref{0, 0};
    for (int restart = 0;; ++restart) {
        bool through_vertex = false;
        for (uint32_t i = 0; i < poly.count && !through_vertex; ++i)
            through_vertex = on_segment(ref, p, vertex(poly, i));
        if (!through_vertex)
            break;
        // Eleven positions are tried, x from 0 down to -10; if the last ray still meets a vertex,
        // the point counts as outside.
        if (restart == 10)
            return false;
        ref.x = int16_t(ref.x - 1);
    }
    int crossings = 0;
    for (uint32_t i = 0; i < poly.count; ++i)
        if (PED_RLE_detect_line_cross(ref, p, vertex(poly, i), vertex(poly, i + 1)))
            ++crossings;
    return crossings % 2 == 1;
}

bool PED_EVT_point_in_polygon(const PixelPolygon& poly, int x, int y)
{
    return PED_RLE_point_in_polygon(poly, x, y);
}

Bounds PED_RLE_detect_rule_rect(const PixelPolygon& poly)
{
    // The inverted start lets the first vertex set both ends; a polygon without vertices keeps min
    // above max.
    Bounds b{INT16_MAX, INT16_MIN, INT16_MAX, INT16_MIN};
    for (uint32_t i = 0; i < poly.count; ++i) {
        b.min_x = std::min(b.min_x, poly.point[i].x);
        b.max_x = std::max(b.max_x, poly.point[i].x);
        b.min_y = std::min(b.min_y, poly.point[i].y);
        b.max_y = std::max(b.max_y, poly.point[i].y);
    }
    return b;
}

bool PED_COM_point_in_line_left(PixelPoint u, PixelPoint l, int x, int y)
{
    // True when x is greater than the edge's x in row y: u (0,0), l (0,10) and the point (3,5)
    // give 0 < 30. A point on the edge gives equality, so false.
    return int64_t(l.x - u.x) * (y - u.y) < int64_t(l.y - u.y) * (x - u.x);
}

bool PED_COM_point_in_polygon(const PixelPolygon& poly, int x, int y)
{
    int count = 0;
    for (uint32_t i = 0; i < poly.count; ++i) {
        PixelPoint u = vertex(poly, i), l = vertex(poly, i + 1);
        if (u.y > l.y)
            std::swap(u, l);
        // The half-open row range skips horizontal edges and counts a vertex between two stacked
        // edges once. For a square from 0 to 10, (10,5) and (5,0) are inside, (0,5) and (5,10)
        // outside.
        if (u.y <= y && y < l.y && PED_COM_point_in_line_left(u, l, x, y))
            ++count;
    }
    return count % 2 == 1;
}

bool PED_check_point_in_shield(const ShieldRecord& shields, int x, int y)
{
    for (uint32_t i = 0; i < shields.count && i < uint32_t(kMaxShields); ++i)
        if (shields.entry[i].enable == 1 && PED_COM_point_in_polygon(shields.entry[i].pixels, x, y))
            return true;
    return false;
}

bool is_traverse(uint32_t ev)
{
    return ev == PED_EVT_TRAVERSE_PLANE || ev == PED_EVT_TRAVERSE_PLANE_EX;
}
bool is_enter(uint32_t ev)
{
    return ev == PED_EVT_ENTER_AREA || ev == PED_EVT_ENTER_AREA_EX;
}
bool is_exit(uint32_t ev)
{
    return ev == PED_EVT_EXIT_AREA || ev == PED_EVT_EXIT_AREA_EX;
}
bool is_intrusion(uint32_t ev)
{
    return ev == PED_EVT_INTRUSION || ev == PED_EVT_INTRUSION_EX;
}
bool is_loiter(uint32_t ev)
{
    return ev == PED_EVT_LOITER || ev == PED_EVT_LOITER_EX;
}
bool is_parking(uint32_t ev)
{
    return ev == PED_EVT_PARKING || ev == PED_EVT_PARKING_EX;
}
bool is_running(uint32_t ev)
{
    return ev == PED_EVT_RUN || ev == PED_EVT_RUN_EX;
}
bool is_crowd(uint32_t ev)
{
    return ev == PED_EVT_HIGH_DENSITY || ev == PED_EVT_HIGH_DENSITY_EX;
}
bool is_left_take_detector(uint32_t ev)
{
    return ev == PED_EVT_LEFT_TAKE || ev == PED_EVT_LEFT || ev == PED_EVT_TAKE;
}
bool is_left_take_output(uint32_t ev)
{
    return ev == PED_EVT_LEFT || ev == PED_EVT_TAKE || ev == PED_EVT_LEFT_EX || ev == PED_EVT_TAKE_EX;
}
bool is_left_take_any(uint32_t ev)
{
    return ev == PED_EVT_LEFT_TAKE || is_left_take_output(ev);
}

uint32_t PED_judge_alert_level_by_object_level(uint32_t level)
{
    switch (level) {
    case 1:
    case 2:
        return 1;
    case 3:
        return 2;
    case 4:
        return 3;
    default:
        return 0;
    }
}

int PED_OBJ_check_obj(int32_t id, const Engine& e, int& slot)
{
    // The caller's slot is the loop variable, so a search without a hit leaves it at
    // PED_MAX_OBJECTS, which is no valid index.
    for (slot = 0; slot < PED_MAX_OBJECTS; ++slot)
        if (e.object[slot].ID == id)
            return 0;
    return 2;
}

int find_object(const Engine& e, int32_t id)
{
    int slot = 0;
    return PED_OBJ_check_obj(id, e, slot) == 0 ? slot : -1;
}

// Passes over an inactive slot that still holds the ID, which find_object would return if it came
// first.
int find_active_object(const Engine& e, int32_t id)
{
    for (int i = 0; i < PED_MAX_OBJECTS; ++i)
        if (e.object[i].active && e.object[i].ID == id)
            return i;
    return -1;
}

} // namespace ped
