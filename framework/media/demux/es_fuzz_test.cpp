// Random, truncated and mutated inputs through every header reader and the descriptor area
// walk. Each input sits in a heap buffer of exactly its size, so that the sanitizer build
// reports any read past it. The generator is seeded, so every run sees the same inputs.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "es_parsers.h"
#include "es_test_support.h"
#include "ps_descriptors.h"

using namespace estest;

namespace {

// Feeds damaged elementary-stream headers and descriptor areas to the readers and checks that
// their results stay within the documented ranges. Seeds come from fixture streams or are built in
// the test; mutate() damages them, and ExactBuffer copies the result to the heap for the call. One
// Random per test drives the choice of seed and the damage, so adding or removing a draw changes
// the inputs that follow it. Most checks are on ranges instead of exact values, since a damaged
// header may still parse.
constexpr int kIterations = 3000;

// Keeps the readers' diagnostics out of the test log while it lives.
class QuietStdout {
public:
    // GoogleTest allows one stdout capture at a time, so two of these must not be alive together.
    QuietStdout() { testing::internal::CaptureStdout(); }
    // Ends the capture and drops the collected text.
    ~QuietStdout() { testing::internal::GetCapturedStdout(); }
};

// xorshift64*: the same sequence on every platform.
class Random {
public:
    // The seed must not be zero: shifts and XORs of a zero state give zero again, and the sequence
    // would stay at 0.
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        // The multiplication scrambles the output only; the stored state stays the plain xorshift
        // value.
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1. The case n == 0 returns 0 to avoid a division by zero, so callers must
    // still check for emptiness before they index with the result.
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
    uint8_t byte() { return static_cast<uint8_t>(next() >> 56); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

// A buffer of exactly n bytes on the heap.
struct ExactBuffer {
    // size is declared before data, so it is already set when the allocation uses it. Swapping the
    // two members would make the array length come from an uninitialised value.
    explicit ExactBuffer(const Bytes& bytes) : size(bytes.size()), data(new uint8_t[std::max<size_t>(size, 1)])
    {
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (size > 0)
            std::memcpy(data.get(), bytes.data(), size);
    }
    int32_t length() const { return static_cast<int32_t>(size); }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

// One call in ten, and each call with an empty seed, gives 0 to 95 random bytes. The others apply
// 1 to 8 edits to a copy of the seed, and half of those results are then cut to a random length.
Bytes mutate(const Bytes& seed, Random& rng)
{
    Bytes out = seed;
    if (out.empty() || rng.chance(10)) {
        out.resize(rng.below(96));
        for (uint8_t& b : out)
            b = rng.byte();
        return out;
    }
    const size_t edits = 1 + rng.below(8);
    // The erase case can empty the buffer, so emptiness is tested before each edit; without that,
    // out[at] would index an empty vector.
    for (size_t e = 0; e < edits && !out.empty(); ++e) {
        const size_t at = rng.below(out.size());
        switch (rng.below(6)) {
        case 0:
            out[at] ^= static_cast<uint8_t>(1u << rng.below(8));
            break;
        case 1:
            out[at] = rng.byte();
            break;
        case 2:
            out[at] = rng.chance(50) ? 0x00 : 0xFF;
            break;
        case 3: { // start code or emulation prevention
            // The first two are the Annex B start code and the emulation-prevention sequence; the
            // FF pairs are the JPEG markers SOI, DQT and SOF0. Random bytes would seldom form
            // them.
            static const Bytes patterns[] = {{0, 0, 1}, {0, 0, 3}, {0xFF, 0xD8}, {0xFF, 0xDB}, {0xFF, 0xC0}};
            const Bytes& p = patterns[rng.below(std::size(patterns))];
            out.insert(out.begin() + static_cast<long>(at), p.begin(), p.end());
            break;
        }
        case 4:
            // Removes 1 to 16 bytes, clamped to the end: with 10 bytes and at = 7, at most 3 go.
            out.erase(out.begin() + static_cast<long>(at),
                      out.begin() + static_cast<long>(std::min(out.size(), at + 1 + rng.below(16))));
            break;
        default:
            std::fill(out.begin() + static_cast<long>(at),
                      out.begin() + static_cast<long>(std::min(out.size(), at + 1 + rng.below(32))), uint8_t{0});
            break;
        }
    }
    if (rng.chance(50))
        out.resize(rng.below(out.size() + 1)); // truncation
    return out;
}

// Parameter sets and slice headers (first 64 bytes) of the fixture streams.
std::vector<Bytes> unitSeeds(const char* const* files, size_t count, size_t keep)
{
    std::vector<Bytes> seeds;
    for (size_t f = 0; f < count; ++f) {
        for (Bytes unit : splitAnnexB(readFixture(files[f]))) {
            // Cutting long units keeps the edits in the header fields; otherwise most would land
            // in slice data that the header readers don't reach.
            if (unit.size() > keep)
                unit.resize(keep);
            seeds.push_back(unit);
        }
    }
    return seeds;
}

TEST(HeaderReaderFuzz, H264)
{
    QuietStdout quiet;
    const char* files[] = {"h264_176x144_baseline.h264", "h264_720x576_interlaced.h264", "h264_854x480_high_crop.h264"};
    const std::vector<Bytes> seeds = unitSeeds(files, std::size(files), 64);
    Random rng(0x264);
    for (int i = 0; i < kIterations; ++i) {
        const Bytes nal = mutate(seeds[rng.below(seeds.size())], rng);
        // The same unit is tried in two forms: with a start code for the readers that expect one,
        // and bare for the slice type reader, which begins at the first byte.
        const ExactBuffer coded(withStartCode(nal));
        VIDEO_INFO info{};
        const int32_t ok = DSP_seek_video_info_avc(coded.data.get(), coded.length(), &info);
        EXPECT_TRUE(ok == 0 || ok == 1);
        const int32_t head = DSP_check_frame_head_avc(coded.data.get(), coded.length());
        EXPECT_TRUE(head >= 0 && head <= 6);
        const ExactBuffer slice(nal);
        const int32_t type = DSP_get_h264_slice_type_avc(slice.data.get(), slice.length());
        EXPECT_TRUE(type == 0 || type == 1 || type == 3);
        // On the bare unit the fixed five-byte skip lands inside the real fields. The result is
        // ignored; the call is there for its memory accesses.
        DSP_seek_video_info_avc(slice.data.get(), slice.length(), &info);
    }
}

TEST(HeaderReaderFuzz, H265)
{
    QuietStdout quiet;
    const char* files[] = {"h265_176x144.h265", "h265_320x240_scaling.h265", "h265_854x480_10bit.h265"};
    const std::vector<Bytes> seeds = unitSeeds(files, std::size(files), 400);
    Random rng(0x265);
    for (int i = 0; i < kIterations; ++i) {
        const Bytes nal = mutate(seeds[rng.below(seeds.size())], rng);
        HEVC_SPS_INFO sps{};
        // pic points at sps, so the size reader can report the cropping window beside the picture
        // size. Both are fresh in each round, so a nonzero width below comes from this round.
        HEVC_PIC_SIZE pic{0, 0, &sps};
        ExactBuffer a(nal);
        // Damaged content still returns 0; -1 is expected for an empty unit alone.
        EXPECT_EQ(OPENHEVC_GetPicSizeFromSPS_dsp(a.data.get(), a.length(), &pic), nal.empty() ? -1 : 0);
        if (pic.width != 0) {
            // Widening to 64 bits keeps the sum of the two offsets from wrapping and passing by
            // accident.
            EXPECT_LE(uint64_t{sps.confWinLeft} + sps.confWinRight, pic.width);
            EXPECT_LE(uint64_t{sps.confWinTop} + sps.confWinBottom, pic.height);
        }
        // A fresh copy keeps this call independent of anything the previous one may have done to
        // its buffer.
        ExactBuffer b(nal);
        OPENHEVC_GetPicSizeFromPPS_dsp(b.data.get(), b.length(), &pic);
        ExactBuffer c(nal);
        const int32_t type = OPENHEVC_GetFrameTypeFromSlice_dsp(c.data.get(), c.length());
        EXPECT_TRUE(type >= -2 && type <= 2);
        OPENHEVC_GetNaluType_dsp(c.data.get(), c.length());
    }
}

TEST(HeaderReaderFuzz, Mpeg4)
{
    QuietStdout quiet;
    std::vector<Bytes> seeds;
    for (const char* file : {"m4v_176x144_xvid.m4v", "m4v_320x240_bframes.m4v", "m4v_720x576_interlaced.m4v"}) {
        Bytes head = readFixture(file);
        head.resize(std::min<size_t>(head.size(), 96));
        seeds.push_back(head);
    }
    Random rng(0x4);
    for (int i = 0; i < kIterations; ++i) {
        const ExactBuffer buf(mutate(seeds[rng.below(seeds.size())], rng));
        VIDEO_INFO info{};
        const int32_t ok = DSP_seek_video_info_m4v(buf.data.get(), buf.length(), &info);
        // A set that is accepted must have a width of 32 to 2048; a rejected one may leave
        // anything in info.
        EXPECT_TRUE(ok == 0 || (ok == 1 && info.width >= 32 && info.width <= 2048));
        const int32_t head = DSP_check_frame_head_m4v(buf.data.get(), buf.length());
        EXPECT_TRUE(head >= 0 && head <= 5);
    }
}

TEST(HeaderReaderFuzz, Jpeg)
{
    QuietStdout quiet;
    const std::vector<Bytes> seeds = {readFixture("jpeg_q75_64x48.jpg"), readFixture("jpeg_q5_64x48.jpg"),
                                      readFixture("jpeg_q80_64x48_progressive.jpg")};
    Random rng(0x1FE0);
    for (int i = 0; i < kIterations; ++i) {
        Bytes data = mutate(seeds[rng.below(seeds.size())], rng);
        // The new length is 400 up to one less than the old one, so this branch shortens the data
        // each time it is taken.
        if (rng.chance(50) && data.size() > 400)
            data.resize(400 + rng.below(data.size() - 400)); // keep the headers, cut the scan
        const ExactBuffer buf(data);
        JPEG_SIZE size{};
        const int32_t kind = DSP_JPEGDEC_Get_Image_Size(buf.data.get(), buf.length(), &size);
        EXPECT_TRUE(kind == -1 || kind == 0 || kind == 2);
        const int32_t offset = DSP_search_quant_header(buf.data.get(), buf.length());
        if (offset >= 0) {
            // The quality function takes a pointer without a length, so 52 bytes must remain
            // behind the offset. ASSERT leaves the test here, before the call could read outside
            // the buffer.
            ASSERT_LE(static_cast<size_t>(offset) + 52, buf.size);
            const int32_t quality = DSP_JPEG_quality_calculate(buf.data.get() + offset);
            EXPECT_TRUE(quality >= 0 && quality <= 100);
        }
    }
}

TEST(HeaderReaderFuzz, Svac)
{
    QuietStdout quiet;
    Random rng(0x5AC);
    for (int i = 0; i < kIterations; ++i) {
        Bytes data(rng.below(48));
        for (uint8_t& b : data)
            b = rng.chance(30) ? 0 : rng.byte();
        // Plain noise would rarely hold a start code, so most inputs get one planted. below(size -
        // 3) keeps at + 3 inside the buffer: for 5 bytes, at is 0 or 1 and the last write goes to
        // index 4 at most.
        if (data.size() > 4 && rng.chance(70)) {
            const size_t at = rng.below(data.size() - 3);
            data[at] = 0, data[at + 1] = 0, data[at + 2] = 1;
            data[at + 3] = static_cast<uint8_t>((1 + rng.below(4)) << 2);
        }
        const ExactBuffer buf(data);
        // -7 is outside the valid classes 0 to 2, so it shows whether the reader wrote a class at
        // all.
        int32_t cls = -7;
        const int32_t ok = DSP_SVAC_GetFrameType(buf.data.get(), buf.length(), &cls);
        EXPECT_TRUE(ok == -1 || ok == 0);
        EXPECT_TRUE(cls == -7 || (cls >= 0 && cls <= 2));
        SVAC_SEQ_FORMAT format{};
        SVAC_SEQ_INFO info{0, 0, &format};
        if (buf.size > 0) {
            const int32_t seq = DSP_SVAC_InterpretSequenceHdr(buf.data.get(), buf.length(), &info);
            EXPECT_TRUE(seq == 0 || seq == 1);
        }
    }
}

TEST(HeaderReaderFuzz, DescriptorAreas)
{
    QuietStdout quiet;
    Random rng(0xDE5C);
    PSDEMUX_STREAM_INFO source{};
    source.video.width = 704;
    source.video.frameInterval = 3600;
    const uint8_t id[VEZDSC_DEVICE_ID_LEN] = {};
    const PSDEMUX_DESC_DATE date{2024, 2, 29, 23, 59, 58, 999};
    for (int i = 0; i < kIterations; ++i) {
        Bytes area;
        const size_t count = rng.below(6);
        for (size_t d = 0; d < count; ++d) {
            uint8_t desc[32];
            int32_t size = 0;
            // Six of the eight values pick a real descriptor writer; the other two fall to the
            // random descriptor.
            switch (rng.below(8)) {
            case 0:
                size = VZDSC_fill_basic_descriptor_dsp(desc, &date, 1, VEZDSC_COMPANY_MARK, 0);
                break;
            case 1:
                size = VZDSC_fill_device_descriptor_dsp(desc, id);
                break;
            case 2:
                size = VZDSC_fill_video_descriptor_dsp(desc, &source.video);
                break;
            case 3:
                size = VZDSC_fill_audio_descriptor_dsp(desc, &source.audio);
                break;
            case 4:
                size = VZDSC_fill_video_clip_descriptor_dsp(desc, &source.video);
                break;
            case 5:
                size = VZDSC_fill_stream_descriptor_dsp(desc, 0x1B, 0, 9);
                break;
            default:
                size = 2 + static_cast<int32_t>(rng.below(20));
                desc[0] = static_cast<uint8_t>(0x3E + rng.below(10));
                // The length byte is drawn apart from size, so it can disagree with the bytes that
                // follow: a size of 10 has 8 payload bytes while the length may claim 23.
                desc[1] = static_cast<uint8_t>(rng.below(24));
                for (int32_t k = 2; k < size; ++k)
                    desc[k] = rng.byte();
                break;
            }
            area.insert(area.end(), desc, desc + size);
        }
        area = mutate(area, rng);
        const ExactBuffer buf(area);
        PSDEMUX_STREAM_INFO info{};
        const int32_t reached = VEZDSC_parse_descriptor_area_dsp(buf.data.get(), static_cast<uint32_t>(buf.size),
                                                                 static_cast<uint32_t>(rng.below(2)), &info);
        // The walk must get to the end of the area whatever the lengths say; it may report a
        // position beyond it when the last descriptor claims more than is there.
        EXPECT_GE(reached, static_cast<int32_t>(buf.size));
    }
}

} // namespace
