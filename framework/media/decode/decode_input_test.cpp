// Input of decode channels: bit-stream bytes and picture records into the rings, refusals
// that leave the rings untouched, and the picture road through the decode-channel library
// (priority ring first, records across the ring end, broken records skipped, closing with
// pictures still queued).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "decode_input.h"
#include "decode_locks.h"
#include "decode_ring.h"
#include "decode_test_support.h"
#include "log_capture.h"
#include "thread_state.h"
#include "wait_until.h"

using namespace decodetest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kStreamChan = 1;
// Opened only by tests that call openPictures, while SetUp opens the stream channel for each test.
constexpr uint32_t kPicChan = 2;

// A missing file gives an empty vector, not an error; SetUp catches that by asserting the size.
std::vector<uint8_t> readFixture(const std::string& name)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/framework/media/demux/testdata/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a picture channel delivered: the number the test put into the parameter record.
struct Picture {
    uint32_t retValue;
    uint32_t id;
    uint32_t width;
    uint32_t height;
    bool decoded;
};

class PictureSink {
public:
    // The channel takes a plain function as its callback, so the sink is one shared object that
    // the static callback can reach. It outlives each test, which is why SetUp clears it.
    static PictureSink& instance()
    {
        static PictureSink sink;
        return sink;
    }
    static int32_t callback(AI_RESULT_BACK_INFO* info, uint32_t /*dataType*/)
    {
        const auto* frame = static_cast<const DSP_VCA_PROC_BUF*>(info->pResult);
        Picture p{info->retValue, ~0u, frame->width, frame->height, frame->pDataVir[0] != nullptr};
        if (info->pParamData != nullptr)
            std::memcpy(&p.id, info->pParamData->privData, sizeof p.id);
        PictureSink& sink = instance();
        std::unique_lock lock(sink.mutex_);
        // Recorded before the hold below, so count() already includes a picture whose delivery is
        // still waiting.
        sink.pictures_.push_back(p);
        if (p.id == sink.holdId_) {
            sink.held_ = true;
            sink.changed_.notify_all();
            // The wait releases the mutex, so letGo() and count() can run while the delivery stays
            // inside the callback.
            sink.changed_.wait(lock, [&] { return sink.holdId_ != p.id; });
        }
        return 0;
    }
    // The delivery of the picture with this number waits in the callback until let go.
    void holdAt(uint32_t id)
    {
        std::lock_guard lock(mutex_);
        holdId_ = id;
        // Without this, waitHeld() could return at once on the strength of an earlier hold.
        held_ = false;
    }
    // False when the picture did not arrive within 60 s.
    bool waitHeld()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [this] { return held_; });
    }
    void letGo()
    {
        std::lock_guard lock(mutex_);
        holdId_ = ~0u;
        changed_.notify_all();
    }
    size_t count()
    {
        std::lock_guard lock(mutex_);
        return pictures_.size();
    }
    // Returns what has arrived when the count is reached or 60 s have passed, so the list may be
    // shorter or longer than asked; callers check its size before they index it.
    std::vector<Picture> waitFor(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard lock(mutex_);
                if (pictures_.size() >= count)
                    break;
            }
            // Slept outside the lock, so the callback can add pictures between two looks.
            std::this_thread::sleep_for(5ms);
        }
        std::lock_guard lock(mutex_);
        return pictures_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        pictures_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Picture> pictures_;
    uint32_t holdId_ = ~0u;
    bool held_ = false;
};

// A coded picture with its parameter record, as the public interface hands it over.
struct PictureInput {
    std::vector<uint8_t> bytes;
    AI_INPUT_DATA_PACKET packet{};
    AI_INPUT_DATA_PARAM param{};

    // The packet points into this object's own bytes, so a copy of the object would still point at
    // the first one's. The id travels in the first four bytes of privData and comes back through
    // the callback, which is how a test tells the pictures apart.
    PictureInput(std::vector<uint8_t> data, uint32_t id, bool priority = false) : bytes(std::move(data))
    {
        packet.dataFormat = AI_VCA_JPEG_DATA;
        packet.pDataVir[0] = bytes.data();
        packet.dataLen = static_cast<uint32_t>(bytes.size());
        param.magicNum = AI_DECODE_PICTURE_MAGIC;
        param.dataLen = packet.dataLen;
        param.priority = priority ? 1 : 0;
        std::memcpy(param.privData, &id, sizeof id);
    }
    // The size defaults to the full record; a test passes a smaller one to reach the size check.
    uint32_t send(uint32_t chan, uint32_t paramSize = sizeof(AI_INPUT_DATA_PARAM))
    {
        return DspAiSendDataToDecode(chan, &packet, &param, paramSize);
    }
};

// The four indexes compared as one value: a refused input must change none of them.
struct RingState {
    uint32_t orgRead, orgWrite, priRead, priWrite;
    bool operator==(const RingState&) const = default;
};

class DecodeInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        PictureSink::instance().clear();
        AI_DECODE_OPEN_PARAM stream = openParam(AI_ANALYZE_BIT_STREAM, 1, 64 * 1024);
        ASSERT_EQ(DspAiDecodeOpen(kStreamChan, &stream), 0u);
        jpeg_ = readFixture("jpeg_q75_64x48.jpg");
        ASSERT_GT(jpeg_.size(), 100u);
    }
    void TearDown() override
    {
        // Let go before the closes, so that a demultiplexing task kept out by the test can run
        // again while its channel closes.
        held_.reset();
        // The picture channel may never have been opened, or the test may have closed it itself.
        for (uint32_t chan : {kStreamChan, kPicChan})
            if (chanCtrl(chan).bOpen != 0)
                DspAiDecodeClose(chan);
    }

    void openPictures(uint32_t bufSize, bool priority)
    {
        AI_DECODE_OPEN_PARAM p = openParam(AI_ANALYZE_VIDEO_PIC, 2, bufSize);
        p.pFuncCallBack = &PictureSink::callback;
        p.bNeedPriorityBuf = priority ? 1 : 0;
        ASSERT_EQ(DspAiDecodeOpen(kPicChan, &p), 0u);
    }
    // Keeps the channel's demultiplexing task out while the test looks at the rings.
    void holdTask(uint32_t chan) { held_ = std::make_unique<decode::MutexHold>(chanCtrl(chan).muOnDownloadDecStream); }
    void releaseTask() { held_.reset(); }

    // Plain reads without a lock: the indexes hold still only while the demultiplexing task is
    // kept out or has nothing to consume, and while the test sends nothing.
    static RingState rings(uint32_t chan)
    {
        const AI_DECODE_CHAN_CTRL& c = chanCtrl(chan);
        return {c.orgReadIdx, c.orgWriteIdx, c.priReadIdx, c.priWriteIdx};
    }
    // Does not follow the ring round its end: at + len must stay within the buffer.
    static std::vector<uint8_t> ringBytes(const AI_DECODE_RING& ring, uint32_t at, uint32_t len)
    {
        const auto* base = static_cast<const uint8_t*>(ring.mem.pVirAddr);
        return {base + at, base + at + len};
    }

    std::vector<uint8_t> jpeg_;
    // Owned by the fixture, so a test that leaves early on a failed assertion still lets the task
    // go in TearDown.
    std::unique_ptr<decode::MutexHold> held_;
};

TEST_F(DecodeInput, StreamBytesGoIntoTheRingAndPaddingIsOverwrittenByTheNextInput)
{
    holdTask(kStreamChan); // no media head: nothing would consume them anyway
    std::vector<uint8_t> first(128, 0xAA);
    std::vector<uint8_t> second(40, 0xBB);
    AI_INPUT_DATA_PACKET packet{};
    AI_INPUT_DATA_PARAM param{};
    packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
    packet.pDataVir[0] = first.data();
    packet.dataLen = 100;
    // 100 is no multiple of 32, while 128 is one and is larger, so the whole padded buffer is
    // copied; the write index still moves by 100 only.
    packet.totalDataLen = 128;
    // A parameter size of 0 is accepted here because the size is checked for pictures only.
    ASSERT_EQ(DspAiSendDataToDecode(kStreamChan, &packet, &param, 0), 0u);
    const AI_DECODE_RING& org = chanCtrl(kStreamChan).orgBuf;
    EXPECT_EQ(rings(kStreamChan), (RingState{0, 100, 0, 0}));
    EXPECT_EQ(ringBytes(org, 100, 28), std::vector<uint8_t>(28, 0xAA)) << "128 bytes are copied";

    packet.pDataVir[0] = second.data();
    packet.dataLen = 40;
    // With no total length just the 40 bytes are copied. They go in at index 100, over the 28
    // padding bytes of the first input, and the write index becomes 140.
    packet.totalDataLen = 0;
    ASSERT_EQ(DspAiSendDataToDecode(kStreamChan, &packet, &param, 0), 0u);
    EXPECT_EQ(rings(kStreamChan), (RingState{0, 140, 0, 0}));
    EXPECT_EQ(ringBytes(org, 100, 40), second);
}

TEST_F(DecodeInput, PictureRecordsTakeTheirHeadAndThePaddedPicture)
{
    openPictures(64 * 1024, false);
    holdTask(kPicChan);
    std::vector<uint8_t> bytes(128, 0x5C);
    // The same 100-byte picture without and with a padded caller's buffer: 100 or 128 bytes are
    // copied, but the record takes the same room in the ring.
    for (uint32_t total : {0u, 128u}) {
        SCOPED_TRACE(total);
        const uint32_t start = rings(kPicChan).orgWrite;
        PictureInput in(bytes, 7);
        // Both lengths are cut together from the 128 the constructor set; if they differed, the
        // input would be refused.
        in.packet.dataLen = in.param.dataLen = 100;
        in.packet.totalDataLen = total;
        in.packet.frameType = 0;
        in.packet.frameNum = 9;
        in.packet.timeStamp = 1234;
        in.packet.dateTime = {1971, 2, 0, 3, 4, 5, 6, 789};
        ASSERT_EQ(in.send(kPicChan), 0u);
        // 984 is the 812-byte parameter record plus the 172-byte group header, and 128 is 100
        // rounded up to 32. The second round therefore starts at 1112.
        EXPECT_EQ(rings(kPicChan).orgWrite, start + 984 + 128);

        const AI_DECODE_RING& org = chanCtrl(kPicChan).orgBuf;
        AI_INPUT_DATA_PARAM param{};
        DEC_GROUP_HEAD head{};
        // The temporary vector lives until the end of the full expression, so its data is still
        // there while memcpy reads it.
        std::memcpy(&param, ringBytes(org, start, 812).data(), 812);
        std::memcpy(&head, ringBytes(org, start + 812, 172).data(), 172);
        EXPECT_EQ(param.magicNum, AI_DECODE_PICTURE_MAGIC);
        EXPECT_EQ(param.dataLen, 100u);
        EXPECT_EQ(head.valid, 1u);
        EXPECT_EQ(head.pic_mode, DEC_PIC_MODE_KEY);
        EXPECT_EQ(head.video_type, 4u);
        // Frame number 9 plus the bias 0x1000.
        EXPECT_EQ(head.frame_num, 0x1009u);
        EXPECT_EQ(head.time_stamp, 1234u);
        // Second 6, minute 5, hour 4, day 3, month 2 and one year after 1970, with months of 32
        // days and years of 420: 42091506. The 0 after the month in the input does not enter the
        // sum.
        EXPECT_EQ(head.abs_time, 6u + 60 * 5 + 3600 * 4 + 86400 * 3 + 2764800 * 2 + 36288000);
        EXPECT_EQ(head.time_ms, 789u);
        // Without a total length the last 28 bytes of the record are skipped over and not written,
        // so they are not compared.
        const size_t copied = total != 0 ? 128 : 100;
        EXPECT_EQ(ringBytes(org, start + 984, static_cast<uint32_t>(copied)), std::vector<uint8_t>(copied, 0x5C));
    }
}

TEST_F(DecodeInput, PictureHeadersTellTheCodedVideoTypes)
{
    openPictures(64 * 1024, false);
    holdTask(kPicChan);
    struct Case {
        uint32_t frameType, videoType, picMode;
    };
    // Types 1 to 4 are key pictures and 5 to 8 non-key ones. Type 9 lies beyond the nine table
    // entries and falls back to entry 0, which gives video type 4 and a key picture.
    for (const Case c : {Case{1, 2, 0x1001}, Case{2, 10, 0x1001}, Case{4, 12, 0x1001}, Case{5, 2, 0x1003},
                         Case{8, 12, 0x1003}, Case{9, 4, 0x1001}}) {
        SCOPED_TRACE(c.frameType);
        // Six records of 984 + 64 bytes come to 6288, so none of them reaches the ring end, which
        // ringBytes could not follow.
        const uint32_t start = rings(kPicChan).orgWrite;
        PictureInput in(std::vector<uint8_t>(64, 1), 0);
        in.packet.frameType = c.frameType;
        ASSERT_EQ(in.send(kPicChan), 0u);
        DEC_GROUP_HEAD head{};
        std::memcpy(&head, ringBytes(chanCtrl(kPicChan).orgBuf, start + 812, 172).data(), 172);
        EXPECT_EQ(head.video_type, c.videoType);
        EXPECT_EQ(head.pic_mode, c.picMode);
    }
}

TEST_F(DecodeInput, RefusedInputsLeaveTheRingsAsTheyWere)
{
    // The task is not held out here: a refused input queues nothing, so there is nothing that
    // would move the indexes.
    openPictures(64 * 1024, true);
    std::vector<uint8_t> data(2000, 3);
    struct Case {
        const char* name;
        uint32_t chan;
        std::function<void(PictureInput&)> change;
        uint32_t paramSize;
        uint32_t expected;
    };
    // The cases start from an acceptable 2000-byte picture and change what the name says. The
    // parameter size is 812, the full record, except for the case that passes 811, one byte short.
    const Case cases[] = {
        {"bad magic", kPicChan, [](PictureInput& in) { in.param.magicNum = 0x12345679; }, 812, AI_DECODE_ERR_PARAM},
        {"record length differs", kPicChan, [](PictureInput& in) { in.param.dataLen = 1999; }, 812,
         AI_DECODE_ERR_PARAM},
        {"huge total length", kPicChan,
         [](PictureInput& in) {
             in.packet.dataLen = in.param.dataLen = 100;
             // A multiple of 32 above 100, so it becomes the copy length; it is then refused for
             // exceeding 128, the picture's length rounded up to 32, before a byte is copied.
             in.packet.totalDataLen = 0xFFFFFFE0u;
         },
         812, AI_DECODE_ERR_PARAM},
        {"total length beyond the padding", kPicChan,
         [](PictureInput& in) {
             in.packet.dataLen = in.param.dataLen = 100;
             // Also a multiple of 32, but one step beyond 128: the reader would step over 128
             // bytes and meet the other 32 in front of the next record.
             in.packet.totalDataLen = 160;
         },
         812, AI_DECODE_ERR_PARAM},
        {"short parameter record", kPicChan, [](PictureInput&) {}, 811, AI_DECODE_ERR_PARAM},
        {"no bytes", kPicChan, [](PictureInput& in) { in.packet.dataLen = in.param.dataLen = 0; }, 812,
         AI_DECODE_ERR_PARAM},
        {"no address", kPicChan, [](PictureInput& in) { in.packet.pDataVir[0] = nullptr; }, 812, AI_DECODE_ERR_PARAM},
        {"raw stream", kPicChan, [](PictureInput& in) { in.packet.dataFormat = AI_VCA_VIDEO_STREAM_RAW; }, 812,
         AI_DECODE_ERR_DATA_FORMAT},
        {"raw stream on a stream channel", kStreamChan,
         [](PictureInput& in) { in.packet.dataFormat = AI_VCA_VIDEO_STREAM_RAW; }, 812, AI_DECODE_ERR_DATA_FORMAT},
        {"YUV on a picture channel", kPicChan, [](PictureInput& in) { in.packet.dataFormat = AI_VCA_YUV_PLANAR_420; },
         812, AI_DECODE_ERR_DATA_FORMAT},
        {"huge total length of a stream", kStreamChan,
         [](PictureInput& in) {
             in.packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
             in.packet.dataLen = 100;
             // A stream has no such limit on its total length, so this one is refused for want of
             // room: the copy length is far more than the 64 KiB ring has free.
             in.packet.totalDataLen = 0xFFFFFFE0u;
         },
         812, AI_DECODE_ERR_OVERFLOW},
        {"stream with priority", kStreamChan,
         [](PictureInput& in) {
             in.packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
             // Priority selects the priority ring, which on this channel is shorter than the 2000
             // bytes, so the length check refuses the input.
             in.param.priority = 1;
         },
         812, AI_DECODE_ERR_PARAM},
        {"bigger than the ring", kStreamChan,
         [](PictureInput& in) {
             in.packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
             // One byte more than the ring's length. The check comes before the copy, so the
             // 2000-byte vector is never read past its end.
             in.packet.dataLen = 64 * 1024 + 1;
         },
         812, AI_DECODE_ERR_PARAM},
        {"bad channel", 8, [](PictureInput&) {}, 812, AI_DECODE_ERR_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's change does not reach the next.
        PictureInput in(data, 0);
        c.change(in);
        // Number 8 names no channel, so there are no indexes to compare.
        const RingState before = c.chan < 8 ? rings(c.chan) : RingState{};
        EXPECT_EQ(in.send(c.chan, c.paramSize), c.expected);
        if (c.chan < 8) {
            EXPECT_EQ(rings(c.chan), before);
        }
    }
    PictureInput in(data, 0);
    EXPECT_EQ(DspAiSendDataToDecode(kPicChan, &in.packet, nullptr, 812), AI_DECODE_ERR_PARAM);
}

TEST_F(DecodeInput, AnInputThatDoesNotFitIsRefusedUntilTheReaderMakesRoom)
{
    // Nothing may be consumed, or the room left in the ring would not be the 16 KiB the test
    // counts on.
    holdTask(kStreamChan);
    std::vector<uint8_t> data(16 * 1024, 9);
    AI_INPUT_DATA_PACKET packet{};
    AI_INPUT_DATA_PARAM param{};
    packet.dataFormat = AI_VCA_BIT_STREAM_DATA;
    packet.pDataVir[0] = data.data();
    packet.dataLen = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(DspAiSendDataToDecode(kStreamChan, &packet, &param, 0), 0u);
    // 16 KiB are left, and the writer never fills the ring to the reader: an input needs
    // more room than its length rounded up to 32 bytes.
    // A full ring is one episode in the log however often the host retries.
    LogCapture log;
    // Needed and free are both 16384, and equal is not enough. The first refusal is logged and the
    // four after it are only counted.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(DspAiSendDataToDecode(kStreamChan, &packet, &param, 0), AI_DECODE_ERR_OVERFLOW);
    EXPECT_EQ(rings(kStreamChan), (RingState{0, 48 * 1024, 0, 0}));
    EXPECT_EQ(log.count("overflow rIdx"), 1u);
    // 16352 is a multiple of 32 and below the 16384 free, so this input fits; taking it ends the
    // episode and logs the five refusals.
    packet.dataLen -= 32;
    EXPECT_EQ(DspAiSendDataToDecode(kStreamChan, &packet, &param, 0), 0u);
    EXPECT_TRUE(log.contains("input ring was full for 5 refused tries"));
}

TEST_F(DecodeInput, PriorityPicturesAreDecodedFirst)
{
    openPictures(0, true);
    // The four pictures must be queued before the first is decoded; otherwise the ordinary ones
    // could be gone before the priority ones arrive.
    holdTask(kPicChan);
    for (uint32_t id : {1u, 2u}) {
        PictureInput in(jpeg_, id);
        ASSERT_EQ(in.send(kPicChan), 0u);
    }
    for (uint32_t id : {11u, 12u}) {
        PictureInput in(jpeg_, id, true);
        ASSERT_EQ(in.send(kPicChan), 0u);
    }
    releaseTask();
    const auto pictures = PictureSink::instance().waitFor(4);
    ASSERT_EQ(pictures.size(), 4u);
    // The priority pictures were sent last and come out first; within each ring the order of
    // sending is kept.
    const uint32_t order[] = {11, 12, 1, 2};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pictures[i].id, order[i]);
        EXPECT_EQ(pictures[i].retValue, 0u);
        EXPECT_TRUE(pictures[i].decoded);
        // The packet gave no size: the JPEG's own start-of-frame tells it.
        EXPECT_EQ(pictures[i].width, 64u);
        EXPECT_EQ(pictures[i].height, 48u);
    }
    // In both rings the read index has caught up with the write index: nothing is left over.
    const RingState after = rings(kPicChan);
    EXPECT_EQ(after.orgRead, after.orgWrite);
    EXPECT_EQ(after.priRead, after.priWrite);
}

TEST_F(DecodeInput, ARecordAcrossTheRingEndIsDecodedFromTheTemporaryBuffer)
{
    constexpr uint32_t kRing = 16 * 1024;
    openPictures(kRing, false);
    holdTask(kPicChan);
    // Both indexes just before the ring end: the picture itself wraps.
    chanCtrl(kPicChan).orgReadIdx = chanCtrl(kPicChan).orgWriteIdx = kRing - 1000;
    // The record starts at 15384 and its 984 bytes of heads end at 16368, so 16 bytes of the
    // picture lie before the ring end and the rest at its start.
    PictureInput in(jpeg_, 5);
    ASSERT_EQ(in.send(kPicChan), 0u);
    ASSERT_LT(rings(kPicChan).orgWrite, kRing - 1000) << "the record wraps";
    releaseTask();
    const auto pictures = PictureSink::instance().waitFor(1);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].id, 5u);
    EXPECT_EQ(pictures[0].retValue, 0u);
    EXPECT_TRUE(pictures[0].decoded);
    EXPECT_EQ(pictures[0].width, 64u);
}

TEST_F(DecodeInput, BrokenRecordsAreSkippedAndTheNextOneDecoded)
{
    openPictures(64 * 1024, false);
    holdTask(kPicChan);
    AI_DECODE_CHAN_CTRL& c = chanCtrl(kPicChan);
    auto* ring = static_cast<uint8_t*>(c.orgBuf.mem.pVirAddr);
    // Seven stray bytes, then a record whose picture is longer than the temporary buffer,
    // then a good one.
    std::memset(ring, 0x11, 7);
    AI_INPUT_DATA_PARAM tooLong{};
    // The magic is right, so the reader takes this for a record, and it is the length that makes
    // it give the record up.
    tooLong.magicNum = AI_DECODE_PICTURE_MAGIC;
    tooLong.dataLen = c.decTempBuf.memSize + 1;
    std::memcpy(ring + 7, &tooLong, sizeof tooLong);
    std::memset(ring + 7 + 812, 0, 172);
    // The broken record has its heads only, with no picture behind them; the good record sent next
    // begins at 991, directly after it.
    c.orgWriteIdx = 7 + 984;
    PictureInput in(jpeg_, 3);
    ASSERT_EQ(in.send(kPicChan), 0u);

    // Capturing starts before the task is let go, so its first messages are not missed.
    LogCapture log;
    releaseTask();
    const auto pictures = PictureSink::instance().waitFor(1);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].id, 3u);
    EXPECT_EQ(pictures[0].retValue, 0u);
    // Exactly one miss for each stray byte: after giving up the long record the reader finds the
    // good one without a further miss.
    EXPECT_EQ(log.count("DSP_VCA_DATA_INFO magic r"), 7u) << "one byte per try";
    EXPECT_TRUE(log.contains("aiInputDataParam.dataLen"));
}

// Closing a picture channel while a picture is being delivered: that picture is finished, and
// the ones still queued in the ring are dropped with it, not decoded before the close returns
// (nobody would take them).
TEST_F(DecodeInput, ClosingDropsThePicturesStillQueued)
{
    constexpr uint32_t kPictures = 12;
    openPictures(64 * 1024, false);
    PictureSink::instance().holdAt(1);
    // Held until the twelve pictures are queued, so that eleven are still in the ring while the
    // first is being delivered.
    holdTask(kPicChan);
    for (uint32_t id = 1; id <= kPictures; ++id) {
        PictureInput in(jpeg_, id);
        ASSERT_EQ(in.send(kPicChan), 0u);
    }
    releaseTask();
    ASSERT_TRUE(PictureSink::instance().waitHeld()) << "the first picture was not delivered";

    std::atomic<pid_t> closerTid{0};
    std::thread closer([&] {
        closerTid = currentThreadId();
        DspAiDecodeClose(kPicChan);
    });
    // The delivery is let go only once the closing thread sleeps. Any earlier, the task could go
    // on to the next pictures before the close had begun.
    const bool waiting = waitUntil([&] { return closerTid != 0 && threadSleeps(closerTid); }, 60s,
                                   "the close waiting for the picture being delivered");
    // Let go and joined before the result is asserted: the close waits for this delivery, and
    // leaving the test with the thread still joinable would end the program.
    PictureSink::instance().letGo();
    closer.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(chanCtrl(kPicChan).bOpen, 0u);
    // The one picture is the held one, which the sink recorded before it waited.
    EXPECT_EQ(PictureSink::instance().count(), 1u) << "pictures were decoded for a channel being closed";
}

TEST_F(DecodeInput, PictureRoadAnswersOnlyOpenPictureChannels)
{
    // Three refusals: a number that names no channel, an open channel of the wrong kind, and a
    // picture channel this test never opened.
    EXPECT_EQ(DspAiDecodeGetJpegData(8), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeGetJpegData(kStreamChan), 0xFFFFFFFFu);
    EXPECT_EQ(DspAiDecodeGetJpegData(kPicChan), 0xFFFFFFFFu);
}

} // namespace
