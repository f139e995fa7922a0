// Date and time tags: formats the current date and time into the glyph entries of the tags
// that drawing channels use, and the weekday arithmetic behind them.
#include "ai_osd.h"
#include "ai_osd_internal.h"
#include "vezlog.h"

using namespace ai_osd;

namespace {

// Names are packed three letters each without separators and are found at index x 3, so both
// strings must keep that width and order.
constexpr char kMonthNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr char kWeekdayNames[] = "SunMonTueWedThuFriSat";
// Sunday comes first, as in kWeekdayNames, because the same dayOfWeek indexes both tables.
constexpr uint32_t kWeekdayHz[7] = {0xC8D5, 0xD2BB, 0xB6FE, 0xC8FD, 0xCBC4, 0xCEE5, 0xC1F9};
constexpr int32_t kLastShownYear = 2037;

constexpr uint32_t usageBit(uint32_t tag)
{
    // The tag must be below 32. The 32 records of osdTagInfo just fill the mask.
    return 1u << tag;
}

// What is shown for a time: a time the tags cannot show (a year past 2037, a month outside
// 1..12, a weekday outside 0..6) is shown as 2004-01-01 00:00:00, a Thursday.
DSP_VCA_DATE_TIME shownTime(DSP_VCA_DATE_TIME time)
{
    // Besides choosing what is shown, this keeps month and weekday within the name tables. The
    // replacement passes the same test, so applying the function twice, as the refresh path does,
    // changes nothing more. Day, hour, minute and second are not checked.
    if (time.year > kLastShownYear || time.month < 1 || time.month > 12 || time.dayOfWeek < 0 || time.dayOfWeek > 6) {
        time.year = 2004;
        time.month = 1;
        time.day = 1;
        time.dayOfWeek = 4;
        time.hour = 0;
        time.minute = 0;
        time.second = 0;
    }
    return time;
}

// value mod modulus, never negative.
uint32_t wrapped(int32_t value, int32_t modulus)
{
    // The remainder takes the sign of value in C++, so a negative one needs the added modulus: -3
    // with modulus 100 gives -3, then 97. The outer remainder brings non-negative values back into
    // range.
    return static_cast<uint32_t>(((value % modulus) + modulus) % modulus);
}

// Decimal digits of value mod 10^count, tens first, as ASCII codes.
template <uint32_t Count>
void digits(uint32_t (&chars)[Count], int32_t value)
{
    int32_t modulus = 1;
    for (uint32_t i = 0; i < Count; ++i)
        modulus *= 10;
    uint32_t rest = wrapped(value, modulus);
    // Filled from the last place backwards, which also gives leading zeros: 7 in two places
    // becomes '0', '7', and 2022 in two places becomes '2', '2'.
    for (uint32_t i = Count; i-- > 0;) {
        chars[i] = '0' + rest % 10;
        rest /= 10;
    }
}

void upgrade(uint32_t mask, uint32_t osdChan, uint32_t tag, const uint32_t* chars)
{
    if ((mask & usageBit(tag)) != 0)
        ai_osd_upgradeTagChar(&osdTagInfo[tag], chars, osdChan);
}

template <uint32_t Count>
void upgradeDigits(uint32_t mask, uint32_t osdChan, uint32_t tag, int32_t value)
{
    // Count must not be less than the tag's charCount, because ai_osd_upgradeTagChar reads that
    // many characters from the array.
    uint32_t chars[Count];
    digits(chars, value);
    upgrade(mask, osdChan, tag, chars);
}

void upgradeName(uint32_t mask, uint32_t osdChan, uint32_t tag, const char* names, uint32_t index)
{
    // Index 1 in the month names takes letters 3 to 5, "Feb". The caller must pass an index inside
    // the table; the refreshers get one by going through shownTime first.
    const uint32_t chars[3] = {static_cast<uint8_t>(names[index * 3]), static_cast<uint8_t>(names[index * 3 + 1]),
                               static_cast<uint8_t>(names[index * 3 + 2])};
    upgrade(mask, osdChan, tag, chars);
}

void orUsed(uint32_t* pMask, uint32_t tag)
{
    // Bits are added and never cleared, so one mask can be passed through all the flag functions;
    // it has to start at 0. bUsed is shared by the channels, so a bit does not say which channel
    // shows the tag.
    if (pMask != nullptr && osdTagInfo[tag].bUsed != 0)
        *pMask |= usageBit(tag);
}

} // namespace

extern "C" {

int32_t ai_osd_getDaysInWeek(int32_t year, uint32_t monthOfYear, uint32_t day)
{
    int64_t days = day;
    // The second condition keeps a month above 12 from reading past the table.
    for (uint32_t m = 1; m < monthOfYear && m <= 12; ++m)
        days += dspVcaDaysInYear[m - 1];
    // A year of 365 days moves the weekday by one, so the full years before this one add their
    // number plus their leap days. For 2004-01-01: 2003 + 500 - 20 + 5 + 1 = 2489, and 2489 mod 7
    // is 4, a Thursday, with Sunday as 0.
    const int64_t a = int64_t{year} - 1;
    const int64_t weekday = (a + a / 4 - a / 100 + a / 400 + days) % 7;
    // The sum can be negative for years before 1; this folds the remainder back into 0 to 6.
    return static_cast<int32_t>((weekday + 7) % 7);
}

int32_t ai_osd_upgradeTagChar(AI_OSD_TAG* pTag, const uint32_t* pChars, uint32_t osdChan)
{
    if (pTag == nullptr || pChars == nullptr || osdChan >= maxVcaOsdChanNum || osdChan >= AI_OSD_MAX_CHAN) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s param error", "ai_osd_upgradeTagChar");
        return -1;
    }
    // A channel that is off or does not show the tag is no error. This test lets callers offer any
    // tag to any channel.
    if (flgVcaOsd[osdChan] == 0 || pTag->bChanUsed[osdChan] == 0 || pTag->pFirstGlyph[osdChan] == nullptr)
        return 0;
    // The characters of a tag lie in consecutive entries, so the first pointer reaches them all.
    // Position, size and colour are left as they are, and a refresh needs no new fitting.
    AI_OSD_GLYPH* glyph = pTag->pFirstGlyph[osdChan];
    for (uint32_t i = 0; i < pTag->charCount; ++i) {
        glyph[i].value = pChars[i];
        // A character without a glyph in the fonts is left blank.
        glyph[i].pGlyph = glyphOf(pChars[i]).bitmap;
    }
    return 0;
}

void ai_osd_refreshFlgYear(uint32_t* pMask)
{
    orUsed(pMask, AI_OSD_TAG_YEAR4);
    orUsed(pMask, AI_OSD_TAG_YEAR2);
}

void ai_osd_refreshFlgMonth(uint32_t* pMask)
{
    orUsed(pMask, AI_OSD_TAG_MONTH_NAME);
    orUsed(pMask, AI_OSD_TAG_MONTH);
}

void ai_osd_refreshDay(uint32_t* pMask)
{
    orUsed(pMask, AI_OSD_TAG_DAY);
}

void ai_osd_refreshWeek(uint32_t* pMask)
{
    orUsed(pMask, AI_OSD_TAG_WEEKDAY_NAME);
    orUsed(pMask, AI_OSD_TAG_WEEKDAY_HZ);
}

void ai_osd_refreshHour(uint32_t* pMask)
{
    orUsed(pMask, AI_OSD_TAG_HOUR24);
    orUsed(pMask, AI_OSD_TAG_HOUR12);
}

void ai_osd_refreshMinute(uint32_t* pMask)
{
    orUsed(pMask, AI_OSD_TAG_MINUTE);
}
void ai_osd_refreshSecond(uint32_t* pMask)
{
    orUsed(pMask, AI_OSD_TAG_SECOND);
}
void ai_osd_refreshAMPM(uint32_t* pMask)
{
    orUsed(pMask, AI_OSD_TAG_AMPM);
}

int32_t ai_osd_refreshOsdYearTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    // time is a copy, so the replacement stays local. Both year tags are cut from the same number:
    // 2004 gives "2004" and "04".
    time = shownTime(time);
    upgradeDigits<4>(mask, osdChan, AI_OSD_TAG_YEAR4, time.year);
    upgradeDigits<2>(mask, osdChan, AI_OSD_TAG_YEAR2, time.year);
    return 0;
}

int32_t ai_osd_refreshOsdMonthTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    time = shownTime(time);
    upgradeName(mask, osdChan, AI_OSD_TAG_MONTH_NAME, kMonthNames, static_cast<uint32_t>(time.month - 1));
    upgradeDigits<2>(mask, osdChan, AI_OSD_TAG_MONTH, time.month);
    return 0;
}

int32_t ai_osd_refreshOsdDayTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    time = shownTime(time);
    upgradeDigits<2>(mask, osdChan, AI_OSD_TAG_DAY, time.day);
    return 0;
}

int32_t ai_osd_refreshOsdWeekTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    time = shownTime(time);
    // The weekday is taken from the time as given, not worked out from the date.
    const auto weekday = static_cast<uint32_t>(time.dayOfWeek);
    upgradeName(mask, osdChan, AI_OSD_TAG_WEEKDAY_NAME, kWeekdayNames, weekday);
    upgrade(mask, osdChan, AI_OSD_TAG_WEEKDAY_HZ, &kWeekdayHz[weekday]);
    return 0;
}

int32_t ai_osd_refreshOsdHourTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    time = shownTime(time);
    upgradeDigits<2>(mask, osdChan, AI_OSD_TAG_HOUR24, time.hour);
    // 13 to 23 become 1 to 11; 0 stays 0 and 12 stays 12.
    const int32_t hour12 = time.hour >= 13 && time.hour <= 23 ? time.hour - 12 : time.hour;
    upgradeDigits<2>(mask, osdChan, AI_OSD_TAG_HOUR12, hour12);
    return 0;
}

int32_t ai_osd_refreshOsdMinuteTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    time = shownTime(time);
    upgradeDigits<2>(mask, osdChan, AI_OSD_TAG_MINUTE, time.minute);
    return 0;
}

int32_t ai_osd_refreshOsdSecondTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    time = shownTime(time);
    upgradeDigits<2>(mask, osdChan, AI_OSD_TAG_SECOND, time.second);
    return 0;
}

int32_t ai_osd_refreshAMPMTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    time = shownTime(time);
    // Noon counts as PM and midnight as AM, so hour 12 gives "PM" and hour 0 gives "AM".
    const uint32_t chars[2] = {time.hour < 12 ? uint32_t{'A'} : uint32_t{'P'}, 'M'};
    upgrade(mask, osdChan, AI_OSD_TAG_AMPM, chars);
    return 0;
}

int32_t ai_osd_refreshTag(uint32_t mask, uint32_t osdChan, DSP_VCA_DATE_TIME time)
{
    using Refresher = int32_t (*)(uint32_t, uint32_t, DSP_VCA_DATE_TIME);
    static constexpr Refresher kRefreshers[] = {
        ai_osd_refreshOsdYearTag, ai_osd_refreshOsdMonthTag,  ai_osd_refreshOsdDayTag,    ai_osd_refreshOsdWeekTag,
        ai_osd_refreshOsdHourTag, ai_osd_refreshOsdMinuteTag, ai_osd_refreshOsdSecondTag, ai_osd_refreshAMPMTag,
    };
    // The order does not matter, since each refresher writes the entries of its own tags and skips
    // those missing from the mask.
    for (Refresher refresh : kRefreshers)
        refresh(mask, osdChan, time);
    return 0;
}

int32_t ai_osd_refreshDateTime(uint32_t bUsedOnly, DSP_VCA_DATE_TIME time)
{
    using FlagFunction = void (*)(uint32_t*);
    static constexpr FlagFunction kFlagFunctions[] = {
        ai_osd_refreshFlgYear, ai_osd_refreshFlgMonth, ai_osd_refreshDay,    ai_osd_refreshWeek,
        ai_osd_refreshHour,    ai_osd_refreshMinute,   ai_osd_refreshSecond, ai_osd_refreshAMPM,
    };
    uint32_t used = 0;
    for (FlagFunction orFlags : kFlagFunctions)
        orFlags(&used);
    // The mask is built once for all channels. Even with all bits set, a channel's entries change
    // only for tags it shows, because ai_osd_upgradeTagChar checks bChanUsed.
    const uint32_t mask = bUsedOnly != 0 ? used : 0xFFFFFFFFu;
    time = shownTime(time);
    for (uint32_t chan = 0; chan < maxVcaOsdChanNum && chan < AI_OSD_MAX_CHAN; ++chan) {
        if (flgVcaOsd[chan] != 0)
            ai_osd_refreshTag(mask, chan, time);
    }
    return 0;
}

} // extern "C"
