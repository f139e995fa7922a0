/*
 * Runs the image conversion calls on small pictures in platform memory and compares both the
 * resulting bytes and the conversions recorded by the hdal_test_ layer with expected values. The
 * fixture brings up memory ids, the mode-channel map and the converter on CPU 0, then clears the
 * records, so counts start at zero in its tests. Source pictures come from Picture, which assumes
 * packed 4:2:0, or from LayoutPicture, which follows the frame rule for any layout. Results are
 * checked against a bilinear model written here or against what a packed NV12 frame gives.
 * Converter, mode-channel map and hardware records are process-wide state, put back after each
 * test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "address_word.h"
#include "basecore_testing.h"
#include "dsputil_testing.h"
#include "reset_after_each_test.h"
#include "basecore.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "hdal_test_control.h"
#include "log_capture.h"
#include "wait_until.h"

namespace {

// The start-up tests below depend on this: they expect ai_util_initConvert to fail because no map
// exists for its key, which would not hold if the map or the converter of an earlier fixture test
// were still in place.
void resetImageService()
{
    dsputil_testing_resetConvert();
    bas_testing_resetModeChan();
    hdal_test_reset();
}
VEZ_RESET_AFTER_EACH_TEST(resetImageService);

constexpr uint32_t kYuv420 = AI_VCA_YUV_PLANAR_420; // platform code 1: semi-planar 4:2:0

// A 4:2:0 picture in platform memory.
class Picture {
public:
    // EXPECT is used for the allocation because the ASSERT macros of googletest return from the
    // function, which a constructor does not permit. A failed allocation is therefore reported,
    // but the test body goes on.
    Picture(uint32_t w, uint32_t h) : w_(w), h_(h)
    {
        // Luma rows plus interleaved chroma rows, the latter rounded up for an odd height: 240x135
        // takes 240 * 135 + 240 * 68 = 48720 bytes. Rows are as long as the width, with no
        // padding.
        size_ = w * h + w * ((h + 1) / 2);
        EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, size_, 64, 1, "test"), 0);
    }
    ~Picture() { DspVcaFreeMem(phys_, virt_); }
    // The destructor frees the block, so a copy would free it a second time.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    uint8_t* y() const { return static_cast<uint8_t*>(virt_); }
    // Chroma starts right behind the last luma row; widening to size_t first keeps the product
    // from being formed in 32 bits.
    uint8_t* uv() const { return y() + size_t{w_} * h_; }
    // The address cut to its low 32 bits, the form the tests pass to ai_util_scale and compare
    // with outPhy of a recorded push. frame() hands out the whole pointer instead.
    uint32_t phys() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(phys_)); }
    uint32_t w() const { return w_; }
    uint32_t h() const { return h_; }
    uint32_t size() const { return size_; }

    // The record names plane 0 alone; chroma addresses, frameLayout and videoRect stay zero from
    // the value-initialisation, and tests that need them set them afterwards. It borrows the
    // memory, so the Picture has to outlive every use of it.
    DSP_VCA_PROC_BUF frame(uint32_t format = kYuv420) const
    {
        DSP_VCA_PROC_BUF buf{};
        buf.pDataVir[0] = virt_;
        buf.pDataPhy[0] = phys_;
        buf.width = w_;
        buf.height = h_;
        buf.stride = w_;
        buf.pixelFormat = format;
        buf.ddrId = 0;
        return buf;
    }

    // Luma a[x] + b[y] from two tables; chroma constant.
    void fill(const std::vector<int>& a, const std::vector<int>& b, uint8_t u = 90, uint8_t v = 170)
    {
        // Both tables repeat when they are shorter than the picture, and they must not be empty,
        // since their size is the divisor of the remainder. The clamp keeps a sum from wrapping in
        // the byte: 200 + 100 becomes 255, not 44.
        for (uint32_t row = 0; row < h_; ++row)
            for (uint32_t x = 0; x < w_; ++x)
                y()[size_t{row} * w_ + x] =
                    static_cast<uint8_t>(std::clamp(a[x % a.size()] + b[row % b.size()], 0, 255));
        // Steps over U, V pairs, so the number of chroma bytes has to be even, which any even
        // width gives.
        for (uint32_t i = 0; i < w_ * ((h_ + 1) / 2); i += 2) {
            uv()[i] = u;
            uv()[i + 1] = v;
        }
    }

private:
    uint32_t w_, h_, size_;
    void* phys_ = nullptr;
    void* virt_ = nullptr;
};

// Values swing around 64 by the amplitude, so an amplitude of 60 gives 4 to 124 and two tables
// added stay below 256. The long period makes neighbouring pixels nearly equal, which keeps the
// result of two filter passes close to that of one.
std::vector<int> smooth_wave(uint32_t n, double period, double amplitude)
{
    std::vector<int> values(n);
    for (uint32_t i = 0; i < n; ++i)
        values[i] = static_cast<int>(std::lround(64 + amplitude * std::sin(2 * M_PI * i / period)));
    return values;
}

// A repeatable pattern with strong steps between neighbours, for tests where a shift of one pixel
// must show. Entries are 0 to 127, so two of them add up to at most 254 and fill() never clips
// them. With seed 1, entry 1 is 37 + 11 + 1 = 49.
std::vector<int> texture(uint32_t n, int seed)
{
    std::vector<int> values(n);
    for (uint32_t i = 0; i < n; ++i)
        values[i] = static_cast<int>((i * 37 + seed * 11 + (i * i) % 23) % 128);
    return values;
}

// Plain bilinear scaling of a luma region, sample centres aligned, edges repeated.
std::vector<uint8_t> bilinear(const uint8_t* plane, uint32_t stride, uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch,
                              uint32_t dw, uint32_t dh)
{
    // The result is packed, dw bytes to a row, whatever stride the source plane has. cx, cy, cw
    // and ch choose the region; samples outside it are never read, even where the plane has more
    // pixels.
    std::vector<uint8_t> out(size_t{dw} * dh);
    const auto px = [&](uint32_t x, uint32_t y) { return double(plane[size_t{cy + y} * stride + cx + x]); };
    for (uint32_t y = 0; y < dh; ++y) {
        // The 0.5 terms map pixel centre to pixel centre, and make the arithmetic floating point
        // before the division. From 1080 to 135 lines, row 0 lands on 0.5 * 8 - 0.5 = 3.5, the
        // mean of source rows 3 and 4. When enlarging, the first position would be negative, and
        // the clamp moves it to 0.
        const double fy = std::clamp((y + 0.5) * ch / dh - 0.5, 0.0, ch - 1.0);
        const auto y0 = static_cast<uint32_t>(fy);
        // On the last row of the region y0 + 1 would lie outside it; the row is used twice
        // instead.
        const uint32_t y1 = std::min(y0 + 1, ch - 1);
        for (uint32_t x = 0; x < dw; ++x) {
            const double fx = std::clamp((x + 0.5) * cw / dw - 0.5, 0.0, cw - 1.0);
            const auto x0 = static_cast<uint32_t>(fx);
            const uint32_t x1 = std::min(x0 + 1, cw - 1);
            // Blend along x in the two rows first, then between the rows, rounding once at the end
            // so that no error builds up between the steps.
            const double top = px(x0, y0) * (1 - (fx - x0)) + px(x1, y0) * (fx - x0);
            const double bottom = px(x0, y1) * (1 - (fx - x0)) + px(x1, y1) * (fx - x0);
            out[size_t{y} * dw + x] = static_cast<uint8_t>(std::lround(top * (1 - (fy - y0)) + bottom * (fy - y0)));
        }
    }
    return out;
}

// Walks both pictures as one run of bytes, so the expected picture must have the same width as
// this one and no more rows. A picture written with a longer stride needs its own loop, as in the
// video rectangle test.
int max_luma_difference(const Picture& picture, const std::vector<uint8_t>& expected)
{
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(int{picture.y()[i]} - int{expected[i]}));
    return worst;
}

// A snapshot in the order the conversions were pushed: in a two-pass conversion entry 0 is the
// pass into the intermediate picture and entry 1 the pass out of it.
std::vector<HDAL_TEST_PUSH> pushes()
{
    std::vector<HDAL_TEST_PUSH> all(hdal_test_push_count());
    for (uint32_t i = 0; i < all.size(); ++i)
        hdal_test_get_push(i, &all[i]);
    return all;
}

// The set-up the public start-up makes on CPU 0: memory ids, the mode-channel map of the
// converter, then the converter.
class ImageService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setCpuId(0);
        // The map has to exist before the converter starts, because ai_util_initConvert draws its
        // positions from it under this key; without it the start-up fails, as the start-up tests
        // show.
        ASSERT_EQ(bas_modechan_init(AI_UTIL_CONVERT_MODCHAN_KEY, AI_UTIL_CONVERT_PATHS, 0), 0);
        ASSERT_EQ(ai_util_initConvert(), 0);
        // Whatever the start-up recorded or logged is dropped here, so that exact push and message
        // counts in the tests refer to their own calls.
        hdal_test_reset();
        log.clear();
    }

    // Scales whole picture to whole picture: strides equal the widths, both sides use the same
    // format code, and the two pointer arguments stay null. Tests of bad strides or formats call
    // ai_util_scale directly.
    int32_t scale(const Picture& src, const Picture& dst)
    {
        return ai_util_scale(src.phys(), src.w(), src.h(), src.w(), kYuv420, nullptr, dst.phys(), dst.w(), dst.h(),
                             dst.w(), kYuv420, nullptr);
    }

    // Built before SetUp runs, so it also captures the start-up messages; that is why SetUp clears
    // it.
    LogCapture log;
};

TEST_F(ImageService, UhdToSmallTakesTwoPassesThroughTheIntermediatePicture)
{
    // 3840 / 300 = 12.8 and 2160 / 200 = 10.8 both exceed the factor of 8 that one pass can do, so
    // an intermediate picture is needed.
    Picture src(3840, 2160);
    Picture dst(300, 200);
    src.fill(smooth_wave(3840, 1400, 60), smooth_wave(2160, 1100, 50));
    ASSERT_EQ(scale(src, dst), 0);

    EXPECT_TRUE(log.contains("need double scale 3840 2160 300 200"));
    EXPECT_TRUE(log.contains("double scale end"));
    const auto all = pushes();
    // A fatal check, because the entries are indexed right below.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].crop.w, 3840u);
    // The expected intermediate size is an eighth of the source rounded up to a multiple of 16:
    // 3840 / 8 = 480 fits as it is, 2160 / 8 = 270 becomes 272.
    EXPECT_EQ(all[0].window.w, 480u);
    EXPECT_EQ(all[0].window.h, 272u);
    EXPECT_EQ(all[1].inDim.w, 480u);
    EXPECT_EQ(all[1].inDim.h, 272u);
    // The second pass must read exactly where the first one wrote, and with the size the first one
    // produced.
    EXPECT_EQ(all[1].inPhy, all[0].outPhy);
    EXPECT_EQ(all[1].window.w, 300u);
    EXPECT_EQ(all[1].outPhy, dst.phys());

    // Two passes sample other source pixels than the single bilinear step of the model, hence a
    // tolerance of 3 here against 1 for single-pass scaling.
    EXPECT_LE(max_luma_difference(dst, bilinear(src.y(), 3840, 0, 0, 3840, 2160, 300, 200)), 3);
    // Constant chroma has to survive both passes unchanged, and U and V must not change places.
    EXPECT_EQ(dst.uv()[0], 90);
    EXPECT_EQ(dst.uv()[1], 170);
}

TEST_F(ImageService, RatioOfExactlyEightIsOnePass)
{
    // 1920 / 240 and 1080 / 135 are both exactly 8, the last ratio that still goes through in one
    // pass. The odd destination height also exercises a chroma plane of 68 rows.
    Picture src(1920, 1080);
    Picture dst(240, 135);
    // A rough texture is used here, unlike in the two-pass test: with one pass the unit has to hit
    // the same source positions as the model.
    src.fill(texture(1920, 1), texture(1080, 2));
    ASSERT_EQ(scale(src, dst), 0);
    EXPECT_EQ(hdal_test_push_count(), 1u);
    // This text is part of both the start and the end message of a two-pass conversion, so neither
    // may appear.
    EXPECT_FALSE(log.contains("double scale"));
    EXPECT_LE(max_luma_difference(dst, bilinear(src.y(), 1920, 0, 0, 1920, 1080, 240, 135)), 1);
}

TEST_F(ImageService, LargestTwoPassPictureAndRefusals)
{
    // passes is the number of pushes expected; 0 stands for a request that is refused before the
    // unit sees it. message is looked for in the log in either case.
    struct Case {
        uint32_t sw, sh, dw, dh;
        uint32_t passes;
        const char* message;
    };
    // The limits come from two passes of 8 each. 4096 / 64 = 64 is just allowed, 4100 / 64 is
    // slightly more and 640 / 9 is about 71, so both are refused by ratio. 4112 to 128 is a ratio
    // of about 32 and is still refused, this time because of the width of the source itself.
    const std::vector<Case> cases = {
        {4096, 4096, 64, 64, 2, "need double scale 4096 4096 64 64"},
        {4100, 4096, 64, 64, 0, "over scale ability w 64 4100 h 64 4096"},
        {4112, 4096, 128, 128, 0, "stVpssInCrop.win.rect.w 4112 stVpssInCrop.win.rect.h 4096 error"},
        {640, 480, 9, 8, 0, "over scale ability w 9 640 h 8 480"},
        // Fewer than 8 lines: the intermediate picture is still 16 lines high.
        {1000, 4, 100, 4, 2, "need double scale 1000 4 100 4"},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so that the push count and the messages belong to this case alone.
        hdal_test_reset();
        log.clear();
        Picture src(c.sw, c.sh);
        Picture dst(c.dw, c.dh);
        const int32_t ret = scale(src, dst);
        EXPECT_TRUE(log.contains(c.message)) << c.sw << "x" << c.sh;
        EXPECT_EQ(hdal_test_push_count(), c.passes) << c.sw << "x" << c.sh;
        // A refusal must also leave the parameters of the source in the log, not just an error
        // code.
        if (c.passes == 0) {
            EXPECT_LT(ret, 0);
            EXPECT_TRUE(log.contains("ai_util_setConvertParam error"));
            EXPECT_TRUE(log.contains("srcVpssParam id 0 px 1 phy"));
        } else {
            EXPECT_EQ(ret, 0);
        }
    }
}

TEST_F(ImageService, SecondPassThatWouldNeedTwoPassesIsRefusedWithoutDeadlock)
{
    // 192 into 3: the intermediate is 32 wide, more than 8 times the 3 of the destination.
    Picture src(192, 192);
    // 192 / 3 = 64 is still within the overall limit, so the request passes the first check. The
    // first pass makes 192 / 8 = 24, rounded up to 32, and 32 / 3 is above 8, so the refusal comes
    // only at the second pass, while the intermediate buffer is in use.
    Picture dst(3, 3);
    EXPECT_LT(scale(src, dst), 0);
    EXPECT_TRUE(log.contains("over scale ability w 3 32 h 3 32"));
    EXPECT_TRUE(log.contains("ai_util_setConvertParam err 0x"));
    // The closing message is expected on the failure path as well, which shows that the two-pass
    // conversion ran to its end and did not leave early.
    EXPECT_TRUE(log.contains("double scale end"));

    // The intermediate buffer was given back: another two-pass conversion goes through.
    Picture big(1024, 512);
    // 1024 / 64 and 512 / 32 are both 16, so this conversion needs the intermediate buffer too; a
    // one-pass conversion here would prove nothing about it.
    Picture small(64, 32);
    EXPECT_EQ(scale(big, small), 0);
}

TEST_F(ImageService, ScaleChecksItsArguments)
{
    Picture src(64, 32);
    Picture dst(32, 16);
    // The source stride of 48 is shorter than the width of 64; the call further down has a
    // destination stride of 16 for a width of 32. Either one is enough for a refusal.
    EXPECT_EQ(ai_util_scale(src.phys(), 64, 32, 48, kYuv420, nullptr, dst.phys(), 32, 16, 32, kYuv420, nullptr), -1);
    EXPECT_TRUE(log.contains("stride not support src w 64 s 48 dst w 32 s 32"));
    EXPECT_EQ(ai_util_scale(src.phys(), 64, 32, 64, kYuv420, nullptr, dst.phys(), 32, 16, 16, kYuv420, nullptr), -1);
    // The unit keeps the chroma order: a V-first picture cannot become a U-first one.
    EXPECT_EQ(ai_util_scale(src.phys(), 64, 32, 64, AI_VCA_YUV_SEMIPLANAR_VU_420, nullptr, dst.phys(), 32, 16, 32,
                            kYuv420, nullptr),
              -1);
    EXPECT_TRUE(log.contains("chroma order not support src format 6 dst format 3"));
    // A zero address and, in the next call, a zero height. Both log their parameters under the
    // same heading, and the count of 2 also shows that the stride and chroma order refusals above
    // do not use that message.
    EXPECT_EQ(ai_util_scale(0, 64, 32, 64, kYuv420, nullptr, dst.phys(), 32, 16, 32, kYuv420, nullptr), -1);
    EXPECT_EQ(ai_util_scale(src.phys(), 64, 0, 64, kYuv420, nullptr, dst.phys(), 32, 16, 32, kYuv420, nullptr), -1);
    EXPECT_EQ(log.count("phySrcAddr:"), 2u);
    // Checked before the heap address below, because that call does get as far as the push
    // function.
    EXPECT_EQ(hdal_test_push_count(), 0u);

    // An address the platform does not know fails in the converter and is logged.
    std::vector<uint8_t> heap(64 * 48);
    // Ordinary heap memory, cut to 32 bits like any other address passed here. It passes the
    // argument checks, since it is not zero, and fails when it is pushed.
    const auto heapAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data()));
    EXPECT_LT(ai_util_scale(heapAddress, 64, 32, 64, kYuv420, nullptr, dst.phys(), 32, 16, 32, kYuv420, nullptr), 0);
    EXPECT_TRUE(log.contains("hd_videoproc_push_in_buf err"));
}

TEST_F(ImageService, SubPictureRegions)
{
    // The first four numbers are the rectangle asked for, expected is the crop that the unit must
    // be given.
    struct Case {
        uint32_t x, y, w, h;
        HD_URECT expected;
    };
    // Positions go down and sizes go up to the grid of 16, and the crop is at least 64x64. In the
    // second row y 500 becomes 496 and the height 10 becomes 16; the missing 48 lines are split
    // evenly around it, so y is 496 - 24 = 472. The same step would put x at 1864, but 1864 + 64
    // passes the right edge at 1920, hence 1856.
    const std::vector<Case> cases = {
        {5, 5, 10, 10, {0, 0, 64, 64}},
        {1900, 500, 10, 10, {1856, 472, 64, 64}},   // moved left at the right edge
        {100, 100, 300, 200, {96, 96, 304, 208}},   // grid of 16
        {2000, 1070, 50, 50, {1856, 1016, 64, 64}}, // starting outside: pulled back inside
        {0, 0, 5000, 5000, {0, 0, 1920, 1080}},
    };
    Picture src(1920, 1080);
    for (const auto& c : cases) {
        hdal_test_reset();
        // The destination is allocated with the adjusted size, not the size asked for, because
        // that is what gets written.
        Picture dst(c.expected.w, c.expected.h);
        DSP_VCA_PROC_BUF from = src.frame();
        DSP_VCA_PROC_BUF to = dst.frame();
        // Zero width and height ask for the crop at its own size; the call writes the size it
        // chose back into the record, which is checked at the end of the loop.
        to.width = to.height = 0; // learn the crop's size
        uint32_t rect[4] = {c.x, c.y, c.w, c.h};
        ASSERT_EQ(ai_util_getSubPic_U(&from, rect, &to), 0) << c.x << "," << c.y;
        HDAL_TEST_PUSH push{};
        ASSERT_EQ(hdal_test_get_push(0, &push), 0);
        EXPECT_EQ(push.crop.x, c.expected.x) << c.x << "," << c.y;
        EXPECT_EQ(push.crop.y, c.expected.y) << c.x << "," << c.y;
        EXPECT_EQ(push.crop.w, c.expected.w) << c.x << "," << c.y;
        EXPECT_EQ(push.crop.h, c.expected.h) << c.x << "," << c.y;
        // The caller learns the real size from here alone, as it may differ from the rectangle:
        // 300x200 comes back as 304x208.
        EXPECT_EQ(to.width, c.expected.w);
        EXPECT_EQ(to.height, c.expected.h);
    }
}

TEST_F(ImageService, SubPictureOfAFrameSmallerThanTheMinimumTakesTheWholeFrame)
{
    // Both sides are below the minimum of 64, so the crop cannot be grown to it. It stops at the
    // frame's own 48x32 instead of reaching outside.
    Picture src(48, 32);
    Picture dst(48, 32);
    DSP_VCA_PROC_BUF from = src.frame();
    DSP_VCA_PROC_BUF to = dst.frame();
    to.width = to.height = 0;
    uint32_t rect[4] = {10, 10, 8, 8};
    ASSERT_EQ(ai_util_getSubPic_U(&from, rect, &to), 0);
    HDAL_TEST_PUSH push{};
    ASSERT_EQ(hdal_test_get_push(0, &push), 0);
    EXPECT_EQ(push.crop.x, 0u);
    EXPECT_EQ(push.crop.w, 48u);
    EXPECT_EQ(push.crop.h, 32u);
}

TEST_F(ImageService, FractionalSubPictureClampsTheCallersRectangle)
{
    // The rectangle is given as fractions of the frame. The destination keeps its size of 64x64
    // here, unlike in the tests that set it to zero, so the crop is scaled to that size.
    Picture src(1920, 1080);
    Picture dst(64, 64);
    DSP_VCA_PROC_BUF from = src.frame();
    DSP_VCA_PROC_BUF to = dst.frame();
    // x lies beyond the frame and y before it. x is cut to 0.99, which gives 0.99 * 1920 = 1900.8,
    // so pixel 1900.
    float rect[4] = {1.2f, -0.5f, 0.1f, 0.05f};
    ASSERT_EQ(ai_util_getSubPic(&from, rect, &to), 0);
    // The clamped values are written back into the caller's array, so a caller that reuses the
    // array sees the corrected ones. The width was in range and stays as it was.
    EXPECT_FLOAT_EQ(rect[0], 0.99f);
    EXPECT_FLOAT_EQ(rect[1], 0.0f);
    EXPECT_FLOAT_EQ(rect[2], 0.1f);
    HDAL_TEST_PUSH push{};
    ASSERT_EQ(hdal_test_get_push(0, &push), 0);
    EXPECT_EQ(push.crop.x, 1856u); // 1900 -> 1888, cut to 32 wide, grown to 64 inside the frame
    EXPECT_EQ(push.crop.w, 64u);
    EXPECT_EQ(push.crop.y, 0u);
    EXPECT_EQ(push.crop.h, 64u); // 54 -> 64
    EXPECT_EQ(push.window.w, 64u);
}

TEST_F(ImageService, SubPictureCopiesTheRegionAtItsOwnSize)
{
    // Nothing is scaled here, so the copy must match byte for byte and no tolerance is given.
    Picture src(256, 128);
    src.fill(texture(256, 3), texture(128, 4));
    // Adjacent chroma bytes differ by 7 modulo 256, so a swap of U and V or a shift by one byte
    // would be noticed; the constant chroma from fill() would hide a shift by whole pairs. 128
    // lines have 64 chroma rows of 256 bytes.
    for (uint32_t i = 0; i < 256 * 64; ++i)
        src.uv()[i] = static_cast<uint8_t>(i * 7);
    Picture dst(96, 64);
    DSP_VCA_PROC_BUF from = src.frame();
    DSP_VCA_PROC_BUF to = dst.frame();
    to.width = to.height = 0;
    uint32_t rect[4] = {32, 16, 90, 64}; // 90 wide becomes 96 on the 16-pixel grid
    ASSERT_EQ(ai_util_getSubPic_U(&from, rect, &to), 0);
    ASSERT_EQ(to.width, 96u);
    ASSERT_EQ(to.height, 64u);
    // ASSERT stops at the first wrong pixel, where EXPECT could print thousands of lines for one
    // shifted picture.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            ASSERT_EQ(dst.y()[y * 96 + x], src.y()[(y + 16) * 256 + x + 32]) << x << "," << y;
    // Half the rows, so the vertical offset of 16 becomes 8. The horizontal one stays 32, since 16
    // chroma pairs take 32 bytes.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            ASSERT_EQ(dst.uv()[y * 96 + x], src.uv()[(y + 8) * 256 + x + 32]) << x << "," << y;
}

TEST_F(ImageService, VideoFrameScaleFillsTheTopLeftOfTheVideoRectangle)
{
    Picture src(640, 360);
    src.fill(texture(640, 5), texture(360, 6));
    Picture dst(352, 192);
    // A value to recognise bytes that the conversion must not touch, checked at the right of and
    // below the scaled picture.
    std::memset(dst.y(), 0xEE, dst.size());
    DSP_VCA_PROC_BUF from = src.frame();
    DSP_VCA_PROC_BUF to = dst.frame();
    // width and height give the size of the scaled picture, videoRect the larger area around it.
    // The rows still lie 352 bytes apart, the stride that frame() put into the record.
    to.width = 320;
    to.height = 180;
    to.videoRect = {0, 0, 352, 192};
    ASSERT_EQ(ai_util_videoFrameScale(&from, &to), 0);
    HDAL_TEST_PUSH push{};
    ASSERT_EQ(hdal_test_get_push(0, &push), 0);
    EXPECT_EQ(push.window.w, 320u);
    // The recorded background has the size of the video rectangle, while the window has the size
    // of the scaled picture.
    EXPECT_EQ(push.bg.w, 352u);
    EXPECT_EQ(push.bg.h, 192u);
    const auto expected = bilinear(src.y(), 640, 0, 0, 640, 360, 320, 180);
    int worst = 0;
    // Compared by hand, because the destination rows are 352 bytes apart and those of the model
    // 320.
    for (uint32_t y = 0; y < 180; ++y)
        for (uint32_t x = 0; x < 320; ++x)
            worst = std::max(worst, std::abs(int{dst.y()[y * 352 + x]} - int{expected[y * 320 + x]}));
    EXPECT_LE(worst, 1);
    // Column 320 of row 0 is the first byte right of the picture; offset 180 * 352 is the first
    // byte of the row below it.
    EXPECT_EQ(dst.y()[320], 0xEE);
    EXPECT_EQ(dst.y()[180 * 352], 0xEE);

    EXPECT_EQ(ai_util_videoFrameScale(nullptr, &to), -1);
    EXPECT_TRUE(log.contains("FUNC:ai_util_videoFrameScale pSrcBuf:"));
}

// Frames are read by the layout their record names (the framework's decoded frames, a host's
// pictures): a sub-picture of the left half and the whole frame scaled down keep blue on the
// left and red on the right, written as NV12, or NV21 from a V-first frame, as the
// destination's record then says.
TEST_F(ImageService, FramesAreReadByTheLayoutTheirRecordNames)
{
    // code goes into pixelFormat and layout into frameLayout; written is the layout the
    // destination's record must name afterwards. Two rows share code 3 and differ only in their
    // layout, so the code cannot be what decides the chroma order.
    struct Case {
        const char* name;
        uint32_t code;
        uint32_t layout;
        uint32_t written;
    };
    const Case cases[] = {
        {"decoded stream frame", 3, DSP_VCA_LAYOUT_YUV420_SP_UV, DSP_VCA_LAYOUT_YUV420_SP_UV},
        {"decoded JPEG picture", 15, DSP_VCA_LAYOUT_YUV422_SP_UV, DSP_VCA_LAYOUT_YUV420_SP_UV},
        {"host NV21", 3, DSP_VCA_LAYOUT_YUV420_SP_VU, DSP_VCA_LAYOUT_YUV420_SP_VU},
        {"host planar 4:2:2", 1, DSP_VCA_LAYOUT_YUV422_PLANAR, DSP_VCA_LAYOUT_YUV420_SP_UV},
    };
    constexpr uint32_t kW = 128;
    constexpr uint32_t kH = 64;
    constexpr uint8_t kBlue[2] = {200, 80}; // U, V
    constexpr uint8_t kRed[2] = {80, 200};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* phy = nullptr;
        void* vir = nullptr;
        // Two bytes per pixel hold the largest case, 4:2:2; a 4:2:0 frame uses three quarters of
        // the block.
        ASSERT_EQ(DspVcaAllocMem(&phy, &vir, kW * kH * 2, 64, 1, "layout"), 0);
        DSP_VCA_PROC_BUF src{};
        src.pDataVir[0] = vir;
        src.pDataPhy[0] = phy;
        src.width = src.stride = kW;
        src.height = kH;
        src.pixelFormat = c.code;
        src.frameLayout = c.layout;
        DSP_VCA_FRAME_VIEW view{};
        // The view gives the address, row length and step of the chroma planes, so the loop below
        // writes any of the layouts without a case for each. The 0 selects virtual addresses,
        // which is what allows writing through them.
        ASSERT_EQ(dsp_vca_frameView(&src, 0, &view), 0);
        std::memset(vir, 100, kW * kH);
        // 64 chroma rows for 4:2:2, 32 for 4:2:0. A chroma sample covers two pixels across, so the
        // change from blue to red at sample 32 lies at pixel 64, the middle of the frame.
        for (uint32_t y = 0; y < (kH >> view.chromaShiftY); ++y)
            for (uint32_t x = 0; x < kW / 2; ++x) {
                const uint8_t* colour = x < kW / 4 ? kBlue : kRed;
                const size_t at = size_t{y} * view.chromaStride + size_t{x} * view.chromaStep;
                reinterpret_cast<uint8_t*>(view.u)[at] = colour[0];
                reinterpret_cast<uint8_t*>(view.v)[at] = colour[1];
            }

        Picture half(64, 64);
        DSP_VCA_PROC_BUF left = half.frame(3);
        // Covers pixels 32 to 95, so the change of colour falls on pixel 32 of the crop.
        uint32_t rect[4] = {32, 0, 64, 64}; // the middle: blue, then red
        ASSERT_EQ(ai_util_getSubPic_U(&src, rect, &left), 0);
        Picture small(64, 32);
        DSP_VCA_PROC_BUF whole = small.frame(3);
        // The area equals the picture's own size here, so nothing is left free around the scaled
        // frame.
        whole.videoRect = {0, 0, 64, 32};
        ASSERT_EQ(ai_util_videoFrameScale(&src, &whole), 0);

        // Reads through the layout the record names after the conversion, so a record that named
        // the wrong chroma order would fail here even if the bytes were right. An ASSERT inside
        // the lambda leaves the lambda only, not the test.
        const auto expectColour = [](const DSP_VCA_PROC_BUF& frame, uint32_t x, uint32_t y, const uint8_t* colour) {
            DSP_VCA_FRAME_VIEW v{};
            ASSERT_EQ(dsp_vca_frameView(&frame, 0, &v), 0);
            uint8_t yuv[3];
            dsp_vca_viewSample(&v, x, y, yuv);
            EXPECT_NEAR(yuv[1], colour[0], 2) << "U at " << x << "," << y;
            EXPECT_NEAR(yuv[2], colour[1], 2) << "V at " << x << "," << y;
        };
        EXPECT_EQ(left.frameLayout, c.written);
        // The sampled points keep well away from the change of colour, where filtering mixes the
        // two. In the crop, 16 and 48 are source pixels 48 and 80; in the frame halved to 64 wide,
        // 8 and 56 stem from around 16 and 112.
        expectColour(left, 16, 32, kBlue);
        expectColour(left, 48, 32, kRed);
        EXPECT_EQ(whole.frameLayout, c.written);
        expectColour(whole, 8, 16, kBlue);
        expectColour(whole, 56, 16, kRed);
        DspVcaFreeMem(phy, vir);
    }
}

// A picture in any layout the frame rule names, in platform memory: luma a texture of x and
// y, chroma a function of x alone (so that 4:2:2 and 4:2:0 pictures hold the same colours),
// rows of `stride` bytes, the chroma after the luma or in a buffer of its own.
class LayoutPicture {
public:
    static constexpr uint32_t kW = 128;
    static constexpr uint32_t kH = 64;
    // Values run from 40 to 209. Padding is filled with 0x11, which is 17, so a row read with the
    // wrong stride brings in a value that no pixel has.
    static uint8_t luma(uint32_t x, uint32_t y) { return static_cast<uint8_t>(40 + (x * 7 + y * 13 + x * y) % 170); }
    // A flat area up to sample 23, then a ramp: U goes from 108 to 186 while V falls from 172 to
    // 94. The jump between the two makes a horizontal shift visible.
    static uint8_t u(uint32_t cx) { return static_cast<uint8_t>(cx < 24 ? 200 : 60 + cx * 2); }
    static uint8_t v(uint32_t cx) { return static_cast<uint8_t>(cx < 24 ? 80 : 220 - cx * 2); }

    // Allocates one block, or two when the chroma lies apart, and fills it through the record that
    // frame() later returns.
    LayoutPicture(uint32_t layout, uint32_t stride, bool chromaApart) : layout_(layout), stride_(stride)
    {
        record_.width = kW;
        record_.height = kH;
        record_.stride = stride;
        record_.frameLayout = layout;
        // The same code for every layout, so a test can pass only if frameLayout is what the
        // conversion goes by. Tests that need another code set it in their copy.
        record_.pixelFormat = 2;
        const uint32_t lumaBytes = stride * kH;
        // The chroma size is what remains of the whole picture after the luma: packed 4:2:0 takes
        // 12288 bytes, so 12288 - 8192 = 4096.
        const uint32_t chromaBytes = static_cast<uint32_t>(dsp_vca_layoutBytes(layout, stride, kH)) - lumaBytes;
        EXPECT_EQ(DspVcaAllocMem(&phy_[0], &vir_[0], lumaBytes + (chromaApart ? 0 : chromaBytes), 64, 1, "luma"), 0);
        if (chromaApart)
            EXPECT_EQ(DspVcaAllocMem(&phy_[1], &vir_[1], chromaBytes, 64, 1, "chroma"), 0);
        std::memset(vir_[0], 0x11, lumaBytes); // what lies past the width of a row
        uint32_t offsets[3];
        dsp_vca_layoutOffsets(layout, stride, kH, offsets);
        // The offsets count from the start of the picture. For chroma in its own buffer the luma
        // size has to come off first, or the planes would be placed a whole luma plane too far.
        // Plane 0 is left out of that subtraction, which would wrap below zero.
        for (int p = 0; p < 3; ++p) {
            const uint32_t fromChroma = offsets[p] - (p == 0 ? 0 : lumaBytes);
            auto* vbase = static_cast<uint8_t*>(chromaApart && p > 0 ? vir_[1] : vir_[0]);
            auto* pbase = static_cast<uint8_t*>(chromaApart && p > 0 ? phy_[1] : phy_[0]);
            const uint32_t at = chromaApart && p > 0 ? fromChroma : offsets[p];
            // Virtual and physical addresses get the same offset, so both kinds name the same byte
            // of a plane.
            record_.pDataVir[p] = vbase + at;
            record_.pDataPhy[p] = pbase + at;
        }
        DSP_VCA_FRAME_VIEW view{};
        EXPECT_EQ(dsp_vca_frameView(&record_, 0, &view), 0);
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x)
                reinterpret_cast<uint8_t*>(view.y)[size_t{y} * stride + x] = luma(x, y);
        // Writes U and V at the step of the view: 2 bytes apart in interleaved chroma, 1 in
        // planar. In the 4:2:2 layouts every luma row has its own chroma row with the same
        // content.
        for (uint32_t y = 0; y < (kH >> view.chromaShiftY); ++y)
            for (uint32_t cx = 0; cx < kW / 2; ++cx) {
                const size_t at = size_t{y} * view.chromaStride + size_t{cx} * view.chromaStep;
                reinterpret_cast<uint8_t*>(view.u)[at] = u(cx);
                reinterpret_cast<uint8_t*>(view.v)[at] = v(cx);
            }
    }
    ~LayoutPicture()
    {
        // The second block exists only when the chroma was placed apart, so its null entry is
        // skipped.
        for (int i = 0; i < 2; ++i)
            if (vir_[i] != nullptr)
                DspVcaFreeMem(phy_[i], vir_[i]);
    }
    // Owns up to two blocks that the destructor frees, so it must not be copied. The records from
    // frame() are plain copies that point into it and are valid as long as it lives.
    LayoutPicture(const LayoutPicture&) = delete;
    LayoutPicture& operator=(const LayoutPicture&) = delete;

    // The frame record; the chroma address left out when it follows the luma.
    DSP_VCA_PROC_BUF frame(bool chromaAddressGiven = true) const
    {
        DSP_VCA_PROC_BUF f = record_;
        // Clears planes 1 and 2 in both address kinds, leaving the luma address to derive them
        // from. This is meaningful only when the chroma follows the luma, since nothing in the
        // record would lead to a separate buffer.
        if (!chromaAddressGiven)
            for (int p = 1; p < 3; ++p)
                f.pDataVir[p] = f.pDataPhy[p] = nullptr;
        return f;
    }

private:
    uint32_t layout_;
    uint32_t stride_;
    DSP_VCA_PROC_BUF record_{};
    void* phy_[2] = {};
    void* vir_[2] = {};
};

// Y, U and V of every pixel of a converted picture, read by the layout its record names.
std::vector<uint8_t> samples(const DSP_VCA_PROC_BUF& converted)
{
    DSP_VCA_PROC_BUF f = converted;
    // Takes the rows as packed, whatever stride the record carries, so it fits destinations
    // without padding, such as a Picture whose record has its own width.
    f.stride = f.width;
    DSP_VCA_FRAME_VIEW view{};
    // An unreadable record gives an empty result. max_difference counts that as the worst
    // mismatch, so it cannot pass for equal.
    if (dsp_vca_frameView(&f, 0, &view) != 0)
        return {};
    // Three bytes for each pixel, row by row. Pixels that share a chroma sample repeat it, which
    // gives pictures of the same size the same length whatever their chroma layout.
    std::vector<uint8_t> all;
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            uint8_t yuv[3];
            dsp_vca_viewSample(&view, x, y, yuv);
            all.insert(all.end(), yuv, yuv + 3);
        }
    return all;
}

int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // 256 is more than two bytes can differ, so a wrong size or an empty picture fails at any
    // tolerance. Two empty pictures count as a failure too.
    if (a.size() != b.size() || a.empty())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
    return worst;
}

// The sub-picture, the frame scaled into a video rectangle, the frame scaled to a size and
// its ARGB picture, of one frame: each read as its record then says.
struct Conversions {
    // sub, scaled and sized hold Y, U and V of each pixel as samples() returns them; argb holds
    // the raw four bytes per pixel and stays empty when the call was refused.
    std::vector<uint8_t> sub, scaled, sized, argb;
    // Kept instead of checked in convert_all, because a refusal is the right answer for V-first
    // frames.
    int32_t argbResult = 0;
};

Conversions convert_all(const DSP_VCA_PROC_BUF& frame)
{
    Conversions out;
    // A copy, because the calls take a pointer to a record they may change and the caller's frame
    // is const.
    DSP_VCA_PROC_BUF src = frame;
    Picture crop(64, 48);
    DSP_VCA_PROC_BUF sub = crop.frame(3);
    sub.width = sub.height = 0;
    uint32_t rect[4] = {16, 8, 64, 48};
    EXPECT_EQ(ai_util_getSubPic_U(&src, rect, &sub), 0);
    out.sub = samples(sub);

    Picture half(64, 32);
    DSP_VCA_PROC_BUF scaled = half.frame(3);
    scaled.videoRect = {0, 0, 64, 32};
    EXPECT_EQ(ai_util_videoFrameScale(&src, &scaled), 0);
    out.scaled = samples(scaled);

    // 128x64 into 48x32 shrinks the width by about 2.67 and the height by 2, so the two directions
    // have to be scaled separately. The target size is taken from width and height of the record.
    Picture sized(48, 32);
    DSP_VCA_PROC_BUF toSize = sized.frame(3);
    EXPECT_EQ(ai_util_scaleFrame(&src, &toSize), 0);
    out.sized = samples(toSize);

    void* phy = nullptr;
    void* vir = nullptr;
    EXPECT_EQ(DspVcaAllocMem(&phy, &vir, LayoutPicture::kW * LayoutPicture::kH * 4, 64, 1, "argb"), 0);
    // Only the physical address is given; the picture comes out in the size of the source, so the
    // block holds four bytes for each source pixel.
    DSP_VCA_PROC_BUF argb{};
    argb.pDataPhy[0] = phy;
    out.argbResult = ai_util_yuvToRgb(&src, &argb);
    if (out.argbResult == 0) {
        const auto* bytes = static_cast<const uint8_t*>(vir);
        // Copied out before the block is freed below.
        out.argb.assign(bytes, bytes + LayoutPicture::kW * LayoutPicture::kH * 4);
    }
    DspVcaFreeMem(phy, vir);
    return out;
}

// Every layout a frame may come in gives the packed NV12 frame's pictures: the same luma and
// colours in every sub-picture, scaled frame and ARGB picture (a V-first frame's written V
// first, as its record says; the graphics engine refuses it).
TEST_F(ImageService, EveryLayoutConvertsAsPackedNv12Does)
{
    constexpr uint32_t kW = LayoutPicture::kW;
    // stride and chromaApart shape the memory, chromaAddressGiven what the record says about it.
    // Together they separate a frame that lies in an unusual way from one that is merely described
    // with fewer addresses.
    struct Case {
        const char* name;
        uint32_t layout;
        uint32_t stride;
        bool chromaApart;
        bool chromaAddressGiven;
    };
    const Case cases[] = {
        {"NV21", DSP_VCA_LAYOUT_YUV420_SP_VU, kW, false, true},
        {"I420", DSP_VCA_LAYOUT_YUV420_PLANAR, kW, false, true},
        {"I420, chroma addresses left out", DSP_VCA_LAYOUT_YUV420_PLANAR, kW, false, false},
        {"I422", DSP_VCA_LAYOUT_YUV422_PLANAR, kW, false, true},
        {"NV16", DSP_VCA_LAYOUT_YUV422_SP_UV, kW, false, true},
        {"NV61", DSP_VCA_LAYOUT_YUV422_SP_VU, kW, false, true},
        {"NV12, chroma address left out", DSP_VCA_LAYOUT_YUV420_SP_UV, kW, false, false},
        {"NV12, long rows", DSP_VCA_LAYOUT_YUV420_SP_UV, kW + 32, false, true},
        {"NV21, long rows, chroma apart", DSP_VCA_LAYOUT_YUV420_SP_VU, kW + 16, true, true},
        {"I420, long rows, chroma apart", DSP_VCA_LAYOUT_YUV420_PLANAR, kW + 64, true, true},
        {"I422, chroma apart", DSP_VCA_LAYOUT_YUV422_PLANAR, kW, true, true},
        {"NV16, long rows, chroma apart", DSP_VCA_LAYOUT_YUV422_SP_UV, kW + 16, true, true},
        {"NV12, chroma apart", DSP_VCA_LAYOUT_YUV420_SP_UV, kW, true, true},
    };
    // The reference: packed NV12 with the same luma and colours as the frames in the table. It is
    // converted once and compared with each case.
    const LayoutPicture packed(DSP_VCA_LAYOUT_YUV420_SP_UV, kW, false);
    const Conversions expected = convert_all(packed.frame());
    // Fatal, because without a reference ARGB picture the comparisons below would have nothing to
    // measure against.
    ASSERT_EQ(expected.argbResult, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayoutPicture picture(c.layout, c.stride, c.chromaApart);
        const Conversions got = convert_all(picture.frame(c.chromaAddressGiven));
        // One step of difference is allowed for rounding, since chroma of 4:2:2 frames is brought
        // to half the rows on the way. ARGB gets two, as the colour conversion can enlarge such a
        // step.
        EXPECT_LE(max_difference(got.sub, expected.sub), 1) << "sub-picture";
        EXPECT_LE(max_difference(got.scaled, expected.scaled), 1) << "frame scaled into its video rectangle";
        EXPECT_LE(max_difference(got.sized, expected.sized), 1) << "frame scaled to a size";
        if (dsp_vca_layoutIsVFirst(c.layout)) {
            EXPECT_EQ(got.argbResult, -1);
        } else {
            ASSERT_EQ(got.argbResult, 0);
            EXPECT_LE(max_difference(got.argb, expected.argb), 2) << "ARGB";
        }
    }
}

// What the unit cannot read is refused and nothing is converted: macroblocks, rows shorter
// than the width, planar 4:2:0 without its virtual addresses.
TEST_F(ImageService, UnreadableFramesAreRefused)
{
    // One readable frame is the base, and each record below changes it in one respect, so the
    // refusal can be traced to that change.
    const LayoutPicture picture(DSP_VCA_LAYOUT_YUV420_PLANAR, LayoutPicture::kW, false);
    DSP_VCA_PROC_BUF macroblocks = picture.frame();
    macroblocks.pixelFormat = 11;
    macroblocks.frameLayout = DSP_VCA_LAYOUT_YUV420_MB;
    DSP_VCA_PROC_BUF shortRows = picture.frame();
    shortRows.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    // 128 - 16 = 112, the number expected in the message.
    shortRows.stride = LayoutPicture::kW - 16;
    DSP_VCA_PROC_BUF noVirtual = picture.frame();
    // The physical addresses stay, so the frame is still fully named for the hardware; it is the
    // missing virtual ones that must lead to the refusal.
    for (auto& p : noVirtual.pDataVir)
        p = nullptr;
    const std::pair<DSP_VCA_PROC_BUF, const char*> cases[] = {
        {macroblocks, "frame layout 7 (pixel format 11) not readable"},
        {shortRows, "frame stride 112 shorter than its width 128"},
        {noVirtual, "planar 4:2:0 frame without a virtual address"},
    };
    // Taken by value, since the array is const and the calls need a record they may write to.
    for (auto [frame, message] : cases) {
        SCOPED_TRACE(message);
        log.clear();
        Picture dst(64, 64);
        DSP_VCA_PROC_BUF to = dst.frame(3);
        to.videoRect = {0, 0, 64, 64};
        uint32_t rect[4] = {0, 0, 64, 64};
        EXPECT_EQ(ai_util_getSubPic_U(&frame, rect, &to), -1);
        EXPECT_EQ(ai_util_videoFrameScale(&frame, &to), -1);
        EXPECT_EQ(ai_util_scaleFrame(&frame, &to), -1);
        // Each of the three calls has to log the reason itself, once.
        EXPECT_EQ(log.count(message), 3u);
    }
    EXPECT_EQ(hdal_test_push_count(), 0u);
}

// Planar chroma lies where a host writing rows of half the stride (rounded down) puts it, and
// an odd last luma row has chroma rows of its own; a V plane left unnamed follows the U plane.
TEST(FrameRule, PlanarChromaLiesWhereHalfRowsPutIt)
{
    // u, v and bytes are counted from the first luma byte; bytes is the size of the whole picture.
    struct Case {
        uint32_t layout, width, stride, height;
        uint32_t u, v;
        uint64_t bytes;
    };
    // In the first row half of the stride 639 is 319, so U starts at 639 * 358 = 228762, takes 319
    // * 179 = 57101 bytes, V starts at 285863 and the picture ends at 342964. In the second row
    // the 359 lines need 180 chroma rows. In interleaved layouts U and V are one byte apart, and
    // the chroma rows have the full stride, odd or not.
    const Case cases[] = {
        {DSP_VCA_LAYOUT_YUV420_PLANAR, 638, 639, 358, 639 * 358, 639 * 358 + 319 * 179, 639 * 358 + 2 * 319 * 179},
        {DSP_VCA_LAYOUT_YUV420_PLANAR, 640, 640, 359, 640 * 359, 640 * 359 + 320 * 180, 640 * 359 + 2 * 320 * 180},
        {DSP_VCA_LAYOUT_YUV422_PLANAR, 1918, 1919, 1080, 1919 * 1080, 1919 * 1080 + 959 * 1080,
         1919 * 1080 + 2 * 959 * 1080},
        {DSP_VCA_LAYOUT_YUV420_SP_UV, 640, 640, 359, 640 * 359, 640 * 359 + 1, 640 * 359 + 640 * 180},
        {DSP_VCA_LAYOUT_YUV420_SP_VU, 638, 639, 358, 639 * 358 + 1, 639 * 358, 639 * 358 + 639 * 179},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "layout " << c.layout << " " << c.width << "x" << c.height << " stride " << c.stride);
        uint32_t offsets[3];
        dsp_vca_layoutOffsets(c.layout, c.stride, c.height, offsets);
        EXPECT_EQ(offsets[1], c.u);
        EXPECT_EQ(offsets[2], c.v);
        EXPECT_EQ(dsp_vca_layoutBytes(c.layout, c.stride, c.height), c.bytes);
        // A record that names the luma alone, and one that names U alone: the view finds the
        // planes where the offsets put them.
        DSP_VCA_PROC_BUF frame{};
        frame.width = c.width;
        frame.height = c.height;
        frame.stride = c.stride;
        frame.frameLayout = c.layout;
        // An invented address: computing a view must not touch the memory behind it, as there is
        // none.
        frame.pDataVir[0] = reinterpret_cast<void*>(uintptr_t{0x100000});
        for (const bool uNamed : {false, true}) {
            // For interleaved chroma, plane 1 names the start of the pairs. In a V-first picture
            // that is the V byte, one below U, so the smaller of the two offsets is taken.
            frame.pDataVir[1] = uNamed ? reinterpret_cast<void*>(uintptr_t{0x100000} + std::min(c.u, c.v)) : nullptr;
            DSP_VCA_FRAME_VIEW view{};
            ASSERT_EQ(dsp_vca_frameView(&frame, 0, &view), 0);
            EXPECT_EQ(view.u, 0x100000u + c.u);
            EXPECT_EQ(view.v, 0x100000u + c.v);
        }
    }
    // Half rows too short for an odd width's chroma: no plane rule.
    DSP_VCA_PROC_BUF odd{};
    // 637 pixels need 319 chroma samples to a row, but half of the stride 637 is 318. With a
    // stride of 638 the half row is 319 and the same picture becomes readable.
    odd.width = odd.stride = 637;
    odd.height = 358;
    odd.frameLayout = DSP_VCA_LAYOUT_YUV420_PLANAR;
    odd.pDataVir[0] = reinterpret_cast<void*>(uintptr_t{0x100000});
    DSP_VCA_FRAME_VIEW view{};
    EXPECT_EQ(dsp_vca_frameView(&odd, 0, &view), -1);
    odd.stride = 638;
    EXPECT_EQ(dsp_vca_frameView(&odd, 0, &view), 0);
}

// A chroma plane named by one kind of address is found through it: at its distance from the
// luma in the other space, or where the reader's map puts it; never behind the luma.
TEST(FrameRule, ChromaNamedByOneKindIsFoundThroughIt)
{
    // Turns plain numbers into pointers. No memory is behind them, so this test too covers address
    // arithmetic alone.
    const auto at = [](uintptr_t a) { return reinterpret_cast<void*>(a); };
    DSP_VCA_PROC_BUF frame{};
    frame.width = frame.stride = 640;
    frame.height = 360;
    frame.pDataVir[0] = at(0x10000000);
    frame.pDataPhy[0] = at(0x80000000);
    DSP_VCA_FRAME_VIEW view{};

    frame.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_VU; // V-first plane apart, named virtually
    frame.pDataVir[1] = at(0x10400000);
    // The 1 asks for physical addresses while the chroma is named virtually. It lies 0x400000
    // behind the virtual luma, so the same distance is added to the physical one: 0x80400000,
    // where V comes first and U follows one byte later.
    ASSERT_EQ(dsp_vca_frameView(&frame, 1, &view), 0);
    EXPECT_EQ(view.v, 0x80400000u);
    EXPECT_EQ(view.u, 0x80400001u);

    frame.frameLayout = DSP_VCA_LAYOUT_YUV420_PLANAR; // I420 apart, named physically
    // The virtual address left from the case above has to go, or it would name the plane directly
    // and the way through the physical address would not be tested.
    frame.pDataVir[1] = nullptr;
    frame.pDataPhy[1] = at(0x80400000);
    frame.pDataPhy[2] = at(0x80500000);
    // The opposite direction: 0x80400000 and 0x80500000 lie 0x400000 and 0x500000 behind the
    // physical luma, which leads to 0x10400000 and 0x10500000.
    ASSERT_EQ(dsp_vca_frameView(&frame, 0, &view), 0);
    EXPECT_EQ(view.u, 0x10400000u);
    EXPECT_EQ(view.v, 0x10500000u);
    // Knows the V plane only and returns 0 for any other address, so a single view has to use the
    // map for one plane and fall back on the distance for the other.
    const DSP_VCA_ADDRESS_MAP map = [](uintptr_t other, int toPhysical) -> uintptr_t {
        return toPhysical == 0 && other == 0x80500000u ? 0x20000000u : 0u;
    };
    ASSERT_EQ(dsp_vca_frameViewMapped(&frame, 0, map, &view), 0);
    EXPECT_EQ(view.u, 0x10400000u); // the map does not know it: by its distance
    EXPECT_EQ(view.v, 0x20000000u);

    // The physical luma address is still there, but luma is not derived from the other kind as
    // chroma is.
    frame.pDataVir[0] = nullptr; // no luma of the kind read: no picture
    EXPECT_EQ(dsp_vca_frameView(&frame, 0, &view), -1);
}

// A picture of every layout and placement in the frame rule, made by ai_util_framePicture,
// copied (region of the picture's size) and scaled: the packed NV12 frame's picture, U first,
// with the frame's times.
TEST_F(ImageService, FramePictureOfEveryLayoutIsPackedNv12s)
{
    constexpr uint32_t kW = LayoutPicture::kW;
    // Says which addresses of planes 1 and 2 stay in the record; the luma keeps both. None is
    // combined only with chroma that follows the luma, because a separate buffer could not be
    // found without an address.
    enum class Names { Both, VirtualOnly, PhysicalOnly, None };
    struct Case {
        const char* name;
        uint32_t layout;
        uint32_t stride;
        bool chromaApart;
        Names names;
    };
    // NV12 with full addresses has to stay first: its results become the reference for the rows
    // after it.
    const Case cases[] = {
        {"NV12", DSP_VCA_LAYOUT_YUV420_SP_UV, kW, false, Names::Both},
        {"NV21", DSP_VCA_LAYOUT_YUV420_SP_VU, kW, false, Names::Both},
        {"I420", DSP_VCA_LAYOUT_YUV420_PLANAR, kW, false, Names::Both},
        {"I422", DSP_VCA_LAYOUT_YUV422_PLANAR, kW, false, Names::Both},
        {"NV16", DSP_VCA_LAYOUT_YUV422_SP_UV, kW, false, Names::Both},
        {"NV61", DSP_VCA_LAYOUT_YUV422_SP_VU, kW, false, Names::Both},
        {"NV12 long rows", DSP_VCA_LAYOUT_YUV420_SP_UV, kW + 64, false, Names::Both},
        {"NV12 odd stride", DSP_VCA_LAYOUT_YUV420_SP_UV, kW + 1, false, Names::Both},
        {"I420 odd stride, chroma unnamed", DSP_VCA_LAYOUT_YUV420_PLANAR, kW + 1, false, Names::None},
        {"I422 odd stride, chroma unnamed", DSP_VCA_LAYOUT_YUV422_PLANAR, kW + 3, false, Names::None},
        {"NV12 apart by virtual address", DSP_VCA_LAYOUT_YUV420_SP_UV, kW, true, Names::VirtualOnly},
        {"NV21 apart by virtual address", DSP_VCA_LAYOUT_YUV420_SP_VU, kW + 1, true, Names::VirtualOnly},
        {"I420 apart by physical addresses", DSP_VCA_LAYOUT_YUV420_PLANAR, kW, true, Names::PhysicalOnly},
        {"NV61 apart by physical address", DSP_VCA_LAYOUT_YUV422_SP_VU, kW + 16, true, Names::PhysicalOnly},
    };
    // w and h are the size of the picture to be made, region is x, y, width and height within the
    // frame.
    struct Reading {
        uint32_t w, h;
        uint32_t region[4];
    };
    const Reading readings[] = {
        {kW, 48, {0, 0, kW, 48}},  // the top rows as they are
        {96, 48, {16, 8, 96, 48}}, // a region as it is
        {80, 40, {0, 0, kW, 64}},  // scaled
        {64, 64, {32, 0, 64, 64}}, // a region scaled
    };
    // One entry for each reading, filled during the first case.
    std::vector<std::vector<uint8_t>> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LayoutPicture picture(c.layout, c.stride, c.chromaApart);
        DSP_VCA_PROC_BUF frame = picture.frame();
        for (int p = 1; p < 3; ++p) {
            if (c.names == Names::VirtualOnly || c.names == Names::None)
                frame.pDataPhy[p] = nullptr;
            if (c.names == Names::PhysicalOnly || c.names == Names::None)
                frame.pDataVir[p] = nullptr;
        }
        // Arbitrary values other than zero, so that a field that was not carried over to the
        // picture shows up as 0 below.
        frame.frameNum = 41;
        frame.timeStamp = 123456;
        frame.dateTime.second = 7;
        frame.bVideoRange = 1;
        for (size_t i = 0; i < std::size(readings); ++i) {
            const Reading& r = readings[i];
            SCOPED_TRACE(::testing::Message() << "reading " << i);
            Picture out(r.w, r.h);
            DSP_VCA_PROC_BUF pic = out.frame(0);
            ASSERT_EQ(ai_util_framePicture(&frame, r.region, &pic), 0);
            // The source may be V first or planar, yet the picture and its record must be U first
            // and interleaved.
            EXPECT_EQ(pic.frameLayout, static_cast<uint32_t>(DSP_VCA_LAYOUT_YUV420_SP_UV));
            EXPECT_EQ(pic.stride, r.w);
            // The chroma address is filled in for the caller and has to lie directly behind r.h
            // rows of r.w bytes.
            EXPECT_EQ(pic.pDataVir[1], out.uv());
            EXPECT_EQ(pic.frameNum, 41u);
            EXPECT_EQ(pic.timeStamp, 123456u);
            EXPECT_EQ(pic.dateTime.second, 7);
            EXPECT_EQ(pic.bVideoRange, 1u);
            const std::vector<uint8_t> got = samples(pic);
            // True only during the first case. Its result is stored as the reference, and where
            // the region is not scaled it is also compared with the formulas of the source, so
            // that an error common to all cases cannot go unseen.
            if (expected.size() <= i) {
                expected.push_back(got);
                if (r.w == r.region[2]) { // as it is: the frame's own samples
                    uint8_t yuv[3];
                    DSP_VCA_FRAME_VIEW v{};
                    ASSERT_EQ(dsp_vca_frameView(&pic, 0, &v), 0);
                    dsp_vca_viewSample(&v, 5, 3, yuv);
                    // With region {16, 8, 96, 48}, pixel 5,3 is source pixel 21,11: 40 + (147 +
                    // 143 + 231) % 170 = 51. Its chroma sample is 21 / 2 = 10, in the flat area
                    // with U 200 and V 80.
                    EXPECT_EQ(yuv[0], LayoutPicture::luma(r.region[0] + 5, r.region[1] + 3));
                    EXPECT_EQ(yuv[1], LayoutPicture::u((r.region[0] + 5) / 2));
                    EXPECT_EQ(yuv[2], LayoutPicture::v((r.region[0] + 5) / 2));
                }
                continue;
            }
            // Where the output is as wide as its region the samples must be identical; the reading
            // that makes 80 pixels out of 128 may differ by one through rounding.
            EXPECT_LE(max_difference(got, expected[i]), r.w == r.region[2] ? 0 : 1);
        }
    }
}

// One refusal rule, each refusal a code and a reason of its own; nothing is converted.
TEST_F(ImageService, FramePictureRefusals)
{
    const LayoutPicture picture(DSP_VCA_LAYOUT_YUV420_SP_UV, LayoutPicture::kW, false);
    DSP_VCA_PROC_BUF noLuma = picture.frame();
    noLuma.pDataPhy[0] = nullptr;
    DSP_VCA_PROC_BUF macroblocks = picture.frame();
    macroblocks.pixelFormat = 11;
    // With no layout named, the pixel format code 11 is what must give the macroblocks away.
    macroblocks.frameLayout = DSP_VCA_LAYOUT_NONE;
    DSP_VCA_PROC_BUF shortRows = picture.frame();
    shortRows.stride = LayoutPicture::kW - 2;
    DSP_VCA_PROC_BUF noSize = picture.frame();
    noSize.height = 0;
    // Holds pointers to the records above, null for the call without a frame. A missing frame and
    // a missing size share one code and one reason.
    const struct {
        const DSP_VCA_PROC_BUF* frame;
        int32_t code;
        const char* reason;
    } cases[] = {
        {&noLuma, AI_UTIL_PICTURE_NO_LUMA, "no luma address"},
        {&macroblocks, AI_UTIL_PICTURE_UNREADABLE, "macroblocks"},
        {&shortRows, AI_UTIL_PICTURE_SHORT_ROWS, "rows shorter than the width"},
        {&noSize, AI_UTIL_PICTURE_BAD_CALL, "no frame, picture or size"},
        {nullptr, AI_UTIL_PICTURE_BAD_CALL, "no frame, picture or size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        log.clear();
        Picture out(64, 32);
        DSP_VCA_PROC_BUF pic = out.frame(0);
        // Called without a region. The specific codes that come back show that the null region is
        // not what is being refused.
        EXPECT_EQ(ai_util_framePicture(c.frame, nullptr, &pic), c.code);
        // The reason must be available both from the code, for a caller that reports it, and in
        // the log.
        EXPECT_NE(std::string(ai_util_framePictureRefusal(c.code)).find(c.reason), std::string::npos);
        EXPECT_TRUE(log.contains(c.reason));
    }
    EXPECT_EQ(hdal_test_push_count(), 0u);
}

// The caller's-format path reads rows longer than the width, and 4:2:2 pictures by their
// codes: the result is the packed NV12 picture's.
TEST_F(ImageService, ScaleByCodeReadsLongRowsAnd422)
{
    constexpr uint32_t kW = LayoutPicture::kW;
    constexpr uint32_t kH = LayoutPicture::kH;
    // The call takes a single source address, so the chroma has to follow the luma in the same
    // block; that is why the pictures below are not built with their chroma apart.
    const auto scaled = [&](const LayoutPicture& picture, uint32_t stride, uint32_t format) {
        const DSP_VCA_PROC_BUF f = picture.frame();
        Picture dst(64, 32);
        EXPECT_EQ(ai_util_scale(vez::addressWord(f.pDataPhy[0]), kW, kH, stride, format, nullptr, dst.phys(), 64, 32,
                                64, kYuv420, nullptr),
                  0);
        // The samples are copied out before dst is destroyed at the end of the lambda.
        return samples(dst.frame(3));
    };
    const LayoutPicture packed(DSP_VCA_LAYOUT_YUV420_SP_UV, kW, false);
    const auto expected = scaled(packed, kW, kYuv420);
    const LayoutPicture longRows(DSP_VCA_LAYOUT_YUV420_SP_UV, kW + 48, false);
    EXPECT_LE(max_difference(scaled(longRows, kW + 48, kYuv420), expected), 1);
    const LayoutPicture nv16(DSP_VCA_LAYOUT_YUV422_SP_UV, kW + 16, false);
    // The 4:2:2 source has twice the chroma rows, but its chroma depends on x alone, so halving
    // them must give the same colours as the packed picture.
    EXPECT_LE(max_difference(scaled(nv16, kW + 16, AI_VCA_YUV_SEMIPLANAR_UV_422), expected), 1);
}

TEST_F(ImageService, SeventhCallerWaitsForAFreePath)
{
    std::vector<std::unique_ptr<Picture>> pictures;
    // Seven pairs of source and destination, allocated before any thread starts. They are held by
    // pointer because a Picture can be neither copied nor moved.
    for (int i = 0; i < 14; ++i)
        pictures.push_back(std::make_unique<Picture>(64, 32));
    hdal_test_hold_conversions(1);
    std::vector<std::thread> threads;
    // Written by the seven threads and read by this one while they run, hence atomic.
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    const auto run = [&](int i) {
        // A failure is counted before done, so whoever sees a finished conversion also sees
        // whether it failed.
        if (scale(*pictures[2 * i], *pictures[2 * i + 1]) != 0)
            ++failures;
        ++done;
    };
    // Six conversions occupy the six paths and stay there, because the unit holds them back.
    for (int i = 0; i < 6; ++i)
        threads.emplace_back(run, i);
    ASSERT_TRUE(waitUntil([] { return hdal_test_held_conversions() >= 6; }, std::chrono::seconds(60),
                          "six conversions reaching the unit"));
    ASSERT_EQ(hdal_test_held_conversions(), 6u);
    EXPECT_FALSE(log.contains("ai_util_queConvertHandle error"));

    threads.emplace_back(run, 6);
    // Waits for three logged tries, not just one, to show that the seventh caller keeps asking.
    // 0xffffffff is -1 printed as an unsigned word.
    EXPECT_TRUE(waitUntil([&] { return log.count("ai_util_queConvertHandle error 0xffffffff") >= 3; },
                          std::chrono::seconds(60), "the seventh conversion's three refused tries"));
    EXPECT_EQ(done.load(), 0);
    EXPECT_EQ(hdal_test_held_conversions(), 6u); // the seventh never reached the unit

    // Has to come before the joins: the six conversions are still held, and the seventh waits for
    // one of their paths.
    hdal_test_hold_conversions(0);
    for (auto& t : threads)
        t.join();
    // The waiting caller must get its turn without an error, which makes seven conversions and
    // seven pushes.
    EXPECT_EQ(done.load(), 7);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(hdal_test_push_count(), 7u);
}

TEST_F(ImageService, PullTimeOutsAreRetriedSixTimesInAll)
{
    Picture src(64, 32);
    Picture dst(32, 16);
    // Five time-outs leave the sixth and last pull to succeed, so the conversion as a whole does
    // not fail and the caller sees nothing of the retries.
    hdal_test_fail_next_pulls(5);
    EXPECT_EQ(scale(src, dst), 0);
    // 0xfffffff1 is -15 as an unsigned 32-bit number, the same error that the second part expects
    // as the return value.
    EXPECT_EQ(log.count("hd_videoproc_pull_out_buf err ret:0xfffffff1"), 5u);
    EXPECT_EQ(hdal_test_pull_count(), 6u);

    hdal_test_reset();
    log.clear();
    // Six failures use up all the tries. The pull count of 6 shows that there is no seventh.
    hdal_test_fail_next_pulls(6);
    EXPECT_EQ(scale(src, dst), -15);
    EXPECT_EQ(hdal_test_pull_count(), 6u);
    EXPECT_TRUE(log.contains("ai_util_setConvertParam error 0xfffffff1"));
    EXPECT_TRUE(log.contains("dstVpssParam id 0 px 1 phy"));
    // The path is usable again.
    EXPECT_EQ(scale(src, dst), 0);
}

TEST_F(ImageService, DataCopyCopiesThePictureOrItsLumaOnly)
{
    Picture src(64, 32);
    src.fill(texture(64, 7), texture(32, 8));
    Picture dst(64, 32);
    std::memset(dst.y(), 0xCC, dst.size());
    // The last argument is 0 here and the chroma keeps its 0xCC; with 1 in the next call the
    // chroma comes along.
    ASSERT_EQ(ai_util_dataCopy(src.phys(), 64, 32, 64, 0, dst.phys(), 64, 0, 0), 0);
    EXPECT_EQ(std::memcmp(dst.y(), src.y(), 64 * 32), 0);
    EXPECT_EQ(dst.uv()[0], 0xCC);
    ASSERT_EQ(ai_util_dataCopy(src.phys(), 64, 32, 64, 0, dst.phys(), 64, 0, 1), 0);
    // 48 rows of 64 bytes: 32 of luma and 16 of chroma.
    EXPECT_EQ(std::memcmp(dst.y(), src.y(), 64 * 48), 0);

    // Source rows of 72 bytes for a width of 64 are refused by this call, although ai_util_scale
    // accepts rows longer than the width.
    EXPECT_EQ(ai_util_dataCopy(src.phys(), 64, 32, 72, 0, dst.phys(), 64, 0, 1), -1);
    EXPECT_TRUE(log.contains("stride not support width 64 src s 72 dst s 64"));
    EXPECT_EQ(ai_util_dataCopy(src.phys(), 64, 0, 64, 0, dst.phys(), 64, 0, 1), -1);
    EXPECT_TRUE(log.contains("width 64 height 0 srcStride 64"));
    std::vector<uint8_t> heap(64 * 48);
    EXPECT_EQ(ai_util_dataCopy(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())), 64, 32, 64, 0,
                               dst.phys(), 64, 0, 1),
              -1);
    EXPECT_TRUE(log.contains("hd_common_dmacopy error 0x"));
}

TEST_F(ImageService, YuvToRgbMakesArgbOfTheSameSize)
{
    constexpr uint32_t W = 32, H = 16;
    void* srcPhys = nullptr;
    void* srcVirt = nullptr;
    void* dstPhys = nullptr;
    void* dstVirt = nullptr;
    ASSERT_EQ(DspVcaAllocMem(&srcPhys, &srcVirt, W * H * 2, 64, 1, "yuv"), 0);
    ASSERT_EQ(DspVcaAllocMem(&dstPhys, &dstVirt, W * H * 4, 64, 1, "argb"), 0);
    std::memset(srcVirt, 120, W * H);
    // Fills as many chroma bytes as 4:2:2 would need. The colour is therefore neutral whether the
    // frame is read as 4:2:0 or 4:2:2, and this test does not depend on the layout.
    std::memset(static_cast<uint8_t*>(srcVirt) + W * H, 128, W * H);
    DSP_VCA_PROC_BUF src{};
    src.pDataPhy[0] = srcPhys;
    src.width = W;
    src.height = H;
    DSP_VCA_PROC_BUF dst{};
    dst.pDataPhy[0] = dstPhys;
    ASSERT_EQ(ai_util_yuvToRgb(&src, &dst), 0);
    const auto* argb = static_cast<const uint32_t*>(dstVirt);
    // With neutral chroma, red, green and blue all equal the luma of 120, which is 0x78, and the
    // alpha byte is 0xFF. The last pixel is checked as well, to show that the whole picture was
    // converted.
    EXPECT_EQ(argb[0], 0xFF787878u);
    EXPECT_EQ(argb[W * H - 1], 0xFF787878u);

    EXPECT_EQ(ai_util_yuvToRgb(nullptr, &dst), -1);
    EXPECT_TRUE(log.contains("pSrcBuf or pDstBuf is NULL!"));
    // A virtual address in the place of the physical one passes the null check and makes the
    // graphics call itself fail.
    dst.pDataPhy[0] = dstVirt; // not a physical address
    EXPECT_EQ(ai_util_yuvToRgb(&src, &dst), -1);
    EXPECT_TRUE(log.contains("hd_gfx_scale failed, s32Ret = "));
    DspVcaFreeMem(srcPhys, srcVirt);
    DspVcaFreeMem(dstPhys, dstVirt);
}

// A decoded stream frame (NV12, its record naming the layout) converts by its layout: blue
// all over, its last rows included.
TEST_F(ImageService, YuvToRgbReadsADecodedFrameByItsLayout)
{
    constexpr uint32_t W = 32, H = 16;
    void* srcPhys = nullptr;
    void* srcVirt = nullptr;
    void* dstPhys = nullptr;
    void* dstVirt = nullptr;
    ASSERT_EQ(DspVcaAllocMem(&srcPhys, &srcVirt, W * H * 2, 64, 1, "yuv"), 0);
    ASSERT_EQ(DspVcaAllocMem(&dstPhys, &dstVirt, W * H * 4, 64, 1, "argb"), 0);
    auto* bytes = static_cast<uint8_t*>(srcVirt);
    std::memset(bytes, 29, W * H);
    // NV12 chroma takes 256 bytes here, the second half of this area stays zero. Read as 4:2:2,
    // the lower rows would take their colour from those zeros and not come out blue.
    std::memset(bytes + W * H, 0, W * H); // what lies beyond the NV12 chroma
    // U far above and V below the neutral 128 shift the dark luma towards blue and away from red.
    for (uint32_t i = 0; i < W * H / 2; i += 2) {
        bytes[W * H + i] = 255;
        bytes[W * H + i + 1] = 107;
    }
    DSP_VCA_PROC_BUF src{};
    src.width = src.stride = W;
    src.height = H;
    src.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    src.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    uint32_t offsets[3];
    dsp_vca_layoutOffsets(src.frameLayout, W, H, offsets);
    for (int p = 0; p < 3; ++p) {
        src.pDataPhy[p] = static_cast<uint8_t*>(srcPhys) + offsets[p];
        src.pDataVir[p] = bytes + offsets[p];
    }
    DSP_VCA_PROC_BUF dst{};
    dst.pDataPhy[0] = dstPhys;
    ASSERT_EQ(ai_util_yuvToRgb(&src, &dst), 0);
    const auto* argb = static_cast<const uint32_t*>(dstVirt);
    // The first pixel and the last, 511; the last one is where a wrong chroma layout would show.
    for (const uint32_t at : {0u, W * H - 1}) {
        // In the 32-bit word blue is the lowest byte and red lies in bits 16 to 23. Limits are
        // used in place of exact values, since the conversion rounds.
        EXPECT_GT(argb[at] & 0xFFu, 240u) << "blue at " << at;
        EXPECT_LT((argb[at] >> 16) & 0xFFu, 16u) << "red at " << at;
    }
    DspVcaFreeMem(srcPhys, srcVirt);
    DspVcaFreeMem(dstPhys, dstVirt);
}

// On the second processor the hardware is not ours.
TEST(ImageServiceCpu1, RefusesWithItsMessages)
{
    // Does not use the fixture, which would start the converter on CPU 0 first.
    LogCapture log;
    ai_util_setCpuId(1);
    EXPECT_EQ(ai_util_initConvert(), -1);
    EXPECT_TRUE(log.contains("ai_util_initConvert not support CPU1."));

    DSP_VCA_PROC_BUF src{};
    DSP_VCA_PROC_BUF dst{};
    float rect[4] = {0.0f, 0.0f, 0.5f, 0.5f};
    uint32_t pixels[4] = {0, 0, 64, 64};
    EXPECT_EQ(ai_util_getSubPic(&src, rect, &dst), -1);
    EXPECT_EQ(ai_util_getSubPic_U(&src, pixels, &dst), -1);
    EXPECT_EQ(ai_util_videoFrameScale(&src, &dst), -1);
    // The two sub-picture calls and the video frame call share this one message text, so it
    // appears three times.
    EXPECT_EQ(log.count("ai_util_getSubPic not support CPU1."), 3u);
    // The addresses are made up; the refusal has to come before anything is read from them.
    EXPECT_EQ(ai_util_dataCopy(0x1000, 64, 32, 64, 0, 0x2000, 64, 0, 1), -1);
    EXPECT_TRUE(log.contains("ai_util_dataCopy not support CPU1."));
    // Without a converter a scale fails at once instead of waiting for a path for ever.
    EXPECT_EQ(ai_util_scale(0x1000, 64, 32, 64, kYuv420, nullptr, 0x2000, 32, 16, 32, kYuv420, nullptr), -1);
    EXPECT_EQ(hdal_test_push_count(), 0u);
}

TEST(ImageServiceStartUp, FailureGivesEveryPositionBack)
{
    LogCapture log;
    ai_util_setMemDdrId(0, 1);
    ai_util_setCpuId(0);
    // Relies on the reset after the test before this one: with a map still in place the start-up
    // would not fail here.
    EXPECT_EQ(ai_util_initConvert(), -1); // no map for key 3 yet
    EXPECT_TRUE(log.contains("bas_QueModChan err 0x"));

    // The start-up gets four positions and fails at the fifth, so it has something to give back.
    ASSERT_EQ(bas_modechan_init(AI_UTIL_CONVERT_MODCHAN_KEY, 4, 0), 0); // too small for six paths
    EXPECT_EQ(ai_util_initConvert(), -1);
    uint32_t position = 0;
    // Taking positions 0 to 3 again, in order, succeeds only if the failed start-up returned the
    // ones it had taken.
    for (uint32_t expected = 0; expected < 4; ++expected) {
        ASSERT_EQ(bas_QueModChan(AI_UTIL_CONVERT_MODCHAN_KEY, &position, 0), 0);
        EXPECT_EQ(position, expected);
    }
}

TEST(ImageServiceStartUp, NullArgumentsOfSubPictures)
{
    LogCapture log;
    // Set explicitly, so that the calls reach their argument checks and are not refused for the
    // processor. No converter is started, so the checks must not need one.
    ai_util_setCpuId(0);
    DSP_VCA_PROC_BUF buf{};
    float rect[4] = {};
    EXPECT_EQ(ai_util_getSubPic(nullptr, rect, &buf), -1);
    EXPECT_EQ(ai_util_getSubPic(&buf, nullptr, &buf), -1);
    EXPECT_EQ(ai_util_getSubPic_U(&buf, nullptr, nullptr), -1);
    EXPECT_EQ(log.count("param error"), 3u);
}

TEST(UvSwapTest, SwapsPairsWithinTheGivenLength)
{
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // With an odd length the last byte has no partner and is copied unchanged: five bytes end in
    // 5. A single byte is simply copied.
    const std::vector<Case> cases = {
        {{1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 4, 3, 6, 5, 8, 7}},
        {{1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
        {{1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},
        {{9}, {9}},
    };
    for (const auto& c : cases) {
        // Four extra bytes behind the target catch a swap that writes past the given length.
        std::vector<uint8_t> target(c.in.size() + 4, 0xEE);
        DspVcaUvSwap(c.in.data(), target.data(), static_cast<int32_t>(c.in.size()));
        EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), target.begin())) << c.in.size();
        EXPECT_TRUE(std::all_of(target.begin() + c.in.size(), target.end(), [](uint8_t v) { return v == 0xEE; }));
    }
    std::vector<uint8_t> inPlace = {0x10, 0x20, 0x30, 0x40};
    // Source and target may be the same buffer, so both bytes of a pair have to be read before
    // either is written.
    DspVcaUvSwap(inPlace.data(), inPlace.data(), 4);
    EXPECT_EQ(inPlace, (std::vector<uint8_t>{0x20, 0x10, 0x40, 0x30}));
    // A zero length and a null pointer on either side must do nothing. Another swap would turn the
    // bytes back to their first order, so the final comparison would notice it.
    DspVcaUvSwap(inPlace.data(), inPlace.data(), 0);
    DspVcaUvSwap(nullptr, inPlace.data(), 4);
    DspVcaUvSwap(inPlace.data(), nullptr, 4);
    EXPECT_EQ(inPlace, (std::vector<uint8_t>{0x20, 0x10, 0x40, 0x30}));
}

} // namespace

// What the converter wrote V first is turned U first in place, wherever the record puts its
// chroma; a picture already U first, or planar, is left as it is.
TEST(ChromaUFirstTest, TurnsVFirstPicturesAndLeavesOthers)
{
    constexpr uint32_t kW = 4, kH = 2;
    // chromaBytes is the number of bytes that must be swapped in pairs, 0 for a picture that must
    // stay as it is; layoutAfter is what the record has to say afterwards.
    struct Case {
        const char* name;
        uint32_t layout;
        bool chromaAddressGiven;
        uint32_t chromaBytes; // 0: left as it is
        uint32_t layoutAfter;
    };
    const Case cases[] = {
        {"NV21", DSP_VCA_LAYOUT_YUV420_SP_VU, true, kW * kH / 2, DSP_VCA_LAYOUT_YUV420_SP_UV},
        {"NV21, chroma after the luma", DSP_VCA_LAYOUT_YUV420_SP_VU, false, kW * kH / 2, DSP_VCA_LAYOUT_YUV420_SP_UV},
        {"NV61", DSP_VCA_LAYOUT_YUV422_SP_VU, true, kW * kH, DSP_VCA_LAYOUT_YUV422_SP_UV},
        {"NV12", DSP_VCA_LAYOUT_YUV420_SP_UV, true, 0, DSP_VCA_LAYOUT_YUV420_SP_UV},
        {"I420", DSP_VCA_LAYOUT_YUV420_PLANAR, true, 0, DSP_VCA_LAYOUT_YUV420_PLANAR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 24 bytes: 8 of luma, up to 8 of chroma for 4:2:2, and at least 8 behind them that must
        // stay untouched. Each byte holds its own index, so any moved byte is visible.
        std::vector<uint8_t> picture(3 * kW * kH);
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> expected = picture;
        // Written as i + 1 < chromaBytes so that 0 swaps nothing; chromaBytes - 1 would wrap to a
        // huge number. For NV21 the bytes 8, 9, 10, 11 become 9, 8, 11, 10.
        for (uint32_t i = 0; i + 1 < c.chromaBytes; i += 2)
            std::swap(expected[kW * kH + i], expected[kW * kH + i + 1]);
        DSP_VCA_PROC_BUF frame{};
        frame.pDataVir[0] = picture.data();
        // Without a chroma address the swap has to find the plane behind the luma, at stride times
        // height.
        frame.pDataVir[1] = c.chromaAddressGiven ? picture.data() + kW * kH : nullptr;
        frame.width = frame.stride = kW;
        frame.height = kH;
        frame.frameLayout = c.layout;
        ai_util_chromaUFirst(&frame);
        EXPECT_EQ(picture, expected);
        // The record has to change along with the bytes; otherwise a second call would swap them
        // back.
        EXPECT_EQ(frame.frameLayout, c.layoutAfter);
    }
    // No record at all has to be accepted quietly; the test passes if the call returns.
    ai_util_chromaUFirst(nullptr);
}
