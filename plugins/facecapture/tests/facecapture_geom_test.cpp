// The capture plugin's picture geometry: rectangles from VCA-picture to frame fractions, the
// face crop of a snapshot, and the host's rules and shields scaled to the VCA picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ai_fd_geom.h"

namespace {

TEST(FaceCaptureGeom, RectConvert)
{
    // A 1920 x 1080 frame fills 960 x 528 of the 960 x 544 picture.
    AI_FD_RECT r{0.5f, 0.5f, 0.6f, 0.6f};
    EXPECT_EQ(ai_fd_convertRect(&r, 960, 544, &r, 960, 528), 0u);
    EXPECT_FLOAT_EQ(r.x, 0.5f);
    EXPECT_NEAR(r.y, 0.5f * 544 / 528, 1e-6);
    EXPECT_FLOAT_EQ(r.w, 0.6f);
    EXPECT_NEAR(r.h, 0.6f * 544 / 528, 1e-6);

    // Sizes held to 1; a position pushed past 1 stays as it was; a position outside [0, 1]
    // is held to it first.
    AI_FD_RECT src{-0.2f, 0.99f, 0.9f, 0.99f}, dst{};
    EXPECT_EQ(ai_fd_convertRect(&src, 960, 544, &dst, 480, 272), static_cast<uint32_t>(AI_FD_RECT_X_HELD));
    EXPECT_FLOAT_EQ(dst.x, 0.0f);
    EXPECT_FLOAT_EQ(dst.y, 0.99f);
    EXPECT_FLOAT_EQ(dst.w, 1.0f);
    EXPECT_FLOAT_EQ(dst.h, 1.0f);

    // A zero size or a null rectangle leaves the destination alone.
    AI_FD_RECT kept{0.1f, 0.2f, 0.3f, 0.4f};
    EXPECT_EQ(ai_fd_convertRect(&src, 960, 544, &kept, 0, 272), static_cast<uint32_t>(AI_FD_RECT_REFUSED));
    EXPECT_EQ(ai_fd_convertRect(nullptr, 960, 544, &kept, 960, 544), static_cast<uint32_t>(AI_FD_RECT_REFUSED));
    EXPECT_FLOAT_EQ(kept.x, 0.1f);
    EXPECT_FLOAT_EQ(kept.h, 0.4f);
}

// A frame's copy: whole up to 1920 x 1088 pixels (sides rounded down to 16), else reduced into
// 1920 x 1088. Sides of 65,536 and more whose pixel count wraps in 32 bits are reduced too.
TEST(FaceCaptureGeom, CopySize)
{
    struct Case {
        uint32_t w, h;
        bool whole;
        uint32_t cw, ch;
    } cases[] = {
        {1920, 1080, true, 1920, 1072},    {3840, 2160, false, 1920, 1088},    {1280, 2160, false, 640, 1088},
        {4000, 600, false, 1920, 288},     {65536, 16, true, 65536, 16},       {65536, 65536, false, 1920, 1088},
        {65537, 65536, false, 1920, 1088}, {131072, 32768, false, 1920, 1088}, {16, 4294967295u, false, 0, 1088}};
    for (const Case& c : cases) {
        EXPECT_EQ(ai_fd_copyWhole(c.w, c.h), c.whole) << c.w << "x" << c.h;
        const AiFdSize s = ai_fd_copySize(c.w, c.h);
        EXPECT_EQ(s.w, c.cw) << c.w << "x" << c.h;
        EXPECT_EQ(s.h, c.ch) << c.w << "x" << c.h;
    }
}

// The part of a copy that holds the picture: the decoder's 1080 rows of a 1088-row frame, in
// proportion in a reduced copy, the whole copy without a smaller picture.
TEST(FaceCaptureGeom, PictureInCopy)
{
    struct Case {
        uint32_t w, h, picW, picH, copyW, copyH;
        uint32_t inW, inH;
    } cases[] = {{1920, 1088, 1920, 1080, 1920, 1088, 1920, 1080},
                 {352, 192, 334, 188, 352, 192, 334, 188},
                 {3840, 2176, 3840, 2160, 1920, 1088, 1920, 1080},
                 {1280, 736, 1279, 719, 1280, 736, 1278, 718},
                 {1920, 1088, 0, 0, 1920, 1088, 1920, 1088},
                 {1920, 1088, 1920, 1088, 1920, 1088, 1920, 1088},
                 {1920, 1088, 1920, 1200, 1920, 1088, 1920, 1088},
                 {1920, 1088, 1, 1, 1920, 1088, 1920, 1088},
                 {0, 0, 0, 0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        const AiFdSize in = ai_fd_pictureInCopy(c.w, c.h, c.picW, c.picH, AiFdSize{c.copyW, c.copyH});
        EXPECT_EQ(in.w, c.inW) << c.w << "x" << c.h << " picture " << c.picW << "x" << c.picH;
        EXPECT_EQ(in.h, c.inH) << c.w << "x" << c.h << " picture " << c.picW << "x" << c.picH;
    }
}

// A rectangle of the copy as fractions of its picture: the face at row 960 of a 1088-row copy
// lies at 960 of 1080 picture rows; one in the padding rows stays within the picture; nothing
// changes without a smaller picture.
TEST(FaceCaptureGeom, RectInPicture)
{
    struct Case {
        AI_FD_RECT r;
        AiFdSize copy, picture;
        AI_FD_RECT out;
    } cases[] = {
        {{0.5f, 960.0f / 1088, 0.25f, 64.0f / 1088},
         {1920, 1088},
         {1920, 1080},
         {0.5f, 960.0f / 1080, 0.25f, 64.0f / 1080}},
        {{0.5f, 1084.0f / 1088, 0.5f, 1.0f}, {1920, 1088}, {1920, 1080}, {0.5f, 1.0f, 0.5f, 1.0f}},
        {{0.25f, 0.5f, 0.1f, 0.2f},
         {352, 192},
         {334, 188},
         {0.25f * 352 / 334, 0.5f * 192 / 188, 0.1f * 352 / 334, 0.2f * 192 / 188}},
        {{0.25f, 0.5f, 0.1f, 0.2f}, {1920, 1088}, {1920, 1088}, {0.25f, 0.5f, 0.1f, 0.2f}},
        {{0.25f, 0.5f, 0.1f, 0.2f}, {1920, 1088}, {0, 0}, {0.25f, 0.5f, 0.1f, 0.2f}},
    };
    for (const Case& c : cases) {
        const AI_FD_RECT out = ai_fd_rectInPicture(c.r, c.copy, c.picture);
        SCOPED_TRACE(std::to_string(c.picture.w) + "x" + std::to_string(c.picture.h));
        EXPECT_FLOAT_EQ(out.x, c.out.x);
        EXPECT_FLOAT_EQ(out.y, c.out.y);
        EXPECT_FLOAT_EQ(out.w, c.out.w);
        EXPECT_FLOAT_EQ(out.h, c.out.h);
    }
}

TEST(FaceCaptureGeom, ContentSize)
{
    struct Case {
        uint32_t w, h, W, H, cw, ch;
    } cases[] = {{1920, 1080, 960, 544, 960, 528},
                 {640, 360, 960, 544, 640, 360},
                 {1280, 2160, 960, 544, 320, 544},
                 {0, 1080, 960, 544, 0, 0},
                 {1920, 1080, 0, 544, 0, 0}};
    for (const Case& c : cases) {
        const AiFdSize s = ai_fd_contentSize(c.w, c.h, c.W, c.H);
        EXPECT_EQ(s.w, c.cw) << c.w << "x" << c.h;
        EXPECT_EQ(s.h, c.ch) << c.w << "x" << c.h;
    }
}

// The crop: three times the face, centred where the frame allows, in fractions and in pixels
// (multiples of 16, at least 64), and the face inside it.
TEST(FaceCaptureGeom, CropRectangles)
{
    struct Case {
        const char* what;
        AI_FD_RECT face;
        uint32_t Ws, Hs;
        float cx, cw;
        uint32_t x, y, w, h;
    } cases[] = {
        // x 0.9, w 0.05: the crop starts 0.05 left of the face and ends at the right edge.
        {"right edge", {0.9f, 0.4f, 0.05f, 0.1f}, 960, 544, 0.85f, 0.15f, 800, 160, 144, 176},
        // x 0.02: the crop starts at 0 and keeps its width; the face is not centred.
        {"left edge", {0.02f, 0.4f, 0.05f, 0.1f}, 960, 544, 0.0f, 0.15f, 0, 160, 144, 176},
        // Wider than a third: 0.99 of the frame.
        {"wide face", {0.2f, 0.1f, 0.4f, 0.2f}, 960, 544, 0.0f, 0.99f, 0, 0, 960, 336},
        // A crop under 64 pixels: 64 wide, its height grown in proportion.
        {"small face", {0.5f, 0.5f, 0.01f, 0.02f}, 960, 544, 0.49f, 0.03f, 464, 256, 64, 64},
    };
    for (const Case& c : cases) {
        AiFdCrop crop;
        ASSERT_EQ(ai_fd_cropRect(c.face, c.Ws, c.Hs, crop), 0) << c.what;
        EXPECT_NEAR(crop.cx, c.cx, 1e-5) << c.what;
        EXPECT_NEAR(crop.cw, c.cw, 1e-5) << c.what;
        EXPECT_EQ(crop.x, c.x) << c.what;
        EXPECT_EQ(crop.y, c.y) << c.what;
        EXPECT_EQ(crop.w, c.w) << c.what;
        EXPECT_EQ(crop.h, c.h) << c.what;
        // The face inside the crop, from the pixels of both.
        const float fx = (static_cast<float>(static_cast<uint32_t>(c.face.x * c.Ws)) - c.x) / c.w;
        EXPECT_NEAR(crop.face.x, fx, 1e-5) << c.what;
        EXPECT_LE(crop.face.x + crop.face.w, 1.0f + 1e-6) << c.what;
        EXPECT_LE(crop.face.y + crop.face.h, 1.0f + 1e-6) << c.what;
        EXPECT_LE(crop.x + crop.w, c.Ws) << c.what;
        EXPECT_LE(crop.y + crop.h, c.Hs) << c.what;
    }

    // No frame size, or a face that gives no crop, gives no crop; a frame smaller than the
    // least crop puts the crop at its corner.
    AiFdCrop crop;
    EXPECT_EQ(ai_fd_cropRect({0.5f, 0.5f, 0.1f, 0.1f}, 0, 544, crop), -1);
    EXPECT_EQ(ai_fd_cropRect({0.5f, 0.5f, 0.0f, 0.1f}, 960, 544, crop), -1);
    ASSERT_EQ(ai_fd_cropRect({0.5f, 0.5f, 0.1f, 0.1f}, 40, 40, crop), 0);
    EXPECT_EQ(crop.x, 0u);
    EXPECT_EQ(crop.y, 0u);
}

TEST(FaceCaptureGeom, RulesAndShieldsScaledToTheVcaPicture)
{
    FD_RULE_LIST rules;
    std::memset(&rules, 0, sizeof rules);
    rules.count = 1;
    for (uint32_t r = 0; r < FD_RULE_COUNT; ++r) {
        FD_RULE& rule = rules.rule[r];
        rule.pointCount = r == 7 ? 200 : 4; // a count past the points is held to them
        for (uint32_t i = 0; i < FD_RULE_MAX_POINTS; ++i) {
            rule.point[i][0] = 0.5f;
            rule.point[i][1] = 0.5f;
        }
    }
    rules.rule[2].pointCount = 5;
    FD_RULE& sized = rules.rule[1];
    sized.sizeFilterEnable = 1;
    sized.minRect[2] = 0.1f;
    sized.maxRect[0] = 0.5f;
    sized.maxRect[2] = 0.9f;

    FD_RULE_LIST same = rules;
    ai_fd_scaleRules(same, 1.0f, 1.0f, 960, 544);
    // A square of 96 VCA pixels.
    EXPECT_FLOAT_EQ(same.rule[1].minRect[2], 0.1f);
    EXPECT_NEAR(same.rule[1].minRect[3], 96.0f / 544, 1e-6);
    // The maximum held inside the picture from its x.
    EXPECT_FLOAT_EQ(same.rule[1].maxRect[2], 0.5f);

    ai_fd_scaleRules(rules, 1.0f, 528.0f / 544, 960, 544);
    for (uint32_t r = 0; r < FD_RULE_COUNT; ++r) {
        const uint32_t points = r == 7 ? FD_RULE_MAX_POINTS : rules.rule[r].pointCount;
        for (uint32_t i = 0; i < FD_RULE_MAX_POINTS; ++i) {
            const float y = i < points ? 0.5f * 528 / 544 : 0.5f;
            EXPECT_FLOAT_EQ(rules.rule[r].point[i][1], y) << "rule " << r << " point " << i;
        }
    }

    VCA_SHIELD_LIST_4 shields;
    std::memset(&shields, 0, sizeof shields);
    shields.count = 9; // held to the four regions
    for (VCA_SHIELD_REGION& region : shields.region) {
        region.vertexCount = 3;
        for (VCA_SHIELD_POINT& p : region.vertex)
            p = {0.5f, 0.5f};
    }
    ai_fd_scaleShields(shields, 0.5f, 0.25f);
    for (const VCA_SHIELD_REGION& region : shields.region) {
        EXPECT_FLOAT_EQ(region.vertex[2].x, 0.25f);
        EXPECT_FLOAT_EQ(region.vertex[2].y, 0.125f);
        EXPECT_FLOAT_EQ(region.vertex[3].x, 0.5f);
    }
}

} // namespace
