// Media heads and the demultiplexing rounds over the input ring: the road a head chooses,
// the 256-byte threshold, slow draining of streams that are not demultiplexed, a head in
// the middle of a stream, and the tail of a program stream after the end mark.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "decode_fake_vdec.h"
#include "decode_locks.h"
#include "decode_media.h"
#include "decode_ring.h"
#include "decode_test_support.h"
#include "log_capture.h"

using namespace decodetest;

namespace {

constexpr uint32_t kChan = 4;

std::vector<uint8_t> programStream()
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/framework/media/demux/testdata/ps_h264_mp2.ps", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

VEZ_MEDIAINFO mediaHead(uint16_t system, uint16_t video, uint16_t audio = 0)
{
    VEZ_MEDIAINFO head{};
    head.system_format = system;
    head.video_format = video;
    head.audio_format = audio;
    return head;
}

TEST(MediaHead, ChoosesTheRoadAndTheStreamParameters)
{
    struct Case {
        uint16_t system, video, audio;
        uint32_t streamType, videoType, videoPayload, audioPayload;
    };
    const Case cases[] = {
        {2, 0x100, 0, 4, 2, 96, 0},     {4, 4, 0x7111, 16, 4, 26, 8},    {1, 1, 0x7221, 1, 1, 113, 98},
        {3, 2, 0x2001, 2, 5, 32, 104},  {5, 3, 0x7260, 128, 3, 96, 103}, {4, 5, 0x7261, 16, 10, 96, 103},
        {4, 6, 0x7262, 16, 9, 99, 102}, {6, 7, 0x1234, 0, 0, 0, 0},      {0, 0x101, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.system << "/" << c.video << "/" << c.audio);
        decode::StreamSetup setup{};
        ASSERT_EQ(decode::mapMediaHead(mediaHead(c.system, c.video, c.audio), setup), 0u);
        EXPECT_EQ(setup.streamType, c.streamType);
        EXPECT_EQ(setup.param.videoType, c.videoType);
        EXPECT_EQ(setup.param.rtpVideoPayload, c.videoPayload);
        EXPECT_EQ(setup.param.audioFormat, c.audio);
        EXPECT_EQ(setup.param.rtpAudioPayload, c.audioPayload);
        EXPECT_EQ(setup.param.rtpPrivatePayload, 0u);
    }
}

// A bit-stream channel whose demultiplexing task the test holds off and plays itself.
class DemuxRound : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        fakevdec::state().reset();
        AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 4);
        ASSERT_EQ(DspAiDecodeOpen(kChan, &open), 0u);
        stream_ = programStream();
        ASSERT_GT(stream_.size(), 90000u);
    }
    void TearDown() override
    {
        task_.reset();
        DspAiDecodeClose(kChan);
    }

    void startStream(VEZ_MEDIAINFO head)
    {
        task_.reset();
        DspAiDecodeSendMediaInfo(kChan, &head);
        task_ = std::make_unique<decode::MutexHold>(ch().muOnDownloadDecStream);
    }
    AI_DECODE_CHAN_CTRL& ch() { return chanCtrl(kChan); }

    void send(size_t from, size_t len)
    {
        AI_INPUT_DATA_PACKET packet{};
        AI_INPUT_DATA_PARAM param{};
        packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
        packet.pDataVir[0] = stream_.data() + from;
        packet.dataLen = static_cast<uint32_t>(len);
        ASSERT_EQ(DspAiSendDataToDecode(kChan, &packet, &param, sizeof param), 0u);
    }
    void round() { ASSERT_EQ(decode::demuxInputRound(ch()), 0u); }

    std::vector<uint8_t> stream_;
    std::unique_ptr<decode::MutexHold> task_;
};

TEST_F(DemuxRound, AProgramStreamIsDemultiplexedFrom256WaitingBytesOn)
{
    startStream(mediaHead(2, 0x100));
    EXPECT_EQ(ch().streamType, 4u);
    EXPECT_EQ(ch().streamParam.videoType, 2u);
    EXPECT_EQ(ch().bWaitIFrame, 1u);
    send(0, 255);
    round();
    EXPECT_EQ(ch().orgReadIdx, 0u);
    send(255, 1);
    round();
    EXPECT_GT(ch().orgReadIdx, 0u);
}

TEST_F(DemuxRound, StreamsThatAreNotDemultiplexedDrainOrWait)
{
    startStream(mediaHead(1, 1));
    send(0, 300);
    LogCapture log;
    round();
    round();
    EXPECT_EQ(ch().orgReadIdx, 8u) << "four bytes a round";
    EXPECT_EQ(log.count("chan:4 streamType:1"), 2u);

    task_.reset();
    DspAiDecodeSendMediaInfo(kChan, nullptr); // no head: no road
    task_ = std::make_unique<decode::MutexHold>(ch().muOnDownloadDecStream);
    EXPECT_EQ(ch().streamType, 0u);
    send(0, 300);
    round();
    EXPECT_EQ(ch().orgReadIdx, 0u) << "the input stays until a head says what it is";
}

TEST_F(DemuxRound, AHeadInTheMiddleOfAStreamDiscardsWhatWaits)
{
    startStream(mediaHead(2, 0x100));
    send(0, 80000);
    round();
    ASSERT_GT(ch().writeIdx + ch().prewriteIdx, 0u) << "frame data reached the decode buffer";
    send(80000, 5000);
    ASSERT_NE(ch().orgReadIdx, ch().orgWriteIdx);

    startStream(mediaHead(2, 0x100));
    EXPECT_EQ(ch().orgReadIdx, 0u);
    EXPECT_EQ(ch().orgWriteIdx, 0u);
    EXPECT_EQ(ch().readIdx, 0u);
    EXPECT_EQ(ch().writeIdx, 0u);
    EXPECT_EQ(ch().prewriteIdx, 0u);
    EXPECT_EQ(ch().readerPos, 0u);
    EXPECT_EQ(ch().curGroup.nalu_number, 0u);
    EXPECT_EQ(ch().bStreamStart, 1u);
    EXPECT_EQ(ch().bWaitIFrame, 1u);
}

TEST_F(DemuxRound, AfterTheEndMarkTheTailIsTakenAndTheLastFrameFinished)
{
    startStream(mediaHead(2, 0x100));
    send(0, stream_.size());
    for (int i = 0; i < 10 && decode::orgRing(ch()).pending() >= LIBDEMUX_MIN_WAITING; ++i)
        round();
    ASSERT_EQ(ch().curGroup.group_state, DEC_GROUP_STATE_OPEN) << "the last frame waits for a successor";
    const uint32_t published = ch().writeIdx;

    ch().bMediaEnd = 1; // what the end mark sets
    // The first round takes the tail; the program end code is all that is left for the
    // second, which finishes the frame.
    round();
    round();
    EXPECT_LT(decode::orgRing(ch()).pending(), 8u);
    EXPECT_EQ(ch().curGroup.group_state, DEC_GROUP_STATE_COMPLETE);
    EXPECT_GT(ch().writeIdx, published);
    EXPECT_EQ(ch().writeIdx, ch().prewriteIdx);
}

} // namespace

namespace {

// What reaches the decoder of a program stream given in pieces, with the demultiplexing
// rounds played until little input is left and the end mark taken: the time stamps of the
// inputs, in order.
class CutStream : public DemuxRound {
protected:
    std::vector<uint32_t> decoderInputsAfter(const std::vector<std::pair<size_t, size_t>>& pieces)
    {
        fakevdec::state().reset();
        startStream(mediaHead(2, 0x100));
        for (const auto& [from, len] : pieces) {
            send(from, len);
            for (int i = 0; i < 200 && decode::orgRing(ch()).pending() >= LIBDEMUX_MIN_WAITING; ++i)
                round();
        }
        ch().bMediaEnd = 1;
        round();
        round();
        for (int i = 0; i < 20 && ch().readerPos != ch().writeIdx; ++i)
            (void)DspAiDecodeProcess(kChan);
        std::lock_guard lock(fakevdec::state().mutex);
        std::vector<uint32_t> stamps;
        for (const auto& in : fakevdec::state().inputs)
            stamps.push_back(in.timeStamp);
        return stamps;
    }
};

TEST_F(CutStream, AStreamCutInAPictureAndContinuedWithAWholeStreamDecodesTheSecond)
{
    const std::vector<uint32_t> whole = decoderInputsAfter({{0, stream_.size()}});
    ASSERT_GT(whole.size(), 10u);
    // Cut in the middle of the first picture, whose packet says it is longer: without its
    // end the packet would swallow the start of the stream behind it.
    const size_t cut = stream_.size() / 3 + 777;
    const std::vector<uint32_t> both = decoderInputsAfter({{0, cut}, {0, stream_.size()}});
    ASSERT_GE(both.size(), whole.size());
    EXPECT_EQ(std::vector<uint32_t>(both.end() - static_cast<std::ptrdiff_t>(whole.size()), both.end()), whole)
        << "every frame of the second stream reaches the decoder";
}

} // namespace
