// Quadrilateral overlap and NMS of the YoloQuadra layer: shapely agreement on random convex
// quadrilaterals, the border rules of the point test, segment crossings, the hull and the
// suppression order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "custnn_quad.h"

namespace {

struct Work {
    alignas(8) unsigned char bytes[CUSTNN_QUAD_WORK_BYTES];
};

float iou(std::vector<int32_t> a, std::vector<int32_t> b)
{
    Work w;
    float r = -1.0f;
    CUSTNN_quad_iou(a.data(), b.data(), w.bytes, &r);
    return r;
}

TEST(QuadOverlap, AgreesWithShapelyOnRandomConvexQuads)
{
    const char* dir = std::getenv("VEZ_LAYER_G5_FIXTURES");
    ASSERT_NE(dir, nullptr);
    std::ifstream in(std::string(dir) + "/quad_iou.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::vector<int32_t> a(8), b(8);
        for (auto& v : a)
            s >> v;
        for (auto& v : b)
            s >> v;
        double exact = 0, truncated = 0;
        s >> exact >> truncated;
        // Truncating the edge crossings to whole units costs thin overlaps up to ~2 % of
        // shapely's ratio; with the same truncation the two agree within 1e-3.
        const float got = iou(a, b);
        EXPECT_NEAR(got, truncated, 1e-3) << "line " << cases + 1;
        EXPECT_NEAR(got, exact, 0.02 * exact + 1e-3) << "line " << cases + 1;
        ++cases;
    }
    EXPECT_EQ(cases, 300);
}

TEST(QuadOverlap, SpecialPlacements)
{
    const std::vector<int32_t> square{0, 0, 100, 0, 100, 100, 0, 100};
    // Bounding boxes that only touch: no overlap.
    EXPECT_EQ(iou(square, {100, 0, 200, 0, 200, 100, 100, 100}), 0.0f);
    EXPECT_EQ(iou(square, {0, 100, 100, 100, 100, 200, 0, 200}), 0.0f);
    // Identical: every corner lies on the other's border.
    EXPECT_EQ(iou(square, square), 1.0f);
    // Contained, either way round: area ratio.
    const std::vector<int32_t> inner{20, 20, 70, 20, 70, 60, 20, 60};
    EXPECT_EQ(iou(square, inner), 0.2f);
    EXPECT_EQ(iou(inner, square), 0.2f);
    // Half overlap of two squares: 50 / 150.
    EXPECT_FLOAT_EQ(iou(square, {50, 0, 150, 0, 150, 100, 50, 100}), 1.0f / 3.0f);
    // A diamond inside the square's corners meets it in its own area.
    EXPECT_EQ(iou(square, {50, 0, 100, 50, 50, 100, 0, 50}), 0.5f);
}

TEST(QuadOverlap, PointInQuadBorders)
{
    const CUSTNN_POINT quad[5] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    const CUSTNN_QUAD_BOX box{100, 0, 100, 0};
    const CUSTNN_POINT diamond[5] = {{50, 0}, {100, 50}, {50, 100}, {0, 50}, {50, 0}};
    const CUSTNN_QUAD_BOX dbox{100, 0, 100, 0};
    struct Case {
        const CUSTNN_POINT* poly;
        const CUSTNN_QUAD_BOX* box;
        CUSTNN_POINT p;
        int32_t inside;
    } cases[] = {
        {quad, &box, {50, 0}, 1},                                    // on a horizontal edge
        {quad, &box, {100, 100}, 1},                                 // a vertex
        {quad, &box, {0, 50}, 1},                                    // on a vertical edge
        {quad, &box, {50, 50}, 1},     {quad, &box, {101, 50}, 0},   // outside the box
        {diamond, &dbox, {50, 0}, 1},                                // the lowest vertex
        {diamond, &dbox, {0, 50}, 1},                                // a side vertex
        {diamond, &dbox, {10, 10}, 0},                               // inside the box, outside the diamond
        {diamond, &dbox, {25, 25}, 1},                               // on a slanted edge
        {diamond, &dbox, {60, 40}, 1}, {diamond, &dbox, {20, 0}, 0}, // on the lowest vertex's line, left of it
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUSTNN_point_in_quad(c.poly, c.p, 4, c.box), c.inside) << c.p.x << "," << c.p.y;
}

TEST(QuadOverlap, SegmentCrossings)
{
    CUSTNN_POINT at{-1, -1};
    const CUSTNN_POINT a[2] = {{0, 0}, {100, 100}}, b[2] = {{0, 100}, {100, 0}};
    ASSERT_EQ(CUSTNN_segment_intersect(a, b, &at), 1);
    EXPECT_EQ(at.x, 50);
    EXPECT_EQ(at.y, 50);
    // Touching at an end point only.
    const CUSTNN_POINT c[2] = {{100, 100}, {200, 0}};
    EXPECT_EQ(CUSTNN_segment_intersect(a, c, &at), 0);
    const CUSTNN_POINT t[2] = {{50, 50}, {100, 0}}; // T-junction ending on a's middle
    EXPECT_EQ(CUSTNN_segment_intersect(a, t, &at), 0);
    // Parallel.
    const CUSTNN_POINT p[2] = {{0, 10}, {100, 110}};
    EXPECT_EQ(CUSTNN_segment_intersect(a, p, &at), 0);
    // The crossing is truncated toward zero: x = y = 100 / 3.
    const CUSTNN_POINT d[2] = {{0, 0}, {100, 100}}, e[2] = {{0, 50}, {50, 25}};
    ASSERT_EQ(CUSTNN_segment_intersect(d, e, &at), 1);
    EXPECT_EQ(at.x, 33);
    EXPECT_EQ(at.y, 33);
}

TEST(QuadOverlap, ConvexHull)
{
    Work w;
    CUSTNN_POINT hull[24];
    int32_t n = 0;
    // A square with an inner point, a duplicate and a point on an edge.
    const CUSTNN_POINT pts[] = {{0, 0}, {10, 10}, {100, 0}, {100, 100}, {0, 100}, {100, 100}, {50, 0}};
    ASSERT_EQ(CUSTNN_convex_hull(pts, 7, w.bytes, hull, &n), 0);
    ASSERT_EQ(n, 4);
    int64_t twice = 0;
    for (int k = 1; k + 1 < n; ++k)
        twice += int64_t(hull[k].x - hull[0].x) * (hull[k + 1].y - hull[0].y) -
                 int64_t(hull[k + 1].x - hull[0].x) * (hull[k].y - hull[0].y);
    EXPECT_EQ(std::llabs(twice), 20000);
    // All collinear: two points, no area.
    const CUSTNN_POINT line[] = {{0, 0}, {5, 5}, {10, 10}, {3, 3}};
    ASSERT_EQ(CUSTNN_convex_hull(line, 4, w.bytes, hull, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(CUSTNN_convex_hull(line, 0, w.bytes, hull, &n), -19);
    EXPECT_EQ(CUSTNN_convex_hull(nullptr, 4, w.bytes, hull, &n), -21);
    EXPECT_EQ(CUSTNN_convex_hull(line, 4, nullptr, hull, &n), -21);
}

TEST(QuadNms, SuppressesAcrossClassesAndKeepsTheThresholdItself)
{
    // Corners in 0..1. Quad 1 overlaps quad 0 by 1/3 (another class); quad 2 stands apart;
    // quad 3 overlaps quad 2 by exactly 1/3 of a power-of-two-friendly layout.
    std::vector<float> quads = {
        0.0f,   0.0f,   0.25f,  0.0f,   0.25f,  0.25f,  0.0f,   0.25f,  // 0
        0.125f, 0.0f,   0.375f, 0.0f,   0.375f, 0.25f,  0.125f, 0.25f,  // 1: iou 1/3 with 0
        0.5f,   0.5f,   0.75f,  0.5f,   0.75f,  0.75f,  0.5f,   0.75f,  // 2
        0.5f,   0.625f, 0.75f,  0.625f, 0.75f,  0.875f, 0.5f,   0.875f, // 3: iou 1/3 with 2
    };
    std::vector<float> scores = {0.9f, 0.8f, 0.7f, 0.6f};
    Work w;
    const float third = [&] {
        const std::vector<int32_t> a{0, 0, 1024, 0, 1024, 1024, 0, 1024}, b{512, 0, 1536, 0, 1536, 1024, 512, 1024};
        return iou(a, b);
    }();
    ASSERT_NEAR(third, 1.0f / 3.0f, 1e-7);

    // Above the threshold: 1 goes although its class differs; 3 goes with 2.
    std::vector<float> classes = {0.0f, 1.0f, 2.0f, 2.0f};
    int32_t count = 4;
    auto q = quads;
    auto s = scores;
    CUSTNN_YLQUADRA_nms(q.data(), s.data(), classes.data(), &count, third - 1e-6f, w.bytes);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(s[0], 0.9f);
    EXPECT_EQ(s[1], 0.7f);
    EXPECT_EQ(classes[1], 2.0f);
    EXPECT_EQ(q[8], 0.5f); // quad 2 moved to place 1 with its corners
    EXPECT_EQ(q[15], 0.75f);

    // An overlap equal to the threshold does not suppress.
    classes = {0.0f, 1.0f, 2.0f, 2.0f};
    count = 4;
    q = quads;
    s = scores;
    CUSTNN_YLQUADRA_nms(q.data(), s.data(), classes.data(), &count, third, w.bytes);
    EXPECT_EQ(count, 4);
}

} // namespace
