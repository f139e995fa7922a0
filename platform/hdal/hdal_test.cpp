/*
 * Checks the emulated video processing, graphics scaling and DMA copy through their C entry
 * points, on pictures in emulated shared memory. SharedBuffer supplies the memory: its physical
 * address goes to the calls, its virtual address serves to fill and read the pixels. In the video
 * fixture, configure() must store the crop and output settings before convert() pushes a picture
 * and pulls the result. Scaled output is compared with a separate floating-point bilinear scaler.
 * Push records and counters come from test controls that are shared by the whole process, so the
 * fixture resets them before each of its tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "hd_common_dma.h"
#include "hd_gfx.h"
#include "hd_videoproc.h"
#include "hdal_test_control.h"
#include "heap_in_use.h"
#include "plt_mem.h"

namespace {

// A block of the emulated shared memory.
class SharedBuffer {
public:
    // Takes a block from pool 1 at 64-byte alignment and clears it, so a test starts from known
    // contents. The object owns the block until its destructor frees it.
    explicit SharedBuffer(uint32_t size)
    {
        info_.size = size;
        info_.allocType = PLT_MEM_TYPE_POOL;
        info_.alignment = 64;
        info_.poolId = 1;
        EXPECT_EQ(plt_mem_alloc(&info_), 0);
        std::memset(info_.pVirAddr, 0, size);
    }
    ~SharedBuffer() { plt_mem_free(&info_); }
    // A copy would free the same block a second time, so copying is ruled out.
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;

    uint8_t* data() const { return static_cast<uint8_t*>(info_.pVirAddr); }
    // The address the device calls expect. data() reaches the same bytes through another address,
    // which the calls are expected to refuse.
    uintptr_t phys() const { return reinterpret_cast<uintptr_t>(info_.pPhyAddr); }
    uint32_t size() const { return info_.size; }

private:
    PLT_MEM_INFO info_{};
};

// Plain bilinear scaling of one plane region, sample centres aligned, edges repeated.
std::vector<uint8_t> reference_scale(const uint8_t* plane, uint32_t stride, uint32_t channels, uint32_t channel,
                                     uint32_t cx, uint32_t cy, uint32_t cw, uint32_t ch, uint32_t dw, uint32_t dh)
{
    // The result is packed, one byte per pixel and dw bytes per row, whatever stride and channel
    // count the input has.
    std::vector<uint8_t> out(size_t{dw} * dh);
    // Coordinates count from the corner of the crop. For interleaved chroma, channels is 2 and
    // channel picks the first or second byte of a pair.
    const auto at = [&](uint32_t x, uint32_t y) {
        return static_cast<double>(plane[size_t{cy + y} * stride + size_t{cx + x} * channels + channel]);
    };
    for (uint32_t y = 0; y < dh; ++y) {
        // Row centres map to row centres. With ch = 96 and dh = 40, row 0 lands at 0.5 * 96 / 40 -
        // 0.5 = 0.7, a mix of 30% of row 0 and 70% of row 1. The clamp matters when enlarging,
        // where the first position would fall below 0 and the last beyond the final row.
        const double fy = std::clamp((y + 0.5) * ch / dh - 0.5, 0.0, ch - 1.0);
        const auto y0 = static_cast<uint32_t>(fy);
        // At the last row there is no next one, so the row is blended with itself.
        const uint32_t y1 = std::min(y0 + 1, ch - 1);
        for (uint32_t x = 0; x < dw; ++x) {
            const double fx = std::clamp((x + 0.5) * cw / dw - 0.5, 0.0, cw - 1.0);
            const auto x0 = static_cast<uint32_t>(fx);
            const uint32_t x1 = std::min(x0 + 1, cw - 1);
            const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * (fx - x0);
            const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * (fx - x0);
            // A blend of bytes stays within 0 to 255, so the cast loses nothing after rounding.
            out[size_t{y} * dw + x] = static_cast<uint8_t>(std::lround(top + (bottom - top) * (fy - y0)));
        }
    }
    return out;
}

// Fills a 4:2:0 picture with texture in every plane.
void fill_yuv420(uint8_t* data, uint32_t w, uint32_t h)
{
    // Rows and columns step by different amounts, and the product term varies the slope, so a
    // shifted crop or swapped axes would show up in a comparison.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            data[size_t{y} * w + x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) / 5) & 0xFF);
    // Chroma follows the luma directly, in h / 2 rows of w bytes holding w / 2 pairs. Even bytes
    // run from 40 to 189 and odd bytes from 81 to 200 in the opposite direction, so swapped
    // channels would be noticed.
    uint8_t* uv = data + size_t{w} * h;
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w; ++x)
            uv[size_t{y} * w + x] =
                static_cast<uint8_t>(x % 2 == 0 ? 40 + (x * 3 + y * 5) % 150 : 200 - (x + y * 2) % 120);
}

// The stride and channel arguments describe the actual picture only; expected is packed as
// reference_scale returns it. Values are widened to int so that a difference can be negative
// before abs.
int max_difference(const uint8_t* actual, uint32_t stride, uint32_t channels, uint32_t channel,
                   const std::vector<uint8_t>& expected, uint32_t w, uint32_t h)
{
    int worst = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            worst = std::max(worst, std::abs(int{actual[size_t{y} * stride + size_t{x} * channels + channel]} -
                                             int{expected[size_t{y} * w + x]}));
    return worst;
}

// Gives every test an open path of its own, with the two steps of a conversion as helpers.
class VideoProcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The unit lives as long as the process, so counts and records of an earlier test would
        // otherwise still be there.
        hdal_test_reset();
        ASSERT_EQ(hd_videoproc_open(((0x2400u + 3) << 16) | 0x100, ((0x2400u + 3) << 16) | 1, &path_), HD_OK);
    }
    // Frees the output port. Without this the next SetUp would get HD_ERR_ALREADY_OPEN for the
    // same ids.
    void TearDown() override { hd_videoproc_close(path_); }

    // Reads each setting, changes the named fields and writes it back, so the other fields keep
    // their values. If the crop is refused, the output settings are not touched.
    HD_RESULT configure(uint32_t cropMode, HD_URECT crop, HD_DIM coord, uint32_t pxlfmt, HD_URECT window, HD_DIM bg)
    {
        HD_VIDEOPROC_CROP c{};
        EXPECT_EQ(hd_videoproc_get(path_, HD_VIDEOPROC_PARAM_IN_CROP, &c), HD_OK);
        c.mode = cropMode;
        c.win.rect = crop;
        c.win.coord = coord;
        HD_RESULT ret = hd_videoproc_set(path_, HD_VIDEOPROC_PARAM_IN_CROP, &c);
        if (ret != HD_OK)
            return ret;
        HD_VIDEOPROC_OUT out{};
        EXPECT_EQ(hd_videoproc_get(path_, HD_VIDEOPROC_PARAM_OUT, &out), HD_OK);
        out.pxlfmt = pxlfmt;
        out.rect = window;
        out.bg = bg;
        return hd_videoproc_set(path_, HD_VIDEOPROC_PARAM_OUT, &out);
    }

    // Gives only the address of the first plane and leaves the line offsets at 0. The tests then
    // expect packed rows, with the further planes directly behind the first. A refused push is
    // returned without a pull.
    HD_RESULT convert(uint32_t inFmt, HD_DIM inDim, uintptr_t inPhy, uintptr_t outPhy)
    {
        HD_VIDEO_FRAME in{};
        in.pxlfmt = inFmt;
        in.dim = inDim;
        in.phy_addr[0] = inPhy;
        HD_VIDEO_FRAME out{};
        out.phy_addr[0] = outPhy;
        const HD_RESULT pushed = hd_videoproc_push_in_buf(path_, &in, &out, 1000);
        if (pushed != HD_OK)
            return pushed;
        HD_VIDEO_FRAME result{};
        return hd_videoproc_pull_out_buf(path_, &result, 1000);
    }

    HD_PATH_ID path_ = 0;
};

TEST_F(VideoProcTest, ScaledPlanesMatchPlainBilinear)
{
    // The ratios, 160 / 72 and 96 / 40, are not whole numbers, so the blending weights change from
    // pixel to pixel.
    constexpr uint32_t W = 160, H = 96, DW = 72, DH = 40;
    SharedBuffer src(W * H * 3 / 2);
    SharedBuffer dst(DW * DH * 3 / 2);
    fill_yuv420(src.data(), W, H);
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {0, 0, DW, DH}, {DW, DH}), HD_OK);
    ASSERT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {W, H}, src.phys(), dst.phys()), HD_OK);

    const auto luma = reference_scale(src.data(), W, 1, 0, 0, 0, W, H, DW, DH);
    // One level of difference is allowed for rounding that is not the same as in the reference.
    EXPECT_LE(max_difference(dst.data(), DW, 1, 0, luma, DW, DH), 1);
    for (uint32_t channel = 0; channel < 2; ++channel) {
        // Each chroma channel is scaled as a picture of its own at half size, here from 80 x 48 to
        // 36 x 20.
        const auto chroma = reference_scale(src.data() + W * H, W, 2, channel, 0, 0, W / 2, H / 2, DW / 2, DH / 2);
        EXPECT_LE(max_difference(dst.data() + DW * DH, DW, 2, channel, chroma, DW / 2, DH / 2), 1) << channel;
    }
}

TEST_F(VideoProcTest, CropGoesIntoTheWindowOfALargerBuffer)
{
    constexpr uint32_t W = 128, H = 64;
    constexpr uint32_t BW = 96, BH = 48; // buffer; the picture fills 64 x 32 at its top left
    SharedBuffer src(W * H * 3 / 2);
    SharedBuffer dst(BW * BH * 3 / 2);
    fill_yuv420(src.data(), W, H);
    // A marker value, so that bytes the conversion should leave alone can be recognised
    // afterwards.
    std::memset(dst.data(), 0x77, dst.size());
    ASSERT_EQ(configure(HD_CROP_ON, {32, 16, 64, 32}, {W, H}, HD_VIDEO_PXLFMT_YUV420, {0, 0, 64, 32}, {BW, BH}), HD_OK);
    ASSERT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {W, H}, src.phys(), dst.phys()), HD_OK);

    // Same size: the crop is copied as it is.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(dst.data()[y * BW + x], src.data()[(y + 16) * W + x + 32]) << x << "," << y;
    EXPECT_EQ(dst.data()[64], 0x77);                // right of the window
    EXPECT_EQ(dst.data()[32 * BW], 0x77);           // below it
    EXPECT_EQ(dst.data()[BW * BH + 16 * BW], 0x77); // chroma row 16 is below the window's 16 rows
    // The chroma crop starts at half the luma position: row 16 becomes row 8, and column 32
    // becomes pair 16, which is again byte 32.
    EXPECT_EQ(dst.data()[BW * BH], src.data()[W * H + 8 * W + 32]);

    HDAL_TEST_PUSH push{};
    ASSERT_EQ(hdal_test_get_push(0, &push), 0);
    // The record holds the crop in input pixels. The coordinate size equals the input size here,
    // so 32 stays 32.
    EXPECT_EQ(push.crop.x, 32u);
    EXPECT_EQ(push.bg.w, BW);
}

TEST_F(VideoProcTest, RefusesWhatOnePassCannotDo)
{
    SharedBuffer src(256 * 64 * 3 / 2);
    SharedBuffer dst(64 * 64 * 3 / 2);
    std::memset(dst.data(), 0x55, dst.size());
    // 256 wide into 31: more than 8 times smaller.
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {0, 0, 31, 16}, {32, 16}), HD_OK);
    // The limit for this window is 8 * 31 = 248, less than the 256 of the input. The settings
    // themselves were accepted, as the ratio is checked at the push.
    EXPECT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {256, 64}, src.phys(), dst.phys()), HD_ERR_NOT_SUPPORT);
    EXPECT_EQ(dst.data()[0], 0x55);
    // Exactly 8 times is fine.
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {0, 0, 32, 8}, {32, 8}), HD_OK);
    // Both directions sit exactly on the limit: 8 * 32 = 256 and 8 * 8 = 64.
    EXPECT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {256, 64}, src.phys(), dst.phys()), HD_OK);

    // A crop outside the input, a window outside its buffer, an unknown format.
    ASSERT_EQ(configure(HD_CROP_ON, {200, 0, 64, 64}, {256, 64}, HD_VIDEO_PXLFMT_YUV420, {0, 0, 32, 32}, {32, 32}),
              HD_OK);
    // The crop would end at 200 + 64 = 264, past the input width of 256.
    EXPECT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {256, 64}, src.phys(), dst.phys()), HD_ERR_PARAM);
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {8, 0, 32, 32}, {32, 32}), HD_OK);
    // The window would end at 8 + 32 = 40 in a buffer 32 wide.
    EXPECT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {256, 64}, src.phys(), dst.phys()), HD_ERR_PARAM);
    EXPECT_EQ(convert(0x12345678u, {256, 64}, src.phys(), dst.phys()), HD_ERR_PARAM);
    HD_VIDEOPROC_OUT out{};
    out.pxlfmt = 0x12345678u;
    // An unknown output format is already refused when it is set, before any push.
    EXPECT_EQ(hd_videoproc_set(path_, HD_VIDEOPROC_PARAM_OUT, &out), HD_ERR_PARAM);
}

TEST_F(VideoProcTest, AddressesOutsideSharedMemoryAreErrors)
{
    SharedBuffer src(64 * 64 * 3 / 2);
    SharedBuffer small(64 * 64); // too small for a 64 x 64 4:2:0 picture
    std::vector<uint8_t> heap(64 * 64 * 3 / 2);
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {0, 0, 64, 64}, {64, 64}), HD_OK);
    const auto heapAddress = reinterpret_cast<uintptr_t>(heap.data());
    EXPECT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {64, 64}, heapAddress, small.phys()), HD_ERR_PARAM);
    // The source is valid here, so the refusal comes from the target address.
    EXPECT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {64, 64}, src.phys(), heapAddress), HD_ERR_PARAM);
    EXPECT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {64, 64}, 0, src.phys()), HD_ERR_PARAM);
    // A virtual address is not a physical one.
    EXPECT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {64, 64}, reinterpret_cast<uintptr_t>(src.data()), src.phys()),
              HD_ERR_PARAM);
    // The count goes up only after a finished conversion, so refused pushes leave it at 0.
    EXPECT_EQ(hdal_test_push_count(), 0u);
}

// A process that converts a picture per frame for hours: every push is counted, the first
// ones can be read back, and past them the heap stays as it was.
TEST_F(VideoProcTest, ALongRunCountsEveryPushAndKeepsItsMemory)
{
    SharedBuffer src(32 * 16 * 3 / 2);
    SharedBuffer dst(16 * 16 * 3 / 2);
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {0, 0, 16, 16}, {16, 16}), HD_OK);
    // The first 1024 pushes go well past the number of records kept, so that storage has stopped
    // growing before the heap is measured.
    constexpr uint32_t kFirst = 1024, kPushes = 8192;
    for (uint32_t i = 0; i < kFirst; ++i)
        ASSERT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {32, 16}, src.phys(), dst.phys()), HD_OK) << i;
    const size_t before = heapInUse();
    for (uint32_t i = kFirst; i < kPushes; ++i)
        ASSERT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {32, 16}, src.phys(), dst.phys()), HD_OK) << i;
    const size_t after = heapInUse();
    // The allowance of 16 KiB over 7168 pushes is less than 3 bytes per push, so keeping even a
    // small record of each would fail.
    EXPECT_LT(after, before + 16 * 1024) << "the heap grew by " << after - before << " bytes over " << kPushes - kFirst
                                         << " pushes";
    EXPECT_EQ(hdal_test_push_count(), kPushes);
    HDAL_TEST_PUSH push{};
    ASSERT_EQ(hdal_test_get_push(0, &push), 0);
    EXPECT_EQ(push.inDim.w, 32u);
    EXPECT_EQ(push.bg.w, 16u);
    hdal_test_reset();
    EXPECT_EQ(hdal_test_push_count(), 0u);
    // A reset drops the records as well as the count, so even index 0 is out of range.
    EXPECT_EQ(hdal_test_get_push(0, &push), -1);
}

TEST_F(VideoProcTest, PullWaitsForAPushAndCanBeMadeToTimeOut)
{
    HD_VIDEO_FRAME frame{};
    // No conversion is running and no picture is ready, so this pull has nothing to wait for.
    EXPECT_EQ(hd_videoproc_pull_out_buf(path_, &frame, 0), HD_ERR_TIMEDOUT);
    SharedBuffer src(64 * 64 * 3 / 2);
    SharedBuffer dst(32 * 32 * 3 / 2);
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {0, 0, 32, 32}, {32, 32}), HD_OK);
    HD_VIDEO_FRAME in{};
    in.pxlfmt = HD_VIDEO_PXLFMT_YUV420;
    in.dim = {64, 64};
    in.phy_addr[0] = src.phys();
    HD_VIDEO_FRAME out{};
    out.phy_addr[0] = dst.phys();
    ASSERT_EQ(hd_videoproc_push_in_buf(path_, &in, &out, 1000), HD_OK);
    ASSERT_EQ(hd_videoproc_push_in_buf(path_, &in, &out, 1000), HD_OK); // replaces the unpulled picture
    // The two forced timeouts must not use up the waiting picture; the third pull still gets it.
    hdal_test_fail_next_pulls(2);
    EXPECT_EQ(hd_videoproc_pull_out_buf(path_, &frame, 1000), HD_ERR_TIMEDOUT);
    EXPECT_EQ(hd_videoproc_pull_out_buf(path_, &frame, 1000), HD_ERR_TIMEDOUT);
    ASSERT_EQ(hd_videoproc_pull_out_buf(path_, &frame, 1000), HD_OK);
    EXPECT_EQ(frame.dim.w, 32u);
    // The pulled frame points at the buffer given with the push.
    EXPECT_EQ(frame.phy_addr[0], dst.phys());
    EXPECT_EQ(hd_videoproc_pull_out_buf(path_, &frame, 0), HD_ERR_TIMEDOUT); // one picture waited, not two
    // Failed pulls count too: one before the push, two forced timeouts, one success and one on the
    // emptied path.
    EXPECT_EQ(hdal_test_pull_count(), 5u);
}

TEST(VideoProcPathTest, OpenChecksPortsAndRefusesASecondOpen)
{
    HD_PATH_ID path = 0;
    const uint32_t dev = 0x2400u + 5;
    EXPECT_EQ(hd_videoproc_open((0x1234u << 16) | 0x100, (0x1234u << 16) | 1, &path), HD_ERR_PARAM);
    // Input and output must belong to the same device.
    EXPECT_EQ(hd_videoproc_open((dev << 16) | 0x100, ((dev + 1) << 16) | 1, &path), HD_ERR_PARAM);
    EXPECT_EQ(hd_videoproc_open((dev << 16) | 0x7, (dev << 16) | 1, &path), HD_ERR_PARAM);
    EXPECT_EQ(hd_videoproc_open((dev << 16) | 0x100, (dev << 16) | 1, nullptr), HD_ERR_NULL_PTR);
    ASSERT_EQ(hd_videoproc_open((dev << 16) | 0x100, (dev << 16) | 1, &path), HD_OK);
    HD_PATH_ID again = 0;
    // The path is still open, so the same output cannot be opened again.
    EXPECT_EQ(hd_videoproc_open((dev << 16) | 0x100, (dev << 16) | 1, &again), HD_ERR_ALREADY_OPEN);
    EXPECT_EQ(hd_videoproc_close(path), HD_OK);
    HD_VIDEOPROC_OUT out{};
    // Closing removes the path together with its settings, so there is nothing left to read.
    EXPECT_EQ(hd_videoproc_get(path, HD_VIDEOPROC_PARAM_OUT, &out), HD_ERR_NOT_OPEN);
}

TEST_F(VideoProcTest, ConvertsBetweenFormats)
{
    constexpr uint32_t W = 32, H = 16;
    // 4:2:2 semi-planar to 4:2:0: every second chroma row is dropped by averaging rows.
    SharedBuffer src(W * H * 3);
    // Both buffers have room for three full planes, the most the conversions below need, and are
    // used again for each of them.
    SharedBuffer dst(W * H * 3);
    for (uint32_t i = 0; i < W * H; ++i)
        src.data()[i] = static_cast<uint8_t>(i);
    uint8_t* uv = src.data() + W * H;
    for (uint32_t row = 0; row < H; ++row)
        for (uint32_t x = 0; x < W; ++x)
            uv[row * W + x] = static_cast<uint8_t>(x % 2 == 0 ? row * 10 : 100);
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {0, 0, W, H}, {W, H}), HD_OK);
    ASSERT_EQ(convert(HD_VIDEO_PXLFMT_YUV422, {W, H}, src.phys(), dst.phys()), HD_OK);
    // The size does not change, so luma must come through byte for byte.
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), W * H), 0);
    for (uint32_t row = 0; row < H / 2; ++row) {
        // For row 3, source rows 6 and 7 hold 60 and 70, which gives 65.
        EXPECT_EQ(dst.data()[W * H + row * W], row * 20 + 5) << row; // mean of rows 2r and 2r + 1
        EXPECT_EQ(dst.data()[W * H + row * W + 1], 100);
    }

    // Grey 4:2:0 to BGR planar: every colour plane holds the grey level.
    std::memset(src.data(), 90, W * H);
    // Chroma of 128 means no colour, so blue, green and red all equal luma. That 90 stays 90 also
    // shows that luma is not stretched from a narrower range.
    std::memset(src.data() + W * H, 128, W * H / 2);
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_BGR888_PLANAR, {0, 0, W, H}, {W, H}), HD_OK);
    ASSERT_EQ(convert(HD_VIDEO_PXLFMT_YUV420, {W, H}, src.phys(), dst.phys()), HD_OK);
    EXPECT_TRUE(std::all_of(dst.data(), dst.data() + W * H * 3, [](uint8_t v) { return v == 90; }));

    // Planar 4:2:2 to 4:2:0 keeps the planes apart.
    std::memset(src.data(), 50, W * H);
    // The U and V planes have half the width and the full height, so each takes W * H / 2 bytes
    // and V begins at W * H * 3 / 2.
    std::memset(src.data() + W * H, 60, W * H / 2);
    std::memset(src.data() + W * H * 3 / 2, 70, W * H / 2);
    ASSERT_EQ(configure(HD_CROP_OFF, {}, {}, HD_VIDEO_PXLFMT_YUV420, {0, 0, W, H}, {W, H}), HD_OK);
    ASSERT_EQ(convert(HD_VIDEO_PXLFMT_YUV422_PLANAR, {W, H}, src.phys(), dst.phys()), HD_OK);
    EXPECT_EQ(dst.data()[0], 50);
    EXPECT_EQ(dst.data()[W * H], 60);
    // In the 4:2:0 output the two values sit side by side as one pair, U first.
    EXPECT_EQ(dst.data()[W * H + 1], 70);
}

TEST(GfxTest, Yuv422ToArgbOfTheSameSize)
{
    constexpr uint32_t W = 16, H = 8;
    SharedBuffer src(W * H * 2);
    SharedBuffer dst(W * H * 4);
    std::memset(src.data(), 200, W * H);
    uint8_t* uv = src.data() + W * H;
    for (uint32_t i = 0; i < W * H; i += 2) {
        uv[i] = 128;     // U
        uv[i + 1] = 228; // V: red pushed up by 1.402 * 100
    }
    HD_GFX_SCALE scale{};
    // Zero line offsets stand for packed rows, and only the first plane address is given.
    scale.src_img = {{W, H}, HD_VIDEO_PXLFMT_YUV422, {src.phys(), 0, 0}, {0, 0, 0}, 0};
    scale.dst_img = {{W, H}, HD_VIDEO_PXLFMT_ARGB8888, {dst.phys(), 0, 0}, {0, 0, 0}, 0};
    scale.src_region = {0, 0, W, H};
    scale.dst_region = {0, 0, W, H};
    ASSERT_EQ(hd_gfx_scale(&scale), HD_OK);
    uint32_t pixel = 0;
    // Pixel 37 is column 5 of row 2, away from the edges. The four bytes are read as one number,
    // with alpha in the top byte and blue in the lowest.
    std::memcpy(&pixel, dst.data() + 4 * 37, 4);
    EXPECT_EQ(pixel >> 24, 0xFFu);                    // alpha
    EXPECT_EQ((pixel >> 16) & 0xFF, 255u);            // red: 200 + 140, clamped
    EXPECT_NEAR(double((pixel >> 8) & 0xFF), 129, 1); // green: 200 - 71.4
    EXPECT_EQ(pixel & 0xFF, 200u);                    // blue

    // The region would end at column 8 + 16 = 24 of a picture 16 wide.
    scale.dst_region = {8, 0, W, H}; // leaves the picture
    EXPECT_EQ(hd_gfx_scale(&scale), HD_ERR_PARAM);
    scale.dst_region = {0, 0, W, H};
    // The region is valid again, so this refusal comes from the virtual address given in place of
    // a physical one.
    scale.src_img.p_phy_addr[0] = reinterpret_cast<uintptr_t>(src.data());
    EXPECT_EQ(hd_gfx_scale(&scale), HD_ERR_PARAM);
    EXPECT_EQ(hd_gfx_scale(nullptr), HD_ERR_NULL_PTR);
}

TEST(DmaCopyTest, CopiesOnlyWithinSharedMemory)
{
    SharedBuffer a(4096);
    SharedBuffer b(4096);
    for (uint32_t i = 0; i < 4096; ++i)
        a.data()[i] = static_cast<uint8_t>(i * 31);
    // Different memory ids for source and target are accepted as long as both are in range.
    ASSERT_EQ(hd_common_dmacopy(0, a.phys(), 1, b.phys(), 4096), HD_OK);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), 4096), 0);

    std::vector<uint8_t> heap(64);
    // The target is valid here and the source is not; the next call turns this round with a
    // virtual target address.
    EXPECT_EQ(hd_common_dmacopy(0, reinterpret_cast<uintptr_t>(heap.data()), 0, b.phys(), 64), HD_ERR_PARAM);
    EXPECT_EQ(hd_common_dmacopy(0, a.phys(), 0, reinterpret_cast<uintptr_t>(b.data()), 64), HD_ERR_PARAM);
    EXPECT_EQ(hd_common_dmacopy(HD_COMMON_MEM_DDR_ID_MAX, a.phys(), 0, b.phys(), 64), HD_ERR_PARAM);
    // A length of 0 counts as an error, not as a copy with nothing to do.
    EXPECT_EQ(hd_common_dmacopy(0, a.phys(), 0, b.phys(), 0), HD_ERR_PARAM);
}

} // namespace
