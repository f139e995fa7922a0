// Decode channels: the decode-resource account, creation and teardown, refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "plt_emu.h"
#include "vdec_test_support.h"
#include "vdec_wrap.h"

namespace {

using vdectest::videoParam;

// Two full-HD streams' worth before the halving is 188,006,400, which fits in 32 bits. Six times
// the result is 564,019,200, exactly the default total, so the tests can work at the very edge of
// the account.
constexpr uint32_t kNeed1080p30 = 30u * (1920u * 1088u * 3u) / 2u; // 94,003,200

// Each test starts from a freshly started library, because the decode-resource account is shared
// by all channels and one test's bookings would shift the next one's answers. Leaks are caught in
// two ways: fits() asks the account whether a booking came back, and memory() counts the
// platform's blocks still held. The log member is built before SetUp runs, so it is in place when
// the library starts.
class VdecChannel : public ::testing::Test {
protected:
    void SetUp() override { vdectest::startLibrary(); }

    uint32_t fits(const vDecodeParam& p)
    {
        // The seed 7 is neither of the two answers, so a call that returned 0 without writing the
        // status would fail a comparison with 0 as well as one with 1.
        uint32_t status = 7;
        EXPECT_EQ(DspVideoResEnough(&p, &status), 0);
        return status;
    }

    PLT_EMU_MEM_STATS memory()
    {
        // This is a snapshot by value, so a test can hold one from before a channel was opened and
        // compare it with one taken later.
        PLT_EMU_MEM_STATS stats{};
        plt_emu_mem_stats(&stats);
        return stats;
    }

    LogCapture log;
};

TEST_F(VdecChannel, SixFullHdStreamsFitAndTheSeventhIsRefusedUntilOneCloses)
{
    std::array<DSP_VIDEO_DECODE_HANDLE*, 6> channels{};
    const vDecodeParam p = videoParam(2, 1920, 1088, 1920, 1088);
    for (auto& channel : channels) {
        // The question comes before each creation since each creation books 94,003,200. The sixth
        // stream asks with 470,016,000 in use and brings the sum to exactly the total, so equality
        // must still count as fitting.
        ASSERT_EQ(fits(p), 1u);
        ASSERT_EQ(DspVideoDecodeCreate(&p, &channel), 0);
        ASSERT_NE(channel, nullptr);
    }
    EXPECT_EQ(fits(p), 0u);
    // The handle starts as a non-null dummy, so finding nullptr afterwards proves that the failed
    // creation wrote it.
    DSP_VIDEO_DECODE_HANDLE* seventh = reinterpret_cast<DSP_VIDEO_DECODE_HANDLE*>(1);
    EXPECT_EQ(DspVideoDecodeCreate(&p, &seventh), VDEC_ERR_RES_NOT_ENOUGH);
    EXPECT_EQ(seventh, nullptr);
    // The logged use must still be six shares: a refused stream may not add its own need to the
    // account.
    EXPECT_TRUE(log.contains("decRes not enough needDecRes:94003200,usedVdecRes:564019200,totalVdecRes:564019200"));

    // Closing one channel gives its share back: the others' recheck now finds room.
    DspVideoDecodeDestroy(channels[0]);
    EXPECT_EQ(fits(p), 1u);
    ASSERT_EQ(DspVideoDecodeCreate(&p, &channels[0]), 0);
    // Slot 0 holds the reopened channel by now, so this loop closes six live channels and none
    // twice.
    for (auto* channel : channels)
        DspVideoDecodeDestroy(channel);
    EXPECT_EQ(memory().poolBlocks, 0u);
}

TEST_F(VdecChannel, ResourceNeedFollowsSizeRateAndTotal)
{
    struct Case {
        const char* what;
        uint32_t width, height, srcRate, ability, expected;
    };
    // Only the account is asked here and no channel is opened, so nothing is in use and each row
    // compares one need with one total. For the rounding row the need is 93,312,000; counting 1088
    // rows would make it 94,003,200 and refuse it. The last row needs 24,159,191,040, while
    // multiplying out in 32 bits before the halving would leave 536,870,912, which would seem to
    // fit the default 564,019,200.
    const Case cases[] = {
        {"one full-HD stream in a total of exactly its need", 1920, 1088, 30, kNeed1080p30, 1},
        {"one byte short", 1920, 1088, 30, kNeed1080p30 - 1, 0},
        {"31 fps needs twice as much", 1920, 1088, 31, kNeed1080p30, 0},
        {"31 fps in twice the need", 1920, 1088, 31, 2 * kNeed1080p30, 1},
        {"a rate that is negative as a signed value counts as 30", 1920, 1088, 0xFFFFFFFFu, kNeed1080p30, 1},
        {"the coded size counts, not a rounded one", 1920, 1080, 30, 30u * 1920u * 1080u * 3u / 2u, 1},
        {"ability 0 restores the default total", 1920, 1088, 30, 0, 1},
        {"a need beyond 32 bits does not wrap into the budget", 16384, 16384, 60, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The total has to be set before the question, and it stays set for later calls, which is
        // why the rows that rely on the default pass 0 themselves.
        DspVideoDecodeSetAbility(c.ability);
        EXPECT_EQ(fits(videoParam(2, c.width, c.height, c.width, c.height, c.srcRate)), c.expected);
    }
    // The total is logged in hexadecimal: 219e4000 is 564,019,200.
    EXPECT_TRUE(log.contains("decode ability totalVdecRes:219e4000,ability:0"));

    uint32_t status = 0;
    const vDecodeParam empty = videoParam(2, 0, 1080, 0, 0);
    // An empty size is an error of the call, not an answer of "does not fit": the result is -1 and
    // the status is not looked at.
    EXPECT_EQ(DspVideoResEnough(&empty, &status), -1);
    EXPECT_TRUE(log.contains("DspVideoResEnough w:0,h:1080"));
    EXPECT_EQ(DspVideoResEnough(nullptr, &status), -1);
    EXPECT_EQ(DspVideoResEnough(&empty, nullptr), -1);
}

TEST_F(VdecChannel, UnsupportedTypesAreRefusedAndGiveTheirBookingBack)
{
    // The total is 4,561,920, exactly one such stream. A single booking left behind by a refused
    // creation would make the next fits() answer 0.
    DspVideoDecodeSetAbility(30u * 352u * 288u * 3u / 2u); // room for one CIF stream only
    // 0 and 11 lie just outside the 1..10 of the parameter record; the others are inside it but
    // have no decoder here.
    for (uint32_t type : {0u, 3u, 5u, 6u, 7u, 8u, 9u, 11u}) {
        SCOPED_TRACE(type);
        log.clear();
        DSP_VIDEO_DECODE_HANDLE* channel = reinterpret_cast<DSP_VIDEO_DECODE_HANDLE*>(1);
        const vDecodeParam p = videoParam(type, 352, 288, 352, 288);
        EXPECT_EQ(DspVideoDecodeCreate(&p, &channel), VDEC_ERR_TYPE_NOT_SUPPORTED);
        EXPECT_EQ(channel, nullptr);
        EXPECT_TRUE(log.contains("error videoType:" + std::to_string(type)));
        // The refusal comes with the type error and not with a shortage in each round, which also
        // shows that the round before gave its share back.
        EXPECT_EQ(fits(p), 1u);
    }
    EXPECT_EQ(memory().poolBlocks, 0u);
    EXPECT_EQ(memory().systemBlocks, 0u);
}

TEST_F(VdecChannel, CreationRefusesMissingArgumentsAndEmptySizes)
{
    DSP_VIDEO_DECODE_HANDLE* channel = nullptr;
    const vDecodeParam p = videoParam(2, 320, 240, 320, 240);
    EXPECT_EQ(DspVideoDecodeCreate(nullptr, &channel), -1);
    EXPECT_EQ(DspVideoDecodeCreate(&p, nullptr), -1);
    EXPECT_TRUE(log.contains("param error pVdecParam:"));

    const vDecodeParam noHeight = videoParam(2, 320, 0, 320, 240);
    // A height of 0 is caught while the need is worked out, so the failure shows up in the
    // resource lines of the log.
    EXPECT_EQ(DspVideoDecodeCreate(&noHeight, &channel), -1);
    EXPECT_TRUE(log.contains("DspVideoGetRes w:320,h:0"));
    EXPECT_TRUE(log.contains("DspVideoCalDecRes error"));

    // A failing platform step after the booking leaves nothing behind.
    DspVideoDecodeSetAbility(30u * 320u * 240u * 3u / 2u);
    // The coded size is valid, so the booking succeeds; the 0 x 0 output then makes the raw
    // channel's creation fail. The total of 3,456,000 has room for this one stream alone, so the
    // fits() below sees whether the booking was undone.
    const vDecodeParam noOutput = videoParam(2, 320, 240, 0, 0);
    EXPECT_NE(DspVideoDecodeCreate(&noOutput, &channel), 0);
    EXPECT_EQ(channel, nullptr);
    EXPECT_TRUE(log.contains("plt_enc_createRawChn err"));
    EXPECT_EQ(fits(p), 1u);
    EXPECT_EQ(memory().poolBlocks, 0u);
    EXPECT_EQ(memory().systemBlocks, 0u);

    // Destroy has no result to check, so the log line is what shows that a null handle was
    // noticed.
    DspVideoDecodeDestroy(nullptr);
    EXPECT_TRUE(log.contains("param error pDecodeHandle:"));
}

TEST_F(VdecChannel, SmartStreamsGetThreeReferencesAndSmallStreamsAFullCifBuffer)
{
    struct Case {
        uint32_t refNum, smart, passed;
    };
    // With the smart flag set, 0 and 1 references are raised to 3 while 2 stays 2. Without the
    // flag the number passes through unchanged, even 0.
    for (const Case& c : {Case{0, 1, 3}, Case{1, 1, 3}, Case{2, 1, 2}, Case{0, 0, 0}, Case{1, 0, 1}}) {
        // The first two cases log the same text, so without clearing, the second would pass on the
        // line of the first.
        log.clear();
        vDecodeParam p = videoParam(10, 176, 144, 176, 144);
        p.refNum = c.refNum;
        p.bSmartStream = c.smart;
        DSP_VIDEO_DECODE_HANDLE* channel = nullptr;
        ASSERT_EQ(DspVideoDecodeCreate(&p, &channel), 0);
        EXPECT_TRUE(log.contains("refNum " + std::to_string(c.passed) + ", bSmartStream " + std::to_string(c.smart)))
            << c.refNum << " " << c.smart;
        DspVideoDecodeDestroy(channel);
    }

    // 176 x 144 takes far less than 152,064 bytes, yet its stream buffer holds that many: the
    // key frame followed by zero bytes up to that size is taken, one byte more is not.
    const vDecodeParam p = videoParam(10, 176, 144, 176, 144);
    DSP_VIDEO_DECODE_HANDLE* channel = nullptr;
    ASSERT_EQ(DspVideoDecodeCreate(&p, &channel), 0);
    std::vector<uint8_t> unit = vdectest::readAccessUnits("h265_176x144.h265", "h265_176x144.packets").at(0).bytes;
    // 152,064 is 352 x 288 x 3 / 2, against 38,016 for a 176 x 144 picture. The padding follows a
    // real key frame because the data must still hold something the decoder accepts.
    unit.resize(152064, 0);
    log.clear();
    EXPECT_EQ(DspVideoDecodeInputData(channel, unit.data(), static_cast<uint32_t>(unit.size()), 1, 1), 0);
    unit.push_back(0);
    // A unit larger than the whole buffer gives -1 and not VDEC_ERR_NO_ROOM, since offering it
    // again could never help.
    EXPECT_EQ(DspVideoDecodeInputData(channel, unit.data(), static_cast<uint32_t>(unit.size()), 2, 1), -1);
    EXPECT_TRUE(log.contains("plt_dec_sendStream err:0xa001000a"));
    DspVideoDecodeDestroy(channel);
}

TEST_F(VdecChannel, ReopeningAChannelStartsCleanAndConfigurationIsAccepted)
{
    const vDecodeParam p = videoParam(2, 320, 240, 320, 240);
    // The counts are compared with this starting point after each round, so a block lost in the
    // first round is not hidden by the second.
    const PLT_EMU_MEM_STATS before = memory();
    for (int round = 0; round < 2; ++round) {
        DSP_VIDEO_DECODE_HANDLE* channel = nullptr;
        ASSERT_EQ(DspVideoDecodeCreate(&p, &channel), 0);
        EXPECT_TRUE(log.contains("bCreateSuccess 1 bBindMode 1"));
        EXPECT_EQ(DspVideoDecodeConfig(channel, &p), 0);
        DspVideoDecodeReset(channel);
        DSP_VIDEO_DECODE_FRAME frame{};
        // No data has been sent, so there is no frame to take; the call comes back with -1 and the
        // platform's error lands in the log.
        EXPECT_EQ(DspVideoDecodeGetFrame(channel, &frame), -1);
        EXPECT_TRUE(log.contains("plt_enc_getRaw err:0xa0010007"));
        DspVideoDecodeDestroy(channel);
        EXPECT_TRUE(log.contains("DspVideoDecodeDestroy success"));
        EXPECT_EQ(memory().poolBlocks, before.poolBlocks);
        EXPECT_EQ(memory().systemBlocks, before.systemBlocks);
    }
    EXPECT_EQ(fits(videoParam(2, 1920, 1088, 1920, 1088)), 1u);
    // Starting the library a second time is allowed and reports success.
    EXPECT_EQ(DspVideoDecodeInit(), 0);
}

TEST_F(VdecChannel, CallsOnMissingArgumentsAreRefused)
{
    DSP_VIDEO_DECODE_FRAME frame{};
    const uint8_t byte = 0;
    EXPECT_EQ(DspVideoDecodeInputData(nullptr, &byte, 1, 0, 1), -1);
    EXPECT_TRUE(log.contains("param error pDecodeHandle:"));
    EXPECT_EQ(DspVideoDecodeGetFrame(nullptr, &frame), -1);
    EXPECT_EQ(DspVideoDecodeReleaseFrame(nullptr, &frame), -1);

    const vDecodeParam p = videoParam(2, 320, 240, 320, 240);
    DSP_VIDEO_DECODE_HANDLE* channel = nullptr;
    ASSERT_EQ(DspVideoDecodeCreate(&p, &channel), 0);
    EXPECT_EQ(DspVideoDecodeInputData(channel, nullptr, 10, 0, 1), -1);
    // A valid pointer with length 0 is refused just like a null pointer with a length.
    EXPECT_EQ(DspVideoDecodeInputData(channel, &byte, 0, 0, 1), -1);
    EXPECT_EQ(DspVideoDecodeGetFrame(channel, nullptr), -1);
    EXPECT_EQ(DspVideoDecodeReleaseFrame(channel, nullptr), -1);
    // A zeroed record that never came from the channel is still accepted: release checks its
    // pointers, not where the frame came from.
    EXPECT_EQ(DspVideoDecodeReleaseFrame(channel, &frame), 0);
    DspVideoDecodeDestroy(channel);
}

TEST_F(VdecChannel, PoolAbilityRecordHoldsTheDecoderPoolCounts)
{
    const DSP_VDEC_POOL_ABILITY* ability = ai_decode_getpoolAbility();
    // The getter hands out the address of the global record itself, so a change through either one
    // is seen by both.
    ASSERT_EQ(ability, &initAbility);
    EXPECT_EQ(ability->vpssPoolValue, 2u);
    // These fields are floats, but small whole numbers are exact in a float, so plain equality is
    // enough.
    EXPECT_EQ(ability->decPoolCount, 7.0f);
    EXPECT_EQ(ability->decPoolFrames, 4.0f);
    EXPECT_EQ(ability->decPoolExtra, 0.0f);
    EXPECT_EQ(aiEncMap[0], 5u);
    EXPECT_EQ(aiEncMap[1], 6u);
}

} // namespace
