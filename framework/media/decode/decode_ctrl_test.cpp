// Decode channels: taking and giving back, opening with their buffers, reopening, closing,
// and configuration.
#include <gtest/gtest.h>

#include "decode_fake_vdec.h"
#include "decode_locks.h"
#include "decode_test_support.h"
#include "decode_video.h"
#include "log_capture.h"
#include "plt_emu.h"

using namespace decodetest;

namespace {

// These tests call the channel functions directly and then read each channel's record in the
// control block through chanCtrl, so both return codes and stored state are checked. Setup must
// start decode control before anything touches a record, and it clears the fake decoder's state so
// that its counters begin at zero for each test. Heap balance is judged from snapshots of the
// emulated platform's memory counters, and refusals from captured log text. Teardown puts back
// whatever a test left open or taken, including after an ASSERT that ended it early.
class DecodeChannels : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startDecodeControl());
        fakevdec::state().reset();
    }
    void TearDown() override
    {
        // Open and taken are tested separately because most tests here open a channel without
        // taking it first. Closing comes before giving back, so a channel that is both has its
        // buffers released while it is still taken.
        for (uint32_t chan = 0; chan < decode::kChanCount; ++chan) {
            if (chanCtrl(chan).bOpen != 0)
                DspAiDecodeClose(chan);
            if (chanCtrl(chan).bUsed != 0)
                DspAiDecodeDeQueueChan(chan);
        }
    }
};

PLT_EMU_MEM_STATS memStats()
{
    PLT_EMU_MEM_STATS stats{};
    plt_emu_mem_stats(&stats);
    return stats;
}

TEST_F(DecodeChannels, TakesTheLowestFreeChannelUntilAllEightAreTaken)
{
    // 99 is no valid channel number, so the first pass cannot succeed on a leftover value.
    uint32_t chan = 99;
    for (uint32_t expected = 0; expected < 8; ++expected) {
        ASSERT_EQ(DspAiDecodeQueueChan(&chan), 0u);
        EXPECT_EQ(chan, expected);
    }
    EXPECT_EQ(DspAiDecodeQueueChan(&chan), 0xFFFFFFFFu);

    // With all eight taken, 5 becomes the only free number, so the next take has to return it.
    EXPECT_EQ(DspAiDecodeDeQueueChan(5), 0u);
    ASSERT_EQ(DspAiDecodeQueueChan(&chan), 0u);
    EXPECT_EQ(chan, 5u);
}

TEST_F(DecodeChannels, RefusesBadNumbersAndChannelsNotTaken)
{
    LogCapture log;
    EXPECT_EQ(DspAiDecodeQueueChan(nullptr), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeDeQueueChan(8), AI_DECODE_ERR_PARAM);
    // Two refusals are told apart: 8 is out of range and gives the parameter error, while 3 is a
    // valid number that nobody has taken and gives 0xFFFFFFFF.
    EXPECT_EQ(DspAiDecodeDeQueueChan(3), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("decodeChan 3 not enable"));
    EXPECT_EQ(chanCtrl(3).bUsed, 0u);

    AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 1);
    EXPECT_EQ(DspAiDecodeOpen(8, &open), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeOpen(0, nullptr), AI_DECODE_ERR_PARAM);
    EXPECT_EQ(DspAiDecodeSetConfig(8, AI_DECODE_CONFIG_RESET, nullptr, 0), AI_DECODE_ERR_PARAM);
    DspAiDecodeClose(8);
    DspAiDecodeClose(2); // not open: logged, nothing else
    EXPECT_TRUE(log.contains("decodeChan:2 not open"));
}

TEST_F(DecodeChannels, OpenGivesEachKindOfChannelItsBuffers)
{
    struct Case {
        const char* name;
        uint32_t dataType;
        uint32_t bufSize;
        uint32_t priority;
        uint32_t orgSize, orgLen, priSize, tempSize, decSize;
    };
    // A bufSize of 0 asks for the default. A stream's memory is its ring length plus 65536 spare
    // bytes: 4194304 + 65536 = 4259840, and 100000 + 65536 = 165536. Pictures get no spare, so
    // orgSize equals orgLen, and they have a temporary buffer in place of the decode buffer.
    const Case cases[] = {
        {"stream, default", AI_ANALYZE_BIT_STREAM, 0, 0, 4259840, 4194304, 0, 0, 2097152},
        {"stream, sized", AI_ANALYZE_BIT_STREAM, 100000, 0, 165536, 100000, 0, 0, 2097152},
        {"picture with priority, default", AI_ANALYZE_VIDEO_PIC, 0, 1, 4195328, 4195328, 4195328, 2098176, 0},
        {"picture, sized", AI_ANALYZE_VIDEO_PIC, 300000, 0, 300000, 300000, 0, 300000, 0},
    };
    for (const Case& c : cases) {
        AI_DECODE_OPEN_PARAM open = openParam(c.dataType, 0x5A5A0000u + c.bufSize, c.bufSize);
        open.bNeedPriorityBuf = c.priority;
        ASSERT_EQ(DspAiDecodeOpen(1, &open), 0u) << c.name;
        const AI_DECODE_CHAN_CTRL& ch = chanCtrl(1);
        const bool picture = c.dataType == AI_ANALYZE_VIDEO_PIC;
        EXPECT_EQ(ch.bOpen, 1u) << c.name;
        EXPECT_EQ(ch.bDecodePic, picture ? 1u : 0u) << c.name;
        EXPECT_EQ(ch.bSyncDecode, picture ? 1u : 0u) << c.name;
        EXPECT_EQ(ch.orgBuf.mem.memSize, c.orgSize) << c.name;
        EXPECT_EQ(ch.orgBuf.bufLen, c.orgLen) << c.name;
        EXPECT_EQ(ch.decPriBuf.mem.memSize, c.priSize) << c.name;
        EXPECT_EQ(ch.decPriBuf.bufLen, c.priSize) << c.name;
        EXPECT_EQ(ch.decTempBuf.memSize, c.tempSize) << c.name;
        EXPECT_EQ(ch.decBuf.memSize, c.decSize) << c.name;
        EXPECT_EQ(ch.audioBuf.memSize, picture ? 0u : 2048u) << c.name;
        EXPECT_EQ(ch.privtBuf.memSize, picture ? 0u : 21676u) << c.name;
        // Both sides are booleans: the block must exist for a stream and must be absent for a
        // picture.
        EXPECT_EQ(ch.thirdIpc.pBlockVir != nullptr, !picture) << c.name;
        // The user data is the channel's own copy.
        ASSERT_NE(ch.pUserData, nullptr) << c.name;
        EXPECT_NE(ch.pUserData, open.pUserData) << c.name;
        EXPECT_EQ(*static_cast<uint32_t*>(ch.pUserData), 0x5A5A0000u + c.bufSize) << c.name;
        // Closing here makes the next case a first open of channel 1, not a reopen.
        DspAiDecodeClose(1);
    }
}

TEST_F(DecodeChannels, OpeningTwiceReopensWithFreshBuffersAndCloseFreesEverything)
{
    const PLT_EMU_MEM_STATS before = memStats();
    AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 7);
    ASSERT_EQ(DspAiDecodeOpen(4, &open), 0u);
    const PLT_EMU_MEM_STATS once = memStats();
    // Dirty values are planted so that the zeros checked after the second open prove the record
    // was reset.
    chanCtrl(4).writeIdx = 1234;
    chanCtrl(4).bStreamStart = 1;

    LogCapture log;
    open = openParam(AI_ANALYZE_BIT_STREAM, 8);
    ASSERT_EQ(DspAiDecodeOpen(4, &open), 0u);
    EXPECT_TRUE(log.contains("decodeChan:4 been open"));
    const PLT_EMU_MEM_STATS twice = memStats();
    // Equal block counts mean the first open's buffers were freed; a leak would leave the second
    // set on top of them.
    EXPECT_EQ(twice.poolBlocks, once.poolBlocks);
    EXPECT_EQ(twice.systemBlocks, once.systemBlocks);
    EXPECT_EQ(chanCtrl(4).writeIdx, 0u);
    EXPECT_EQ(chanCtrl(4).bStreamStart, 0u);
    EXPECT_EQ(*static_cast<uint32_t*>(chanCtrl(4).pUserData), 8u);

    DspAiDecodeClose(4);
    const PLT_EMU_MEM_STATS after = memStats();
    EXPECT_EQ(after.poolBlocks, before.poolBlocks);
    EXPECT_EQ(after.systemBlocks, before.systemBlocks);
    EXPECT_EQ(chanCtrl(4).bOpen, 0u);
    EXPECT_EQ(chanCtrl(4).pUserData, nullptr);
}

TEST_F(DecodeChannels, ClosingFreesTheDecoderAndMarksChannelsWithoutResource)
{
    for (uint32_t chan : {0u, 1u, 2u}) {
        AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, chan);
        ASSERT_EQ(DspAiDecodeOpen(chan, &open), 0u);
    }
    // Channel 0 decodes; channel 1 was refused the resource; channel 2 has it.
    DspAiDecodeSendMediaInfo(0, nullptr);
    {
        // The inner scope ends the hold on the mutex before the channel is closed below.
        AI_DECODE_CHAN_CTRL& ch = chanCtrl(0);
        decode::MutexHold hold(ch.muOnDownloadDecStream);
        DEC_GROUP_HEAD g = groupHead(DEC_PIC_MODE_KEY, 0, {8});
        AI_DECODE_INPUT in{};
        uint8_t data[8] = {0, 0, 0, 1, 0x65, 1, 2, 3};
        in.pData = data;
        in.dataLen = sizeof data;
        ASSERT_EQ(DspAiDecodeVideoGroup(0, &g, &in), 0u);
        ASSERT_NE(ch.decoder, nullptr);
    }
    // The flags are set by hand, so a mark found later on channel 1 can only come from closing
    // channel 0.
    chanCtrl(1).bResEnough = 0;
    chanCtrl(1).bReCheckRes = 0;
    chanCtrl(2).bResEnough = 1;
    chanCtrl(2).bReCheckRes = 0;

    DspAiDecodeClose(0);
    // Channels 1 and 2 never decoded and hold no decoder, so exactly one destroy is expected.
    EXPECT_EQ(fakevdec::state().destroys, 1u);
    EXPECT_EQ(chanCtrl(0).decoder, nullptr);
    // Only an open channel with bResEnough at 0 is marked: channel 1 qualifies, channel 2 already
    // has the resource, and channel 3 fails on bOpen.
    EXPECT_EQ(chanCtrl(1).bReCheckRes, 1u);
    EXPECT_EQ(chanCtrl(2).bReCheckRes, 0u);
    EXPECT_EQ(chanCtrl(3).bReCheckRes, 0u); // not open
}

TEST_F(DecodeChannels, ConfigurationByType)
{
    AI_DECODE_OPEN_PARAM open = openParam(AI_ANALYZE_BIT_STREAM, 1);
    ASSERT_EQ(DspAiDecodeOpen(6, &open), 0u);
    AI_DECODE_CHAN_CTRL& ch = chanCtrl(6);

    // Value initialisation zeroes the fields not set below, and the memcmp covers the whole
    // record, not just the three that are.
    AI_DECODE_PARAM param{};
    param.minWidth = 640;
    param.fps = 12;
    param.word11 = 0x11;
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_PARAM, &param, sizeof param), 0u);
    EXPECT_EQ(std::memcmp(&ch.decodeParam, &param, sizeof param), 0);
    // A short buffer clears the record.
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_PARAM, &param, 71), 0xFFFFFFFFu);
    const AI_DECODE_PARAM zero{};
    EXPECT_EQ(std::memcmp(&ch.decodeParam, &zero, sizeof zero), 0);

    AI_DECODE_TIMEOUT_PARAM timeout{};
    timeout.inputWaitMs = 300;
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_TIMEOUT, &timeout, sizeof timeout), 0u);
    EXPECT_EQ(ch.timeoutParam.inputWaitMs, 300u);
    // A null pointer is refused even with a nonzero length, and the refusal also wipes the 300
    // stored just before.
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_TIMEOUT, nullptr, 32), 0xFFFFFFFFu);
    EXPECT_EQ(ch.timeoutParam.inputWaitMs, 0u);

    uint32_t mode = 15;
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_MODE, &mode, sizeof mode), 0u);
    EXPECT_EQ(ch.curParam.dstFrmRate, 15u);
    EXPECT_EQ(ch.curParam.srcFrmRate, 0u);
    // An ordinary rate such as 15 goes to dstFrmRate alone and leaves srcFrmRate at 0, whereas all
    // ones is written to both.
    mode = 0xFFFFFFFFu;
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_MODE, &mode, sizeof mode), 0u);
    EXPECT_EQ(ch.curParam.dstFrmRate, 0xFFFFFFFFu);
    EXPECT_EQ(ch.curParam.srcFrmRate, 0xFFFFFFFFu);
    // Zeroed by hand because the previous step already left all ones; otherwise the fallback after
    // the 3-byte call could not be seen. Unlike the other two records, a refused mode falls back
    // to all ones, not to zero.
    ch.curParam.dstFrmRate = ch.curParam.srcFrmRate = 0;
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_MODE, &mode, 3), 0xFFFFFFFFu);
    EXPECT_EQ(ch.curParam.dstFrmRate, 0xFFFFFFFFu);
    EXPECT_EQ(ch.curParam.srcFrmRate, 0xFFFFFFFFu);

    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_RESET, nullptr, 0), 0u);
    // The buffer is valid here, so the refusal is due to the type number 5.
    EXPECT_EQ(DspAiDecodeSetConfig(6, 5, &mode, sizeof mode), 0xFFFFFFFFu);

    // Closing clears the parameters and the wait policy.
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_PARAM, &param, sizeof param), 0u);
    // Both records were cleared by the refused calls above, so they are filled again; without that
    // the zeros after closing would prove nothing.
    EXPECT_EQ(DspAiDecodeSetConfig(6, AI_DECODE_CONFIG_TIMEOUT, &timeout, sizeof timeout), 0u);
    DspAiDecodeClose(6);
    // ch refers to the slot in the control block, which can still be read after the channel is
    // closed.
    EXPECT_EQ(std::memcmp(&ch.decodeParam, &zero, sizeof zero), 0);
    EXPECT_EQ(ch.timeoutParam.inputWaitMs, 0u);
}

} // namespace
