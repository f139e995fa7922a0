// RTP frame grouping of H.264: frame records as the unpacker leaves them go through the
// frame callback into a real channel's decode buffer, and the groups are read back.
#include "decode_rtp_test_support.h"
#include "log_capture.h"

using namespace rtpgroup;

namespace {

constexpr uint32_t kTs0 = 90000;
constexpr uint32_t kStep = 3600; // 40 ms

class RtpH264 : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_H264);
    }
    // An IDR frame as a STAP-A of SPS and PPS followed by the IDR slice in fragments.
    void sendKeyFrame(uint32_t ts, const Bytes& idr, uint32_t widthMbs = 20, uint32_t heightMbs = 15)
    {
        send(cat({h264Sps(widthMbs, heightMbs), h264Pps()}), ts, false);
        sendFragments(idr, ts, true, 100);
    }
};

TEST_F(RtpH264, KeyFrameFromStapAAndFragmentsIsOneGroupOfThreeUnits)
{
    const Bytes idr = h264Slice(0x65, 7, 350);
    sendKeyFrame(kTs0, idr);
    const Bytes p = h264Slice(0x41, 5, 60);
    send(p, kTs0 + kStep, true);

    const auto groups = video();
    ASSERT_EQ(groups.size(), 2u);
    const Group& key = groups[0];
    EXPECT_TRUE(key.key());
    EXPECT_EQ(key.head.group_state, DEC_GROUP_STATE_COMPLETE);
    EXPECT_EQ(key.head.video_type, 2u);
    EXPECT_EQ(key.head.info.video.width, 320u);
    EXPECT_EQ(key.head.info.video.height, 240u);
    EXPECT_EQ(key.head.info.video.ref_num, 1u);
    EXPECT_EQ(key.units(), (std::vector<Bytes>{h264Sps(20, 15), h264Pps(), idr}));
    EXPECT_EQ(ch().lastKeyFrameTime, key.head.time_stamp);
    EXPECT_EQ(key.head.frame_num, DEC_GROUP_COUNT_BIAS) << "the stream's first frame, number 0";

    const Group& next = groups[1];
    EXPECT_EQ(next.head.pic_mode, DEC_PIC_MODE_NONKEY_1);
    EXPECT_EQ(next.units(), std::vector<Bytes>{p});
    EXPECT_EQ(next.head.frame_num, key.head.frame_num + 1);
    EXPECT_EQ(next.head.time_stamp, key.head.time_stamp + 40);

    // What the reader hands the decoder: every frame whole, from the key frame on.
    const auto in = readAll();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].data, cat({h264Sps(20, 15), h264Pps(), idr}));
    EXPECT_EQ(in[0].key, 1u);
    EXPECT_EQ(in[1].data, p);
}

// One round of the unpacker may bring more frames than the decode buffer (2 MiB) holds before
// the reader comes: the writer then hands the frames before to the decoder and loses none.
TEST_F(RtpH264, FramesThatOutgrowTheDecodeBufferWaitForTheDecoderInsteadOfBeingLost)
{
    constexpr uint32_t kFrames = 80; // of 40 KiB: half as much again as the buffer holds
    sendKeyFrame(kTs0, h264Slice(0x65, 7, 350));
    for (uint32_t i = 1; i < kFrames; ++i)
        sendFragments(h264Slice(0x41, 5, 40 * 1024, static_cast<uint8_t>(i)), kTs0 + i * kStep, true, 1400);
    const auto in = readAll();
    ASSERT_EQ(in.size(), kFrames);
    for (uint32_t i = 1; i < kFrames; ++i)
        EXPECT_EQ(in[i].data, h264Slice(0x41, 5, 40 * 1024, static_cast<uint8_t>(i))) << i;
}

// Every NAL unit of a picture goes into its one group, delimiters, supplemental data and
// parameter sets between slices (a payloader that repeats them in front of every slice) too.
TEST_F(RtpH264, EveryUnitOfAPictureGoesIntoItsOneGroup)
{
    const Bytes aud{0, 0, 0, 1, 0x09, 0x10};
    const Bytes sets = cat({h264Sps(20, 15), h264Pps()});
    std::vector<Bytes> slices;
    for (uint32_t i = 0; i < 4; ++i)
        slices.push_back(h264Slice(0x65, 7, 90, static_cast<uint8_t>(i), i * 75));
    send(aud, kTs0, false);
    for (uint32_t i = 0; i < 4; ++i) {
        send(sets, kTs0, false); // an aggregation packet of both sets
        sendFragments(slices[i], kTs0, i == 3, 40);
    }
    // A delimiter and a slice in one piece; a slice, an SEI in fragments, a slice.
    const Bytes p = h264Slice(0x41, 5, 40);
    send(cat({aud, p}), kTs0 + kStep, true);
    const Bytes sei = withStartCode(0x06, filler(250, 4));
    const Bytes p2 = h264Slice(0x41, 5, 50, 2, 40);
    send(h264Slice(0x41, 5, 30, 3), kTs0 + 2 * kStep, false);
    sendFragments(sei, kTs0 + 2 * kStep, false, 100);
    send(p2, kTs0 + 2 * kStep, true);

    const auto groups = video();
    ASSERT_EQ(groups.size(), 3u);
    std::vector<Bytes> key{aud};
    for (const Bytes& slice : slices)
        key.insert(key.end(), {h264Sps(20, 15), h264Pps(), slice});
    EXPECT_TRUE(groups[0].key());
    EXPECT_EQ(groups[0].head.info.video.width, 320u);
    EXPECT_EQ(groups[0].units(), key);
    EXPECT_EQ(groups[1].units(), (std::vector<Bytes>{aud, p}));
    EXPECT_EQ(groups[2].units(), (std::vector<Bytes>{h264Slice(0x41, 5, 30, 3), sei, p2}));
    EXPECT_EQ(handedOn(), (std::vector<uint32_t>{0, 1, 2}));
}

// A picture of more units than a group header counts (slices sized to the packets, as cameras
// send them) stays one group: the last unit takes the rest, start codes between them.
TEST_F(RtpH264, APictureOfManyUnitsIsOneGroup)
{
    Bytes whole = cat({h264Sps(20, 15), h264Pps()});
    send(whole, kTs0, false);
    for (uint32_t i = 0; i < 40; ++i) {
        const Bytes slice = h264Slice(0x65, 7, 30, static_cast<uint8_t>(i), i * 7);
        whole.insert(whole.end(), slice.begin(), slice.end());
        send(slice, kTs0, i == 39);
    }
    const auto groups = video();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].head.nalu_number, DEC_GROUP_COUNT_BIAS + DEC_GROUP_MAX_NALU);
    EXPECT_EQ(groups[0].data, whole);
    std::vector<fakevdec::Input> in;
    EXPECT_EQ(handedOn(&in), std::vector<uint32_t>{0});
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].data, whole);
}

TEST_F(RtpH264, RefusedNalUnitsTakeTheirFragmentsWithThem)
{
    LogCapture log;
    const Bytes idr = h264Slice(0x65, 7, 60);
    const Bytes p = h264Slice(0x41, 5, 40, 1, 20);
    sendKeyFrame(kTs0, idr);
    // A unit of a type no stream carries (30) in fragments inside a picture, then its slice;
    // filler data (12) is a unit like any other.
    const Bytes fillerData = withStartCode(0x0C, filler(20, 2));
    send(h264Slice(0x41, 5, 30), kTs0 + kStep, false);
    sendFragments(withStartCode(0x1E, filler(200, 9)), kTs0 + kStep, false, 80);
    send(fillerData, kTs0 + kStep, false);
    send(p, kTs0 + kStep, true);
    // A PPS without an SPS in its picture is kept; the marker on a refused unit's last fragment
    // ends the picture.
    send(h264Slice(0x41, 5, 30, 5), kTs0 + 2 * kStep, false);
    send(h264Pps(), kTs0 + 2 * kStep, false);
    sendFragments(withStartCode(0x1E, filler(100, 3)), kTs0 + 2 * kStep, true, 60);

    EXPECT_TRUE(log.contains("chan(0) H264 nal header err!data 0 0 0 1 1e"));
    const auto groups = video();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].units(), (std::vector<Bytes>{h264Slice(0x41, 5, 30), fillerData, p}));
    EXPECT_EQ(groups[2].head.group_state, DEC_GROUP_STATE_COMPLETE);
    EXPECT_EQ(groups[2].units(), (std::vector<Bytes>{h264Slice(0x41, 5, 30, 5), h264Pps()}));
}

// A sequence parameter set outside the limits is dropped: its key picture has no size, and the
// decoder passes it over; the sets the stream showed before are not put in its place.
TEST_F(RtpH264, SequenceParameterSetsOutsideTheLimitsAreDropped)
{
    struct Case {
        Bytes sps;
        const char* message;
    };
    const Case cases[] = {
        {h264Sps(353, 15), "chan 0 Found invalid sps w 5648, h 240"},
        {h264Sps(20, 265), "chan 0 Found invalid sps w 320, h 4240"},
        {h264Sps(20, 15, 0), "chan 0 Found invalid sps w 0, h 0, data:0 0 0 1 67"},
    };
    uint32_t ts = kTs0;
    const Bytes idr = h264Slice(0x65, 7, 120);
    for (const Case& c : cases) {
        LogCapture log;
        send(c.sps, ts, false);
        sendFragments(idr, ts, true, 50);
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        const Group last = video().back();
        EXPECT_TRUE(last.key());
        EXPECT_EQ(last.head.info.video.width, 0u);
        EXPECT_EQ(last.units(), std::vector<Bytes>{idr});
        ts += kStep;
    }
    // A good one after them is taken, and kept: a key picture that lost it gets it.
    sendKeyFrame(ts, idr, 352, 264);
    EXPECT_EQ(video().back().head.info.video.width, 5632u);
    EXPECT_EQ(video().back().head.info.video.height, 4224u);
    losePackets(1);
    send(idr, ts + kStep, true, kVideoPt, RTP_UNPACK_E_LOST);
    EXPECT_EQ(video().back().units(), (std::vector<Bytes>{h264Sps(352, 264), h264Pps(), idr}));
    EXPECT_EQ(video().back().head.info.video.width, 5632u);
}

// A key picture that comes without its parameter sets gets the stored out-of-band ones in front
// of its first slice, and, when packets were lost before its first slice, the ones the stream
// showed last (a stream that sends them once needs them no more). With none of them it has no
// size: the decoder passes it over, and the pictures after it wait for a key frame.
TEST_F(RtpH264, KeyPicturesWithoutParameterSetsGetTheKeptOnes)
{
    LogCapture log;
    const Bytes idr = h264Slice(0x65, 7, 150);
    const Bytes p = h264Slice(0x41, 5, 40);
    sendFragments(idr, kTs0, true, 60);
    send(p, kTs0 + kStep, true);
    EXPECT_TRUE(log.contains("chan(0) H264 demux err!no param info for a key picture"));
    EXPECT_TRUE(readAll().empty());
    EXPECT_TRUE(log.contains("chan 0 frame 0 dropped: a key frame without a picture size"));
    EXPECT_TRUE(log.contains("chan 0 frame 1 dropped: waiting for a key frame"));

    // Stored sets go in front of a key picture.
    const Bytes sps = h264Sps(40, 30);
    storeParamSets({{1, h264Pps()}, {0, sps}});
    sendFragments(idr, kTs0 + 2 * kStep, true, 60);
    EXPECT_TRUE(video().back().key());
    EXPECT_EQ(video().back().units(), (std::vector<Bytes>{sps, h264Pps(), idr}));
    EXPECT_EQ(video().back().head.info.video.width, 640u);
    // The stream's own sets, once shown, go before the stored ones when a key picture lost what
    // came before its first slice; else only the stored one missing is put.
    const Bytes pps2{0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    send(h264Sps(20, 15), kTs0 + 3 * kStep, false);
    send(pps2, kTs0 + 3 * kStep, false);
    send(idr, kTs0 + 3 * kStep, true);
    send(h264Sps(22, 15), kTs0 + 4 * kStep, false);
    send(idr, kTs0 + 4 * kStep, true);
    EXPECT_EQ(video().back().units(), (std::vector<Bytes>{h264Sps(22, 15), h264Pps(), idr}));
    EXPECT_EQ(video().back().head.info.video.width, 352u);
    losePackets(1);
    send(idr, kTs0 + 5 * kStep, true, kVideoPt, RTP_UNPACK_E_LOST);
    EXPECT_EQ(video().back().units(), (std::vector<Bytes>{h264Sps(22, 15), pps2, idr}));
    EXPECT_EQ(video().back().head.group_state, DEC_GROUP_STATE_COMPLETE);
    // A P picture with parameter sets is no key group.
    send(cat({h264Sps(20, 15), h264Pps(), p}), kTs0 + 6 * kStep, true);
    EXPECT_FALSE(video().back().key());
    EXPECT_EQ(video().back().units(), (std::vector<Bytes>{h264Sps(20, 15), h264Pps(), p}));
}

// A key picture that begins with an access-unit delimiter (as x264enc sends it) and lost only
// the packet of its sequence parameter set gets the one the stream showed last, in its place
// in front of the picture parameter set; one that lost a slice with it (the first slice to come
// does not begin the picture) is dropped.
TEST_F(RtpH264, AKeyPictureThatLostItsSequenceSetBehindADelimiterGetsTheKeptOne)
{
    const Bytes aud{0, 0, 0, 1, 0x09, 0x10};
    const Bytes idr = h264Slice(0x65, 7, 60);
    uint32_t ts = kTs0;
    for (const bool sliceLostToo : {false, true}) {
        SCOPED_TRACE(sliceLostToo);
        send(aud, ts, false);
        send(h264Sps(20, 15), ts, false);
        send(h264Pps(), ts, false);
        send(idr, ts, true);
        send(h264Slice(0x41, 5, 40), ts += kStep, true);
        // The next key picture: delimiter, [sequence parameter set lost], picture parameter set,
        // IDR slices.
        send(aud, ts += kStep, false);
        losePackets(sliceLostToo ? 2 : 1);
        send(h264Pps(), ts, false, kVideoPt, RTP_UNPACK_E_LOST);
        const Bytes second = h264Slice(0x65, 7, 60, 2, 150);
        if (!sliceLostToo)
            send(idr, ts, false);
        send(second, ts, true);
        if (sliceLostToo) {
            EXPECT_TRUE(video().back().dropped());
        } else {
            EXPECT_EQ(video().back().units(), (std::vector<Bytes>{aud, h264Sps(20, 15), h264Pps(), idr, second}));
            EXPECT_TRUE(video().back().key());
            EXPECT_EQ(video().back().head.group_state, DEC_GROUP_STATE_COMPLETE);
            EXPECT_FALSE(video().back().dropped());
        }
        ts += kStep;
    }
}

// A picture that lost a packet is dropped, and so are the pictures after it that may refer to
// it (their slices' nal_ref_idc is not 0 ...) up to the next IDR picture or recovery point;
// a lost picture that nothing refers to costs only itself.
TEST_F(RtpH264, ALossCostsThePictureAndThoseThatReferToIt)
{
    LogCapture log;
    uint32_t ts = kTs0;
    sendKeyFrame(ts, h264Slice(0x65, 7, 300));
    // A reference picture whose third fragment is lost: the unpacker reports it on the fourth.
    const auto lost = fragments(h264Slice(0x41, 5, 333), 101);
    send(lost[0], ts += kStep, false);
    send(lost[1], ts, false);
    send(lost[3], ts, true, kVideoPt, RTP_UNPACK_E_LOST);
    send(h264Slice(0x41, 5, 77), ts += kStep, true);
    send(h264Slice(0x01, 5, 60, 2), ts += kStep, true);
    // An I picture with a recovery point (recovery_frame_cnt 0) ends the wait, as an IDR does.
    const Bytes recovery = withStartCode(0x06, {0x06, 0x01, 0xC4, 0x80});
    send(cat({recovery, h264Slice(0x61, 7, 80)}), ts += kStep, true);
    send(h264Slice(0x41, 5, 77, 3), ts += kStep, true);
    // A picture nothing refers to loses a packet: only it is dropped.
    const auto lostB = fragments(h264Slice(0x01, 6, 250), 101);
    send(lostB[0], ts += kStep, false);
    send(lostB[2], ts, true, kVideoPt, RTP_UNPACK_E_LOST);
    send(h264Slice(0x41, 5, 70, 4), ts += kStep, true);
    endStream();

    EXPECT_EQ(handedOn(), (std::vector<uint32_t>{0, 4, 5, 7}));
    EXPECT_TRUE(log.contains("chan 0 frame 1 dropped: packets of it were lost"));
    EXPECT_TRUE(log.contains("chan 0 frame 2 dropped: a picture it refers to was lost or dropped"));
    EXPECT_TRUE(log.contains("chan 0 frame 6 dropped: packets of it were lost"));
    EXPECT_EQ(ch().framesDropped, 4u);
}

TEST_F(RtpH264, AFrameWithoutMarkerIsClosedByTheNextFrame)
{
    const Bytes idr = h264Slice(0x65, 7, 90);
    send(cat({h264Sps(20, 15), h264Pps()}), kTs0, false);
    send(idr, kTs0, false);
    const Bytes p = h264Slice(0x41, 5, 50);
    send(p, kTs0 + kStep, false); // one unit, never marked
    EXPECT_TRUE(video().back().open());
    send(h264Slice(0x41, 5, 30), kTs0 + 2 * kStep, true);

    const auto groups = video();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].units(), (std::vector<Bytes>{h264Sps(20, 15), h264Pps(), idr}));
    EXPECT_EQ(groups[1].head.group_state, DEC_GROUP_STATE_COMPLETE);
    EXPECT_EQ(groups[1].units(), std::vector<Bytes>{p});
    EXPECT_EQ(readAll().size(), 3u);
    EXPECT_EQ(ch().forceCloseCount, 2u);
}

TEST_F(RtpH264, SmartStreamReferenceFlagAndBasicDescriptorByte)
{
    PSDEMUX_STREAM_INFO info{};
    info.basicAccepted = 1;
    info.video.smartStream = 1;
    f().stream_info = &info;
    f().infoValid = 1;
    sendKeyFrame(kTs0, h264Slice(0x65, 7, 40));
    send(h264Slice(0x41, 5, 40), kTs0 + kStep, true);
    EXPECT_EQ(group().ref_flag, 1u);
    EXPECT_EQ(group().smart_flag, 1u);
    EXPECT_EQ(group().info.video.reserved8[0], 1u);
    EXPECT_EQ(group().info.video.ref_idc, 0x82u);
    send(h264Slice(0x01, 5, 40), kTs0 + 2 * kStep, true);
    EXPECT_EQ(group().ref_flag, 0u);
    EXPECT_EQ(group().info.video.ref_idc, 0x80u);
}

TEST_F(RtpH264, BadRecordsAreLoggedAndIgnored)
{
    LogCapture log;
    EXPECT_EQ(DspAiRtpFrameCallBack(nullptr, &group()), 0);
    EXPECT_EQ(DspAiRtpFrameCallBack(&f(), nullptr), 0);
    EXPECT_TRUE(log.contains("param failed!!"));
    f().chan = 8;
    send(h264Sps(20, 15), kTs0, false);
    EXPECT_TRUE(log.contains("Invalid param, chan 8"));
    f().chan = kChan;
    send(h264Sps(20, 15), kTs0, false, 33); // neither video nor audio
    send(Bytes(0x10001, 0), kTs0, true);    // larger than a piece can be
    EXPECT_TRUE(groups().empty());
}

} // namespace
