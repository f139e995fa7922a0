// EAST quadrilateral geometry: exact intersection of convex quadrilaterals by clipping
// triangles, IoU and intersection over the smaller area, the locality and corner-voting
// merges, the two NMS forms and the squaring of a quadrilateral. Pure arithmetic on arrays the
// layer carves; nothing is allocated.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "custnn_east.h"

namespace {

// Measures how far quadrilaterals overlap and uses that to fuse or discard candidates held in
// parallel arrays. Polygon cuts clip one triangle against another, signed triangle overlaps add up
// to an intersection, and the intersection feeds the two ratios. The merges expect neighbours next
// to each other and run before suppression, which sorts by score, marks losers with -1, packs
// survivors to the front and divides coordinates by CUSTNN_EAST_SCALE. The corner variants carry a
// record per candidate whose slots hold x, y and a vote weight; a weight below 0.5 counts as
// empty.
constexpr double kEps = 1e-8;
// Smallest divisor used in the ratios; kHeavy, its reciprocal, stands in for 1 / total when a
// total is not above it.
constexpr float kFloor = 1e-8f;
constexpr float kHeavy = 1e8f;
constexpr int kWork = 12; // work list of one polygon cut

struct Point {
    float x, y;
};

// Sign with a dead zone: values within 1e-8 of zero count as zero, and so does NaN.
int sig(double v)
{
    return v > kEps ? 1 : (v < -kEps ? -1 : 0);
}

// Twice the signed area of triangle o, a, b, positive when b lies left of o->a with y pointing up.
// The points (0, 0), (1, 0), (0, 1) give 1.
float cross(Point o, Point a, Point b)
{
    return (a.x - o.x) * (b.y - o.y) - (b.x - o.x) * (a.y - o.y);
}

float signedArea(const Point* p, int n)
{
    float sum = 0;
    for (int i = 0; i < n; ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % n];
        sum += a.x * b.y - a.y * b.x;
    }
    return 0.5f * sum;
}

bool sameAs(Point a, Point b)
{
    return sig(static_cast<double>(a.x) - b.x) == 0 && sig(static_cast<double>(a.y) - b.y) == 0;
}

// Crossing of the line a->b with the segment c->d.
bool lineCross(Point a, Point b, Point c, Point d, Point* out)
{
    // s1 and s2 are proportional to the distances of c and d from the line and weight the
    // interpolation. With a = (0, 0), b = (1, 0), c = (2, -1) and d = (6, 3) they are -1 and 3,
    // which gives the point (3, 0). On failure out stays untouched, and polygonCut relies on that.
    const float s1 = cross(a, b, c);
    const float s2 = cross(a, b, d);
    if (sig(s1) == 0 && sig(s2) == 0)
        return false;
    if (sig(static_cast<double>(s2) - s1) == 0)
        return false;
    out->x = (c.x * s2 - d.x * s1) / (s2 - s1);
    out->y = (c.y * s2 - d.y * s1) / (s2 - s1);
    return true;
}

// Keeps the part of polygon p (n points, room for kWork + 1) left of the directed line a->b.
void polygonCut(Point* p, int& n, Point a, Point b)
{
    Point work[kWork + 2];
    int m = 0;
    // Closes the ring so that p[i + 1] is valid for the last edge, which is why the array needs a
    // slot beyond n.
    p[n] = p[0];
    for (int i = 0; i < n && m < kWork; ++i) {
        // A vertex on the line is not copied by the first test. It comes back as the crossing of
        // an edge that reaches or leaves the line, possibly twice, and the loop below drops the
        // repeat.
        const int here = sig(cross(a, b, p[i]));
        if (here > 0)
            work[m++] = p[i];
        if (here != sig(cross(a, b, p[i + 1])) && m < kWork) {
            // The slot is taken even without a crossing point; it then repeats the vertex.
            Point crossing = p[i];
            lineCross(a, b, p[i], p[i + 1], &crossing);
            work[m++] = crossing;
        }
    }
    n = 0;
    for (int i = 0; i < m; ++i)
        if (i == 0 || !sameAs(work[i], work[i - 1]))
            p[n++] = work[i];
    while (n > 1 && sameAs(p[n - 1], p[0]))
        --n;
}

// Signed overlap of the triangles (O, a, b) and (O, c, d), O the origin.
double triangleOverlap(Point a, Point b, Point c, Point d)
{
    const Point o{0, 0};
    const int s1 = sig(cross(o, a, b));
    const int s2 = sig(cross(o, c, d));
    if (s1 == 0 || s2 == 0)
        return 0.0;
    // Both triangles are turned the positive way because polygonCut keeps the left side; the
    // original orientations come back as the sign of the area.
    if (s1 == -1)
        std::swap(a, b);
    if (s2 == -1)
        std::swap(c, d);
    Point p[kWork + 2] = {o, a, b};
    int n = 3;
    polygonCut(p, n, o, c);
    polygonCut(p, n, c, d);
    polygonCut(p, n, d, o);
    double area = std::fabs(static_cast<double>(signedArea(p, n)));
    if (s1 * s2 == -1)
        area = -area;
    return area;
}

void toPoints(const float* q, Point* p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = {q[2 * i], q[2 * i + 1]};
}

// Splits each quadrilateral into four triangles fanned from the origin and sums the sixteen signed
// overlaps. Areas outside the shape are covered with opposite signs and cancel, so the origin may
// lie anywhere. Both corner lists are first given the same orientation, or the sum could turn
// negative.
float intersection(const float* qa, const float* qb)
{
    Point a[5];
    Point b[5];
    toPoints(qa, a);
    toPoints(qb, b);
    if (signedArea(a, 4) < 0)
        std::reverse(a, a + 4);
    if (signedArea(b, 4) < 0)
        std::reverse(b, b + 4);
    a[4] = a[0];
    b[4] = b[0];
    float sum = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += static_cast<float>(triangleOverlap(a[i], a[i + 1], b[j], b[j + 1]));
    return sum;
}

double absArea(const float* q)
{
    Point p[4];
    toPoints(q, p);
    return std::fabs(static_cast<double>(signedArea(p, 4)));
}

// Score-weighted mean of the coordinates, with the scores added: 20 at score 0.9 merged into 10 at
// score 0.6 gives 16 at 1.5. The loop needs the old *sr, so the sum is stored last.
void weightedMerge(const float* g, float sg, float* r, float* sr)
{
    const float total = sg + *sr;
    const float w = total > kFloor ? 1.0f / total : kHeavy;
    for (int k = 0; k < 8; ++k)
        r[k] = (g[k] * sg + r[k] * *sr) * w;
    *sr = *sr + sg;
}

// Uses city-block distance, and a tie goes to the lower corner number. Quad and anchor must be in
// the same scale.
int nearestCorner(const float* q, const float* anchor)
{
    int best = 0;
    float bestDistance = 0;
    for (int m = 0; m < 4; ++m) {
        const float d = static_cast<float>(std::fabs(static_cast<double>(q[2 * m]) - anchor[0]) +
                                           std::fabs(static_cast<double>(q[2 * m + 1]) - anchor[1]));
        if (m == 0 || d < bestDistance) {
            best = m;
            bestDistance = d;
        }
    }
    return best;
}

void swapCandidates(float* quads, float* scores, uint32_t* classNumbers, CUSTNN_EAST_CORNER_ACC* corners, uint32_t i,
                    uint32_t j, uint32_t classes)
{
    for (int k = 0; k < 8; ++k)
        std::swap(quads[8 * i + k], quads[8 * j + k]);
    std::swap(scores[i], scores[j]);
    if (corners != nullptr)
        std::swap(corners[i], corners[j]);
    if (classes != 1 && classNumbers != nullptr)
        std::swap(classNumbers[i], classNumbers[j]);
}

// Exchange sort by score, larger first; equal scores keep their order.
void sortByScore(float* quads, float* scores, uint32_t* classNumbers, CUSTNN_EAST_CORNER_ACC* corners, uint32_t n,
                 uint32_t classes)
{
    // After round i, position i holds the highest remaining score, so candidates already marked -1
    // sink to the end. The work grows with the square of n.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
            if (scores[i] < scores[j])
                swapCandidates(quads, scores, classNumbers, corners, i, j, classes);
}

bool suppressed(float score)
{
    return score < -0.5f;
}

// Corner m of candidate i's box: its record slot when filled, else its quadrilateral's corner.
void boxOf(const float* quad, const CUSTNN_EAST_CORNER_ACC& acc, float* box)
{
    for (int m = 0; m < 4; ++m) {
        const bool filled = acc.slot[m][2] >= 0.5f;
        box[2 * m] = filled ? acc.slot[m][0] : quad[2 * m];
        box[2 * m + 1] = filled ? acc.slot[m][1] : quad[2 * m + 1];
    }
}

// One suppression pass in which the winner absorbs the loser's score and corners. Flag 0 tests IoU
// and averages the slots by weight; flag 1 tests intersection over the smaller area and widens the
// box sideways.
void cornerPass(float* quads, float* scores, uint32_t* classNumbers, CUSTNN_EAST_CORNER_ACC* corners, float threshold,
                uint32_t n, uint32_t classes, int flag)
{
    sortByScore(quads, scores, classNumbers, corners, n, classes);
    for (uint32_t i = 0; i < n; ++i) {
        if (suppressed(scores[i]))
            continue;
        // Taken before the inner loop, so the overlap tests for i use its box as it was before
        // absorbing anything in this round.
        float boxI[8];
        boxOf(quads + 8 * i, corners[i], boxI);
        for (uint32_t j = i + 1; j < n; ++j) {
            if (suppressed(scores[j]))
                continue;
            float boxJ[8];
            boxOf(quads + 8 * j, corners[j], boxJ);
            const float overlap = flag == 1 ? custnn_east_poly_iomin(boxI, boxJ) : custnn_east_poly_iou(boxI, boxJ);
            if (!(overlap > threshold))
                continue;
            scores[i] = scores[i] + scores[j];
            scores[j] = -1.0f;
            CUSTNN_EAST_CORNER_ACC& ri = corners[i];
            CUSTNN_EAST_CORNER_ACC& rj = corners[j];
            for (int m = 0; m < 4; ++m) {
                float* si = ri.slot[m];
                float* sj = rj.slot[m];
                if (flag == 0) {
                    if (sj[2] < 0.5f)
                        continue;
                    // Weighted mean: x = 10 with weight 2 and x = 16 with weight 1 give 12 with
                    // weight 3. An empty si has weight 0 and takes over sj's position.
                    const float total = si[2] + sj[2];
                    const float v = total > kFloor ? 1.0f / total : kHeavy;
                    si[0] = (si[0] * si[2] + sj[0] * sj[2]) * v;
                    si[1] = (si[1] * si[2] + sj[1] * sj[2]) * v;
                    si[2] = si[2] + sj[2];
                } else {
                    const float jWeight = sj[2];
                    if (si[2] < 0.5f) {
                        si[0] = quads[8 * i + 2 * m];
                        si[1] = quads[8 * i + 2 * m + 1];
                    }
                    if (sj[2] < 0.5f) {
                        sj[0] = quads[8 * j + 2 * m];
                        sj[1] = quads[8 * j + 2 * m + 1];
                    }
                    // Corners 0 and 3 form the left side and keep the smaller x, while 1 and 2
                    // keep the larger; y goes along with the chosen x.
                    const bool left = m == 0 || m == 3;
                    const bool keepI = left ? si[0] < sj[0] : si[0] > sj[0];
                    if (!keepI) {
                        si[0] = sj[0];
                        si[1] = sj[1];
                    }
                    si[2] = si[2] + jWeight;
                }
            }
        }
    }
}

// Perpendicular foot of p on the line alpha x + beta y + gamma = 0. On x = 5, given as (1, 0, -5),
// the point (2, 3) lands on (5, 3). alpha and beta must not both be zero.
Point foot(Point p, float alpha, float beta, float gamma)
{
    const float d = alpha * alpha + beta * beta;
    return {(beta * beta * p.x - alpha * beta * p.y - alpha * gamma) / d,
            (alpha * alpha * p.y - alpha * beta * p.x - beta * gamma) / d};
}

// Squares on the base A->B with far corners U, V (vertical: compares y on the base and x for
// the far side; horizontal the other way round).
void squareOn(Point& a, Point& b, Point& u, Point& v, bool vertical, bool chooseLarger)
{
    // The base is stretched at one end at most, when a far corner projects beyond it; the far side
    // is then laid parallel to it. The base (0, 0) to (10, 0) with u = (1, 4), v = (9, 5) and
    // chooseLarger ends with u = (0, 5) and v = (10, 5).
    const float dx = a.x - b.x;
    const float dy = b.y - a.y;
    if (dx * dx + dy * dy == 0.0f)
        return; // no base line
    const Point fu = foot(u, dy, dx, a.y * b.x - a.x * b.y);
    const Point fv = foot(v, dy, dx, a.y * b.x - a.x * b.y);
    if (vertical) {
        if (fu.y < a.y)
            a = fu;
        else if (fv.y > b.y)
            b = fv;
    } else {
        if (fu.x < a.x)
            a = fu;
        else if (fv.x > b.x)
            b = fv;
    }
    // These are projections on the perpendicular through a. Stretching moved the ends along the
    // same line, so the original dx and dy still give its direction.
    const Point pu = foot(u, -dx, dy, a.x * dx - a.y * dy);
    const Point pv = foot(v, -dx, dy, a.x * dx - a.y * dy);
    const float cu = vertical ? pu.x : pu.y;
    const float cv = vertical ? pv.x : pv.y;
    u = (chooseLarger ? cu > cv : cu < cv) ? pu : pv;
    v = foot(u, -dx, dy, b.x * dx - b.y * dy);
}

float d2(Point a, Point b)
{
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

} // namespace

// Two 2 x 2 squares shifted sideways by 1 share 2 of 6 units, which gives 1/3. A zero union
// returns 0 before the division.
extern "C" float custnn_east_poly_iou(const float* a, const float* b)
{
    const float inter = intersection(a, b);
    const float uni = static_cast<float>(absArea(a) + absArea(b) - static_cast<double>(inter));
    if (uni == 0.0f)
        return 0.0f;
    return inter / (uni > kFloor ? uni : kFloor);
}

// The same two squares give 2 / 4 = 0.5, and a small box lying inside a large one gives about 1
// although its IoU is low.
extern "C" float custnn_east_poly_iomin(const float* a, const float* b)
{
    const float inter = intersection(a, b);
    const float areaA = static_cast<float>(absArea(a));
    const float areaB = static_cast<float>(absArea(b));
    const float overA = inter / (areaA > kFloor ? areaA : kFloor);
    const float overB = inter / (areaB > kFloor ? areaB : kFloor);
    return overA > overB ? overA : overB;
}

// Greedy single pass: a candidate is compared with the running group only, so input order shapes
// the result. Writing in place works because count - 1 is at most i, which leaves unread
// candidates intact.
extern "C" uint32_t custnn_east_merge(float* quads, float* scores, uint32_t n, float threshold)
{
    if (n == 0)
        return 0;
    float r[8];
    std::memcpy(r, quads, sizeof r);
    float sr = scores[0];
    uint32_t count = 1;
    for (uint32_t i = 1; i < n; ++i) {
        const float* g = quads + 8 * i;
        if (custnn_east_poly_iou(g, r) > threshold) {
            weightedMerge(g, scores[i], r, &sr);
        } else {
            ++count;
            std::memcpy(r, g, sizeof r);
            sr = scores[i];
        }
        std::memcpy(quads + 8 * (count - 1), r, sizeof r);
        scores[count - 1] = sr;
    }
    return count;
}

extern "C" uint32_t custnn_east_merge_corners(float* quads, float* scores, uint32_t n, const float* anchors,
                                              float threshold, CUSTNN_EAST_CORNER_ACC* corners)
{
    if (n == 0)
        return 0;
    // A new group has one filled corner, the one nearest the anchor, with weight 1; the zeroed
    // slots read as empty.
    auto startGroup = [&](const float* g, const float* anchor, CUSTNN_EAST_CORNER_ACC& acc) {
        std::memset(&acc, 0, sizeof acc);
        const int m = nearestCorner(g, anchor);
        acc.slot[m][0] = g[2 * m];
        acc.slot[m][1] = g[2 * m + 1];
        acc.slot[m][2] = 1.0f;
    };
    float r[8];
    std::memcpy(r, quads, sizeof r);
    float sr = scores[0];
    CUSTNN_EAST_CORNER_ACC acc;
    startGroup(quads, anchors, acc);
    // Stored here because a lone candidate does not enter the loop.
    corners[0] = acc;
    uint32_t count = 1;
    for (uint32_t i = 1; i < n; ++i) {
        const float* g = quads + 8 * i;
        const float* anchor = anchors + 2 * i;
        if (custnn_east_poly_iou(g, r) > threshold) {
            weightedMerge(g, scores[i], r, &sr);
            // Each candidate votes for one corner, kept as a running mean: three votes averaging x
            // = 10 and a fourth at 14 give 11 with weight 4.
            const int m = nearestCorner(g, anchor);
            float* slot = acc.slot[m];
            const float v = slot[2] + 1.0f > kFloor ? 1.0f / (slot[2] + 1.0f) : kHeavy;
            slot[0] = (slot[0] * slot[2] + g[2 * m]) * v;
            slot[1] = (slot[1] * slot[2] + g[2 * m + 1]) * v;
            slot[2] = slot[2] + 1.0f;
        } else {
            ++count;
            std::memcpy(r, g, sizeof r);
            sr = scores[i];
            startGroup(g, anchor, acc);
        }
        std::memcpy(quads + 8 * (count - 1), r, sizeof r);
        scores[count - 1] = sr;
        corners[count - 1] = acc;
    }
    return count;
}

// Returns the number of survivors, packed in descending score. Every call divides the quads by
// CUSTNN_EAST_SCALE, so a second call divides again, which multiClass makes up for.
extern "C" uint32_t custnn_east_nms(float* quads, float* scores, uint32_t* classNumbers, uint32_t n, float threshold,
                                    uint32_t classes)
{
    sortByScore(quads, scores, classNumbers, nullptr, n, classes);
    for (uint32_t i = 0; i < n; ++i) {
        if (suppressed(scores[i]))
            continue;
        for (uint32_t j = i + 1; j < n; ++j)
            if (custnn_east_poly_iou(quads + 8 * i, quads + 8 * j) > threshold)
                scores[j] = -1.0f;
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!(scores[i] > -0.5f))
            continue;
        scores[kept] = scores[i];
        if (classes != 1 && classNumbers != nullptr)
            classNumbers[kept] = classNumbers[i];
        for (int k = 0; k < 8; ++k)
            quads[8 * kept + k] = quads[8 * i + k] / CUSTNN_EAST_SCALE;
        ++kept;
    }
    return kept;
}

extern "C" uint32_t custnn_east_nms_corners(float* quads, float* scores, uint32_t* classNumbers,
                                            CUSTNN_EAST_CORNER_ACC* corners, float threshold, int32_t method,
                                            uint32_t n, uint32_t classes)
{
    cornerPass(quads, scores, classNumbers, corners, threshold, n, classes, 0);
    // The widening pass works on the averaged result, and its own sort takes the summed scores
    // into account.
    if (method == 1)
        cornerPass(quads, scores, classNumbers, corners, threshold, n, classes, 1);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!(scores[i] > -0.5f))
            continue;
        scores[kept] = scores[i];
        if (classes != 1 && classNumbers != nullptr)
            classNumbers[kept] = classNumbers[i];
        // Works on copies because kept can equal i and the box still needs the undivided slots.
        // Weights are not divided, since they count votes.
        CUSTNN_EAST_CORNER_ACC acc = corners[i];
        float quad[8];
        for (int m = 0; m < 4; ++m) {
            acc.slot[m][0] /= CUSTNN_EAST_SCALE;
            acc.slot[m][1] /= CUSTNN_EAST_SCALE;
            const bool filled = corners[i].slot[m][2] >= 0.5f;
            quad[2 * m] = (filled ? corners[i].slot[m][0] : quads[8 * i + 2 * m]) / CUSTNN_EAST_SCALE;
            quad[2 * m + 1] = (filled ? corners[i].slot[m][1] : quads[8 * i + 2 * m + 1]) / CUSTNN_EAST_SCALE;
        }
        corners[kept] = acc;
        std::memcpy(quads + 8 * kept, quad, sizeof quad);
        if (method == 1)
            custnn_east_square_quad(quads + 8 * kept);
        ++kept;
    }
    return kept;
}

extern "C" void custnn_east_square_quad(float* q)
{
    Point p[4];
    toPoints(q, p);
    // Builds a rectangle on the top or bottom side when side 0-1 is longer than side 1-2, and on
    // the left or right side when it is shorter. The final flag selects the projection farther
    // from the base. The second test reads points the first may have moved; if neither applies, q
    // keeps its corners.
    if (d2(p[0], p[1]) > d2(p[1], p[2])) {
        if (d2(p[0], p[1]) > d2(p[2], p[3]))
            squareOn(p[0], p[1], p[3], p[2], false, true);
        else
            squareOn(p[3], p[2], p[0], p[1], false, false);
    }
    if (d2(p[0], p[1]) < d2(p[1], p[2])) {
        if (d2(p[0], p[3]) > d2(p[1], p[2]))
            squareOn(p[0], p[3], p[1], p[2], true, true);
        else
            squareOn(p[1], p[2], p[0], p[3], true, false);
    }
    for (int i = 0; i < 4; ++i) {
        q[2 * i] = p[i].x;
        q[2 * i + 1] = p[i].y;
    }
}
