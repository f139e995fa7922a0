// The decoder routine against a recording decode-channel library: when decoders are made,
// kept or rebuilt, how creation failures and refused input are handled, and how the frame
// task and the decoder routine stay out of each other's way.
#include <gtest/gtest.h>

#include <memory>

#include "decode_fake_vdec.h"
#include "decode_locks.h"
#include "decode_test_support.h"
#include "decode_video.h"
#include "log_capture.h"
#include "wait_until.h"

using namespace decodetest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kChan = 2;

DEC_GROUP_HEAD group(bool key, uint32_t videoType, uint16_t width, uint16_t height, uint8_t refNum = 1)
{
    DEC_GROUP_HEAD g = groupHead(key ? DEC_PIC_MODE_KEY : DEC_PIC_MODE_NONKEY_1, 0, {4});
    g.video_type = videoType;
    g.info.video.width = width;
    g.info.video.height = height;
    g.info.video.ref_num = refNum;
    g.frame_interval = 40;
    return g;
}

class DecoderRoutine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        fakevdec::state().reset();
        CallbackLog::instance().clear();
        AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 2);
        ASSERT_EQ(DspAiDecodeOpen(kChan, &open), 0u);
        DspAiDecodeSendMediaInfo(kChan, nullptr);
        task_ = std::make_unique<decode::MutexHold>(ch().muOnDownloadDecStream);
    }
    void TearDown() override
    {
        task_.reset();
        DspAiDecodeClose(kChan);
    }

    AI_DECODE_CHAN_CTRL& ch() { return chanCtrl(kChan); }

    uint32_t feed(DEC_GROUP_HEAD g)
    {
        uint8_t data[4] = {0, 0, 1, 0x65};
        AI_DECODE_INPUT in{};
        in.pData = data;
        in.dataLen = sizeof data;
        return DspAiDecodeVideoGroup(kChan, &g, &in);
    }

    uint32_t creates()
    {
        std::lock_guard lock(fakevdec::state().mutex);
        return fakevdec::state().creates;
    }

    // Feeds a key frame that makes a decoder and waits until the frame task has polled it (a
    // task idling without a decoder may be asleep for its whole idle period first). No decoder
    // is polled before: the channel has none until this feed makes one.
    void feedAndWaitForPoll(DEC_GROUP_HEAD g)
    {
        const uint32_t polls = fakevdec::state().polls;
        ASSERT_EQ(feed(g), 0u);
        ASSERT_NE(ch().decoder, nullptr);
        ASSERT_TRUE(
            waitUntil([&] { return fakevdec::state().polls > polls; }, 60s, "the frame task polling the new decoder"));
    }

    std::unique_ptr<decode::MutexHold> task_;
};

TEST_F(DecoderRoutine, KeyFramesMakeKeepOrRebuildTheDecoder)
{
    AI_DECODE_PARAM param{};
    param.fps = 12;
    param.bufNum = 5;
    param.word11 = 0x99;
    ASSERT_EQ(DspAiDecodeSetConfig(kChan, AI_DECODE_CONFIG_PARAM, &param, sizeof param), 0u);
    ch().bUserReleaseFrame = 1;

    struct Step {
        const char* name;
        DEC_GROUP_HEAD group;
        uint32_t creates; // after the step
    };
    const Step steps[] = {
        {"non-key before any key frame is dropped", group(false, 2, 320, 240), 0},
        {"first key frame", group(true, 2, 320, 240), 1},
        {"non-key", group(false, 2, 320, 240), 1},
        {"same key frame", group(true, 2, 320, 240), 1},
        {"other reference count", group(true, 2, 320, 240, 3), 2},
        {"other size", group(true, 2, 640, 480, 3), 3},
        {"other type", group(true, 10, 640, 480, 3), 4},
        {"JPEG", group(true, 4, 640, 480), 5},
        {"smaller JPEG reuses the decoder", group(true, 4, 320, 240), 5},
        {"larger JPEG", group(true, 4, 800, 600), 6},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(feed(s.group), 0u) << s.name;
        EXPECT_EQ(creates(), s.creates) << s.name;
    }
    // A rebuild is announced to a receiver that keeps frames, and the old decoder goes first.
    EXPECT_EQ(CallbackLog::instance().size(), 6u);
    for (const Delivery& d : CallbackLog::instance().deliveries())
        EXPECT_EQ(d.retValue, AI_DECODE_NOTIFY_RESET);
    EXPECT_EQ(fakevdec::state().destroys, 5u);
    // What the last decoder was made with.
    const vDecodeParam& p = fakevdec::state().lastCreated;
    EXPECT_EQ(p.videoType, 4u);
    EXPECT_EQ(p.width, 800u);
    EXPECT_EQ(p.dstWidth, 800u);
    EXPECT_EQ(p.dstHeight, 600u);
    EXPECT_EQ(p.srcFrmRate, 0u) << "no frame rate for JPEG";
    EXPECT_EQ(p.bufNum, 5u);
    EXPECT_EQ(p.word33, 0x99u);
    EXPECT_EQ(p.bUserReleaseFrame, 1u);
    EXPECT_EQ(p.bDirect, 1u);
    // The video decoders took the stream's rate and the wanted rate.
    feed(group(true, 2, 320, 240));
    EXPECT_EQ(fakevdec::state().lastCreated.srcFrmRate, 25u);
    EXPECT_EQ(fakevdec::state().lastCreated.dstFrmRate, 12u);
}

TEST_F(DecoderRoutine, CreationFailuresAreMappedAndAnnounced)
{
    struct Case {
        int32_t library;
        uint32_t code;
    };
    const Case cases[] = {{512, AI_DECODE_ERR_TYPE_NOT_SUPPORT},
                          {513, AI_DECODE_ERR_OVER_MAX_SUPPORT},
                          {514, AI_DECODE_ERR_NO_RESOURCE},
                          {-1, AI_DECODE_ERR_CREATE_FAILED}};
    for (const Case& c : cases) {
        fakevdec::state().createResult = c.library;
        CallbackLog::instance().clear();
        EXPECT_EQ(feed(group(true, 2, 320, 240)), c.code) << c.library;
        EXPECT_EQ(ch().decoder, nullptr);
        EXPECT_EQ(ch().bWaitIFrame, 1u) << "waits for the next key frame";
        ASSERT_EQ(CallbackLog::instance().size(), 1u);
        EXPECT_EQ(CallbackLog::instance().deliveries()[0].retValue, c.code);
    }

    // Above the supported area the library is not asked at all.
    fakevdec::state().reset();
    AI_DECODE_PARAM param{};
    param.maxSupportWidth = 1920;
    param.maxSupportHeight = 1088;
    ASSERT_EQ(DspAiDecodeSetConfig(kChan, AI_DECODE_CONFIG_PARAM, &param, sizeof param), 0u);
    EXPECT_EQ(feed(group(true, 2, 4000, 3000)), AI_DECODE_ERR_OVER_MAX_SUPPORT);
    EXPECT_EQ(creates(), 0u);
    EXPECT_EQ(feed(group(true, 2, 720, 1, 1)), 0u) << "interlace 0 and a small picture decode";
    DEC_GROUP_HEAD interlaced = group(true, 2, 720, 576);
    interlaced.info.video.interlace = 1;
    EXPECT_EQ(feed(interlaced), AI_DECODE_ERR_INTERLACE);
}

// A key frame that does not tell its picture size is passed over without a notice (no
// resource or size verdict can be made of it); the next one that does decides.
TEST_F(DecoderRoutine, KeyFramesWithoutAPictureSizeWaitForOneThatTellsIt)
{
    fakevdec::state().createResult = 512;
    EXPECT_EQ(feed(group(true, 5, 0, 0)), 0u);
    EXPECT_EQ(feed(group(false, 5, 0, 0)), 0u);
    EXPECT_EQ(creates(), 0u);
    EXPECT_EQ(CallbackLog::instance().size(), 0u);
    EXPECT_EQ(feed(group(true, 5, 352, 288)), AI_DECODE_ERR_TYPE_NOT_SUPPORT);
    ASSERT_EQ(CallbackLog::instance().size(), 1u);
    EXPECT_EQ(CallbackLog::instance().deliveries()[0].retValue, AI_DECODE_ERR_TYPE_NOT_SUPPORT);
}

// Input the decoder refuses for what it is costs the stream up to its next key frame, whatever
// the wait setting: it is not offered again, and every frame lost is counted and told.
TEST_F(DecoderRoutine, RefusedInputIsDroppedAndCountedAndTheStreamWaitsForItsNextKeyFrame)
{
    ASSERT_EQ(feed(group(true, 2, 320, 240)), 0u);
    auto& fake = fakevdec::state();
    fake.inputResult = -1;
    LogCapture log;
    for (const uint32_t waitMs : {0u, 0xFFFFFFFFu, 300u}) {
        AI_DECODE_TIMEOUT_PARAM timeout{};
        timeout.inputWaitMs = waitMs;
        ASSERT_EQ(DspAiDecodeSetConfig(kChan, AI_DECODE_CONFIG_TIMEOUT, &timeout, sizeof timeout), 0u);
        ch().bWaitIFrame = 0;
        const size_t before = fake.inputs.size();
        const uint32_t resets = fake.resets;
        EXPECT_EQ(feed(group(false, 2, 320, 240)), 0u) << waitMs;
        EXPECT_EQ(fake.inputs.size() - before, 1u) << waitMs;
        EXPECT_EQ(fake.resets, resets + 1) << waitMs;
        EXPECT_EQ(ch().bWaitIFrame, 1u) << waitMs;
    }
    // After the reset the stream waits for its next key frame.
    fake.inputResult = 0;
    const size_t before = fake.inputs.size();
    feed(group(false, 2, 320, 240));
    EXPECT_EQ(fake.inputs.size(), before);
    feed(group(true, 2, 320, 240));
    EXPECT_EQ(fake.inputs.size(), before + 1);
    EXPECT_EQ(ch().framesDropped, 4u);
    EXPECT_TRUE(log.contains("chan 2 frame 0 dropped: refused by the decoder"));
    EXPECT_TRUE(log.contains("chan 2 2 more frames dropped: refused by the decoder"));
    EXPECT_TRUE(log.contains("chan 2 frame 0 dropped: waiting for a key frame"));
}

// The key frames of an H.264 stream whose sequence parameter set names a sample format other than
// 8-bit 4:2:0 (x264enc's High 4:4:4 Predictive at 10 bits when its caps name no format): such a
// set tells no picture size, and the drop of a key frame without one says what the decoder does
// not take; so does a refusal by the decoder, whether it makes no decoder for the stream or
// refuses its data. Another codec's refusal keeps its plain reason.
TEST_F(DecoderRoutine, ARefusedStreamOfASampleFormatTheDecoderDoesNotTakeIsDroppedNamingIt)
{
    auto& fake = fakevdec::state();
    LogCapture log;
    const auto keyFrame = [](uint32_t videoType, uint8_t chromaFormat, uint8_t bits, uint16_t side = 64,
                             uint8_t bypass = 0) {
        DEC_GROUP_HEAD g = group(true, videoType, side, side);
        g.info.video.sample_chroma = static_cast<uint8_t>(chromaFormat + 1);
        g.info.video.sample_bits = bits;
        g.info.video.sample_bypass = bypass;
        return g;
    };
    EXPECT_EQ(feed(keyFrame(2, 1, 10, 0)), 0u);
    EXPECT_TRUE(log.contains("chan 2 frame 0 dropped: 10-bit samples: the decoder takes 8-bit 4:2:0"));
    log.clear();
    // A lossless stream (x264 at -qp 0): 8-bit 4:2:0 whose set bypasses the transform.
    EXPECT_EQ(feed(keyFrame(2, 1, 8, 0, 1)), 0u);
    EXPECT_TRUE(log.contains("chan 2 frame 0 dropped: H.264 with lossless transform bypass is not decoded"));
    log.clear();
    fake.createResult = 512; // no decoder of the type
    EXPECT_EQ(feed(keyFrame(2, 3, 10)), AI_DECODE_ERR_TYPE_NOT_SUPPORT);
    EXPECT_TRUE(log.contains("chan 2 frame 0 dropped: 4:4:4 chroma, 10-bit samples: the decoder takes 8-bit 4:2:0"));

    fake.createResult = 0;
    fake.inputResult = -1; // the decoder refuses the data
    struct Case {
        uint32_t videoType;
        uint8_t chromaFormat;
        uint8_t bits;
        const char* reason;
    };
    const Case cases[] = {
        {2, 1, 10, "10-bit samples: the decoder takes 8-bit 4:2:0"}, {10, 3, 10, "refused by the decoder"},
        {2, 2, 8, "4:2:2 chroma: the decoder takes 8-bit 4:2:0"},    {2, 1, 8, "refused by the decoder"},
        {2, 0, 8, "monochrome: the decoder takes 8-bit 4:2:0"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(feed(keyFrame(c.videoType, c.chromaFormat, c.bits)), 0u) << c.reason;
        EXPECT_TRUE(log.contains(std::string("chan 2 frame 0 dropped: ") + c.reason)) << c.reason;
    }
}

// A decoder without room for a unit is offered it again as long as its pictures are taken out,
// however slowly a busy receiver takes them (here three pictures, 150 ms each), unless the
// channel's wait setting bounds the wait: then the unit is dropped, counted and told.
TEST_F(DecoderRoutine, AUnitWaitsForRoomWhileTheDecodersPicturesAreTaken)
{
    ASSERT_EQ(feed(group(true, 2, 64, 16)), 0u);
    auto& fake = fakevdec::state();
    CallbackLog::instance().setHook([](const Delivery&) { std::this_thread::sleep_for(150ms); });
    struct Case {
        uint32_t waitMs;
        bool taken;
    };
    const Case cases[] = {{0, true}, {0xFFFFFFFFu, true}, {100, false}};
    LogCapture log;
    uint32_t dropped = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waitMs);
        AI_DECODE_TIMEOUT_PARAM timeout{};
        timeout.inputWaitMs = c.waitMs;
        ASSERT_EQ(DspAiDecodeSetConfig(kChan, AI_DECODE_CONFIG_TIMEOUT, &timeout, sizeof timeout), 0u);
        ch().bWaitIFrame = 0;
        const uint32_t resets = fake.resets;
        size_t inputs = 0;
        {
            std::lock_guard lock(fake.mutex);
            DSP_VIDEO_DECODE_FRAME frame{};
            frame.width = frame.stride = 64;
            frame.height = 16;
            fake.ready.assign(3, frame);
            fake.roomWhenTaken = fake.taken + 3;
            inputs = fake.inputs.size();
        }
        EXPECT_EQ(feed(group(false, 2, 64, 16)), 0u);
        std::lock_guard lock(fake.mutex);
        EXPECT_GT(fake.noRoomAnswers, 0u);
        EXPECT_EQ(fake.inputs.size() - inputs, c.taken ? 1u : 0u);
        EXPECT_EQ(fake.resets, resets + (c.taken ? 0 : 1));
        EXPECT_EQ(ch().bWaitIFrame, c.taken ? 0u : 1u);
        dropped += c.taken ? 0 : 1;
        EXPECT_EQ(ch().framesDropped, dropped);
    }
    CallbackLog::instance().setHook(nullptr);
    EXPECT_TRUE(log.contains("chan 2 a frame given up after"));
    EXPECT_TRUE(log.contains("chan 2 frame 0 dropped: no room in the decoder within the channel's wait"));
}

// A JPEG decoder holds one picture, which the next is decoded over: each waits until the frame
// task has taken the one before. A poll that found the decoder empty while it was still decoding
// a picture, and answered only after the next picture had asked for room (as on a busy machine:
// here a poll looks 5 ms after it is made, decoding takes 10 ms, and an empty poll answers 20 ms
// after it looked), must not let the next picture in.
TEST_F(DecoderRoutine, EveryJpegPictureIsTakenBeforeTheNextReachesTheDecoder)
{
    auto& fake = fakevdec::state();
    fake.framePerInput = true;
    fake.pollMs = 5;
    fake.decodeMs = 10;
    fake.emptyPollMs = 20;
    constexpr uint32_t kPictures = 20;
    for (uint32_t i = 0; i < kPictures; ++i) {
        DEC_GROUP_HEAD g = group(true, 4, 64, 16);
        g.time_stamp = 1000 + 40 * i;
        g.frame_num = DEC_GROUP_COUNT_BIAS + i;
        ASSERT_EQ(feed(g), 0u);
    }
    const auto all = [](const auto& ds) { return ds.size() >= kPictures; };
    EXPECT_TRUE(CallbackLog::instance().waitFor(all, 60s)) << "a picture was lost";
    const auto ds = CallbackLog::instance().deliveries();
    ASSERT_EQ(ds.size(), kPictures);
    for (uint32_t i = 0; i < kPictures; ++i)
        EXPECT_EQ(ds[i].frame.frameNum, i);
}

TEST_F(DecoderRoutine, FramesFindTheirTimeEvenWhenTheDecoderIsQuick)
{
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(feedAndWaitForPoll(group(true, 2, 64, 16)));
    auto& fake = fakevdec::state();
    fake.framePerInput = true;
    fake.inputReturnMs = 20; // the frame is out before the input call returns
    constexpr uint32_t kGroups = 5;
    for (uint32_t i = 0; i < kGroups; ++i) {
        DEC_GROUP_HEAD g = group(false, 2, 64, 16);
        g.time_stamp = 500 + 40 * i;
        g.frame_num = DEC_GROUP_COUNT_BIAS + 70 + i;
        ASSERT_EQ(feed(g), 0u);
    }
    ASSERT_TRUE(CallbackLog::instance().waitFor([](const auto& ds) { return ds.size() >= kGroups; }, 60s));
    const auto ds = CallbackLog::instance().deliveries();
    for (uint32_t i = 0; i < kGroups; ++i) {
        EXPECT_EQ(ds[i].frame.timeStamp, 500 + 40 * i);
        EXPECT_EQ(ds[i].frame.frameNum, 70 + i);
        EXPECT_EQ(ds[i].frame.bStreamStart, i == 0 ? 1 : 0);
    }
    EXPECT_FALSE(log.contains("not find timeStamp"));
    // Without bUserReleaseFrame every frame goes back at once.
    EXPECT_EQ(fake.releases, kGroups);
}

// The end mark drains the decoder of the pictures it holds back; the end notice follows the
// last of them even with a slow consumer, and comes after a run of empty polls from a decoder
// that cannot say when it is empty.
TEST_F(DecoderRoutine, TheEndNoticeFollowsTheLastFrameTheEndMarkDrains)
{
    auto& fake = fakevdec::state();
    fake.framePerInput = true;
    fake.heldBack = 2;
    fake.slowCalls = true;
    constexpr uint32_t kGroups = 6;
    for (uint32_t i = 0; i < kGroups; ++i) {
        DEC_GROUP_HEAD g = group(i == 0, 2, 64, 16);
        g.time_stamp = 1000 + 40 * i;
        ASSERT_EQ(feed(g), 0u);
    }
    ASSERT_TRUE(CallbackLog::instance().waitFor([](const auto& ds) { return ds.size() >= kGroups - 2; }, 60s));
    // The decoder keeps the last two until it is told the stream ends (below); anything else
    // delivered meanwhile, however late, would stand out in the list checked after the end
    // notice (each picture once, in order, then the notice).
    EXPECT_EQ(CallbackLog::instance().deliveries().size(), kGroups - 2) << "two pictures held back";

    task_.reset(); // the demultiplexing task runs again
    DspAiDecodeSendMediaEnd(kChan);
    const auto ended = [](const auto& ds) { return !ds.empty() && ds.back().frame.bStreamEnd == 1; };
    ASSERT_TRUE(CallbackLog::instance().waitFor(ended, 60s));
    auto ds = CallbackLog::instance().deliveries();
    ASSERT_EQ(ds.size(), kGroups + 1);
    for (uint32_t i = 0; i < kGroups; ++i) {
        EXPECT_EQ(ds[i].frame.timeStamp, 1000 + 40 * i);
        EXPECT_EQ(ds[i].frame.bStreamEnd, 0);
    }
    EXPECT_EQ(fake.inputEnds, 1u);

    // A decoder that cannot drain: the notice comes after the empty polls all the same.
    CallbackLog::instance().clear();
    {
        std::lock_guard lock(fake.mutex);
        fake.endsStream = false;
        fake.ended = false;
    }
    const auto markedAt = std::chrono::steady_clock::now();
    DspAiDecodeSendMediaEnd(kChan);
    ASSERT_TRUE(CallbackLog::instance().waitFor(ended, 60s));
    EXPECT_GE(std::chrono::steady_clock::now() - markedAt, 200ms) << "each empty poll sleeps a millisecond";
    EXPECT_EQ(CallbackLog::instance().deliveries().size(), 1u);
}

// A decoder replaced in mid-stream is drained until the frame task has taken its last frame.
// One that never says so (nothing comes out of it any more) counts as empty after a run of
// empty polls, and the new decoder is made all the same.
TEST_F(DecoderRoutine, AReplacedDecoderThatNeverSaysItIsEmptyCountsAsEmptyAfterARunOfEmptyPolls)
{
    ASSERT_EQ(feed(group(true, 2, 320, 240)), 0u);
    auto& fake = fakevdec::state();
    {
        std::lock_guard lock(fake.mutex);
        fake.reportsEnd = false;
    }
    LogCapture log;
    ASSERT_EQ(feed(group(true, 2, 640, 480)), 0u);
    EXPECT_EQ(creates(), 2u);
    EXPECT_EQ(fake.inputEnds, 1u) << "the old decoder was told its stream ends";
    EXPECT_TRUE(log.contains("chan 2 decoder gave out nothing for 200 polls and no end: taken as empty"));
}

// The drain before a decoder is replaced waits as long as its pictures are being taken, however
// slowly (here six pictures held back for reordering, a second each at the receiver), and a
// long wait is told in the log.
TEST_F(DecoderRoutine, ALongDrainBeforeADecoderIsReplacedLosesNothingAndIsTold)
{
    auto& fake = fakevdec::state();
    fake.framePerInput = true;
    fake.heldBack = 6;
    constexpr uint32_t kGroups = 6;
    for (uint32_t i = 0; i < kGroups; ++i) {
        DEC_GROUP_HEAD g = group(i == 0, 2, 64, 16);
        g.time_stamp = 1000 + 40 * i;
        ASSERT_EQ(feed(g), 0u);
    }
    CallbackLog::instance().setHook([](const Delivery&) { std::this_thread::sleep_for(1s); });
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(feed(group(true, 2, 128, 16)), 0u);
    CallbackLog::instance().setHook(nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(creates(), 2u);
    const auto ds = CallbackLog::instance().deliveries();
    ASSERT_EQ(ds.size(), kGroups) << "every picture of the old decoder came out first";
    for (uint32_t i = 0; i < kGroups; ++i)
        EXPECT_EQ(ds[i].frame.timeStamp, 1000 + 40 * i);
    EXPECT_TRUE(log.contains("chan 2 the drain of the old decoder has waited 5 s for the decoder"));
}

// A decoder replaced in mid-stream that takes no end of its stream cannot be drained: the
// frames it holds go with it, counted as dropped and told.
TEST_F(DecoderRoutine, FramesLostWithADecoderThatCannotBeDrainedAreCounted)
{
    auto& fake = fakevdec::state();
    fake.framePerInput = true;
    {
        std::lock_guard lock(fake.mutex);
        fake.heldBack = 4;
        fake.endsStream = false;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        DEC_GROUP_HEAD g = group(i == 0, 2, 64, 16);
        g.time_stamp = 1000 + 40 * i;
        ASSERT_EQ(feed(g), 0u);
    }
    LogCapture log;
    ASSERT_EQ(feed(group(true, 2, 128, 16)), 0u);
    EXPECT_EQ(creates(), 2u);
    EXPECT_TRUE(log.contains("chan 2 4 frames dropped: the old decoder could not be drained"));
    EXPECT_EQ(ch().framesReceived, 5u);
    EXPECT_EQ(ch().framesDropped, 4u);
}

// A decoder made for the lower rate an analysis asked for (10 of the stream's 25 frames a
// second) passes over the rest by design: once the stream's end has come out of it they are
// counted as passed over, not dropped, and received = decoded + dropped + passed over. A
// decoder that gives no picture at all cannot have passed over more than its rate lets it:
// the rest were lost, and are dropped.
TEST_F(DecoderRoutine, FramesPassedOverAtTheRateAskedAddUpAtTheStreamsEnd)
{
    AI_DECODE_PARAM param{};
    param.fps = 10;
    ASSERT_EQ(DspAiDecodeSetConfig(kChan, AI_DECODE_CONFIG_PARAM, &param, sizeof param), 0u);
    auto& fake = fakevdec::state();
    fake.keepsOutputRate = true;
    struct Case {
        const char* what;
        bool decodes;
        uint32_t decoded;
        uint32_t dropped;
        uint32_t passedOver;
    };
    const Case cases[] = {
        {"every frame decoded, 10 of every 25 kept", true, 20, 0, 30},
        {"no picture given out", false, 0, 20, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.framePerInput = c.decodes;
        CallbackLog::instance().clear();
        for (uint32_t i = 0; i < 50; ++i) {
            DEC_GROUP_HEAD g = group(i % 25 == 0, 2, 64, 16);
            g.time_stamp = 1000 + 40 * i;
            ASSERT_EQ(feed(g), 0u);
        }
        task_.reset(); // the demultiplexing task runs again
        DspAiDecodeSendMediaEnd(kChan);
        ASSERT_TRUE(CallbackLog::instance().waitFor(
            [](const auto& ds) { return !ds.empty() && ds.back().frame.bStreamEnd == 1; }, 60s))
            << "no end notice";
        DSP_VCA_STREAM_STATUS status{};
        ASSERT_EQ(DspAiDecodeGetStreamStatus(kChan, &status), 0u);
        const DSP_VCA_STREAM_DECODE_STATUS& d = status.decodeStatus;
        EXPECT_EQ(d.vRecvStreamFrames, 50u);
        EXPECT_EQ(d.vDecodeStreamFrames, c.decoded);
        EXPECT_EQ(d.vDecErrCnt, c.dropped);
        EXPECT_EQ(d.vPassedOverFrames, c.passedOver);
        EXPECT_EQ(CallbackLog::instance().size(), c.decoded + 1);
        DspAiDecodeSendMediaInfo(kChan, nullptr); // the next stream
        task_ = std::make_unique<decode::MutexHold>(ch().muOnDownloadDecStream);
    }
}

TEST_F(DecoderRoutine, LostResourceTakesTheDecoderAwayWhileTheFrameTaskWaits)
{
    auto& fake = fakevdec::state();
    fake.slowCalls = true;
    constexpr uint32_t kRounds = 10;
    for (uint32_t i = 0; i < kRounds; ++i) {
        // A JPEG decoder needs no resource; a video stream after it is checked and refused.
        fake.resEnough = 1;
        ASSERT_NO_FATAL_FAILURE(feedAndWaitForPoll(group(true, 4, 320, 240)));
        fake.resEnough = 0;
        ASSERT_EQ(feed(group(true, 2, 320, 240)), AI_DECODE_ERR_NO_RESOURCE);
        EXPECT_EQ(ch().decoder, nullptr);
    }
    EXPECT_EQ(fake.destroys, kRounds);
    EXPECT_EQ(fake.staleCalls.load(), 0u);
}

TEST_F(DecoderRoutine, LentFramesStayWithTheReceiverUntilReleased)
{
    ch().bUserReleaseFrame = 1;
    ASSERT_NO_FATAL_FAILURE(feedAndWaitForPoll(group(true, 2, 64, 16)));
    auto& fake = fakevdec::state();
    fake.framePerInput = true;
    auto releases = [&] {
        std::lock_guard lock(fake.mutex);
        return fake.releases;
    };
    ASSERT_EQ(feed(group(false, 2, 64, 16)), 0u);
    ASSERT_TRUE(CallbackLog::instance().waitFor([](const auto& ds) { return ds.size() >= 2; }, 60s));
    EXPECT_EQ(CallbackLog::instance().deliveries()[0].retValue, AI_DECODE_NOTIFY_RESET);
    EXPECT_EQ(releases(), 0u) << "an accepted frame stays lent";

    // A refused frame goes back at once.
    CallbackLog::instance().setVerdict(1);
    ASSERT_EQ(feed(group(false, 2, 64, 16)), 0u);
    ASSERT_TRUE(CallbackLog::instance().waitFor([](const auto& ds) { return ds.size() >= 3; }, 60s));
    EXPECT_TRUE(waitUntil([&] { return releases() == 1u; }, 30s, "the refused frame going back"));
    EXPECT_EQ(releases(), 1u);
    CallbackLog::instance().setVerdict(0);

    LogCapture log;
    uint32_t chanWord = kChan;
    AI_RESULT_BACK_INFO info{};
    info.pResult = &chanWord;
    info.aiVcaType = static_cast<uint32_t>(-1); // no frame index: nothing to give back
    DspAiDecodeReleaseFrame(&info);
    EXPECT_EQ(releases(), 1u);
    info.aiVcaType = 0;
    DspAiDecodeReleaseFrame(&info);
    EXPECT_EQ(releases(), 2u);
    EXPECT_TRUE(log.contains("chan 2 DspVideoDecodeReleaseFrame success"));
    DspAiDecodeReleaseFrame(nullptr);
    info.pResult = nullptr;
    DspAiDecodeReleaseFrame(&info);
    chanWord = 8;
    info.pResult = &chanWord;
    DspAiDecodeReleaseFrame(&info);
    EXPECT_EQ(releases(), 2u);
    EXPECT_EQ(log.count("param error pAiResultBackInfo"), 2u);
    EXPECT_TRUE(log.contains("param error decodeChan:8 error"));
}

// A picture channel fetches and delivers each frame inside the decoder routine, with the
// input's parameter record.
class PictureRoutine : public ::testing::Test {
protected:
    static constexpr uint32_t kPicChan = 5;

    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        fakevdec::state().reset();
        CallbackLog::instance().clear();
        AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_VIDEO_PIC, 5, 64 * 1024);
        ASSERT_EQ(DspAiDecodeOpen(kPicChan, &open), 0u);
        param_.magicNum = AI_DECODE_PICTURE_MAGIC;
    }
    void TearDown() override { DspAiDecodeClose(kPicChan); }

    uint32_t feed(DEC_GROUP_HEAD g)
    {
        uint8_t data[4] = {0xFF, 0xD8, 0xFF, 0xD9};
        AI_DECODE_INPUT in{};
        in.pData = data;
        in.dataLen = sizeof data;
        in.pParam = &param_;
        in.paramLen = sizeof param_;
        decode::MutexHold hold(chanCtrl(kPicChan).muOnDownloadDecStream);
        return DspAiDecodeVideoGroup(kPicChan, &g, &in);
    }

    AI_INPUT_DATA_PARAM param_{};
};

TEST_F(PictureRoutine, DeliversEachPictureAtOnceOrTheFetchFailure)
{
    auto& fake = fakevdec::state();
    fake.framePerInput = true;
    ASSERT_EQ(feed(group(true, 4, 64, 16)), 0u);
    auto ds = CallbackLog::instance().deliveries();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].dataType, static_cast<uint32_t>(AI_ANALYZE_VIDEO_PIC));
    EXPECT_EQ(ds[0].retValue, 0u);
    EXPECT_TRUE(ds[0].hasParam);
    EXPECT_EQ(ds[0].frame.pixelFormat, 15u);
    EXPECT_EQ(ds[0].frame.width, 64u);
    EXPECT_EQ(fake.releases, 1u);

    fake.framePerInput = false;
    EXPECT_EQ(feed(group(true, 4, 64, 16)), 0xFFFFFFFFu);
    ds = CallbackLog::instance().deliveries();
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[1].retValue, 0xFFFFFFFFu);
    EXPECT_TRUE(ds[1].hasParam);
    EXPECT_EQ(fake.resets, 1u);
}

// The JPEG decoder makes a picture up to 4096 x 4096 at its own size, whatever size the
// channel asks for: the frame's rectangle is then the whole picture, not the size asked.
TEST_F(PictureRoutine, APictureKeptAtItsOwnSizeFillsItsFrame)
{
    AI_DECODE_PARAM param{};
    param.maxWidth = 32;
    param.maxHeight = 8;
    param.bNoNeedBlackSide = 1;
    param.bNoNeedEqualRation = 1;
    ASSERT_EQ(DspAiDecodeSetConfig(kPicChan, AI_DECODE_CONFIG_PARAM, &param, sizeof param), 0u);
    fakevdec::state().framePerInput = true;
    ASSERT_EQ(feed(group(true, 4, 64, 16)), 0u);
    const auto ds = CallbackLog::instance().deliveries();
    ASSERT_EQ(ds.size(), 1u);
    const DSP_VCA_PROC_BUF& f = ds[0].frame;
    EXPECT_EQ(f.width, 64u);
    EXPECT_EQ(f.height, 16u);
    EXPECT_EQ(f.videoRect.xPos, 0);
    EXPECT_EQ(f.videoRect.yPos, 0);
    EXPECT_EQ(f.videoRect.width, 64u);
    EXPECT_EQ(f.videoRect.height, 16u);
}

TEST_F(PictureRoutine, HugePicturesAreScaledIntoTheChannelsOwnMemory)
{
    AI_DECODE_PARAM param{};
    param.maxWidth = 1920;
    param.maxHeight = 1080;
    ASSERT_EQ(DspAiDecodeSetConfig(kPicChan, AI_DECODE_CONFIG_PARAM, &param, sizeof param), 0u);
    auto& fake = fakevdec::state();
    fake.framePerInput = true;
    ASSERT_EQ(feed(group(true, 4, 5000, 3000)), 0u);
    EXPECT_EQ(fake.lastCreated.bDirect, 0u);
    const DSP_VCA_MEM_INFO& scale = chanCtrl(kPicChan).scaleMem;
    ASSERT_NE(scale.pVirAddr, nullptr);
    EXPECT_STREQ(scale.memName, "VdecScaleMem5");
    EXPECT_EQ(scale.memSize, 1920u * 1080 * 3 / 2);

    const auto ds = CallbackLog::instance().deliveries();
    ASSERT_EQ(ds.size(), 1u);
    const DSP_VCA_PROC_BUF& f = ds[0].frame;
    EXPECT_EQ(f.width, 1920u);
    EXPECT_EQ(f.stride, 1920u);
    EXPECT_EQ(f.height, 1080u);
    EXPECT_EQ(f.pDataVir[0], scale.pVirAddr);
    EXPECT_EQ(static_cast<uint8_t*>(f.pDataVir[1]), static_cast<uint8_t*>(scale.pVirAddr) + 1920 * 1080);
    EXPECT_EQ(f.pDataPhy[0], scale.pPhyAddr);
    EXPECT_EQ(f.videoRect.width, 1920u) << "scaled into the whole frame, and so told";
    EXPECT_EQ(f.videoRect.height, 1080u);
    EXPECT_EQ(fake.releases, 1u) << "the decoder's own frame goes back";

    // A picture the decoder takes directly gives the scale memory back with the decoder.
    ASSERT_EQ(feed(group(true, 4, 640, 480)), 0u);
    EXPECT_EQ(fake.lastCreated.bDirect, 1u);
    EXPECT_EQ(chanCtrl(kPicChan).scaleMem.pVirAddr, nullptr);
}

} // namespace
