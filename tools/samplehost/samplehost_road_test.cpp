// The media road of the whole service, driven the way the sample host drives it: a program
// stream fed through AI_inputData in chunks of 1 byte to 64 KiB comes out decoded at the
// plugin and at the user of type 41, frame for frame as ffprobe lists them, then the end
// notice; input before a media head is ignored and a head in mid-stream starts afresh; JPEG
// pictures come out at the user of type 40 and at the plugin, and broken ones are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "ai_vca_records.h"
#include "api_test_support.h"
#include "dsp_image_builder.h"
#include "host_feed.h"
#include "host_jpeg.h"
#include "host_platform_picture.h"
#include "host_results.h"
#include "host_rtp_dump.h"
#include "host_service.h"
#include "log_capture.h"
#include "pltdec_test_control.h"
#include "road_test_support.h"
#include "wait_until.h"

using namespace samplehost;
using namespace roadtest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kStreamType = apitest::kStreamType; // a stream type of the test plugin
constexpr uint32_t kPicType = apitest::kPicType;
constexpr uint32_t kDstWidth = 192;
constexpr uint32_t kDstHeight = 144;

// The time stamps (ms) of the video packets ffprobe lists, from the first key frame on.
std::vector<uint32_t> videoStampsFromFirstKeyFrame(const std::string& packets)
{
    std::ifstream in(packets);
    std::vector<uint32_t> stamps;
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string kind, pts, size, flags;
        std::getline(fields, kind, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, size, ',');
        std::getline(fields, flags, ',');
        if (kind != "video" || (stamps.empty() && flags.find('K') == std::string::npos))
            continue;
        stamps.push_back(static_cast<uint32_t>(std::stoul(pts) / 90));
    }
    return stamps;
}

// Decoded frames the plugin was given for a type (notices left out).
std::vector<DSP_VCA_PROC_BUF> pluginFrames(uint32_t type)
{
    std::vector<DSP_VCA_PROC_BUF> frames;
    for (const auto& e : PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA)) {
        if (e.type != type || e.data.size() < sizeof(DSP_VCA_PROC_BUF))
            continue;
        DSP_VCA_PROC_BUF f{};
        std::memcpy(&f, e.data.data(), sizeof f);
        if (f.pDataVir[0] != nullptr && f.bStreamEnd == 0)
            frames.push_back(f);
    }
    return frames;
}

class MediaRoad : public ServiceRoad {
protected:
    void* open(const std::vector<uint32_t>& types)
    {
        const AI_DECODE_PARAM size = decodeSize(kDstWidth, kDstHeight);
        void* handle = nullptr;
        EXPECT_EQ(openChannel(types, &size, &ResultSink::callback, &handle), "");
        return handle;
    }

    void expectFrameForFrame(const std::string& name, size_t frameCount, uint32_t seed);
};

class StreamInRandomChunks : public MediaRoad, public ::testing::WithParamInterface<uint32_t> {};

// Feeds a program stream in random chunks (seeded) and checks that every frame ffprobe lists
// from the first key frame on comes out at the plugin and the decode user with its time
// stamp, then one end notice last.
void MediaRoad::expectFrameForFrame(const std::string& name, size_t frameCount, uint32_t seed)
{
    const std::vector<uint8_t> stream = fileBytes(testdata(name + ".ps"));
    const std::vector<uint32_t> expected = videoStampsFromFirstKeyFrame(testdata(name + ".packets"));
    ASSERT_EQ(expected.size(), frameCount);
    void* handle = open({kStreamType, AI_VCA_DECODE_VIDEO});
    ASSERT_NE(handle, nullptr);

    ChunkSizes sizes(1, 64 * 1024, seed);
    ASSERT_EQ(sendMediaHead(handle, programStreamHead()), 0);
    ASSERT_EQ(feedStream(handle, stream, sizes), 0);
    ASSERT_EQ(sendMediaEnd(handle), 0);
    ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));

    const auto results = closeAndTakeResults(handle);
    const auto frames = ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Frame);
    EXPECT_TRUE(ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Error).empty());
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].timeStamp, expected[i]);
        EXPECT_EQ(frames[i].width, kDstWidth);
        EXPECT_EQ(frames[i].height, kDstHeight);
        EXPECT_EQ(frames[i].streamStart, i == 0);
    }
    const auto decodeResults = [&] {
        std::vector<Result> out;
        for (const Result& r : results)
            if (r.type == AI_VCA_DECODE_VIDEO)
                out.push_back(r);
        return out;
    }();
    EXPECT_EQ(decodeResults.back().kind, Result::Kind::End) << "the end notice comes last";

    const auto atPlugin = pluginFrames(kStreamType);
    ASSERT_EQ(atPlugin.size(), expected.size());
    for (size_t i = 0; i < atPlugin.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(atPlugin[i].timeStamp, expected[i]);
        EXPECT_EQ(atPlugin[i].width, kDstWidth);
        EXPECT_EQ(atPlugin[i].height, kDstHeight);
    }
}

TEST_P(StreamInRandomChunks, ComesOutFrameForFrameAtPluginAndDecodeUserThenTheEndNotice)
{
    expectFrameForFrame("ps_h264_mp2", 25, GetParam());
}

// x264enc's default stream: every key frame begins with an access-unit delimiter.
TEST_F(MediaRoad, KeyFramesThatBeginWithADelimiterAreSizedAndDecoded)
{
    expectFrameForFrame("ps_h264_aud", 50, 7);
}

INSTANTIATE_TEST_SUITE_P(Seeds, StreamInRandomChunks, ::testing::Values(1u, 2u, 3u));

// Streams as common tools write them, through AI_inputData to the decode user without a
// destination size: every picture ffprobe decodes comes out in display order with its time
// stamp, on the canvas the destination rules give (32 x 8 aligned, rounded to 16 by the
// decoder) with the picture's own rectangle in it, then one end notice last.
struct ToolStream {
    const char* name;
    size_t frames;
    uint32_t frameTicks = 3600; // 90 kHz ticks of one frame (25 a second unless said)
};

// ffprobe's decoded frames of a fixture: "pts,width,height" in display order. A frame that
// ffprobe gives no time, or one no later than the frame's before (the PTS of another picture),
// is expected one frame (frameTicks at 90 kHz) after the one before: times do not run
// backwards, but where a stream's clock starts again (more than 16 frames behind) or, behind a
// time put right so, goes on from a little step back (its time half a frame or more after the
// time ffprobe gave the frame before).
struct ExpectedFrame {
    uint32_t stamp;
    uint32_t width;
    uint32_t height;
};
std::vector<ExpectedFrame> expectedFrames(const std::string& path, uint32_t frameTicks)
{
    std::ifstream in(path);
    std::vector<ExpectedFrame> frames;
    uint64_t ticks = 0;
    uint64_t givenBefore = 0;
    bool putRightBefore = false;
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string pts, width, height;
        std::getline(fields, pts, ',');
        std::getline(fields, width, ',');
        std::getline(fields, height, ',');
        const bool none = pts == "N/A";
        const uint64_t given = none ? ticks + frameTicks : std::stoull(pts);
        const bool behind = !frames.empty() && given <= ticks && ticks - given <= 16 * uint64_t{frameTicks};
        const bool runsOn = putRightBefore && given >= givenBefore + (frameTicks + 1) / 2;
        const bool putRight = behind && !runsOn;
        ticks = putRight ? ticks + frameTicks : given;
        givenBefore = given;
        putRightBefore = putRight;
        frames.push_back({static_cast<uint32_t>(ticks / 90), static_cast<uint32_t>(std::stoul(width)),
                          static_cast<uint32_t>(std::stoul(height))});
    }
    return frames;
}

constexpr uint32_t alignUp(uint32_t v, uint32_t to)
{
    return (v + to - 1) / to * to;
}

class ToolStreams : public MediaRoad, public ::testing::WithParamInterface<ToolStream> {};

// The decode user's results of a tool stream: every picture ffprobe decodes, in display order
// with its time stamp, on the canvas the destination rules give with the picture's own
// rectangle in it, no error notice, and one end notice last.
void expectEveryPicture(const std::vector<Result>& results, const std::vector<ExpectedFrame>& expected)
{
    EXPECT_TRUE(ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Error).empty());
    const auto frames = ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Frame);
    ASSERT_EQ(frames.size(), expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].timeStamp, expected[i].stamp);
        EXPECT_EQ(frames[i].width, alignUp(alignUp(expected[i].width, 32), 16));
        EXPECT_EQ(frames[i].height, alignUp(alignUp(expected[i].height, 8), 16));
        EXPECT_EQ(frames[i].rectWidth, expected[i].width);
        EXPECT_EQ(frames[i].rectHeight, expected[i].height);
        EXPECT_EQ(frames[i].streamStart, i == 0);
    }
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().kind, Result::Kind::End) << "the end notice comes last";
    EXPECT_EQ(ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::End).size(), 1u);
}

// For its scope the platform decoder stand-in hands each decoded picture to the frame task
// late, as a busy machine gives that task its time late, while the decoder goes on.
class SlowFrameTask {
public:
    explicit SlowFrameTask(uint32_t msPerPicture) { pltdec_test_set_fetch_ms(msPerPicture); }
    ~SlowFrameTask() { pltdec_test_set_fetch_ms(0); }
    SlowFrameTask(const SlowFrameTask&) = delete;
    SlowFrameTask& operator=(const SlowFrameTask&) = delete;
};

// Keeps the host's cores busy while a stream is decoded, as other runs side by side do.
class CpuLoad {
public:
    explicit CpuLoad(int threads)
    {
        for (int i = 0; i < threads; ++i)
            workers_.emplace_back([this] {
                volatile uint64_t sink = 0;
                while (!stop_)
                    for (int k = 0; k < 100000; ++k)
                        sink = sink + static_cast<uint64_t>(k);
            });
    }
    ~CpuLoad()
    {
        stop_ = true;
        for (auto& w : workers_)
            w.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

TEST_P(ToolStreams, EveryPictureComesOutOnItsCanvasWithItsTimeThenTheEndNoticeUnderLoad)
{
    const ToolStream& param = GetParam();
    const std::vector<ExpectedFrame> expected =
        expectedFrames(testdata(std::string(param.name) + ".frames"), param.frameTicks);
    ASSERT_EQ(expected.size(), param.frames);
    void* handle = nullptr;
    ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
    {
        CpuLoad load(4);
        ChunkSizes sizes(1, 32 * 1024, 11);
        ASSERT_EQ(sendMediaHead(handle, programStreamHead()), 0);
        // As the sample host feeds a file: read from the disk chunk by chunk.
        ASSERT_EQ(feedFile(handle, testdata(std::string(param.name) + ".ps"), 0, sizes), 0);
        ASSERT_EQ(sendMediaEnd(handle), 0);
        ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));
    }
    expectEveryPicture(closeAndTakeResults(handle), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ToolStreams,
                         ::testing::Values(ToolStream{"ps_h264_aud", 50}, ToolStream{"ps_h264_bf3", 50},
                                           ToolStream{"ps_h264_bf2_noaud", 50}, ToolStream{"ps_h264_ffmpeg", 50},
                                           ToolStream{"ps_h265_ffmpeg", 50}, ToolStream{"ps_h264_size_change", 50},
                                           ToolStream{"ps_h264_ffmpeg_bf", 50}, ToolStream{"ps_h265_ffmpeg_bf", 50},
                                           // 30 a second; its second key frame has no PTS of its own.
                                           ToolStream{"ps_h264_ffmpeg_idr", 60, 3000},
                                           // Pictures whose start code begins in the PES packet before.
                                           ToolStream{"ps_h264_ffmpeg_split", 100},
                                           // Three slices a picture, packets cut inside a slice's head.
                                           ToolStream{"ps_h264_slices", 25},
                                           // Two streams joined, the second's clock an hour on.
                                           ToolStream{"ps_h264_joined", 48, 7500},
                                           // Ten a second, two B-frames, 4 of 100 pictures stamped.
                                           ToolStream{"ps_h264_ffmpeg_packed", 100, 9000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A size change in mid-stream (25 pictures of 320 x 240, then 25 of 1280 x 720): the old
// decoder's pictures all come out before the new decoder's first, however long the frame task
// takes for them: here half a second each, some twelve seconds for the old decoder's last.
TEST_F(MediaRoad, EveryPictureBeforeASizeChangeComesOutHoweverSlowlyTheFrameTaskTakesThem)
{
    const std::vector<ExpectedFrame> expected = expectedFrames(testdata("ps_h264_size_change.frames"), 3600);
    ASSERT_EQ(expected.size(), 50u);
    void* handle = nullptr;
    ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
    ChunkSizes sizes(1, 32 * 1024, 3);
    {
        SlowFrameTask slow(500);
        ASSERT_EQ(sendMediaHead(handle, programStreamHead()), 0);
        ASSERT_EQ(feedFile(handle, testdata("ps_h264_size_change.ps"), 0, sizes), 0);
        // Once a picture of the new size is out the rest may come quickly.
        ASSERT_TRUE(ResultSink::instance().waitUntil(
            [](const ResultCounts& c) { return c.count(AI_VCA_DECODE_VIDEO, Result::Kind::Frame) > 25; }, 120s))
            << "no picture of the new size came";
    }
    ASSERT_EQ(sendMediaEnd(handle), 0);
    ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));
    expectEveryPicture(closeAndTakeResults(handle), expected);
}

// Pictures of some 90 KB (noise) of which the decoder's stream buffer holds one: each unit
// waits until the picture before has been taken, and each is taken more than a second late,
// longer than the decoder itself waits for room. Every picture still comes out, in order, then
// the end notice, and the service's status counts all of them decoded and none dropped.
TEST_F(MediaRoad, PicturesTakenLaterThanTheDecoderWaitsForRoomAllComeOut)
{
    const std::vector<ExpectedFrame> expected = expectedFrames(testdata("ps_h264_noise.frames"), 3600);
    ASSERT_EQ(expected.size(), 5u);
    void* handle = nullptr;
    ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
    {
        SlowFrameTask slow(1100);
        ChunkSizes sizes(1, 32 * 1024, 7);
        ASSERT_EQ(sendMediaHead(handle, programStreamHead()), 0);
        ASSERT_EQ(feedFile(handle, testdata("ps_h264_noise.ps"), 0, sizes), 0);
        ASSERT_EQ(sendMediaEnd(handle), 0);
        ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));
    }
    DSP_VCA_STREAM_STATUS status{};
    ASSERT_EQ(streamStatus(handle, AI_VCA_DECODE_VIDEO, status), "");
    EXPECT_EQ(status.decodeStatus.vRecvStreamFrames, 5u);
    EXPECT_EQ(status.decodeStatus.vDecodeStreamFrames, 5u);
    EXPECT_EQ(status.decodeStatus.vDecErrCnt, 0u);
    expectEveryPicture(closeAndTakeResults(handle), expected);
}

// A channel that asks for 10 frames a second of a stream of 25 (as scene analysis does) gets 10
// of every 25 from the decoder, which passes over the rest: the stream's status counts them as
// passed over, not as dropped, so that at its end received = decoded + dropped + passed over
// (of two decoders here: the picture size changes half way).
TEST_F(MediaRoad, AStreamDecodedAtALowerRateCountsTheFramesPassedOver)
{
    AI_DECODE_PARAM rate{};
    rate.fps = 10;
    void* handle = nullptr;
    ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, &rate, &ResultSink::callback, &handle), "");
    ChunkSizes sizes(1, 32 * 1024, 5);
    ASSERT_EQ(sendMediaHead(handle, programStreamHead()), 0);
    ASSERT_EQ(feedFile(handle, testdata("ps_h264_size_change.ps"), 0, sizes), 0);
    ASSERT_EQ(sendMediaEnd(handle), 0);
    ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));
    DSP_VCA_STREAM_STATUS status{};
    ASSERT_EQ(streamStatus(handle, AI_VCA_DECODE_VIDEO, status), "");
    const auto frames = ofType(closeAndTakeResults(handle), AI_VCA_DECODE_VIDEO, Result::Kind::Frame);
    const DSP_VCA_STREAM_DECODE_STATUS& d = status.decodeStatus;
    EXPECT_EQ(d.vRecvStreamFrames, 50u);
    EXPECT_EQ(d.vDecodeStreamFrames, 20u);
    EXPECT_EQ(frames.size(), 20u);
    EXPECT_EQ(d.vDecErrCnt, 0u);
    EXPECT_EQ(d.vPassedOverFrames, 30u);
}

// x264enc's High 4:4:4 Predictive streams the decoder does not take, at 10 bits (what it gives when
// its caps name no format) and in lossless 8-bit 4:2:0 (at quantizer 0, the transform bypassed):
// each of their ten pictures is dropped and counted, the key frames' drops naming the coding,
// and the stream still ends with its notice.
TEST_F(MediaRoad, AStreamOfASampleFormatTheDecoderDoesNotTakeIsDroppedNamingIt)
{
    struct Case {
        const char* stream;
        const char* reason;
    };
    const Case cases[] = {
        {"ps_h264_444_10bit.ps", "dropped: 4:4:4 chroma, 10-bit samples: the decoder takes 8-bit 4:2:0"},
        {"ps_h264_lossless.ps", "dropped: H.264 with lossless transform bypass is not decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        ResultSink::instance().clear();
        ResultSink::instance().keep(ResultSink::kEveryType);
        LogCapture log;
        void* handle = nullptr;
        ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
        ChunkSizes sizes(1, 32 * 1024, 3);
        ASSERT_EQ(sendMediaHead(handle, programStreamHead()), 0);
        ASSERT_EQ(feedFile(handle, testdata(c.stream), 0, sizes), 0);
        ASSERT_EQ(sendMediaEnd(handle), 0);
        ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));
        DSP_VCA_STREAM_STATUS status{};
        ASSERT_EQ(streamStatus(handle, AI_VCA_DECODE_VIDEO, status), "");
        const auto results = closeAndTakeResults(handle);
        EXPECT_TRUE(ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Frame).empty());
        EXPECT_EQ(results.back().kind, Result::Kind::End);
        EXPECT_EQ(status.decodeStatus.vRecvStreamFrames, 10u);
        EXPECT_EQ(status.decodeStatus.vDecErrCnt, 10u);
        EXPECT_EQ(log.count(c.reason), 2u);
    }
}

TEST_F(MediaRoad, InputBeforeTheHeadIsIgnoredAndAHeadInMidStreamStartsAfresh)
{
    const std::vector<uint8_t> stream = fileBytes(testdata("ps_h264_mp2.ps"));
    const std::vector<uint32_t> expected = videoStampsFromFirstKeyFrame(testdata("ps_h264_mp2.packets"));
    void* handle = open({AI_VCA_DECODE_VIDEO});
    ASSERT_NE(handle, nullptr);
    ChunkSizes sizes(1000, 20000, 9);

    ASSERT_EQ(feedStream(handle, stream, sizes), 0) << "taken, and dropped";

    ASSERT_EQ(sendMediaHead(handle, programStreamHead()), 0);
    // Nine tenths of the stream (87,382 of 97,092 bytes) hold its large first key frame and
    // the packets of the ten pictures after it, the last of them cut (ffprobe: the eleventh
    // picture's packet begins at byte 86,413, the twelfth's at 87,876). Each of the first ten
    // is whole once the packet after it has begun, and comes out; the eleventh waits for its
    // rest, which never comes.
    constexpr size_t kFirstPartFrames = 10;
    ASSERT_EQ(feedStream(handle, std::span(stream).first(stream.size() * 9 / 10), sizes), 0);
    ASSERT_TRUE(
        ResultSink::instance().waitUntil([](const ResultCounts& c) { return c.total() >= kFirstPartFrames; }, 120s))
        << "the ten whole pictures of the first part did not all come out";
    const auto firstPart = ResultSink::instance().kept();
    const size_t before = firstPart.size();
    // Input before the head would have come out before anything fed after it (one ring, one
    // decoder, in order), so the first part's results being its own pictures alone, from the
    // stream's start, show that nothing of it came out.
    ASSERT_EQ(before, kFirstPartFrames) << "more came than the first part's pictures";
    for (size_t i = 0; i < before; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(firstPart[i].kind, Result::Kind::Frame);
        EXPECT_EQ(firstPart[i].timeStamp, expected[i]);
        EXPECT_EQ(firstPart[i].streamStart, i == 0);
    }

    ASSERT_EQ(sendMediaHead(handle, programStreamHead()), 0);
    ASSERT_EQ(feedStream(handle, stream, sizes), 0);
    ASSERT_EQ(sendMediaEnd(handle), 0);
    ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));

    const auto all = closeAndTakeResults(handle);
    const std::vector<Result> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto frames = ofType(after, AI_VCA_DECODE_VIDEO, Result::Kind::Frame);
    ASSERT_EQ(frames.size(), expected.size()) << "nothing of the first stream is left over";
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].timeStamp, expected[i]);
        EXPECT_EQ(frames[i].streamStart, i == 0);
    }
    EXPECT_EQ(after.back().kind, Result::Kind::End);
}

// The sample stream's RTP dump (rtpstreampay) fed as the sample host feeds it: the same 100
// pictures as its program stream, 40 ms apart, then the end notice.
TEST_F(MediaRoad, AnRtpDumpGivesThePicturesOfItsProgramStream)
{
    const std::string sample = std::string(VEZ_SOURCE_DIR) + "/tools/samplehost/sample/sample_h264";
    void* handle = nullptr;
    ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
    const std::vector<uint8_t> head = fileBytes(sample + ".rtp");
    ASSERT_EQ(kindOf(head), InputKind::RtpDump);
    ChunkSizes sizes(1, 32 * 1024, 5);
    FeedProgress fed;
    ASSERT_EQ(sendMediaHead(handle, rtpStreamHead(rtpDumpVideoFormat(head))), 0);
    ASSERT_EQ(feedRtpFile(handle, sample + ".rtp", sizes, 30s, &fed), 0);
    EXPECT_EQ(fed.bytesRead.load(), head.size());
    ASSERT_EQ(sendMediaEnd(handle), 0);
    ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));

    const auto results = closeAndTakeResults(handle);
    EXPECT_TRUE(ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Error).empty());
    const auto frames = ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Frame);
    ASSERT_EQ(frames.size(), 100u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].width, 320u);
        EXPECT_EQ(frames[i].height, 240u);
        EXPECT_EQ(frames[i].rectWidth, 320u);
        if (i > 0) {
            EXPECT_EQ(frames[i].timeStamp - frames[i - 1].timeStamp, 40u);
        }
    }
    EXPECT_EQ(results.back().kind, Result::Kind::End);
}

struct RtpDump {
    const char* name; // in the demultiplexer's test data
    size_t pictures;
};

class RtpDumpsTakenSlowly : public MediaRoad, public ::testing::WithParamInterface<RtpDump> {};

// RTP dumps fed as the sample host feeds them while the frame task takes each decoded picture
// 100 ms late: every picture comes out, 40 ms after the one before, then the end notice. A
// JPEG decoder holds one picture, which the next would overwrite; a video decoder holds many.
// The end of the stream is taken by the decoder, or needs none (JPEG), without a warning.
TEST_P(RtpDumpsTakenSlowly, EveryPictureComesOut)
{
    LogCapture log;
    const std::string path = testdata(GetParam().name);
    const std::vector<uint8_t> head = fileBytes(path);
    ASSERT_EQ(kindOf(head), InputKind::RtpDump);
    void* handle = nullptr;
    ASSERT_EQ(openChannel({AI_VCA_DECODE_VIDEO}, nullptr, &ResultSink::callback, &handle), "");
    ChunkSizes sizes(1, 32 * 1024, 5);
    {
        SlowFrameTask slow(100);
        ASSERT_EQ(sendMediaHead(handle, rtpStreamHead(rtpDumpVideoFormat(head))), 0);
        ASSERT_EQ(feedRtpFile(handle, path, sizes, 60s), 0);
        ASSERT_EQ(sendMediaEnd(handle), 0);
        ASSERT_TRUE(waitForEnd(AI_VCA_DECODE_VIDEO));
    }
    const auto results = closeAndTakeResults(handle);
    EXPECT_TRUE(ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Error).empty());
    const auto frames = ofType(results, AI_VCA_DECODE_VIDEO, Result::Kind::Frame);
    EXPECT_EQ(frames.size(), GetParam().pictures);
    for (size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].timeStamp - frames[i - 1].timeStamp, 40u);
    }
    EXPECT_EQ(results.back().kind, Result::Kind::End);
    EXPECT_FALSE(log.contains("DspVideoDecodeInputEnd failed"));
    EXPECT_EQ(log.count("frames dropped"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Payloaders, RtpDumpsTakenSlowly,
                         ::testing::Values(RtpDump{"rtp_mjpeg_q85.rtpstream", 25}, RtpDump{"rtp_h264.rtpstream", 12}),
                         [](const auto& info) {
                             const std::string name = info.param.name;
                             return name.substr(0, name.find('.'));
                         });

// ---- RTP dumps with packets lost ----

struct LossRoad {
    const char* dump; // in the demultiplexer's test data (make_fixtures_rtp_loss.sh)
    Road road;
    size_t pictures;
};

void PrintTo(const LossRoad& r, std::ostream* os)
{
    *os << r.dump;
}

// A packet that holds something of a coded picture: all but an H.264 access-unit delimiter,
// whose loss costs nothing.
bool carriesPicture(Road road, const Packet& p)
{
    return road != Road::H264 || nalTypeOf(road, p) != 9;
}

struct Loss {
    std::string what;
    std::set<size_t> lost;       // packets taken out
    std::vector<size_t> swapped; // packets put after the one behind them
    size_t late = SIZE_MAX;      // a packet put six places later: its turn has passed then
};

// The packets of pictures from..to (inclusive).
std::set<size_t> packetsOf(const std::vector<DumpPicture>& pictures, size_t from, size_t to)
{
    std::set<size_t> out;
    for (size_t n = from; n <= to; ++n)
        for (size_t k = 0; k < pictures[n].count; ++k)
            out.insert(pictures[n].first + k);
    return out;
}

// The losses tried on a dump: packets of one picture, whole pictures (before and after the
// stream has shown its key interval), a key picture, a burst, slices of pictures of several,
// a packet far late, and 2 % at random with a few neighbours swapped.
std::vector<Loss> lossesOf(Road road, const std::vector<Packet>& packets, const std::vector<DumpPicture>& pictures)
{
    std::vector<Loss> losses;
    const size_t secondKey = static_cast<size_t>(
        std::find_if(pictures.begin() + 1, pictures.end(), [](const DumpPicture& p) { return p.key; }) -
        pictures.begin());
    const DumpPicture& middle = pictures[10];
    if (middle.count >= 3) {
        size_t firstWithPicture = middle.first;
        while (!carriesPicture(road, packets[firstWithPicture]))
            ++firstWithPicture;
        losses.push_back({"picture 10's first packet", {middle.first}, {}});
        losses.push_back({"picture 10's first packet that holds picture data", {firstWithPicture}, {}});
        losses.push_back({"picture 10's middle packet", {middle.first + middle.count / 2}, {}});
        losses.push_back({"picture 10's last packet", {middle.first + middle.count - 1}, {}});
    }
    losses.push_back({"the stream's last packet", {packets.size() - 1}, {}});
    if (secondKey + 12 < pictures.size()) {
        const size_t at = secondKey + 5;
        losses.push_back({"pictures " + std::to_string(at) + " and " + std::to_string(at + 1) + " lost whole",
                          packetsOf(pictures, at, at + 1),
                          {}});
        losses.push_back({"picture 5 lost whole", packetsOf(pictures, 5, 5), {}});
        losses.push_back({"key picture " + std::to_string(secondKey) + " lost whole",
                          packetsOf(pictures, secondKey, secondKey),
                          {}});
        const DumpPicture& from = pictures[secondKey + 8];
        const DumpPicture& to = pictures[secondKey + 11];
        Loss burst{"a burst from the middle of picture " + std::to_string(secondKey + 8) + " to the middle of " +
                       std::to_string(secondKey + 11),
                   {},
                   {}};
        for (size_t k = from.first + from.count / 2; k <= to.first + to.count / 2; ++k)
            burst.lost.insert(k);
        losses.push_back(burst);
        if (pictures[secondKey + 5].count == 1) {
            Loss late{"picture " + std::to_string(secondKey + 5) + "'s only packet six places late", {}, {}};
            late.late = pictures[secondKey + 5].first;
            losses.push_back(late);
        }
    }
    // A picture of several slices that loses one of them: its first, a middle one, its last,
    // or the first of a key picture.
    const auto sliceLoss = [&](size_t n, size_t slice, const std::string& what) {
        const auto [first, count] = pictures[n].slices[slice];
        Loss loss{what + " slice of picture " + std::to_string(n), {}, {}};
        for (size_t k = first; k < first + count; ++k)
            loss.lost.insert(k);
        losses.push_back(loss);
    };
    if (pictures[7].slices.size() >= 3) {
        sliceLoss(7, 0, "the first");
        sliceLoss(12, 1, "the second");
        sliceLoss(15, pictures[15].slices.size() - 1, "the last");
        sliceLoss(secondKey, 0, "the first");
    }
    for (const uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        Loss random{"2 % lost and three pairs swapped, seed " + std::to_string(seed), {}, {}};
        for (size_t i = 0; i < packets.size(); ++i)
            if (rng() % 50 == 0)
                random.lost.insert(i);
        while (random.swapped.size() < 3) {
            const size_t at = rng() % (packets.size() - 1);
            const bool clear = !random.lost.contains(at) && !random.lost.contains(at + 1) &&
                               std::none_of(random.swapped.begin(), random.swapped.end(),
                                            [&](size_t s) { return s + 1 >= at && at + 1 >= s; });
            if (clear)
                random.swapped.push_back(at);
        }
        losses.push_back(random);
    }
    return losses;
}

// What a receiver may deliver of a dump that lost packets. A picture that lost nothing it
// holds is delivered when nothing was lost of the pictures before it since its key picture
// (it can be decoded from what came before it); one that lost a piece of its slices is not,
// nor are those after a key picture that did, until the next key picture. (A picture that lost
// only a parameter set, which may come again in it, may go either way, and so may the intact
// pictures after a lost one that is no key picture.) A picture lost whole counts as a key
// picture unless the stream has shown its key interval (the pictures between its last two key
// pictures that came) and the next is not due yet. Pictures lost whole at the end, after which
// no packet tells of a loss, are not received.
struct Expected {
    std::set<uint32_t> mustDeliver;
    std::set<uint32_t> mustNotDeliver;
    size_t received = 0;
};

Expected expectedOf(Road road, const std::vector<Packet>& packets, const std::vector<DumpPicture>& pictures,
                    const std::set<size_t>& lost)
{
    Expected out;
    bool keyIntact = false;
    bool keySlicesIntact = false;
    bool chainIntact = false;
    std::optional<size_t> keyAt;
    size_t interval = 0;
    for (size_t n = 0; n < pictures.size(); ++n) {
        bool damaged = false;
        bool slicesDamaged = false;
        bool whole = true;
        for (size_t k = pictures[n].first; k < pictures[n].first + pictures[n].count; ++k) {
            damaged |= lost.contains(k) && carriesPicture(road, packets[k]);
            slicesDamaged |= lost.contains(k) && carriesSlice(road, packets[k]);
            whole &= lost.contains(k);
        }
        if (whole) {
            const bool due = interval == 0 || n - *keyAt >= interval;
            if (due && interval != 0)
                keyAt = n;
            if (due)
                keyIntact = keySlicesIntact = false;
        } else if (pictures[n].key) {
            if (keyAt)
                interval = n - *keyAt;
            keyAt = n;
            keyIntact = !damaged;
            keySlicesIntact = !slicesDamaged;
            chainIntact = true;
        }
        if (!whole)
            out.received = n + 1;
        chainIntact &= !damaged;
        if (!damaged && keyIntact && chainIntact)
            out.mustDeliver.insert(static_cast<uint32_t>(n));
        if (slicesDamaged || !keySlicesIntact)
            out.mustNotDeliver.insert(static_cast<uint32_t>(n));
    }
    return out;
}

class RtpLoss : public MediaRoad, public ::testing::WithParamInterface<LossRoad> {};

// RTP dumps of each road (pictures of one packet, of several, of several slices) that lost
// packets as lossesOf lists them: every picture of the dump is delivered or counted as dropped
// (the stream's status: received = decoded + dropped = the pictures sent), every intact
// picture that can be decoded from what came before it is delivered under its own number, no
// damaged picture is delivered, nor one that waits for a key frame after a damaged or lost key
// picture, and a swap costs nothing.
TEST_P(RtpLoss, EveryPictureIsDeliveredOrCountedUnderItsOwnNumber)
{
    const Road road = GetParam().road;
    const std::vector<Packet> packets = dumpPackets(fileBytes(testdata(GetParam().dump)));
    const std::vector<DumpPicture> pictures = picturesOf(road, packets);
    ASSERT_EQ(pictures.size(), GetParam().pictures);
    ASSERT_TRUE(pictures[0].key);

    for (const Loss& loss : lossesOf(road, packets, pictures)) {
        SCOPED_TRACE(loss.what);
        std::vector<size_t> order(packets.size());
        std::iota(order.begin(), order.end(), 0);
        for (const size_t at : loss.swapped)
            std::swap(order[at], order[at + 1]);
        std::set<size_t> lost = loss.lost;
        if (loss.late != SIZE_MAX) {
            order.erase(order.begin() + static_cast<std::ptrdiff_t>(loss.late));
            order.insert(order.begin() + static_cast<std::ptrdiff_t>(loss.late + 6), loss.late);
            lost.insert(loss.late);
        }
        std::vector<Packet> kept;
        for (const size_t k : order)
            if (!loss.lost.contains(k))
                kept.push_back(packets[k]);
        const Expected expected = expectedOf(road, packets, pictures, lost);
        const std::string path = (sandbox_.root() / "lossy.rtp").string();
        writeDump(path, kept);

        DumpRun run;
        runRtpDump(path, rtpDumpVideoFormat(fileBytes(path)), 7, 60s, run);
        if (HasFatalFailure())
            return;
        const std::vector<uint32_t>& delivered = run.delivered;
        const DSP_VCA_STREAM_STATUS& status = run.status;
        EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()) &&
                    std::adjacent_find(delivered.begin(), delivered.end()) == delivered.end())
            << testing::PrintToString(delivered);
        const std::set<uint32_t> got(delivered.begin(), delivered.end());
        for (const uint32_t n : expected.mustDeliver)
            EXPECT_TRUE(got.contains(n)) << "picture " << n << " is intact and was not delivered";
        for (const uint32_t n : expected.mustNotDeliver)
            EXPECT_FALSE(got.contains(n)) << "picture " << n << " lost a piece and was delivered";
        EXPECT_EQ(status.decodeStatus.vRecvStreamFrames, expected.received);
        EXPECT_EQ(status.decodeStatus.vDecodeStreamFrames, delivered.size());
        EXPECT_EQ(status.decodeStatus.vDecErrCnt, expected.received - delivered.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, RtpLoss,
                         ::testing::Values(LossRoad{"rtp_loss_h264.rtpstream", Road::H264, 50},
                                           LossRoad{"rtp_loss_h265.rtpstream", Road::H265, 50},
                                           LossRoad{"rtp_loss_mjpeg.rtpstream", Road::Mjpeg, 24},
                                           LossRoad{"rtp_loss_h264_onepkt.rtpstream", Road::H264, 60},
                                           LossRoad{"rtp_loss_h264_slices.rtpstream", Road::H264, 40},
                                           LossRoad{"rtp_loss_h265_slices.rtpstream", Road::H265, 40}),
                         [](const auto& info) {
                             const std::string name = info.param.dump;
                             return name.substr(0, name.find('.'));
                         });

TEST_F(MediaRoad, JpegPicturesReachTheDecodeUserAndThePluginAndBrokenOnesAreRefused)
{
    const std::vector<uint8_t> jpeg = fileBytes(testdata("jpeg_q75_64x48.jpg"));
    const std::vector<uint32_t> types = {kPicType, AI_VCA_DECODE_JPEG};
    void* handle = open(types);
    ASSERT_NE(handle, nullptr);

    ASSERT_EQ(sendPicture(handle, jpeg, 1, types), 0);
    // A record the reader could not step over is refused before it reaches the ring.
    AI_INPUT_DATA_PACKET packet{};
    packet.dataFormat = AI_VCA_JPEG_DATA;
    packet.pDataVir[0] = const_cast<uint8_t*>(jpeg.data());
    packet.dataLen = static_cast<uint32_t>(jpeg.size());
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = kPicType;
    param.magicNum = 0x12345678;
    param.dataLen = packet.dataLen - 1;
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_VIDEO_PIC;
    info.pDataPacket = &packet;
    info.pParam = &param;
    EXPECT_NE(AI_inputData(handle, &info), 0) << "length mismatch";
    param.dataLen = packet.dataLen;
    param.magicNum = 0;
    EXPECT_NE(AI_inputData(handle, &info), 0) << "bad magic";
    param.magicNum = 0x12345678;
    packet.totalDataLen = 0xFFFFFFE0u;
    EXPECT_NE(AI_inputData(handle, &info), 0) << "oversized total length";
    ASSERT_EQ(sendPicture(handle, jpeg, 2, types), 0);
    ASSERT_EQ(sendPicture(handle, jpeg, 3, types), 0);

    ASSERT_TRUE(ResultSink::instance().waitUntil(
        [](const ResultCounts& c) { return c.count(AI_VCA_DECODE_JPEG, Result::Kind::Frame) >= 3; }, 60s));
    const auto results = closeAndTakeResults(handle);
    const auto pictures = ofType(results, AI_VCA_DECODE_JPEG, Result::Kind::Frame);
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_TRUE(ofType(results, AI_VCA_DECODE_JPEG, Result::Kind::Error).empty());
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pictures[i].frame, i + 1);
        EXPECT_EQ(pictures[i].width, 64u);
        EXPECT_EQ(pictures[i].height, 48u);
    }
    ASSERT_TRUE(PluginProbe::instance().waitResults(kPicType, 3));
    EXPECT_EQ(pluginFrames(kPicType).size(), 3u);
}

// A picture handed over in platform memory with its request (types 10, 13, 29): a refusal for
// good is answered at once, the picture offered once; the service's answer that it has no room
// yet is offered again until the picture is taken.
TEST_F(MediaRoad, APictureRefusedForGoodIsNotOfferedAgainOneWithoutRoomIs)
{
    void* handle = open({kPicType});
    ASSERT_NE(handle, nullptr);
    Nv12Picture grey;
    grey.width = 64;
    grey.height = 48;
    grey.bytes.assign(grey.width * grey.height * 3 / 2, 128);
    const PlatformPicture picture(grey);
    ASSERT_TRUE(picture.ok());
    uint32_t block = 0;
    const auto offer = [&](uint32_t number) {
        return sendPictureRequest(handle, picture, number, kPicType, &block, sizeof block, 60s);
    };
    PluginProbe& probe = PluginProbe::instance();

    // The plugin's own refusal of a bad parameter.
    constexpr int32_t kForGood = static_cast<int32_t>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_INVALID_PARAM));
    probe.answer(PLUGIN_EVENT_SEND_DATA, kPicType, kForGood);
    EXPECT_EQ(offer(1), kForGood);
    EXPECT_EQ(probe.count(PLUGIN_EVENT_SEND_DATA, kPicType), 1u);

    // No free node in the plugin's queue, three times, then room.
    probe.answer(PLUGIN_EVENT_SEND_DATA, kPicType,
                 static_cast<int32_t>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_OPERATE_FAILED)));
    int32_t ret = -1;
    std::thread offering([&] { ret = offer(2); });
    const bool offeredAgain = waitUntil([&] { return probe.count(PLUGIN_EVENT_SEND_DATA, kPicType) >= 4; }, 120s,
                                        "the picture without room offered three times more");
    probe.answer(PLUGIN_EVENT_SEND_DATA, kPicType, 0);
    offering.join();
    EXPECT_TRUE(offeredAgain);
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(AI_destroyHandle(handle), 0);
}

// Pictures of 900 KiB (a small one with bytes after its end; the JPEG decoder takes up to 1 MiB)
// handed over while each decoded picture reaches its taker two seconds late: the picture ring
// (4 MiB) fills, the service answers that it has no room yet (0x5000010, not the format error
// of a picture refused for good), and the host offers the picture again until it is taken.
// Every picture comes out.
TEST_F(MediaRoad, APictureThePictureRingHasNoRoomForIsOfferedAgainUntilTaken)
{
    std::vector<uint8_t> jpeg = fileBytes(testdata("jpeg_q75_64x48.jpg"));
    jpeg.resize(900u << 10);
    const std::vector<uint32_t> types = {AI_VCA_DECODE_JPEG};
    void* handle = nullptr;
    ASSERT_EQ(openChannel(types, nullptr, &ResultSink::callback, &handle), "");
    LogCapture log;
    constexpr uint32_t kPictures = 6;
    {
        SlowFrameTask slow(2000);
        for (uint32_t n = 1; n <= kPictures; ++n)
            ASSERT_EQ(sendPicture(handle, jpeg, n, types, 120s), 0) << "picture " << n;
        ASSERT_TRUE(ResultSink::instance().waitUntil(
            [](const ResultCounts& c) { return c.count(AI_VCA_DECODE_JPEG, Result::Kind::Frame) >= kPictures; }, 120s))
            << "not every picture came out";
    }
    EXPECT_TRUE(log.contains("input ring was full for")) << "the ring never filled";
    const auto pictures = ofType(closeAndTakeResults(handle), AI_VCA_DECODE_JPEG, Result::Kind::Frame);
    ASSERT_EQ(pictures.size(), kPictures);
    for (uint32_t i = 0; i < kPictures; ++i)
        EXPECT_EQ(pictures[i].frame, i + 1);
}

// Pictures from common tools: a picture wider than 4,096 is scaled by decode control onto its
// canvas in its true colours; a CMYK picture, an arithmetic-coded one and one cut before its
// coded data are refused with the reason; one cut inside its scan goes out as libjpeg decodes it.
TEST_F(MediaRoad, PicturesComeOutWholeOrAreRefusedWithTheirReason)
{
    const std::vector<uint32_t> types = {AI_VCA_DECODE_JPEG};
    void* handle = nullptr;
    ASSERT_EQ(openChannel(types, nullptr, &ResultSink::callback, &handle), "");
    struct Case {
        const char* file;
        Result::Kind kind;
        uint32_t code;
        uint32_t width;
        uint32_t height;
        uint32_t rectWidth = width;
        uint32_t rectHeight = height;
    };
    const Case cases[] = {
        {"jpeg_cmyk_32x16.jpg", Result::Kind::Error, 0x5000083, 0, 0},
        {"jpeg_cut_after_headers.jpg", Result::Kind::Error, 0x5000001, 0, 0},
        {"jpeg_arith_64x48.jpg", Result::Kind::Error, 0x5000083, 0, 0},
        {"jpeg_cut_in_scan.jpg", Result::Kind::Frame, 0, 64, 48},
        {"jpeg_wide_4100x300.jpg", Result::Kind::Frame, 0, 4128, 304, 4100, 300},
        {"jpeg_q75_64x48.jpg", Result::Kind::Frame, 0, 64, 48},
    };
    uint32_t number = 1;
    for (const Case& c : cases)
        ASSERT_EQ(sendPicture(handle, fileBytes(testdata(c.file)), number++, types), 0) << c.file;
    ASSERT_TRUE(
        ResultSink::instance().waitUntil([&](const ResultCounts& c) { return c.total() >= std::size(cases); }, 120s));
    // The picture type's status counts the pictures since the channel's open: every one received,
    // decoded or dropped.
    DSP_VCA_STREAM_STATUS status{};
    EXPECT_EQ(streamStatus(handle, AI_VCA_DECODE_JPEG, status), "");
    EXPECT_EQ(status.decodeStatus.vRecvStreamFrames, std::size(cases));
    EXPECT_EQ(status.decodeStatus.vDecodeStreamFrames, 3u);
    EXPECT_EQ(status.decodeStatus.vDecErrCnt, 3u);
    const auto results = closeAndTakeResults(handle);
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].file);
        EXPECT_EQ(results[i].kind, cases[i].kind);
        if (cases[i].kind == Result::Kind::Error) {
            EXPECT_EQ(results[i].retValue, cases[i].code);
        } else {
            EXPECT_EQ(results[i].width, cases[i].width);
            EXPECT_EQ(results[i].height, cases[i].height);
            EXPECT_EQ(results[i].rectWidth, cases[i].rectWidth) << "the picture in its frame";
            EXPECT_EQ(results[i].rectHeight, cases[i].rectHeight);
            EXPECT_EQ(results[i].frame, i + 1);
        }
    }
}

// A JPEG picture of the size, grey with a white square in its middle, as libjpeg writes it.
std::vector<uint8_t> oddPicture(const std::filesystem::path& folder, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> planes(size_t{width} * height * 3 / 2 + width + height, 128);
    for (uint32_t y = height / 4; y < height * 3 / 4; ++y)
        std::fill_n(planes.begin() + static_cast<std::ptrdiff_t>(size_t{y} * width + width / 4), width / 2, 235);
    const uint8_t* chroma = planes.data() + size_t{width} * height;
    const PlanarPicture picture{planes.data(), chroma, chroma, width, height, width, (width + 1) / 2};
    const std::string path = (folder / ("odd_" + std::to_string(width) + "x" + std::to_string(height) + ".jpg"));
    EXPECT_EQ(writeJpeg(path, picture), "");
    return fileBytes(path);
}

// Odd-sized pictures one after another, larger ones first and then smaller ones first: each
// frame tells its own picture's size (the decoder rounds an odd side up to even), whatever
// size the picture before it had.
TEST_F(MediaRoad, EachOddSizedPictureIsToldAtItsOwnSize)
{
    struct Size {
        uint32_t width, height;
    };
    std::vector<Size> sizes = {{1023, 575}, {641, 359}, {333, 197}, {97, 63}, {641, 359}};
    std::vector<std::vector<uint8_t>> pictures;
    for (const Size& s : sizes)
        pictures.push_back(oddPicture(sandbox_.root(), s.width, s.height));
    const std::vector<uint32_t> types = {AI_VCA_DECODE_JPEG};
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "smaller ones first" : "larger ones first");
        if (reversed) {
            std::reverse(sizes.begin(), sizes.end());
            std::reverse(pictures.begin(), pictures.end());
        }
        ResultSink::instance().clear();
        ResultSink::instance().keep(ResultSink::kEveryType);
        void* handle = nullptr;
        ASSERT_EQ(openChannel(types, nullptr, &ResultSink::callback, &handle), "");
        for (uint32_t i = 0; i < pictures.size(); ++i)
            ASSERT_EQ(sendPicture(handle, pictures[i], i + 1, types), 0);
        ASSERT_TRUE(
            ResultSink::instance().waitUntil([&](const ResultCounts& c) { return c.total() >= pictures.size(); }, 120s))
            << "not every picture came back";
        const auto results = closeAndTakeResults(handle);
        ASSERT_EQ(results.size(), sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height));
            ASSERT_EQ(results[i].kind, Result::Kind::Frame);
            EXPECT_EQ(results[i].frame, i + 1);
            EXPECT_EQ(results[i].width, (sizes[i].width + 1) & ~1u);
            EXPECT_EQ(results[i].height, (sizes[i].height + 1) & ~1u);
            EXPECT_EQ(results[i].rectWidth, sizes[i].width) << "the picture in its frame";
            EXPECT_EQ(results[i].rectHeight, sizes[i].height);
        }
    }
}

} // namespace

namespace {

TEST(HostInputs, ADirectoryOrAMissingFileIsRefusedWithItsReason)
{
    std::vector<InputFile> files;
    EXPECT_EQ(readInputs({VEZ_SOURCE_DIR}, files), std::string("cannot read ") + VEZ_SOURCE_DIR + ": Is a directory");
    EXPECT_EQ(readInputs({std::string(VEZ_SOURCE_DIR) + "/no such file"}, files).rfind("cannot read ", 0), 0u);
    EXPECT_TRUE(files.empty());
    ChunkSizes sizes(4096, 4096, 1);
    EXPECT_EQ(feedFile(nullptr, std::string(VEZ_SOURCE_DIR) + "/no such file", 0, sizes), kUnreadable);
}

TEST(HostInputs, AStreamIsJudgedByItsHeadAlone)
{
    const std::string path = std::string(VEZ_SOURCE_DIR) + "/tools/samplehost/sample/sample_h264.ps";
    std::vector<InputFile> whole;
    std::vector<InputFile> head;
    ASSERT_EQ(readInputs({path}, whole), "");
    ASSERT_EQ(readInputs({path}, head, 1000), "");
    ASSERT_EQ(head.front().bytes.size(), 1000u);
    EXPECT_TRUE(std::equal(head.front().bytes.begin(), head.front().bytes.end(), whole.front().bytes.begin()));
    EXPECT_EQ(kindOf(head.front().bytes), InputKind::ProgramStream);
}

} // namespace

namespace {

// RTP dumps are told from program streams and pictures by their first records, and their
// video format by the first video packet.
TEST(HostInputs, RtpDumpsAreRecognisedWithTheirVideoFormat)
{
    const std::vector<uint8_t> sample =
        fileBytes(std::string(VEZ_SOURCE_DIR) + "/tools/samplehost/sample/sample_h264.rtp");
    EXPECT_EQ(kindOf(sample), InputKind::RtpDump);
    EXPECT_EQ(rtpDumpVideoFormat(sample), 0x100);
    EXPECT_EQ(rtpDumpVideoFormat(fileBytes(testdata("rtp_h265.rtpstream"))), 5);
    EXPECT_EQ(rtpDumpVideoFormat(fileBytes(testdata("rtp_mpeg2.rtpstream"))), 2);
    // An AAC packet (payload type 97, an RFC 3640 AU-header section) in front carries no video.
    std::vector<uint8_t> withAudio = {0x00, 0x12, 0x80, 0x61, 0,    1,    0,    0,    0,    0,
                                      0x11, 0x22, 0x33, 0x44, 0x00, 0x10, 0x00, 0x10, 0x21, 0x00};
    const std::vector<uint8_t> h265 = fileBytes(testdata("rtp_h265.rtpstream"));
    withAudio.insert(withAudio.end(), h265.begin(), h265.end());
    EXPECT_EQ(rtpDumpVideoFormat(withAudio), 5);
    // Opus-like packets of a dynamic type in front, each alone as an H.264 NAL unit could be,
    // but a new time stamp every packet without a marker before it: no video.
    std::vector<uint8_t> withOpus;
    for (uint8_t i = 0; i < 4; ++i)
        withOpus.insert(withOpus.end(), {0x00, 0x10, 0x80, static_cast<uint8_t>((i == 0 ? 0x80 : 0) | 111), 0, i, 0, 0,
                                         static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 192), 0x0B, 0x0B, 0x0B,
                                         0x0B, 0x48, 0x0B, 0xE4, 0x21});
    withOpus.insert(withOpus.end(), h265.begin(), h265.end());
    EXPECT_EQ(rtpDumpVideoFormat(withOpus), 5);
    // A second camera's packets between, in the same type: each source is judged by its own.
    std::vector<uint8_t> twoCameras;
    for (const Packet& p : dumpPackets(h265)) {
        Packet other = p;
        other[8] ^= 0x5A; // another SSRC
        other[4] ^= 0x33; // and clock
        for (const Packet* q : {&p, static_cast<const Packet*>(&other)}) {
            twoCameras.insert(twoCameras.end(),
                              {static_cast<uint8_t>(q->size() >> 8), static_cast<uint8_t>(q->size())});
            twoCameras.insert(twoCameras.end(), q->begin(), q->end());
        }
    }
    EXPECT_EQ(rtpDumpVideoFormat(twoCameras), 5);
    // ffmpeg's MPEG-4 Part 2: its payloads tell no format the host knows; its start codes are
    // named.
    const RtpDumpVideo mpeg4 = judgeRtpDumpVideo(fileBytes(testdata("rtp_ffmpeg_mpeg4.rtp")));
    EXPECT_FALSE(mpeg4.format.has_value());
    EXPECT_EQ(mpeg4.untoldType, std::optional<uint8_t>(96));
    EXPECT_TRUE(mpeg4.startCodes);
    EXPECT_EQ(kindOf(fileBytes(testdata("ps_h264_aud.ps"))), InputKind::ProgramStream);
    EXPECT_EQ(kindOf(fileBytes(testdata("jpeg_q75_64x48.jpg"))), InputKind::Jpeg);
    const std::vector<uint8_t> notRtp = {0x00, 0x0C, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // version 1
    EXPECT_FALSE(looksLikeRtpDump(notRtp));
    // Other bytes pass for an RTP record or two by chance (random bytes do one time in
    // sixteen): a dump is judged by its first eight records, or as many as its head holds.
    const auto records = [](std::initializer_list<uint8_t> firstBytes, size_t cutLast = 0) {
        std::vector<uint8_t> bytes;
        for (const uint8_t first : firstBytes) {
            bytes.insert(bytes.end(), {0x00, 0x0C, first});
            bytes.resize(bytes.size() + 11, 0);
        }
        bytes.resize(bytes.size() - cutLast);
        return bytes;
    };
    const struct {
        std::vector<uint8_t> bytes;
        bool dump;
    } cases[] = {
        {records({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}), true},
        {records({0x80, 0x80, 0x40, 0x80}), false},
        {records({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}), false},
        {records({0x80, 0x80, 0x80}, 5), true},
        {records({0x80}), true},
        {records({0x80}, 5), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(looksLikeRtpDump(cases[i].bytes), cases[i].dump) << "case " << i;
}

// RTP/JPEG whose packets carry a Q the service does not read (GStreamer's Q 255 with its
// tables in the packets) is told before it is fed.
TEST(HostInputs, RtpJpegOfAQualityTheServiceDoesNotReadIsTold)
{
    EXPECT_EQ(unreadJpegQ(fileBytes(testdata("rtp_mjpeg_q255.rtpstream"))), std::optional<uint8_t>(255));
    EXPECT_EQ(unreadJpegQ(fileBytes(std::string(VEZ_SOURCE_DIR) + "/tools/samplehost/sample/sample_h264.rtp")),
              std::nullopt);
    // One RTP/JPEG packet each (payload type 26, its main header's Q at byte 5).
    const auto dumpOf = [](std::initializer_list<uint8_t> qs) {
        std::vector<uint8_t> dump;
        for (const uint8_t q : qs)
            dump.insert(dump.end(), {0x00, 20, 0x80, 26, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, q, 8, 6});
        return dump;
    };
    const struct {
        std::initializer_list<uint8_t> qs;
        std::optional<uint8_t> unread;
    } cases[] = {{{50}, std::nullopt}, {{99}, std::nullopt}, {{0}, 0},
                 {{100}, 100},         {{128, 128}, 128},    {{255, 50}, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(unreadJpegQ(dumpOf(c.qs)), c.unread) << "first Q " << int{*c.qs.begin()};
}

// However the file is cut into reads, the framing is the same: every whole record behind
// 03 00 and its length, a record cut by the end of the file left out, then the filler.
TEST(HostInputs, AnRtpDumpIsFramedForTheServiceWhateverItsReads)
{
    const std::vector<uint8_t> packetA(20, 0x80);
    const std::vector<uint8_t> packetB(300, 0x80);
    std::vector<uint8_t> dump;
    for (const auto* p : {&packetA, &packetB}) {
        dump.push_back(static_cast<uint8_t>(p->size() >> 8));
        dump.push_back(static_cast<uint8_t>(p->size()));
        dump.insert(dump.end(), p->begin(), p->end());
    }
    dump.insert(dump.end(), {0x01, 0x00, 0x80, 0x60}); // a record cut short
    std::vector<uint8_t> expected = {0x03, 0x00, 0x00, 20};
    expected.insert(expected.end(), packetA.begin(), packetA.end());
    expected.insert(expected.end(), {0x03, 0x00, 0x01, 0x2C});
    expected.insert(expected.end(), packetB.begin(), packetB.end());
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{100}, dump.size()}) {
        SCOPED_TRACE(piece);
        RtpDumpFramer framer;
        std::vector<uint8_t> out;
        for (size_t at = 0; at < dump.size(); at += piece)
            framer.take(std::span(dump).subspan(at, std::min(piece, dump.size() - at)), out);
        EXPECT_EQ(framer.packets(), 2u);
        ASSERT_EQ(out, expected);
        framer.finish(out);
        ASSERT_GT(out.size(), expected.size() + 256) << "the filler lets the reader take the last packet";
        EXPECT_EQ(out[expected.size()], 0x03);
        EXPECT_EQ(out[expected.size() + 5], 127) << "a payload type no stream uses";
    }
}

// A dump whose framing breaks: a record's length word says 6 bytes more than its packet holds, so
// that the next length word lands inside the next packet (its bytes 0x11: no RTP version 2 packet
// there). That packet is skipped up to the next record that holds one and is followed by another,
// and the break and the bytes skipped are counted; none of them is framed as a packet. A break in
// the file's last record is found again only where a record ends the file.
TEST(HostInputs, AnRtpDumpWhoseFramingBreaksIsSaidAndWhatWasSkippedCounted)
{
    const auto record = [](size_t len, uint8_t fill, size_t claimed) {
        std::vector<uint8_t> r = {static_cast<uint8_t>(claimed >> 8), static_cast<uint8_t>(claimed), 0x80};
        r.resize(2 + len, fill);
        return r;
    };
    const std::vector<uint8_t> a = record(20, 0x80, 20), b = record(24, 0x80, 30), c = record(40, 0x11, 40),
                               d = record(30, 0x80, 30), e = record(16, 0x80, 16);
    std::vector<uint8_t> dump;
    for (const auto* r : {&a, &b, &c, &d, &e})
        dump.insert(dump.end(), r->begin(), r->end());
    // Framed: a, b with c's first 6 bytes, then d and e; skipped: the rest of c.
    const size_t skipped = c.size() - 6;
    for (const size_t piece : {size_t{1}, size_t{7}, dump.size()}) {
        SCOPED_TRACE(piece);
        RtpDumpFramer framer;
        std::vector<uint8_t> out;
        for (size_t at = 0; at < dump.size(); at += piece)
            framer.take(std::span(dump).subspan(at, std::min(piece, dump.size() - at)), out);
        framer.finish(out);
        EXPECT_EQ(framer.packets(), 4u);
        EXPECT_EQ(framer.breaks(), 1u);
        EXPECT_EQ(framer.firstBreakAt(), a.size() + 2 + 30);
        EXPECT_EQ(framer.skippedBytes(), skipped);
        const std::vector<uint8_t> dFramed = {0x03, 0x00, 0x00, 30};
        EXPECT_NE(std::search(out.begin(), out.end(), dFramed.begin(), dFramed.end()), out.end())
            << "the record after the skipped bytes is framed";
        EXPECT_EQ(std::count(out.begin(), out.end(), 0x11), 3)
            << "of the skipped packet, only the bytes the broken length took are framed (with the packet before)";
    }
}

} // namespace
