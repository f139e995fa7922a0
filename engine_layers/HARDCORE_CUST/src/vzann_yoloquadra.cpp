// YoloQuadra geometry: the overlap of two quadrilaterals computed exactly on integer corners
// (scaled by 4096) as the convex hull of the corners inside the other one and of the edge
// crossings, and the suppression of overlapping quadrilaterals in score order.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "custnn_quad.h"

namespace {

constexpr int32_t kErrPointer = -21;
constexpr int32_t kErrCount = -19;
// At most 4 corners of each quadrilateral and 4 x 4 edge crossings: 4 + 4 + 16 = 24.
constexpr int kMaxPoints = 24;
constexpr float kScale = 4096.0f;

// Twice the signed area of the triangle a, b, p: zero if the three are collinear, with the sign
// telling the side of the line a to b on which p lies. The differences are taken in 32 bits, which
// the bound of 1e9 in scaled() keeps from overflowing.
int64_t orient(const CUSTNN_POINT& a, const CUSTNN_POINT& b, const CUSTNN_POINT& p)
{
    return int64_t(b.x - a.x) * (p.y - a.y) - int64_t(p.x - a.x) * (b.y - a.y);
}

bool before(const CUSTNN_POINT& a, const CUSTNN_POINT& b)
{
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

// Recursive quick sort by y, then x; the pivot is the first element of the range.
void sortPoints(CUSTNN_POINT* p, int lo, int hi)
{
    if (lo >= hi)
        return;
    const CUSTNN_POINT pivot = p[lo];
    int i = lo, j = hi;
    while (i < j) {
        while (i < j && !before(p[j], pivot))
            --j;
        // The pivot was copied out, so p[lo] is a free slot; each move fills the free slot and
        // opens another, and the pivot goes into the last one.
        p[i] = p[j];
        while (i < j && !before(pivot, p[i]))
            ++i;
        p[j] = p[i];
    }
    p[i] = pivot;
    sortPoints(p, lo, i - 1);
    sortPoints(p, i + 1, hi);
}

CUSTNN_QUAD_BOX boxOf(const CUSTNN_POINT* q)
{
    CUSTNN_QUAD_BOX b{q[0].x, q[0].x, q[0].y, q[0].y};
    for (int i = 1; i < 4; ++i) {
        b.maxX = std::max(b.maxX, q[i].x);
        b.minX = std::min(b.minX, q[i].x);
        b.maxY = std::max(b.maxY, q[i].y);
        b.minY = std::min(b.minY, q[i].y);
    }
    return b;
}

// The cross product of the two diagonals is twice the area: for corners (0,0), (4,0), (4,3), (0,3)
// it gives 12 + 12 = 24. Intersection areas are doubled as well, so the ratios need no halving.
int64_t doubledArea(const CUSTNN_POINT* q)
{
    const int64_t v = int64_t(q[0].x - q[2].x) * (q[1].y - q[3].y) + int64_t(q[2].y - q[0].y) * (q[1].x - q[3].x);
    return v < 0 ? -v : v;
}

// Closed polygon of five points from 8 integers.
void polygonOf(const int32_t* c, CUSTNN_POINT* q)
{
    for (int i = 0; i < 4; ++i)
        q[i] = {c[2 * i], c[2 * i + 1]};
    // Repeating the first corner lets edge i always be q[i] to q[i + 1], without wrapping the
    // index.
    q[4] = q[0];
}

int32_t scaled(float v)
{
    const float s = v * kScale;
    if (!(s == s))
        return 0;
    // With corners within 1e9, differences stay within 2e9 and fit 32 bits, and their products fit
    // 64 bits. For example 1.5 becomes 6144.
    return static_cast<int32_t>(std::clamp(s, -1.0e9f, 1.0e9f)); // toward zero
}

} // namespace

// Counts the edges crossed by a ray from the point toward larger x; an odd count means inside, and
// a point on the border counts as inside. poly must have n + 1 points with the last equal to the
// first, and box must be its bounding box.
extern "C" int32_t CUSTNN_point_in_quad(const CUSTNN_POINT* poly, CUSTNN_POINT point, int32_t n,
                                        const CUSTNN_QUAD_BOX* box)
{
    const int32_t px = point.x, py = point.y;
    if (px < box->minX || px > box->maxX || py < box->minY || py > box->maxY)
        return 0;
    int count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x1 = poly[i].x, y1 = poly[i].y, x2 = poly[i + 1].x, y2 = poly[i + 1].y;
        if (y1 == y2) {
            if (py != y1)
                continue;
            if (std::min(x1, x2) <= px && px <= std::max(x1, x2))
                return 1;
        }
        if (std::min(y1, y2) < py && py < std::max(y1, y2)) {
            // The sign of d together with the edge direction tells whether the edge lies to the
            // right. In the square 0 to 4, point (1, 2) and the edge (4, 0) to (4, 4) give d = 12
            // with rising y, so it counts.
            const int64_t d = int64_t(py - y1) * (x2 - x1) - int64_t(px - x1) * (y2 - y1);
            if ((d > 0 && y2 > y1) || (d < 0 && y2 < y1))
                ++count;
            else if (d == 0 && std::min(x1, x2) <= px && px <= std::max(x1, x2))
                return 1;
            continue;
        }
        // Edges that end at the height of the point fail the strict test above. Their shared
        // corner is counted instead, only as the start of edge i, so it is not counted twice.
        if (py != y1)
            continue;
        // The horizontal line through the point passes through corner i.
        if (px == x1)
            return 1;
        if (px > x1)
            continue;
        // At the top or bottom of the box the line merely touches the shape, so a lone corner to
        // the right means outside. If the preceding corner has the same height, the point may
        // still lie on the edge between them, which for i = 0 is examined last.
        if (py == box->maxY || py == box->minY) {
            if (poly[(i + 2) % n].y == py || poly[(i + 3) % n].y == py)
                ++count;
            else
                return 0;
        } else {
            ++count;
        }
    }
    return count % 2;
}

extern "C" int32_t CUSTNN_segment_intersect(const CUSTNN_POINT* s1, const CUSTNN_POINT* s2, CUSTNN_POINT* crossing)
{
    const int32_t x1 = s1[0].x, y1 = s1[0].y, x2 = s1[1].x, y2 = s1[1].y;
    const int32_t x3 = s2[0].x, y3 = s2[0].y, x4 = s2[1].x, y4 = s2[1].y;
    // The strict comparisons drop segments whose boxes only touch; shared corners are found by the
    // point tests of the caller.
    if (!(std::max(x1, x2) > std::min(x3, x4) && std::max(x3, x4) > std::min(x1, x2) &&
          std::max(y1, y2) > std::min(y3, y4) && std::max(y3, y4) > std::min(y1, y2)))
        return 0;
    // Each line is written as A x + B y + C = 0 and the pair is solved by determinants. For
    // (0,0)-(4,4) and (0,4)-(4,0), D is -32, u is 0 and v is -0.5, which gives the crossing (2,
    // 2).
    const int64_t A1 = y2 - y1, B1 = x1 - x2, C1 = int64_t(x2) * y1 - int64_t(x1) * y2;
    const int64_t A2 = y4 - y3, B2 = x3 - x4, C2 = int64_t(x4) * y3 - int64_t(x3) * y4;
    const int64_t D = A1 * B2 - A2 * B1;
    // Parallel lines and segments of zero length end here, before the division.
    if (D == 0)
        return 0;
    const float u = static_cast<float>(C1) / static_cast<float>(D);
    const float v = static_cast<float>(C2) / static_cast<float>(D);
    const float X = static_cast<float>(B1) * v - static_cast<float>(B2) * u;
    const float Y = static_cast<float>(A2) * u - static_cast<float>(A1) * v;
    auto strictly = [](float value, int32_t a, int32_t b) {
        return static_cast<float>(std::min(a, b)) < value && value < static_cast<float>(std::max(a, b));
    };
    // One axis is enough for each segment, because a vertical or horizontal one has no interior on
    // the other axis.
    if (!(strictly(X, x1, x2) || strictly(Y, y1, y2)) || !(strictly(X, x3, x4) || strictly(Y, y3, y4)))
        return 0;
    crossing->x = static_cast<int32_t>(X);
    crossing->y = static_cast<int32_t>(Y);
    return 1;
}

// work receives a sorted copy of the points, rounded up to 128 bytes, followed by the index deque,
// whose highest possible index is 2 * count; hull needs space for count points. The input order is
// left unchanged.
extern "C" int32_t CUSTNN_convex_hull(const CUSTNN_POINT* points, int32_t count, void* work, CUSTNN_POINT* hull,
                                      int32_t* hullCount)
{
    if (points == nullptr || work == nullptr || hull == nullptr || hullCount == nullptr)
        return kErrPointer;
    if (count <= 0)
        return kErrCount;
    auto* p = static_cast<CUSTNN_POINT*>(work);
    std::memcpy(p, points, sizeof(CUSTNN_POINT) * size_t(count));
    sortPoints(p, 0, count - 1);
    // Sorting has put equal points next to each other, so comparing with the last one kept removes
    // all duplicates.
    int32_t n = 1;
    for (int32_t k = 1; k < count; ++k)
        if (p[k].x != p[n - 1].x || p[k].y != p[n - 1].y)
            p[n++] = p[k];
    if (n < 3) {
        std::memcpy(hull, p, sizeof(CUSTNN_POINT) * size_t(n));
        *hullCount = n;
        return 0;
    }
    const size_t copyBytes = (sizeof(CUSTNN_POINT) * size_t(count) + 127) & ~size_t{127};
    auto* deque = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(work) + copyBytes);
    int32_t first = 0, second = 1, k = 2;
    // Skips a collinear start while moving second to the farthest point, so that the first
    // triangle has an area.
    while (k < n && orient(p[first], p[second], p[k]) == 0)
        second = k++;
    if (k == n) { // all collinear
        hull[0] = p[first];
        hull[1] = p[second];
        *hullCount = 2;
        return 0;
    }
    // Puts the triangle into the orientation with positive orient values, which all later tests
    // assume.
    if (orient(p[first], p[second], p[k]) < 0)
        std::swap(first, second);
    // Starting in the middle leaves space for growth at both ends. The newest hull point is stored
    // at both, so the hull is read from bottom + 1 to top.
    int32_t bottom = count, top = count + 3;
    deque[bottom] = k;
    deque[bottom + 1] = first;
    deque[bottom + 2] = second;
    deque[top] = k;
    for (++k; k < n; ++k) {
        const CUSTNN_POINT& P = p[k];
        if (orient(p[deque[top - 1]], p[deque[top]], P) > 0 && orient(p[deque[bottom]], p[deque[bottom + 1]], P) > 0)
            continue;
        // Removes end points that the new one makes concave or collinear, first at the top and
        // then at the bottom.
        while (orient(p[deque[top - 1]], p[deque[top]], P) <= 0)
            --top;
        deque[++top] = k;
        while (orient(p[deque[bottom]], p[deque[bottom + 1]], P) <= 0)
            ++bottom;
        deque[--bottom] = k;
    }
    int32_t m = 0;
    for (int32_t i = bottom + 1; i <= top; ++i)
        hull[m++] = p[deque[i]];
    *hullCount = m;
    return 0;
}

extern "C" void CUSTNN_quad_iou(const int32_t* a, const int32_t* b, void* work, float* result)
{
    CUSTNN_POINT qa[5], qb[5];
    polygonOf(a, qa);
    polygonOf(b, qb);
    const CUSTNN_QUAD_BOX ba = boxOf(qa), bb = boxOf(qb);
    *result = 0.0f;
    if (!(bb.minX < ba.maxX && ba.minX < bb.maxX && bb.minY < ba.maxY && ba.minY < bb.maxY))
        return;
    const int64_t areaA = doubledArea(qa), areaB = doubledArea(qb);
    const bool smallIsA = areaA <= areaB;
    const CUSTNN_POINT* S = smallIsA ? qa : qb;
    const CUSTNN_POINT* G = smallIsA ? qb : qa;
    const CUSTNN_QUAD_BOX& boxS = smallIsA ? ba : bb;
    const CUSTNN_QUAD_BOX& boxG = smallIsA ? bb : ba;
    const int64_t areaS = smallIsA ? areaA : areaB, areaG = smallIsA ? areaB : areaA;
    // areaG is the larger area, so this test also keeps the division below from having a zero
    // divisor.
    if (areaG == 0) // both degenerate: no area to share
        return;
    CUSTNN_POINT pts[kMaxPoints];
    int32_t n = 0, sInside = 0;
    for (int i = 0; i < 4; ++i) {
        if (CUSTNN_point_in_quad(G, S[i], 4, &boxG) != 0) {
            pts[n++] = S[i];
            ++sInside;
        }
        if (CUSTNN_point_in_quad(S, G[i], 4, &boxS) != 0)
            pts[n++] = G[i];
    }
    // If the smaller one lies entirely inside, the intersection is its area and the union the
    // larger area: doubled areas 8 and 32 give 0.25.
    const float contained = static_cast<float>(areaS) / static_cast<float>(areaG);
    if (sInside == 4) {
        *result = contained;
        return;
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            CUSTNN_POINT at;
            if (CUSTNN_segment_intersect(&qa[i], &qb[j], &at) != 0)
                pts[n++] = at;
        }
    if (n < 3)
        return;
    CUSTNN_POINT hull[kMaxPoints];
    int32_t hullCount = 0;
    if (CUSTNN_convex_hull(pts, n, work, hull, &hullCount) != 0)
        return;
    int64_t inter = 0;
    // Splits the hull into triangles that share hull[0]; a hull of two points leaves the sum at 0.
    for (int32_t k = 1; k + 1 < hullCount; ++k)
        inter += orient(hull[0], hull[k], hull[k + 1]);
    // Two squares of side 4 shifted by 2 have doubled areas of 32 each and a doubled intersection
    // of 16, which gives 16 / (32 + 32 - 16), about 0.333.
    inter = std::llabs(inter);
    // Rounded crossings can make the hull slightly larger than the smaller shape. The cap keeps
    // the ratio in range and the divisor below at least as large as the bigger area.
    if (inter > areaS) {
        *result = contained;
        return;
    }
    *result = static_cast<float>(inter) / static_cast<float>(areaA + areaB - inter);
}

// The caller must pass the entries sorted by score, best first, since scores are only moved here
// and never compared. Classes are not compared either, so a box can suppress one of another class.
// work is passed on to the hull.
extern "C" void CUSTNN_YLQUADRA_nms(float* quads, float* scores, float* classes, int32_t* count, float threshold,
                                    void* work)
{
    const int32_t n = *count;
    for (int32_t i = 0; i < n; ++i) {
        // A negative class marks an entry as removed, whether by the caller or by an earlier turn,
        // and a removed entry suppresses nothing.
        if (classes[i] < 0.0f)
            continue;
        int32_t qi[8];
        for (int q = 0; q < 8; ++q)
            qi[q] = scaled(quads[8 * i + q]);
        for (int32_t j = i + 1; j < n; ++j) {
            if (classes[j] < 0.0f)
                continue;
            int32_t qj[8];
            for (int q = 0; q < 8; ++q)
                qj[q] = scaled(quads[8 * j + q]);
            float overlap = 0.0f;
            CUSTNN_quad_iou(qi, qj, work, &overlap);
            if (overlap > threshold)
                classes[j] = -1.0f;
        }
    }
    // Compacts the three arrays in place and in order; kept never exceeds i, so no entry is
    // overwritten before it has been moved.
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (classes[i] < 0.0f)
            continue;
        scores[kept] = scores[i];
        classes[kept] = classes[i];
        std::memmove(quads + 8 * kept, quads + 8 * i, 8 * sizeof(float));
        ++kept;
    }
    *count = kept;
}
