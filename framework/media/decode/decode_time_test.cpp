// Wall-clock time of a frame group: the two packings of abs_time, and time_ms carried into
// seconds, minutes, hours, days, months and years.
#include <gtest/gtest.h>

#include "decode_output.h"

namespace {

uint32_t bits(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second)
{
    return ((year - 2000) << 26) | (month << 22) | (day << 17) | (hour << 12) | (minute << 6) | second;
}

uint32_t programStream(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second)
{
    return second + 60 * minute + 3600 * hour + 86400 * day + 2764800 * month + 36288000 * (year - 1970);
}

struct TimeCase {
    const char* name;
    uint32_t streamType;
    uint32_t absTime;
    uint32_t timeMs;
    int year, month, day, hour, minute, second, ms;
};

const TimeCase kCases[] = {
    {"bit fields", 16, bits(2021, 3, 4, 5, 6, 7), 250, 2021, 3, 4, 5, 6, 7, 250},
    {"carried into the next year", 16, bits(2023, 12, 31, 23, 59, 59), 1500, 2024, 1, 1, 0, 0, 0, 500},
    {"program stream packing", 4, programStream(2022, 7, 8, 9, 10, 11), 999, 2022, 7, 8, 9, 10, 11, 999},
    {"leap day kept", 4, programStream(2024, 2, 28, 23, 59, 59), 1000, 2024, 2, 29, 0, 0, 0, 0},
    {"no leap day in 2023", 0, bits(2023, 2, 28, 23, 59, 59), 1000, 2023, 3, 1, 0, 0, 0, 0},
    {"leap day of a century divisible by 400", 4, programStream(2000, 2, 28, 23, 59, 59), 1000, 2000, 2, 29, 0, 0, 0,
     0},
    {"carry stops at the minute", 16, bits(2020, 1, 1, 10, 58, 59), 2001, 2020, 1, 1, 10, 59, 1, 1},
    {"only the low 16 bits, signed", 16, bits(2020, 1, 1, 0, 0, 0), 0x0001FFFFu, 2020, 1, 1, 0, 0, 0, -1},
};

TEST(DecodeGroupTime, TableOfCases)
{
    for (const TimeCase& c : kCases) {
        const DSP_VCA_DATE_TIME t = decode::globalTimeOf(c.streamType, c.absTime, c.timeMs);
        EXPECT_EQ(t.year, c.year) << c.name;
        EXPECT_EQ(t.month, c.month) << c.name;
        EXPECT_EQ(t.day, c.day) << c.name;
        EXPECT_EQ(t.hour, c.hour) << c.name;
        EXPECT_EQ(t.minute, c.minute) << c.name;
        EXPECT_EQ(t.second, c.second) << c.name;
        EXPECT_EQ(t.milliSecond, c.ms) << c.name;
    }
}

} // namespace
