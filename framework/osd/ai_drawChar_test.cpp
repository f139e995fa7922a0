// Glyph primitives and their bit helpers against a per-pixel reference model.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ai_osd.h"
#include "ai_osd_internal.h"
#include "log_capture.h"

namespace {

TEST(OsdBits, HelpersHoldOnATable)
{
    struct Case {
        uint32_t in, reversed, expand8, expand16;
    };
    // The expansions look at different numbers of low bits. For 0x5, bits 0 and 2 fill bytes 0 and
    // 2 in expand8, while expand16 sees only bits 0 and 1 and fills the lower half. For 0x12345678
    // the low nibble is 8, so only the top byte is set, and the two lowest bits are clear, so
    // expand16 is zero.
    const Case cases[] = {
        {0x00000000u, 0x00000000u, 0x00000000u, 0x00000000u},
        {0x00000001u, 0x80000000u, 0x000000FFu, 0x0000FFFFu},
        {0x00000002u, 0x40000000u, 0x0000FF00u, 0xFFFF0000u},
        {0x00000005u, 0xA0000000u, 0x00FF00FFu, 0x0000FFFFu},
        {0x0000000Fu, 0xF0000000u, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x000000F0u, 0x0F000000u, 0x00000000u, 0x00000000u}, // only the low bits count
        {0x12345678u, 0x1E6A2C48u, 0xFF000000u, 0x00000000u},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BitReverseBitsInWord(c.in), c.reversed) << std::hex << c.in;
        EXPECT_EQ(ExPandPacked8Bits(c.in), c.expand8) << std::hex << c.in;
        EXPECT_EQ(ExPandPacked16Bits(c.in), c.expand16) << std::hex << c.in;
    }
    struct Average {
        uint32_t a, b, avg;
    };
    // Each byte is halved on its own and rounded down: 01, 02, 03, 04 averaged with zero give 00,
    // 01, 01, 02.
    const Average averages[] = {
        {0xF0F0F0F0u, 0x10101010u, 0x80808080u}, {0xFF00FF00u, 0x00FF00FFu, 0x7F7F7F7Fu}, // no carry crosses a byte
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0x01020304u, 0x00000000u, 0x00010102u},
        {0x12345678u, 0x12345678u, 0x12345678u},
    };
    for (const Average& c : averages)
        EXPECT_EQ(AverageUint8bit(c.a, c.b), c.avg) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(pand8BitValue[0], 0x00);
    EXPECT_EQ(pand8BitValue[1], 0xFF);
    EXPECT_EQ(pand16BitValue[1], 0xFFFF);
}

// Pairs a drawing function with the scale expected of it: h pixels across and v rows down for one
// glyph bit.
struct Primitive {
    const char* name;
    AI_OSD_DRAW_FUNC draw;
    uint32_t h, v;
};
const Primitive kPrimitives[] = {
    {"H1V1", DspVcaDrawCharH1V1, 1, 1},
    {"H1V2", DspVcaDrawCharH1V2, 1, 2},
    {"H2V2", DspVcaDrawCharH2V2, 2, 2},
    {"H4V4", DspVcaDrawCharH4V4, 4, 4},
};

// Bytes kept before and after the picture. Tests compare the whole buffer, so a write into either
// margin shows up as a difference.
constexpr size_t kGuard = 48;
constexpr uint8_t kGuardByte = 0xA5;

// The expected plane: pixel (c, r) of the box shows bit c / h of bitmap row r / v; a text pixel
// takes the colour byte of its place in the four-pixel word (or its average with the picture).
std::vector<uint8_t> model(const std::vector<uint8_t>& before, size_t origin, const Primitive& p,
                           const std::vector<uint8_t>& glyph, uint32_t colour, uint32_t width, uint32_t height,
                           uint32_t stride, bool average)
{
    // Starting from a copy means pixels of clear bits, and everything outside the box, are
    // expected to stay as they were.
    std::vector<uint8_t> after = before;
    const uint32_t bytesPerRow = width / (8 * p.h);
    // Rounds down to whole bitmap rows, as the primitives do: height 5 at v = 2 covers 4 rows.
    for (uint32_t r = 0; r < height / p.v * p.v; ++r) {
        for (uint32_t c = 0; c < bytesPerRow * 8 * p.h; ++c) {
            const uint32_t bit = c / p.h;
            // At 2 x 2 and width 32 a bitmap row has 2 bytes; pixel (18, 3) is bit 9 of bitmap row
            // 1, so it reads glyph[3] and shifts by 6.
            const uint8_t byte = glyph[(r / p.v) * bytesPerRow + bit / 8];
            if (((byte >> (7 - bit % 8)) & 1u) == 0)
                continue;
            uint8_t& pixel = after[origin + size_t{r} * stride + c];
            // The byte is chosen by the column within the box, not by the address in the plane, so
            // an unaligned x does not shift the colours. With colour 0x44332211, column 5 takes
            // 0x22.
            const auto colourByte = static_cast<uint8_t>(colour >> (8 * (c % 4)));
            pixel = average ? static_cast<uint8_t>((colourByte + pixel) / 2) : colourByte;
        }
    }
    return after;
}

TEST(OsdPrimitives, EveryPrimitiveMatchesThePixelModelAtAnyPositionAndStride)
{
    // The fixed seed makes a failing trial repeat. Adding, removing or reordering draws from the
    // generator changes the trials that follow.
    std::mt19937 random(20221);
    for (const Primitive& p : kPrimitives) {
        for (int trial = 0; trial < 150; ++trial) {
            // Whole bitmap bytes only: 1 to 3 a row, which at 4 x 4 gives widths of 32, 64 or 96.
            const uint32_t width = 8 * p.h * (1 + random() % 3);
            const uint32_t height = p.v * (1 + random() % 16);
            const uint32_t x = random() % 11; // mostly not a multiple of 4
            const uint32_t y = random() % 3;
            // At least x + width, so rows of the box never overlap. When the random part is 0 the
            // box touches the right edge of the plane.
            const uint32_t stride = x + width + random() % 9;
            const uint32_t rows = y + height + random() % 2;
            const bool average = random() % 2 != 0;
            const uint32_t colour = static_cast<uint32_t>(random());

            // Holds exactly the bytes the primitive should read, with none to spare.
            std::vector<uint8_t> glyph((width / (8 * p.h)) * (height / p.v));
            for (uint8_t& b : glyph)
                b = static_cast<uint8_t>(random());
            std::vector<uint8_t> plane(kGuard * 2 + size_t{stride} * rows, kGuardByte);
            for (size_t i = kGuard; i < plane.size() - kGuard; ++i)
                plane[i] = static_cast<uint8_t>(random());
            const size_t origin = kGuard + size_t{y} * stride + x;
            // Has to be computed before the draw, which changes plane in place; averaging needs
            // the old pixels.
            const std::vector<uint8_t> expected =
                model(plane, origin, p, glyph, colour, width, height, stride, average);

            p.draw(glyph.data(), plane.data() + origin, colour, width, height, stride, average ? 1 : 0);
            ASSERT_EQ(plane, expected) << p.name << " w " << width << " h " << height << " x " << x << " stride "
                                       << stride << " average " << average;
        }
    }
}

TEST(OsdPrimitives, H4V4WritesOnlyTheWordsOfSetBits)
{
    // 0x81 sets only the first and last bit, so at four pixels a bit the text covers columns 0-3
    // and 28-31 of the box. Drawn from x = 3, these become 3-6 and 31-34, in words that are not
    // aligned to the row. The fifth row checks that drawing stops after four.
    const uint8_t glyph[1] = {0x81};
    const uint32_t stride = 40;
    std::vector<uint8_t> plane(stride * 5, 0x10);
    DspVcaDrawCharH4V4(glyph, plane.data() + 3, 0xF0F0F0F0u, 32, 4, stride, 0);
    for (uint32_t row = 0; row < 5; ++row) {
        for (uint32_t c = 0; c < stride; ++c) {
            const bool text = row < 4 && ((c >= 3 && c < 7) || (c >= 31 && c < 35));
            EXPECT_EQ(plane[row * stride + c], text ? 0xF0 : 0x10) << row << "," << c;
        }
    }
}

TEST(OsdPrimitives, AverageBlendsTextHalfAndHalf)
{
    const uint8_t glyph[16] = {0xFF};
    uint8_t plane[16 * 8];
    std::memset(plane, 0x10, sizeof plane);
    // Width 8 and height 1 use just the first glyph byte. The average is (0xF0 + 0x10) / 2 = 0x80,
    // although the sum itself does not fit in a byte; pixel 8 lies just past the box.
    DspVcaDrawCharH1V1(glyph, plane, 0xF0F0F0F0u, 8, 1, 16, 1);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(plane[c], 0x80) << c;
    EXPECT_EQ(plane[8], 0x10);
}

TEST(OsdPrimitives, RefusedArgumentsDrawNothingAndOnlyH1V1Logs)
{
    LogCapture log;
    const uint8_t glyph[64] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> plane(64 * 64, 0x10);
    const std::vector<uint8_t> before = plane;
    // Each call spoils one argument and leaves the others usable, so every check is reached by
    // itself.
    for (const Primitive& p : kPrimitives) {
        p.draw(nullptr, plane.data(), 0xFFFFFFFFu, 32, 16, 64, 0);
        p.draw(glyph, nullptr, 0xFFFFFFFFu, 32, 16, 64, 0);
        p.draw(glyph, plane.data(), 0xFFFFFFFFu, 0, 16, 64, 0);
        p.draw(glyph, plane.data(), 0xFFFFFFFFu, 32, 0, 64, 0);
        p.draw(glyph, plane.data(), 0xFFFFFFFFu, 32, 16, 0, 0);
    }
    EXPECT_EQ(plane, before);
    EXPECT_EQ(log.count("fuc:DspVcaDrawCharH1V1 param error"), 5u);
    // Five lines in total, all accounted for by H1V1, show that the other three primitives refuse
    // silently.
    EXPECT_EQ(log.lines().size(), 5u);
}

TEST(OsdPrimitives, GlyphsWiderThanThePrimitiveReadsAreDrawnFromTheirOwnRows)
{
    // Layouts that widen a glyph past what its primitive reads (704 x CIF): each bit and row of
    // the glyph's own bitmap (glyph width / 8 bytes, 16 rows) widened to the drawn box.
    struct Case {
        AI_OSD_DRAW_FUNC primitive;
        uint32_t glyphWidth, width, height;
    };
    // Each case asks for more bitmap bytes a row than the glyph has, which sends drawGlyph to its
    // widening path: H2V2 at width 64 would read 4 bytes, but a 16-pixel glyph has 2. The heights
    // cover both repeated rows (32) and rows shown once (16).
    const Case cases[] = {
        {DspVcaDrawCharH1V1, 8, 16, 16},  {DspVcaDrawCharH1V1, 16, 32, 16}, {DspVcaDrawCharH2V2, 8, 32, 32},
        {DspVcaDrawCharH2V2, 16, 64, 32}, {DspVcaDrawCharH2V2, 16, 64, 16}, {DspVcaDrawCharH1V2, 8, 16, 16},
    };
    std::mt19937 random(704);
    for (const Case& c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            const uint32_t x = random() % 7;
            const uint32_t stride = x + c.width + random() % 5;
            const bool average = random() % 2 != 0;
            const uint32_t colour = static_cast<uint32_t>(random());
            std::vector<uint8_t> glyph(c.glyphWidth / 8 * 16);
            for (uint8_t& b : glyph)
                b = static_cast<uint8_t>(random());
            // The box takes up all the rows, so a row too many would run into the closing margin.
            std::vector<uint8_t> plane(kGuard * 2 + size_t{stride} * c.height, kGuardByte);
            for (size_t i = kGuard; i < plane.size() - kGuard; ++i)
                plane[i] = static_cast<uint8_t>(random());
            const size_t origin = kGuard + x;
            std::vector<uint8_t> expected = plane;
            for (uint32_t r = 0; r < c.height; ++r) {
                for (uint32_t col = 0; col < c.width; ++col) {
                    // Multiplying before dividing matters, since glyphWidth / width alone would be
                    // 0. An 8-pixel glyph drawn 16 wide shows bit 2 at columns 4 and 5; likewise,
                    // at height 32, rows 4 and 5 both read glyph row 2.
                    const uint32_t bit = col * c.glyphWidth / c.width;
                    const uint8_t byte = glyph[(r * 16 / c.height) * (c.glyphWidth / 8) + bit / 8];
                    if (((byte >> (7 - bit % 8)) & 1u) == 0)
                        continue;
                    uint8_t& pixel = expected[origin + size_t{r} * stride + col];
                    const auto colourByte = static_cast<uint8_t>(colour >> (8 * (col % 4)));
                    pixel = average ? static_cast<uint8_t>((colourByte + pixel) / 2) : colourByte;
                }
            }
            // The primitive is passed to identify its scale; drawGlyph looks it up and decides
            // whether to call it or to draw from the glyph's own rows.
            ai_osd::drawGlyph(c.primitive, glyph.data(), c.glyphWidth, plane.data() + origin, colour, c.width, c.height,
                              stride, average ? 1 : 0);
            ASSERT_EQ(plane, expected) << c.glyphWidth << " drawn " << c.width << "x" << c.height;
        }
    }
}

} // namespace
