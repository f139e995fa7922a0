// Rotated-box NMS post layer: keeps the K best rotated boxes, groups them by image and class
// and removes boxes whose exact rotated-rectangle IoU (polygon clipping) with a kept box of
// the group is above the threshold.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "custnn_internal.h"

namespace {

// Gathers up to three box lists, sorts the best to the front and suppresses overlaps group by
// group. One list is sorted in the caller's buffer; two or three are first joined in scratch
// memory. Because the candidates are in descending score, each box needs comparing only with those
// already kept in its group. The overlap area comes from the corners of either box inside the
// other plus the edge crossings, ordered around their centre and summed as triangles. The
// output-size function counts candidates with the same helper as the processing, so the two stay
// in step.
constexpr const char* kModule = "vzann_rbox_nms_layer";
constexpr int kLineBadParam = 262;
constexpr int kLineAllocInput = 271;
constexpr int kLineAllocIndices = 278;
// The comparison is strict, so a box scoring exactly this value still takes part.
constexpr float kMinScore = 0.001f;

struct Point {
    float x, y;
};

struct Quad {
    Point p[4];
};

// Corners in order around the box, from the angle less 90 degrees.
Quad corners(const CUSTNN_YLRBOX& b)
{
    // At 90 degrees the rotation is zero and w runs along x: a 4 x 2 box at the origin gives (-2,
    // 1), (2, 1), (2, -1), (-2, -1).
    const float reduced = b.angle - 90.0f;
    const auto phi = static_cast<float>(static_cast<double>(reduced) * 0.017453292519943295);
    const auto s = static_cast<float>(std::sin(static_cast<double>(phi)));
    const auto c = static_cast<float>(std::cos(static_cast<double>(phi)));
    const float a = b.w / 2.0f, h = b.h / 2.0f;
    return {{{b.x - s * h - c * a, b.y + c * h - s * a},
             {b.x - s * h + c * a, b.y + c * h + s * a},
             {b.x + s * h + c * a, b.y - c * h + s * a},
             {b.x + s * h - c * a, b.y - c * h - s * a}}};
}

// Half the cross product, whose sign tells on which side of the line q0 to q1 the point lies. For
// the edge (-2, 1) to (2, 1) and the origin it is -2.
double signedArea(Point q0, Point q1, Point p)
{
    return ((double{q0.x} - p.x) * (double{q1.y} - p.y) - (double{q0.y} - p.y) * (double{q1.x} - p.x)) / 2.0;
}

// Depends on the corner order that corners() produces, in which an inside point gives no positive
// area for any edge. Zero means on the edge and counts as inside.
bool insideOrOn(const Quad& q, Point p)
{
    for (int i = 0; i < 4; ++i)
        if (signedArea(q.p[i], q.p[(i + 1) % 4], p) > 0.0)
            return false;
    return true;
}

// Crossing of edge (a,b)-(c,d) with edge (l,e)-(f,g), strictly inside both.
bool crossing(Point p0, Point p1, Point q0, Point q1, Point& out)
{
    const double a = p0.x, b = p0.y, c = p1.x, d = p1.y;
    const double l = q0.x, e = q0.y, f = q1.x, g = q1.y;
    // The cross product of the two edge directions, up to sign. Close to zero the edges are
    // parallel, and dividing by it would give meaningless positions.
    const auto m = static_cast<float>(a * (g - e) + c * (e - g) + f * (d - b) + l * (b - d));
    if (std::fabs(m) <= 1e-5f)
        return false;
    const auto t = static_cast<float>((a * (g - e) + l * (b - g) + f * (e - b)) / m);
    const auto u = static_cast<float>(-(a * (e - d) + c * (b - e) + l * (d - b)) / m);
    // Crossings at an edge's end are left out, because a corner lying on the other box is already
    // collected by insideOrOn.
    if (!(t > 0.0f && t < 1.0f && u > 0.0f && u < 1.0f))
        return false;
    out = {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t};
    return true;
}

// Compares the extents along one axis as a cheap early exit. False does not prove an overlap, and
// boxes that merely touch are not apart.
bool apart(const Quad& A, const Quad& B, float Point::*axis)
{
    float minA = A.p[0].*axis, maxA = minA, minB = B.p[0].*axis, maxB = minB;
    for (int i = 1; i < 4; ++i) {
        minA = std::min(minA, A.p[i].*axis), maxA = std::max(maxA, A.p[i].*axis);
        minB = std::min(minB, B.p[i].*axis), maxB = std::max(maxB, B.p[i].*axis);
    }
    return maxA < minB || minA > maxB;
}

float intersectionArea(const CUSTNN_YLRBOX& boxA, const CUSTNN_YLRBOX& boxB)
{
    const Quad A = corners(boxA), B = corners(boxB);
    if (apart(A, B, &Point::x) || apart(A, B, &Point::y))
        return 0.0f;
    // Four corners from each box and 4 * 4 edge pairs give at most 24 points, so the array cannot
    // overflow.
    Point pts[24];
    int n = 0;
    for (int k = 0; k < 4; ++k) {
        if (insideOrOn(B, A.p[k]))
            pts[n++] = A.p[k];
        if (insideOrOn(A, B.p[k]))
            pts[n++] = B.p[k];
    }
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            if (crossing(A.p[k], A.p[(k + 1) % 4], B.p[j], B.p[(j + 1) % 4], pts[n]))
                ++n;
    // One or two points mean the boxes meet at most in a point or a line, which has no area.
    if (n < 3)
        return 0.0f;
    Point centre{0.0f, 0.0f};
    for (int i = 0; i < n; ++i)
        centre.x += pts[i].x, centre.y += pts[i].y;
    centre.x /= static_cast<float>(n), centre.y /= static_cast<float>(n);
    float keys[24];
    for (int i = 0; i < n; ++i) {
        const float dx = pts[i].x - centre.x, dy = pts[i].y - centre.y;
        const float r = std::sqrt(dx * dx + dy * dy);
        // Stands in for the angle without calling atan2, growing steadily around the centre: below
        // gives -2, left -1, above 0 and right 1. The lower half maps to -3 .. -1 and the upper
        // half to -1 .. 1.
        keys[i] = dy / r >= 0.0f ? dx / r : -2.0f - dx / r;
    }
    // Insertion sort, moving keys and points together; with at most 24 entries nothing faster is
    // needed.
    for (int i = 1; i < n; ++i) {
        const float key = keys[i];
        const Point p = pts[i];
        int j = i - 1;
        while (j >= 0 && keys[j] > key) {
            keys[j + 1] = keys[j], pts[j + 1] = pts[j];
            --j;
        }
        keys[j + 1] = key, pts[j + 1] = p;
    }
    // Sums a fan of triangles from the first point. A 2 x 2 square gives 2 + 2 = 4, and a point
    // collected twice adds a triangle of zero area.
    float area = 0.0f;
    for (int i = 0; i + 2 < n; ++i)
        area += static_cast<float>(std::fabs(signedArea(pts[i + 1], pts[i + 2], pts[0])));
    return area;
}

// A value that can name a group once truncated: finite and inside the int range.
bool truncatedIndex(float v, int64_t& index)
{
    // The range is tested before the cast, since converting an out-of-range float is undefined. A
    // value such as -0.4 truncates to 0 and is accepted, while -1.0 is refused.
    if (!std::isfinite(v) || v <= -2147483648.0f || v >= 2147483648.0f)
        return false;
    index = static_cast<int64_t>(v);
    return index >= 0;
}

// False means the box belongs to no group, so it is neither kept nor compared. The class must be
// finite even when classes are ignored.
bool groupOf(const CUSTNN_YLRBOX& b, bool agnostic, uint64_t& key)
{
    int64_t image = 0, cls = 0;
    if (!std::isfinite(b.score) || static_cast<double>(b.score) < static_cast<double>(kMinScore))
        return false;
    if (!truncatedIndex(b.image, image) || !std::isfinite(b.cls))
        return false;
    if (!agnostic && !truncatedIndex(b.cls, cls))
        return false;
    // With the image in the upper half, ascending keys run by image and then by class. Image 1,
    // class 2 gives 4294967298; ignoring classes leaves the lower half at 0.
    key = (static_cast<uint64_t>(image) << 32) | static_cast<uint64_t>(cls);
    return true;
}

// With several inputs each is cut to a third of maxDetections, so three lists together fit the
// joined array. A limit of 100 allows 33 from each, even when there are just two.
uint32_t candidateCount(const CUSTNN_NMS_PARAM& p, uint32_t i)
{
    return p.inputCount < 2 ? std::min(p.inputs[0].shape[0], p.maxDetections)
                            : std::min(p.inputs[i].shape[0], p.maxDetections / 3);
}

} // namespace

namespace custnn {

uint64_t rboxNmsOutputFloats(const CUSTNN_NMS_PARAM& p)
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < std::min(std::max(p.inputCount, 1u), 3u); ++i)
        total += candidateCount(p, i);
    // At least one record is reserved, because a run that keeps no box writes a zeroed one. With
    // 300 candidates and keepTopK 100 the result is 800 floats.
    return std::max<uint64_t>(std::min<uint64_t>(total, p.keepTopK), 1) * 8;
}

} // namespace custnn

extern "C" uint32_t CUSTNN_YLRBOX_sort_descend(CUSTNN_YLRBOX* boxes, uint32_t end, uint32_t count)
{
    // A partial selection sort: only the first n places are final, and the boxes after them are
    // left in no particular order.
    const uint32_t n = std::min(end, count);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t best = i;
        // Searches up to end rather than n, so a high score late in the list can still move
        // forward.
        for (uint32_t j = i + 1; j < end; ++j)
            if (boxes[j].score > boxes[best].score)
                best = j;
        std::swap(boxes[i], boxes[best]);
    }
    return n;
}

extern "C" float CUSTNN_YLRBOX_iou(const CUSTNN_YLRBOX* a, const CUSTNN_YLRBOX* b)
{
    const float ra = a->angle - 90.0f, rb = b->angle - 90.0f;
    // Nearly identical boxes skip the clipping, where coinciding edges are most sensitive to
    // rounding, and count as full overlap.
    const float va[5] = {a->x, a->y, a->w, a->h, ra}, vb[5] = {b->x, b->y, b->w, b->h, rb};
    bool same = true;
    for (int i = 0; i < 5 && same; ++i)
        same = std::fabs(static_cast<double>(va[i]) - static_cast<double>(vb[i])) < 1e-5;
    if (same)
        return 1.0f;
    if (a->w > 100000.0f || a->h > 100000.0f || b->w > 100000.0f || b->h > 100000.0f)
        return 0.0f;
    const float inter = intersectionArea(*a, *b);
    // Intersection over union: an overlap of 2 between two boxes of area 8 gives 2 / (8 + 8 - 2),
    // about 0.143.
    const float iou = inter / (a->w * a->h + b->w * b->h - inter);
    return std::fabs(iou) < 1e-5f ? 0.0f : iou;
}

extern "C" int32_t CUSTNN_RBOX_NMS_process(CUSTNN_NMS_PARAM* param)
{
    if (param == nullptr || param->inputCount < 1 || param->inputCount > 3 || param->output.data == nullptr) {
        custnn::report(kModule, kLineBadParam, "NMS_Process_param_err");
        return CUSTNN_ERR_RBOX_NMS;
    }
    const CUSTNN_NMS_PARAM& p = *param;
    for (uint32_t i = 0; i < p.inputCount; ++i) {
        // An input without candidates may have a null pointer, since nothing is read from it.
        if (candidateCount(p, i) > 0 && p.inputs[i].data == nullptr) {
            custnn::report(kModule, kLineBadParam, "NMS_Process_param_err");
            return CUSTNN_ERR_RBOX_NMS;
        }
    }
    CUSTNN_ARENA arena;
    custnn_arena_init(&arena, p.scratch, p.scratch != nullptr ? p.scratchSize : 0);
    auto* concat = static_cast<CUSTNN_YLRBOX*>(
        custnn_arena_alloc(&arena, p.maxDetections * static_cast<uint32_t>(sizeof(CUSTNN_YLRBOX)), 32, 0));
    if (concat == nullptr) {
        custnn::report(kModule, kLineAllocInput, "NMS_Process_alloc_p_input_concat_data_err");
        return CUSTNN_ERR_RBOX_NMS;
    }
    auto* indices = static_cast<uint32_t*>(custnn_arena_alloc(&arena, p.maxDetections * 4u, 32, 0));
    if (indices == nullptr) {
        custnn::report(kModule, kLineAllocIndices, "NMS_Process_alloc_p_indices_out_err");
        return CUSTNN_ERR_RBOX_NMS;
    }

    CUSTNN_YLRBOX* cand = concat;
    uint32_t L = 0;
    if (p.inputCount < 2) {
        // Sorting therefore reorders the caller's input buffer, and the indices collected below
        // refer to that buffer.
        cand = static_cast<CUSTNN_YLRBOX*>(p.inputs[0].data); // used in place
        L = candidateCount(p, 0);
    } else {
        for (uint32_t i = 0; i < p.inputCount; ++i) {
            const uint32_t n = candidateCount(p, i);
            std::memcpy(concat + L, p.inputs[i].data, sizeof(CUSTNN_YLRBOX) * n);
            L += n;
        }
    }
    // Set before the early returns, so an empty result also has a valid record width.
    param->output.shape[1] = 8;
    if (L == 0) {
        param->output.shape[0] = 0;
        return 0;
    }
    // The limit applies before suppression, so boxes removed later are not replaced and fewer than
    // keepTopK may come out.
    L = CUSTNN_YLRBOX_sort_descend(cand, L, p.keepTopK);

    // Groups by image, then class, ascending, each visited only when a candidate holds it.
    const bool agnostic = p.classAgnostic == 1;
    uint32_t listed = 0;
    uint64_t last = 0;
    bool first = true;
    for (;;) {
        // Each pass looks for the smallest key above the last one handled. The first flag is
        // needed because image 0, class 0 has key 0, which is not greater than the initial last.
        uint64_t next = UINT64_MAX;
        for (uint32_t i = 0; i < L; ++i) {
            uint64_t key;
            if (groupOf(cand[i], agnostic, key) && (first || key > last) && key < next)
                next = key;
        }
        if (next == UINT64_MAX)
            break;
        const uint32_t groupStart = listed;
        for (uint32_t i = 0; i < L; ++i) {
            uint64_t key;
            if (!groupOf(cand[i], agnostic, key) || key != next)
                continue;
            bool keep = true;
            // Compares only with boxes kept since groupStart, so other groups have no influence.
            // An overlap equal to the threshold still keeps the box.
            for (uint32_t j = groupStart; j < listed && keep; ++j)
                keep = CUSTNN_YLRBOX_iou(&cand[indices[j]], &cand[i]) <= p.iouThreshold;
            if (keep)
                indices[listed++] = i;
        }
        last = next;
        first = false;
    }

    auto* out = static_cast<CUSTNN_YLRBOX*>(p.output.data);
    // Candidates existed but none was kept: one zeroed record is reported, unlike the empty input
    // above, which reports a count of 0.
    if (listed == 0) {
        std::memset(out, 0, sizeof *out);
        param->output.shape[0] = 1;
        return 0;
    }
    // Records come out by group, and by descending score within each group.
    for (uint32_t k = 0; k < listed; ++k)
        out[k] = cand[indices[k]];
    param->output.shape[0] = listed;
    return 0;
}
