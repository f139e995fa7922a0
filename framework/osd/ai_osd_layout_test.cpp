// OSD channels, fonts and text layout: start-up, binding, glyph entries and the fitting of
// the glyphs to picture formats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai_osd.h"
#include "ai_osd_testing.h"
#include "log_capture.h"
#include "osd_test_support.h"
#include "reset_after_each_test.h"
#include "plt_emu.h"

namespace {

using namespace osd_test;

// The channel tables, tag records and font pointers are globals that outlive a test, so without a
// reset one test's bindings and fonts would show up in the next.
VEZ_RESET_AFTER_EACH_TEST(ai_osd_testReset);

// Codes of the date and time tags as they stand in an item's text. The offset from 0x9000 indexes
// osdTagInfo: the year takes four characters 8 wide, the other tags here two.
constexpr uint32_t kYear = 0x9000;
constexpr uint32_t kMonth = 0x9003;
constexpr uint32_t kDay = 0x9004;
constexpr uint32_t kHour = 0x9007;
constexpr uint32_t kMinute = 0x9009;
constexpr uint32_t kSecond = 0x900A;
constexpr uint32_t kAmPm = 0x9019;

// Meaningful as a difference between two readings, because the pool may already hold blocks when a
// test starts.
uint64_t livePoolBytes()
{
    PLT_EMU_MEM_STATS stats{};
    plt_emu_mem_stats(&stats);
    return stats.poolBytes;
}

TEST(OsdStartUp, InitRefusesMoreThan32ChannelsAndAllocatesABlockPerChannel)
{
    useHostMemoryIds();
    LogCapture log;
    EXPECT_EQ(ai_osd_init(33, fonts().hz.data(), fonts().asc.data()), 0x4000003);
    EXPECT_TRUE(log.contains("FUNC:ai_osd_init maxChan:33"));

    // Read after the refused call, so the difference below belongs to the successful init alone:
    // 32 channel blocks plus one block for both fonts.
    const uint64_t before = livePoolBytes();
    ASSERT_EQ(ai_osd_init(32, fonts().hz.data(), fonts().asc.data()), 0);
    EXPECT_EQ(livePoolBytes() - before, 32u * 46744u + AI_OSD_FONT_BLOCK_SIZE);
    EXPECT_EQ(maxVcaOsdChanNum, 32u);
    for (uint32_t chan = 0; chan < 32; ++chan) {
        // 0xFFFF marks an OSD channel that is bound to no real channel; ai_osd_deQueChan puts the
        // same value back.
        EXPECT_EQ(realChanOfOsdChan[chan], 0xFFFFu);
        EXPECT_EQ(osdCharSize[chan], 16u);
        EXPECT_EQ(pVcaOsdParam[chan].bConfigured, 0u);
    }
    // The fonts are the library's own copies, the HZ font first in one block.
    EXPECT_EQ(pVcaFontLibAsc, pVcaFontHzLib + AI_OSD_HZ_FONT_SIZE);
    EXPECT_EQ(0, std::memcmp(pVcaFontHzLib, fonts().hz.data(), AI_OSD_HZ_FONT_SIZE));
    EXPECT_EQ(0, std::memcmp(pVcaFontLibAsc, fonts().asc.data(), AI_OSD_ASC_FONT_SIZE));

    // Called by hand so that the test can see the reset return all the pool memory that init took.
    ai_osd_testReset();
    EXPECT_EQ(livePoolBytes(), before);
}

TEST(OsdStartUp, SetFontNeedsAFontAndFillsTheOtherHalfOfTheBlock)
{
    useHostMemoryIds();
    // With neither font there is nothing to install, so the call fails. One font is enough, and no
    // ai_osd_init is needed first.
    EXPECT_EQ(ai_osd_setFont(nullptr, nullptr), -1);
    ASSERT_EQ(ai_osd_setFont(nullptr, fonts().asc.data()), 0);
    ASSERT_NE(pVcaFontHzLib, nullptr);
    EXPECT_EQ(pVcaFontLibAsc, pVcaFontHzLib + AI_OSD_HZ_FONT_SIZE);
    // An HZ glyph takes 32 bytes, so this is the first byte of glyph 5. The same byte is compared
    // with the font once that half has been supplied.
    EXPECT_EQ(pVcaFontHzLib[32 * 5], 0); // not given: the block's zeros
    uint8_t* const block = pVcaFontHzLib;
    ASSERT_EQ(ai_osd_setFont(fonts().hz.data(), nullptr), 0);
    EXPECT_EQ(pVcaFontHzLib, block); // copied into the same block
    EXPECT_EQ(pVcaFontHzLib[32 * 5], fonts().hz[32 * 5]);
}

using OsdChannels = OsdTest;

TEST_F(OsdChannels, BindingStartAndStopReturnTheirCodes)
{
    LogCapture log;
    uint32_t osdChan = 99;
    // The fixture gives four channels, and they are handed out lowest first. The fifth request
    // fails because none is free, not because real channel 200 is refused.
    for (uint32_t expected = 0; expected < 4; ++expected) {
        ASSERT_EQ(ai_osd_queChan(&osdChan, 100 + expected), 0);
        EXPECT_EQ(osdChan, expected);
        EXPECT_EQ(realChanOfOsdChan[expected], 100 + expected);
    }
    EXPECT_EQ(ai_osd_queChan(&osdChan, 200), -1);
    EXPECT_TRUE(log.contains("ai_osd_queChan failed"));
    EXPECT_EQ(ai_osd_queChan(nullptr, 200), -1);
    EXPECT_TRUE(log.contains("FUNC:ai_osd_queChan param error"));

    uint32_t found = 99;
    // The lookup goes from real channel to OSD channel: 102 was the third one bound, so it is
    // found at 2.
    EXPECT_EQ(bOpenOsdChan(102, &found), 1);
    EXPECT_EQ(found, 2u);
    EXPECT_EQ(ai_osd_deQueChan(2), 0);
    EXPECT_EQ(realChanOfOsdChan[2], 0xFFFFu);
    EXPECT_EQ(bOpenOsdChan(102, &found), 0);
    EXPECT_EQ(ai_osd_deQueChan(4), -1);
    EXPECT_TRUE(log.contains("FUNC:ai_osd_deQueChan chan:4 error"));
    ASSERT_EQ(ai_osd_queChan(&osdChan, 300), 0);
    EXPECT_EQ(osdChan, 2u); // the freed channel is the first free one again

    EXPECT_EQ(ai_osd_startOsd(4), 0x4000003);
    EXPECT_EQ(ai_osd_stopOsd(4), 0x4000003);
    // Starting needs text to have been set and fails before that, while stopping a channel that is
    // already off succeeds.
    EXPECT_EQ(ai_osd_startOsd(0), 0x4000007);
    EXPECT_EQ(ai_osd_stopOsd(0), 0);
    // A second argument of 0 stores the text but leaves the channel off, so the start that follows
    // is what raises flgVcaOsd.
    ASSERT_EQ(ai_osd_setDefaultOsd(0, 0), 0);
    EXPECT_EQ(flgVcaOsd[0], 0u);
    EXPECT_EQ(ai_osd_startOsd(0), 0);
    EXPECT_EQ(flgVcaOsd[0], 1u);
    EXPECT_EQ(ai_osd_stopOsd(0), 0);
    EXPECT_EQ(flgVcaOsd[0], 0u);

    uint32_t size = 0;
    // The character size is checked against the 32 entries of its table, not against the four
    // channels in use, so 31 is still accepted.
    EXPECT_EQ(ai_osd_getCharSize(31, &size), 0);
    EXPECT_EQ(ai_osd_getCharSize(32, &size), -1);
    EXPECT_EQ(ai_osd_getCharSize(0, nullptr), -1);
    EXPECT_EQ(ai_osd_set(4, 1, &vcaDefOsdParam), 0x4000004);
    EXPECT_EQ(ai_osd_set(0, 1, nullptr), 0x4000004);
    EXPECT_TRUE(log.contains("ai_osd_set chan 4 num failed."));
}

TEST_F(OsdChannels, DefaultTextIsOneLineFromZeroAndASpaceOnlyAdvances)
{
    ASSERT_EQ(ai_osd_setDefaultOsd(0, 1), 0);
    const AI_OSD_ITEM& item = chan(0).items[0];
    // Entries are listed as value and x. The 16 codes give 24 entries: tags spread into one entry
    // per character, and the space has none. The day ends at 80, the space covers 80 to 87, and
    // the hour starts at 88.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {kYear, 0},   {kYear, 8},     {kYear, 16},    {kYear, 24}, {'-', 32},      {kMonth, 40},
        {kMonth, 48}, {'-', 56},      {kDay, 64},     {kDay, 72},  {kHour, 88},    {kHour, 96},
        {':', 104},   {kMinute, 112}, {kMinute, 120}, {':', 128},  {kSecond, 136}, {kSecond, 144},
        {kAmPm, 152}, {kAmPm, 160},   {0, 168},       {0, 176},    {0, 184},       {0, 192},
    };
    ASSERT_EQ(item.glyphCount, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(item.glyphs[i].value, expected[i].first) << i;
        EXPECT_EQ(item.glyphs[i].reqPos, AI_OSD_POS(expected[i].second, 0)) << i;
        // The default colour 240 is 0xF0, repeated in all four bytes of the word.
        EXPECT_EQ(item.glyphs[i].colour, 0xF0F0F0F0u) << i;
        EXPECT_EQ(AI_OSD_SIZE_GLYPH_W(item.glyphs[i].size), 8u) << i;
        EXPECT_EQ(AI_OSD_SIZE_GLYPH_H(item.glyphs[i].size), 16u) << i;
    }
    // An ASCII glyph takes 16 bytes, one for each row of its 8 x 16 cell, so the character code
    // times 16 is its offset.
    EXPECT_EQ(item.glyphs[4].pGlyph, pVcaFontLibAsc + '-' * 16);
    EXPECT_EQ(item.glyphs[0].pGlyph, nullptr); // tags carry no glyph before a refresh
    for (uint32_t i = 1; i < AI_OSD_MAX_ITEMS; ++i)
        EXPECT_EQ(chan(0).items[i].glyphCount, 0u);
    EXPECT_EQ(flgVcaOsd[0], 1u);
    EXPECT_EQ(chan(0).bConfigured, 1u);
}

TEST_F(OsdChannels, RecordWordsReachTheChannelBlock)
{
    AI_OSD_PARAM param = emptyParam();
    // A background other than zero turns the background on and is split into bytes, 0x12 as the
    // high and 0x34 as the low one.
    param.background = 0x1234;
    param.bDefaultColour = 0;
    param.colour = 0x3C;
    param.bTranslucent = 1;
    setCodes(param.items[0], {'A', 0xB0A1});
    ASSERT_EQ(ai_osd_set(1, 0, &param), 0);
    EXPECT_EQ(chan(1).bBackground, 1u);
    EXPECT_EQ(chan(1).backgroundHigh, 0x12u);
    EXPECT_EQ(chan(1).backgroundLow, 0x34u);
    EXPECT_EQ(chan(1).bDefaultColour, 0u);
    EXPECT_EQ(chan(1).bTranslucent, 1u);
    const AI_OSD_ITEM& item = chan(1).items[0];
    ASSERT_EQ(item.glyphCount, 2u);
    EXPECT_EQ(item.glyphs[0].colour, 0x3C3C3C3Cu);
    // HZ codes run in rows of 94 starting at 0xA1A1. 0xB0A1 is the first glyph of row 15, so it
    // lies 15 x 94 x 32 = 45120 bytes into the font.
    EXPECT_EQ(item.glyphs[1].pGlyph - pVcaFontHzLib, ((0xB0 - 0xA1) * 94) * 32);
    EXPECT_EQ(AI_OSD_SIZE_GLYPH_W(item.glyphs[1].size), 16u);
    EXPECT_EQ(item.glyphs[1].reqPos, AI_OSD_POS(8, 0));
}

// A tag record keeps one first-glyph pointer per channel, so a refresh can reach a single
// placement. The second placement therefore gets no entries, yet still moves the text after it by
// 4 x 8 = 32.
TEST_F(OsdChannels, AYearTagPlacedTwiceIsEnteredOnceAndKeepsItsRoomBlank)
{
    AI_OSD_PARAM param = emptyParam();
    setCodes(param.items[0], {kYear, 'x'});
    setCodes(param.items[1], {kYear, 'y'}, 32);
    ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
    EXPECT_EQ(chan(0).items[0].glyphCount, 5u);
    ASSERT_EQ(chan(0).items[1].glyphCount, 1u);
    EXPECT_EQ(chan(0).items[1].glyphs[0].reqPos, AI_OSD_POS(32, 32));
    EXPECT_EQ(osdTagInfo[0].pFirstGlyph[0], &chan(0).items[0].glyphs[0]);

    ASSERT_EQ(ai_osd_recheckParam(0, 352, 576, 2), 0);
    Frame frame(352, 576);
    // The packed time holds the year from bit 26, the month from bit 22 and the day from bit 17.
    // Year 22 is drawn as 2022, so it counts from 2000.
    ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), (22u << 26) | (6u << 22) | (14u << 17)), 0);
    EXPECT_EQ(asText(readLine(frame, chan(0).items[0], 0xF0)), "2022x");
    EXPECT_EQ(asText(readLine(frame, chan(0).items[1], 0xF0)), "y");
    // The room of the second year tag, 32 wide and 16 high from y 32, must still show the plain
    // background.
    for (uint32_t row = 32; row < 48; ++row)
        for (uint32_t x = 0; x < 32; ++x)
            ASSERT_EQ(frame.y(x, row), kBackground) << x << "," << row;
}

TEST_F(OsdChannels, AnItemHoldsAtMost120Glyphs)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> codes;
        uint32_t count;
        int32_t result;
    };
    const std::vector<uint32_t> letters(120, 'a');
    // Spaces enter no glyphs, so this case shows that the limit of 120 also holds for the codes of
    // an item and not just for its glyph entries.
    std::vector<uint32_t> spaces(120, ' ');
    // 118 letters and a four-character year need 122 entries, although the 119 codes themselves
    // are within the limit.
    std::vector<uint32_t> almostFull(118, 'a');
    almostFull.push_back(kYear);
    const Case cases[] = {
        {"120 letters", letters, 120, 0},
        {"121 letters", letters, 121, 0x4000005},
        {"a count far past the code words", letters, 100000, 0x4000005},
        {"120 spaces then a 121st code", spaces, 121, 0x4000005},
        {"a tag without room for its characters", almostFull, 119, 0x4000005},
    };
    for (const Case& c : cases) {
        AI_OSD_PARAM param = emptyParam();
        setCodes(param.items[15], c.codes);
        // Set apart from the code list so that the count can run past it, as the 100000 case does;
        // the call must refuse it rather than read on.
        param.items[15].charCount = c.count;
        EXPECT_EQ(ai_osd_set(0, 1, &param), c.result) << c.what;
        EXPECT_LE(chan(0).items[15].glyphCount, 120u) << c.what;
        // A refused set also leaves the channel off. The first case turns it on, and the second
        // must find it at 0 again.
        EXPECT_EQ(flgVcaOsd[0], c.result == 0 ? 1u : 0u) << c.what;
    }
}

TEST_F(OsdChannels, CodesWithoutAGlyphAreRefused)
{
    LogCapture log;
    struct Case {
        uint32_t code;
        int32_t result;
    };
    // The refused codes have a byte below 0xA1, lie one past the last tag (0x9020), exceed 16 bits
    // (0x1B0A1) or point past the font. 0xF9FB is the last HZ code that fits: its glyph starts at
    // (88 x 94 + 90) x 32 = 267584, and the next would start at 267616. 0x901F is accepted because
    // it is a tag, though one without characters.
    const Case cases[] = {
        {0x4142, 0x4000006}, {0xB020, 0x4000006},  {0xA1A0, 0x4000006}, {0xA0A1, 0x4000006},
        {0x9020, 0x4000006}, {0x1B0A1, 0x4000006}, {0xF9FC, 0x4000006}, {0xFEFE, 0x4000006},
        {0xA1A1, 0},         {0xF9FB, 0},          {0xFF, 0},           {0x901F, 0},
    };
    for (const Case& c : cases) {
        AI_OSD_PARAM param = emptyParam();
        setCodes(param.items[0], {'a', c.code});
        EXPECT_EQ(ai_osd_set(0, 1, &param), c.result) << std::hex << c.code;
    }
    EXPECT_TRUE(log.contains("Font lib overflow,code:f9fc,offset:267616"));
    EXPECT_TRUE(log.contains("Font lib overflow,code:fefe"));

    AI_OSD_ITEM item{};
    uint32_t x = 0;
    EXPECT_EQ(ai_osd_initFontChar(4, &item, 'a', &x, 0, 0), 0x4000004);
    EXPECT_EQ(ai_osd_initFontChar(0, nullptr, 'a', &x, 0, 0), 0x4000004);
    EXPECT_EQ(ai_osd_initFontChar(0, &item, 'a', nullptr, 0, 0), 0x4000004);
}

TEST_F(OsdChannels, NothingIsDrawnAfterASetUntilTheTextIsFitted)
{
    Frame frame(352, 288);
    const uint32_t time = (22u << 26) | (6u << 22) | (14u << 17);
    ASSERT_EQ(ai_osd_setDefaultOsd(0, 1), 0);
    ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), time), 0);
    EXPECT_TRUE(frame.lumaUntouched());

    // Video standard 0 is reported as success but fits nothing, so the return value alone does not
    // tell that the text can be drawn.
    EXPECT_EQ(ai_osd_recheckParam(0, 352, 288, 0), 0); // no video standard: nothing fitted
    ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), time), 0);
    EXPECT_TRUE(frame.lumaUntouched());

    ASSERT_EQ(ai_osd_recheckParam(0, 352, 288, 2), 0);
    ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), time), 0);
    EXPECT_FALSE(frame.lumaUntouched());

    frame.clear();
    // Setting the same text again discards the earlier fit. The frame is cleared first so that
    // leftovers of the previous drawing cannot hide this.
    ASSERT_EQ(ai_osd_setDefaultOsd(0, 1), 0);
    ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), time), 0);
    EXPECT_TRUE(frame.lumaUntouched());
}

// One picture size and item scale with the result expected of the fit. A null chroma function
// means that the item draws luma only; sx and sy are left shifts applied to the unscaled 8 x 16 or
// 16 x 16 glyph.
struct FitCase {
    uint32_t width, height, hScale, vScale;
    AI_OSD_DRAW_FUNC luma, chroma;
    uint32_t charSize, sx, sy;
};

TEST_F(OsdChannels, FittingPicksFunctionsSizeAndShiftsByPictureAndScale)
{
    const auto H1V1 = DspVcaDrawCharH1V1;
    const auto H1V2 = DspVcaDrawCharH1V2;
    const auto H2V2 = DspVcaDrawCharH2V2;
    // Scale 2 x 2 at width 704 shifts by 2 and 1 at height 240 but by 1 and 1 at 576. At the full
    // heights, scales without a rule of their own, such as 1 x 2 or 0 x 0, fall back to H1V1 for
    // both luma and chroma.
    const FitCase cases[] = {
        {352, 288, 1, 1, H1V1, nullptr, 16, 0, 0},
        {352, 240, 2, 2, H1V1, nullptr, 16, 0, 0},
        {352, 576, 1, 1, H1V1, nullptr, 8, 0, 0},
        {704, 288, 1, 1, H1V1, nullptr, 16, 1, 0},
        {704, 240, 2, 2, H2V2, H2V2, 16, 2, 1},
        {704, 576, 1, 1, H1V2, nullptr, 16, 0, 1},
        {704, 480, 1, 2, H1V1, H1V1, 16, 0, 0},
        {704, 576, 1, 0, H1V1, H1V1, 16, 0, 0},
        {704, 576, 2, 2, H2V2, H2V2, 16, 1, 1},
        {704, 576, 0, 0, H1V1, H1V1, 16, 0, 0},
        {704, 480, 2, 1, H1V1, H1V1, 16, 0, 0},
        {704, 1080, 1, 1, H1V1, nullptr, 8, 0, 0},
        {176, 144, 2, 2, H1V1, nullptr, 16, 0, 0},
        {1920, 1080, 2, 2, H1V1, nullptr, 8, 0, 0},
        // First item of another scale at 704 x CIF: the functions of its own scale, no shift.
        {704, 288, 0, 1, H1V2, nullptr, 16, 0, 0},
        {704, 240, 1, 2, H2V2, H2V2, 16, 0, 0},
    };
    for (const FitCase& c : cases) {
        AI_OSD_PARAM param = emptyParam();
        // The leading space puts 'A' at x 8, so a wrong shift shows in the position as well as the
        // width. With sx 2 the letter starts at 32 and the item is 24 << 2 = 96 wide, the space
        // not counted.
        setCodes(param.items[0], {' ', 'A', 0xB0A1}, 0, c.hScale, c.vScale);
        ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
        ASSERT_EQ(ai_osd_recheckParam(0, c.width, c.height, 2), 0);
        const AI_OSD_ITEM& item = chan(0).items[0];
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " scale " << c.hScale << "x" << c.vScale);
        EXPECT_EQ(item.lumaDraw, c.luma);
        EXPECT_EQ(item.chromaDraw, c.chroma);
        EXPECT_EQ(osdCharSize[0], c.charSize);
        ASSERT_EQ(item.drawCount, 2u);
        EXPECT_EQ(AI_OSD_POS_X(item.glyphs[0].pos), 8u << c.sx);
        EXPECT_EQ(AI_OSD_SIZE_W(item.glyphs[0].size), 8u << c.sx);
        EXPECT_EQ(AI_OSD_SIZE_W(item.glyphs[1].size), 16u << c.sx);
        EXPECT_EQ(AI_OSD_SIZE_H(item.glyphs[1].size), 16u << c.sy);
        EXPECT_EQ(item.x, 8u << c.sx);
        EXPECT_EQ(item.totalWidth, 24u << c.sx);
        EXPECT_EQ(item.maxHeight, 16u << c.sy);
    }
}

// The order of items matters here. Item 0 leaves shifts of 2 and 1, and item 1, whose scale has no
// shifts of its own at this size, takes them over: 8 << 2 = 32 wide and 16 << 1 = 32 high. As the
// first item it would stay unshifted.
TEST_F(OsdChannels, AtCifWidth704AnItemOfAnotherScaleKeepsItsFunctionsAndThePreviousShifts)
{
    AI_OSD_PARAM param = emptyParam();
    setCodes(param.items[0], {'A'}, 0, 2, 2);
    setCodes(param.items[1], {'B'}, 64, 1, 2);
    ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
    ASSERT_EQ(ai_osd_recheckParam(0, 704, 288, 2), 0);
    const AI_OSD_ITEM& item = chan(0).items[1];
    EXPECT_EQ(item.lumaDraw, DspVcaDrawCharH2V2); // from its own scale
    EXPECT_EQ(AI_OSD_SIZE_W(item.glyphs[0].size), 32u);
    EXPECT_EQ(AI_OSD_SIZE_H(item.glyphs[0].size), 32u);
}

TEST_F(OsdChannels, YFollowsThePictureAndTheVideoStandard)
{
    struct Case {
        uint32_t width, height, y, videoStandard, fittedY;
    };
    // Y is given for the full-size picture: 64 becomes 32 at width 352 and 16 at 176, but stays 64
    // at 704 x 288. Standard 1 turns 100 into 96, and into half of that, 48, at 352 x 240;
    // standard 2 keeps 100.
    const Case cases[] = {
        {704, 576, 100, 1, 96}, {704, 576, 100, 2, 100}, {704, 576, 0, 1, 0},   {352, 288, 64, 2, 32},
        {352, 240, 100, 1, 48}, {176, 144, 64, 2, 16},   {176, 120, 64, 2, 16}, {704, 288, 64, 2, 64},
    };
    for (const Case& c : cases) {
        AI_OSD_PARAM param = emptyParam();
        setCodes(param.items[0], {'A'}, c.y, 1, 1);
        ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
        ASSERT_EQ(ai_osd_recheckParam(0, c.width, c.height, c.videoStandard), 0);
        ASSERT_EQ(chan(0).items[0].drawCount, 1u) << c.width << "x" << c.height << " y " << c.y;
        EXPECT_EQ(AI_OSD_POS_Y(chan(0).items[0].glyphs[0].pos), c.fittedY)
            << c.width << "x" << c.height << " y " << c.y;
    }
}

TEST_F(OsdChannels, D1TwoByTwoLinesArePulledLeft)
{
    struct Case {
        uint32_t firstX, lastX, fittedFirstX;
    };
    // m = 704 / 44 x 4 = 64: a line ending left of 352 moves by 48, one ending right of it by 64.
    const Case cases[] = {
        {100, 100, 152}, {99, 99, 148}, {20, 20, 40}, {100, 360, 136}, {20, 360, 40}, {100, 352, 200},
    };
    // X is doubled before the pull: 100 gives 200 - 48 = 152, or 200 - 64 = 136 when the line ends
    // at 360. From 20 the doubled 40 is less than the pull, so it stays. A line ending exactly at
    // 352 is not moved, and 99 lands on 148 rather than 150.
    for (const Case& c : cases) {
        AI_OSD_PARAM param = emptyParam();
        setCodes(param.items[0], {}, 0, 2, 2);
        // The item starts empty and carries just its scale. Text codes would be laid side by side
        // from x 0, so the glyphs are entered directly at the wanted places.
        param.items[0].charCount = 0;
        ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
        AI_OSD_ITEM& item = chan(0).items[0];
        uint32_t x = c.firstX;
        ASSERT_EQ(ai_osd_initFontChar(0, &item, 'A', &x, 0, 0xF0F0F0F0u), 0);
        if (c.lastX != c.firstX) {
            x = c.lastX;
            ASSERT_EQ(ai_osd_initFontChar(0, &item, 'B', &x, 0, 0xF0F0F0F0u), 0);
        }
        ASSERT_EQ(ai_osd_recheckParam(0, 704, 576, 2), 0);
        // The second glyph may be cut off: 352 doubled is 704, already the right edge of the
        // picture.
        ASSERT_GE(item.drawCount, 1u);
        EXPECT_EQ(AI_OSD_POS_X(item.glyphs[0].pos), c.fittedFirstX) << c.firstX << " .. " << c.lastX;
    }
}

TEST_F(OsdChannels, AGlyphCrossingThePictureEdgeDropsTheRestOfItsItem)
{
    LogCapture log;
    AI_OSD_PARAM param = emptyParam();
    // 44 letters of 8 fill the width of 352 exactly, and the 45th would start at 352. Item 1 ends
    // at 570 + 16 = 586, below the picture, and loses both letters. Item 2 is still fitted, so a
    // drop does not reach past its own item.
    setCodes(param.items[0], std::vector<uint32_t>(45, 'a'));
    setCodes(param.items[1], {'b', 'c'}, 570, 1, 1);
    setCodes(param.items[2], {'d'}, 500, 1, 1);
    ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
    ASSERT_EQ(ai_osd_recheckParam(0, 352, 576, 2), 0);
    EXPECT_EQ(chan(0).items[0].drawCount, 44u);
    EXPECT_EQ(chan(0).items[0].totalWidth, 352u);
    EXPECT_TRUE(log.contains("x, w, y, h = (352, 8, 0, 16)"));
    EXPECT_EQ(chan(0).items[1].drawCount, 0u);
    EXPECT_TRUE(log.contains("x, w, y, h = (0, 8, 570, 16)"));
    EXPECT_EQ(chan(0).items[2].drawCount, 1u);

    Frame frame(352, 576);
    ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), 0), 0);
    EXPECT_EQ(asText(readLine(frame, chan(0).items[0], 0xF0)), std::string(44, 'a'));
    EXPECT_TRUE(frame.guardsIntact());
}

TEST_F(OsdChannels, ATagCountsAsUsedWhileAnyChannelShowsIt)
{
    LogCapture log;
    // Neither 0 nor 1, so a call that leaves the result unwritten would be noticed.
    uint32_t used = 7;
    EXPECT_EQ(ai_osd_updateTagParamChan(32, &used), -1);
    EXPECT_EQ(ai_osd_updateTagParamChan(0, nullptr), -1);
    EXPECT_TRUE(log.contains("fuc:ai_osd_updateTagParamChan param error:32"));

    ASSERT_EQ(ai_osd_setDefaultOsd(0, 1), 0);
    ASSERT_EQ(ai_osd_setDefaultOsd(1, 1), 0);
    ASSERT_EQ(ai_osd_updateTagParamChan(0, &used), 0);
    EXPECT_EQ(used, 1u);
    const AI_OSD_PARAM none = emptyParam();
    // Channel 0 gives up its tags here, but channel 1 still shows the year. The shared bUsed may
    // fall to 0 only after both have been emptied.
    ASSERT_EQ(ai_osd_set(0, 1, &none), 0);
    EXPECT_EQ(osdTagInfo[0].bUsed, 1u);
    ASSERT_EQ(ai_osd_set(1, 1, &none), 0);
    EXPECT_EQ(osdTagInfo[0].bUsed, 0u);
    ASSERT_EQ(ai_osd_updateTagParamChan(0, &used), 0);
    EXPECT_EQ(used, 0u);
}

} // namespace
