// Image utilities: the two-pass cubic resize and the BGR conversion against OpenCV, the
// coefficient tables, the bilinear resize and down-sampling cases, the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "hms_image.h"
#include "hms_test_support.h"

namespace {

// Numbers are read through an int because extracting straight into a uint8_t would take single
// characters, so "12" would give the codes of '1' and '2'. Reading stops at the first token that
// is not a number, and an empty line gives an empty vector.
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
        // A record is three lines: the head with the kind and the sizes, the input bytes, then the
        // expected bytes.
        std::istringstream head(lines[i]);
        std::string kind;
        head >> kind;
        const std::vector<uint8_t> in = bytes_of(lines[i + 1]);
        const std::vector<uint8_t> want = bytes_of(lines[i + 2]);
        if (kind == "resize") {
            int sw, sh, dw, dh;
            head >> sw >> sh >> dw >> dh;
            // The scratch has the output's width but the source's height, which is room for the
            // picture when only its width has been changed.
            std::vector<uint8_t> out(dw * dh), scratch(dw * sh);
            ASSERT_EQ(HMS_COM_img_resize_V2(in.data(), out.data(), scratch.data(), sw, sh, dw, dh), HMS_OK);
            ASSERT_EQ(out.size(), want.size());
            for (size_t k = 0; k < out.size(); ++k) {
                // Both bytes are promoted to int before the subtraction, so the difference can be
                // negative and abs sees it correctly. Two grey levels of difference are accepted.
                ASSERT_LE(std::abs(out[k] - want[k]), 2) << lines[i] << " at " << k;
            }
            ++resized;
        } else if (kind == "bgr") {
            int w, h;
            head >> w >> h;
            std::vector<uint8_t> out(3 * w * h);
            // The planes lie back to back: luma first, then two quarter-size planes. For 4 x 4
            // pixels they start at bytes 0, 16 and 20.
            HMS_COM_yv12_to_bgr(out.data(), in.data(), in.data() + w * h, in.data() + w * h + w * h / 4, w, h);
            ASSERT_EQ(out.size(), want.size());
            for (size_t k = 0; k < out.size(); ++k) {
                ASSERT_LE(std::abs(out[k] - want[k]), 2) << "bgr at " << k;
            }
        }
    }
    // A head of another kind is passed over without a failure, so this count proves that the
    // resize records really ran. The bgr records are not counted.
    EXPECT_EQ(resized, 5);
    uint8_t bgr[3];
    // With neutral chroma (128), luma 16 is black and 235 is white in video range. The bytes
    // cannot be negative, so a zero sum means that all three are zero.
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
    // The weights are fixed-point with 1024 standing for 1.0.
    EXPECT_EQ(hms_linear_coeff_tab[0][1], 1024);
    EXPECT_EQ(hms_linear_coeff_tab[300][0], 300);
    // The values follow the cubic kernel with a = -0.75, as in OpenCV. At 256/1024 = 0.25 the
    // inner weight is 0.8789 x 1024 = 900 and the outer one is -0.1055 x 1024 = -108.
    EXPECT_EQ(hms_cubic_coeff_tab[256][0], 900);
    EXPECT_EQ(hms_cubic_coeff_tab[256][1], -108);
    EXPECT_EQ(hms_cubic_coeff_tab[512][0], 608);
    EXPECT_EQ(hms_cubic_coeff_tab[512][1], -96);
    // The inner weight here is about 0.75 of a unit and the entry is 0, so the table is truncated,
    // not rounded.
    EXPECT_EQ(hms_cubic_coeff_tab[1023][0], 0);
    EXPECT_EQ(hms_cubic_coeff_tab[1023][1], 0);
    // Index 1024 is a distance of one whole sample, so the table needs 1025 rows and not 1024.
    EXPECT_EQ(hms_cubic_coeff_tab[1024][0], 0);
    EXPECT_EQ(hms_cubic_coeff_tab[1024][1], 0);
}

TEST(HmsImage, BilinearResizeAndDownSampling)
{
    // A 4 x 4 ramp where sample (x, y) holds 10 * (4y + x), so each value tells which position it
    // came from.
    std::vector<uint8_t> src(16);
    for (int k = 0; k < 16; ++k) {
        src[k] = static_cast<uint8_t>(10 * k);
    }
    std::vector<uint8_t> small(4);
    // Positions are scaled without a half-pixel shift: output (1,1) lands exactly on source (2,2),
    // which holds 100. Aligning pixel centres would blend the first output to 25 instead of 0.
    ASSERT_EQ(HMS_COM_img_resize(src.data(), small.data(), 4, 4, 2, 2), HMS_OK);
    EXPECT_EQ(small, (std::vector<uint8_t>{0, 20, 80, 100})); // samples (0,0), (2,0), (0,2), (2,2)
    std::vector<uint8_t> big(64);
    ASSERT_EQ(HMS_COM_img_resize(src.data(), big.data(), 4, 4, 8, 8), HMS_OK);
    EXPECT_EQ(big[7], 30); // the last column reuses the border sample
    // Output (7,7) lies at source (3.5, 3.5), past the last sample both ways, so it repeats
    // src[15].
    EXPECT_EQ(big[63], 150);
    // Output x = 1 lies at source 0.5, half way between 0 and 10.
    EXPECT_EQ(big[1], 5);
    EXPECT_EQ(HMS_COM_img_resize(nullptr, big.data(), 4, 4, 8, 8), HMS_ERR_NULL);
    // A zero size is reported with the same code as a null pointer.
    EXPECT_EQ(HMS_COM_img_resize(src.data(), big.data(), 4, 4, 0, 8), HMS_ERR_NULL);
    std::vector<uint8_t> scratch(64);
    EXPECT_EQ(HMS_COM_img_resize_V2(src.data(), big.data(), scratch.data(), 0, 4, 8, 8), HMS_ERR_NULL);
    EXPECT_EQ(HMS_COM_img_resize_V2(src.data(), big.data(), scratch.data(), 4, 4, 8, 0), HMS_ERR_NULL);
    // 4x4 down-sampling of eight rows gives one output row.
    std::vector<uint8_t> rows(8 * 8, 16), out(4, 0xEE);
    HMS_COM_down_sampling_4x4(out.data(), rows.data(), 8, 8);
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[1], 16);
    // The 0xEE fill is a guard: 8 / 4 = 2 bytes are written, and a second output row would
    // overwrite this one.
    EXPECT_EQ(out[2], 0xEE);
    const uint8_t quad[] = {1, 2, 3, 3};
    uint8_t q = 0;
    HMS_COM_down_sampling_2X2(&q, quad, 2, 2);
    // The mean is 9 / 4 = 2.25.
    EXPECT_EQ(q, 2);
}

} // namespace

namespace {

TEST(HmsImageOps, RegionResizeOutsideThePicture)
{
    // The output starts at 7, so zeros in the left columns prove that the resize writes them and
    // does not just skip them.
    std::vector<uint8_t> src(20 * 10, 100), dst(20 * 10, 7);
    // A region starting at x = -10 of a 20-wide picture, same size out: the left columns stay 0.
    ASSERT_EQ(PA_IMG_ResizeYUVC2(src.data(), 20, 10, 1, -10, 0, 20, 10, dst.data(), 20, 10), HMS_OK);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(dst[y * 20 + x], 0);
        }
        // Output column 15 is source column 5, inside the picture.
        EXPECT_EQ(dst[y * 20 + 15], 100);
    }
    // A region is refused only when nothing of it overlaps: this one starts just past the right
    // edge, and the one at -30 with width 20 ends at -10.
    EXPECT_EQ(PA_IMG_ResizeYUVC2(src.data(), 20, 10, 1, 20, 0, 5, 5, dst.data(), 5, 5), HMS_ERR_VALUE);
    EXPECT_EQ(PA_IMG_ResizeYUVC2(nullptr, 20, 10, 1, 0, 0, 5, 5, dst.data(), 5, 5), HMS_ERR_NULL);
    EXPECT_EQ(PA_IMG_ResizeYUVC2(src.data(), 20, 10, 1, -30, 0, 20, 5, dst.data(), 5, 5), HMS_ERR_VALUE);
}

TEST(HmsImageOps, ChromaLayoutsAndCopies)
{
    const std::vector<uint8_t> uv = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> planar(8), back(8);
    // The width of 4 counts bytes, not pairs. The first components of both rows come out before
    // any second component.
    HMS_UVU2UV(uv.data(), planar.data(), 4, 2);
    EXPECT_EQ(planar, (std::vector<uint8_t>{1, 3, 5, 7, 2, 4, 6, 8}));
    HMS_UV2UVU(planar.data(), back.data(), 4, 2);
    EXPECT_EQ(back, uv);
    // 2x2 averaging of interleaved chroma: two rows of two pairs each.
    const std::vector<uint8_t> rows = {10, 20, 30, 40, 50, 60, 70, 80};
    uint8_t first = 0, second = 0;
    // Two pairs a row and a pitch of 4 bytes; each component is averaged on its own, giving 40 and
    // 50.
    HMS_COM_down_sampling_2X2_NV12(&first, &second, rows.data(), 2, 2, 4);
    EXPECT_EQ(first, (10 + 30 + 50 + 70) / 4);
    EXPECT_EQ(second, (20 + 40 + 60 + 80) / 4);
    std::vector<uint8_t> padded = {1, 2, 3, 9, 4, 5, 6, 9}, packed(6);
    HMS_COM_copy_img_pitch(packed.data(), padded.data(), 3, 2, 4);
    EXPECT_EQ(packed, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    const HMS_INT_RECT r = {1, 0, 2, 2};
    std::vector<uint8_t> cut(4);
    // Row 0 gives bytes 1 and 2 and row 1 gives bytes 5 and 6, so the rectangle is x, y, width,
    // height and the pitch is 4.
    HMS_COM_abstract_roi_frame(padded.data(), cut.data(), 0, 0, 4, &r);
    EXPECT_EQ(cut, (std::vector<uint8_t>{2, 3, 5, 6}));
}

TEST(HmsImageOps, CropRectangles)
{
    const float head[4] = {0.5f, 0.2f, 0.05f, 0.1f}; // 48 x 54 px on 960 x 544
    HMS_INT_RECT out{};
    EXPECT_EQ(HMS_enlarge_hesh_rect_pr(head, &out, 960, 544), 1);
    // The box height is cut to whole pixels first: 0.1 x 544 = 54.4 gives 54, then 3.2 x 54 =
    // 172.8 gives 172 and a width of 86. Scaling 54.4 directly would give 174.
    EXPECT_EQ(out.h, static_cast<int32_t>(3.2f * 54));
    EXPECT_EQ(out.w, out.h / 2);
    const float empty[4] = {0.5f, 0.2f, 0.0f, 0.1f};
    EXPECT_EQ(HMS_enlarge_hesh_rect_pr(empty, &out, 960, 544), 0);
    // The rectangle still held a width of 86 from the first call, so a refused box must clear it.
    EXPECT_EQ(out.w, 0);
    const float ped[4] = {0.5f, 0.2f, 0.1f, 0.4f};
    EXPECT_EQ(HMS_enlarge_ped_rect_pr_V2(ped, &out, 960, 544), 1);
    EXPECT_EQ(out.w % 2, 0);
    EXPECT_EQ(out.h % 2, 0);
    EXPECT_EQ(HMS_enlarge_ped_rect_pr(ped, &out, 960, 544, 0.1f, 0.1f, 0), 1);
    EXPECT_EQ(out.x % 2, 0);
}

} // namespace

namespace {

TEST(HmsImageOps, RegionOfAnNv12PictureIntoAnother)
{
    hmstest::Frame src(64, 48, 80);
    // The bright block is exactly the region after rounding. Taking 33 columns from 16 or 17 would
    // reach column 48 and bring in the background of 80.
    for (int y = 8; y < 24; ++y) {
        for (int x = 16; x < 48; ++x) {
            src.data[y * 64 + x] = 200;
        }
    }
    src.image.timeStamp = 1234;
    hmstest::Frame dst(32, 16, 0);
    std::vector<uint8_t> s1(64 * 48), s2(64 * 48);
    const HMS_INT_RECT r = {17, 9, 33, 17}; // rounded to 16, 8, 32, 16
    ASSERT_EQ(HMS_COM_roi_resize_pitch_NV12(&src.image, &dst.image, &r, s1.data(), s2.data()), HMS_OK);
    EXPECT_EQ(dst.image.timeStamp, 1234u);
    for (int k = 0; k < 32 * 16; ++k) {
        ASSERT_EQ(dst.data[k], 200) << k;
    }
    EXPECT_EQ(dst.data[32 * 16], 128); // chroma stays flat
    ASSERT_EQ(HMS_COM_roi_resize_pitch_NV12_float(&src.image, &dst.image, &r, s1.data(), s2.data()), HMS_OK);
    EXPECT_EQ(dst.data[5], 200);
    const HMS_INT_RECT outside = {40, 40, 40, 40};
    // The region starts inside the 64 x 48 picture but runs to 80 x 80, and unlike
    // PA_IMG_ResizeYUVC2 this call does not pad it.
    EXPECT_EQ(HMS_COM_roi_resize_pitch_NV12(&src.image, &dst.image, &outside, s1.data(), s2.data()), HMS_ERR_VALUE);
    hmstest::Frame copy(64, 48, 0);
    // The destination comes first here, while the resize calls above take the source first.
    HMS_COM_copy_video_data(&copy.image, &src.image);
    EXPECT_EQ(copy.data, src.data);
    EXPECT_EQ(copy.image.luma, copy.data.data()); // keeps its own planes
}

} // namespace
