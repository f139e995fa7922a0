// Drawing of laid-out text into frames and the date/time tags, read back from the Y plane and
// compared with glibc's calendar (strftime, tm_wday).
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "ai_osd.h"
#include "ai_osd_testing.h"
#include "log_capture.h"
#include "osd_test_support.h"
#include "reset_after_each_test.h"

namespace {

using namespace osd_test;

// The library keeps its channels, tags and fonts in globals, so without the reset one test's
// layout would reach the next.
VEZ_RESET_AFTER_EACH_TEST(ai_osd_testReset);

// The reverse of unpackTime in the drawing code. 2022-06-14 09:07:37 packs to 0x599C91E5. Fields
// are not masked, so a value too wide for its bits would spill into its neighbour.
uint32_t pack(uint32_t year, uint32_t monthOfYear, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second)
{
    return ((year - 2000) << 26) | (monthOfYear << 22) | (day << 17) | (hour << 12) | (minute << 6) | second;
}

uint32_t pack(const std::tm& t)
{
    // std::tm counts years from 1900 and months from 0, while the packed form wants the full year
    // and months from 1.
    return pack(static_cast<uint32_t>(t.tm_year + 1900), static_cast<uint32_t>(t.tm_mon + 1),
                static_cast<uint32_t>(t.tm_mday), static_cast<uint32_t>(t.tm_hour), static_cast<uint32_t>(t.tm_min),
                static_cast<uint32_t>(t.tm_sec));
}

// Works in UTC, so the machine's time zone and daylight saving cannot shift the expected text.
std::tm utc(int64_t seconds)
{
    const auto t = static_cast<std::time_t>(seconds);
    std::tm broken{};
    gmtime_r(&t, &broken);
    return broken;
}

// Midnight UTC at the start of the given day. timegm is the counterpart of gmtime_r, so utc()
// gives the same date back.
int64_t secondsOf(int year, int monthOfYear, int day)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = monthOfYear - 1;
    t.tm_mday = day;
    return static_cast<int64_t>(timegm(&t));
}

// What the default text shows: strftime's date and time, then AM or PM, then the four glyphs
// of code 0.
std::string expectedDefaultLine(const std::tm& t)
{
    char text[64];
    // The format gives 19 characters for a four-digit year, well inside the buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    // Noon counts as PM and midnight as AM. The four zero characters are part of the string's
    // length, so the comparison covers them as well.
    return std::string(text) + (t.tm_hour < 12 ? "AM" : "PM") + std::string(4, '\0');
}

constexpr uint32_t tag(uint32_t t)
{
    return AI_OSD_TAG_BASE + t;
}

// Adds a text with many tags and a draw-and-read-back step to the common fixture. Text has to be
// set, started and fitted before a frame shows it, so setAllTags does all three.
class OsdDrawing : public OsdTest {
protected:
    // Every refreshed tag, one space apart.
    void setAllTags(uint32_t osdChan)
    {
        // The text goes into item 0. Its 36 characters, spaces included, take 288 pixels at 8
        // pixels each, so the line fits a width of 352.
        AI_OSD_PARAM param = emptyParam();
        setCodes(param.items[0],
                 {tag(AI_OSD_TAG_YEAR4),  ' ', tag(AI_OSD_TAG_YEAR2),  ' ', tag(AI_OSD_TAG_MONTH_NAME),   ' ',
                  tag(AI_OSD_TAG_MONTH),  ' ', tag(AI_OSD_TAG_DAY),    ' ', tag(AI_OSD_TAG_WEEKDAY_NAME), ' ',
                  tag(AI_OSD_TAG_HOUR24), ' ', tag(AI_OSD_TAG_HOUR12), ' ', tag(AI_OSD_TAG_MINUTE),       ' ',
                  tag(AI_OSD_TAG_SECOND), ' ', tag(AI_OSD_TAG_AMPM)});
        ASSERT_EQ(ai_osd_set(osdChan, 1, &param), 0);
        // A width of 352 draws glyphs at their own size, and video standard 2 leaves the rows
        // unadjusted.
        ASSERT_EQ(ai_osd_recheckParam(osdChan, 352, 576, 2), 0);
    }

    // Draws one frame through the per-frame entry and reads an item back as text. It also checks
    // that nothing was written outside the frame or into the chroma plane, since ai_osd_drawOsd
    // draws luma only.
    std::string drawnText(Frame& frame, uint32_t osdChan, uint32_t packedTime, uint32_t item = 0)
    {
        // Cleared first so that text of an earlier time cannot mix with the new one.
        frame.clear();
        EXPECT_EQ(ai_osd_drawOsd(osdChan, frame.planes(), frame.stride(), packedTime), 0);
        EXPECT_TRUE(frame.guardsIntact());
        EXPECT_TRUE(frame.chromaUntouched());
        // 0xF0 is the luma that default-coloured text leaves in the frame.
        return asText(readLine(frame, chan(osdChan).items[item], 0xF0));
    }
};

// Compares the whole default line with strftime at chosen edge times and at 1500 scattered ones.
TEST_F(OsdDrawing, DefaultLineReadsAsStrftimeWithAmOrPmOver2000To2037)
{
    ASSERT_EQ(ai_osd_setDefaultOsd(0, 1), 0);
    ASSERT_EQ(ai_osd_recheckParam(0, 352, 288, 2), 0);
    Frame frame(352, 288);

    // The first second of the range, noon on a leap day, the last second of 2037 and the last
    // second of another leap day.
    std::vector<int64_t> times = {secondsOf(2000, 1, 1), secondsOf(2000, 2, 29) + 12 * 3600,
                                  secondsOf(2037, 12, 31) + 86399, secondsOf(2024, 2, 29) + 23 * 3600 + 59 * 60 + 59};
    // A fixed seed repeats the same times on each run, so a failure can be reproduced.
    std::mt19937 random(2037);
    const int64_t first = secondsOf(2000, 1, 1);
    // 13880 days, or 1199232000 seconds, which fits the 32-bit cast in the loop.
    const int64_t span = secondsOf(2038, 1, 1) - first;
    for (int i = 0; i < 1500; ++i)
        times.push_back(first + static_cast<int64_t>(random() % static_cast<uint32_t>(span)));
    for (int64_t seconds : times) {
        const std::tm t = utc(seconds);
        ASSERT_EQ(drawnText(frame, 0, pack(t)), expectedDefaultLine(t)) << expectedDefaultLine(t);
    }
}

// Goes through each day of the range, leap days included. The day is checked directly, without
// drawing.
TEST_F(OsdDrawing, WeekdayMatchesGlibcForEveryDayFrom2000To2037)
{
    // UTC days last exactly 86400 seconds here, so each step lands on the next midnight.
    for (int64_t seconds = secondsOf(2000, 1, 1); seconds < secondsOf(2038, 1, 1); seconds += 86400) {
        const std::tm t = utc(seconds);
        const int year = t.tm_year + 1900;
        dspVcaDaysInYear[1] = (year - 2000) % 4 == 0 ? 29 : 28; // as drawing sets it for a frame
        ASSERT_EQ(ai_osd_getDaysInWeek(year, static_cast<uint32_t>(t.tm_mon + 1), static_cast<uint32_t>(t.tm_mday)),
                  t.tm_wday)
            << year << "-" << t.tm_mon + 1 << "-" << t.tm_mday;
    }
    dspVcaDaysInYear[1] = 28;
    // 14 June 2022 was a Tuesday, which is 2 when Sunday is 0, as in tm_wday.
    EXPECT_EQ(ai_osd_getDaysInWeek(2022, 6, 14), 2);
    // Months past the table sum its twelve months only.
    EXPECT_EQ(ai_osd_getDaysInWeek(2022, 13, 1), ai_osd_getDaysInWeek(2022, 12, 32));
    // The largest month number must give the same answer as month 13, so the sum may not run past
    // the table.
    EXPECT_EQ(ai_osd_getDaysInWeek(2022, 0xFFFFFFFFu, 1), ai_osd_getDaysInWeek(2022, 13, 1));
}

// The tags show the year in two forms, the month by name and number, the day, the weekday, both
// hour forms, minute, second and AM or PM.
TEST_F(OsdDrawing, TagsShowTheirFieldsAndTimesTheyCannotShowTakeTheFallback)
{
    setAllTags(0);
    Frame frame(352, 576);
    struct Case {
        uint32_t packedTime;
        const char* shown;
    };
    // The 12-hour field shows hour 0 as 00, keeps 12 as 12 and turns 13 into 01. The rows from
    // 2038 on cover years past the last one shown and months 0, 13 and 15. They expect 1 January
    // 2004, a Thursday, at midnight.
    const Case cases[] = {
        {pack(2022, 6, 14, 9, 7, 37), "2022 22 Jun 06 14 Tue 09 09 07 37 AM"},
        {pack(2022, 6, 14, 0, 0, 0), "2022 22 Jun 06 14 Tue 00 00 00 00 AM"},
        {pack(2022, 6, 14, 12, 30, 5), "2022 22 Jun 06 14 Tue 12 12 30 05 PM"},
        {pack(2022, 6, 14, 13, 0, 0), "2022 22 Jun 06 14 Tue 13 01 00 00 PM"},
        {pack(2022, 6, 14, 23, 59, 59), "2022 22 Jun 06 14 Tue 23 11 59 59 PM"},
        {pack(2008, 12, 25, 11, 1, 2), "2008 08 Dec 12 25 Thu 11 11 01 02 AM"},
        {pack(2037, 12, 31, 23, 59, 59), "2037 37 Dec 12 31 Thu 23 11 59 59 PM"},
        {pack(2038, 1, 1, 0, 0, 0), "2004 04 Jan 01 01 Thu 00 00 00 00 AM"},
        {pack(2040, 6, 14, 9, 7, 37), "2004 04 Jan 01 01 Thu 00 00 00 00 AM"},
        {pack(2022, 0, 14, 9, 7, 37), "2004 04 Jan 01 01 Thu 00 00 00 00 AM"},
        {pack(2022, 13, 14, 9, 7, 37), "2004 04 Jan 01 01 Thu 00 00 00 00 AM"},
        {pack(2022, 15, 31, 31, 63, 63), "2004 04 Jan 01 01 Thu 00 00 00 00 AM"},
    };
    // The packed word is printed in hex on failure, which makes its bit fields easier to pick out.
    for (const Case& c : cases)
        EXPECT_EQ(drawnText(frame, 0, c.packedTime), c.shown) << std::hex << c.packedTime;
}

// Passes the broken-down time directly, because a packed time cannot carry a negative month, and
// ai_osd_drawOsd would work out the weekday itself.
TEST_F(OsdDrawing, GivenTimesOutsideTheTablesTakeTheFallback)
{
    setAllTags(0);
    Frame frame(352, 576);
    const std::string fallback = "2004 04 Jan 01 01 Thu 00 00 00 00 AM";
    struct Case {
        int16_t monthOfYear, dayOfWeek;
        bool fallsBack;
    };
    // Months 13, 0 and -1 and weekdays 7 and -1 lie just outside their tables. The first row is
    // the valid control case.
    const Case cases[] = {{6, 2, false}, {13, 2, true}, {0, 2, true}, {-1, 2, true}, {6, 7, true}, {6, -1, true}};
    for (const Case& c : cases) {
        // Both values of the first argument must give the same text for tags that the channel
        // uses.
        for (uint32_t usedOnly : {0u, 1u}) {
            // The weekday stands before the day of the month in this structure, so 14 is the day.
            DSP_VCA_DATE_TIME time{2022, c.monthOfYear, c.dayOfWeek, 14, 9, 7, 37, 0};
            frame.clear();
            ASSERT_EQ(ai_osd_refreshDateTime(usedOnly, time), 0);
            // Called directly after the refresh, so the frame shows exactly the time given above.
            ASSERT_EQ(ai_osd_process(0, frame.planes(), frame.stride(), 0, 0), 0);
            const std::string shown = asText(readLine(frame, chan(0).items[0], 0xF0));
            if (c.fallsBack)
                EXPECT_EQ(shown, fallback) << c.monthOfYear << " " << c.dayOfWeek;
            else
                EXPECT_EQ(shown, "2022 22 Jun 06 14 Tue 09 09 07 37 AM");
        }
    }
    // Each refresher on its own keeps to its tables too.
    const DSP_VCA_DATE_TIME bad{2022, 99, 99, 14, 9, 7, 37, 0};
    // The mask has all its bits set, so no missing bit can be the reason a tag is left alone.
    EXPECT_EQ(ai_osd_refreshOsdMonthTag(0xFFFFFFFFu, 0, bad), 0);
    EXPECT_EQ(ai_osd_refreshOsdWeekTag(0xFFFFFFFFu, 0, bad), 0);
    // Spaces take no entry. Entries 0 to 3 hold the long year, 4 and 5 the short one, and 6 the
    // first letter of the month name, here that of the fallback's Jan.
    EXPECT_EQ(chan(0).items[0].glyphs[6].value, static_cast<uint32_t>('J'));
}

// This tag shows one double-width character from the HZ font. The marks on both sides show that it
// takes exactly its own place.
TEST_F(OsdDrawing, GbWeekdayTagDrawsItsHzGlyphs)
{
    AI_OSD_PARAM param = emptyParam();
    setCodes(param.items[0], {'<', tag(AI_OSD_TAG_WEEKDAY_HZ), '>'});
    ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
    ASSERT_EQ(ai_osd_recheckParam(0, 352, 576, 2), 0);
    // Listed from Sunday to Saturday, in the order of the weekday number.
    const uint32_t hz[7] = {0xC8D5, 0xD2BB, 0xB6FE, 0xC8FD, 0xCBC4, 0xCEE5, 0xC1F9};
    Frame frame(352, 576);
    for (uint32_t weekday = 0; weekday < 7; ++weekday) {
        frame.clear();
        // 12 June 2022 was a Sunday, so adding the weekday number to 12 reaches each day of that
        // week.
        ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), pack(2022, 6, 12 + weekday, 8, 0, 0)), 0);
        EXPECT_EQ(readLine(frame, chan(0).items[0], 0xF0), (std::vector<uint32_t>{'<', hz[weekday], '>'})) << weekday;
    }
}

// Checks the coloured pass byte by byte over the whole chroma plane, so stray writes beside the
// glyph show up as well.
TEST_F(OsdDrawing, ColourPassDrawsChromaAtHalfHeight)
{
    AI_OSD_PARAM param = emptyParam();
    // One character at row 100 with both scales set to 2.
    setCodes(param.items[0], {'A'}, 100, 2, 2);
    ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
    // At 704 x 576 this scale doubles both directions, so the 8 x 16 glyph is drawn 16 x 32.
    ASSERT_EQ(ai_osd_recheckParam(0, 704, 576, 2), 0);
    const AI_OSD_GLYPH& glyph = chan(0).items[0].glyphs[0];
    ASSERT_EQ(chan(0).items[0].drawCount, 1u);
    // The pull to the left applies only to glyphs further right than the pull itself, so a glyph
    // at x 0 stays there.
    ASSERT_EQ(glyph.pos, AI_OSD_POS(0, 100));
    ASSERT_EQ(AI_OSD_SIZE_H(glyph.size), 32u);

    // The stride of 720 is wider than the picture, so code that mixed up width and stride would
    // draw in the wrong place.
    Frame frame(704, 576, 720);
    // Splits into luma 0x56 and the chroma bytes 0x34 and 0x12.
    ASSERT_EQ(ai_osd_process(0, frame.planes(), frame.stride(), 0x123456, 1), 0);
    EXPECT_EQ(readGlyph(frame, glyph, 0x56), std::optional<uint32_t>('A'));
    // Chroma: half the height (16 rows) from x + stride x y / 2, bytes (0x34, 0x12) alternating.
    for (uint32_t row = 0; row < 288; ++row) {
        for (uint32_t c = 0; c < 720; ++c) {
            // Luma rows 100 to 131 become chroma rows 50 to 65, while the 16 bytes across stay the
            // same.
            const bool inBox = row >= 50 && row < 66 && c < 16;
            const bool text = inBox && fonts().pixel('A', 8, (row - 50) / 2, c / 2);
            // Each font pixel covers two bytes across, one of each chroma value, so even columns
            // expect 0x34 and odd ones 0x12.
            const uint8_t expected = text ? (c % 2 == 0 ? 0x34 : 0x12) : kBackground;
            ASSERT_EQ(frame.uv(c, row), expected) << c << "," << row;
        }
    }
    EXPECT_TRUE(frame.guardsIntact());
}

// At this size the picture is wide but low, so glyphs are stretched more across than down.
TEST_F(OsdDrawing, CifWidth704TextReadsBackAsItsCodes)
{
    AI_OSD_PARAM param = vcaDefOsdParam;
    // Replaces item 1 of the default text and leaves item 0 as it is, so two items with different
    // stretching share one frame.
    setCodes(param.items[1], {'A', 0xF9FB, 255, 0xB0A1, '~', 0xA1A1}, 64, 2, 2);
    ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
    // Fits the same layout twice without setting it again. This works because fitting starts from
    // the requested positions, not from the earlier result.
    for (uint32_t height : {288u, 240u}) {
        ASSERT_EQ(ai_osd_recheckParam(0, 704, height, 2), 0);
        Frame frame(704, height);
        const uint32_t time = pack(2022, 6, 14, 21, 7, 37);
        EXPECT_EQ(drawnText(frame, 0, time), "2022-06-14 21:07:37PM" + std::string(4, '\0'));
        // The default line is doubled across only, from 8 to 16 pixels.
        EXPECT_EQ(AI_OSD_SIZE_W(chan(0).items[0].glyphs[0].size), 16u);
        const AI_OSD_ITEM& scaled = chan(0).items[1];
        ASSERT_EQ(scaled.drawCount, 6u);
        // Entry 1 is a 16-pixel HZ glyph. Four times the width gives 64, and twice the height
        // gives 32.
        EXPECT_EQ(AI_OSD_SIZE_W(scaled.glyphs[1].size), 64u);
        EXPECT_EQ(AI_OSD_SIZE_H(scaled.glyphs[1].size), 32u);
        EXPECT_EQ(readLine(frame, scaled, 0xF0), (std::vector<uint32_t>{'A', 0xF9FB, 255, 0xB0A1, '~', 0xA1A1}));

        // The colour pass widens the chroma the same way and stays inside the frame.
        frame.clear();
        // All three colour bytes are 0x80, so the first glyph is looked for at that luma.
        ASSERT_EQ(ai_osd_process(0, frame.planes(), frame.stride(), 0x808080, 1), 0);
        EXPECT_TRUE(frame.guardsIntact());
        EXPECT_EQ(readGlyph(frame, scaled.glyphs[0], 0x80), std::optional<uint32_t>('A'));
    }
}

// An odd picture size, an odd x and an odd stride leave nothing aligned to a word, which the
// drawing has to cope with.
TEST_F(OsdDrawing, GlyphsAtAnyXAndStrideDrawExactly)
{
    AI_OSD_PARAM param = emptyParam();
    // An empty item still configures and starts the channel. The glyphs are added by hand
    // afterwards, because ai_osd_set begins its lines at x 0.
    param.items[0].charCount = 0;
    ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
    AI_OSD_ITEM& item = chan(0).items[0];
    // The three glyphs start at 101, 109 and 125, as the first is 8 pixels wide and the second 16.
    uint32_t x = 101;
    for (uint32_t code : {uint32_t{'Q'}, uint32_t{0xC1F9}, uint32_t{'z'}})
        ASSERT_EQ(ai_osd_initFontChar(0, &item, code, &x, 7, 0xF0F0F0F0u), 0);
    // Matches none of the known formats, so glyphs keep their size and position.
    ASSERT_EQ(ai_osd_recheckParam(0, 353, 61, 2), 0);
    ASSERT_EQ(item.drawCount, 3u);
    Frame frame(353, 61, 359);
    // The time does not matter here, since the text holds no tags.
    ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), 0), 0);
    EXPECT_EQ(readLine(frame, item, 0xF0), (std::vector<uint32_t>{'Q', 0xC1F9, 'z'}));
    EXPECT_TRUE(frame.guardsIntact());
}

// The channel's bTranslucent setting reaches the drawing functions as bAverage.
TEST_F(OsdDrawing, TranslucentTextIsBlendedHalfAndHalf)
{
    AI_OSD_PARAM param = emptyParam();
    param.bTranslucent = 1;
    setCodes(param.items[0], {'A', 0xB0A1});
    ASSERT_EQ(ai_osd_set(0, 1, &param), 0);
    ASSERT_EQ(ai_osd_recheckParam(0, 352, 288, 2), 0);
    Frame frame(352, 288);
    ASSERT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), 0), 0);
    // Looked for at 0x80 instead of the full 0xF0, because the text is averaged with the
    // background.
    EXPECT_EQ(readLine(frame, chan(0).items[0], 0x80), (std::vector<uint32_t>{'A', 0xB0A1}));
}

// Covers refused calls first, then tag characters that have no glyph, then the flag mask.
TEST_F(OsdDrawing, RefusedFramesAndChannelsAreLeftAlone)
{
    LogCapture log;
    // Configured but not started, so the first two drawing calls are refused because of the flag
    // alone.
    ASSERT_EQ(ai_osd_setDefaultOsd(0, 0), 0);
    ASSERT_EQ(ai_osd_recheckParam(0, 352, 288, 2), 0);
    Frame frame(352, 288);
    EXPECT_EQ(ai_osd_drawOsd(0, frame.planes(), frame.stride(), 0), -1); // not started
    // This call writes the message checked below. ai_osd_drawOsd returned earlier without logging.
    EXPECT_EQ(ai_osd_process(0, frame.planes(), frame.stride(), 0, 0), -1);
    EXPECT_TRUE(log.contains("osdChan 0 need start"));
    ASSERT_EQ(ai_osd_startOsd(0), 0);
    // From here on each call has one bad argument: zero stride, no plane array, a channel that is
    // not available, and no luma plane.
    EXPECT_EQ(ai_osd_drawOsd(0, frame.planes(), 0, 0), -1);
    EXPECT_EQ(ai_osd_drawOsd(0, nullptr, frame.stride(), 0), -1);
    EXPECT_EQ(ai_osd_drawOsd(4, frame.planes(), frame.stride(), 0), -1);
    uint8_t* const noLuma[2] = {nullptr, nullptr};
    EXPECT_EQ(ai_osd_process(0, noLuma, frame.stride(), 0, 0), -1);
    EXPECT_TRUE(frame.lumaUntouched());
    EXPECT_TRUE(frame.guardsIntact());

    const uint32_t chars[4] = {'1', '2', '3', '4'};
    EXPECT_EQ(ai_osd_upgradeTagChar(nullptr, chars, 0), -1);
    EXPECT_EQ(ai_osd_upgradeTagChar(&osdTagInfo[0], nullptr, 0), -1);
    // The tag's four characters have the indexes 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(ai_osd_upgradeTagChar(&osdTagInfo[0], chars, 4), -1);
    EXPECT_EQ(log.count("FUNC:ai_osd_upgradeTagChar param error"), 3u);
    // A character without a glyph is left blank rather than pointed outside the fonts.
    const uint32_t noGlyph[4] = {'1', 0x4142, 0xFFFFFFFFu, '4'};
    ASSERT_EQ(ai_osd_upgradeTagChar(&osdTagInfo[0], noGlyph, 0), 0);
    EXPECT_EQ(chan(0).items[0].glyphs[1].pGlyph, nullptr);
    EXPECT_EQ(chan(0).items[0].glyphs[2].pGlyph, nullptr);
    // Entries without a bitmap still count as fitted, so the drawing pass meets them and has to
    // cope.
    ASSERT_EQ(ai_osd_process(0, frame.planes(), frame.stride(), 0, 0), 0);
    EXPECT_TRUE(frame.guardsIntact());

    // The three calls collect their bits in one mask, and the call with a null pointer must simply
    // return.
    uint32_t mask = 0;
    ai_osd_refreshFlgYear(&mask);
    ai_osd_refreshAMPM(&mask);
    ai_osd_refreshWeek(&mask);
    ai_osd_refreshFlgYear(nullptr);
    EXPECT_EQ(mask, 0x1u | 0x2000000u);
}

} // namespace
