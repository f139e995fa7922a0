// Clocks and dates.

#include <cstdio>
#include <cstring>
#include <ctime>

#include "bas_internal.h"
#include "basecore.h"

extern "C" {
uint32_t pBasDbgPrtHandle = 0;
}

namespace {

// Monotonic time does not jump when the wall clock is set, so differences between readings stay
// meaningful.
timespec monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

} // namespace

// Wraps at 2^32 ms, after about 49.7 days. Unsigned subtraction of two readings still gives the
// right interval across one wrap.
extern "C" uint32_t bas_time_get_ms(void)
{
    const timespec ts = monotonicNow();
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

extern "C" uint32_t bas_time_get_s(void)
{
    const timespec ts = monotonicNow();
    // tv_nsec stays below 1000000000, so the second term adds 0 and the result is whole seconds,
    // rounded down.
    return static_cast<uint32_t>(ts.tv_sec) + static_cast<uint32_t>(ts.tv_nsec / 1000000000);
}

// Wraps after about 71.6 minutes, so it suits short intervals only.
extern "C" uint32_t bas_time_get_us(void)
{
    const timespec ts = monotonicNow();
    return static_cast<uint32_t>(ts.tv_sec) * 1000000u + static_cast<uint32_t>(ts.tv_nsec / 1000);
}

// Gives the date in UTC, not local time. Date and milliseconds come from one clock reading, so
// they belong together: 345678901 ns becomes 345 ms.
extern "C" int32_t bas_time_get_date(DSP_VCA_DATE_TIME* pDateTime)
{
    if (pDateTime == nullptr) {
        std::printf("param error pDateTime:%p\n", static_cast<void*>(pDateTime));
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm utc{};
    gmtime_r(&seconds, &utc);
    *pDateTime = dsp_vca_date_from_tm(&utc, static_cast<int>(now.tv_nsec / 1000000));
    return 0;
}

void bas_parse_build_date(const char* date, const char* time, DSP_VCA_DATE_TIME* out)
{
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char monthName[8] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // %7s stops at the blank and leaves room for the terminator in monthName; %2d skips leading
    // blanks, so "Jan  1 2000" gives day 1. What cannot be read stays 0.
    std::sscanf(date, "%7s%2d%4d", monthName, &day, &year);
    std::sscanf(time, "%2d:%2d:%2d", &hour, &minute, &second);
    // 13 remains when no name matches, which marks an unknown month apart from 1 to 12.
    int month = 13;
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(monthName, kMonths[i]) == 0) {
            month = i + 1;
            break;
        }
    }
    out->year = static_cast<int16_t>(year);
    out->month = static_cast<int16_t>(month);
    out->day = static_cast<int16_t>(day);
    out->hour = static_cast<int16_t>(hour);
    out->minute = static_cast<int16_t>(minute);
    out->second = static_cast<int16_t>(second);
}

// The macros expand when this source file is compiled, so the date is that of its last
// compilation. dayOfWeek and milliSecond keep the caller's values.
extern "C" void bas_time_make_build_date(DSP_VCA_DATE_TIME* pDateTime)
{
    if (pDateTime != nullptr)
        bas_parse_build_date(__DATE__, __TIME__, pDateTime);
}

extern "C" uint64_t bas_misc_ptsGet(void)
{
    return 0;
}
