// Image helpers: bilinear resizing (copy, the small worked case, agreement with OpenCV,
// border reads inside the plane), the single interpolation, row cropping, region cut-outs
// and the planar colour writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "dla_image.h"
#include "fixture_file.h"
#include "guarded_bytes.h"

namespace {

TEST(DlaResize, CopyWorkedCaseAndInterpolation)
{
    std::vector<uint8_t> src(224 * 224), dst(224 * 224);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(DLA_img_resize(src.data(), dst.data(), 224, 224, 224, 224), 1);
    EXPECT_EQ(src, dst);

    const GuardedBytes small(std::vector<uint8_t>{0, 100, 100, 200});
    std::vector<uint8_t> out(16);
    ASSERT_EQ(DLA_img_resize(small.data(), out.data(), 2, 2, 4, 4), 1);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 50);      // (1, 0)
    EXPECT_EQ(out[4 + 1], 100); // (1, 1)
    EXPECT_EQ(out[3], 100);     // last column: the border repeats
    EXPECT_EQ(out[15], 200);

    const GuardedBytes row(std::vector<uint8_t>{10, 20});
    EXPECT_EQ(CLS_interpolate_linear(512, 0, row.data(), 2, 2, 1), 15);
    EXPECT_EQ(CLS_interpolate_linear(1024 + 512, 512, row.data(), 2, 2, 1), 20); // past the last column and row
    EXPECT_EQ(DLA_img_resize(nullptr, out.data(), 2, 2, 4, 4), 0);
}

TEST(DlaResize, AgreesWithOpenCvWarpAffine)
{
    const int sw = 37, sh = 29;
    const auto src = readFixture("resize_src.bin");
    ASSERT_EQ(src.size(), size_t(sw * sh));
    const GuardedBytes guarded(src);
    struct Case {
        const char* file;
        int dw, dh;
    };
    for (const Case c : {Case{"resize_up.bin", 80, 60}, Case{"resize_down.bin", 16, 12}}) {
        const auto ref = readFixture(c.file);
        ASSERT_EQ(ref.size(), size_t(c.dw * c.dh)) << c.file;
        std::vector<uint8_t> out(c.dw * c.dh);
        ASSERT_EQ(DLA_img_resize(guarded.data(), out.data(), sw, sh, c.dw, c.dh), 1);
        for (int i = 0; i < c.dw * c.dh; ++i)
            ASSERT_LE(std::abs(out[i] - ref[i]), 1) << c.file << " at " << i;
    }
    // The window form over the whole plane gives the same picture.
    std::vector<uint8_t> whole(80 * 60), window(80 * 60);
    DLA_img_resize(guarded.data(), whole.data(), sw, sh, 80, 60);
    ASSERT_EQ(DLA_roi_img_resize(guarded.data(), sw, 0, sw, 0, sh, window.data(), 0, 80, 60, sh), 1);
    EXPECT_EQ(whole, window);
    EXPECT_EQ(DLA_roi_img_resize(guarded.data(), sw, 0, sw + 1, 0, sh, window.data(), 0, 80, 60, sh), 0);
}

TEST(DlaCrop, RowsAndRegions)
{
    std::vector<uint8_t> plane(8 * 4);
    for (size_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> out(6);
    const DLA_REGION r{5, 2, 3, 2};
    ASSERT_EQ(DLA_AS_frame_roi2(plane.data(), out.data(), 8, 4, &r), 1);
    EXPECT_EQ(out, (std::vector<uint8_t>{21, 22, 23, 29, 30, 31}));
    const DLA_REGION outside{6, 2, 3, 2};
    EXPECT_EQ(DLA_AS_frame_roi2(plane.data(), out.data(), 8, 4, &outside), 0);

    // A 32 x 16 semi-planar picture; the right half cut out.
    std::vector<uint8_t> luma(32 * 16), chroma(32 * 8);
    for (size_t i = 0; i < luma.size(); ++i)
        luma[i] = static_cast<uint8_t>(i % 32);
    for (size_t i = 0; i < chroma.size(); ++i)
        chroma[i] = static_cast<uint8_t>(i % 2 == 0 ? 60 : 200);
    DLA_SP_PICTURE src{32, 16, 32, 32, luma.data(), chroma.data()};
    std::vector<uint8_t> y(256), u(64), v(64);
    DLA_P_PICTURE dst{0, 0, y.data(), u.data(), v.data()};
    const float region[4] = {0.5f, 0.0f, 0.5f, 1.0f};
    int w = 0, h = 0;
    ASSERT_EQ(DLA_roi(&src, &dst, region, &w, 1.0f, &h, 256), 1);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(dst.width, 16);
    EXPECT_EQ(y[0], 16);
    EXPECT_EQ(y[15], 31);
    EXPECT_EQ(u[0], 60);
    EXPECT_EQ(v[63], 200);
    const float tooWide[4] = {0.75f, 0.0f, 0.5f, 1.0f};
    EXPECT_EQ(DLA_roi(&src, &dst, tooWide, &w, 1.0f, &h, 256), 0);
}

TEST(DlaColourWriters, PlanesAndMeans)
{
    // A 2 x 2 mid-grey picture (Y 126 gives 128, 128, 128).
    std::vector<uint8_t> y(4, 126), u(1, 128), v(1, 128);
    const DLA_PLANES planes{y.data(), u.data(), v.data()};
    std::vector<float> f(12);
    DLA_yuv2rgb_sep_float_mean_scale(&planes, 0, 2, 0, 2, 2, f.data());
    EXPECT_EQ(f[0], 24.0f);
    EXPECT_EQ(f[4], 11.0f);
    EXPECT_EQ(f[8], 5.0f);
    DLA_yuv2rgb_sep(&planes, 0, 2, 0, 2, 2, f.data());
    EXPECT_EQ(f[3], 128.0f);

    // Red: plane 0 is B, plane 2 is R; frame-interleaved slots p x f + k.
    std::vector<uint8_t> ry(4, 82), ru(1, 90), rv(1, 240);
    const DLA_PLANES red{ry.data(), ru.data(), rv.data()};
    std::vector<uint8_t> c(12, 7);
    DLA_yuv2rgb_sep_char(&red, 0, 2, 0, 2, 2, c.data());
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[8], 255);
    std::vector<uint8_t> frames(24, 7);
    DLA_yuv2rgb_sep_char_ex(&red, 0, 2, 0, 2, 2, 1, 2, frames.data());
    EXPECT_EQ(frames[0], 7);                 // slot 0 (frame 0's B) untouched
    EXPECT_EQ(frames[4], 0);                 // slot 1: frame 1's B
    EXPECT_EQ(frames[(2 * 2 + 1) * 4], 255); // slot 5: frame 1's R
    std::vector<uint8_t> none(12, 7);
    DLA_yuv2rgb_sep_char(&red, 2, 2, 0, 2, 2, none.data());
    EXPECT_EQ(none, std::vector<uint8_t>(12, 7));
}

} // namespace
