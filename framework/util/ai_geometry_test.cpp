#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsputil_geometry.h"
#include "log_capture.h"

namespace {

struct PointCase {
    int32_t x, y;
    int32_t expected;
};

TEST(GeometryTest, PointInRectIncludesAllFourEdges)
{
    const DSP_VCA_RECT_U rect{10, 20, 30, 40}; // x 10..40, y 20..60
    const std::vector<PointCase> cases = {
        {25, 40, 1}, {10, 20, 1}, {40, 60, 1}, {40, 20, 1}, {10, 60, 1}, // inside and the corners
        {9, 40, 0},  {41, 40, 0}, {25, 19, 0}, {25, 61, 0},
    };
    for (const auto& c : cases) {
        const DSP_VCA_POINT_S point{c.x, c.y};
        EXPECT_EQ(DspVcaPointInRect(&point, &rect), c.expected) << c.x << "," << c.y;
    }
    const DSP_VCA_RECT_U negative{-20, -20, 10, 10};
    const DSP_VCA_POINT_S inNegative{-15, -10};
    EXPECT_EQ(DspVcaPointInRect(&inNegative, &negative), 1);
    EXPECT_EQ(DspVcaPointInRect(nullptr, &rect), 0);
    EXPECT_EQ(DspVcaPointInRect(&inNegative, nullptr), 0);
}

TEST(GeometryTest, RectInRectNeedsEveryCorner)
{
    const DSP_VCA_RECT_U outer{0, 0, 100, 50};
    const DSP_VCA_RECT_U touching{0, 0, 100, 50};
    const DSP_VCA_RECT_U tooWide{1, 0, 100, 10};
    const DSP_VCA_RECT_U tooLow{10, 10, 10, 41};
    const DSP_VCA_RECT_U inside{10, 10, 20, 20};
    EXPECT_EQ(DspVcaRectInRect(&outer, &touching), 1);
    EXPECT_EQ(DspVcaRectInRect(&outer, &inside), 1);
    EXPECT_EQ(DspVcaRectInRect(&outer, &tooWide), 0);
    EXPECT_EQ(DspVcaRectInRect(&outer, &tooLow), 0);
    EXPECT_EQ(DspVcaRectInRect(&inside, &outer), 0);
    EXPECT_EQ(DspVcaRectInRect(nullptr, &inside), 0);
}

TEST(GeometryTest, RectOverlappingComparesCentresWithHalfSizes)
{
    struct Case {
        DSP_VCA_RECT_U a, b;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {{0, 0, 10, 10}, {9, 0, 10, 10}, 1},         {{0, 0, 10, 10}, {10, 0, 10, 10}, 0}, // touching only
        {{0, 0, 10, 10}, {0, 9, 10, 10}, 1},         {{0, 0, 10, 10}, {0, 10, 10, 10}, 0},
        {{0, 0, 100, 100}, {40, 40, 2, 2}, 1},                                             // contained
        {{-30, -30, 10, 10}, {-25, -25, 10, 10}, 1}, {{0, 0, 10, 10}, {5, 30, 10, 10}, 0}, // overlaps in x only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DspVcaRectOverlapping(&c.a, &c.b), c.expected) << c.b.xPos << "," << c.b.yPos;
        EXPECT_EQ(DspVcaRectOverlapping(&c.b, &c.a), c.expected);
    }
    EXPECT_EQ(DspVcaRectOverlapping(nullptr, &cases[0].b), 0);
}

TEST(GeometryTest, RectIntersectAreaInPixels)
{
    const float a[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    const float b[4] = {0.25f, 0.25f, 0.5f, 0.5f};
    const float far[4] = {0.6f, 0.6f, 0.2f, 0.2f};
    const float whole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float small[4] = {0.1f, 0.2f, 0.2f, 0.3f};
    EXPECT_EQ(DspVcaRectIntersectArea(a, b, 100, 100), 625u);
    EXPECT_EQ(DspVcaRectIntersectArea(a, far, 100, 100), 0u);
    EXPECT_EQ(DspVcaRectIntersectArea(whole, small, 200, 100), 40u * 30u);
    EXPECT_EQ(DspVcaRectIntersectArea(nullptr, small, 200, 100), 0u);
}

TEST(GeometryTest, PointInPolygonByCrossings)
{
    // An L shape: the notch at the top right is outside.
    DSP_VCA_POLYGON_S lShape{6, {{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}}};
    const std::vector<PointCase> cases = {
        {2, 2, 1}, {7, 2, 1}, {2, 8, 1}, {8, 8, 0}, {11, 2, 0}, {-1, 2, 0}, {2, 11, 0},
    };
    for (const auto& c : cases) {
        const DSP_VCA_POINT_S point{c.x, c.y};
        EXPECT_EQ(DspVcaPointInPolygon(&point, &lShape), c.expected) << c.x << "," << c.y;
    }
    const DSP_VCA_POINT_S centre{5, 5};
    DSP_VCA_POLYGON_S empty{};
    EXPECT_EQ(DspVcaPointInPolygon(&centre, &empty), 0);
    EXPECT_EQ(DspVcaPointInPolygon(nullptr, &lShape), 0);
}

TEST(GeometryTest, PointInPolygonUsesAtMostTenVertices)
{
    // A count above ten must not read past the ten points of the record: the polygon is
    // taken as its first ten vertices, closed on the tenth.
    struct Guarded {
        DSP_VCA_POLYGON_S polygon;
        DSP_VCA_POINT_S poison[4];
    } guarded{};
    guarded.polygon.pointNum = 14;
    const DSP_VCA_POINT_S square[10] = {{0, 0},  {5, 0},  {10, 0}, {10, 5}, {10, 10},
                                        {5, 10}, {0, 10}, {0, 8},  {0, 6},  {0, 4}};
    for (int i = 0; i < 10; ++i)
        guarded.polygon.point[i] = square[i];
    for (auto& p : guarded.poison)
        p = {1000, 0}; // an edge from (0, 4) to here would cross the ray of (5, 3)
    const DSP_VCA_POINT_S inside{5, 3};
    const DSP_VCA_POINT_S outside{15, 3};
    EXPECT_EQ(DspVcaPointInPolygon(&inside, &guarded.polygon), 1);
    EXPECT_EQ(DspVcaPointInPolygon(&outside, &guarded.polygon), 0);
}

TEST(GeometryTest, RectInPolygonNeedsAllCornersInside)
{
    const DSP_VCA_POLYGON_F square{4, {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}}};
    const DSP_VCA_RECT_U inside{20, 20, 10, 10};
    const DSP_VCA_RECT_U crossing{85, 20, 10, 10};
    EXPECT_EQ(DspVcaRectInPolygon(&inside, &square, 100, 100), 1);
    EXPECT_EQ(DspVcaRectInPolygon(&crossing, &square, 100, 100), 0);
    // The same pixel rectangle lies outside once the polygon is laid on a smaller picture.
    EXPECT_EQ(DspVcaRectInPolygon(&inside, &square, 20, 20), 0);
    EXPECT_EQ(DspVcaRectInPolygon(&inside, &square, 0, 100), 0);
    EXPECT_EQ(DspVcaRectInPolygon(&inside, &square, 100, 0), 0);
    EXPECT_EQ(DspVcaRectInPolygon(&inside, nullptr, 100, 100), 0);

    DSP_VCA_POLYGON_F tooMany = square;
    tooMany.pointNum = 200; // only the ten points of the record are looked at
    EXPECT_EQ(DspVcaRectInPolygon(&crossing, &tooMany, 100, 100), 0);
}

TEST(GeometryTest, RectConvertScalesAndClampsTheSource)
{
    LogCapture log;
    float src[4] = {0.25f, 0.5f, 0.25f, 0.5f};
    float dst[4] = {};
    // From a 200 x 100 picture into a 400 x 400 one: factors 0.5 and 0.25.
    ASSERT_EQ(ai_util_rectConvert(src, 400, 400, dst, 200, 100), 0);
    EXPECT_FLOAT_EQ(dst[0], 0.125f);
    EXPECT_FLOAT_EQ(dst[1], 0.125f);
    EXPECT_FLOAT_EQ(dst[2], 0.125f);
    EXPECT_FLOAT_EQ(dst[3], 0.125f);

    // Enlarging: a position that would leave the picture stays as it was; sizes cap at 1.
    float big[4] = {0.6f, 1.5f, 0.8f, 0.1f};
    ASSERT_EQ(ai_util_rectConvert(big, 100, 100, dst, 200, 300), 0);
    EXPECT_FLOAT_EQ(big[1], 1.0f); // clamped in the caller's record
    EXPECT_FLOAT_EQ(dst[0], 0.6f);
    EXPECT_FLOAT_EQ(dst[1], 1.0f);
    EXPECT_FLOAT_EQ(dst[2], 1.0f);
    EXPECT_FLOAT_EQ(dst[3], 0.3f);
    EXPECT_TRUE(log.contains("pSrcRect->y  1.500000 error"));

    float negative[4] = {-0.5f, 0.0f, 0.1f, 0.1f};
    ASSERT_EQ(ai_util_rectConvert(negative, 100, 100, dst, 100, 100), 0);
    EXPECT_FLOAT_EQ(negative[0], 0.0f);
    EXPECT_FLOAT_EQ(dst[0], 0.0f);
    EXPECT_TRUE(log.contains("pSrcRect->x  -0.500000 error"));
}

TEST(GeometryTest, RectConvertRefusesMissingSizes)
{
    LogCapture log;
    float src[4] = {0.1f, 0.1f, 0.1f, 0.1f};
    float dst[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    const std::vector<std::vector<uint32_t>> sizes = {{0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 1, 1, 0}};
    for (const auto& s : sizes)
        EXPECT_EQ(ai_util_rectConvert(src, s[0], s[1], dst, s[2], s[3]), -1);
    EXPECT_EQ(ai_util_rectConvert(nullptr, 1, 1, dst, 1, 1), -1);
    EXPECT_EQ(ai_util_rectConvert(src, 1, 1, nullptr, 1, 1), -1);
    EXPECT_FLOAT_EQ(dst[0], 7.0f);
    EXPECT_EQ(log.count("param"), 6u);
}

} // namespace
