// A coded stream through decode control and the decode-channel library: frame groups of
// an x264 stream with B-frames, written into the decode buffer the way the frame grouping
// writes them, come out of the decode callback decoded, in display order, with their time
// and frame number; the end notice follows the end mark. Releases from other threads race
// decoder rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "decode_locks.h"
#include "dsputil_sem_lock.h"
#include "decode_test_support.h"

using namespace decodetest;
using namespace std::chrono_literals;

namespace {

struct AccessUnit {
    std::vector<uint8_t> bytes;
    uint32_t displayIndex;
};

// "<name>" split by "<name without extension>.packets": offset, size and display index of
// every access unit in decode order.
std::vector<AccessUnit> readAccessUnits(const std::string& stream, const std::string& packets)
{
    const std::string dir = std::string(VEZ_SOURCE_DIR) + "/framework/media/vdec/testdata/";
    std::ifstream in(dir + stream, std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::ifstream list(dir + packets);
    std::vector<AccessUnit> units;
    size_t offset = 0;
    size_t size = 0;
    uint32_t display = 0;
    while (list >> offset >> size >> display && offset + size <= data.size())
        units.push_back({std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                              data.begin() + static_cast<std::ptrdiff_t>(offset + size)),
                         display});
    return units;
}

uint32_t packTime(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second)
{
    return ((year - 2000) << 26) | (month << 22) | (day << 17) | (hour << 12) | (minute << 6) | second;
}

uint32_t stampOf(uint32_t displayIndex)
{
    return 1000 + 40 * displayIndex;
}

bool isFrame(const Delivery& d)
{
    return d.retValue == 0 && d.frame.pDataVir[0] != nullptr;
}

size_t countOf(const std::vector<Delivery>& ds, uint32_t retValue)
{
    return static_cast<size_t>(
        std::count_if(ds.begin(), ds.end(), [&](const Delivery& d) { return d.retValue == retValue; }));
}

class DecodeStream : public DecodeChannelsTest {
protected:
    void open(uint32_t chan, uint32_t userWord, uint32_t userRelease)
    {
        AI_DECODE_OPEN_PARAM p = openParam(AI_ANALYZE_BIT_STREAM, userWord);
        p.bUserReleaseFrame = userRelease;
        ASSERT_EQ(DspAiDecodeOpen(chan, &p), 0u);
        DspAiDecodeSendMediaInfo(chan, nullptr);
    }

    // One group per access unit, written directly at the decode buffer's write position
    // while the demultiplexing task is held off.
    static void writeGroup(uint32_t chan, DEC_GROUP_HEAD g, const std::vector<uint8_t>& data)
    {
        AI_DECODE_CHAN_CTRL& ch = chanCtrl(chan);
        decode::MutexHold hold(ch.muOnDownloadDecStream);
        g.writeIdx = ch.writeIdx;
        ASSERT_EQ(DspAiDecodeCopyDecData(chan, 1, &g, data.data(), static_cast<uint32_t>(data.size())), 0u);
    }

    static DEC_GROUP_HEAD videoGroup(bool key, uint32_t videoType, uint16_t width, uint16_t height, uint32_t len)
    {
        DEC_GROUP_HEAD g = groupHead(key ? DEC_PIC_MODE_KEY : DEC_PIC_MODE_NONKEY_1, 0, {len});
        g.video_type = videoType;
        g.frame_interval = 33;
        g.info.video.width = width;
        g.info.video.height = height;
        g.info.video.ref_num = 3;
        return g;
    }
};

TEST_F(DecodeStream, BFramesComeOutInDisplayOrderWithTheirTimeAndNumberAndTheEndMarkDrainsTheLastOnesBeforeTheEndNotice)
{
    const auto units = readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    ASSERT_EQ(units.size(), 30u);
    ASSERT_NE(units[1].displayIndex, 1u) << "the fixture reorders";
    open(0, 0x1234, 0);

    // A non-key group before the first key frame is dropped.
    DEC_GROUP_HEAD early = videoGroup(false, 2, 320, 240, static_cast<uint32_t>(units[2].bytes.size()));
    early.time_stamp = 99999;
    writeGroup(0, early, units[2].bytes);
    std::vector<uint32_t> frameNumOfDisplay(units.size());
    for (uint32_t i = 0; i < units.size(); ++i) {
        const AccessUnit& unit = units[i];
        DEC_GROUP_HEAD g = videoGroup(i == 0, 2, 320, 240, static_cast<uint32_t>(unit.bytes.size()));
        g.time_stamp = stampOf(unit.displayIndex);
        g.frame_num = DEC_GROUP_COUNT_BIAS + 500 + i;
        g.abs_time = packTime(2024, 5, 6, 7, 8, 9);
        g.time_ms = 40 * unit.displayIndex;
        frameNumOfDisplay[unit.displayIndex] = 500 + i;
        writeGroup(0, g, unit.bytes);
    }

    // The decoder keeps its last few pictures back for reordering until the end mark drains it.
    constexpr size_t kHeldBack = 3;
    auto frameCount = [](const std::vector<Delivery>& ds) {
        return static_cast<size_t>(std::count_if(ds.begin(), ds.end(), isFrame));
    };
    ASSERT_TRUE(CallbackLog::instance().waitFor(
        [&](const auto& ds) { return frameCount(ds) >= units.size() - kHeldBack; }, 60s));
    // A notice coming later than this look before the end mark would still stand out below:
    // the list up to the end notice holds every picture and nothing else.
    const auto beforeEnd = CallbackLog::instance().deliveries();
    ASSERT_EQ(frameCount(beforeEnd), beforeEnd.size()) << "no notices while the stream decodes";

    DspAiDecodeSendMediaEnd(0);
    ASSERT_TRUE(CallbackLog::instance().waitFor(
        [&](const auto& ds) { return !ds.empty() && ds.back().frame.bStreamEnd == 1; }, 30s));
    const auto all = CallbackLog::instance().deliveries();
    ASSERT_EQ(all.size(), units.size() + 1) << "every picture, then one end notice";
    for (uint32_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE(i);
        const Delivery& d = all[i];
        const DSP_VCA_PROC_BUF& f = d.frame;
        EXPECT_EQ(d.dataType, static_cast<uint32_t>(AI_ANALYZE_BIT_STREAM));
        EXPECT_EQ(d.userWord, 0x1234u);
        EXPECT_FALSE(d.hasParam);
        EXPECT_EQ(f.timeStamp, stampOf(i));
        EXPECT_EQ(f.frameNum, frameNumOfDisplay[i]);
        EXPECT_EQ(f.dateTime.year, 2024);
        EXPECT_EQ(f.dateTime.month, 5);
        EXPECT_EQ(f.dateTime.day, 6);
        EXPECT_EQ(f.dateTime.hour, 7);
        EXPECT_EQ(f.dateTime.minute, 8);
        EXPECT_EQ(f.dateTime.second, static_cast<int16_t>(9 + 40 * i / 1000));
        EXPECT_EQ(f.dateTime.milliSecond, static_cast<int16_t>(40 * i % 1000));
        EXPECT_EQ(f.bStreamStart, i == 0 ? 1 : 0);
        EXPECT_EQ(f.bStreamEnd, 0);
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        EXPECT_EQ(f.stride, 320u);
        EXPECT_EQ(f.pixelFormat, 3u);
        EXPECT_EQ(f.videoRect.width, 320u);
        EXPECT_EQ(f.videoRect.height, 240u);
        EXPECT_EQ(static_cast<uint8_t*>(f.pDataVir[1]), static_cast<uint8_t*>(f.pDataVir[0]) + 320 * 240);
    }
    const size_t frames = units.size();
    const DSP_VCA_PROC_BUF& end = all.back().frame;
    EXPECT_EQ(all.back().retValue, 0u);
    EXPECT_EQ(end.bStreamEnd, 1);
    EXPECT_EQ(end.bStreamStart, 0);
    EXPECT_EQ(end.decFrameIdx, -1);
    EXPECT_EQ(end.width, 320u);
    EXPECT_EQ(end.stride, 320u);
    EXPECT_EQ(end.height, 240u);
    EXPECT_EQ(end.pixelFormat, 3u);
    EXPECT_EQ(end.pDataVir[0], nullptr);

    // A second end mark without frames in between is answered at the next empty poll. Once it
    // is, the channel is closed: nothing of it is delivered after DspAiDecodeClose returns, so
    // the list then shows that nothing came after the first notice but the second.
    DspAiDecodeSendMediaEnd(0);
    ASSERT_TRUE(CallbackLog::instance().waitFor([&](const auto& ds) { return ds.size() > frames + 1; }, 60s));
    DspAiDecodeClose(0);
    const auto closed = CallbackLog::instance().deliveries();
    ASSERT_EQ(closed.size(), frames + 2) << "every picture, then one end notice for each end mark";
    EXPECT_EQ(closed.back().frame.bStreamEnd, 1);
}

// Times a muxer got wrong (another picture's, a repeated one) are put right in display order;
// a new stream's clock starts afresh, a little behind the last one's.
TEST_F(DecodeStream, TimesNeverRunBackwardsInDisplayOrderAndEachStreamStartsItsOwn)
{
    const auto units = readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    ASSERT_EQ(units.size(), 30u);
    open(0, 1, 0);
    // stampOf(display) but for two pictures: one stamped with an earlier picture's time, one
    // with the time of the picture before it.
    const auto stampOfPicture = [](uint32_t display, uint32_t base) {
        return display == 7 ? base + 40 * 5 : display == 12 ? base + 40 * 11 : base + 40 * display;
    };
    const auto feedStream = [&](uint32_t base) {
        for (uint32_t i = 0; i < units.size(); ++i) {
            DEC_GROUP_HEAD g = videoGroup(i == 0, 2, 320, 240, static_cast<uint32_t>(units[i].bytes.size()));
            g.time_stamp = stampOfPicture(units[i].displayIndex, base);
            writeGroup(0, g, units[i].bytes);
        }
        DspAiDecodeSendMediaEnd(0);
    };
    const auto times = [](size_t from) {
        std::vector<uint32_t> out;
        const auto ds = CallbackLog::instance().deliveries();
        for (size_t i = from; i < ds.size(); ++i)
            if (isFrame(ds[i]))
                out.push_back(ds[i].frame.timeStamp);
        return out;
    };
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < units.size(); ++i)
        expected.push_back(stampOf(i));

    feedStream(stampOf(0));
    ASSERT_TRUE(CallbackLog::instance().waitFor(
        [&](const auto& ds) { return !ds.empty() && ds.back().frame.bStreamEnd == 1; }, 60s));
    EXPECT_EQ(times(0), expected);

    // The next stream begins 160 ms before the last one ended.
    const size_t firstStream = CallbackLog::instance().deliveries().size();
    DspAiDecodeSendMediaInfo(0, nullptr);
    feedStream(stampOf(25));
    ASSERT_TRUE(CallbackLog::instance().waitFor(
        [&](const auto& ds) { return ds.size() > firstStream && ds.back().frame.bStreamEnd == 1; }, 60s));
    for (uint32_t& stamp : expected)
        stamp += 40 * 25;
    EXPECT_EQ(times(firstStream), expected);
}

// A host's result function runs on the frame task (type 41). While it holds a frame there, the
// demultiplexing task comes to wait for that task (to drain the decoder before a key frame of
// another size replaces it), holding the channel's locks: a media
// head or end from the function is refused at once instead of waiting for them, and nothing of
// it is done. With the demultiplexing task not waiting on a delivery, both are served.
TEST_F(DecodeStream, MediaHeadOrEndFromAResultFunctionNeverWaitsForItsOwnDelivery)
{
    const auto units = readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    ASSERT_EQ(units.size(), 30u);
    open(0, 1, 0);
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::atomic<uint32_t> head{~0u};
    std::atomic<uint32_t> end{~0u};
    std::atomic<int64_t> tookMs{-1};
    CallbackLog::instance().setHook([&](const Delivery& d) {
        if (!isFrame(d) || holding.exchange(true))
            return;
        const VcaHostCallbackMark mark(0);
        // The drain waits for this task, which alone can end it (a wait for room in the
        // decoder might end as the decoder makes room by itself).
        const bool waits = CallbackLog::instance().waitFor(
            [](const auto&) { return std::atomic_ref<uint32_t>(chanCtrl(0).bDecoderDraining).load() != 0; }, 60s);
        if (waits) {
            const auto start = std::chrono::steady_clock::now();
            head = DspAiDecodeTrySendMediaInfo(0, nullptr);
            end = DspAiDecodeTrySendMediaEnd(0);
            tookMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        }
        released = true;
    });
    for (uint32_t i = 0; i < 8; ++i) {
        DEC_GROUP_HEAD g = videoGroup(i == 0, 2, 320, 240, static_cast<uint32_t>(units[i].bytes.size()));
        g.time_stamp = stampOf(units[i].displayIndex);
        writeGroup(0, g, units[i].bytes);
    }
    ASSERT_TRUE(CallbackLog::instance().waitFor([&](const auto&) { return holding.load(); }, 60s))
        << "no frame came to be held";
    // A key frame of another size: the old decoder is drained first, by the frame task.
    DEC_GROUP_HEAD other = videoGroup(true, 2, 352, 288, static_cast<uint32_t>(units[0].bytes.size()));
    writeGroup(0, other, units[0].bytes);
    ASSERT_TRUE(CallbackLog::instance().waitFor([&](const auto&) { return released.load(); }, 120s))
        << "the result function's media head or end did not return";
    EXPECT_EQ(head, AI_DECODE_ERR_BUSY) << "the demultiplexing task never drained the decoder";
    EXPECT_EQ(end, AI_DECODE_ERR_BUSY);
    EXPECT_GE(tookMs, 0);
    EXPECT_LT(tookMs, 30000) << "the refusals waited";
    EXPECT_EQ(chanCtrl(0).bMediaEnd, 0u) << "a refused end is not marked";
}

TEST_F(DecodeStream, MediaHeadOrEndFromAResultFunctionIsServedWhileNothingWaitsOnADelivery)
{
    open(1, 1, 0);
    const VcaHostCallbackMark mark(1);
    EXPECT_EQ(DspAiDecodeTrySendMediaEnd(1), 0u);
    EXPECT_TRUE(CallbackLog::instance().waitFor(
        [](const auto& ds) { return !ds.empty() && ds.back().frame.bStreamEnd == 1; }, 60s))
        << "the end notice of the end that was taken";
    EXPECT_EQ(DspAiDecodeTrySendMediaInfo(1, nullptr), 0u);
    EXPECT_EQ(chanCtrl(1).bStreamStart, 1u) << "the head that was taken starts a stream";
}

TEST_F(DecodeStream, AStreamThatMadeNoDecoderStillEndsWithTheEndNoticeAfterItsErrors)
{
    open(0, 0x77, 0);
    // Nothing at all, then a key frame the decoder refuses (interlaced).
    DspAiDecodeSendMediaEnd(0);
    ASSERT_TRUE(CallbackLog::instance().waitFor([](const auto& ds) { return !ds.empty(); }, 60s));
    EXPECT_EQ(CallbackLog::instance().deliveries().back().frame.bStreamEnd, 1);

    CallbackLog::instance().clear();
    DspAiDecodeSendMediaInfo(0, nullptr);
    const std::vector<uint8_t> junk(64, 0x11);
    DEC_GROUP_HEAD interlaced = videoGroup(true, 2, 320, 240, static_cast<uint32_t>(junk.size()));
    interlaced.info.video.interlace = 1;
    writeGroup(0, interlaced, junk);
    DspAiDecodeSendMediaEnd(0);
    ASSERT_TRUE(CallbackLog::instance().waitFor(
        [](const auto& ds) { return !ds.empty() && ds.back().frame.bStreamEnd == 1; }, 60s));
    const auto all = CallbackLog::instance().deliveries();
    ASSERT_GE(all.size(), 2u);
    EXPECT_NE(all.front().retValue, 0u) << "the refusal first";
    EXPECT_EQ(all.back().retValue, 0u);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Delivery& d) { return d.frame.bStreamEnd == 1; }), 1);
}

TEST_F(DecodeStream, ReleasesFromOtherThreadsRaceDecoderRebuildsAndClose)
{
    const auto h264 = readAccessUnits("h264_320x240_bf2.h264", "h264_320x240_bf2.packets");
    const auto h265 = readAccessUnits("h265_176x144.h265", "h265_176x144.packets");
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(h265.empty());
    constexpr uint32_t kChan = 3;
    open(kChan, 3, 1);

    // The receiver gives every other frame back at once, on the frame task.
    uint32_t chanWord = kChan;
    std::atomic<uint32_t> received{0};
    CallbackLog::instance().setHook([&](const Delivery& d) {
        if (!isFrame(d) || received++ % 2 != 0)
            return;
        AI_RESULT_BACK_INFO info{};
        info.aiVcaType = static_cast<uint32_t>(d.frame.decFrameIdx);
        info.pResult = &chanWord;
        DspAiDecodeReleaseFrame(&info);
    });
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> hammered{0};
    std::thread hammer([&] {
        uint32_t word = kChan;
        for (uint32_t i = 0; !stop; ++i) {
            AI_RESULT_BACK_INFO info{};
            info.aiVcaType = i % 8;
            info.pResult = &word;
            DspAiDecodeReleaseFrame(&info);
            ++hammered;
        }
    });

    // Every group is a key frame of the other stream: each one rebuilds the decoder.
    constexpr uint32_t kRebuilds = 16;
    for (uint32_t i = 0; i < kRebuilds; ++i) {
        const bool avc = i % 2 == 0;
        const AccessUnit& unit = avc ? h264[0] : h265[0];
        DEC_GROUP_HEAD g = avc ? videoGroup(true, 2, 320, 240, static_cast<uint32_t>(unit.bytes.size()))
                               : videoGroup(true, 10, 176, 144, static_cast<uint32_t>(unit.bytes.size()));
        g.time_stamp = 100 + i;
        writeGroup(kChan, g, unit.bytes);
    }
    const bool rebuilt = CallbackLog::instance().waitFor(
        [&](const auto& ds) { return countOf(ds, AI_DECODE_NOTIFY_RESET) >= kRebuilds; }, 60s);
    DspAiDecodeClose(kChan);
    stop = true;
    hammer.join();

    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(countOf(CallbackLog::instance().deliveries(), AI_DECODE_NOTIFY_RESET), kRebuilds);
    EXPECT_GT(hammered.load(), 0u);
    EXPECT_EQ(chanCtrl(kChan).decoder, nullptr);
    // The decoder resource is all given back: a stream needing the whole of it still fits.
    vDecodeParam whole{};
    whole.videoType = 2;
    whole.width = 1920;
    whole.height = 6528; // 30 x 1920 x 6528 x 3 / 2 is the total
    whole.srcFrmRate = 30;
    uint32_t enough = 0;
    ASSERT_EQ(DspVideoResEnough(&whole, &enough), 0);
    EXPECT_EQ(enough, 1u);
}

} // namespace
