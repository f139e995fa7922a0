// EAST quadrilateral geometry: overlap measures (exact cases and shapely references), the
// locality and corner-voting merges, both NMS forms and the squaring of a quadrilateral.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "custnn_east.h"

namespace {

using Quad = std::vector<float>;

// Corners are interleaved x, y pairs running (x, y), (x+side, y), (x+side, y+side), (x, y+side),
// so element 2 is the x of corner 1 and element 4 the x of corner 2. The index checks in the tests
// below rely on this order.
Quad square(float x, float y, float side)
{
    return {x, y, x + side, y, x + side, y + side, x, y + side};
}

// Lists the corners as 3, 2, 1, 0, which keeps the shape and flips its winding. The returned
// temporary lives until the end of the full expression, so its data() may be passed straight into
// a call.
Quad reversed(const Quad& q)
{
    return {q[6], q[7], q[4], q[5], q[2], q[3], q[0], q[1]};
}

TEST(EastOverlap, ExactCases)
{
    // Area 4, so the expected ratios can be worked out by hand.
    const Quad a = square(0, 0, 2);
    EXPECT_FLOAT_EQ(custnn_east_poly_iou(a.data(), a.data()), 1.0f);
    EXPECT_FLOAT_EQ(custnn_east_poly_iomin(a.data(), a.data()), 1.0f);
    // Shares only the edge x = 2 with the first square; touching counts as no overlap.
    const Quad beside = square(2, 0, 2);
    EXPECT_FLOAT_EQ(custnn_east_poly_iou(a.data(), beside.data()), 0.0f);
    EXPECT_FLOAT_EQ(custnn_east_poly_iomin(a.data(), beside.data()), 0.0f);
    // The common part is 1 x 2 = 2. The union is 4 + 4 - 2 = 6, giving 2/6, while the overlap over
    // the smaller area is 2/4.
    const Quad shifted = square(1, 0, 2);
    EXPECT_NEAR(custnn_east_poly_iou(a.data(), shifted.data()), 2.0f / 6.0f, 1e-6);
    EXPECT_FLOAT_EQ(custnn_east_poly_iomin(a.data(), shifted.data()), 0.5f);
    // All corners coincide, so both areas are zero. The result has to be a plain 0, not the NaN
    // that 0 / 0 would give.
    const Quad point = {3, 3, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(custnn_east_poly_iou(point.data(), point.data()), 0.0f);
    // Fully contained with area 1: 1/1 of the smaller shape, but only 1/4 of the union.
    const Quad inner = square(0.5f, 0.5f, 1);
    EXPECT_FLOAT_EQ(custnn_east_poly_iomin(a.data(), inner.data()), 1.0f);
    EXPECT_FLOAT_EQ(custnn_east_poly_iou(a.data(), inner.data()), 0.25f);
}

TEST(EastOverlap, OrientationDoesNotMatter)
{
    const Quad a = {0, 0, 4, 1, 5, 5, 1, 4};
    const Quad b = {2, 2, 7, 2, 6, 6, 2, 7};
    const float iou = custnn_east_poly_iou(a.data(), b.data());
    // Without this check the equalities below would also hold for a function that returned 0 for
    // every pair.
    EXPECT_GT(iou, 0.0f);
    EXPECT_FLOAT_EQ(custnn_east_poly_iou(reversed(a).data(), b.data()), iou);
    EXPECT_FLOAT_EQ(custnn_east_poly_iou(a.data(), reversed(b).data()), iou);
    EXPECT_FLOAT_EQ(custnn_east_poly_iou(reversed(a).data(), reversed(b).data()), iou);
    EXPECT_FLOAT_EQ(custnn_east_poly_iomin(reversed(a).data(), b.data()), custnn_east_poly_iomin(a.data(), b.data()));
}

TEST(EastOverlap, RandomConvexQuadsAgreeWithShapely)
{
    // The fixture directory comes from the environment and falls back to the working directory. A
    // file that cannot be opened ends the test at the assertion.
    const char* dir = std::getenv("VEZ_LAYER_G5_FIXTURES");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/east_iou.txt");
    ASSERT_TRUE(in);
    std::string line;
    int pairs = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        // Each line holds eight coordinates of one quad, eight of the other, then the two
        // reference values.
        Quad a(8), b(8);
        for (float& v : a)
            words >> v;
        for (float& v : b)
            words >> v;
        double iou = 0, iomin = 0;
        words >> iou >> iomin;
        EXPECT_NEAR(custnn_east_poly_iou(a.data(), b.data()), iou, 1e-4) << line;
        EXPECT_NEAR(custnn_east_poly_iomin(a.data(), b.data()), iomin, 1e-4) << line;
        ++pairs;
    }
    // The count catches a shortened or empty fixture, for which the loop alone would pass.
    EXPECT_EQ(pairs, 60);
}

TEST(EastMerge, NeighboursMergeByScoreWeight)
{
    std::vector<float> quads;
    // The first two squares overlap by 90 of 110, about 0.82 and above the 0.5 limit. The third is
    // far from both.
    for (const Quad& q : {square(0, 0, 10), square(1, 0, 10), square(50, 50, 10)})
        quads.insert(quads.end(), q.begin(), q.end());
    std::vector<float> scores = {0.6f, 0.2f, 0.9f};
    // The merge works in place and moves its results to the front, so the far box, third on input,
    // is then found at scores[1] and quads[8].
    ASSERT_EQ(custnn_east_merge(quads.data(), scores.data(), 3, 0.5f), 2u);
    EXPECT_FLOAT_EQ(scores[0], 0.8f);
    // Each coordinate is the score-weighted mean: x of corner 0 is (1 x 0.2 + 0 x 0.6) / 0.8 =
    // 0.25, and x of corner 1 is 8.2 / 0.8 = 10.25.
    EXPECT_FLOAT_EQ(quads[0], (1.0f * 0.2f + 0.0f * 0.6f) * (1.0f / 0.8f));
    EXPECT_FLOAT_EQ(quads[2], (11.0f * 0.2f + 10.0f * 0.6f) * (1.0f / 0.8f));
    EXPECT_FLOAT_EQ(scores[1], 0.9f);
    EXPECT_FLOAT_EQ(quads[8], 50.0f);
}

TEST(EastMerge, CornerVotingStartsAndAveragesTheNearestCorner)
{
    std::vector<float> quads;
    // Overlap 80 of 120, about 0.67, so the second box joins the first.
    for (const Quad& q : {square(0, 0, 10), square(2, 0, 10)})
        quads.insert(quads.end(), q.begin(), q.end());
    std::vector<float> scores = {1.0f, 1.0f};
    const std::vector<float> anchors = {1, 1, 3, 1}; // nearest corner 0 for both
    std::vector<CUSTNN_EAST_CORNER_ACC> corners(2);
    ASSERT_EQ(custnn_east_merge_corners(quads.data(), scores.data(), 2, anchors.data(), 0.5f, corners.data()), 1u);
    EXPECT_FLOAT_EQ(corners[0].slot[0][0], 1.0f); // mean of 0 and 2
    EXPECT_FLOAT_EQ(corners[0].slot[0][2], 2.0f);
    // No anchor was nearest to corner 1, so its accumulator has no weight.
    EXPECT_FLOAT_EQ(corners[0].slot[1][2], 0.0f);
    EXPECT_FLOAT_EQ(scores[0], 2.0f);
}

TEST(EastNms, SuppressesOverlapsAndKeepsEqualScoresInOrder)
{
    std::vector<float> quads;
    // Boxes 1 and 3 overlap by about 0.82, above the 0.3 limit, and box 3 has the higher score, so
    // box 1 is the one dropped.
    for (const Quad& q : {square(0, 0, 10), square(100, 0, 10), square(1, 0, 10), square(200, 0, 10)})
        quads.insert(quads.end(), q.begin(), q.end());
    std::vector<float> scores = {0.5f, 0.5f, 0.9f, 0.5f};
    std::vector<uint32_t> classNumbers = {1, 2, 3, 4};
    ASSERT_EQ(custnn_east_nms(quads.data(), scores.data(), classNumbers.data(), 4, 0.3f, 3), 3u);
    // Class numbers travel with their boxes, which makes them a record of the final order.
    // Swapping first and third gives 3, 2, 1, 4, and dropping 1 leaves 3, 2, 4.
    EXPECT_EQ(classNumbers[0], 3u);
    EXPECT_EQ(classNumbers[1], 2u); // after the one swap, equal scores stay where they are
    EXPECT_EQ(classNumbers[2], 4u);
    // The pass also multiplies the coordinates by 1/10000; x was 1 for the winning box.
    EXPECT_FLOAT_EQ(quads[0], 1.0f / 10000.0f);
}

TEST(EastNms, CornerPassSumsTheSuppressedScores)
{
    std::vector<float> quads;
    for (const Quad& q : {square(0, 0, 10), square(1, 0, 10), square(0, 1, 10), square(300, 0, 10)})
        quads.insert(quads.end(), q.begin(), q.end());
    std::vector<float> scores = {0.4f, 0.3f, 0.2f, 0.7f};
    std::vector<CUSTNN_EAST_CORNER_ACC> corners(4);
    // Every box votes for its own corner 0 with weight 1.
    for (int i = 0; i < 4; ++i)
        corners[i].slot[0][0] = quads[8 * i], corners[i].slot[0][1] = quads[8 * i + 1], corners[i].slot[0][2] = 1.0f;
    ASSERT_EQ(custnn_east_nms_corners(quads.data(), scores.data(), nullptr, corners.data(), 0.5f, 3, 4, 1), 2u);
    // Sorted before the pass: the far box first, then the group's survivor with 0.4 + 0.3 + 0.2.
    EXPECT_FLOAT_EQ(scores[0], 0.7f);
    // The summed 0.9 exceeds the far box's 0.7, yet the order stays, because the sums are formed
    // after sorting.
    EXPECT_FLOAT_EQ(scores[1], 0.9f);
    // Its corner 0 is the weighted mean of the three voted corners, scaled back.
    EXPECT_NEAR(quads[8], (1.0f / 3.0f) / 10000.0f, 1e-9);
    EXPECT_NEAR(quads[9], (1.0f / 3.0f) / 10000.0f, 1e-9);
}

TEST(EastSquare, AxisParallelRectanglesStay)
{
    // Wide, tall and thin offset rectangles, so a mix-up of the long and short side would show.
    // The corner order must survive as well.
    for (const Quad& q : {Quad{0, 0, 4, 0, 4, 2, 0, 2}, Quad{0, 0, 2, 0, 2, 4, 0, 4}, Quad{3, 3, 9, 3, 9, 4, 3, 4}}) {
        Quad s = q;
        custnn_east_square_quad(s.data());
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(s[i], q[i]) << i;
    }
}

TEST(EastSquare, SkewedQuadBecomesARectangle)
{
    // The input is already a parallelogram, but its sides (10, 1) and (0, 3) have the dot product
    // 3, so only the right angle is missing.
    Quad q = {0, 0, 10, 1, 10, 4, 0, 3};
    custnn_east_square_quad(q.data());
    // Opposite sides parallel and adjacent sides at right angles.
    const float ax = q[2] - q[0], ay = q[3] - q[1];
    const float bx = q[6] - q[0], by = q[7] - q[1];
    EXPECT_NEAR(ax * bx + ay * by, 0.0f, 1e-3);
    // Side 3 to 2 must equal side 0 to 1. Together with the right angle this makes the shape a
    // rectangle.
    EXPECT_NEAR(q[4] - q[6], ax, 1e-3);
    EXPECT_NEAR(q[5] - q[7], ay, 1e-3);
}

} // namespace
