// A program stream through the input ring under load: the host offers chunks as fast as the
// ring takes them while a slowed consumer holds the decoder back, so the ring stays full and
// wraps several times, with packs straddling its end at many offsets. Every frame comes out,
// in order, then the end notice; and the room the reader consumed is shown to the writer
// (the ring's read index moves) every few frames, wherever the wrap falls. A channel closed
// with a stream still queued drops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "decode_input.h"
#include "decode_ring.h"
#include "decode_test_support.h"
#include "demux_test_support.h"
#include "thread_state.h"
#include "wait_until.h"

using namespace decodetest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kChan = 2;
constexpr uint16_t kSystemProgramStream = 2;
constexpr uint16_t kVideoH264 = 0x100;
constexpr uint8_t kVideoId = 0xE0;
constexpr uint8_t kStreamTypeH264 = 0x1B;
constexpr uint32_t kTicksPerFrame = 1800; // 40 ms at 45 kHz
// Every access unit is padded with a filler unit to about this size, so that a few
// repetitions of a short clip fill the ring several times over at little decoding cost.
constexpr size_t kFrameBytes = 16 * 1024;
constexpr int kRepeats = 6;

struct AccessUnit {
    demuxtest::ByteVec bytes;
    uint32_t displayIndex;
};

// The clip's access units in decode order ("offset size displayIndex" per line).
std::vector<AccessUnit> readClip()
{
    const std::string dir = std::string(VEZ_SOURCE_DIR) + "/framework/media/vdec/testdata/";
    std::ifstream in(dir + "h264_320x240_bf2.h264", std::ios::binary);
    const demuxtest::ByteVec data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ifstream list(dir + "h264_320x240_bf2.packets");
    std::vector<AccessUnit> units;
    size_t offset = 0;
    size_t size = 0;
    uint32_t display = 0;
    while (list >> offset >> size >> display && offset + size <= data.size())
        units.push_back({{data.begin() + static_cast<std::ptrdiff_t>(offset),
                          data.begin() + static_cast<std::ptrdiff_t>(offset + size)},
                         display});
    return units;
}

// An access unit followed by a filler unit (type 12) that brings it to kFrameBytes; with
// pad false, the access unit as it is.
demuxtest::ByteVec padded(const demuxtest::ByteVec& unit, bool pad)
{
    if (!pad)
        return unit;
    demuxtest::ByteVec v = unit;
    const demuxtest::ByteVec fillerHead{0x00, 0x00, 0x00, 0x01, 0x0C};
    v.insert(v.end(), fillerHead.begin(), fillerHead.end());
    if (v.size() + 1 < kFrameBytes)
        v.resize(kFrameBytes - 1, 0xFF);
    v.push_back(0x80);
    return v;
}

// The clip repeated, one pack and one PES packet per access unit (padded, or as coded) behind
// a stream map, with time stamps that go on across the repetitions. Also the number of frames
// in it.
demuxtest::ByteVec programStream(size_t& frames, bool pad = true, int repeats = kRepeats)
{
    const std::vector<AccessUnit> clip = readClip();
    demuxtest::ByteVec ps =
        demuxtest::concat({demuxtest::packHeader(0), demuxtest::programStreamMap({{kStreamTypeH264, kVideoId, {}}})});
    const auto clipLen = static_cast<uint32_t>(clip.size());
    frames = 0;
    for (int r = 0; r < repeats; ++r) {
        for (uint32_t i = 0; i < clipLen; ++i) {
            const uint32_t frame = static_cast<uint32_t>(r) * clipLen + i;
            const uint32_t pts = 45000 + kTicksPerFrame * (static_cast<uint32_t>(r) * clipLen + clip[i].displayIndex);
            demuxtest::PesOptions pes;
            pes.pts45k = pts;
            const demuxtest::ByteVec pack =
                demuxtest::concat({demuxtest::packHeader(45000 + kTicksPerFrame * frame),
                                   demuxtest::pesPacket(kVideoId, padded(clip[i].bytes, pad), pes)});
            ps.insert(ps.end(), pack.begin(), pack.end());
            ++frames;
        }
    }
    return ps;
}

struct RoadCase {
    uint32_t ringLen;
    uint32_t chunk;
};

void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << "ring " << c.ringLen << ", chunks of " << c.chunk;
}

class RingRoad : public ::testing::TestWithParam<RoadCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        CallbackLog::instance().clear();
        CallbackLog::instance().setVerdict(0);
        // The slowed consumer: every delivery takes a while, so the decoder holds input back
        // and the host outruns the reader. Each frame also tells whether the input ring's
        // read index moved since the frame before.
        CallbackLog::instance().setHook([this](const Delivery& d) {
            if (d.frame.pDataVir[0] != nullptr)
                noteReadIndex(decode::orgRing(chanCtrl(kChan)).readIndex());
            std::this_thread::sleep_for(2ms);
        });
    }
    void TearDown() override
    {
        CallbackLog::instance().setHook(nullptr);
        if (chanCtrl(kChan).bOpen != 0)
            DspAiDecodeClose(kChan);
    }

    // Frames delivered in a row while the read index stood still: the reader consumed their
    // bytes, but the writer was not shown the room.
    void noteReadIndex(uint32_t readIdx)
    {
        stillFrames_ = readIdx == lastReadIdx_ ? stillFrames_ + 1 : 0;
        lastReadIdx_ = readIdx;
        longestStill_ = std::max(longestStill_.load(), stillFrames_);
    }

    uint32_t lastReadIdx_ = UINT32_MAX;
    size_t stillFrames_ = 0;
    std::atomic<size_t> longestStill_{0};
};

TEST_P(RingRoad, EveryFrameAndTheEndNoticeComeOutAndRoomIsTakenAsSoonAsTheReaderMadeIt)
{
    size_t frames = 0;
    const demuxtest::ByteVec ps = programStream(frames);
    ASSERT_GT(ps.size(), 2u * GetParam().ringLen) << "the stream wraps the ring";

    AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 7, GetParam().ringLen);
    ASSERT_EQ(DspAiDecodeOpen(kChan, &open), 0u);
    VEZ_MEDIAINFO head{};
    head.system_format = kSystemProgramStream;
    head.video_format = kVideoH264;
    DspAiDecodeSendMediaInfo(kChan, &head);

    // While the reader works on one demultiplexer offer, the frames of that offer come out
    // and those of the offer before that the decoder still held (a few, for reordering):
    // at most two offers' worth before the read index moves. Offered the whole ring, the
    // reader delivered some sixty.
    constexpr size_t kLargestOffer = 2 * LIBDEMUX_RING_SPARE;
    constexpr size_t kAllowedStill = 2 * kLargestOffer / kFrameBytes + 4;
    size_t refusals = 0;
    AI_INPUT_DATA_PARAM param{};
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (size_t at = 0; at < ps.size();) {
        AI_INPUT_DATA_PACKET packet{};
        packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
        packet.pDataVir[0] = const_cast<uint8_t*>(ps.data() + at);
        packet.dataLen = static_cast<uint32_t>(std::min<size_t>(GetParam().chunk, ps.size() - at));
        uint32_t ret = 0;
        while ((ret = DspAiSendDataToDecode(kChan, &packet, &param, sizeof param)) == AI_DECODE_ERR_OVERFLOW) {
            ++refusals;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stuck at byte " << at;
            std::this_thread::sleep_for(500us);
        }
        ASSERT_EQ(ret, 0u) << "at byte " << at;
        at += packet.dataLen;
    }
    DspAiDecodeSendMediaEnd(kChan);
    ASSERT_TRUE(CallbackLog::instance().waitFor(
        [](const auto& ds) { return !ds.empty() && ds.back().frame.bStreamEnd == 1; }, 120s));
    // Nothing of the channel is delivered once DspAiDecodeClose has returned: the list then is
    // all the channel gave, so it shows that nothing came after the end notice.
    DspAiDecodeClose(kChan);

    EXPECT_GT(refusals, 0u) << "the host outran the reader";
    EXPECT_LE(longestStill_.load(), kAllowedStill) << "frames delivered while the read index stood still";
    const auto all = CallbackLog::instance().deliveries();
    ASSERT_EQ(all.size(), frames + 1) << "every frame, then one end notice";
    for (size_t i = 0; i < frames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].retValue, 0u);
        ASSERT_NE(all[i].frame.pDataVir[0], nullptr);
        if (i > 0) {
            EXPECT_GT(all[i].frame.timeStamp, all[i - 1].frame.timeStamp) << "in display order";
        }
    }
    EXPECT_EQ(all.back().frame.bStreamEnd, 1);
}

// Ring lengths that put the wrap at different places in the packs, and chunk sizes that
// leave the writer at the ring's first byte (whole divisors of the ring) or anywhere.
INSTANTIATE_TEST_SUITE_P(Wraps, RingRoad,
                         ::testing::Values(RoadCase{1u << 20, 65536}, RoadCase{1u << 20, 4096},
                                           RoadCase{(1u << 20) + 7 * 1024 + 5, 65536},
                                           RoadCase{(1u << 20) + 1000, 30011}, RoadCase{(1u << 20) - 12345, 100000},
                                           RoadCase{(1u << 20) + 8191, 1500}));

// A stream channel sent a stream in one piece, more frames in the demultiplexer's first offer
// than the decoder queues (its reader works through an offer before the channel's locks are
// free again), its frames delivered to a receiver that takes each for a while.
class RingClose : public DecodeChannelsTest {
protected:
    static constexpr size_t kDecoderUnits = 512; // the most access units the platform decoder queues

    // Opens the channel, sends the media head and the whole stream, and waits for its first
    // frame, the receiver taking `pace` for each.
    void send(std::chrono::milliseconds pace)
    {
        const size_t offered = frames_ * std::min<size_t>(ps_.size(), 2 * LIBDEMUX_RING_SPARE) / ps_.size();
        ASSERT_GT(offered, kDecoderUnits + 32) << "the first offer outgrows the decoder";
        CallbackLog::instance().setHook([pace](const Delivery&) { std::this_thread::sleep_for(pace); });
        AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 7);
        ASSERT_EQ(DspAiDecodeOpen(kChan, &open), 0u);
        VEZ_MEDIAINFO head{};
        head.system_format = kSystemProgramStream;
        head.video_format = kVideoH264;
        DspAiDecodeSendMediaInfo(kChan, &head);
        AI_INPUT_DATA_PARAM param{};
        AI_INPUT_DATA_PACKET packet{};
        packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
        packet.pDataVir[0] = ps_.data();
        packet.dataLen = static_cast<uint32_t>(ps_.size());
        ASSERT_EQ(DspAiSendDataToDecode(kChan, &packet, &param, sizeof param), 0u);
        ASSERT_TRUE(CallbackLog::instance().waitFor([](const auto& ds) { return !ds.empty(); }, 60s))
            << "no frame was delivered";
    }
    static size_t delivered() { return CallbackLog::instance().deliveries().size(); }

    size_t frames_ = 0;
    demuxtest::ByteVec ps_ = programStream(frames_, false, 24);
};

// Closing a stream channel while its frames are being delivered to a slow receiver: the rest
// of the stream, in the input ring, in the decode buffer and in the decoder, goes with the
// channel instead of being decoded before the close returns (nobody would take its frames).
// The reader used to work through its offer, each frame waiting for room in the decoder, while
// the close waited.
TEST_F(RingClose, ClosingDropsTheStreamStillQueued)
{
    ASSERT_NO_FATAL_FAILURE(send(5ms));
    const size_t before = delivered();
    DspAiDecodeClose(kChan);
    EXPECT_EQ(chanCtrl(kChan).bOpen, 0u);
    // The frame in hand is finished; none behind it is decoded.
    EXPECT_LE(delivered() - before, 4u) << "of " << frames_ << " frames, " << delivered() - before
                                        << " were decoded for a channel being closed";
}

// A media end that waits for the channel's locks while its reader works through a long offer
// at the pace of a slow receiver: once the close is announced, the reader gives the rest up and
// the end returns at once, instead of after the frames of the whole offer were delivered.
TEST_F(RingClose, AMediaEndWaitingBehindTheReaderReturnsOnceTheCloseIsAnnounced)
{
    ASSERT_NO_FATAL_FAILURE(send(50ms));
    std::atomic<pid_t> enderTid{0};
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        enderTid = currentThreadId();
        DspAiDecodeSendMediaEnd(kChan);
        ended = true;
    });
    const bool waited = waitUntil([&] { return enderTid != 0 && threadSleeps(enderTid); }, 60s,
                                  "the media end waiting for the channel's locks");
    EXPECT_FALSE(ended.load()) << "the media end did not wait behind the reader";
    const size_t before = delivered();
    DspAiDecodeBeginClose(kChan);
    const bool returned = waitUntil([&] { return ended.load(); }, 120s, "the media end returning");
    const size_t meanwhile = delivered() - before;
    ender.join();
    EXPECT_TRUE(waited);
    EXPECT_TRUE(returned);
    EXPECT_LE(meanwhile, 4u) << "frames delivered after the close was announced, before the media end returned";
}

} // namespace
