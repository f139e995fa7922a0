// The RTP road of the whole service: payloader streams, framed as a recorder frames RTP for
// the service, fed through AI_inputData in chunks between an RTP media head and the end
// mark, come out decoded at the plugin, frame for frame, then the end of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>

#include "ai_decode.h"
#include "api_test_support.h"
#include "dsp_image_builder.h"
#include "rtp_test_support.h"

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kSystemRtp = 4;
constexpr uint16_t kAudioG711A = 0x7111;
constexpr uint32_t kDstWidth = 176;
constexpr uint32_t kDstHeight = 144;

struct RoadCase {
    const char* stream;
    uint16_t videoFormat; // of the media head
};

void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.stream;
}

int32_t input(void* handle, uint32_t dataType, AI_INPUT_DATA_PACKET* packet, void* mediaHead = nullptr)
{
    AI_INPUT_DATA_INFO info{};
    info.dataType = dataType;
    info.pDataPacket = packet;
    info.pMediaHeadInfo = mediaHead;
    return AI_inputData(handle, &info);
}

// Frame records the plugin was given for a type.
std::vector<DSP_VCA_PROC_BUF> pluginRecords(uint32_t type)
{
    std::vector<DSP_VCA_PROC_BUF> records;
    for (const auto& e : PluginProbe::instance().events(PLUGIN_EVENT_SEND_DATA)) {
        if (e.type != type || e.data.size() < sizeof(DSP_VCA_PROC_BUF))
            continue;
        DSP_VCA_PROC_BUF f{};
        std::memcpy(&f, e.data.data(), sizeof f);
        records.push_back(f);
    }
    return records;
}

class RtpRoad : public ::testing::TestWithParam<RoadCase> {
protected:
    void SetUp() override
    {
        sandbox_.addPlugin(apitest::builtPlugin());
        dsptest::DspImageBuilder().writeTo(sandbox_.dspImage());
        ASSERT_EQ(host_pre_init(0), 0);
        AI_INIT_PARAM init{};
        init.cpuId = 0; // the main CPU owns the decoder
        ASSERT_EQ(AI_init(&init), 0);
        AI_MODEL_PARAM model = apitest::modelParam(apitest::kLibType, AI_VCA_MAX_TYPE);
        ASSERT_EQ(AI_loadModule(&model), 0);
    }

    // The next case counts only what its own stream brings the plugin.
    void TearDown() override { PluginProbe::instance().reset(); }

    // A channel for the plugin's stream type and the decode type, decoding at size.
    void* open()
    {
        AI_CREATE_PARAM create = apitest::createParam({apitest::kStreamType, AI_VCA_DECODE_VIDEO});
        size_.maxWidth = kDstWidth;
        size_.maxHeight = kDstHeight;
        size_.bNoNeedBlackSide = 1;
        size_.bNoNeedEqualRation = 1;
        create.aiVcaParam[1].pConfigParam = &size_;
        create.aiVcaParam[1].configParamLen = sizeof size_;
        void* handle = nullptr;
        EXPECT_EQ(AI_createHandle(&create, &handle), 0);
        return handle;
    }

    // The bytes in chunks of 1 byte to 16 KiB; a chunk the input ring cannot take yet is
    // offered again (for up to two minutes: a loaded machine decodes slowly).
    static void feed(void* handle, const std::vector<uint8_t>& bytes, uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<size_t> chunk(1, 16 * 1024);
        for (size_t at = 0; at < bytes.size();) {
            AI_INPUT_DATA_PACKET packet{};
            packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
            packet.pDataVir[0] = const_cast<uint8_t*>(bytes.data() + at);
            packet.dataLen = static_cast<uint32_t>(std::min(chunk(rng), bytes.size() - at));
            int32_t ret = 0;
            const auto deadline = std::chrono::steady_clock::now() + 120s;
            while (static_cast<uint32_t>(ret = input(handle, AI_ANALYZE_BIT_STREAM, &packet)) ==
                       AI_DECODE_ERR_OVERFLOW &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            ASSERT_EQ(ret, 0) << "at byte " << at;
            at += packet.dataLen;
        }
    }

    static bool waitForStreamEnd(std::chrono::seconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            for (const DSP_VCA_PROC_BUF& f : pluginRecords(apitest::kStreamType))
                if (f.bStreamEnd != 0)
                    return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    HostSandbox sandbox_;
    AI_DECODE_PARAM size_{};
};

TEST_P(RtpRoad, FramesReachThePluginDecodedThenTheEndOfTheStream)
{
    const auto packets = rtptest::readRtpStream(std::string(GetParam().stream) + ".rtpstream");
    const auto ref = rtptest::readRef(std::string(GetParam().stream) + ".ref");
    ASSERT_FALSE(packets.empty());
    void* handle = open();
    ASSERT_NE(handle, nullptr);

    VEZ_MEDIAINFO head{};
    head.system_format = kSystemRtp;
    head.video_format = GetParam().videoFormat;
    head.audio_format = kAudioG711A;
    AI_INPUT_DATA_PACKET none{};
    ASSERT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, &none, &head), 0);
    feed(handle, rtptest::frameForRing(packets, rtptest::Framing::Long), 4);
    ASSERT_EQ(input(handle, AI_ANALYZE_DATA_END, &none), 0);
    ASSERT_TRUE(waitForStreamEnd(120s));

    std::vector<DSP_VCA_PROC_BUF> frames;
    for (const DSP_VCA_PROC_BUF& f : pluginRecords(apitest::kStreamType))
        if (f.pDataVir[0] != nullptr && f.bStreamEnd == 0)
            frames.push_back(f);
    // Every access unit but the last few, which the decoder may keep for reordering when the
    // stream ends (both streams have B-frames).
    constexpr size_t kHeldBack = 3;
    ASSERT_LE(frames.size(), ref.size());
    ASSERT_GE(frames.size(), ref.size() - kHeldBack);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].width, kDstWidth);
        EXPECT_EQ(frames[i].height, kDstHeight);
        EXPECT_EQ(frames[i].bStreamStart != 0, i == 0);
    }
    EXPECT_EQ(AI_destroyHandle(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(Payloaders, RtpRoad, ::testing::Values(RoadCase{"rtp_h264", 0x100}, RoadCase{"rtp_h265", 5}));

// The RTP time stamp of each picture of a dump, in the order the pictures come.
std::vector<uint32_t> pictureTimes(const std::vector<std::vector<uint8_t>>& packets)
{
    std::vector<uint32_t> times;
    for (const auto& p : packets) {
        if (p.size() < 12)
            continue;
        const uint32_t ts = uint32_t{p[4]} << 24 | uint32_t{p[5]} << 16 | uint32_t{p[6]} << 8 | p[7];
        if (times.empty() || times.back() != ts)
            times.push_back(ts);
    }
    return times;
}

using RtpTimes = RtpRoad;

// Streams with B-frames at 30 frames per second: the pictures reach the plugin in display
// order, each with its own number, and their time stamps follow the dump's RTP times.
TEST_P(RtpTimes, DecodedPicturesFollowTheDumpsOwnTimes)
{
    const auto packets = rtptest::readRtpStream(std::string(GetParam().stream) + ".rtpstream");
    std::vector<uint32_t> times = pictureTimes(packets);
    ASSERT_EQ(times.size(), 60u);
    std::sort(times.begin(), times.end());
    void* handle = open();
    ASSERT_NE(handle, nullptr);

    VEZ_MEDIAINFO head{};
    head.system_format = kSystemRtp;
    head.video_format = GetParam().videoFormat;
    AI_INPUT_DATA_PACKET none{};
    ASSERT_EQ(input(handle, AI_ANALYZE_DATA_HEADER, &none, &head), 0);
    feed(handle, rtptest::frameForRing(packets, rtptest::Framing::Long), 7);
    ASSERT_EQ(input(handle, AI_ANALYZE_DATA_END, &none), 0);
    ASSERT_TRUE(waitForStreamEnd(120s)) << "the end of the stream did not reach the plugin";

    std::vector<DSP_VCA_PROC_BUF> frames;
    for (const DSP_VCA_PROC_BUF& f : pluginRecords(apitest::kStreamType))
        if (f.pDataVir[0] != nullptr && f.bStreamEnd == 0)
            frames.push_back(f);
    // The decoder may keep the last pictures for reordering when the stream ends.
    constexpr size_t kHeldBack = 5;
    ASSERT_LE(frames.size(), times.size());
    ASSERT_GE(frames.size(), times.size() - kHeldBack);
    for (size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const auto wanted = static_cast<int64_t>((times[i] - times[0]) / 90);
        const auto got = static_cast<int64_t>(frames[i].timeStamp - frames[0].timeStamp);
        EXPECT_LE(std::abs(got - wanted), 1) << "ms since the first picture";
        EXPECT_NE(frames[i].frameNum, frames[i - 1].frameNum) << "a picture number repeated";
    }
    EXPECT_EQ(AI_destroyHandle(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(BFrames, RtpTimes,
                         ::testing::Values(RoadCase{"rtp_h264_bf2_30fps", 0x100}, RoadCase{"rtp_h265_30fps", 5}));

} // namespace
