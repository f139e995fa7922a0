// Decode channels at work: real H.264 and H.265 streams and JPEG pictures through the
// platform units, checked against ffmpeg's and djpeg's own decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "dsp_vca_frame_layout.h"
#include "plt_emu.h"
#include "vdec_test_support.h"
#include "vdec_wrap.h"

namespace {

using vdectest::AccessUnit;
using vdectest::videoParam;

// The pixels are a copy, so a frame can be compared after the channel has gone on to later
// pictures. drain() fills this type by position, so the order of the fields here must match the
// list it writes.
struct DecodedFrame {
    uint32_t timeStamp;
    uint32_t width, height, stride;
    std::vector<uint8_t> pixels; // the whole picture as handed over
    uint32_t layout;
};

// The display time stamp a test gives an access unit: it reveals the display order.
uint32_t stampOf(uint32_t displayIndex)
{
    // Index 0 gives 1000 and index 29 gives 2160. The way back is stamp / 40 - 25, which the test
    // with damaged streams uses to find a frame's reference.
    return 1000 + 40 * displayIndex;
}

// One channel per test, opened by open() and closed by TearDown. A test normally feeds access
// units in decode order through decodeAll(), which calls drain() after each one; drain() checks
// the frame record and copies the picture, and expectDisplayOrder() compares the copies with the
// reference. A test that closes the channel itself must set it back to null, or TearDown would
// close it a second time.
class VdecDecode : public ::testing::Test {
protected:
    void SetUp() override { vdectest::startLibrary(); }
    void TearDown() override
    {
        if (channel != nullptr)
            DspVideoDecodeDestroy(channel);
    }

    // The ASSERT macros work only in functions returning void, so the handle is left in the member
    // instead of being returned.
    void open(const vDecodeParam& p) { ASSERT_EQ(DspVideoDecodeCreate(&p, &channel), 0); }

    // Takes every frame that is ready, checking its record on the way.
    void drain(std::vector<DecodedFrame>& out)
    {
        for (;;) {
            // The record is made anew for each call because the library expects it zeroed and
            // fills in just some of its words.
            DSP_VIDEO_DECODE_FRAME frame{};
            frame.frameIdx = 77;
            // Both -1 and VDEC_STREAM_ENDED stop the loop without being told apart. A test that
            // cares which it was asks once more afterwards.
            if (DspVideoDecodeGetFrame(channel, &frame) != 0)
                return;
            EXPECT_EQ(frame.frameIdx, 77) << "words the library does not own stay as they were";
            // U and V name their first samples where the frame's layout puts them.
            const uint64_t bytes = dsp_vca_layoutBytes(frame.layout, frame.width, frame.height);
            // A size of 0 ends the function here, before the offsets, the address check and the
            // copy use it.
            ASSERT_NE(bytes, 0u) << "layout " << frame.layout;
            uint32_t offsets[3];
            dsp_vca_layoutOffsets(frame.layout, frame.width, frame.height, offsets);
            // Plane 0 is the base that the others are measured from, so the loop starts at 1.
            // Physical and virtual addresses must show the same distances.
            for (int p = 1; p < 3; ++p) {
                EXPECT_EQ(frame.phyAddr[p], frame.phyAddr[0] + offsets[p]);
                EXPECT_EQ(static_cast<uint8_t*>(frame.pVirAddr[p]),
                          static_cast<uint8_t*>(frame.pVirAddr[0]) + offsets[p]);
            }
            // The whole picture's length is passed, so the check covers the chroma planes and not
            // just the first luma byte.
            EXPECT_EQ(plt_emu_virt_to_phys(frame.pVirAddr[0], static_cast<uint32_t>(bytes)), frame.phyAddr[0])
                << "planes lie in the shared memory";
            // The fixtures' streams say nothing of their range (video range); JPEG is full range.
            EXPECT_EQ(frame.bVideoRange, frame.layout == DSP_VCA_LAYOUT_YUV420_SP_UV ? 1u : 0u);
            // The planes follow one another from the Y address, so a single copy takes them all:
            // 115,200 bytes for a 320 x 240 stream frame.
            const auto* y = static_cast<const uint8_t*>(frame.pVirAddr[0]);
            out.push_back({frame.timeStamp, frame.width, frame.height, frame.stride, std::vector<uint8_t>(y, y + bytes),
                           frame.layout});
        }
    }

    // Feeds every access unit with the stamp of its display index, taking frames as they come.
    std::vector<DecodedFrame> decodeAll(const std::vector<AccessUnit>& units)
    {
        // The function returns a value, so the result of each input is checked with EXPECT: a
        // refused unit is reported and the remaining ones are still fed.
        std::vector<DecodedFrame> frames;
        for (const AccessUnit& unit : units) {
            EXPECT_EQ(DspVideoDecodeInputData(channel, unit.bytes.data(), static_cast<uint32_t>(unit.bytes.size()),
                                              stampOf(unit.displayIndex), 1),
                      0);
            // Frames are taken after each unit so that the output never fills up; once it does,
            // the stream buffer fills as well and input is refused.
            drain(frames);
        }
        return frames;
    }

    DSP_VIDEO_DECODE_HANDLE* channel = nullptr;
    LogCapture log;
};

// Frames must come out in display order with their own stamps and ffmpeg's pixels; a
// decoder may keep its last few pictures for reordering when no more input comes.
void expectDisplayOrder(const std::vector<DecodedFrame>& frames, const std::vector<std::string>& reference,
                        size_t heldBack)
{
    // With 30 references and 3 held back, 27 to 30 frames pass. A caller that has ended the stream
    // passes 0 and so demands them all.
    ASSERT_GE(frames.size() + heldBack, reference.size());
    // This limit also keeps reference[i] within its bounds in the loop below.
    ASSERT_LE(frames.size(), reference.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        // Stamps were given by display index, so the frame at position i must carry stampOf(i). A
        // lost, doubled or swapped picture shows here even where two pictures look alike.
        EXPECT_EQ(frames[i].timeStamp, stampOf(static_cast<uint32_t>(i)));
        EXPECT_EQ(frames[i].layout, uint32_t{DSP_VCA_LAYOUT_YUV420_SP_UV});
        EXPECT_EQ(vdectest::md5Hex(frames[i].pixels.data(), frames[i].pixels.size()), reference[i]);
    }
}

TEST_F(VdecDecode, H264WithBFramesComesOutInDisplayOrderWithItsStampsAndFfmpegsPixels)
{
    open(videoParam(2, 320, 240, 320, 240));
    const auto units = vdectest::readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    ASSERT_EQ(units.size(), 30u);
    // If the second unit sent were also the second one shown, decode order might equal display
    // order and the test would prove nothing about reordering.
    ASSERT_NE(units[1].displayIndex, 1u) << "the fixture reorders";
    const std::vector<DecodedFrame> frames = decodeAll(units);
    // An empty result must end the test here because frames[0] is read next.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].width, 320u);
    EXPECT_EQ(frames[0].height, 240u);
    EXPECT_EQ(frames[0].stride, 320u);
    // The end of the stream is not sent, so up to three pictures may still be inside the decoder.
    expectDisplayOrder(frames, vdectest::readFrameMd5("h264_320x240_bf2.framemd5"), 3);
}

// The end of the stream drains the pictures held back for reordering, then the channel says
// that the stream has ended; data after it starts a new stream that decodes as the first.
TEST_F(VdecDecode, TheEndOfTheStreamDrainsTheHeldPicturesThenSaysSo)
{
    open(videoParam(2, 320, 240, 320, 240));
    const auto units = vdectest::readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    const auto reference = vdectest::readFrameMd5("h264_320x240_bf2.framemd5");
    // The second round runs on the same channel with the same stamps, starting again at 1000, so
    // leftovers of the first stream would show as wrong stamps or surplus frames.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<DecodedFrame> frames = decodeAll(units);
        // If nothing were held back here, the drain after the end would have nothing to prove.
        ASSERT_LT(frames.size(), units.size()) << "pictures are held back until the end";
        DSP_VIDEO_DECODE_FRAME none{};
        // The channel is just as empty now as after the last frame, yet it must answer -1: being
        // out of frames alone does not mean the stream has ended.
        EXPECT_EQ(DspVideoDecodeGetFrame(channel, &none), -1) << "not ended before the end is sent";
        ASSERT_EQ(DspVideoDecodeInputEnd(channel), 0);
        drain(frames);
        expectDisplayOrder(frames, reference, 0);
        // The drain above has already met this answer once and dropped it, so the channel has to
        // repeat it.
        EXPECT_EQ(DspVideoDecodeGetFrame(channel, &none), VDEC_STREAM_ENDED);
        EXPECT_EQ(DspVideoDecodeGetFrame(channel, &none), VDEC_STREAM_ENDED) << "it stays ended";
    }
    EXPECT_EQ(DspVideoDecodeInputEnd(nullptr), -1);
}

// A canvas rounded up beyond the picture carries the picture unstretched in the output
// rectangle, the rest black.
TEST_F(VdecDecode, ACanvasLargerThanThePictureKeepsItUnstretchedInItsRectangle)
{
    const auto units = vdectest::readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    open(videoParam(2, 320, 240, 320, 240));
    // The plain decode on a canvas of the picture's own size is the yardstick for the framed one.
    std::vector<DecodedFrame> plain = decodeAll(units);
    DspVideoDecodeDestroy(channel);
    // The next open() writes a new handle here; until then null keeps TearDown away from the
    // closed one.
    channel = nullptr;

    // The canvas is 32 columns wider and 16 rows taller than the picture, and the rectangle keeps
    // the picture at 320 x 240. The comparisons below expect it in the top left corner.
    vDecodeParam p = videoParam(2, 320, 240, 352, 256);
    p.outRectWidth = 320;
    p.outRectHeight = 240;
    open(p);
    std::vector<DecodedFrame> framed = decodeAll(units);
    ASSERT_EQ(framed.size(), plain.size());
    for (size_t i = 0; i < framed.size(); ++i) {
        SCOPED_TRACE(i);
        const DecodedFrame& f = framed[i];
        ASSERT_EQ(f.width, 352u);
        ASSERT_EQ(f.height, 256u);
        // Each side is indexed with its own row length, 352 for the canvas and 320 for the plain
        // frame. Steps of 7 reach row 238 and keep the test quick.
        for (uint32_t y = 0; y < 240; y += 7)
            ASSERT_EQ(0, std::memcmp(&f.pixels[y * 352], &plain[i].pixels[y * 320], 320)) << "row " << y;
        // Columns 320 and 351 are the first and the last beside the picture, so both a smeared
        // edge and an unfilled border would show.
        for (uint32_t y = 0; y < 256; y += 5) {
            EXPECT_EQ(f.pixels[y * 352 + 320], 16) << "black right of the picture, row " << y;
            EXPECT_EQ(f.pixels[y * 352 + 351], 16);
        }
        EXPECT_EQ(f.pixels[250 * 352 + 100], 16) << "black below the picture";
        // Chroma starts at byte 352 x 256 = 90,112. Chroma row 125 belongs to luma rows 250 and
        // 251, and bytes 340 and 341 are the U and V of one pair, so the spot lies outside the
        // picture in both directions.
        EXPECT_EQ(f.pixels[352 * 256 + 352 * 125 + 340], 128) << "neutral chroma beside the picture";
        EXPECT_EQ(f.pixels[352 * 256 + 352 * 125 + 341], 128);
    }
}

TEST_F(VdecDecode, H265ComesOutInDisplayOrderWithFfmpegsPixels)
{
    open(videoParam(10, 176, 144, 176, 144));
    const auto units = vdectest::readAccessUnits("h265_176x144.h265", "h265_176x144.packets");
    ASSERT_EQ(units.size(), 12u);
    const std::vector<DecodedFrame> frames = decodeAll(units);
    // Up to four pictures may stay inside the decoder here, so at least 8 of the 12 must have come
    // out.
    expectDisplayOrder(frames, vdectest::readFrameMd5("h265_176x144.framemd5"), 4);
}

TEST_F(VdecDecode, FullHdComesOutAt1088RowsWithThePictureOnTop)
{
    open(videoParam(2, 1920, 1080, 1920, 1080));
    const auto data = vdectest::readFixture("h264_1920x1080_flat.h264");
    // The whole file goes in with one call, since it holds a single picture.
    ASSERT_EQ(DspVideoDecodeInputData(channel, data.data(), static_cast<uint32_t>(data.size()), 5, 1), 0);
    std::vector<DecodedFrame> frames;
    drain(frames);
    // The picture must come out without an end of stream, as nothing in it needs reordering.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 1920u);
    // 1080 is not a multiple of 16; the next one is 68 x 16 = 1088.
    EXPECT_EQ(frames[0].height, 1088u);
    EXPECT_EQ(frames[0].stride, 1920u);
    EXPECT_EQ(frames[0].timeStamp, 5u);
    // The flat colour 0x306090 everywhere, padding rows included (limited-range BT.601).
    const std::vector<uint8_t>& px = frames[0].pixels;
    const uint8_t luma = px[0];
    // For red 48, green 96 and blue 144 the limited-range formula gives 16 + 74.8, about 91. The
    // tolerance of 2 leaves room for the encoder's rounding.
    EXPECT_NEAR(luma, 91, 2);
    // This index is the last pixel of row 1087, the bottom padding row. It has to equal the first
    // pixel exactly, not just nearly.
    EXPECT_EQ(px[1919 + 1087 * 1920], luma);
    const size_t chroma = 1920 * 1088;
    // The chroma plane is 1920 x 544 bytes of U and V in turn, so its last U is two bytes before
    // the end and its last V one byte before.
    EXPECT_EQ(px[chroma], px[chroma + 1920 * 544 - 2]) << "U";
    EXPECT_EQ(px[chroma + 1], px[chroma + 1920 * 544 - 1]) << "V";
}

// A picture whose height is not a multiple of 16 comes out at its coded size as the decoder
// wrote it, the coded rows under it included (ffmpeg's decode without cropping), not
// stretched over them.
TEST_F(VdecDecode, PictureOfUnalignedHeightComesOutUnstretchedAtItsCodedSize)
{
    open(videoParam(2, 320, 232, 320, 232));
    const auto units = vdectest::readAccessUnits("h264_320x232.h264", "h264_320x232.packets");
    std::vector<DecodedFrame> frames = decodeAll(units);
    ASSERT_EQ(DspVideoDecodeInputEnd(channel), 0);
    drain(frames);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].width, 320u);
    // 232 is 14.5 blocks of 16 rows, so the coded height is 15 x 16 = 240 and the last 8 rows lie
    // under the picture.
    EXPECT_EQ(frames[0].height, 240u);
    expectDisplayOrder(frames, vdectest::readFrameMd5("h264_320x232.framemd5"), 0);
}

TEST_F(VdecDecode, ScaledChannelGivesFramesOfTheRoundedDestinationSize)
{
    open(videoParam(2, 320, 240, 160, 120));
    const auto units = vdectest::readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    const std::vector<DecodedFrame> frames = decodeAll(units);
    // Three of the 30 pictures may be held back, as in the unscaled test of this stream.
    ASSERT_GE(frames.size(), 27u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width, 160u);
        // The height asked for, 120, is rounded up to 128, the next multiple of 16; 160 is one
        // already and stays. Scaled pixels have no reference decode, so sizes, stamps and order
        // are checked instead.
        EXPECT_EQ(frames[i].height, 128u);
        EXPECT_EQ(frames[i].stride, 160u);
        EXPECT_EQ(frames[i].timeStamp, stampOf(static_cast<uint32_t>(i)));
    }
}

TEST_F(VdecDecode, OutputRateThinsTheFrames)
{
    vDecodeParam p = videoParam(2, 320, 240, 320, 240, 30);
    // From 30 to 10 pictures per second, one in three is kept. Of the 27 to 30 pictures the
    // decoder gives out, that leaves 9 or 10.
    p.dstFrmRate = 10;
    open(p);
    const auto units = vdectest::readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    const std::vector<DecodedFrame> frames = decodeAll(units);
    ASSERT_GE(frames.size(), 9u);
    ASSERT_LE(frames.size(), 10u);
    // Equal gaps of 120 show that the thinning is even and that frames keep their original stamps
    // instead of being stamped anew.
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].timeStamp - frames[i - 1].timeStamp, 3 * 40u);
}

TEST_F(VdecDecode, ReleasingAFrameLeavesItsBufferAlone)
{
    open(videoParam(2, 320, 240, 320, 240));
    const auto units = vdectest::readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    DSP_VIDEO_DECODE_FRAME frame{};
    // A frame is asked for before each unit is sent, and the loop stops at the first one that
    // comes. The first question meets an empty channel and gets the usual refusal.
    for (size_t i = 0; i < units.size() && DspVideoDecodeGetFrame(channel, &frame) != 0; ++i)
        ASSERT_EQ(DspVideoDecodeInputData(channel, units[i].bytes.data(), static_cast<uint32_t>(units[i].bytes.size()),
                                          stampOf(units[i].displayIndex), 1),
                  0);
    // The record starts zeroed, so a null address here means that no frame came before the units
    // ran out.
    ASSERT_NE(frame.pVirAddr[0], nullptr);
    const auto* y = static_cast<const uint8_t*>(frame.pVirAddr[0]);
    // This copy is taken before the release and compared with the same address after it, so the
    // memory must stay both readable and unchanged.
    const std::vector<uint8_t> before(y, y + 320 * 240 * 3 / 2);
    EXPECT_EQ(DspVideoDecodeReleaseFrame(channel, &frame), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), y));
}

TEST_F(VdecDecode, FullStreamBufferRefusesInputUntilFramesAreTaken)
{
    open(videoParam(2, 320, 240, 320, 240));
    const auto units = vdectest::readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    // Nobody takes frames: the output fills, then the stream buffer, which says it has no room
    // (not that the data were bad).
    int refusedAt = -1;
    int32_t refusal = 0;
    // The bound of 2000 ends the test should input never be refused; the check on refusedAt then
    // fails because it is still -1.
    for (int i = 0; i < 2000 && refusedAt < 0; ++i) {
        // The 30 units are sent round and round, so the buffer fills with valid data and a refusal
        // can only be about room.
        const AccessUnit& unit = units[static_cast<size_t>(i) % units.size()];
        refusal = DspVideoDecodeInputData(channel, unit.bytes.data(), static_cast<uint32_t>(unit.bytes.size()),
                                          static_cast<uint32_t>(i), 1);
        if (refusal != 0)
            refusedAt = i;
    }
    // More than the whole stream once over has to go in before the refusal, which shows that there
    // really is buffering in front of the decoder.
    ASSERT_GT(refusedAt, 30);
    EXPECT_EQ(refusal, VDEC_ERR_NO_ROOM);
    EXPECT_FALSE(log.contains("plt_dec_sendStream err:0xfffffff1")) << "no error";

    std::vector<DecodedFrame> frames;
    // Taking the frames makes room in the output, which lets the decoder go on and empty its
    // stream buffer.
    drain(frames);
    EXPECT_FALSE(frames.empty());
    const AccessUnit& unit = units[static_cast<size_t>(refusedAt) % units.size()];
    // This is the very unit that was refused: nothing of it was taken, so it can be sent again
    // whole.
    EXPECT_EQ(DspVideoDecodeInputData(channel, unit.bytes.data(), static_cast<uint32_t>(unit.bytes.size()), 0, 1), 0);
}

TEST_F(VdecDecode, BadStreamsGiveErrorsAndTheNextKeyFrameDecodes)
{
    open(videoParam(2, 320, 240, 320, 240));
    const auto units = vdectest::readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    // The fixed seed makes the noise and the later bit flips come out the same on each run with
    // the same C library.
    std::srand(7);
    std::vector<uint8_t> noise(4000);
    for (auto& b : noise)
        b = static_cast<uint8_t>(std::rand());
    std::vector<uint8_t> noiseWithStartCodes = noise;
    // A start code with one more byte is planted at offsets 0, 500 and so on up to 3500, so this
    // noise looks like eight units and gets past a search for start codes.
    for (size_t at = 0; at + 5 < noiseWithStartCodes.size(); at += 500)
        std::memcpy(&noiseWithStartCodes[at], "\x00\x00\x00\x01\x65", 5);
    // The cut keeps the beginning of a real key frame, so the damage turns up only after decoding
    // has begun.
    const std::vector<uint8_t> truncated(units[0].bytes.begin(), units[0].bytes.begin() + 700);
    const std::vector<uint8_t> h265 = vdectest::readAccessUnits("h265_176x144.h265", "h265_176x144.packets")[0].bytes;

    // The plain noise comes first and again last: the second time it meets a decoder that has
    // already been through the other damage, and it must be refused all the same.
    const std::vector<uint8_t>* bad[] = {&noise, &noiseWithStartCodes, &truncated, &h265, &noise};
    std::vector<DecodedFrame> frames;
    int refused = 0;
    for (const auto* data : bad) {
        // The comparison counts 1 for each refused input. How the other three fare is left open,
        // so the two rounds of noise set the lower limit.
        refused += DspVideoDecodeInputData(channel, data->data(), static_cast<uint32_t>(data->size()), 1, 1) != 0;
        drain(frames);
    }
    EXPECT_GE(refused, 2) << "data without NAL units are refused outright";
    EXPECT_TRUE(log.contains("plt_dec_sendStream err:0xa0010008"));

    // The whole stream with bytes flipped here and there, twice over: whatever comes out,
    // nothing breaks.
    for (int round = 0; round < 2; ++round)
        for (const AccessUnit& unit : units) {
            std::vector<uint8_t> damaged = unit.bytes;
            // Flipping starts at byte 5 to leave the start of the unit readable, so the damage
            // gets into the decoder. Steps of 1 to 61 bytes each flip a single bit.
            for (size_t i = 5; i < damaged.size(); i += 1 + static_cast<size_t>(std::rand() % 61))
                damaged[i] ^= static_cast<uint8_t>(1u << (std::rand() % 8));
            // The result is ignored on purpose, since a damaged unit may be refused or decoded.
            // Draining still matters, or a full output would end the test's reach.
            DspVideoDecodeInputData(channel, damaged.data(), static_cast<uint32_t>(damaged.size()), 1, 1);
            drain(frames);
        }

    frames.clear();
    // The intact stream follows on the same channel without a reset, so the decoder must recover
    // by itself.
    const std::vector<DecodedFrame> good = decodeAll(units);
    ASSERT_GE(good.size(), 27u);
    // The last frame's stamp leads to its reference: 2160 / 40 - 25 = 29, or 26 for 2040 if three
    // pictures are held back. Just this last picture is compared, because the first ones may still
    // suffer from the damage before them.
    const auto reference = vdectest::readFrameMd5("h264_320x240_bf2.framemd5");
    // Later key frame pictures decode exactly once the decoder has found its feet again.
    EXPECT_EQ(vdectest::md5Hex(good.back().pixels.data(), good.back().pixels.size()),
              reference[good.back().timeStamp / 40 - 25]);
}

// --- JPEG channels ------------------------------------------------------------------------

struct JpegCase {
    const char* picture;
    // The reference is planar 4:2:0 whatever the JPEG's own layout. The progressive picture shares
    // the file of the ordinary one because both must decode to the same image.
    const char* reference;
};

// The derived fixture gives the JPEG tests a suite name of their own while open(), drain() and
// TearDown stay the same.
class VdecJpeg : public VdecDecode {};

TEST_F(VdecJpeg, EveryChromaLayoutComesOutAsSemiPlanar422MatchingDjpeg)
{
    // One channel decodes all five pictures in turn, so no layout may leave a setting behind that
    // spoils the next.
    open(videoParam(4, 100, 60, 100, 60, 0));
    EXPECT_TRUE(log.contains("DspVideoDecodeJpegCreate successful"));
    const JpegCase cases[] = {{"jpeg_420.jpg", "jpeg_420.yuv"},
                              {"jpeg_422.jpg", "jpeg_422.yuv"},
                              {"jpeg_420_progressive.jpg", "jpeg_420.yuv"},
                              {"jpeg_444.jpg", "jpeg_444.yuv"},
                              {"jpeg_grey.jpg", "jpeg_grey.yuv"}};
    // The stamp is raised before each use, giving 101 to 105, so a frame left over from the
    // picture before would be noticed.
    uint32_t stamp = 100;
    for (const JpegCase& c : cases) {
        SCOPED_TRACE(c.picture);
        const auto jpeg = vdectest::readFixture(c.picture);
        const auto reference = vdectest::readFixture(c.reference);
        ASSERT_EQ(reference.size(), 100u * 60u * 3u / 2u);
        ASSERT_EQ(DspVideoDecodeInputData(channel, jpeg.data(), static_cast<uint32_t>(jpeg.size()), ++stamp, 1), 0);
        std::vector<DecodedFrame> frames;
        drain(frames);
        // A picture channel holds nothing back: each input gives exactly one frame at once.
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].width, 100u);
        EXPECT_EQ(frames[0].height, 60u);
        EXPECT_EQ(frames[0].stride, 100u);
        EXPECT_EQ(frames[0].timeStamp, stamp);
        // The chroma arithmetic below depends on this layout, so a different one has to end the
        // test here.
        ASSERT_EQ(frames[0].layout, uint32_t{DSP_VCA_LAYOUT_YUV422_SP_UV});
        // The reference is planar 4:2:0: each chroma sample against the mean of the two rows
        // of U/V pairs it covers.
        const size_t luma = 100 * 60;
        const std::vector<uint8_t>& px = frames[0].pixels;
        std::vector<uint8_t> picture(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(luma));
        // U is collected first and then V, 1,500 samples each. With 6,000 luma bytes that makes
        // 9,000, so picture and reference line up byte for byte.
        for (int component = 0; component < 2; ++component)
            for (size_t y = 0; y < 30; ++y)
                for (size_t x = 0; x < 50; ++x) {
                    // For y = 1, x = 3 and V this is 6000 + 200 + 6 + 1 = 6207, and the sample in
                    // the row below is at 6307. The factor 2 before y skips two chroma rows for
                    // each one of the reference.
                    const size_t at = luma + 2 * y * 100 + 2 * x + static_cast<size_t>(component);
                    // Adding 1 before the halving rounds up, so 100 and 101 give 101.
                    picture.push_back(static_cast<uint8_t>((px[at] + px[at + 100] + 1) / 2));
                }
        // djpeg went through RGB and back: allow its rounding, and in the chroma planes its
        // upsampling and the converter's downsampling filter.
        const auto compare = [&](size_t from, size_t to, double meanLimit, int worstLimit) {
            // The mean catches a slight shift over the whole plane, the worst value a single bad
            // spot that the mean would hide.
            double total = 0;
            int worst = 0;
            for (size_t i = from; i < to; ++i) {
                const int diff = std::abs(static_cast<int>(picture[i]) - static_cast<int>(reference[i]));
                total += diff;
                worst = std::max(worst, diff);
            }
            EXPECT_LT(total / static_cast<double>(to - from), meanLimit);
            EXPECT_LE(worst, worstLimit);
        };
        // Luma is held far tighter than chroma because it was never resampled; the chroma of both
        // planes is judged together.
        compare(0, luma, 0.2, 4);
        compare(luma, reference.size(), 1.5, 10);
    }
}

TEST_F(VdecJpeg, PicturesLargerThanTheStreamBufferOrTheChannelAreRefused)
{
    open(videoParam(4, 64, 48, 64, 48, 0));
    // This is 1,048,577 bytes, one more than 1 MiB. Zero bytes are no JPEG either, yet the answer
    // is the size refusal, so the length is judged before the content.
    std::vector<uint8_t> huge(0x100001, 0);
    EXPECT_EQ(DspVideoDecodeInputData(channel, huge.data(), static_cast<uint32_t>(huge.size()), 1, 1),
              VDEC_ERR_SIZE_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains("larger than stream buffer"));
    EXPECT_TRUE(log.contains("DspVideoDecodeInputJpegData err:"));

    const auto jpeg = vdectest::readFixture("jpeg_420.jpg"); // 100 x 60 in a 64 x 48 channel
    EXPECT_EQ(DspVideoDecodeInputData(channel, jpeg.data(), static_cast<uint32_t>(jpeg.size()), 1, 1),
              VDEC_ERR_SIZE_NOT_SUPPORTED);
    EXPECT_TRUE(log.contains("plt_dec_sendStreamTobuf failed err:0xa001000a"));

    const std::vector<uint8_t> notJpeg(1000, 0x42);
    // Data of an acceptable length that are not a picture give the general -1, unlike the size
    // refusals around it.
    EXPECT_EQ(DspVideoDecodeInputData(channel, notJpeg.data(), 1000, 1, 1), -1);
    EXPECT_TRUE(log.contains("plt_dec_sendStreamTobuf failed err:0xa0010008"));
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
    // Half the file still holds the header with the size 100 x 60, so the picture is refused as
    // too large before its missing half can matter.
    EXPECT_EQ(DspVideoDecodeInputData(channel, cut.data(), static_cast<uint32_t>(cut.size()), 1, 1),
              VDEC_ERR_SIZE_NOT_SUPPORTED);

    DSP_VIDEO_DECODE_FRAME frame{};
    // None of the refused inputs may leave a picture behind to be taken.
    EXPECT_EQ(DspVideoDecodeGetFrame(channel, &frame), -1);
    EXPECT_TRUE(log.contains("DspVideoDecodeGetJpegFrame err:"));

    // Damaged pictures of the right size: refused or decoded, never more.
    const auto small = vdectest::readFixture("jpeg_grey.jpg");
    std::srand(11);
    for (int round = 0; round < 60; ++round) {
        // Each round starts from the intact fixture so that the damage does not add up.
        std::vector<uint8_t> damaged = small;
        // Up to 199 bytes are cut from the end, then four random bits are flipped anywhere in what
        // is left, headers included.
        damaged.resize(damaged.size() - static_cast<size_t>(std::rand() % 200));
        for (int flips = 0; flips < 4; ++flips)
            damaged[static_cast<size_t>(std::rand()) % damaged.size()] ^= static_cast<uint8_t>(1u << (std::rand() % 8));
        // The fixture is 100 x 60, this channel 64 x 48: most are refused for size, so patch
        // the size down where the start-of-frame marker survived.
        for (size_t i = 0; i + 8 < damaged.size(); ++i)
            if (damaged[i] == 0xFF && damaged[i + 1] == 0xC0) {
                // After the two marker bytes come a two-byte length, one byte of precision, then
                // height and width with two bytes each. The low bytes are therefore at 6 and 8;
                // the high bytes are already 0 for 60 and 100, so writing the low ones makes it 48
                // x 64.
                damaged[i + 6] = 48;
                damaged[i + 8] = 64;
                break;
            }
        if (DspVideoDecodeInputData(channel, damaged.data(), static_cast<uint32_t>(damaged.size()), 1, 1) == 0) {
            // An accepted picture must also be handed out, and taking it leaves the channel empty
            // for the next round.
            EXPECT_EQ(DspVideoDecodeGetFrame(channel, &frame), 0);
        }
    }

    // A picture that fits still decodes after all that.
    DspVideoDecodeDestroy(channel);
    channel = nullptr;
    // The new channel is as large as the fixture, so the picture refused for its size at the start
    // of this test can now be decoded.
    open(videoParam(4, 100, 60, 100, 60, 0));
    EXPECT_EQ(DspVideoDecodeInputData(channel, jpeg.data(), static_cast<uint32_t>(jpeg.size()), 1, 1), 0);
    EXPECT_EQ(DspVideoDecodeGetFrame(channel, &frame), 0);
    EXPECT_EQ(DspVideoDecodeReleaseFrame(channel, &frame), 0);
}

TEST_F(VdecJpeg, ChannelsBookNoResourceAndLeaveNothingBehind)
{
    DspVideoDecodeSetAbility(1); // nothing fits any more
    PLT_EMU_MEM_STATS before{};
    plt_emu_mem_stats(&before);
    // Opening a 4000 x 3000 channel succeeds although the total is 1, so a JPEG channel does not
    // ask the account at all.
    open(videoParam(4, 4000, 3000, 4000, 3000, 0));
    DspVideoDecodeDestroy(channel);
    channel = nullptr;
    PLT_EMU_MEM_STATS after{};
    plt_emu_mem_stats(&after);
    // The counts are compared with those from before the opening, so whatever the fixture itself
    // holds does not matter.
    EXPECT_EQ(after.poolBlocks, before.poolBlocks);
    EXPECT_EQ(after.systemBlocks, before.systemBlocks);

    vDecodeParam empty = videoParam(4, 0, 0, 0, 0, 0);
    DSP_VIDEO_DECODE_HANDLE* failed = reinterpret_cast<DSP_VIDEO_DECODE_HANDLE*>(1);
    // The general creation call passes type 4 on to the JPEG creation, whose own error line is
    // expected below. The dummy handle must come back as null on this path too.
    EXPECT_EQ(DspVideoDecodeCreate(&empty, &failed), -1);
    EXPECT_EQ(failed, nullptr);
    EXPECT_TRUE(log.contains("plt_dec_createChn failed err:"));
    EXPECT_TRUE(log.contains("DspVideoDecodeJpegCreate error"));
}

} // namespace
