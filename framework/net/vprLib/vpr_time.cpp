// Clocks and time conversions of the portable runtime.
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "vpr_time.h"

// The index order is that of struct tm: tm_wday counts from Sunday as 0 and tm_mon, in the table
// below, from January as 0. VPR_CTime indexes both directly, so the order must not change.
extern "C" const char vpr_day_snames[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
extern "C" const char vpr_month_snames[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

constexpr VPR_INT64 kUsPerSecond = 1000000;
constexpr VPR_INT64 kNsPerMs = 1000000;
constexpr VPR_INT64 kNsHalfMs = 500000;
constexpr int kMonths = 12;
// Days from 1 March to the first of each month, January first.
constexpr int kMonthOffsets[kMonths] = {306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
// Days from 1 March of year 0 (in years since 1900, shifted to March) to the epoch.
constexpr VPR_INT64 kEpochDays = 25508;
// "Thu Jan 01 00:00:00 1970" is 24 characters: 3+1+3+1+2+1+8+1+4. The terminator comes on top.
constexpr int kCTimeLength = 24;

VPR_UINT64 monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // tv_sec is widened before it is multiplied, so the nanosecond total is computed in 64 bits.
    const VPR_INT64 ns = static_cast<VPR_INT64>(now.tv_sec) * 1000 * kNsPerMs + now.tv_nsec;
    // Adding half a millisecond before the division rounds to the nearest: 1499999 ns gives 1 and
    // 1500000 ns gives 2.
    return static_cast<VPR_UINT64>((ns + kNsHalfMs) / kNsPerMs);
}

// struct tm has no microseconds, so they come in separately, as does the offset to record. The
// offset is only stored here; the caller must already have applied it to the fields.
void fromTm(const struct tm& t, VPR_INT32 usec, VPR_INT32 gmtoff, VPR_TIME_EXP_T* out)
{
    out->tm_usec = usec;
    out->tm_sec = t.tm_sec;
    out->tm_min = t.tm_min;
    out->tm_hour = t.tm_hour;
    out->tm_mday = t.tm_mday;
    out->tm_mon = t.tm_mon;
    out->tm_year = t.tm_year;
    out->tm_wday = t.tm_wday;
    out->tm_yday = t.tm_yday;
    out->tm_isdst = t.tm_isdst;
    out->tm_gmtoff = gmtoff;
}

} // namespace

extern "C" VPR_UINT32 VPR_GetTimeTick(void)
{
    // The cut to 32 bits makes the tick wrap to 0 after 2^32 ms, about 49.7 days on the monotonic
    // clock. An unsigned difference of two ticks stays right across one wrap; a plain comparison
    // does not.
    return static_cast<VPR_UINT32>(monotonicMs());
}

extern "C" VPR_UINT64 VPR_GetTimeTick64(void)
{
    return monotonicMs();
}

extern "C" VPR_UINT32 VPR_GetTimeTickSecs(void)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds are cut off here while the millisecond ticks round, so at 1.9996 s this gives
    // 1 and VPR_GetTimeTick64 gives 2000.
    return static_cast<VPR_UINT32>(now.tv_sec);
}

extern "C" VPR_INT32 VPR_GetTimeOfDay(struct timeval* tv, struct timezone* tz)
{
    return ::gettimeofday(tv, tz);
}

extern "C" VPR_TIME_T VPR_TimeNow(void)
{
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // VPR_TIME_T counts microseconds since 1970, so 7 s and 500000 us become 7500000. This is the
    // wall clock, which jumps when the system time is set, unlike the ticks.
    return static_cast<VPR_TIME_T>(now.tv_sec) * kUsPerSecond + now.tv_usec;
}

extern "C" VPR_TIME_T VPR_TimeFromAnsiTime(time_t tAnsiTime)
{
    return static_cast<VPR_TIME_T>(tAnsiTime) * kUsPerSecond;
}

extern "C" time_t VPR_AnsiTimeFromTime(VPR_TIME_T iTime)
{
    return static_cast<time_t>(iTime / kUsPerSecond);
}

extern "C" VPR_INT32 VPR_ExpTimeFromTime(VPR_TIME_T iTime, VPR_INT32 iOff, VPR_TIME_EXP_T* pExpTime)
{
    if (pExpTime == nullptr)
        return -1;
    // iOff is in seconds and is added before the split, so gmtime_r yields the wall clock at that
    // offset. For 7500000 us and an offset of 3600 the result is 01:00:07 with 500000 us; whole
    // seconds never disturb the microseconds.
    const time_t seconds = static_cast<time_t>(iTime / kUsPerSecond + iOff);
    struct tm t {};
    if (::gmtime_r(&seconds, &t) == nullptr)
        return -1;
    fromTm(t, static_cast<VPR_INT32>(iTime % kUsPerSecond), iOff, pExpTime);
    return 0;
}

extern "C" VPR_INT32 VPR_ExpTimeFromTimeGMT(VPR_TIME_T iTime, VPR_TIME_EXP_T* pExpTime)
{
    return VPR_ExpTimeFromTime(iTime, 0, pExpTime);
}

extern "C" VPR_INT32 VPR_ExpTimeFromTimeLocal(VPR_TIME_T iTime, VPR_TIME_EXP_T* pExpTime)
{
    if (pExpTime == nullptr)
        return -1;
    const time_t seconds = static_cast<time_t>(iTime / kUsPerSecond);
    struct tm t {};
    if (::localtime_r(&seconds, &t) == nullptr)
        return -1;
    fromTm(t, static_cast<VPR_INT32>(iTime % kUsPerSecond), 0, pExpTime);
    return 0;
}

// Reads the fields as they stand and ignores tm_gmtoff. Only the month is range-checked; a day or
// hour beyond its range carries over in the sum, so 32 January equals 1 February.
extern "C" VPR_INT32 VPR_TimeFromExpTime(const VPR_TIME_EXP_T* pExpTime, VPR_TIME_T* pTime)
{
    if (pExpTime == nullptr || pTime == nullptr)
        return -1;
    // The month indexes a table: anything outside it is not a date.
    if (pExpTime->tm_mon < 0 || pExpTime->tm_mon >= kMonths)
        return -1;
    VPR_INT64 year = pExpTime->tm_year;
    if (pExpTime->tm_mon < 2)
        --year; // January and February count with the year before
    // Years start in March, so a leap day falls at the end of its year and the month offsets need
    // no leap case. For 1 January 1970 the year is 69: 25185 + 17 + 306 = 25508, which less
    // kEpochDays is day 0. The term (year / 100 + 3) / 4 restores the leap day of 2000, where year
    // / 100 is 1.
    const VPR_INT64 days = 365 * year + year / 4 - year / 100 + (year / 100 + 3) / 4 + kMonthOffsets[pExpTime->tm_mon] +
                           pExpTime->tm_mday - 1 - kEpochDays;
    const VPR_INT64 seconds = ((days * 24 + pExpTime->tm_hour) * 60 + pExpTime->tm_min) * 60 + pExpTime->tm_sec;
    // Moments before 1970 are refused, and *pTime is left untouched.
    if (seconds < 0)
        return -1;
    *pTime = seconds * kUsPerSecond + pExpTime->tm_usec;
    return 0;
}

// Takes the recorded offset off again: 12:00 with a tm_gmtoff of 3600 becomes 11:00 UTC. This
// undoes VPR_ExpTimeFromTime called with the same offset.
extern "C" VPR_INT32 VPR_TimeFromExpTimeGMT(const VPR_TIME_EXP_T* pExpTime, VPR_TIME_T* pTime)
{
    if (VPR_TimeFromExpTime(pExpTime, pTime) != 0)
        return -1;
    *pTime -= static_cast<VPR_TIME_T>(pExpTime->tm_gmtoff) * kUsPerSecond;
    return 0;
}

extern "C" VPR_INT32 VPR_CTime(char* pDateStr, VPR_TIME_T nTime)
{
    if (pDateStr == nullptr)
        return -1;
    const time_t seconds = static_cast<time_t>(nTime / kUsPerSecond);
    struct tm t {};
    // The null test comes first because t holds no result after a failure; the range tests guard
    // the two name tables.
    if (::localtime_r(&seconds, &t) == nullptr || t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11)
        return -1;
    // The scratch buffer is larger than the result, so an overlong text can be measured before the
    // caller's 25 bytes are touched.
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", vpr_day_snames[t.tm_wday],
                                vpr_month_snames[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    if (n != kCTimeLength)
        return -1; // a year past 9999 does not fit the 25 bytes
    std::memcpy(pDateStr, text, kCTimeLength + 1);
    return 0;
}

// The return value reports only null arguments. Whether the text fitted shows in *iDstLen, and the
// microseconds and offset of pTimeExp take no part.
extern "C" VPR_INT32 VPR_StrFmtTime(char* pDst, VPR_UINT32* iDstLen, VPR_UINT32 iMaxDstSize, const char* pFmt,
                                    const VPR_TIME_EXP_T* pTimeExp)
{
    if (pDst == nullptr || iDstLen == nullptr || pTimeExp == nullptr || pFmt == nullptr)
        return -1;
    struct tm t {};
    t.tm_sec = pTimeExp->tm_sec;
    t.tm_min = pTimeExp->tm_min;
    t.tm_hour = pTimeExp->tm_hour;
    t.tm_mday = pTimeExp->tm_mday;
    t.tm_mon = pTimeExp->tm_mon;
    t.tm_year = pTimeExp->tm_year;
    t.tm_wday = pTimeExp->tm_wday;
    t.tm_yday = pTimeExp->tm_yday;
    t.tm_isdst = pTimeExp->tm_isdst;
    *iDstLen = static_cast<VPR_UINT32>(win32_strftime_extra(pDst, iMaxDstSize, pFmt, &t));
    return 0;
}

extern "C" VPR_INT32 VPR_Gmtime_r(const time_t* pTime, struct tm* pTm)
{
    if (pTime == nullptr || pTm == nullptr)
        return -1;
    return ::gmtime_r(pTime, pTm) != nullptr ? 0 : -1;
}

extern "C" VPR_INT32 VPR_Localtime_r(const time_t* pTime, struct tm* pTm)
{
    if (pTime == nullptr || pTm == nullptr)
        return -1;
    return ::localtime_r(pTime, pTm) != nullptr ? 0 : -1;
}

// tp is not const because mktime normalises the fields in place and reads them as local time.
extern "C" time_t VPR_Mktime_r(struct tm* tp)
{
    return tp == nullptr ? static_cast<time_t>(-1) : ::mktime(tp);
}

extern "C" char* VPR_Asctime_r(const struct tm* tm, char* buf, VPR_INT32 /*bufsz*/)
{
    if (tm == nullptr || buf == nullptr)
        return nullptr;
    return ::asctime_r(tm, buf);
}

extern "C" time_t VPR_Gettime_t(time_t* t)
{
    return ::time(t);
}

extern "C" VPR_INT32 VPR_Stime(const time_t* pTime)
{
    if (pTime == nullptr)
        return -1;
    // The clock is set to the start of the second. The system demands a privilege for this, and
    // CLOCK_MONOTONIC, on which the ticks rest, does not move.
    const timespec value{*pTime, 0};
    return ::clock_settime(CLOCK_REALTIME, &value) == 0 ? 0 : -1;
}

extern "C" void VPR_TimerAdd(const struct timeval* a, const struct timeval* b, struct timeval* result)
{
    if (a == nullptr || b == nullptr || result == nullptr)
        return;
    result->tv_sec = a->tv_sec + b->tv_sec;
    result->tv_usec = a->tv_usec + b->tv_usec;
    // One carry is enough while both inputs keep tv_usec below 1000000: 700000 + 600000 gives 1 s
    // and 300000 us.
    if (result->tv_usec >= kUsPerSecond) {
        ++result->tv_sec;
        result->tv_usec -= kUsPerSecond;
    }
}

extern "C" void VPR_TimerSub(const struct timeval* a, const struct timeval* b, struct timeval* result)
{
    if (a == nullptr || b == nullptr || result == nullptr)
        return;
    result->tv_sec = a->tv_sec - b->tv_sec;
    result->tv_usec = a->tv_usec - b->tv_usec;
    // Borrowing keeps tv_usec at 0 or above even for a negative result: 2.6 s - 5.7 s is stored as
    // -4 s and 900000 us, meaning -3.1 s.
    if (result->tv_usec < 0) {
        --result->tv_sec;
        result->tv_usec += kUsPerSecond;
    }
}
