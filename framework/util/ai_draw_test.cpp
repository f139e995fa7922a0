/*
 * Runs the drawing functions on small in-memory frames and checks which bytes they touched. A
 * frame starts with zeroed planes between guard bytes; a test hands its planes to a drawing call,
 * then reads single pixels, counts the painted Y bytes or asks whether anything outside the
 * picture changed. Exact positions are worked out by hand and depend on the 4-pixel snapping and
 * 2-pixel steps of the line code. A table of awkward inputs, run over three frame sizes, covers
 * the borders, and LogCapture is used where refused input should also be logged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dsputil_geometry.h"
#include "log_capture.h"

namespace {

constexpr uint32_t kColour = 0x123456; // Y 0x56, first chroma byte 0x12, second 0x34
// Differs from 0 and from the colour bytes drawn here, so a stray write shows up.
constexpr uint8_t kGuardByte = 0xA5;
// A stray write that lands further than this from a plane goes unnoticed.
constexpr size_t kGuard = 256;

// A 4:2:0 frame with interleaved chroma, fenced by guard bytes before and after each plane.
class Frame {
public:
    // An odd height needs one more chroma row: 35 rows of Y go with 18 of chroma.
    Frame(uint32_t width, uint32_t height, uint32_t stride)
        : width_(width), height_(height), stride_(stride), luma_(kGuard * 2 + size_t{stride} * height, kGuardByte),
          chroma_(kGuard * 2 + size_t{stride} * ((height + 1) / 2), kGuardByte)
    {
        std::memset(luma_.data() + kGuard, 0, size_t{stride} * height);
        std::memset(chroma_.data() + kGuard, 0, size_t{stride} * ((height + 1) / 2));
        planes_[0] = luma_.data() + kGuard;
        planes_[1] = chroma_.data() + kGuard;
    }

    void** planes() { return planes_; }
    uint8_t y(uint32_t x, uint32_t row) const { return luma_[kGuard + size_t{row} * stride_ + x]; }
    // The first argument counts bytes, not pairs: even offsets hold the first chroma value, odd
    // ones the second.
    uint8_t uv(uint32_t byte, uint32_t chromaRow) const { return chroma_[kGuard + size_t{chromaRow} * stride_ + byte]; }

    // Counts the row padding as well, and relies on a drawing colour whose Y is not 0.
    size_t lumaCount() const
    {
        size_t n = 0;
        for (uint32_t row = 0; row < height_; ++row)
            for (uint32_t x = 0; x < stride_; ++x)
                n += y(x, row) != 0;
        return n;
    }

    // Guard bytes intact and, past the picture's width, the padding of every row untouched.
    bool nothingOutside() const
    {
        for (size_t i = 0; i < kGuard; ++i) {
            if (luma_[i] != kGuardByte || luma_[luma_.size() - 1 - i] != kGuardByte)
                return false;
            if (chroma_[i] != kGuardByte || chroma_[chroma_.size() - 1 - i] != kGuardByte)
                return false;
        }
        // A chroma pair spans two columns, so with width 63 byte 63 may be written and the padding
        // check starts at 64.
        const uint32_t chromaWidth = (width_ + 1) & ~1u;
        for (uint32_t row = 0; row < height_; ++row)
            for (uint32_t x = width_; x < stride_; ++x)
                if (y(x, row) != 0)
                    return false;
        for (uint32_t row = 0; row < (height_ + 1) / 2; ++row)
            for (uint32_t x = chromaWidth; x < stride_; ++x)
                if (uv(x, row) != 0)
                    return false;
        return true;
    }

private:
    uint32_t width_, height_, stride_;
    std::vector<uint8_t> luma_, chroma_;
    // These point into the object's own vectors, so a copied Frame would still hand out the planes
    // of the original.
    void* planes_[2];
};

TEST(DrawTest, HorizontalLineSnapsToTheFourPixelGrid)
{
    Frame frame(64, 36, 64);
    // The ends snap to (0, 0) and (8, 0), and the two extra columns at the right end make the
    // width 10.
    ai_util_drawLine420P(frame.planes(), 1, 1, 9, 1, 64, 36, 64, kColour, 2);
    // A box of 10 x 2 at (0, 0).
    EXPECT_EQ(frame.lumaCount(), 20u);
    for (uint32_t row = 0; row < 2; ++row)
        for (uint32_t x = 0; x < 10; ++x)
            EXPECT_EQ(frame.y(x, row), 0x56) << x << "," << row;
    for (uint32_t byte = 0; byte < 10; ++byte)
        EXPECT_EQ(frame.uv(byte, 0), byte % 2 == 0 ? 0x12 : 0x34) << byte;
    // Rows 0 and 1 share chroma row 0, so byte 10 of it and the whole of chroma row 1 stay zero.
    EXPECT_EQ(frame.uv(10, 0), 0);
    EXPECT_EQ(frame.uv(0, 1), 0);
}

TEST(DrawTest, VerticalAndDiagonalLines)
{
    Frame vertical(64, 36, 64);
    // Given from bottom to top, to show that the box starts at the smaller y.
    ai_util_drawLine420P(vertical.planes(), 8, 20, 8, 4, 64, 36, 64, kColour, 2);
    EXPECT_EQ(vertical.lumaCount(), 2u * 16u); // lineWidth x |y2 - y1| from the upper end
    EXPECT_EQ(vertical.y(8, 4), 0x56);
    EXPECT_EQ(vertical.y(9, 19), 0x56);
    EXPECT_EQ(vertical.y(8, 20), 0);

    // 45 degrees: one run of two pixels every two pixels; runs start at x 2 at the least.
    Frame diagonal(64, 36, 64);
    ai_util_drawLine420P(diagonal.planes(), 0, 0, 16, 16, 64, 36, 64, kColour, 2);
    // Nine runs of two pixels on rows 0, 2, up to 16. The first would start at x 0 and is moved to
    // 2, the same columns as the second.
    EXPECT_EQ(diagonal.lumaCount(), 18u);
    EXPECT_EQ(diagonal.y(2, 0), 0x56);
    EXPECT_EQ(diagonal.y(3, 0), 0x56);
    for (uint32_t k = 1; k <= 8; ++k) {
        EXPECT_EQ(diagonal.y(2 * k, 2 * k), 0x56) << k;
        EXPECT_EQ(diagonal.y(2 * k + 1, 2 * k), 0x56) << k;
    }

    Frame nothing(64, 36, 64);
    ai_util_drawLine420P(nothing.planes(), 5, 5, 6, 7, 64, 36, 64, kColour, 2);  // same grid point
    ai_util_drawLine420P(nothing.planes(), 0, 0, 68, 0, 64, 36, 64, kColour, 2); // end beyond W
    EXPECT_EQ(nothing.lumaCount(), 0u);
}

TEST(DrawTest, ColourRectDrawsFourBands)
{
    Frame frame(64, 36, 64);
    ai_util_drawColorRect420P(frame.planes(), 4, 4, 20, 12, 64, 36, 64, kColour, 2);
    for (uint32_t row = 0; row < 36; ++row) {
        for (uint32_t x = 0; x < 64; ++x) {
            // Taking 2 pixels off each side of the 20 x 12 box leaves a hole of 16 x 8 at (6, 6).
            const bool inBox = x >= 4 && x < 24 && row >= 4 && row < 16;
            const bool inHole = x >= 6 && x < 22 && row >= 6 && row < 14;
            EXPECT_EQ(frame.y(x, row), inBox && !inHole ? 0x56 : 0) << x << "," << row;
        }
    }
}

TEST(DrawTest, ColourRectTooThinForItsLinesDrawsNothing)
{
    LogCapture log;
    Frame frame(64, 36, 64);
    // Twice the lineWidth is 10, equal to the height here and to the width in the next call;
    // equality already counts as too thin.
    ai_util_drawColorRect420P(frame.planes(), 0, 0, 20, 10, 64, 36, 64, kColour, 5);
    ai_util_drawColorRect420P(frame.planes(), 0, 0, 10, 20, 64, 36, 64, kColour, 5);
    EXPECT_EQ(frame.lumaCount(), 0u);
    EXPECT_TRUE(log.contains("w 20 h 10 linew 5"));
}

TEST(DrawTest, DrawRectCutsToTheFrameAndWritesBack)
{
    Frame frame(100, 50, 100);
    float rect[4] = {0.8f, 0.1f, 0.4f, 0.5f};
    ai_util_drawRect(frame.planes(), 100, 50, rect, 2, 1);
    // Compared with a tolerance because 1.0f - 0.8f is not exactly 0.2f.
    EXPECT_NEAR(rect[2], 0.2f, 1e-6);
    EXPECT_FLOAT_EQ(rect[3], 0.5f);
    EXPECT_EQ(frame.y(80, 5), 76);
    EXPECT_EQ(frame.y(79, 5), 0);
    // y 5 and height 25 cover rows 5 to 29, with the bottom band on rows 28 and 29.
    EXPECT_EQ(frame.y(81, 29), 76); // bottom band ends above row 30
    EXPECT_EQ(frame.y(81, 30), 0);
    EXPECT_TRUE(frame.nothingOutside());
}

TEST(DrawTest, DrawRectColourIndices)
{
    struct Case {
        uint32_t index;
        uint8_t y, first, second;
    };
    // The bytes of kRectColours in decimal: 0xF0544C is Y 76 with chroma 240 and 84.
    const std::vector<Case> cases = {{1, 76, 240, 84}, {2, 149, 21, 43}, {3, 16, 128, 128}, {4, 240, 148, 16}};
    for (const auto& c : cases) {
        Frame frame(64, 32, 64);
        float rect[4] = {0.0f, 0.0f, 0.5f, 0.5f};
        ai_util_drawRect(frame.planes(), 64, 32, rect, 2, c.index);
        EXPECT_EQ(frame.y(0, 0), c.y) << c.index;
        EXPECT_EQ(frame.uv(0, 0), c.first) << c.index;
        EXPECT_EQ(frame.uv(1, 0), c.second) << c.index;
    }
    for (uint32_t index : {0u, 5u}) {
        Frame frame(64, 32, 64);
        float rect[4] = {0.0f, 0.0f, 0.5f, 0.5f};
        ai_util_drawRect(frame.planes(), 64, 32, rect, 2, index);
        EXPECT_EQ(frame.lumaCount(), 0u) << index;
    }
    LogCapture log;
    float rect[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    // Three calls with one bad argument each (null frame, zero width, null rectangle), and each
    // has to log once.
    ai_util_drawRect(nullptr, 64, 32, rect, 2, 1);
    Frame frame(64, 32, 64);
    ai_util_drawRect(frame.planes(), 0, 32, rect, 2, 1);
    ai_util_drawRect(frame.planes(), 64, 32, nullptr, 2, 1);
    EXPECT_EQ(log.count("param error pVideoFrame"), 3u);
}

TEST(DrawTest, RuleVertexCounts)
{
    DSP_VCA_POLYGON_F rule{};
    const DSP_VCA_POINT_F points[10] = {{0.1f, 0.1f}, {0.8f, 0.1f}, {0.8f, 0.8f}, {0.1f, 0.8f}, {0.2f, 0.5f},
                                        {0.3f, 0.4f}, {0.4f, 0.3f}, {0.5f, 0.2f}, {0.6f, 0.3f}, {0.7f, 0.5f}};
    std::memcpy(rule.point, points, sizeof(points));
    // These counts are refused before a vertex is read, so 11 needs no eleventh point.
    for (uint32_t count : {0u, 1u, 11u}) {
        Frame frame(64, 36, 64);
        rule.pointNum = count;
        EXPECT_EQ(ai_util_drawRule(frame.planes(), &rule, 64, 36, 64, kColour, 2), 0);
        EXPECT_EQ(frame.lumaCount(), 0u) << count;
    }

    // A triangle (6, 3), (51, 3), (51, 28), snapped to (4, 0), (48, 0), (48, 28); its closing
    // edge runs from the first vertex to the last.
    Frame triangle(64, 36, 64);
    rule.pointNum = 3;
    EXPECT_EQ(ai_util_drawRule(triangle.planes(), &rule, 64, 36, 64, kColour, 2), 0);
    EXPECT_EQ(triangle.y(20, 0), 0x56); // top edge: rows 0 and 1
    EXPECT_EQ(triangle.y(20, 1), 0x56);
    EXPECT_EQ(triangle.y(20, 2), 0);
    EXPECT_EQ(triangle.y(48, 20), 0x56); // right edge: columns 48 and 49
    EXPECT_EQ(triangle.y(49, 20), 0x56);
    EXPECT_EQ(triangle.y(50, 20), 0);
    bool diagonalDrawn = false;
    // The closing edge from (4, 0) to (48, 28) crosses row 14 near x 26; the range spares the test
    // the exact column. The row must be even, because the runs of this edge lie on every second
    // row.
    for (uint32_t x = 20; x <= 32; ++x)
        diagonalDrawn = diagonalDrawn || triangle.y(x, 14) == 0x56;
    EXPECT_TRUE(diagonalDrawn);
    EXPECT_EQ(triangle.y(40, 10), 0); // inside stays empty

    // Two vertices: a plane, the edge and its copy two pixels below (row 5, snapped to 4),
    // joined at both ends.
    Frame plane(64, 36, 64);
    // Uses the first two vertices again, (6, 3) and (51, 3), which snap to columns 4 and 48 of row
    // 0.
    rule.pointNum = 2;
    EXPECT_EQ(ai_util_drawRule(plane.planes(), &rule, 64, 36, 64, kColour, 1), 0);
    EXPECT_EQ(plane.y(20, 0), 0x56);
    EXPECT_EQ(plane.y(20, 2), 0);
    EXPECT_EQ(plane.y(20, 4), 0x56);
    // The joins run down columns 4 and 48 over rows 0 to 3.
    EXPECT_EQ(plane.y(4, 2), 0x56);
    EXPECT_EQ(plane.y(48, 2), 0x56);

    EXPECT_EQ(ai_util_drawRule(nullptr, &rule, 64, 36, 64, kColour, 2), -1);
    Frame frame(64, 36, 64);
    EXPECT_EQ(ai_util_drawRule(frame.planes(), nullptr, 64, 36, 64, kColour, 2), -1);
}

TEST(DrawTest, PlaneOfASteepEdgeGetsACopyBesideIt)
{
    Frame frame(64, 36, 64);
    DSP_VCA_POLYGON_F plane{2, {{0.25f, 0.0f}, {0.25f, 0.5f}}}; // (16, 0) -> (16, 18)
    ai_util_drawPlane420P(frame.planes(), &plane, 64, 36, 64, kColour, 1);
    EXPECT_EQ(frame.y(16, 8), 0x56);
    EXPECT_EQ(frame.y(18, 8), 0); // the copy at x 18 snaps back onto x 16
    EXPECT_TRUE(frame.nothingOutside());
}

// Drawing near or across the borders writes nothing outside the picture.
TEST(DrawTest, DrawingNearTheEdgesStaysInsideTheFrame)
{
    using Draw = std::function<void(void**, uint32_t W, uint32_t H, uint32_t stride)>;
    struct Case {
        std::string name;
        Draw draw;
    };
    const auto rule = [](std::vector<DSP_VCA_POINT_F> points) {
        DSP_VCA_POLYGON_F polygon{};
        polygon.pointNum = static_cast<uint32_t>(points.size());
        for (size_t i = 0; i < points.size(); ++i)
            polygon.point[i] = points[i];
        return polygon;
    };
    const std::vector<Case> cases = {
        {"rect across right and bottom",
         [](void** f, uint32_t W, uint32_t H, uint32_t s) {
             // On the 8 x 6 frame W - 10 wraps to a huge x, so nothing is drawn there; on the
             // larger frames the box is cut at both borders.
             ai_util_drawColorRect420P(f, W - 10, H - 6, 40, 20, W, H, s, kColour, 3);
         }},
        {"rect at negative position",
         [](void** f, uint32_t W, uint32_t H, uint32_t s) {
             // As an unsigned value -16 is 4294967280, so the box lies far beyond the right border
             // and is cut away whole.
             ai_util_drawColorRect420P(f, static_cast<uint32_t>(-16), static_cast<uint32_t>(-8), 40, 20, W, H, s,
                                       kColour, 3);
         }},
        {"normalised rects past the borders",
         [](void** f, uint32_t W, uint32_t H, uint32_t s) {
             if (s != W)
                 return; // this caller always takes the width as the stride
             // In order: a negative origin, a size cut at the border, a start beyond the frame
             // that leaves a negative width, and the whole frame.
             for (auto r : {std::vector<float>{-0.2f, -0.2f, 0.5f, 0.5f},
                            {0.9f, 0.9f, 0.5f, 0.5f},
                            {1.5f, 0.2f, 0.1f, 0.1f},
                            {0.0f, 0.0f, 1.0f, 1.0f}})
                 ai_util_drawRect(f, W, H, r.data(), 4, 2);
         }},
        {"lines on the last row and column",
         [](void** f, uint32_t W, uint32_t H, uint32_t s) {
             // On 36 rows the line snaps to row 32, where lineWidth 6 no longer fits, so the band
             // moves above it to rows 26 to 31.
             ai_util_drawLine420P(f, 0, H - 1, W - 1, H - 1, W, H, s, kColour, 6);
             ai_util_drawLine420P(f, W, 0, W, H, W, H, s, kColour, 6);
             ai_util_drawLine420P(f, W - 4, 0, 0, H - 1, W, H, s, kColour, 9);
             ai_util_drawLine420P(f, 0, 0, W - 1, H - 1, W, H, s, kColour, 9);
         }},
        {"dots wider than the frame",
         [](void** f, uint32_t W, uint32_t H, uint32_t s) {
             ai_util_drawDot420P(f, W - 2, H - 1, s, W, H, 0, kColour, 10);
             // The run starts at row -20 and is cut to the H visible rows of the last column.
             ai_util_drawDot420P(f, W - 1, 0, s, W, H, 1, kColour, H + 20);
         }},
        {"rule on the frame border",
         [rule](void** f, uint32_t W, uint32_t H, uint32_t s) {
             const auto square = rule({{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}});
             ai_util_drawRule(f, &square, W, H, s, kColour, 8);
             // Each edge has an end left or right of the frame, so draw_line drops all three.
             const auto outside = rule({{-0.5f, 0.5f}, {1.5f, 0.5f}, {0.99f, 0.99f}});
             ai_util_drawRule(f, &outside, W, H, s, kColour, 8);
         }},
        {"planes along the borders",
         [rule](void** f, uint32_t W, uint32_t H, uint32_t s) {
             // Three of these edges touch the right or bottom border, where the copy 2 pixels to
             // the right or below does not fit and shifted_point has to pick another side.
             for (const auto& p : {rule({{0.0f, 1.0f}, {1.0f, 1.0f}}), rule({{1.0f, 0.0f}, {1.0f, 1.0f}}),
                                   rule({{0.0f, 0.0f}, {1.0f, 0.0f}}), rule({{1.0f, 1.0f}, {0.9f, 0.0f}})})
                 ai_util_drawPlane420P(f, &p, W, H, s, kColour, 8);
         }},
    };
    struct Size {
        uint32_t W, H, stride;
    };
    // The first size has 8 bytes of padding per row, the second an odd width, height and stride,
    // and the third is smaller than several of the line widths used.
    for (const Size size : {Size{64, 36, 72}, Size{63, 35, 63}, Size{8, 6, 8}}) {
        for (const auto& c : cases) {
            Frame frame(size.W, size.H, size.stride);
            c.draw(frame.planes(), size.W, size.H, size.stride);
            EXPECT_TRUE(frame.nothingOutside()) << c.name << " on " << size.W << "x" << size.H;
        }
    }
}

TEST(DrawTest, BoxFillersStopAtTheStride)
{
    Frame frame(64, 36, 64);
    // The function gets no height, so the test picks rows 34 and 35, the last two of the frame;
    // the width of 100 is cut to columns 60 to 63.
    ai_util_drawHLine420P(frame.planes(), 60, 34, 100, 2, 64, kColour);
    ai_util_drawVLine420P(frame.planes(), 60, 0, 100, 2, 64, kColour);
    EXPECT_TRUE(frame.nothingOutside());
    EXPECT_EQ(frame.lumaCount(), 2u * 2u * 4u);
    EXPECT_EQ(frame.y(63, 35), 0x56);
    EXPECT_EQ(frame.uv(62, 17), 0x12);
    EXPECT_EQ(frame.uv(63, 17), 0x34);
}

} // namespace
