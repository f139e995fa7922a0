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

TEST_F(RtpH264, LeadingDelimiterOrSeiIsSkippedOnlyAtAFrameStart)
{
    const Bytes aud{0, 0, 0, 1, 0x09, 0x10};
    const Bytes idr = h264Slice(0x65, 7, 80);
    // A delimiter alone is dropped; the frame starts at the next packet.
    send(aud, kTs0, false);
    sendKeyFrame(kTs0, idr);
    // Delimiter and slice in one piece: the piece is cut at the slice.
    const Bytes p = h264Slice(0x41, 5, 40);
    send(cat({aud, p}), kTs0 + kStep, true);
    // Inside a frame an SEI in fragments is a unit of its own and stays whole.
    const Bytes sei = withStartCode(0x06, filler(250, 4));
    const Bytes p2 = h264Slice(0x41, 5, 50, 2);
    send(h264Slice(0x41, 5, 30, 3), kTs0 + 2 * kStep, false);
    sendFragments(sei, kTs0 + 2 * kStep, false, 100);
    send(p2, kTs0 + 2 * kStep, true);

    const auto groups = video();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].units(), (std::vector<Bytes>{h264Sps(20, 15), h264Pps(), idr}));
    EXPECT_EQ(groups[1].units(), std::vector<Bytes>{p});
    EXPECT_EQ(groups[2].units(), (std::vector<Bytes>{h264Slice(0x41, 5, 30, 3), sei, p2}));
}

TEST_F(RtpH264, RefusedNalUnitsTakeTheirFragmentsWithThem)
{
    LogCapture log;
    const Bytes idr = h264Slice(0x65, 7, 60);
    const Bytes p = h264Slice(0x41, 5, 40);
    sendKeyFrame(kTs0, idr);
    // A filler-data unit (type 12) in fragments inside a frame, then the frame's slice.
    send(h264Slice(0x41, 5, 30), kTs0 + kStep, false);
    sendFragments(withStartCode(0x0C, filler(200, 9)), kTs0 + kStep, false, 80);
    send(p, kTs0 + kStep, true);
    // A PPS with no SPS before it in the frame.
    send(h264Slice(0x41, 5, 30, 5), kTs0 + 2 * kStep, false);
    sendFragments(cat({h264Pps(), filler(100, 3)}), kTs0 + 2 * kStep, true, 60);

    EXPECT_TRUE(log.contains("chan(0) H264 nal header err!data 0 0 0 1 c"));
    EXPECT_TRUE(log.contains("chan(0) Get pps,no sps drop nal!!!!!!!!!!!!"));
    const auto groups = video();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].units(), (std::vector<Bytes>{h264Slice(0x41, 5, 30), p}));
    // The marker on the dropped unit's last fragment still ends the frame.
    EXPECT_EQ(groups[2].head.group_state, DEC_GROUP_STATE_COMPLETE);
    EXPECT_EQ(groups[2].units(), std::vector<Bytes>{h264Slice(0x41, 5, 30, 5)});
}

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
    for (const Case& c : cases) {
        LogCapture log;
        send(c.sps, ts, false);
        sendFragments(h264Slice(0x65, 7, 120), ts, true, 50);
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_EQ(group().nalu_number, DEC_GROUP_COUNT_BIAS);
        ts += kStep;
    }
    EXPECT_TRUE(groups().empty());
    // A good one after them is taken.
    sendKeyFrame(ts, h264Slice(0x65, 7, 120), 352, 264);
    ASSERT_EQ(video().size(), 1u);
    EXPECT_EQ(video()[0].head.info.video.width, 5632u);
    EXPECT_EQ(video()[0].head.info.video.height, 4224u);
}

TEST_F(RtpH264, KeyFramesWithoutParameterSetsNeedStoredOnes)
{
    LogCapture log;
    const Bytes idr = h264Slice(0x65, 7, 150);
    const Bytes p = h264Slice(0x41, 5, 40);
    sendFragments(idr, kTs0, true, 60);
    send(p, kTs0 + kStep, true);
    EXPECT_TRUE(log.contains("chan(0) H264 demux err!no param info,nalu type 0x65!!!!!!!!!!"));
    // The key frame is dropped, and the frame after it waits for the next key frame: both are
    // counted, neither is written.
    EXPECT_TRUE(video().empty());
    endStream();
    EXPECT_TRUE(log.contains("chan 0 frame 1 dropped: waiting for a key frame after a lost one"));
    EXPECT_EQ(ch().framesReceived, 2u);
    EXPECT_EQ(ch().framesDropped, 2u);

    // With stored sets the key frame gets them in front.
    const Bytes sps = h264Sps(40, 30);
    storeParamSets({{1, h264Pps()}, {0, sps}});
    sendFragments(idr, kTs0 + 2 * kStep, true, 60);
    auto groups = video();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].key());
    EXPECT_EQ(groups[0].units(), (std::vector<Bytes>{sps, h264Pps(), idr}));
    EXPECT_EQ(groups[0].head.info.video.width, 640u);
    // An SPS in band with only the PPS stored: the PPS is put between them.
    send(h264Sps(20, 15), kTs0 + 3 * kStep, false);
    send(idr, kTs0 + 3 * kStep, true);
    groups = video();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].units(), (std::vector<Bytes>{h264Sps(20, 15), h264Pps(), idr}));
}

TEST_F(RtpH264, ParameterSetsWithoutTheirKeySliceAreGivenUpForTheNextSlice)
{
    send(cat({h264Sps(20, 15), h264Pps()}), kTs0, false);
    const Bytes p = h264Slice(0x41, 5, 40);
    send(p, kTs0, true);
    const auto all = groups();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].discarded());
    EXPECT_EQ(all[1].head.pic_mode, DEC_PIC_MODE_NONKEY_1);
    EXPECT_EQ(all[1].units(), std::vector<Bytes>{p});
}

// Parameter sets given up for the ones after them (rtph264pay's config-interval sends them beside
// the encoder's own) or for a P slice cost no frame number: the frames are numbered 0, 1, 2, ...
TEST_F(RtpH264, GivenUpParameterSetsCostNoFrameNumber)
{
    const Bytes idr = h264Slice(0x65, 7, 80);
    const Bytes p = h264Slice(0x41, 5, 40);
    for (uint32_t key = 0; key < 2; ++key) {
        const uint32_t ts = kTs0 + 2 * key * kStep;
        for (int twice = 0; twice < 2; ++twice) {
            send(h264Sps(20, 15), ts, false);
            send(h264Pps(), ts, false);
        }
        send(idr, ts, true);
        send(p, ts + kStep, true);
    }
    send(cat({h264Sps(20, 15), h264Pps()}), kTs0 + 4 * kStep, false);
    send(p, kTs0 + 4 * kStep, true);
    send(p, kTs0 + 5 * kStep, true);

    std::vector<Group> frames;
    std::vector<uint32_t> numbers;
    for (const Group& g : video())
        if (!g.discarded()) {
            frames.push_back(g);
            numbers.push_back(g.head.frame_num - DEC_GROUP_COUNT_BIAS);
        }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(frames[0].units(), (std::vector<Bytes>{h264Sps(20, 15), h264Pps(), idr}));
    EXPECT_EQ(frames[4].units(), std::vector<Bytes>{p});
}

TEST_F(RtpH264, AFrameOfFifteenUnitsIsGivenUpAndTheNextStartsFresh)
{
    LogCapture log;
    auto sendFrame = [&](uint32_t ts, uint32_t slices) {
        send(cat({h264Sps(20, 15), h264Pps()}), ts, false);
        for (uint32_t i = 0; i < slices; ++i)
            send(h264Slice(0x65, 7, 21, static_cast<uint8_t>(i)), ts, i + 1 == slices);
    };
    sendFrame(kTs0, 12);         // 14 units
    sendFrame(kTs0 + kStep, 13); // 15 units
    sendFrame(kTs0 + 2 * kStep, 1);
    EXPECT_TRUE(log.contains("chan(0)--Frm group err!!!nal 0xf"));
    const auto all = groups();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].head.nalu_number, DEC_GROUP_COUNT_BIAS + 14);
    EXPECT_TRUE(all[1].discarded());
    EXPECT_EQ(all[2].units().size(), 3u);
    const auto in = readAll();
    ASSERT_EQ(in.size(), 2u) << "the reader finds the frame after the discarded one";
    EXPECT_EQ(in[1].data, all[2].data);
}

TEST_F(RtpH264, LossInsideAFrameDiscardsThatFrameOnly)
{
    sendKeyFrame(kTs0, h264Slice(0x65, 7, 300));
    // A P frame in fragments whose third fragment is lost; the unpacker reports it on the
    // fourth, which is dropped like the rest of the frame.
    const auto lost = fragments(h264Slice(0x41, 5, 333), 101); // 202 bytes written, not whole words
    send(lost[0], kTs0 + kStep, false);
    send(lost[1], kTs0 + kStep, false);
    send(lost[3], kTs0 + kStep, true, kVideoPt, RTP_UNPACK_E_LOST);
    const Bytes p = h264Slice(0x41, 5, 77);
    send(p, kTs0 + 2 * kStep, true);

    const auto all = groups();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[1].discarded());
    EXPECT_EQ(ch().forceCloseCount, 1u);
    EXPECT_EQ(all[2].units(), std::vector<Bytes>{p});
    const auto in = readAll();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[1].data, p);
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
