// Clocks, dates and sleeping of the OS service layer.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "dsp_os.h"

// Reads clocks and sleeps for the service layer. Elapsed time comes from the monotonic clock as a
// 32-bit millisecond count that wraps after about 49.7 days, so compare two readings by unsigned
// subtraction. Dates come from the realtime clock in local time, or from the moment the compiler
// processed the source.
extern "C" uint32_t DspTimerGetMs(void)
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(ts.tv_sec) * 1000u + static_cast<uint32_t>(ts.tv_nsec / 1000000);
}

extern "C" int DspGetDateTime(DSP_VCA_DATE_TIME* dateTime)
{
    if (dateTime == nullptr)
        return -1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    *dateTime = dsp_vca_date_from_tm(&local, static_cast<int>(now.tv_nsec / 1000000));
    return 0;
}

extern "C" int DspMkBuildDate(DSP_VCA_DATE_TIME* dateTime)
{
    if (dateTime == nullptr)
        return -1;
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char monthName[8] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The compiler writes the date as month name, day and year; %d also skips the extra space that
    // pads a one-digit day.
    std::sscanf(__DATE__, "%7s %d %d", monthName, &day, &year);
    std::sscanf(__TIME__, "%d:%d:%d", &hour, &minute, &second);
    // Stays 0 if no name matches; "Mar" matches at i = 2 and gives 3.
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(monthName, kMonths[i]) == 0)
            month = i + 1;
    // Clears the fields that are not set below.
    std::memset(dateTime, 0, sizeof *dateTime);
    dateTime->year = static_cast<int16_t>(year);
    dateTime->month = static_cast<int16_t>(month);
    dateTime->day = static_cast<int16_t>(day);
    dateTime->hour = static_cast<int16_t>(hour);
    dateTime->minute = static_cast<int16_t>(minute);
    dateTime->second = static_cast<int16_t>(second);
    return 0;
}

extern "C" void DspTaskSleepMs(uint32_t ms)
{
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into request, so a sleep cut short by a signal
    // resumes for the remainder only.
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}
