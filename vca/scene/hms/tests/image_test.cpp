// Image utilities: the two-pass cubic resize and the BGR conversion against OpenCV, the
// coefficient tables, the bilinear resize and down-sampling cases, the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "hms_image.h"
#include "hms_test_support.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& line)
{
    std::istringstream s(line);
    std::vector<uint8_t> v;
    int x;
    while (s >> x) {
        v.push_back(static_cast<uint8_t>(x));
    }
    return v;
}

TEST(HmsImage, CubicResizeAndColourMatchOpenCv)
{
    const auto lines = hmstest::read_lines(hmstest::fixture("image_ops.txt"));
    int resized = 0;
    for (size_t i = 0; i + 2 < lines.size() + 1; i += 3) {
        std::istringstream head(lines[i]);
        std::string kind;
        head >> kind;
        const std::vector<uint8_t> in = bytes_of(lines[i + 1]);
        const std::vector<uint8_t> want = bytes_of(lines[i + 2]);
        if (kind == "resize") {
            int sw, sh, dw, dh;
            head >> sw >> sh >> dw >> dh;
            std::vector<uint8_t> out(dw * dh), scratch(dw * sh);
            ASSERT_EQ(HMS_COM_img_resize_V2(in.data(), out.data(), scratch.data(), sw, sh, dw, dh), HMS_OK);
            ASSERT_EQ(out.size(), want.size());
            for (size_t k = 0; k < out.size(); ++k) {
                ASSERT_LE(std::abs(out[k] - want[k]), 2) << lines[i] << " at " << k;
            }
            ++resized;
        } else if (kind == "bgr") {
            int w, h;
            head >> w >> h;
            std::vector<uint8_t> out(3 * w * h);
            HMS_COM_yv12_to_bgr(out.data(), in.data(), in.data() + w * h, in.data() + w * h + w * h / 4, w, h);
            ASSERT_EQ(out.size(), want.size());
            for (size_t k = 0; k < out.size(); ++k) {
                ASSERT_LE(std::abs(out[k] - want[k]), 2) << "bgr at " << k;
            }
        }
    }
    EXPECT_EQ(resized, 5);
    uint8_t bgr[3];
    HMS_COM_yuv_to_bgr_pixel(16, 128, 128, bgr);
    EXPECT_EQ(bgr[0] + bgr[1] + bgr[2], 0);
    HMS_COM_yuv_to_bgr_pixel(235, 128, 128, bgr);
    EXPECT_EQ(bgr[0], 255);
    EXPECT_EQ(bgr[1], 255);
    EXPECT_EQ(bgr[2], 255);
}

TEST(HmsImage, Tables)
{
    EXPECT_EQ(hms_linear_coeff_tab[0][0], 0);
    EXPECT_EQ(hms_linear_coeff_tab[0][1], 1024);
    EXPECT_EQ(hms_linear_coeff_tab[300][0], 300);
    EXPECT_EQ(hms_cubic_coeff_tab[256][0], 900);
    EXPECT_EQ(hms_cubic_coeff_tab[256][1], -108);
    EXPECT_EQ(hms_cubic_coeff_tab[512][0], 608);
    EXPECT_EQ(hms_cubic_coeff_tab[512][1], -96);
    EXPECT_EQ(hms_cubic_coeff_tab[1023][0], 0);
    EXPECT_EQ(hms_cubic_coeff_tab[1023][1], 0);
    EXPECT_EQ(hms_cubic_coeff_tab[1024][0], 0);
    EXPECT_EQ(hms_cubic_coeff_tab[1024][1], 0);
}

TEST(HmsImage, BilinearResizeAndDownSampling)
{
    std::vector<uint8_t> src(16);
    for (int k = 0; k < 16; ++k) {
        src[k] = static_cast<uint8_t>(10 * k);
    }
    std::vector<uint8_t> small(4);
    ASSERT_EQ(HMS_COM_img_resize(src.data(), small.data(), 4, 4, 2, 2), HMS_OK);
    EXPECT_EQ(small, (std::vector<uint8_t>{0, 20, 80, 100})); // samples (0,0), (2,0), (0,2), (2,2)
    std::vector<uint8_t> big(64);
    ASSERT_EQ(HMS_COM_img_resize(src.data(), big.data(), 4, 4, 8, 8), HMS_OK);
    EXPECT_EQ(big[7], 30); // the last column reuses the border sample
    EXPECT_EQ(big[63], 150);
    EXPECT_EQ(big[1], 5);
    EXPECT_EQ(HMS_COM_img_resize(nullptr, big.data(), 4, 4, 8, 8), HMS_ERR_NULL);
    EXPECT_EQ(HMS_COM_img_resize(src.data(), big.data(), 4, 4, 0, 8), HMS_ERR_NULL);
    std::vector<uint8_t> scratch(64);
    EXPECT_EQ(HMS_COM_img_resize_V2(src.data(), big.data(), scratch.data(), 0, 4, 8, 8), HMS_ERR_NULL);
    EXPECT_EQ(HMS_COM_img_resize_V2(src.data(), big.data(), scratch.data(), 4, 4, 8, 0), HMS_ERR_NULL);
    // 4x4 down-sampling of eight rows gives one output row.
    std::vector<uint8_t> rows(8 * 8, 16), out(4, 0xEE);
    HMS_COM_down_sampling_4x4(out.data(), rows.data(), 8, 8);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[1], 16);
    EXPECT_EQ(out[2], 0xEE);
    const uint8_t quad[] = {1, 2, 3, 3};
    uint8_t q = 0;
    HMS_COM_down_sampling_2X2(&q, quad, 2, 2);
    EXPECT_EQ(q, 2);
}

} // namespace
