// The library's picture utilities and geometry operations outside the engine's own path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ped_library.h"

namespace {

// Each function is called directly on small hand-made buffers, without an engine handle, and the
// results are compared with values that can be worked out on paper. The caller owns all source,
// destination and scratch memory. Some results feed the next call: the converted I420 picture goes
// back to BGR, and the bounds made from a normalized rectangle are turned back into one.
TEST(RavuroLibrary, ColourConversions)
{
    // 2 x 2 BGR: grey, red, green, blue
    const uint8_t bgr[12] = {128, 128, 128, 0, 0, 255, 0, 255, 0, 255, 0, 0};
    // A 2 x 2 picture takes 4 luma bytes, then one U and one V byte.
    uint8_t i420[6];
    ASSERT_EQ(PED_IMP_rgb_to_yuv(bgr, 2, 2, i420), PED_OK);
    // Grey gives (28160 + 128) >> 8 = 110, plus 16 is 126.
    EXPECT_EQ(i420[0], ((66 * 128 + 129 * 128 + 25 * 128 + 128) >> 8) + 16);
    EXPECT_EQ(i420[1], ((66 * 255 + 128) >> 8) + 16);
    // Each pixel is converted and rounded first and the four results are averaged after: (128 + 90
    // + 54 + 240) / 4 = 128.
    const int u = ((((-38 * 128 - 74 * 128 + 112 * 128 + 128) >> 8) + 128) + (((-38 * 255 + 128) >> 8) + 128) +
                   (((-74 * 255 + 128) >> 8) + 128) + (((112 * 255 + 128) >> 8) + 128)) /
                  4;
    EXPECT_EQ(i420[4], u);
    uint8_t back[12];
    ASSERT_EQ(PED_IMP_yuv_to_rgb(i420, 2, 2, back), PED_OK);
    // The expected colours are computed from the converted bytes, not from the first picture,
    // because rounding and the shared chroma lose detail.
    const int c = 298 * (i420[0] - 16), d = i420[4] - 128, e = i420[5] - 128;
    EXPECT_EQ(back[0], std::clamp((c + 516 * d + 128) >> 8, 0, 255));
    EXPECT_EQ(back[2], std::clamp((c + 409 * e + 128) >> 8, 0, 255));
    EXPECT_EQ(PED_IMP_yuv_to_rgb(nullptr, 2, 2, back), PED_ERR_NULL);
}

TEST(RavuroLibrary, CutsConversionsAndDilations)
{
    std::vector<uint8_t> src(8 * 4);
    // Each byte holds its own offset, so the value at column x of row y is 8 * y + x.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i);
    uint8_t cut[4];
    ASSERT_EQ(PED_IMP_img_cut(src.data(), cut, 8, 0, 2, 1, 2, 2), PED_OK);
    // Column 2 of row 1 is 8 + 2 = 10, and the last byte of the 2 x 2 cut is 2 * 8 + 3 = 19.
    EXPECT_EQ(cut[0], 10);
    EXPECT_EQ(cut[3], 19);
    EXPECT_EQ(PED_IMP_img_cut(nullptr, cut, 8, 0, 0, 0, 1, 1), PED_ERR_NULL);
    const PED_ROI roi{1, 2, 2, 1};
    ASSERT_EQ(PED_frame_roi2(src.data(), cut, 8, 0, &roi), PED_OK);
    // The region starts at column 1 of row 2, so its second byte is 2 * 8 + 2 = 18.
    EXPECT_EQ(cut[1], 18);

    // NV12 4 x 2 with pitch 6 to packed I420
    std::vector<uint8_t> y(12, 0), uv(6, 0);
    // Rows are 4 pixels wide but 6 bytes apart; the two spare bytes must not reach the packed
    // picture.
    for (int i = 0; i < 4; ++i)
        y[i] = uint8_t(i + 1), y[6 + i] = uint8_t(i + 5);
    uv[0] = 100, uv[1] = 200, uv[2] = 101, uv[3] = 201;
    VCA_IMAGE img{};
    img.width = 4;
    img.height = 2;
    img.lumaPitch = img.chromaPitch = 6;
    img.luma = y.data();
    img.chroma = img.third = uv.data();
    uint8_t packed[12], scratch[8];
    ASSERT_EQ(PED_IMP_data_convert(&img, packed, scratch, 8), PED_OK);
    // The interleaved pairs are separated: both U bytes come first, then both V bytes.
    const uint8_t want[12] = {1, 2, 3, 4, 5, 6, 7, 8, 100, 101, 200, 201};
    EXPECT_EQ(std::memcmp(packed, want, 12), 0);
    // The picture has 4 chroma bytes, so a scratch of 3 is too small.
    EXPECT_EQ(PED_IMP_data_convert(&img, packed, scratch, 3), PED_ERR_SIZE);

    // The output starts at 7, so a 0 found later was really written.
    std::vector<uint8_t> in(6 * 6, 0), out(36, 7);
    in[2 * 6 + 2] = 1;
    PED_IMP_dilation_3x3(out.data(), in.data(), 6, 6, 0);
    EXPECT_EQ(out[1 * 6 + 1], 1);
    EXPECT_EQ(out[3 * 6 + 3], 1);
    EXPECT_EQ(out[4 * 6 + 4], 0);
    EXPECT_EQ(out[0], 0) << "border stays 0";
    // The last argument is a threshold that the neighbourhood's sum must exceed; one set pixel
    // gives a sum of 1.
    PED_IMP_dilation_3x3(out.data(), in.data(), 6, 6, 1);
    EXPECT_EQ(out[2 * 6 + 2], 0) << "a sum of 1 does not exceed 1";
    // The 5x5 form leaves its border alone, unlike the 3x3 form, so callers must set those bytes
    // themselves.
    std::vector<uint8_t> out5(36, 9);
    PED_IMP_dilation_5x5(out5.data(), in.data(), 6, 6, 0);
    EXPECT_EQ(out5[2 * 6 + 3], 1);
    EXPECT_EQ(out5[0], 9) << "outside the inner area: untouched";
}

TEST(RavuroLibrary, ForegroundPreparationAndRegionResize)
{
    std::vector<uint8_t> planes(192 * 112 * 3 / 2, 50), outY(192 * 112), i420(192 * 112 * 3 / 2), luma(192 * 112),
        mask(192 * 112), scratch(192 * 56);
    VCA_IMAGE img{};
    img.kind = 12;
    img.timeStamp = 77;
    img.width = 192;
    img.height = 112;
    img.lumaPitch = img.chromaPitch = 192;
    img.format = 5;
    img.luma = planes.data();
    img.chroma = img.third = planes.data() + 192 * 112;
    VCA_IMAGE out{};
    out.luma = outY.data();
    PED_FG_RECORD fg{0, 0, 0, 0, mask.data()};
    ASSERT_EQ(
        PED_IMP_FG_Process(&img, &out, i420.data(), luma.data(), 192, 112, 2, &fg, scratch.data(), int(scratch.size())),
        PED_OK);
    // Only out.luma was set before the call; the stamp and size are filled in from the input
    // image.
    EXPECT_EQ(out.timeStamp, 77u);
    EXPECT_EQ(out.width, 192);
    EXPECT_EQ(luma[500], 50);
    EXPECT_EQ(mask[0], 0);
    // Offset 193 is column 1 of row 1, the first pixel inside the border.
    EXPECT_EQ(mask[193], 1);
    EXPECT_EQ(
        PED_IMP_FG_Process(&img, &out, i420.data(), luma.data(), 96, 56, 2, &fg, scratch.data(), int(scratch.size())),
        PED_ERR_IMAGE);

    std::vector<uint8_t> dY(16 * 8), dUV(16 * 4), tmp(192 * 112), tmpc(192 * 112);
    VCA_IMAGE dst{};
    dst.width = 16;
    dst.height = 8;
    dst.lumaPitch = dst.chromaPitch = 16;
    dst.luma = dY.data();
    dst.chroma = dst.third = dUV.data();
    // The odd size 33 x 17 has no exact half for the chroma plane. The source is 50 throughout, so
    // the result is 50 however the samples fall.
    const PED_ROI roi{10, 10, 33, 17};
    ASSERT_EQ(PED_IMP_roi_resize_pitch_NV12(&img, &dst, &roi, tmp.data(), tmpc.data()), PED_OK);
    EXPECT_EQ(dY[50], 50);
    EXPECT_EQ(dUV[7], 50);
    // 180 + 40 passes the width of 192 and 100 + 40 the height of 112; such a region is refused,
    // not cut down.
    const PED_ROI outside{180, 100, 40, 40};
    EXPECT_EQ(PED_IMP_roi_resize_pitch_NV12(&img, &dst, &outside, tmp.data(), tmpc.data()), PED_ERR_SIZE);
}

TEST(RavuroLibrary, GeometryOperations)
{
    const PED_POINT_S a{0, 0}, b{10, 10}, c{0, 10}, d{10, 0}, e{20, 0}, f{30, 0};
    EXPECT_EQ(PED_COM_cross_line_detect(a, b, c, d, -1), 1);
    EXPECT_EQ(PED_COM_cross_line_detect(a, b, e, f, -1), 0);
    EXPECT_EQ(PED_COM_cross_line_detect(a, d, d, e, -1), 1) << "touching counts";
    EXPECT_EQ(PED_COM_cross_line_detect(a, b, c, d, 8), 0) << "c is about 7 from ab";
    // Swapping the ends of the second line gives the other direction code. Only the sum is
    // checked, so the test does not say which code belongs to which way.
    EXPECT_EQ(PED_COM_get_cross_direction(a, b, c, d) + PED_COM_get_cross_direction(a, b, d, c), 3);

    const PED_POINT_S square[4] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    int out = -1;
    EXPECT_EQ(PED_COM_polygon_cross_num({2, 2}, {0, 0}, square, 4, &out), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(PED_COM_polygon_cross_num({5, 5}, {-1, 0}, square, 4, &out) % 2, 1);
    // Both edges that meet at the vertex are counted. The count is even although (5, 5) is inside,
    // so parity alone does not settle this case.
    EXPECT_EQ(PED_COM_polygon_cross_num({5, 5}, {0, 0}, square, 4, &out), 2) << "through the vertex (2, 2)";
    EXPECT_EQ(out, 1);
    PED_BOUNDS bounds{};
    EXPECT_EQ(PED_COM_polygon_to_rect(square, 4, &bounds), 1);
    EXPECT_EQ(bounds.max_y, 8);

    // A blob is a centre and two half sizes: big covers 5..15 in both directions, inner 9..13 and
    // far 28..32.
    const PED_BLOB_S big{10, 10, 5, 5}, inner{11, 11, 2, 2}, far{30, 30, 2, 2};
    EXPECT_EQ(PED_COM_check_blob_intersect(&big, &inner), 1);
    EXPECT_EQ(PED_COM_check_blob_intersect(&big, &far), 0);
    EXPECT_EQ(PED_COM_check_blob_include(&big, &inner), 1);
    EXPECT_EQ(PED_COM_check_blob_include(&inner, &big), 0);
    EXPECT_EQ(PED_COM_check_blob_occlude(&big, &inner), 1);
    EXPECT_EQ(PED_COM_check_blob_out(&big, 40, 40), 0);
    // The right edge of far is 30 + 2 = 32, which reaches the width of 32.
    EXPECT_EQ(PED_COM_check_blob_out(&far, 32, 40), 1);
    const PED_BOUNDS p{0, 10, 0, 10}, q{5, 15, 20, 30}, r{30, 40, 30, 50};
    PED_BOUNDS o{};
    EXPECT_EQ(PED_COM_overlap_rect(&p, &q, &o), 0);
    EXPECT_EQ(o.max_x, 0);
    EXPECT_EQ(PED_COM_get_blob_distance(&p, &q), 10);
    // The gap is 20 in x and 20 in y and the result is 20, so the two gaps are not added.
    EXPECT_EQ(PED_COM_get_blob_distance(&p, &r), 20);
    const PED_RECT_F rect{0.25f, 0.5f, 0.25f, 0.25f};
    PED_COM_normalize_to_bound(&rect, 40, 20, &o);
    EXPECT_EQ(o.min_x, 10);
    EXPECT_EQ(o.max_x, 20);
    PED_RECT_F back{};
    PED_COM_bound_to_normalize(&o, 40, 20, &back);
    // Bounds include both end pixels, so 10..20 is 11 pixels wide and the width comes back as
    // 11/40 instead of the 10/40 it started from.
    EXPECT_FLOAT_EQ(back.width, 11.f / 40.f);

    std::vector<uint8_t> fgdata(20 * 20, 0);
    for (int x = 3; x <= 12; ++x)
        fgdata[5 * 20 + x] = 1;
    const PED_FG_RECORD fg{1, 0, 20, 20, fgdata.data()};
    // The blob covers x 2..14 and y 3..7, which holds the whole run of 10 set pixels; the line at
    // x 15 below misses both.
    const PED_BLOB_S blob{8, 5, 6, 2};
    EXPECT_EQ(PED_COM_cal_fg_num(&blob, &fg), 10);
    EXPECT_EQ(PED_EVT_fg_cross_rect_detect({8, 0}, {8, 19}, &blob, &fg), 1);
    EXPECT_EQ(PED_EVT_fg_cross_rect_detect({15, 0}, {15, 19}, &blob, &fg), 0);
}

} // namespace
