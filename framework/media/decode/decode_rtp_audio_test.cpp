// Audio of RTP channels: packets collected into audio groups, held while a video group is
// being written, AAC access units put behind ADTS headers.
#include "decode_rtp_test_support.h"
#include "dsp_os.h"
#include "log_capture.h"

using namespace rtpgroup;

namespace {

constexpr uint32_t kTs0 = 8000;

// A channel for H.264 video with audio beside it; the video matters because an open video group
// makes audio wait.
class RtpAudio : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_H264);
    }
    void sendAudio(const Bytes& payload, uint32_t ts, bool marker, uint32_t pt = kAudioPt)
    {
        f().audioPT = pt;
        send(payload, ts, marker, pt);
    }
    std::vector<Group> audioGroups()
    {
        std::vector<Group> out;
        for (const Group& g : groups())
            if (g.audio())
                out.push_back(g);
        return out;
    }
    // For 100 bytes the size goes into the upper 13 bits of the AU header: 100 >> 5 = 3 and 100 <<
    // 3 cut to 8 bits = 0x20, which aacPiece reads back as 100.
    static Bytes aac(const Bytes& au) // AU-headers-length 16 and one AU header
    {
        const auto size = static_cast<uint32_t>(au.size());
        return cat({{0x00, 0x10, static_cast<uint8_t>(size >> 5), static_cast<uint8_t>(size << 3)}, au});
    }
};

// No video group is open, so the marker alone sends the group out. The first group of a channel
// has nothing to be measured against: its interval is the fixed 40 ms and its time lies between
// two readings of the DSP timer.
TEST_F(RtpAudio, G711PacketWithMarkerIsWrittenAtOnceAsOneFrame)
{
    const uint32_t before = DspTimerGetMs();
    const Bytes pcm = filler(160, 3);
    sendAudio(pcm, kTs0, true);
    const auto all = groups();
    ASSERT_EQ(all.size(), 1u);
    const DEC_GROUP_HEAD& h = all[0].head;
    EXPECT_EQ(h.pic_mode, DEC_PIC_MODE_AUDIO);
    EXPECT_EQ(h.video_type, 0x7111u);
    EXPECT_EQ(h.nalu_number, DEC_GROUP_COUNT_BIAS + 1);
    EXPECT_EQ(h.frame_count, DEC_GROUP_COUNT_BIAS + 1);
    EXPECT_EQ(all[0].data, pcm);
    EXPECT_EQ(h.info.audio.sample_rate, 8000u);
    EXPECT_EQ(h.info.audio.bit_rate, 64000u);
    EXPECT_EQ(h.info.audio.clock_rate, 8000u);
    EXPECT_EQ(h.frame_interval, 40u);
    EXPECT_GE(h.time_stamp, before);
    EXPECT_LE(h.time_stamp, DspTimerGetMs());
    EXPECT_EQ(ch().audioStockLen, 0u);
}

// Each new time stamp closes the open frame, flushes it and starts another group. 160 ticks at
// 8000 Hz are 20 ms, which is both the second group's interval and its distance from the first.
// Nothing follows the third packet, so it stays in the stock.
TEST_F(RtpAudio, PacketsWithoutMarkerGoOutWhenTheNextTimeStampArrives)
{
    for (uint32_t i = 0; i < 3; ++i)
        sendAudio(filler(160, static_cast<uint8_t>(i)), kTs0 + 160 * i, false);
    const auto audio = audioGroups();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].data, filler(160, 0));
    EXPECT_EQ(audio[1].data, filler(160, 1));
    EXPECT_EQ(audio[1].head.frame_interval, 20u);
    EXPECT_EQ(audio[1].head.time_stamp, audio[0].head.time_stamp + 20);
    EXPECT_EQ(ch().audioStockLen, 160u) << "the third is held";
}

// The key group lacks its marker, so the second audio time stamp cannot flush; it only closes the
// first frame and sets the interval to 20 ms. The slice with the next video time stamp completes
// the key group, and the audio, 2 frames of 160 bytes, is written before that slice's own group.
TEST_F(RtpAudio, AudioWaitsWhileAVideoGroupIsBeingWritten)
{
    const Bytes key = cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60)});
    send(key, 90000, false); // open: no marker yet
    sendAudio(filler(160, 1), kTs0, false);
    sendAudio(filler(160, 2), kTs0 + 160, false);
    EXPECT_EQ(ch().audioStockLen, 320u);
    const Bytes p = h264Slice(0x41, 5, 40);
    send(p, 93600, true);

    const auto all = groups();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0].key());
    EXPECT_EQ(all[0].head.group_state, DEC_GROUP_STATE_COMPLETE);
    ASSERT_TRUE(all[1].audio());
    EXPECT_EQ(all[1].head.nalu_number, DEC_GROUP_COUNT_BIAS + 2);
    EXPECT_EQ(all[1].data, cat({filler(160, 1), filler(160, 2)}));
    EXPECT_EQ(all[1].head.frame_interval, 20u);
    EXPECT_EQ(all[2].units(), std::vector<Bytes>{p});
    EXPECT_EQ(ch().audioStockLen, 0u);
}

TEST_F(RtpAudio, AacAccessUnitsGoBehindAnAdtsHeader)
{
    struct Case {
        const char* name;
        Bytes packet;
        uint32_t stereoFlag;
        Bytes written; // empty: dropped
        const char* message;
    };
    const Bytes au = filler(100, 7);
    // Header and 93 bytes make a unit of 100. Only its first two bytes are looked at, so the frame
    // length written in it plays no part.
    const Bytes adtsAu = cat({{0xFF, 0xF1, 0x60, 0x40, 0x0D, 0x7F, 0xFC}, filler(93, 2)});
    Bytes longSize = aac(au);
    // 101 << 3 cut to 8 bits is 0x28, so the header claims 101 bytes (0x65) while 100 (0x64)
    // follow.
    longSize[3] = static_cast<uint8_t>(101 << 3);
    const Case cases[] = {
        {"mono", aac(au), 0, cat({{0xFF, 0xF1, 0x60, 0x40, 0x0D, 0x7F, 0xFC}, au}), nullptr},
        {"stereo", aac(au), 1, cat({{0xFF, 0xF1, 0x60, 0x80, 0x0D, 0x7F, 0xFC}, au}), nullptr},
        {"with its own ADTS header", aac(adtsAu), 0, adtsAu, nullptr},
        {"size not the packet's", longSize, 0, {}, "AAC audio dwAACLen err 0x65 0x64"},
        {"shorter than its AU header", {0x00, 0x10, 0x00}, 0, {}, "AAC audio dwAACLen err 0x0 0x3"},
        {"bad AU-headers-length",
         cat({{0x01, 0x20}, Bytes(aac(au).begin() + 2, aac(au).end())}),
         0,
         {},
         "AAC audio header err 0x1 0x20 chan 0"},
    };
    PSDEMUX_STREAM_INFO info{};
    uint32_t ts = kTs0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        info.audio.flag = c.stereoFlag;
        f().stream_info = &info;
        const size_t before = audioGroups().size();
        sendAudio(c.packet, ts, true, 97);
        ts += 1024;
        const auto audio = audioGroups();
        if (c.written.empty()) {
            // A refused packet may have opened a group head in the stock, but no byte was added,
            // so the marker has nothing to flush.
            EXPECT_EQ(audio.size(), before);
            EXPECT_TRUE(log.contains(c.message));
            continue;
        }
        ASSERT_EQ(audio.size(), before + 1);
        EXPECT_EQ(audio.back().head.video_type, 0x2001u);
        EXPECT_EQ(audio.back().head.nalu_len[0], c.written.size());
        EXPECT_EQ(audio.back().data, c.written);
        EXPECT_EQ(audio.back().head.info.audio.adts_flag, c.stereoFlag);
    }
}

// The first three packets share a time stamp and carry no marker, so nothing is flushed in
// between. The second needs 863 + 7 = 870 bytes, the third 861 + 7 = 868, and 1007 + 868 = 1875
// still fits. The last one adds nothing, yet its marker sends out the two frames held.
TEST_F(RtpAudio, AacRoomIsCheckedForTheBytesActuallyWritten)
{
    LogCapture log;
    sendAudio(aac(filler(1000, 1)), kTs0, false, 97); // 1,007 bytes held
    ASSERT_EQ(ch().audioStockLen, 1007u);
    // A packet of 867 bytes would leave room; with the ADTS header it is 870 bytes, past the
    // end of the stock.
    sendAudio(aac(filler(863, 2)), kTs0, false, 97);
    EXPECT_TRUE(log.contains("chan 0 RtpUnpack: audio buf overflow, len=1007, 867"));
    EXPECT_EQ(ch().audioStockLen, 1007u);
    sendAudio(aac(filler(861, 3)), kTs0, false, 97);
    EXPECT_EQ(ch().audioStockLen, 1875u) << "the stock is full";
    sendAudio(filler(10, 4), kTs0 + 1024, true, 97);
    const auto audio = audioGroups();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].head.nalu_number, DEC_GROUP_COUNT_BIAS + 2);
    EXPECT_EQ(audio[0].data.size(), 1875u);
}

// The markers close a frame each but cannot flush while the video group is open. After 16 closed
// frames nalu_number leaves the range of nalu_len, so packets 17 and 18 are dropped and 16 * 20 =
// 320 bytes remain.
TEST_F(RtpAudio, AnAudioGroupHoldsSixteenFramesAtMost)
{
    send(cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 60)}), 90000, false); // video open
    Bytes expected;
    for (uint32_t i = 0; i < 18; ++i) {
        sendAudio(filler(20, static_cast<uint8_t>(i)), kTs0, true); // each closes a frame
        if (i < 16)
            expected = cat({expected, filler(20, static_cast<uint8_t>(i))});
    }
    EXPECT_EQ(ch().audioStockLen, 16u * 20);
    send(h264Slice(0x41, 5, 40), 93600, true);
    const auto audio = audioGroups();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].head.nalu_number, DEC_GROUP_COUNT_BIAS + 16);
    EXPECT_EQ(audio[0].head.frame_count, DEC_GROUP_COUNT_BIAS + 16);
    EXPECT_EQ(audio[0].data, expected);
}

// A setting beats the payload type: 0x7260 with payload type 8 gives 0x7261, not G.711. The logs
// print the type in hexadecimal, so payload type 120 appears as 78.
TEST_F(RtpAudio, FormatComesFromTheSettingOrThePayloadType)
{
    struct Case {
        uint32_t setting;
        uint32_t pt;
        uint32_t len;
        uint32_t code; // 0: refused
        uint32_t sampleRate;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, 160, 0x7110, 8000, nullptr},
        {0, 9, 80, 0x7221, 16000, nullptr},
        {0, 11, 64, 0x7001, 16000, nullptr},
        {0, 102, 40, 0x7262, 8000, nullptr},
        {0, 103, 40, 0x7261, 8000, nullptr},
        {0x1011, 8, 80, 0x7221, 16000, nullptr},
        {0x7221, 8, 100, 0x7111, 8000, nullptr}, // not G.722.1 sized: the setting is cleared
        {0x7260, 8, 40, 0x7261, 8000, nullptr},
        {0x1026, 8, 40, 0x7262, 8000, nullptr},
        {0x1234, 8, 40, 0, 0, "chan(0)rtpDemux: ERR audio type, type=1234, len=40"},
        {0, 120, 40, 0, 0, "chan(0)rtpDemux: NOT support audio frame, type=78, len=40"},
    };
    uint32_t ts = kTs0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting * 1000 + c.pt);
        LogCapture log;
        // Set anew for each case, since a G.722.1 setting is cleared in the channel by a packet of
        // another size.
        ch().streamParam.audioFormat = c.setting;
        const size_t before = groups().size();
        sendAudio(filler(c.len, 1), ts, true, c.pt);
        ts += 800;
        const auto all = groups();
        if (c.code == 0) {
            EXPECT_EQ(all.size(), before);
            EXPECT_TRUE(log.contains(c.message));
            continue;
        }
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(all.back().head.video_type, c.code);
        EXPECT_EQ(all.back().head.info.audio.sample_rate, c.sampleRate);
    }
    // Rates set for the channel replace the defaults.
    ch().streamParam.audioFormat = 0;
    // The bit rate is left unset, so it still comes from the G.711 A-law entry: each rate is
    // replaced on its own.
    ch().streamParam.audioSampleRate = 44100;
    ch().streamParam.audioClockRate = 44100;
    sendAudio(filler(40, 1), ts, true);
    EXPECT_EQ(groups().back().head.info.audio.sample_rate, 44100u);
    EXPECT_EQ(groups().back().head.info.audio.clock_rate, 44100u);
    EXPECT_EQ(groups().back().head.info.audio.bit_rate, 64000u);
}

TEST_F(RtpAudio, MpegAudioLosesItsPayloadHeader)
{
    const Bytes frame = cat({{0xFF, 0xFB, 0x90, 0x64}, filler(100, 1)});
    // This packet does not begin with 0xFF, so its first 4 bytes are cut; the second one does and
    // goes in unchanged.
    sendAudio(cat({{0, 0, 0, 0}, frame}), kTs0, true, 14);
    sendAudio(frame, kTs0 + 2160, true, 14); // a frame without the header is taken as it is
    const auto audio = audioGroups();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].head.video_type, 0x2000u);
    EXPECT_EQ(audio[0].data, frame);
    EXPECT_EQ(audio[1].data, frame);
}

// Index 13 comes from 6 << 1 | 1, the lowest bit being the top bit of the second byte. It and 15
// lie past the 13 table entries and give 0.
TEST(RtpAacFrequency, SamplingFrequencyIndexOfAnAudioSpecificConfig)
{
    EXPECT_EQ(AiGetAacAudioFreq(0x12, 0x10), 44100u); // index 4
    EXPECT_EQ(AiGetAacAudioFreq(0x14, 0x08), 16000u); // index 8
    EXPECT_EQ(AiGetAacAudioFreq(0x15, 0x88), 8000u);  // index 11
    EXPECT_EQ(AiGetAacAudioFreq(0x10, 0x00), 96000u); // index 0
    EXPECT_EQ(AiGetAacAudioFreq(0x16, 0x00), 7350u);  // index 12
    EXPECT_EQ(AiGetAacAudioFreq(0x16, 0x80), 0u);     // index 13
    EXPECT_EQ(AiGetAacAudioFreq(0x17, 0x80), 0u);     // index 15
}

} // namespace
