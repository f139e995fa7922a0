// RTP frame grouping of H.265, SVAC, MPEG-4 part 2, MPEG-2 video and MJPEG: frame records
// through the frame callback into a real channel's decode buffer, groups read back.
#include <fstream>
#include <iterator>

#include "decode_rtp_test_support.h"
#include "log_capture.h"

using namespace rtpgroup;

namespace {

constexpr uint32_t kTs0 = 180000;
// 40 ms on the 90 kHz RTP video clock, one picture at 25 per second.
constexpr uint32_t kStep = 3600;

Bytes readFixture(const std::string& name)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/framework/media/demux/testdata/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The payloads of an rtpstreampay file (each packet behind its 2-byte length).
std::vector<Bytes> rtpPayloads(const std::string& name)
{
    const Bytes file = readFixture(name);
    std::vector<Bytes> out;
    for (size_t at = 0; at + 2 <= file.size();) {
        // The length is big-endian and does not count itself. The payload starts at + 14, behind 2
        // length bytes and a 12-byte RTP header, so the packets must have no extension or CSRC
        // list. A record of 32 bytes gives 20 of payload. A cut-off record ends the reading, and
        // what came before is kept.
        const size_t len = size_t{file[at]} << 8 | file[at + 1];
        if (at + 2 + len > file.size() || len < 12)
            break;
        out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at + 14),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
        at += 2 + len;
    }
    return out;
}

// ---- H.265 ----

class RtpHevc : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_H265);
        // VPS, SPS and PPS of a 176 x 144 stream, sent as single NAL units.
        const auto payloads = rtpPayloads("rtp_h265.rtpstream");
        // params_ keeps the three in the order of the stream, each behind a 4-byte start code, as
        // the frame records carry them.
        ASSERT_GE(payloads.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            params_.push_back(cat({{0, 0, 0, 1}, payloads[i]}));
    }
    static Bytes slice(uint8_t type, size_t size, uint8_t seed = 1)
    {
        // The NAL type sits one bit up in the first header byte: 19, an IDR picture, gives 0x26
        // and 1 gives 0x02. The second byte means layer 0 and the lowest temporal layer; the top
        // bit of 0xAF marks the first slice segment of a picture.
        return cat({{0, 0, 0, 1, static_cast<uint8_t>(type << 1), 0x01, 0xAF}, filler(size, seed)});
    }
    std::vector<Bytes> params_;
};

// The whole key picture shares kTs0 and only its last fragment has the marker, so it becomes one
// group. The IDR's fragments must join into one unit rather than count singly. readAll shows that
// the reader takes both groups.
TEST_F(RtpHevc, ParameterSetsAndIdrInFourPacketsMakeOneKeyGroupOfFourUnits)
{
    for (const Bytes& p : params_)
        send(p, kTs0, false);
    const Bytes idr = slice(19, 500);
    sendFragments(idr, kTs0, true, 120);
    const Bytes p = slice(1, 60);
    send(p, kTs0 + kStep, true);

    const auto groups = video();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0].key());
    EXPECT_EQ(groups[0].head.video_type, 10u);
    EXPECT_EQ(groups[0].head.info.video.width, 176u);
    EXPECT_EQ(groups[0].head.info.video.height, 144u);
    EXPECT_EQ(groups[0].head.info.video.crop_flag, 0u);
    EXPECT_GE(groups[0].head.info.video.ref_num, 1u);
    EXPECT_EQ(groups[0].units(), (std::vector<Bytes>{params_[0], params_[1], params_[2], idr}));
    EXPECT_EQ(groups[1].head.pic_mode, DEC_PIC_MODE_NONKEY_1);
    EXPECT_EQ(groups[1].units(), std::vector<Bytes>{p});
    EXPECT_EQ(readAll().size(), 2u);
}

TEST_F(RtpHevc, EverySliceOfAKeyPictureKeepsItAKeyFrame)
{
    for (const Bytes& p : params_)
        send(p, kTs0, true); // a marker on a parameter set does not end the frame
    // Both slices are of type 19 and only the second has the marker; the group must stay open
    // across the first and remain a key group.
    const Bytes first = slice(19, 80, 1);
    const Bytes second = slice(19, 90, 2);
    send(first, kTs0, false);
    send(second, kTs0, true);
    const auto groups = video();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].key());
    EXPECT_EQ(groups[0].head.group_state, DEC_GROUP_STATE_COMPLETE);
    EXPECT_EQ(groups[0].units(), (std::vector<Bytes>{params_[0], params_[1], params_[2], first, second}));
}

// An aggregation packet's units (VPS, SPS, PPS in one, as ffmpeg sends them) each make a unit.
TEST_F(RtpHevc, AggregatedParameterSetsAreUnitsOfTheKeyGroup)
{
    send(cat({params_[0], params_[1], params_[2]}), kTs0, false);
    const Bytes idr = slice(19, 200);
    send(idr, kTs0, true);
    ASSERT_EQ(video().size(), 1u);
    EXPECT_EQ(video()[0].units(), (std::vector<Bytes>{params_[0], params_[1], params_[2], idr}));
    EXPECT_EQ(video()[0].head.info.video.width, 176u);
    EXPECT_EQ(readAll().size(), 1u);
}

// A key picture that lost only the packet of its SPS (behind its VPS) gets the one the stream
// showed last, in its place.
TEST_F(RtpHevc, AKeyPictureThatLostItsSpsGetsTheKeptOne)
{
    const Bytes idr = slice(19, 100);
    for (const Bytes& p : params_)
        send(p, kTs0, false);
    send(idr, kTs0, true);
    send(slice(1, 40), kTs0 + kStep, true);
    // The third picture lacks its SPS: one packet is skipped and the PPS arrives flagged as
    // following a loss. The SPS kept from the first picture must stand between VPS and PPS, so its
    // position counts as well as its presence, and the size is known again.
    send(params_[0], kTs0 + 2 * kStep, false);
    losePackets(1);
    send(params_[2], kTs0 + 2 * kStep, false, kVideoPt, RTP_UNPACK_E_LOST);
    send(idr, kTs0 + 2 * kStep, true);
    const auto groups = video();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].units(), (std::vector<Bytes>{params_[0], params_[1], params_[2], idr}));
    EXPECT_TRUE(groups[2].key());
    EXPECT_EQ(groups[2].head.info.video.width, 176u);
    EXPECT_EQ(readAll().size(), 3u);
}

// A random access picture without parameter sets (the stream showed none) is a key group
// without a picture size: the decoder passes it over, and the picture after it waits.
TEST_F(RtpHevc, AKeyPictureWithoutParameterSetsHasNoSize)
{
    LogCapture log;
    send(slice(19, 80), kTs0, true);
    send(slice(1, 40), kTs0 + kStep, true);
    const auto groups = video();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0].key());
    EXPECT_EQ(groups[0].head.info.video.width, 0u);
    EXPECT_TRUE(log.contains("chan(0) H265 demux err!no param info for a key picture"));
    EXPECT_TRUE(readAll().empty());
}

// ---- SVAC ----

Bytes svacSequenceHeader(uint32_t widthMbs, uint32_t heightMbs, bool progressive)
{
    // The size is coded in macroblocks less one: 120 and 68 stand for 1920 x 1088. The flag after
    // it is set for progressive pictures; the group's interlace field is its opposite.
    estest::BitWriter w;
    w.bits(0x30, 8).bits(0x22, 8).ue(3).bits(1, 2).ue(0).ue(7);
    w.ue(widthMbs - 1).ue(heightMbs - 1).bit(progressive ? 1 : 0).bit(1).bit(0).bit(0).trailing();
    return withStartCode(0x5C, w.bytes());
}

class RtpSvac : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_SVAC);
    }
};

// The coded height is 1088 because it is a multiple of 16; the clip descriptor asks for 1080, so
// crop_height is 1088 - 1080 = 8 and crop_width 1920 - 1920 = 0. The record only points to info,
// which therefore has to live until the last packet is sent.
TEST_F(RtpSvac, SequenceHeaderOpensAKeyGroupCroppedByTheClipDescriptor)
{
    PSDEMUX_STREAM_INFO info{};
    info.basicAccepted = 1;
    info.video.width = 1920;
    info.video.height = 1088;
    info.video.clipPresent = 1;
    info.video.clipWidth = 1920;
    info.video.clipHeight = 1080;
    f().stream_info = &info;
    f().infoValid = 1;

    const Bytes seq = svacSequenceHeader(120, 68, false);
    const Bytes pps = withStartCode(0x60, filler(6, 1));
    const Bytes key = withStartCode(0x48, filler(300, 2));
    send(seq, kTs0, false);
    send(pps, kTs0, false);
    sendFragments(key, kTs0, true, 100);
    const Bytes p = withStartCode(0x44, filler(40, 3));
    send(p, kTs0 + kStep, true);

    const auto groups = video();
    ASSERT_EQ(groups.size(), 2u);
    const DEC_GROUP_HEAD& h = groups[0].head;
    EXPECT_TRUE(groups[0].key());
    EXPECT_EQ(h.video_type, 9u);
    EXPECT_EQ(h.info.video.width, 1920u);
    EXPECT_EQ(h.info.video.height, 1088u);
    EXPECT_EQ(h.info.video.crop_flag, 1u);
    EXPECT_EQ(h.info.video.crop_width, 0u);
    EXPECT_EQ(h.info.video.crop_height, 8u);
    EXPECT_EQ(h.info.video.interlace, 1u);
    EXPECT_EQ(groups[0].units(), (std::vector<Bytes>{seq, pps, key}));
    EXPECT_EQ(groups[1].head.pic_mode, DEC_PIC_MODE_NONKEY_1);
    EXPECT_EQ(groups[1].units(), std::vector<Bytes>{p});
}

// Without stored sets the key group is still written, but with width 0. Once sets are stored, they
// go in front of the slice as units of their own and supply the size, 40 * 16 = 640.
TEST_F(RtpSvac, KeySlicesWithoutASequenceHeaderGetTheStoredParameterSets)
{
    LogCapture log;
    const Bytes key = withStartCode(0x48, filler(150, 2));
    sendFragments(key, kTs0, true, 60);
    EXPECT_TRUE(log.contains("chan(0) SVAC demux err!no param info for a key picture"));
    ASSERT_EQ(video().size(), 1u);
    EXPECT_EQ(video()[0].head.info.video.width, 0u);

    const Bytes seq = svacSequenceHeader(40, 30, true);
    const Bytes pps = withStartCode(0x60, filler(6, 1));
    storeParamSets({{0, seq}, {1, pps}});
    sendFragments(key, kTs0 + kStep, true, 60);
    const auto groups = video();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[1].key());
    EXPECT_EQ(groups[1].head.info.video.width, 640u);
    EXPECT_EQ(groups[1].head.info.video.interlace, 0u);
    EXPECT_EQ(groups[1].units(), (std::vector<Bytes>{seq, pps, key}));
}

// ---- MPEG-4 part 2 ----

class RtpMpeg4 : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_MPEG4);
        stream_ = readFixture("rtp_mpeg4.m4v");
        ASSERT_GT(stream_.size(), 1000u);
        // Frames begin at a VOS (key frames, with their VOL) or at a VOP that follows none.
        for (size_t i = 0; i + 4 <= stream_.size(); ++i) {
            // A start code is 00 00 01 and a type byte: 0xB0 opens a visual object sequence, 0xB6
            // a VOP.
            if (stream_[i] != 0 || stream_[i + 1] != 0 || stream_[i + 2] != 1)
                continue;
            // A VOP less than 100 bytes behind a 0xB0 start belongs to that key frame and must not
            // begin a frame of its own. This relies on the fixture's headers being short; the
            // count of 10 below guards it.
            const bool vopOfKeyFrame =
                !frameStarts_.empty() && stream_[frameStarts_.back() + 3] == 0xB0 && i < frameStarts_.back() + 100;
            if (stream_[i + 3] == 0xB0 || (stream_[i + 3] == 0xB6 && !vopOfKeyFrame))
                frameStarts_.push_back(i);
        }
        ASSERT_EQ(frameStarts_.size(), 10u) << "ten frames, two of them key frames";
        for (size_t k = 0; k < frameStarts_.size(); ++k) {
            const size_t end = k + 1 < frameStarts_.size() ? frameStarts_[k + 1] : stream_.size();
            frames_.emplace_back(stream_.begin() + static_cast<std::ptrdiff_t>(frameStarts_[k]),
                                 stream_.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    Bytes stream_;
    std::vector<size_t> frameStarts_;
    std::vector<Bytes> frames_;
};

// Fragments of 200 bytes cut the frames anywhere, yet each frame must come back byte for byte, and
// all joined must equal the file, so nothing is added or lost. A frame is key exactly when it
// begins with the 0xB0 start code.
TEST_F(RtpMpeg4, EveryFrameIsOneGroupAndTheStreamArrivesWhole)
{
    uint32_t ts = kTs0;
    for (const Bytes& frame : frames_) {
        sendFragments(frame, ts, true, 200);
        ts += kStep;
    }
    const auto groups = video();
    ASSERT_EQ(groups.size(), frames_.size());
    Bytes all;
    for (size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].data, frames_[i]) << i;
        EXPECT_EQ(groups[i].head.group_state, DEC_GROUP_STATE_COMPLETE) << i;
        EXPECT_EQ(groups[i].key(), frames_[i][3] == 0xB0) << i;
        EXPECT_EQ(groups[i].head.video_type, 3u);
        all.insert(all.end(), groups[i].data.begin(), groups[i].data.end());
    }
    EXPECT_EQ(all, stream_);
    EXPECT_EQ(groups[0].head.info.video.width, 176u);
    EXPECT_EQ(groups[0].head.info.video.height, 144u);
}

// Unlike in the H.265 and SVAC cases, an intra VOP without headers is not written at all. With a
// stored VOL it is, and the headers and the VOP then form a single unit, not two.
TEST_F(RtpMpeg4, KeyVopWithoutVolTakesTheStoredOneOrIsDropped)
{
    LogCapture log;
    const Bytes iVop = cat({{0, 0, 1, 0xB6, 0x10}, filler(80, 1)}); // vop_coding_type 0
    send(iVop, kTs0, true);
    EXPECT_TRUE(log.contains("chan(0) MPEG4 demux err!no param info!!!!!!!!!!"));
    EXPECT_TRUE(groups().empty());

    const Bytes vol(frames_[0].begin(), frames_[0].begin() + 54); // VOS, VO and VOL of the fixture
    storeParamSets({{2, vol}});
    send(iVop, kTs0 + kStep, true);
    const auto groups = video();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].key());
    EXPECT_EQ(groups[0].units(), std::vector<Bytes>{cat({vol, iVop})});
    EXPECT_EQ(groups[0].head.info.video.width, 176u);
    EXPECT_TRUE(log.contains("chan 0 add vol info"));
}

// ---- MPEG-2 video ----

class RtpMpeg2 : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_MPEG2);
    }
    // Width and height are 12 bits each after the start code: 0x0B0 = 176 and 0x090 = 144.
    static Bytes sequenceHeader() { return cat({{0, 0, 1, 0xB3, 0x0B, 0x00, 0x90, 0x13}, filler(8, 1)}); }
    // A picture header of coding type 1 (I), 2 (P) or 3 (B) and a slice.
    static Bytes picture(uint8_t codingType, size_t size, uint8_t seed)
    {
        // The coding type follows 10 bits of temporal reference, so it lands in bits 5 to 3 of the
        // second byte after the start code: 2 becomes 0x10.
        return cat({{0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(codingType << 3), 0xFF, 0xF8},
                    {0, 0, 1, 0x01},
                    filler(size, seed)});
    }
};

// The piece beginning with 0xB8, a group-of-pictures header, shares its time stamp with the P
// picture behind it. If its marker ended the frame, the header would be written as a group without
// a picture; instead both come out as one group.
TEST_F(RtpMpeg2, PicturesAreGroupedWholeAndClassifiedByTheirHeader)
{
    const Bytes key = cat({sequenceHeader(), picture(1, 500, 1)});
    const Bytes p = picture(2, 120, 2);
    const Bytes b = picture(3, 90, 3);
    sendFragments(key, kTs0, true, 200);
    // A marker on a piece without a picture start code does not end a frame it starts.
    send(cat({{0, 0, 1, 0xB8}, filler(4, 5)}), kTs0 + kStep, true);
    send(p, kTs0 + kStep, true);
    send(b, kTs0 + 2 * kStep, true);

    const auto groups = video();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_TRUE(groups[0].key());
    EXPECT_EQ(groups[0].data, key);
    EXPECT_EQ(groups[0].head.video_type, 5u);
    EXPECT_EQ(groups[0].head.info.video.width, 176u);
    EXPECT_EQ(groups[0].head.info.video.height, 144u);
    EXPECT_EQ(groups[1].head.pic_mode, DEC_PIC_MODE_NONKEY_1);
    EXPECT_EQ(groups[1].data, cat({{0, 0, 1, 0xB8}, filler(4, 5), p}));
    EXPECT_EQ(groups[2].head.pic_mode, DEC_PIC_MODE_NONKEY_1);
    EXPECT_EQ(groups[2].data, b);
}

// The first picture is dropped with a log line, as it has no sequence header to give its size.
// After one has been stored the same picture is accepted, with the stored header copied in front
// of it.
TEST_F(RtpMpeg2, IntraPictureWithoutSequenceHeaderNeedsAStoredOne)
{
    LogCapture log;
    send(picture(1, 100, 1), kTs0, true);
    EXPECT_TRUE(log.contains("chan(0) MPEG2 demux err!no param info!!!!!!!!!!"));
    EXPECT_TRUE(groups().empty());
    storeParamSets({{2, sequenceHeader()}});
    send(picture(1, 100, 1), kTs0 + kStep, true);
    ASSERT_EQ(video().size(), 1u);
    EXPECT_EQ(video()[0].data, cat({sequenceHeader(), picture(1, 100, 1)}));
    EXPECT_EQ(video()[0].head.info.video.ref_num, 0u);
}

// ---- MJPEG ----

class RtpMjpeg : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_MJPEG);
        // The quality is handed over in the record and must turn up as jpeg_q in the group head.
        f().jpegQ = 50;
        picture_ = readFixture("rtp_jpeg_q50.jpg");
        ASSERT_GT(picture_.size(), 600u);
    }
    Bytes picture_;
};

// A JPEG picture depends on no other, so each is a key group. The two sends cut the picture at
// different sizes and must give the same bytes.
TEST_F(RtpMjpeg, EveryPictureIsOneKeyGroupCompleteAtItsMarker)
{
    sendFragments(picture_, kTs0, true, 400);
    sendFragments(picture_, kTs0 + kStep, true, 300);
    const auto groups = video();
    ASSERT_EQ(groups.size(), 2u);
    for (const Group& g : groups) {
        EXPECT_TRUE(g.key());
        EXPECT_EQ(g.head.group_state, DEC_GROUP_STATE_COMPLETE);
        EXPECT_EQ(g.data, picture_);
        EXPECT_EQ(g.head.video_type, 4u);
        EXPECT_EQ(g.head.info.video.width, 64u);
        EXPECT_EQ(g.head.info.video.height, 48u);
        EXPECT_EQ(g.head.info.video.jpeg_q, 50u);
    }
    EXPECT_EQ(readAll().size(), 2u);
}

TEST_F(RtpMjpeg, AFrameMustBeginWithAPicture)
{
    LogCapture log;
    const auto parts = fragments(picture_, 300);
    // parts[1] comes from inside the picture, so it cannot open a group. Neither may parts[2],
    // whose marker would otherwise complete a broken frame.
    send(parts[1], kTs0, false);
    EXPECT_TRUE(log.contains("chan(0) MJPG start new frm err!len 300"));
    EXPECT_TRUE(groups().empty());
    // The rest of that frame is ignored until the next picture begins.
    send(parts[2], kTs0, true);
    sendFragments(picture_, kTs0 + kStep, true, 300);
    ASSERT_EQ(video().size(), 1u);
    EXPECT_EQ(video()[0].data, picture_);
}

TEST_F(RtpMjpeg, StreamTypesWithoutABuilderLeaveNothingTheReaderWouldTripOver)
{
    // No video group is made for this stream type, so the audio finds none open and goes out at
    // once on its marker; the buffer holds that one group and no remains of the pictures.
    setStreamType(0xB0);
    sendFragments(picture_, kTs0, true, 301);
    send(filler(160, 1), 8000, true, kAudioPt);
    sendFragments(picture_, kTs0 + kStep, true, 301);
    const auto all = groups();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].audio());
    EXPECT_EQ(all[0].data, filler(160, 1));
}

} // namespace
