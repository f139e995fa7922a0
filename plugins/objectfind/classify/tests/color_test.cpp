// Colour conversions: the lookup tables' telling rows, single pixels, the picture converters'
// layouts and borders, and agreement with OpenCV on a random picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "dla_color.h"
#include "fixture_file.h"
#include "guarded_bytes.h"
#include "objectfind_errors.h"

namespace {

TEST(DlaColourTables, TellingRows)
{
    struct Row {
        const int16_t* table;
        int index;
        int value;
    };
    const Row rows[] = {
        {DLA_R_Y, 0, -18},   {DLA_R_Y, 16, 0},   {DLA_R_Y, 255, 278}, {DLA_B_U, 0, -269},
        {DLA_B_U, 255, 268}, {DLA_R_V, 0, -203}, {DLA_R_V, 255, 203}, {DLA_R_V, 3, -198},
        {DLA_R_V, 253, 199}, {DLA_Y_B, 250, 24}, {DLA_G_U, 128, 0},   {DLA_V_B, 0, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.table[r.index], r.value) << r.index;
    EXPECT_EQ(DLA_div_table[0], 0);
    EXPECT_EQ(DLA_div_table[255], 4096);
    EXPECT_EQ(DLA_div_table[130], 8034); // round(1,044,480 / 130)
    EXPECT_EQ(DLA_hdiv_table180[255], 482);
}

TEST(DlaColourPixels, ConversionsOfKnownColours)
{
    struct Case {
        int a, b, c, type;
        int o1, o2, o3;
    };
    const Case cases[] = {
        {16, 128, 128, DLA_CVT_YUV2RGB, 0, 0, 0},        {235, 128, 128, DLA_CVT_YUV2RGB, 255, 255, 255},
        {255, 255, 255, DLA_CVT_RGB2YUV, 236, 128, 128}, {105, 0, 0, DLA_CVT_YUV2RGB, 0, 255, 0},
        {105, 0, 0, DLA_CVT_YUV2HSV, 60, 255, 255},      {128, 128, 128, DLA_CVT_YUV2HSV, 0, 0, 130},
        {82, 90, 240, DLA_CVT_YUV2HSV, 0, 255, 255},     {82, 90, 240, DLA_CVT_YUV2RGB, 255, 0, 0},
        {41, 240, 110, DLA_CVT_YUV2HSV, 120, 255, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << "," << c.b << "," << c.c << " type " << c.type);
        uint8_t o1 = 1, o2 = 1, o3 = 1;
        EXPECT_EQ(DLA_VCA_cvt_color_pix(c.a, c.b, c.c, &o1, &o2, &o3, c.type), VCA_LIB_OK);
        EXPECT_EQ(o1, c.o1);
        EXPECT_EQ(o2, c.o2);
        EXPECT_EQ(o3, c.o3);
    }
    uint8_t x = 7;
    EXPECT_NE(DLA_VCA_cvt_color_pix(16, 128, 128, &x, nullptr, &x, DLA_CVT_YUV2RGB), VCA_LIB_OK);
    EXPECT_EQ(DLA_VCA_cvt_color_pix(16, 128, 128, &x, &x, &x, 9), VCA_LIB_ERR_PARAM);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(DLA_VCA_cvt_yuv2hsv(16, 128, 128, &x, &x, nullptr), VCA_LIB_ERR_NULL);
}

// A random NV12 picture: the 4:2:0 planar converter (both pixels of a pair on one chroma
// sample, as NV12 means) agrees with OpenCV within 2 for R and B; G within 3, as its two
// chroma terms are each rounded in the tables (negative terms toward zero). H and V of our
// HSV lie within 1 of OpenCV's where the colour is saturated enough for
// the hue to be stable (the reference HSV is OpenCV's of the tables' own RGB).
TEST(DlaColourPictures, AgreeWithOpenCv)
{
    const int w = 64, h = 48;
    const auto nv12 = readFixture("color_nv12.bin");
    const auto rgbRef = readFixture("color_rgb.bin");
    const auto hsvRef = readFixture("color_hsv.bin");
    ASSERT_EQ(nv12.size(), size_t(w * h * 3 / 2));
    ASSERT_EQ(rgbRef.size(), size_t(w * h * 3));
    ASSERT_EQ(hsvRef.size(), size_t(w * h * 3));
    std::vector<uint8_t> u(w * h / 4), v(w * h / 4);
    for (int i = 0; i < w * h / 4; ++i) {
        u[i] = nv12[w * h + 2 * i];
        v[i] = nv12[w * h + 2 * i + 1];
    }
    std::vector<uint8_t> r(w * h), g(w * h), b(w * h), hh(w * h), ss(w * h), vv(w * h);
    ASSERT_EQ(DLA_VCA_cvt_color_img(nv12.data(), u.data(), v.data(), r.data(), g.data(), b.data(), w, h,
                                    DLA_CVT_IMG_YUV420P_RGB),
              VCA_LIB_OK);
    ASSERT_EQ(DLA_VCA_cvt_color_img(nv12.data(), u.data(), v.data(), hh.data(), ss.data(), vv.data(), w, h,
                                    DLA_CVT_IMG_YUV420P_HSV),
              VCA_LIB_OK);
    int compared = 0;
    for (int i = 0; i < w * h; ++i) {
        ASSERT_LE(std::abs(r[i] - rgbRef[3 * i]), 2) << i;
        ASSERT_LE(std::abs(g[i] - rgbRef[3 * i + 1]), 3) << i;
        ASSERT_LE(std::abs(b[i] - rgbRef[3 * i + 2]), 2) << i;
        ASSERT_EQ(vv[i], hsvRef[3 * i + 2]) << i; // V is the largest of R, G, B
        const int vmax = std::max({r[i], g[i], b[i]});
        const int d = vmax - std::min({r[i], g[i], b[i]});
        // S follows the truncated reciprocal: d x (255 / V rounded down).
        EXPECT_EQ(ss[i], static_cast<uint8_t>(d * (DLA_div_table[vmax] >> 12))) << i;
        if (d >= 16) {
            int dh = std::abs(hh[i] - hsvRef[3 * i]);
            dh = std::min(dh, 180 - dh);
            ASSERT_LE(dh, 1) << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, w * h / 4);
}

TEST(DlaColourPictures, LayoutsPairsAndBorders)
{
    // 5 x 2 picture: an odd last pixel and, in the interleaved form, the second pixel of a
    // pair on the following chroma pair.
    const int w = 5, h = 2;
    const std::vector<uint8_t> y(w * h, 128);
    const GuardedBytes yy(y);
    const GuardedBytes uv(std::vector<uint8_t>{60, 200, 128, 128, 200}); // one chroma row of width bytes
    std::vector<uint8_t> r(w * h), g(w * h), b(w * h);
    ASSERT_EQ(DLA_VCA_cvt_YUV420MV2RGB_img(yy.data(), uv.data(), r.data(), g.data(), b.data(), w, h), VCA_LIB_OK);
    uint8_t er, eg, eb;
    DLA_VCA_cvt_color_pix(128, 60, 200, &er, &eg, &eb, DLA_CVT_YUV2RGB);
    EXPECT_EQ(r[0], er); // pixel 0: pair at byte 0
    DLA_VCA_cvt_color_pix(128, 128, 128, &er, &eg, &eb, DLA_CVT_YUV2RGB);
    EXPECT_EQ(r[1], er); // pixel 1: the following pair
    EXPECT_EQ(r[4], er); // the odd last pixel stays on the last pair of the row
    EXPECT_EQ(r[9], er);

    // Full-size planes: each pixel its own chroma; RGB back to YUV.
    const GuardedBytes fu(std::vector<uint8_t>(w * h, 90)), fv(std::vector<uint8_t>(w * h, 240));
    std::vector<uint8_t> y2(w * h), u2(w * h), v2(w * h);
    const std::vector<uint8_t> ly(w * h, 82);
    ASSERT_EQ(DLA_VCA_cvt_color_img(ly.data(), fu.data(), fv.data(), r.data(), g.data(), b.data(), w, h,
                                    DLA_CVT_IMG_YUV444_RGB),
              VCA_LIB_OK);
    EXPECT_EQ(r[9], 255);
    EXPECT_EQ(g[9], 0);
    ASSERT_EQ(DLA_VCA_cvt_color_img(r.data(), g.data(), b.data(), y2.data(), u2.data(), v2.data(), w, h,
                                    DLA_CVT_IMG_RGB_YUV444),
              VCA_LIB_OK);
    EXPECT_NEAR(y2[9], 82, 1);
    EXPECT_NEAR(v2[9], 240, 1);

    // 4:2:0 planes of an odd picture: chroma planes of (w / 2) x (h / 2) are all that is read.
    const int ow = 5, oh = 3;
    const GuardedBytes oy(std::vector<uint8_t>(ow * oh, 100));
    const GuardedBytes ou(std::vector<uint8_t>(2, 128)), ov(std::vector<uint8_t>(2, 128));
    std::vector<uint8_t> o0(ow * oh), o1(ow * oh), o2(ow * oh);
    EXPECT_EQ(DLA_VCA_cvt_color_img(oy.data(), ou.data(), ov.data(), o0.data(), o1.data(), o2.data(), ow, oh,
                                    DLA_CVT_IMG_YUV420P_HSV),
              VCA_LIB_OK);
    const GuardedBytes ouv(std::vector<uint8_t>(ow, 128));
    EXPECT_EQ(DLA_VCA_cvt_color_img(oy.data(), ouv.data(), nullptr, o0.data(), o1.data(), o2.data(), ow, oh,
                                    DLA_CVT_IMG_YUV420SP_HSV),
              VCA_LIB_OK);
    EXPECT_EQ(DLA_VCA_cvt_color_img(oy.data(), ouv.data(), nullptr, o0.data(), o1.data(), o2.data(), 1, 1,
                                    DLA_CVT_IMG_YUV420SP_RGB),
              VCA_LIB_ERR_PARAM);
    EXPECT_EQ(DLA_VCA_cvt_color_img(oy.data(), ou.data(), ov.data(), o0.data(), o1.data(), o2.data(), ow, oh, 20),
              VCA_LIB_ERR_PARAM);
}

} // namespace
