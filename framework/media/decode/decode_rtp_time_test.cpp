// Clocks of RTP channels: the millisecond time stamps of video groups from 90 kHz time
// stamps, the frame interval, the wall-clock time and the private-data clock.
#include "decode_rtp_test_support.h"
#include "dsp_os.h"

using namespace rtpgroup;

namespace {

constexpr uint32_t kStep = 3600; // 40 ms

class RtpClock : public RtpChannel {
protected:
    void SetUp() override
    {
        RtpChannel::SetUp();
        setStreamType(RTP_STREAM_H264);
    }
    // One key frame, or one non-key frame, in a single packet.
    void keyFrame(uint32_t ts) { send(cat({h264Sps(20, 15), h264Pps(), h264Slice(0x65, 7, 30)}), ts, true); }
    void frame(uint32_t ts) { send(h264Slice(0x41, 5, 30), ts, true); }
};

TEST_F(RtpClock, VideoTimeStampsFollowTheRtpClock)
{
    struct Step {
        uint32_t ts;
        int32_t advanceMs;
        const char* what;
    };
    const Step steps[] = {
        {93645, 40, "3,645 ticks: 40 ms, 45 ticks kept"},
        {97290, 41, "with the kept ticks: 41 ms"},
        {96290, -12, "1,000 ticks back: a reordered picture, 80 ticks kept"},
        {96380, 8, "1 ms is raised to 8"},
        {6380, 40, "a second back: no reordering, the frame interval, nothing kept"},
        {0xFFFFF000u, 16000, "a jump forward: at most 16 s, 40 ticks kept"},
        {0x00000A00u, 74, "past the wrap: 6,655 ticks and the 40 kept"},
    };
    const uint32_t before = DspTimerGetMs();
    keyFrame(90000);
    uint32_t last = group().time_stamp;
    EXPECT_GE(last, before);
    EXPECT_LE(last, DspTimerGetMs());
    EXPECT_EQ(group().frame_interval, 40u) << "nothing measured yet";
    for (const Step& s : steps) {
        frame(s.ts);
        EXPECT_EQ(static_cast<int32_t>(group().time_stamp - last), s.advanceMs) << s.what;
        last = group().time_stamp;
    }
    EXPECT_EQ(f().videoMs, last);
    EXPECT_EQ(f().lastTs, 0x00000A00u);
}

// With B-frames the coded order is not the display order: each picture is timed by its own
// stamp, behind the one before it where it is shown earlier, and the measured interval is
// still one frame's.
TEST_F(RtpClock, PicturesReorderedBehindLaterOnesAreTimedByTheirOwnStamps)
{
    constexpr uint32_t kFrameTicks = 3000; // 30 frames per second
    // Coded order of I P B B P B B ... (two B-frames), in frames of display order.
    const uint32_t coded[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11};
    uint32_t ts = 90000;
    keyFrame(ts);
    const uint32_t start = group().time_stamp;
    for (size_t i = 1; i < std::size(coded); ++i) {
        frame(ts + coded[i] * kFrameTicks);
        EXPECT_EQ(group().time_stamp - start, coded[i] * 100 / 3) << "frame " << coded[i];
    }
    keyFrame(ts + 13 * kFrameTicks);
    EXPECT_EQ(group().time_stamp - start, 433u);
    EXPECT_EQ(group().frame_interval, 33u) << "13 frames over 433 ms";
}

// A sender with B-frames restarted (a new numbering) with its clock behind: its first picture
// is timed after the latest time given (the old sender's P picture, shown after the B pictures
// that came last), so that no two pictures share a time, however far behind the clock went.
TEST_F(RtpClock, TheFirstPictureOfANewNumberingIsTimedAfterTheLatestTimeGiven)
{
    // Coded order I P B B (in frames of display order), 40 ms a frame.
    const uint32_t coded[] = {0, 3, 1, 2};
    uint32_t ts = 200000000;
    for (const uint32_t behindTicks : {18000u, 123456789u}) {
        SCOPED_TRACE(behindTicks);
        keyFrame(ts);
        const uint32_t start = group().time_stamp;
        for (size_t i = 1; i < std::size(coded); ++i)
            frame(ts + coded[i] * kStep);
        EXPECT_EQ(group().time_stamp - start, 80u);
        ++f().numbering;
        keyFrame(ts + 4 * kStep - behindTicks);
        EXPECT_EQ(group().time_stamp - start, 160u) << "the P picture's 120 ms and a frame interval";
        frame(ts + 5 * kStep - behindTicks);
        EXPECT_EQ(group().time_stamp - start, 200u) << "the new numbering's own step";
        ts += 6 * kStep - behindTicks;
    }
}

TEST_F(RtpClock, FrameIntervalIsTheMeasuredAverageOrTheDescriptorsValue)
{
    uint32_t ts = 90000;
    keyFrame(ts);
    for (int i = 0; i < 5; ++i)
        frame(ts += 3600);
    keyFrame(ts += 3600);
    EXPECT_EQ(group().frame_interval, 40u) << "within 5 ms of the current value: kept";
    for (int i = 0; i < 5; ++i)
        frame(ts += 6000);
    keyFrame(ts += 6000);
    EXPECT_EQ(group().frame_interval, 66u);
    EXPECT_EQ(f().intervalCount, 0u);

    PSDEMUX_STREAM_INFO info{};
    info.basicAccepted = 1;
    info.video.frameInterval = 3003; // 29.97 frames per second
    info.date = {2024, 2, 29, 23, 59, 58, 999};
    f().stream_info = &info;
    f().infoValid = 1;
    keyFrame(ts += 6000);
    EXPECT_EQ(group().frame_interval, 33u);
    EXPECT_EQ(group().abs_time, (24u << 26) | (2u << 22) | (29u << 17) | (23u << 12) | (59u << 6) | 58u);
    EXPECT_EQ(group().time_ms, 999u);
}

TEST_F(RtpClock, WithoutADescriptorTheGroupCarriesTheLocalTime)
{
    DSP_VCA_DATE_TIME now{};
    ASSERT_EQ(DspGetDateTime(&now), 0);
    keyFrame(90000);
    const uint32_t packed = group().abs_time;
    EXPECT_EQ(packed >> 26, static_cast<uint32_t>(now.year - 2000));
    EXPECT_EQ((packed >> 22) & 0xF, static_cast<uint32_t>(now.month));
    EXPECT_EQ((packed >> 17) & 0x1F, static_cast<uint32_t>(now.day));
}

TEST_F(RtpClock, PrivateClockCountsInMilliseconds)
{
    const uint32_t before = DspTimerGetMs();
    f().timeStamp = 1000;
    DspAiRtpUpdatePrivateFrmTime(nullptr, &f());
    EXPECT_EQ(f().privtReset, 0u);
    EXPECT_GE(f().privtMs, before);
    const uint32_t start = f().privtMs;
    f().timeStamp = 10045;
    DspAiRtpUpdatePrivateFrmTime(nullptr, &f());
    EXPECT_EQ(f().privtMs - start, 100u);
    EXPECT_EQ(f().privtRemainder, 45u);
    f().timeStamp = 5000; // back: 40 ms, nothing kept
    DspAiRtpUpdatePrivateFrmTime(nullptr, &f());
    EXPECT_EQ(f().privtMs - start, 140u);
    EXPECT_EQ(f().privtRemainder, 0u);
    DspAiRtpUpdatePrivateFrmTime(nullptr, nullptr);
}

} // namespace
