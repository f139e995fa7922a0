// The decode buffer: writing frame groups, reading them back one per call, and what reaches
// the decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <numeric>

#include "decode_fake_vdec.h"
#include "decode_locks.h"
#include "decode_test_support.h"
#include "log_capture.h"

using namespace decodetest;

namespace {

constexpr uint32_t kChan = 0;
constexpr uint32_t kRing = decode::kDecBufSize;

std::vector<uint8_t> pattern(size_t len, uint8_t seed)
{
    std::vector<uint8_t> v(len);
    for (size_t i = 0; i < len; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// A bit-stream channel after media information, with the demultiplexing task held off
// unless a test lets it run.
class DecodeBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        fakevdec::state().reset();
        CallbackLog::instance().clear();
        AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 0x77);
        ASSERT_EQ(DspAiDecodeOpen(kChan, &open), 0u);
        DspAiDecodeSendMediaInfo(kChan, nullptr);
        holdTask();
    }
    void TearDown() override
    {
        task_.reset();
        DspAiDecodeClose(kChan);
    }

    void holdTask() { task_ = std::make_unique<decode::MutexHold>(ch().muOnDownloadDecStream); }
    void releaseTask() { task_.reset(); }

    AI_DECODE_CHAN_CTRL& ch() { return chanCtrl(kChan); }
    uint8_t* ring() { return static_cast<uint8_t*>(ch().decBuf.pVirAddr); }

    // Every index of the buffer at pos, as if the reader had got there.
    void moveAllTo(uint32_t pos) { ch().readIdx = ch().writeIdx = ch().prewriteIdx = ch().readerPos = pos; }

    // Header and data appended at writeIdx, the header's position filled in.
    void writeGroup(DEC_GROUP_HEAD g, const std::vector<uint8_t>& data)
    {
        g.writeIdx = ch().writeIdx;
        if (data.empty())
            ASSERT_EQ(DspAiDecodeWriteGroupInfo(kChan, &g), 0u);
        else
            ASSERT_EQ(DspAiDecodeCopyDecData(kChan, 1, &g, data.data(), static_cast<uint32_t>(data.size())), 0u);
    }

    void process(int calls = 1)
    {
        for (int i = 0; i < calls; ++i)
            ASSERT_EQ(DspAiDecodeProcess(kChan), 0u);
    }

    std::vector<fakevdec::Input> inputs()
    {
        std::lock_guard lock(fakevdec::state().mutex);
        return fakevdec::state().inputs;
    }

    std::unique_ptr<decode::MutexHold> task_;
};

TEST_F(DecodeBuffer, WriterKeepsFourBytesFromTheReader)
{
    ch().readIdx = 1000;
    ch().writeIdx = ch().prewriteIdx = 500; // 500 bytes free
    const auto data = pattern(600, 1);
    EXPECT_EQ(DspAiDecodeWriteData(kChan, data.data(), 499), AI_DECODE_ERR_OVERFLOW);
    EXPECT_EQ(ch().writeIdx, 500u);
    EXPECT_EQ(DspAiDecodeWriteData(kChan, data.data(), 496), 0u);
    EXPECT_EQ(ch().writeIdx, 996u);
    EXPECT_EQ(ch().prewriteIdx, 996u);
    EXPECT_EQ(std::memcmp(ring() + 500, data.data(), 496), 0);

    // Provisional writes move only prewriteIdx; the free space is counted from there.
    ch().writeIdx = ch().prewriteIdx = 500;
    EXPECT_EQ(DspAiDecodePreWriteData(kChan, data.data(), 100), 0u);
    EXPECT_EQ(ch().writeIdx, 500u);
    EXPECT_EQ(ch().prewriteIdx, 600u);
    EXPECT_EQ(DspAiDecodeGetEmptyBufLen(kChan), 400u);
    EXPECT_EQ(DspAiDecodePreWriteData(kChan, data.data(), 397), AI_DECODE_ERR_OVERFLOW);

    // A copy needs room for the data and 300 bytes more.
    ch().writeIdx = ch().prewriteIdx = 500;
    EXPECT_EQ(DspAiDecodeCopyDecData(kChan, 0, nullptr, data.data(), 201), AI_DECODE_ERR_OVERFLOW);
    EXPECT_EQ(DspAiDecodeCopyDecData(kChan, 0, nullptr, data.data(), 200), 0u);
    EXPECT_EQ(ch().writeIdx, 700u);
    EXPECT_EQ(DspAiDecodeCopyDecData(kChan, 0, nullptr, data.data(), kRing), AI_DECODE_ERR_OVERFLOW);
}

TEST_F(DecodeBuffer, WritesWrapRoundTheRingEnd)
{
    moveAllTo(kRing - 10);
    const auto data = pattern(50, 3);
    ASSERT_EQ(DspAiDecodeWriteData(kChan, data.data(), 50), 0u);
    EXPECT_EQ(ch().writeIdx, 40u);
    EXPECT_EQ(std::memcmp(ring() + kRing - 10, data.data(), 10), 0);
    EXPECT_EQ(std::memcmp(ring(), data.data() + 10, 40), 0);
}

TEST_F(DecodeBuffer, RefusesMissingArgumentsAndClosedChannels)
{
    uint8_t byte = 0;
    DEC_GROUP_HEAD g = groupHead(DEC_PIC_MODE_KEY, 0, {1});
    EXPECT_EQ(DspAiDecodeWriteData(kChan, nullptr, 4), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeWriteData(kChan, &byte, 0), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeWriteData(8, &byte, 1), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeWriteGroupInfo(kChan, nullptr), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeCopyDecData(kChan, 1, nullptr, &byte, 1), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeProcess(8), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeGetEmptyBufLen(8), 0u);
    // A header to finish in place must lie in the ring.
    g.writeIdx = kRing;
    EXPECT_EQ(DspAiDecodeWriteGroupInfo(kChan, &g), AI_DECODE_ERR_PARAM);
    // Channel 1 is not open: it has no decode buffer.
    EXPECT_EQ(DspAiDecodeWriteData(1, &byte, 1), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeWriteGroupInfo(1, &g), AI_DECODE_ERR_PARAM);
}

TEST_F(DecodeBuffer, GroupsAreReadInOrderFromTheFirstKeyFrame)
{
    std::vector<uint32_t> sixteen(16);
    std::iota(sixteen.begin(), sixteen.end(), 1u);
    DEC_GROUP_HEAD key = groupHead(DEC_PIC_MODE_KEY, 0, {}, 40, 1);
    key.nalu_number = DEC_GROUP_COUNT_BIAS + 16;
    std::copy(sixteen.begin(), sixteen.end(), key.nalu_len);
    const auto keyData = pattern(136, 5); // 1 + 2 + ... + 16

    writeGroup(groupHead(DEC_PIC_MODE_NONKEY_1, 0, {30}, 0, 0), pattern(30, 9)); // before any key frame
    writeGroup(key, keyData);
    writeGroup(groupHead(DEC_PIC_MODE_NONKEY_1, 0, {20, 5}, 80, 2), pattern(25, 7));
    writeGroup(groupHead(DEC_PIC_MODE_NOT_DECODED, 0, {12}, 120, 3), pattern(12, 2));
    process(5);

    const auto in = inputs();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].data, keyData);
    EXPECT_EQ(in[0].timeStamp, 40u);
    EXPECT_EQ(in[0].key, 1u);
    EXPECT_EQ(in[1].data, pattern(25, 7));
    EXPECT_EQ(in[1].timeStamp, 80u);
    EXPECT_EQ(in[1].key, 0u);
    EXPECT_EQ(fakevdec::state().creates, 1u);
    EXPECT_EQ(ch().readerPos, ch().writeIdx);
    EXPECT_EQ(ch().readIdx, ch().writeIdx);
    // The time of each decoded group waits in the table for its frame.
    EXPECT_EQ(ch().tsTable[0].timeStamp, 40u);
    EXPECT_EQ(ch().tsTable[0].frameNum, 1u);
    EXPECT_EQ(ch().tsTable[1].timeStamp, 80u);
    EXPECT_EQ(ch().tsTable[1].frameNum, 2u);
    EXPECT_EQ(ch().tsWriteIdx, 2u);
}

TEST_F(DecodeBuffer, CorruptAndMisplacedHeadersAreSkippedFourBytesAtATime)
{
    LogCapture log;
    DEC_GROUP_HEAD bad = groupHead(DEC_PIC_MODE_KEY, 0, {});
    bad.nalu_number = DEC_GROUP_COUNT_BIAS + 17;
    ASSERT_EQ(DspAiDecodeWriteData(kChan, &bad, sizeof bad), 0u);
    DEC_GROUP_HEAD misplaced = groupHead(DEC_PIC_MODE_KEY, 0, {});
    misplaced.writeIdx = 4;
    ASSERT_EQ(DspAiDecodeWriteData(kChan, &misplaced, sizeof misplaced), 0u);
    writeGroup(groupHead(DEC_PIC_MODE_KEY, 0, {10}), pattern(10, 1));

    process(2 * 172 / 4);
    EXPECT_EQ(ch().readerPos, 2 * 172u);
    EXPECT_TRUE(inputs().empty());
    EXPECT_TRUE(log.contains("chan 0 not a valid group header!!!"));
    EXPECT_TRUE(log.contains("chan 0 Group found not at it's write pos!!!,read pos=172,write pos=4"));
    process();
    ASSERT_EQ(inputs().size(), 1u);
    EXPECT_EQ(inputs()[0].data, pattern(10, 1));
}

TEST_F(DecodeBuffer, HeaderFinishedInPlaceAcrossTheRingEnd)
{
    moveAllTo(kRing - 100);
    DEC_GROUP_HEAD g = groupHead(DEC_PIC_MODE_KEY, 0, {});
    g.group_state = DEC_GROUP_STATE_OPEN;
    writeGroup(g, pattern(60, 4));
    writeGroup(groupHead(DEC_PIC_MODE_KEY, 0, {8}), pattern(8, 8));

    // The open group holds back the one behind it.
    process(3);
    EXPECT_EQ(ch().readerPos, kRing - 100);
    EXPECT_TRUE(inputs().empty());

    g.writeIdx = kRing - 100;
    g.group_state = DEC_GROUP_STATE_COMPLETE;
    g.nalu_number = DEC_GROUP_COUNT_BIAS + 2;
    g.nalu_len[0] = 50;
    g.nalu_len[1] = 10;
    ASSERT_EQ(DspAiDecodeWriteGroupInfo(kChan, &g), 0u);
    std::vector<uint8_t> stored(sizeof g);
    std::memcpy(stored.data(), ring() + kRing - 100, 100);
    std::memcpy(stored.data() + 100, ring(), sizeof g - 100);
    EXPECT_EQ(std::memcmp(stored.data(), &g, sizeof g), 0);

    process(2);
    const auto in = inputs();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].data, pattern(60, 4));
    EXPECT_EQ(in[1].data, pattern(8, 8));
}

// A group given up while it was written is stepped over with its bytes, in one call, to the
// header its writer put behind it, and without a word of a broken header: whatever its header
// counts (a writer may have counted a piece it could not write) and however many bytes it
// holds (four-byte steps from the end of its header would log each step as a broken header,
// and miss a header behind 45 bytes). A sound stream gives such groups: the parameter sets
// that an RTP payloader sends beside the encoder's own before every key frame.
TEST_F(DecodeBuffer, DiscardedGroupsAreSteppedOverWithTheirBytesAndQuietly)
{
    struct Case {
        const char* name;
        std::initializer_list<uint32_t> counted;
        size_t written;
    };
    const Case cases[] = {{"no data", {}, 0},
                          {"whole words", {44}, 44},
                          {"not whole words", {45}, 45},
                          {"counts a piece it lost", {45, 400}, 45}};
    LogCapture log;
    size_t decoded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEC_GROUP_HEAD discarded = groupHead(DEC_PIC_MODE_KEY, 0, c.counted);
        discarded.group_state = DEC_GROUP_STATE_DISCARDED;
        writeGroup(discarded, pattern(c.written, 9));
        const uint32_t next = ch().writeIdx;
        const auto frame = pattern(4, static_cast<uint8_t>(decoded));
        writeGroup(groupHead(DEC_PIC_MODE_KEY, 0, {4}), frame);
        process();
        EXPECT_EQ(ch().readerPos, next);
        process();
        ASSERT_EQ(inputs().size(), ++decoded);
        EXPECT_EQ(inputs().back().data, frame);
    }
    EXPECT_FALSE(log.contains("not a valid group header"));
    EXPECT_EQ(ch().framesDropped, 0u) << "its writer counts a frame it gives up";
}

TEST_F(DecodeBuffer, AudioIsTakenEvenWhileOpen)
{
    DEC_GROUP_HEAD audio = groupHead(DEC_PIC_MODE_AUDIO, 0, {16});
    audio.group_state = DEC_GROUP_STATE_OPEN;
    writeGroup(audio, pattern(16, 3));
    writeGroup(groupHead(DEC_PIC_MODE_KEY, 0, {4}), pattern(4, 6));
    process();
    EXPECT_EQ(ch().readerPos, 172u + 16);
    EXPECT_TRUE(inputs().empty());
    process();
    ASSERT_EQ(inputs().size(), 1u);
    EXPECT_EQ(inputs()[0].data, pattern(4, 6));
}

TEST_F(DecodeBuffer, WrappedGroupIsDecodedFromAPoolBufferThatIsGivenBack)
{
    moveAllTo(kRing - 300);
    const auto data = pattern(1000, 11);
    writeGroup(groupHead(DEC_PIC_MODE_KEY, 0, {400, 600}), data);
    ASSERT_EQ(decode::freeInputBuffers(), decode::kInputBufCount);
    process();
    const auto in = inputs();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].data, data);
    EXPECT_EQ(in[0].freePoolBuffers, decode::kInputBufCount - 1);
    EXPECT_EQ(decode::freeInputBuffers(), decode::kInputBufCount);
    EXPECT_EQ(ch().readerPos, (kRing - 300 + 172 + 1000) % kRing);
}

TEST_F(DecodeBuffer, OversizedGroupsLoseTheirHeader)
{
    LogCapture log;
    // Longer than the ring but within the group limit: it could never be read whole.
    DEC_GROUP_HEAD ringSized = groupHead(DEC_PIC_MODE_KEY, 0, {kRing - 100});
    ASSERT_EQ(DspAiDecodeWriteData(kChan, &ringSized, sizeof ringSized), 0u);
    DEC_GROUP_HEAD overLimit = groupHead(DEC_PIC_MODE_KEY, 172, {decode::kMaxGroupLen, 1});
    ASSERT_EQ(DspAiDecodeWriteData(kChan, &overLimit, sizeof overLimit), 0u);
    // Lengths whose 32-bit sum wraps to a small number.
    DEC_GROUP_HEAD wrapping = groupHead(DEC_PIC_MODE_KEY, 344, {0xFFFFFFFFu, 2});
    ASSERT_EQ(DspAiDecodeWriteData(kChan, &wrapping, sizeof wrapping), 0u);
    writeGroup(groupHead(DEC_PIC_MODE_KEY, 0, {6}), pattern(6, 1));

    process(3);
    EXPECT_EQ(ch().readerPos, 3 * 172u);
    EXPECT_TRUE(log.contains("group data not enought"));
    EXPECT_EQ(log.count("got you! nalu total len error"), 2u);
    process();
    ASSERT_EQ(inputs().size(), 1u);
    EXPECT_EQ(inputs()[0].data, pattern(6, 1));
}

TEST_F(DecodeBuffer, AnOpenGroupThatCanGrowNoMoreIsDroppedAndTheReaderGoesOn)
{
    // A frame whose end was lost: its header stays open while later frames are written
    // behind it, until a whole piece no longer fits between the writer and the reader.
    DEC_GROUP_HEAD open = groupHead(DEC_PIC_MODE_KEY, 0, {100});
    open.group_state = DEC_GROUP_STATE_OPEN;
    writeGroup(open, pattern(100, 2));
    process();
    EXPECT_EQ(ch().readerPos, 0u) << "an open group is waited for";

    const auto frame = pattern(60000, 5);
    uint32_t written = 0;
    while (DspAiDecodeGetEmptyBufLen(kChan) > 0x10000u + 1000u) {
        writeGroup(groupHead(written == 0 ? DEC_PIC_MODE_KEY : DEC_PIC_MODE_NONKEY_1, 0, {60000}), frame);
        ++written;
    }
    ASSERT_GT(written, 20u);
    LogCapture log;
    process();
    EXPECT_TRUE(log.contains("can grow no more"));
    EXPECT_EQ(ch().readerPos, 172u + 100u) << "the reader steps over the open group to the next header";
    EXPECT_FALSE(log.contains("not a valid group header"));
    EXPECT_EQ(ch().framesDropped, 1u);
    process(static_cast<int>(written) + 40);
    ASSERT_EQ(inputs().size(), written) << "every frame behind it is decoded";
    EXPECT_EQ(inputs().back().data, frame);
}

TEST_F(DecodeBuffer, DecoderRefusalsReachTheCallbackOncePerChange)
{
    auto& fake = fakevdec::state();
    auto key = [](uint16_t interlace) {
        DEC_GROUP_HEAD g = groupHead(DEC_PIC_MODE_KEY, 0, {4});
        g.info.video.interlace = interlace;
        return g;
    };
    fake.resEnough = 0;
    writeGroup(key(0), pattern(4, 1));
    writeGroup(key(0), pattern(4, 1));
    process(2);
    fake.resEnough = 1;
    writeGroup(key(0), pattern(4, 1));
    writeGroup(key(1), pattern(4, 1));
    writeGroup(key(1), pattern(4, 1));
    writeGroup(key(0), pattern(4, 1));
    writeGroup(key(1), pattern(4, 1));
    process(5);

    const auto notices = CallbackLog::instance().deliveries();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].retValue, AI_DECODE_ERR_NO_RESOURCE);
    EXPECT_EQ(notices[1].retValue, AI_DECODE_ERR_INTERLACE);
    EXPECT_EQ(notices[2].retValue, AI_DECODE_ERR_INTERLACE);
    for (const Delivery& d : notices) {
        EXPECT_EQ(d.dataType, static_cast<uint32_t>(AI_ANALYZE_BIT_STREAM));
        EXPECT_EQ(d.userWord, 0x77u);
        EXPECT_EQ(d.frame.pDataVir[0], nullptr);
    }
    // Refused groups are consumed all the same.
    EXPECT_EQ(inputs().size(), 2u);
    EXPECT_EQ(ch().readerPos, ch().writeIdx);
}

TEST_F(DecodeBuffer, ReleasesFromOtherThreadsWaitForDecoderRebuildsAndClose)
{
    auto& fake = fakevdec::state();
    fake.slowCalls = true;
    ch().bUserReleaseFrame = 1;
    std::atomic<bool> stop{false};
    std::thread hammer([&] {
        uint32_t word = kChan;
        while (!stop) {
            AI_RESULT_BACK_INFO info{};
            info.aiVcaType = 1; // frame index
            info.pResult = &word;
            DspAiDecodeReleaseFrame(&info);
        }
    });
    constexpr uint32_t kKeyFrames = 40;
    for (uint32_t i = 0; i < kKeyFrames; ++i) {
        DEC_GROUP_HEAD g = groupHead(DEC_PIC_MODE_KEY, 0, {4});
        g.info.video.width = i % 2 == 0 ? 320 : 352; // every key frame rebuilds the decoder
        writeGroup(g, pattern(4, 1));
        process();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    releaseTask();
    DspAiDecodeClose(kChan);
    stop = true;
    hammer.join();

    EXPECT_EQ(fake.creates, kKeyFrames);
    EXPECT_EQ(fake.destroys, kKeyFrames);
    EXPECT_GT(fake.releases, 0u);
    EXPECT_EQ(fake.staleCalls.load(), 0u);
    // Each rebuild was announced to the receiver first.
    EXPECT_EQ(CallbackLog::instance().size(), kKeyFrames);
}

TEST_F(DecodeBuffer, TheDemultiplexingTaskReadsGroupsByItself)
{
    writeGroup(groupHead(DEC_PIC_MODE_KEY, 0, {12}, 5, 1), pattern(12, 2));
    writeGroup(groupHead(DEC_PIC_MODE_NONKEY_1, 0, {7}, 10, 2), pattern(7, 3));
    releaseTask();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (inputs().size() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(inputs().size(), 2u);
    EXPECT_EQ(inputs()[1].data, pattern(7, 3));
}

} // namespace
