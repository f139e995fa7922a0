// Destination size of decoded frames: the picture size against the channel's limits and
// its two flags (black borders, aspect ratio).
#include <gtest/gtest.h>

#include "decode_video.h"

namespace {

// A pair left at 0 x 0 means that the limit is not set.
struct Limits {
    uint32_t minW, minH, maxW, maxH, supportW, supportH;
};

// One row of the table: the two flags and the limits, the picture's size, then the expected frame
// and the expected picture rectangle inside it. Rows are filled by position, so a field moved here
// without changing the rows can shift values without a compile error.
struct DstCase {
    const char* name;
    uint16_t noBlackSide;
    uint16_t noEqualRatio;
    Limits limits;
    uint32_t width, height;
    uint32_t dstW, dstH;
    uint32_t rectW, rectH;
};

// Starts from a zeroed parameter block, so whatever a row does not describe stays 0.
AI_DECODE_PARAM paramOf(const DstCase& c)
{
    AI_DECODE_PARAM p{};
    p.minWidth = c.limits.minW;
    p.minHeight = c.limits.minH;
    p.maxWidth = c.limits.maxW;
    p.maxHeight = c.limits.maxH;
    p.maxSupportWidth = c.limits.supportW;
    p.maxSupportHeight = c.limits.supportH;
    p.bNoNeedBlackSide = c.noBlackSide;
    p.bNoNeedEqualRation = c.noEqualRatio;
    return p;
}

// The groups follow the four combinations of the flags, and the names tell which branch a row
// takes. Where a row's frame and rectangle differ, black borders remain: 2000 x 500 on a 640 x 360
// canvas fills 640 x 160.
const DstCase kCases[] = {
    // Black borders and aspect ratio: a canvas of the minimum (small pictures) or the maximum.
    {"canvas max, picture above min area", 0, 0, {640, 360, 1920, 1080, 0, 0}, 1920, 1080, 1920, 1080, 1920, 1080},
    {"no canvas, picture above min area", 0, 0, {640, 360, 0, 0, 0, 0}, 1920, 1080, 1920, 1080, 1920, 1080},
    {"canvas min, small picture", 0, 0, {640, 480, 0, 0, 0, 0}, 352, 288, 640, 480, 352, 288},
    {"no limits, aligned up", 0, 0, {0, 0, 0, 0, 0, 0}, 350, 283, 352, 288, 350, 283},
    {"canvas max, wide picture fitted by width", 0, 0, {0, 0, 640, 360, 0, 0}, 2000, 500, 640, 360, 640, 160},
    {"canvas max, tall picture fitted by height", 0, 0, {0, 0, 640, 360, 0, 0}, 1000, 1000, 640, 360, 384, 360},
    {"limit with a zero height is not set", 0, 0, {640, 0, 0, 0, 0, 0}, 352, 288, 352, 288, 352, 288},
    // Aspect ratio without borders: only the aligned picture.
    {"stretch only", 0, 1, {640, 480, 1280, 720, 0, 0}, 350, 283, 352, 288, 352, 288},
    // No borders, ratio kept: scaled down to the maximum or up to the minimum.
    {"down to max", 1, 0, {0, 0, 1280, 720, 0, 0}, 1920, 1080, 1280, 720, 1280, 720},
    {"down to max by width", 1, 0, {0, 0, 1280, 720, 0, 0}, 1920, 540, 1280, 360, 1280, 360},
    {"up to min", 1, 0, {640, 360, 0, 0, 0, 0}, 320, 180, 640, 360, 640, 360},
    {"up to min, capped by max", 1, 0, {1280, 720, 960, 540, 0, 0}, 320, 180, 960, 536, 960, 536},
    {"inside the limits, aligned down", 1, 0, {64, 64, 1280, 720, 0, 0}, 350, 283, 320, 280, 320, 280},
    // No borders, stretched.
    {"stretched to max", 1, 1, {0, 0, 640, 480, 0, 0}, 1920, 1080, 640, 480, 640, 480},
    {"fitted into max support by height", 1, 1, {0, 0, 0, 0, 1920, 1088}, 1000, 1920, 576, 1088, 576, 1088},
    {"fitted into max support by width", 1, 1, {0, 0, 0, 0, 1920, 1088}, 2560, 720, 1920, 544, 1920, 544},
    {"tiny picture raised to 32 x 8", 1, 1, {0, 0, 0, 0, 0, 0}, 100, 5, 96, 8, 96, 8},
    {"narrow picture raised to 32", 1, 1, {0, 0, 0, 0, 0, 0}, 20, 20, 32, 16, 32, 16},
};

TEST(DecodeDstSize, TableOfCases)
{
    for (const DstCase& c : kCases) {
        decode::DstSize d{};
        // A refused size leaves nothing worth comparing, so ASSERT ends the whole test here and
        // later rows do not run; the EXPECT checks below let the loop go on. The row's name is
        // printed with each failure.
        ASSERT_EQ(decode::computeDstSize(c.width, c.height, paramOf(c), d), 0u) << c.name;
        EXPECT_EQ(d.width, c.dstW) << c.name;
        EXPECT_EQ(d.height, c.dstH) << c.name;
        // The position is 0, 0 in every mode: a picture smaller than its canvas sits in the top
        // left corner and is not centred.
        EXPECT_EQ(d.rect.xPos, 0) << c.name;
        EXPECT_EQ(d.rect.yPos, 0) << c.name;
        EXPECT_EQ(d.rect.width, c.rectW) << c.name;
        EXPECT_EQ(d.rect.height, c.rectH) << c.name;
    }
}

TEST(DecodeDstSize, RefusesNoPictureAndPicturesAboveTheSupportedArea)
{
    // With all limits zero, the first two refusals can come only from the missing side of the
    // picture.
    AI_DECODE_PARAM p{};
    decode::DstSize d{};
    EXPECT_EQ(decode::computeDstSize(0, 1080, p, d), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(decode::computeDstSize(1920, 0, p, d), AI_DECODE_ERR_PARAM);
    p.maxSupportWidth = 1920;
    p.maxSupportHeight = 1088;
    // 4000 x 3000 is 12000000 pixels against the supported 1920 x 1088 = 2088960. The last check
    // passes with 3840 x 540 = 2073600, though its width is twice the supported one.
    EXPECT_EQ(decode::computeDstSize(4000, 3000, p, d), AI_DECODE_ERR_OVER_MAX_SUPPORT);
    // The area counts, not each side.
    EXPECT_EQ(decode::computeDstSize(3840, 540, p, d), 0u);
}

} // namespace
