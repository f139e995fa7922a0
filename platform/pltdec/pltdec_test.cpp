// The platform video units on their own: handles, bindings, queues, the raw channel and the
// JPEG encoder against libjpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "plt_dec.h"
#include "plt_emu.h"
#include "plt_enc.h"
#include "plt_func.h"
#include "plt_vpss.h"
#include "pltdec_fixture.h"
#include "pltdec_test_control.h"
#include "plt_mem.h"

namespace {

using namespace pltdec_testing;

// A handle counts only while its unit lives and only for calls of its own kind. The test tries the
// wrong kind, a destroyed unit, an address no create call returned, and null.
TEST(PltUnits, StaleAndForeignHandlesAreRefused)
{
    void* decoder = nullptr;
    void* encoder = nullptr;
    void* vpss = nullptr;
    const uint32_t map[2] = {PLT_MODULE_VPSS, 6};
    ASSERT_EQ(plt_dec_createHandle(&decoder, nullptr), 0);
    ASSERT_EQ(plt_enc_createHandle(&encoder, nullptr), 0);
    ASSERT_EQ(plt_vpss_createMapHandle(&vpss, nullptr, 1, map), 0);
    // Destroying sets the caller's pointer to null, so copies are kept to present the old
    // addresses afterwards. No unit is created in between that could take over such an address.
    void* const staleDecoder = decoder;
    void* const staleVpss = vpss;
    EXPECT_EQ(plt_dec_start(encoder), PLT_ERR_BAD_PARAM) << "an encoder is no decoder";
    EXPECT_EQ(plt_vpss_enable(vpss, 5), PLT_ERR_BAD_PARAM) << "channel 5 is not in the map";
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(plt_vpss_destoryMapHandle(&vpss), 0);
    EXPECT_EQ(plt_dec_start(staleDecoder), PLT_ERR_BAD_PARAM);
    EXPECT_EQ(plt_vpss_start(staleVpss, 6), PLT_ERR_BAD_PARAM);
    int stranger = 0;
    EXPECT_EQ(plt_enc_start(&stranger), PLT_ERR_BAD_PARAM);
    // The first destroy has already nulled this pointer, so the code is the one for null and not
    // the one for an unknown handle.
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), PLT_ERR_NULL_PTR);
    // The handle is valid, but no channel was ever created on it.
    EXPECT_EQ(plt_enc_destroyChn(encoder), PLT_ERR_NOT_FOUND);
    EXPECT_EQ(plt_enc_destoryHandle(&encoder), 0);
}

// One handle goes through a refused channel type, a JPEG channel and that channel's single stream
// buffer, so the steps build on each other and their order matters.
TEST(PltUnits, ChannelKindsTakeOnlyTheirOwnCalls)
{
    void* decoder = nullptr;
    ASSERT_EQ(plt_dec_createHandle(&decoder, nullptr), 0);
    const PLT_DEC_CHN_ATTR svac{9, 352, 288, 0x25200, 2, 25};
    // The refusal must leave the handle without a channel, or creating the JPEG channel below
    // would report PLT_ERR_BUSY.
    EXPECT_EQ(plt_dec_createChn(decoder, &svac), PLT_ERR_NOT_SUPPORTED) << "no SVAC decoder on this platform";
    const PLT_DEC_CHN_ATTR jpeg{PLT_DEC_TYPE_JPEG, 64, 48, 1000, 0, 0};
    ASSERT_EQ(plt_dec_createChn(decoder, &jpeg), 0);
    EXPECT_EQ(plt_dec_createChn(decoder, &jpeg), PLT_ERR_BUSY);
    const std::vector<uint8_t> unit = {0, 0, 0, 1, 0x65, 0x88};
    // The call for elementary streams is refused by the channel's type; JPEG data goes in through
    // plt_dec_getBuf and plt_dec_sendStreamTobuf.
    EXPECT_EQ(send(decoder, unit, 0), PLT_ERR_NOT_SUPPORTED);

    PLT_VIDEO_BUF big{};
    // One byte over the 1000 the channel was created with; the request for exactly 1000 below
    // succeeds.
    big.size = 1001;
    EXPECT_EQ(plt_dec_getBuf(decoder, &big), PLT_ERR_TOO_LARGE);
    PLT_VIDEO_BUF first{};
    first.size = 1000;
    ASSERT_EQ(plt_dec_getBuf(decoder, &first), 0);
    // Both addresses of the buffer must name the same memory.
    EXPECT_EQ(plt_emu_virt_to_phys(first.pVirAddr, 1000), first.phyAddr);
    PLT_VIDEO_BUF second{};
    second.size = 10;
    // Ten bytes would be a small request, but the channel lends one buffer at a time.
    EXPECT_EQ(plt_dec_getBuf(decoder, &second), PLT_ERR_BUSY);
    EXPECT_EQ(plt_dec_releaseBuf(decoder, &first), 0);
    EXPECT_EQ(plt_dec_releaseBuf(decoder, &first), PLT_ERR_NOT_FOUND);
    PLT_VIDEO_FRAME frame{};
    EXPECT_EQ(plt_dec_getFrame(decoder, &frame, 0), PLT_ERR_NOT_READY);
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);

    // Checked after the handle is gone: blocks still counted now would have outlived their owner.
    PLT_EMU_MEM_STATS stats{};
    plt_emu_mem_stats(&stats);
    EXPECT_EQ(stats.poolBlocks, 0u);
}

// The rows run in order on the same three units, and later ones rely on the bindings made by
// earlier ones.
TEST(PltUnits, BindingsFollowTheVideoPath)
{
    void* decoder = nullptr;
    void* vpss = nullptr;
    void* encoder = nullptr;
    const uint32_t map[2] = {PLT_MODULE_VPSS, 6};
    ASSERT_EQ(plt_dec_createHandle(&decoder, nullptr), 0);
    ASSERT_EQ(plt_vpss_createMapHandle(&vpss, nullptr, 1, map), 0);
    ASSERT_EQ(plt_enc_createHandle(&encoder, nullptr), 0);
    struct Case {
        const char* what;
        void* src;
        uint32_t srcModule;
        void* dst;
        uint32_t dstModule;
        int32_t expected;
    };
    // The second row can only be busy because the first one bound. The fifth passes a real decoder
    // under the module id of video processing, which shows that the id is compared with the unit
    // behind the handle.
    const Case cases[] = {
        {"decoder to video processing", decoder, PLT_MODULE_DEC, vpss, PLT_MODULE_VPSS, 0},
        {"the same again", decoder, PLT_MODULE_DEC, vpss, PLT_MODULE_VPSS, PLT_ERR_BUSY},
        {"video processing to encoder", vpss, PLT_MODULE_VPSS, encoder, PLT_MODULE_ENC, 0},
        {"backwards", encoder, PLT_MODULE_ENC, decoder, PLT_MODULE_DEC, PLT_ERR_BAD_PARAM},
        {"a module id that is not the handle's", decoder, PLT_MODULE_VPSS, encoder, PLT_MODULE_ENC, PLT_ERR_BAD_PARAM},
        {"a null handle", nullptr, PLT_MODULE_DEC, vpss, PLT_MODULE_VPSS, PLT_ERR_NULL_PTR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plt_func_bindPath(c.src, c.srcModule, c.dst, c.dstModule, 6), c.expected) << c.what;
    EXPECT_EQ(plt_func_unbindPath(decoder, PLT_MODULE_DEC, vpss, PLT_MODULE_VPSS, 6), 0);
    // The first call removed the binding, so the same arguments now find none.
    EXPECT_EQ(plt_func_unbindPath(decoder, PLT_MODULE_DEC, vpss, PLT_MODULE_VPSS, 6), PLT_ERR_NOT_FOUND);
    // Destroying a bound unit drops its bindings.
    EXPECT_EQ(plt_vpss_destoryMapHandle(&vpss), 0);
    // The destroy call has set vpss to null, so this returns at the null check of
    // plt_func_unbindPath, before the table is asked.
    EXPECT_EQ(plt_func_unbindPath(vpss, PLT_MODULE_VPSS, encoder, PLT_MODULE_ENC, 6), PLT_ERR_NULL_PTR);
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);
    EXPECT_EQ(plt_enc_destoryHandle(&encoder), 0);
}

// Nothing is bound, so pictures stay in the decoder until plt_dec_getFrame takes them. The test
// first fills it until input is refused, then drains and feeds it in turn.
TEST(PltDecoder, UnboundChannelKeepsPicturesAndRefusesInputWhenFull)
{
    const auto units = bFrameUnits();
    // The stream over and over; each round starts with its key frame, so display stamps run on.
    const auto unit = [&](uint32_t i) -> const std::vector<uint8_t>& { return units[i % units.size()].first; };
    // The whole rounds before unit i, plus the unit's own place in display order. With ten units,
    // i = 12 gives 12 / 10 * 10 = 10 plus the stamp of unit 2.
    const auto stamp = [&](uint32_t i) { return i / units.size() * units.size() + units[i % units.size()].second; };
    // Room for one kept picture and a stream buffer of one key frame and a little.
    void* decoder = videoDecoder(static_cast<uint32_t>(units[0].first.size()) + 400, 1);
    uint32_t sent = 0;
    // The limit of 200 makes a decoder that never fills up fail the assertion below instead of
    // looping for ever.
    while (sent < 200 && send(decoder, unit(sent), stamp(sent)) == 0)
        ++sent;
    ASSERT_LT(sent, 200u);
    // The refused unit is offered again and refused again. It was not taken in, which is why the
    // loop below starts with this same unit.
    EXPECT_EQ(send(decoder, unit(sent), stamp(sent)), PLT_ERR_TIMEOUT);
    // One byte more than the whole stream buffer, which is the key frame plus 400. No waiting
    // could make room, so the code differs from the time-out.
    const auto tooBig = std::vector<uint8_t>(units[0].first.size() + 401, 0);
    EXPECT_EQ(send(decoder, tooBig, 0), PLT_ERR_TOO_LARGE);

    // Taking pictures makes room; they come in display order, in the shared memory.
    std::vector<uint64_t> stamps;
    // Pictures are taken as long as there are any, and a unit is sent only when none is left. A
    // decoder just emptied has to accept it, hence the assertion on send.
    for (uint32_t next = sent; next < 90;) {
        PLT_VIDEO_FRAME frame{};
        if (plt_dec_getFrame(decoder, &frame, 0) == 0) {
            EXPECT_EQ(frame.width, 320u);
            EXPECT_EQ(frame.height, 240u);
            // The luma plane is 320 * 240 bytes, and its physical address must lead back to the
            // same pointer.
            EXPECT_EQ(plt_emu_phys_to_virt(frame.phyAddr[0], 320 * 240), frame.pVirAddr[0]);
            stamps.push_back(frame.timeStamp);
        } else {
            ASSERT_EQ(send(decoder, unit(next), stamp(next)), 0);
            ++next;
        }
    }
    // 90 units go in, but the last pictures may still wait for reordering, so fewer may have come
    // out.
    ASSERT_GE(stamps.size(), 80u);
    // Stamps equal to their index prove that no picture is missing, doubled or out of order.
    for (size_t i = 0; i < stamps.size(); ++i)
        ASSERT_EQ(stamps[i], i);
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);
}

// Follows one picture through decoder, scaler and raw encoder channel, then looks at the border
// and the rectangle separately.
TEST(PltVpss, PictureIsScaledIntoTheOutputRectangleOnBlack)
{
    const auto units = bFrameUnits();
    void* decoder = videoDecoder(0x25200, 4);
    void* vpss = nullptr;
    void* encoder = nullptr;
    const uint32_t map[2] = {PLT_MODULE_VPSS, 6};
    ASSERT_EQ(plt_vpss_createMapHandle(&vpss, nullptr, 1, map), 0);
    ASSERT_EQ(plt_enc_createHandle(&encoder, nullptr), 0);
    PLT_ENC_CHN_ATTR raw{};
    raw.width = 64;
    raw.height = 64;
    ASSERT_EQ(plt_enc_createRawChn(encoder, &raw), 0);
    ASSERT_EQ(plt_enc_start(encoder), 0);
    ASSERT_EQ(plt_vpss_enable(vpss, 6), 0);
    // A 64x64 output with a 32x24 rectangle at 16,16: the picture covers columns 16 to 47 and rows
    // 16 to 39, and the rest has to be black.
    const PLT_VPSS_OUT out{0, PLT_VPSS_PXLFMT_YUV420, 64, 64, 16, 16, 32, 24};
    ASSERT_EQ(plt_vpss_setOutParam(vpss, 6, &out), 0);
    ASSERT_EQ(plt_vpss_start(vpss, 6), 0);
    ASSERT_EQ(plt_func_bindPath(decoder, PLT_MODULE_DEC, vpss, PLT_MODULE_VPSS, 6), 0);
    ASSERT_EQ(plt_func_bindPath(vpss, PLT_MODULE_VPSS, encoder, PLT_MODULE_ENC, 6), 0);
    for (uint32_t i = 0; i < 4; ++i) // past the reorder delay
        ASSERT_EQ(send(decoder, units[i].first, units[i].second), 0);

    // 64 * 64 = 4096 bytes of luma and half as many of interleaved chroma, 6144 in all.
    std::vector<uint8_t> picture(64 * 64 * 3 / 2);
    PLT_ENC_RAW_FRAME frame{};
    frame.pVirAddr = picture.data();
    PLT_ENC_RAW_REQ request{};
    request.size = static_cast<uint32_t>(picture.size());
    request.pFrame = &frame;
    ASSERT_EQ(plt_enc_getRaw(encoder, &request), 0);
    // NV12, in the video range the stream says nothing against.
    EXPECT_EQ(frame.bFullRange, 0u);
    EXPECT_EQ(picture[0], 16) << "outside the rectangle is black";
    // Index 4095 is the last luma sample, in the corner opposite the first.
    EXPECT_EQ(picture[63 * 64 + 63], 16);
    // Index 4096 starts the chroma plane. Black in the video range is luma 16 with both chroma
    // values at the neutral 128.
    EXPECT_EQ(picture[64 * 64], 128);
    EXPECT_EQ(picture[64 * 64 + 1], 128);
    // Counts the 768 luma samples of the rectangle that are not black. Over half is enough, as the
    // test picture may have dark places of its own.
    int lit = 0;
    for (uint32_t y = 16; y < 40; ++y)
        for (uint32_t x = 16; x < 48; ++x)
            lit += picture[y * 64 + x] != 16;
    EXPECT_GT(lit, 32 * 24 / 2) << "the test picture lands in the rectangle";
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);
    EXPECT_EQ(plt_vpss_destoryMapHandle(&vpss), 0);
    EXPECT_EQ(plt_enc_destoryHandle(&encoder), 0);
}

// A decoder bound through video processing (scaling to 160x112) to a raw encoder channel, with
// a stream buffer of one key frame of the B-frame fixture and a little.
class ScaledPath {
public:
    // Checks with EXPECT because the ASSERT macros return from the function, which gtest does not
    // allow in a constructor.
    explicit ScaledPath(uint32_t streamBuffer)
    {
        decoder = videoDecoder(streamBuffer, 4);
        const uint32_t map[2] = {PLT_MODULE_VPSS, 6};
        EXPECT_EQ(plt_vpss_createMapHandle(&vpss, nullptr, 1, map), 0);
        EXPECT_EQ(plt_enc_createHandle(&encoder, nullptr), 0);
        PLT_ENC_CHN_ATTR raw{};
        raw.width = kWidth;
        raw.height = kHeight;
        EXPECT_EQ(plt_enc_createRawChn(encoder, &raw), 0);
        EXPECT_EQ(plt_enc_start(encoder), 0);
        EXPECT_EQ(plt_vpss_enable(vpss, 6), 0);
        // The rectangle fills the output, so there is no border. At 160x112 the size differs from
        // the fixture's 320x240, so pictures go through the scaler and cannot be passed on as they
        // are.
        const PLT_VPSS_OUT out{0, PLT_VPSS_PXLFMT_YUV420, kWidth, kHeight, 0, 0, kWidth, kHeight};
        EXPECT_EQ(plt_vpss_setOutParam(vpss, 6, &out), 0);
        EXPECT_EQ(plt_vpss_start(vpss, 6), 0);
        EXPECT_EQ(plt_func_bindPath(decoder, PLT_MODULE_DEC, vpss, PLT_MODULE_VPSS, 6), 0);
        EXPECT_EQ(plt_func_bindPath(vpss, PLT_MODULE_VPSS, encoder, PLT_MODULE_ENC, 6), 0);
    }
    ~ScaledPath()
    {
        // The delay is global. Resetting it here keeps it from slowing later tests, even when an
        // assertion ended this one early.
        pltdec_test_set_scale_ms(0);
        EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);
        EXPECT_EQ(plt_vpss_destoryMapHandle(&vpss), 0);
        EXPECT_EQ(plt_enc_destoryHandle(&encoder), 0);
    }
    // A copy would destroy the same three handles a second time.
    ScaledPath(const ScaledPath&) = delete;
    ScaledPath& operator=(const ScaledPath&) = delete;

    // Takes a scaled picture: 0 and its stamp, or the encoder's code.
    int32_t take(uint64_t& stamp)
    {
        // The request points to the frame and the frame to picture_, so the next take overwrites
        // the pixels. The stamp is written whatever the result and means something only when 0 is
        // returned.
        PLT_ENC_RAW_FRAME frame{};
        frame.pVirAddr = picture_.data();
        PLT_ENC_RAW_REQ request{};
        request.size = static_cast<uint32_t>(picture_.size());
        request.pFrame = &frame;
        const int32_t ret = plt_enc_getRaw(encoder, &request);
        stamp = frame.timeStamp;
        return ret;
    }

    static constexpr uint32_t kWidth = 160;
    static constexpr uint32_t kHeight = 112;
    void* decoder = nullptr;
    void* vpss = nullptr;
    void* encoder = nullptr;

private:
    // One 4:2:0 picture of 160 * 112 * 3 / 2 = 26880 bytes, reused by every take. It has no lock,
    // so one thread at a time may call take.
    std::vector<uint8_t> picture_ = std::vector<uint8_t>(kWidth * kHeight * 3 / 2);
};

// Rounds of the B-frame fixture's first four units (key frame, P, B, B; display 0..3), each
// round shown after the one before: the stream and each unit's stamp.
constexpr uint32_t kRoundUnits = 4;
// The division drops the place within the round: unit 6 with display 1 gives 6 / 4 * 4 = 4, plus
// 1, so stamp 5.
uint64_t roundStamp(uint32_t i, uint32_t display)
{
    return i / kRoundUnits * kRoundUnits + display;
}

// A stream scaled on a machine so busy that scaling a picture takes longer than the input's
// time-out, while a key frame waits for the room of several pictures: the decoder keeps
// working all the while, so no input times out and every picture comes out, in display order.
TEST(PltVpss, SlowScalingTimesNoInputOutAndLosesNoPicture)
{
    const auto units = bFrameUnits();
    ASSERT_GE(units.size(), kRoundUnits);
    constexpr uint32_t kRounds = 4;
    constexpr int32_t kTimeoutMs = 300;
    // A key frame waits until the units of the round before have gone to the codec.
    ScaledPath path(static_cast<uint32_t>(units[0].first.size()) + 100);
    // 300 * 3 / 2 = 450 ms for each picture, so a single scaling already outlasts the 300 ms an
    // input may wait.
    pltdec_test_set_scale_ms(kTimeoutMs * 3 / 2);

    // The receiver takes every picture as soon as there is one, until the stream's end.
    std::vector<uint64_t> stamps;
    // Needs its own thread because the main one blocks in send. It alone writes stamps, and the
    // main thread reads them after join, so no lock is needed.
    std::thread receiver([&] {
        for (;;) {
            uint64_t stamp = 0;
            const int32_t ret = path.take(stamp);
            // The end of the stream is the one way out of this loop; other codes mean trying again
            // after a short sleep.
            if (ret == PLT_ERR_END)
                return;
            if (ret == 0)
                stamps.push_back(stamp);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<uint64_t> shown;
    for (uint32_t i = 0; i < kRounds * kRoundUnits; ++i) {
        const auto& unit = units[i % kRoundUnits];
        // EXPECT and not ASSERT: returning here would destroy a thread that has not been joined,
        // which ends the whole program.
        EXPECT_EQ(send(path.decoder, unit.first, roundStamp(i, unit.second), kTimeoutMs), 0) << "unit " << i;
        shown.push_back(roundStamp(i, unit.second));
    }
    // Carries no data, just the end flag. Without it the receiver would never see PLT_ERR_END and
    // join would not return.
    PLT_DEC_STREAM end{};
    end.bEndOfStream = 1;
    EXPECT_EQ(plt_dec_sendStream(path.decoder, &end, kTimeoutMs, 1), 0);
    receiver.join();
    // The units were sent in decoding order, so the expected stamps are sorted into 0 to 15. The
    // received ones stay as they came, and the comparison thus checks their order as well as their
    // number.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(stamps, shown);
}

// Pictures nobody takes hold the decoder still: then the input times out, slow scaling or not.
TEST(PltVpss, InputTimesOutWhenNoPictureIsTaken)
{
    // No receiver runs here. Once the encoder has no more room, canAccept turns false back along
    // the path, the decoder stops and its stream buffer fills up.
    const auto units = bFrameUnits();
    ScaledPath path(static_cast<uint32_t>(units[0].first.size()) + 100);
    pltdec_test_set_scale_ms(150);
    int32_t ret = 0;
    // Stops at the first refusal, so ret keeps that code; 16 units are the most it tries.
    for (uint32_t i = 0; i < 4 * kRoundUnits && ret == 0; ++i)
        ret = send(path.decoder, units[i % kRoundUnits].first, roundStamp(i, units[i % kRoundUnits].second), 100);
    EXPECT_EQ(ret, PLT_ERR_TIMEOUT);
}

// --- JPEG encoder against libjpeg's own decoder ----------------------------------------------

struct JpegError {
    // Has to stay the first member: the error handler gets a pointer to pub and casts it to the
    // whole JpegError to reach jump.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Decodes with libjpeg's ordinary path into full-resolution Y, Cb, Cr; empty on failure.
std::vector<uint8_t> libjpegDecode(const std::vector<uint8_t>& jpeg, uint32_t* width, uint32_t* height)
{
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.pub);
    // libjpeg's own error_exit ends the process, and a replacement must not return to its caller,
    // so it jumps back to the setjmp below.
    error.pub.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JpegError*>(common->err)->jump, 1);
    };
    // Static so that a jump out of libjpeg neither skips its destructor nor leaves its value
    // undefined. It is therefore shared between calls: cleared at the start, copied on return, and
    // not for use by two threads at once.
    static std::vector<uint8_t> pixels;
    pixels.clear();
    // Set before the first libjpeg call that can fail. Coming back through longjmp gives a
    // non-zero value, and what libjpeg has allocated is released here.
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Must follow jpeg_read_header, which sets the default output format, and precede
    // jpeg_start_decompress, which acts on it.
    info.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&info);
    *width = info.output_width;
    *height = info.output_height;
    pixels.resize(static_cast<size_t>(info.output_width) * info.output_height * 3);
    // libjpeg advances output_scanline itself, and the row pointer is worked out from it.
    // jpeg_finish_decompress needs every row to have been read, which this loop ensures.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + static_cast<size_t>(info.output_scanline) * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

// Encodes the same picture from both chroma layouts and compares the decoded pixels with the
// formulas that drew it, so a mix-up of planes or strides shows as a large error.
TEST(PltEncoder, JpegOfAPlanarAndASemiPlanarPictureDecodesWithLibjpeg)
{
    // Neither side is a multiple of 16 (50 = 3 * 16 + 2, 30 = 16 + 14), so the encoder also has to
    // deal with partly filled blocks at the right and bottom edges.
    constexpr uint32_t w = 50;
    constexpr uint32_t h = 30;
    PlatformBlock block(w * h * 3 / 2);
    ASSERT_NE(block.virt(), nullptr);
    void* const phys = block.phys();
    void* const virt = block.virt();
    auto* p = static_cast<uint8_t*>(virt);
    // The values run from 30 to 30 + 3 * 49 + 29 = 206, so the ramp never wraps in a byte.
    for (uint32_t i = 0; i < w * h; ++i)
        p[i] = static_cast<uint8_t>(30 + 3 * (i % w) + (i / w));
    for (const uint32_t format : {PLT_VIDEO_PXLFMT_YUV420_PLANAR, PLT_VIDEO_PXLFMT_YUV420_SP}) {
        SCOPED_TRACE(format);
        // Cb rises to the right, Cr falls downwards, in either layout.
        for (uint32_t y = 0; y < h / 2; ++y)
            for (uint32_t x = 0; x < w / 2; ++x) {
                const auto cb = static_cast<uint8_t>(80 + 4 * x);
                const auto cr = static_cast<uint8_t>(200 - 5 * y);
                // For x = 3, y = 2 the semi-planar pair lies at 1500 + 100 + 6 = 1606 and 1607. In
                // the planar layout Cb is at 1500 + 50 + 3 = 1553 and Cr, 375 bytes further on, at
                // 1928.
                if (format == PLT_VIDEO_PXLFMT_YUV420_SP) {
                    p[w * h + y * w + 2 * x] = cb;
                    p[w * h + y * w + 2 * x + 1] = cr;
                } else {
                    p[w * h + y * (w / 2) + x] = cb;
                    p[w * h + w * h / 4 + y * (w / 2) + x] = cr;
                }
            }
        void* encoder = nullptr;
        ASSERT_EQ(plt_enc_createHandle(&encoder, nullptr), 0);
        PLT_ENC_CHN_ATTR attr{};
        attr.width = w;
        attr.height = h;
        ASSERT_EQ(plt_enc_createChn(encoder, &attr), 0);
        PLT_ENC_JPEG_PARAM param{};
        // The parameters are read first so that setting the quality leaves the others as they
        // were. A quality of 95 keeps the loss small enough for the error limits below.
        ASSERT_EQ(plt_enc_getJpegParam(encoder, &param), 0);
        param.quality = 95;
        ASSERT_EQ(plt_enc_setJpegParam(encoder, &param), 0);
        PLT_VIDEO_BUF buffer{};
        buffer.size = w * h * 3;
        ASSERT_EQ(plt_enc_getBuf(encoder, &buffer), 0);
        PLT_VIDEO_FRAME frame{};
        frame.width = w;
        frame.height = h;
        frame.pxlFmt = format;
        // The field has 32 bits, so the picture has to lie in platform memory and not in an
        // ordinary vector. The first plane's address is enough here, as the chroma follows the
        // luma directly.
        frame.phyAddr[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(phys));
        ASSERT_EQ(plt_enc_sendFrame(encoder, &frame, &buffer, 1000), 0);
        PLT_ENC_PACKET packet{};
        PLT_ENC_STREAM_REQ request{};
        request.pPacket = &packet;
        ASSERT_EQ(plt_enc_getStreamToBuf(encoder, &request, 1000), 0);
        EXPECT_EQ(plt_emu_virt_to_phys(packet.pVirAddr, packet.len), packet.phyAddr);
        const auto* data = static_cast<const uint8_t*>(packet.pVirAddr);
        // Copied out before the buffer is released, because the packet points into it; decoding
        // happens after the encoder is gone.
        const std::vector<uint8_t> jpeg(data, data + packet.len);
        EXPECT_EQ(plt_enc_releaseBuf(encoder), 0);
        EXPECT_EQ(plt_enc_getStreamToBuf(encoder, &request, 0), PLT_ERR_NOT_READY);
        EXPECT_EQ(plt_enc_destoryHandle(&encoder), 0);

        // If libjpeg fails on the header these stay 0, and the assertions below stop the test
        // before the empty result is indexed.
        uint32_t dw = 0;
        uint32_t dh = 0;
        const std::vector<uint8_t> ycc = libjpegDecode(jpeg, &dw, &dh);
        ASSERT_EQ(dw, w);
        ASSERT_EQ(dh, h);
        double yError = 0;
        double cError = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* px = &ycc[(y * w + x) * 3];
                yError += std::abs(px[0] - p[y * w + x]);
                // One chroma sample covers two columns and two rows, hence the halved coordinates.
                // The casts to int keep the difference signed; in unsigned arithmetic a negative
                // one would wrap.
                cError += std::abs(px[1] - (80 + 4 * static_cast<int>(x / 2)));
                cError += std::abs(px[2] - (200 - 5 * static_cast<int>(y / 2)));
            }
        EXPECT_LT(yError / (w * h), 1.0);
        EXPECT_LT(cError / (2 * w * h), 2.5) << "libjpeg smooths the chroma it upsamples";
    }
}

// A fixture of 100x60 is relabelled as 99x59, so the decoder has to add one column and one row to
// reach even sides.
TEST(PltDecoder, OddSizedPicturesComeOutEvenWithTheLastColumnAndRowRepeated)
{
    const std::vector<uint8_t> jpeg = readFixture("jpeg_444.jpg"); // 100 x 60
    void* decoder = nullptr;
    ASSERT_EQ(plt_dec_createHandle(&decoder, nullptr), 0);
    const PLT_DEC_CHN_ATTR attr{PLT_DEC_TYPE_JPEG, 100, 60, 0x100000, 0, 0};
    ASSERT_EQ(plt_dec_createChn(decoder, &attr), 0);
    // Picture memory is fetched separately from the stream buffer and named to the decoder by its
    // physical address in frame.
    PLT_VIDEO_BUF out{};
    ASSERT_EQ(plt_dec_getOutFrameBuf(decoder, &out), 0);
    PLT_VIDEO_BUF stream{};
    stream.size = static_cast<uint32_t>(jpeg.size());
    ASSERT_EQ(plt_dec_getBuf(decoder, &stream), 0);
    std::memcpy(stream.pVirAddr, jpeg.data(), jpeg.size());
    // Pretend the picture is 99 x 59 by patching its start-of-frame size.
    auto* bytes = static_cast<uint8_t*>(stream.pVirAddr);
    // After the two marker bytes come a two-byte length, one byte of precision, then height and
    // width with the high byte first. The low bytes are thus at 6 and 8, and the high ones are
    // already 0. The coded data still fits, since 99x59 needs as many 8x8 blocks as 100x60: 13
    // across and 8 down.
    for (uint32_t i = 0; i + 8 < stream.size; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 6] = 59;
            bytes[i + 8] = 99;
            break;
        }
    PLT_VIDEO_FRAME frame{};
    frame.phyAddr[0] = out.phyAddr;
    frame.timeStamp = 42;
    // The call fills in the same frame record that named the output memory, so size, format and
    // plane addresses are read from it below.
    ASSERT_EQ(plt_dec_sendStreamTobuf(decoder, &stream, &frame, 1000), 0);
    EXPECT_EQ(frame.width, 100u);
    EXPECT_EQ(frame.height, 60u);
    PLT_VIDEO_FRAME taken{};
    ASSERT_EQ(plt_dec_getFrame(decoder, &taken, 0), 0);
    EXPECT_EQ(taken.timeStamp, 42u);
    EXPECT_EQ(plt_dec_getFrame(decoder, &taken, 0), PLT_ERR_NOT_READY) << "a picture is taken once";
    // Semi-planar 4:2:2, U first: the record names the first U and V samples.
    EXPECT_EQ(frame.pxlFmt, PLT_VIDEO_PXLFMT_YUV422_SP);
    // The luma takes 100 * 60 = 6000 bytes, so the first U is at offset 6000 and the first V right
    // behind it at 6001.
    const auto* y = static_cast<const uint8_t*>(frame.pVirAddr[0]);
    EXPECT_EQ(frame.pVirAddr[1], y + 100 * 60);
    EXPECT_EQ(frame.pVirAddr[2], y + 100 * 60 + 1);
    EXPECT_EQ(frame.phyAddr[2], frame.phyAddr[0] + 100 * 60 + 1);
    // In the 59 real rows, column 99 is the added one and must equal column 98.
    for (uint32_t row = 0; row < 59; ++row)
        EXPECT_EQ(y[row * 100 + 99], y[row * 100 + 98]);
    // Row 59 is the added one; comparing all 100 bytes includes the corner that was itself
    // repeated.
    EXPECT_EQ(0, std::memcmp(y + 59 * 100, y + 58 * 100, 100));
    // At 4:2:2 a chroma row holds 50 U and V pairs, again 100 bytes, so the luma stride serves
    // here too.
    const uint8_t* uv = y + 100 * 60;
    EXPECT_EQ(0, std::memcmp(uv + 59 * 100, uv + 58 * 100, 100)) << "a chroma row for every luma row";
    EXPECT_EQ(plt_dec_releaseBuf(decoder, &stream), 0);
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);
}

} // namespace
