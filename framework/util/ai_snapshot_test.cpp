// JPEG snapshot service: encoding semi-planar pictures from platform memory, the records and
// limits around the platform encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "dsputil_snapshot.h"
#include "log_capture.h"
#include "plt_dec.h"
#include "plt_emu.h"

namespace {

// A semi-planar 4:2:0 picture in pool memory.
class Picture {
public:
    // Fills every byte of the width * height * 3 / 2 block: luma first, then U and V interleaved.
    // Without noise the values climb by one per step, which JPEG keeps almost unchanged, so a
    // decoded copy can be compared closely. Both sides should be even, because the chroma loops
    // run over half of each.
    Picture(uint32_t width, uint32_t height, bool noise) : width_(width), height_(height)
    {
        EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, bytes(), 128, 0, "snapPicture"), 0);
        auto* p = static_cast<uint8_t*>(virt_);
        // A fixed seed gives the same noise on each run, so the encoded sizes the tests depend on
        // do not vary.
        std::srand(3);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                p[y * width + x] = noise ? static_cast<uint8_t>(std::rand()) : static_cast<uint8_t>(40 + x + y);
        for (uint32_t y = 0; y < height / 2; ++y)
            for (uint32_t x = 0; x < width / 2; ++x) {
                // One U/V pair serves a 2x2 block of luma, so a chroma row is again width bytes
                // long. In a 96x64 picture the pair for x = 2, y = 1 starts at 6144 + 96 + 4 =
                // 6244.
                uint8_t* uv = p + width * height + y * width + 2 * x;
                uv[0] = noise ? static_cast<uint8_t>(std::rand()) : static_cast<uint8_t>(90 + x);
                uv[1] = noise ? static_cast<uint8_t>(std::rand()) : static_cast<uint8_t>(160 - y);
            }
        // Entries 0 to 2 are virtual addresses and 3 to 5 the physical addresses of the same
        // places. For 64x48 the offsets are 0, 3072 and 3840; the third lies a quarter of the luma
        // size past the second, although the chroma here is interleaved.
        const uint32_t luma = width * height;
        planes_[0] = virt_;
        planes_[1] = p + luma;
        planes_[2] = p + luma + luma / 4;
        planes_[3] = phys_;
        planes_[4] = static_cast<uint8_t*>(phys_) + luma;
        planes_[5] = static_cast<uint8_t*>(phys_) + luma + luma / 4;
    }
    // The plane pointers lead into this block, so a picture has to outlive each encode call that
    // is given its planes.
    ~Picture() { DspVcaFreeMem(phys_, virt_); }

    void* const* planes() const { return planes_; }
    uint32_t bytes() const { return width_ * height_ * 3 / 2; }
    const uint8_t* data() const { return static_cast<const uint8_t*>(virt_); }

private:
    uint32_t width_;
    uint32_t height_;
    void* phys_ = nullptr;
    void* virt_ = nullptr;
    void* planes_[6] = {};
};

// Decodes a JPEG back with the platform's picture decoder (semi-planar 4:2:2, U first) into
// planar 4:2:0, each chroma sample the mean of the two rows it covers.
std::vector<uint8_t> decodeBack(const uint8_t* jpeg, uint32_t length, uint32_t width, uint32_t height)
{
    // The checks here are EXPECT and not ASSERT because the function returns a value, which a
    // fatal check does not allow.
    void* decoder = nullptr;
    EXPECT_EQ(plt_dec_createHandle(&decoder, nullptr), 0);
    const PLT_DEC_CHN_ATTR attr{PLT_DEC_TYPE_JPEG, width, height, 0x100000, 0, 0};
    EXPECT_EQ(plt_dec_createChn(decoder, &attr), 0);
    PLT_VIDEO_BUF out{};
    EXPECT_EQ(plt_dec_getOutFrameBuf(decoder, &out), 0);
    PLT_VIDEO_BUF stream{};
    // The wanted size goes in before the call, and the address to copy the JPEG to comes back in
    // the same record.
    stream.size = length;
    EXPECT_EQ(plt_dec_getBuf(decoder, &stream), 0);
    std::memcpy(stream.pVirAddr, jpeg, length);
    PLT_VIDEO_FRAME frame{};
    // The decoder is pointed at the output buffer obtained above by its physical address; the
    // pixels are read afterwards through the virtual address the decoder puts in the frame.
    frame.phyAddr[0] = out.phyAddr;
    std::vector<uint8_t> planar;
    // A failed decode or a frame of another size leaves the result empty. Callers therefore
    // compare the size with the expected one before they index into it.
    if (plt_dec_sendStreamTobuf(decoder, &stream, &frame, 1000) == 0 && frame.width == width &&
        frame.height == height) {
        EXPECT_EQ(frame.pxlFmt, PLT_VIDEO_PXLFMT_YUV422_SP);
        const auto* p = static_cast<const uint8_t*>(frame.pVirAddr[0]);
        const size_t luma = size_t{width} * height;
        planar.assign(p, p + luma);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < height / 2; ++y)
                for (uint32_t x = 0; x < width / 2; ++x) {
                    // In 4:2:2 each luma row has its own chroma row, so 4:2:0 row y covers rows 2y
                    // and 2y + 1. With width 96, c = 1, x = 2 and y = 1 the two samples are at
                    // 6144 + 192 + 5 and 96 bytes further on.
                    const uint8_t* pair = p + luma + size_t{2 * y} * width + 2 * x + c;
                    // The added 1 rounds a half upwards: 100 and 101 give 101. The sum is formed
                    // in int, so two values of 255 do not overflow.
                    planar.push_back(static_cast<uint8_t>((pair[0] + pair[width] + 1) / 2));
                }
    }
    EXPECT_EQ(plt_dec_releaseBuf(decoder, &stream), 0);
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);
    return planar;
}

class Snapshot : public ::testing::Test {
protected:
    // Each test starts on processor 0 with a fresh handle. The output is filled with 0xAB so that
    // bytes the encoder did not write can be told from those it did.
    void SetUp() override
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setCpuId(0);
        ASSERT_EQ(ai_util_initJpgSnap(&handle), 0);
        ASSERT_NE(handle, nullptr);
        output.assign(512 * 1024, 0xAB);
    }
    void TearDown() override
    {
        // The processor is set back first, because destroying a handle is refused on processor 1
        // and a test may have ended there.
        ai_util_setCpuId(0);
        ai_util_deInitJpgSnap(&handle);
    }

    // Encodes into the fixture's output and stores the byte count in length. outSize is the limit
    // told to the encoder and can be smaller than the real buffer, which is how the size checks
    // are exercised.
    int32_t encode(const Picture& picture, uint32_t w, uint32_t h, uint32_t quality, uint32_t outSize)
    {
        return ai_util_encodeJpg(handle, picture.planes(), w, h, output.data(), outSize, &length, quality, 0);
    }

    // The JPEG data without the rounding: up to and with the end-of-image marker.
    uint32_t realLength() const
    {
        // The search runs backwards because the marker lies within the last few bytes. With length
        // 100 and FF D9 at 97 and 98 it returns 99. Stopping at 2 keeps i - 2 from wrapping, and 0
        // means that no marker was found.
        for (uint32_t i = length; i >= 2; --i)
            if (output[i - 2] == 0xFF && output[i - 1] == 0xD9)
                return i;
        return 0;
    }

    void* handle = nullptr;
    std::vector<uint8_t> output;
    // Starts at a value that is not a multiple of 4, so a length left unwritten fails the rounding
    // check.
    uint32_t length = 12345;
    LogCapture log;
};

// A decoded stream frame handed over as its record's plane block (byte 4 of the record): the
// snapshot has blue on the left and red on the right as the frame has.
TEST_F(Snapshot, SnapshotOfADecodedFrameKeepsBlueLeftAndRedRight)
{
    constexpr uint32_t kW = 64;
    constexpr uint32_t kH = 32;
    void* phys = nullptr;
    void* virt = nullptr;
    ASSERT_EQ(DspVcaAllocMem(&phys, &virt, kW * kH * 3 / 2, 128, 0, "snapFrame"), 0);
    DSP_VCA_PROC_BUF frame{};
    frame.width = frame.stride = kW;
    frame.height = kH;
    frame.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    frame.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    uint32_t offsets[3];
    // The chroma offsets come from the layout helper instead of being worked out here, so the test
    // passes the same plane addresses that a frame of this layout carries.
    dsp_vca_layoutOffsets(frame.frameLayout, kW, kH, offsets);
    for (int p = 0; p < 3; ++p) {
        frame.pDataVir[p] = static_cast<uint8_t*>(virt) + offsets[p];
        frame.pDataPhy[p] = static_cast<uint8_t*>(phys) + offsets[p];
    }
    auto* bytes = static_cast<uint8_t*>(virt);
    // Luma is flat, so the two halves differ in chroma alone and a swap of U and V or of left and
    // right cannot hide behind brightness.
    std::memset(bytes, 90, kW * kH);
    // i steps over U/V pairs, and i % kW is the byte position within a 64-byte chroma row. The
    // first 32 bytes, which are 16 pairs, make up the left half.
    for (uint32_t i = 0; i < kW * kH / 2; i += 2) {
        const bool left = (i % kW) < kW / 2;
        bytes[kW * kH + i] = left ? 220 : 70;      // U
        bytes[kW * kH + i + 1] = left ? 100 : 230; // V
    }
    // The address of the first virtual pointer is passed as the whole plane array. This works only
    // while the record keeps its physical pointers directly behind the virtual ones, matching the
    // six entries that Picture supplies.
    ASSERT_EQ(ai_util_encodeJpg(handle, &frame.pDataVir[0], kW, kH, output.data(), static_cast<uint32_t>(output.size()),
                                &length, 90, 0),
              0);
    const std::vector<uint8_t> decoded = decodeBack(output.data(), realLength(), kW, kH);
    ASSERT_EQ(decoded.size(), kW * kH * 3 / 2);
    // The decoded copy is planar: U starts at 2048 and V at 2560. row is 8 * 32 = 256, the middle
    // chroma row, and columns 4 and 28 stay well away from the colour edge at column 16.
    const uint32_t u = kW * kH;
    const uint32_t v = u + kW * kH / 4;
    const uint32_t row = (kH / 4) * (kW / 2);
    EXPECT_NEAR(decoded[u + row + 4], 220, 3);
    EXPECT_NEAR(decoded[v + row + 4], 100, 3);
    EXPECT_NEAR(decoded[u + row + 28], 70, 3);
    EXPECT_NEAR(decoded[v + row + 28], 230, 3);
    DspVcaFreeMem(phys, virt);
}

TEST_F(Snapshot, EncodedPictureDecodesBackToTheSamePicture)
{
    // Taken before the picture is allocated, which is why the later count is expected to be
    // exactly one higher.
    PLT_EMU_MEM_STATS before{};
    plt_emu_mem_stats(&before);
    const Picture picture(96, 64, false);
    ASSERT_EQ(encode(picture, 96, 64, 90, static_cast<uint32_t>(output.size())), 0);
    EXPECT_EQ(output[0], 0xFF);
    EXPECT_EQ(output[1], 0xD8);
    EXPECT_EQ(length % 4, 0u);
    const uint32_t real = realLength();
    // Rounding up to a multiple of 4 adds at most three bytes, so the real end must lie above
    // length - 4. A missing marker, reported as 0, fails here too.
    ASSERT_GT(real, length - 4);
    for (uint32_t i = real; i < length; ++i)
        EXPECT_EQ(output[i], 0xAB) << "the rounding bytes are left as they were";

    const std::vector<uint8_t> decoded = decodeBack(output.data(), real, 96, 64);
    ASSERT_EQ(decoded.size(), picture.bytes());
    const uint32_t luma = 96 * 64;
    double lumaError = 0;
    double chromaError = 0;
    for (uint32_t i = 0; i < luma; ++i)
        lumaError += std::abs(decoded[i] - picture.data()[i]);
    for (uint32_t i = 0; i < luma / 4; ++i) {
        // The source interleaves U and V while the decoded copy holds them as separate planes, so
        // sample i is compared with bytes 2i and 2i + 1. The two planes together have luma / 2
        // samples, the divisor used for the mean below.
        chromaError += std::abs(decoded[luma + i] - picture.data()[luma + 2 * i]);
        chromaError += std::abs(decoded[luma + luma / 4 + i] - picture.data()[luma + 2 * i + 1]);
    }
    EXPECT_LT(lumaError / luma, 1.0);
    EXPECT_LT(chromaError / (luma / 2), 1.0);

    // The encoder channel and its stream buffer are gone again; only the picture is live.
    PLT_EMU_MEM_STATS after{};
    plt_emu_mem_stats(&after);
    EXPECT_EQ(after.poolBlocks, before.poolBlocks + 1);
}

// A video-range picture is spread to full range before it is encoded, as a JPEG is read (the
// values ffmpeg's decode gives: luma 16 -> 0, 235 -> 255, chroma 240 -> 255); a full-range one
// is encoded as it is; the picture itself is left alone.
TEST_F(Snapshot, VideoRangePicturesAreSpreadToFullRange)
{
    const Picture picture(96, 64, false);
    // The const_cast is allowed because only the Picture object is const; the pool memory it
    // points to is not.
    auto* p = const_cast<uint8_t*>(picture.data());
    const uint32_t luma = 96 * 64;
    // Left half: video-range black, dark chroma; right half: video-range white, saturated chroma.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            p[y * 96 + x] = x < 48 ? 16 : 235;
    for (uint32_t i = 0; i < luma / 2; i += 2) {
        const bool left = (i % 96) < 48;
        p[luma + i] = left ? 16 : 240;
        p[luma + i + 1] = left ? 128 : 240;
    }
    const std::vector<uint8_t> kept(picture.data(), picture.data() + picture.bytes());
    // Encodes the whole picture anew with the given range and returns Y, U and V at one luma
    // position. A range of 1 asks for the spread to full range, 0 for encoding as it is.
    const auto sampleAt = [&](uint32_t range, uint32_t x, uint32_t y) {
        EXPECT_EQ(ai_util_encodeJpgOfLevels(handle, picture.planes(), 96, 64, output.data(),
                                            static_cast<uint32_t>(output.size()), &length, 95, 0, range),
                  0);
        const std::vector<uint8_t> decoded = decodeBack(output.data(), realLength(), 96, 64);
        EXPECT_EQ(decoded.size(), picture.bytes());
        // The -1 values make the comparisons fail when decoding went wrong, instead of reading
        // past a short vector.
        std::vector<int> yuv(3, -1);
        if (decoded.size() == picture.bytes()) {
            yuv[0] = decoded[y * 96 + x];
            // Chroma has half the resolution both ways. For x = 16, y = 32 the U sample is at 6144
            // + 16 * 48 + 8 = 6920.
            yuv[1] = decoded[luma + (y / 2) * 48 + x / 2];
            yuv[2] = decoded[luma + luma / 4 + (y / 2) * 48 + x / 2];
        }
        return yuv;
    };
    // Columns 16 and 80 lie inside the left and right halves, clear of the edge at 48. Luma
    // spreads as (235 - 16) * 255 / 219 = 255, and chroma as 128 + (240 - 128) * 255 / 224, about
    // 255.
    const std::vector<int> videoLeft = sampleAt(1, 16, 32), videoRight = sampleAt(1, 80, 32);
    EXPECT_NEAR(videoLeft[0], 0, 2);
    EXPECT_NEAR(videoLeft[1], 0, 3);
    EXPECT_NEAR(videoLeft[2], 128, 2);
    EXPECT_NEAR(videoRight[0], 255, 2);
    EXPECT_NEAR(videoRight[1], 255, 3);
    const std::vector<int> fullLeft = sampleAt(0, 16, 32), fullRight = sampleAt(0, 80, 32);
    EXPECT_NEAR(fullLeft[0], 16, 2);
    EXPECT_NEAR(fullRight[0], 235, 2);
    EXPECT_NEAR(fullRight[1], 240, 3);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), picture.data())) << "the picture was written";
}

TEST_F(Snapshot, QualityIsHeldToOneToNinetyNine)
{
    const Picture picture(64, 48, false);
    // The copy includes the rounding bytes, which the encoder leaves alone. Each result is
    // compared with that of the run just before it, which has the same length, so those bytes
    // agree as well.
    const auto encoded = [&](uint32_t quality) {
        EXPECT_EQ(encode(picture, 64, 48, quality, static_cast<uint32_t>(output.size())), 0);
        return std::vector<uint8_t>(output.begin(), output.begin() + length);
    };
    const auto q1 = encoded(1);
    EXPECT_EQ(encoded(0), q1);
    EXPECT_TRUE(log.contains("jpgQuality is too small 0."));
    const auto q99 = encoded(99);
    EXPECT_EQ(encoded(150), q99);
    EXPECT_TRUE(log.contains("jpgQuality is too large 150."));
    EXPECT_LT(q1.size(), q99.size());
}

TEST_F(Snapshot, OutputMustHoldTheRoundedLength)
{
    const Picture picture(64, 48, false);
    // The first run only finds out the rounded length, which the next two calls use as the exact
    // boundary.
    ASSERT_EQ(encode(picture, 64, 48, 80, static_cast<uint32_t>(output.size())), 0);
    const uint32_t rounded = length;
    // Length and output get known values again, so the refused call can be shown to have changed
    // neither.
    length = 7;
    std::fill(output.begin(), output.end(), 0xAB);
    // One byte short of the rounded length is refused even where the JPEG data itself would fit;
    // the limit applies to the rounded length.
    EXPECT_EQ(encode(picture, 64, 48, 80, rounded - 1), -1);
    EXPECT_EQ(length, 7u);
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0xAB; }));
    EXPECT_TRUE(log.contains("get Pic Len " + std::to_string(rounded) + " Too large."));
    EXPECT_EQ(encode(picture, 64, 48, 80, rounded), 0);
    EXPECT_EQ(length, rounded);
}

TEST_F(Snapshot, LargePicturesAreRefusedByTheBufferTheyDoNotFit)
{
    // A noisy full-HD picture does not fit the 512 KiB most plugins pass.
    const Picture big(1920, 1080, true);
    EXPECT_EQ(encode(big, 1920, 1080, 75, 512 * 1024), -1);
    EXPECT_TRUE(log.contains("Too large."));

    // A tiny noisy picture at top quality outgrows the encoder's own stream buffer
    // (width x height x 3 / 2 bytes): refused, not overrun.
    const Picture tiny(16, 16, true);
    // The stream buffer is 16 * 16 * 3 / 2 = 384 bytes here. The platform's own error code comes
    // back in this case, not the -1 used when the caller's output is too small.
    EXPECT_EQ(encode(tiny, 16, 16, 99, static_cast<uint32_t>(output.size())), PLT_ERR_TOO_LARGE);
    EXPECT_TRUE(log.contains("plt_enc_sendFrame err:0xa001000a"));
    // The handle is fit for the next picture.
    const Picture fine(64, 48, false);
    EXPECT_EQ(encode(fine, 64, 48, 50, static_cast<uint32_t>(output.size())), 0);
}

TEST_F(Snapshot, BadArgumentsAndTheSecondCpuAreRefused)
{
    const Picture picture(32, 32, false);
    uint32_t len = 0;
    void* out = output.data();
    const auto size = static_cast<uint32_t>(output.size());
    // Each of these calls spoils exactly one argument and leaves the others valid, so the seven
    // logged messages show that every check works by itself.
    EXPECT_EQ(ai_util_encodeJpg(nullptr, picture.planes(), 32, 32, out, size, &len, 50, 0), -1);
    EXPECT_EQ(ai_util_encodeJpg(handle, nullptr, 32, 32, out, size, &len, 50, 0), -1);
    EXPECT_EQ(ai_util_encodeJpg(handle, picture.planes(), 0, 32, out, size, &len, 50, 0), -1);
    EXPECT_EQ(ai_util_encodeJpg(handle, picture.planes(), 32, 0, out, size, &len, 50, 0), -1);
    EXPECT_EQ(ai_util_encodeJpg(handle, picture.planes(), 32, 32, nullptr, size, &len, 50, 0), -1);
    EXPECT_EQ(ai_util_encodeJpg(handle, picture.planes(), 32, 32, out, 0, &len, 50, 0), -1);
    EXPECT_EQ(ai_util_encodeJpg(handle, picture.planes(), 32, 32, out, size, nullptr, 50, 0), -1);
    EXPECT_EQ(log.count("param error"), 7u);
    EXPECT_EQ(ai_util_initJpgSnap(nullptr), -1);
    EXPECT_TRUE(log.contains("pointer is NULL "));

    // The address of a local variable is not null and passes the argument checks. The refusal
    // comes from the platform when the channel is created, and its code is returned unchanged.
    int stranger = 0;
    EXPECT_EQ(ai_util_encodeJpg(&stranger, picture.planes(), 32, 32, out, size, &len, 50, 0), PLT_ERR_BAD_PARAM);
    EXPECT_TRUE(log.contains("plt_enc_createChn failed with 0xa0010002"));

    // The second processor may make a handle but not encode or destroy.
    ai_util_setCpuId(1);
    void* second = nullptr;
    EXPECT_EQ(ai_util_initJpgSnap(&second), 0);
    EXPECT_EQ(ai_util_encodeJpg(second, picture.planes(), 32, 32, out, size, &len, 50, 0), -1);
    EXPECT_TRUE(log.contains("ai_util_encodeJpg not support CPU1."));
    // The refused call leaves the handle in place, so it can still be destroyed once processor 0
    // is selected.
    ai_util_deInitJpgSnap(&second);
    EXPECT_TRUE(log.contains("ai_util_deInitJpgSnap not support CPU1."));
    EXPECT_NE(second, nullptr);
    ai_util_setCpuId(0);
    ai_util_deInitJpgSnap(&second);
    EXPECT_EQ(second, nullptr);
    // After a successful destroy the pointer is null. A second call does no harm, but the
    // platform's refusal is logged.
    ai_util_deInitJpgSnap(&second);
    EXPECT_TRUE(log.contains("plt_enc_destoryHandle error 0xa0010001."));
    EXPECT_EQ(DspVcaJpegCompress(), 0);
}

} // namespace
