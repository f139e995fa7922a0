// Box geometry of the tracker: overlaps, intersections, moved boxes, the point-in-shield test
// and the whole-to-part relation codes.
#include <algorithm>
#include <cstdint>

#include "mot_numeric.h"
#include "mot_steps.h"
#include "track_engine_image.h"

namespace {

// The cast widens before the multiplication, so two large 32-bit sides cannot overflow the
// product.
int64_t area(const MOT_BOX& b)
{
    return static_cast<int64_t>(b.width) * b.height;
}

// Whether (px, py) lies on the straight line through (x1, y1) and (x2, y2).
bool on_line(float px, float py, float x1, float y1, float x2, float y2)
{
    // The cross product of the line's direction with the vector to the point is zero exactly when
    // the three points are collinear. The comparison has no tolerance and ignores where the
    // segment ends.
    return (x2 - x1) * (py - y1) - (y2 - y1) * (px - x1) == 0.0f;
}

// 1 inside, 0 outside, -1 on the line through one of the edges.
int polygon_contains(const VCA_SHIELD_REGION& r, uint32_t n, float px, float py)
{
    bool inside = false;
    // j trails i by one and starts at the last vertex, so the closing edge is tested first. n must
    // be at least 1, because n - 1 would wrap at zero.
    for (uint32_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = r.vertex[i].x, yi = r.vertex[i].y, xj = r.vertex[j].x, yj = r.vertex[j].y;
        if (on_line(px, py, xj, yj, xi, yi))
            return -1;
        // Even-odd rule: each edge crossed to the right of the point flips the result. In the
        // square 0..10 the point (5, 5) crosses just the edge at x = 10, so it is inside. The
        // first condition also keeps yj - yi from being zero in the division.
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside ? 1 : 0;
}

} // namespace

// The intersection is divided by the union for kind 1, by the smaller area for kind 2 and by the
// area of b for kind 3; other kinds give 0. Two 10x10 boxes shifted by 5 share 50 pixels: 50 / 150
// for kind 1, 0.5 for kinds 2 and 3.
extern "C" float MOT_cal_overlap(const MOT_BOX* a, const MOT_BOX* b, int32_t kind)
{
    const int64_t left = std::max(a->x, b->x), top = std::max(a->y, b->y);
    const int64_t right = std::min<int64_t>(int64_t{a->x} + a->width, int64_t{b->x} + b->width);
    const int64_t bottom = std::min<int64_t>(int64_t{a->y} + a->height, int64_t{b->y} + b->height);
    // Touching boxes count as apart. Testing both differences before multiplying also keeps two
    // negative ones from giving a positive area.
    if (right - left <= 0 || bottom - top <= 0)
        return 0.0f;
    const int64_t inter = (right - left) * (bottom - top);
    int64_t denom = 0;
    switch (kind) {
    case 1:
        denom = area(*a) + area(*b) - inter;
        break;
    case 2:
        denom = std::min(area(*a), area(*b));
        break;
    case 3:
        denom = area(*b);
        break;
    default:
        return 0.0f;
    }
    if (denom <= 0)
        return 0.0f;
    return static_cast<float>(inter) / static_cast<float>(denom);
}

// Unlike MOT_cal_overlap this does not test for a gap: disjoint boxes give a zero or negative
// side. With x 0, width 10 against x 20, width 5 the result is x 20, width -10.
extern "C" void MOT_cal_ovrect(const MOT_BOX* a, const MOT_BOX* b, MOT_BOX* out)
{
    const int64_t left = std::max(a->x, b->x), top = std::max(a->y, b->y);
    const int64_t right = std::min(int64_t{a->x} + a->width, int64_t{b->x} + b->width);
    const int64_t bottom = std::min(int64_t{a->y} + a->height, int64_t{b->y} + b->height);
    *out = MOT_BOX{static_cast<int32_t>(left), static_cast<int32_t>(top),
                   static_cast<int32_t>(std::clamp<int64_t>(right - left, INT32_MIN, INT32_MAX)),
                   static_cast<int32_t>(std::clamp<int64_t>(bottom - top, INT32_MIN, INT32_MAX))};
}

// On failure it returns 0 and leaves out untouched. The result goes through a local array, so out
// may be the same box as b.
extern "C" int32_t MOT_shift_rect(const MOT_BOX* b, const float* motion, int32_t width, int32_t height, float scale,
                                  MOT_BOX* out)
{
    const int32_t box[4] = {b->x, b->y, b->width, b->height};
    int32_t moved[4];
    if (!vez::trk::shift_rect(box, motion, width, height, scale, moved))
        return 0;
    *out = MOT_BOX{moved[0], moved[1], moved[2], moved[3]};
    return 1;
}

// Tests the centre of the box. Regions are tried in list order and the first that decides ends the
// search.
extern "C" int32_t MOT_point_in_shield(const MOT_BOX* b, const VCA_SHIELD_LIST_8* shields)
{
    const float px = static_cast<float>(b->x) + static_cast<float>(b->width) * 0.5f;
    const float py = static_cast<float>(b->y) + static_cast<float>(b->height) * 0.5f;
    const uint32_t count = std::min<uint32_t>(shields->count, 8);
    for (uint32_t k = 0; k < count; ++k) {
        const VCA_SHIELD_REGION& r = shields->region[k];
        const uint32_t n = std::min<uint32_t>(r.vertexCount, VCA_SHIELD_MAX_VERTICES);
        if (r.enable == 0 || n == 0)
            continue;
        // Two vertices are opposite corners of a rectangle, in either order. A centre on its
        // border is not inside, and the search goes on to the next region.
        if (n == 2) {
            const float x0 = std::min(r.vertex[0].x, r.vertex[1].x), x1 = std::max(r.vertex[0].x, r.vertex[1].x);
            const float y0 = std::min(r.vertex[0].y, r.vertex[1].y), y1 = std::max(r.vertex[0].y, r.vertex[1].y);
            if (px > x0 && px < x1 && py > y0 && py < y1)
                return 1;
            continue;
        }
        const int inside = polygon_contains(r, n, px, py);
        // A centre on an edge's line ends the whole search with 0, so later regions are not
        // consulted.
        if (inside < 0)
            return 0;
        if (inside > 0)
            return 1;
    }
    return 0;
}

extern "C" int32_t MOT_part_relation(int32_t wholeClass, int32_t partClass, int32_t sceneType, const uint8_t* pairRule)
{
    struct Relation {
        int32_t whole, part, code;
    };
    static constexpr Relation kPairRule[] = {{128, 64, 20}, {130, 64, 19}, {130, 128, 4}};
    static constexpr Relation kPlain[] = {{64, 128, 1}, {64, 129, 2},  {64, 130, 3},  {130, 128, 4},
                                          {96, 128, 5}, {112, 128, 6}, {96, 64, 7},   {112, 64, 8},
                                          {112, 96, 9}, {32, 3, 16},   {32, 128, 17}, {32, 64, 18}};
    // The pair table replaces the plain one instead of extending it: whole 64 with part 128 gives
    // 1 from the plain table but 0 here, while 130 with 64 gives 19 here and 0 there.
    const bool pairs = sceneType == 9 && pairRule != nullptr && *pairRule != 0;
    if (pairs) {
        for (const Relation& r : kPairRule)
            if (r.whole == wholeClass && r.part == partClass)
                return r.code;
        return 0;
    }
    for (const Relation& r : kPlain)
        if (r.whole == wholeClass && r.part == partClass)
            return r.code;
    return 0;
}
