// Time conversions and utilities of the portable runtime, checked against glibc's timegm and
// strftime where they overlap.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "vpr_sys.h"
#include "vpr_time.h"

namespace {

constexpr VPR_INT64 kUs = 1000000;

// Takes the year and month as people write them and stores them in struct tm's form, so 2024 and 2
// become 124 and 1. Weekday, day of the year, microseconds and offset stay 0 until a test sets
// them.
VPR_TIME_EXP_T expTime(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0)
{
    VPR_TIME_EXP_T t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

// Carries over just the date and time of day. The weekday and day of the year stay 0 until timegm
// fills them in.
struct tm toTm(const VPR_TIME_EXP_T& e)
{
    struct tm t {};
    t.tm_year = e.tm_year;
    t.tm_mon = e.tm_mon;
    t.tm_mday = e.tm_mday;
    t.tm_hour = e.tm_hour;
    t.tm_min = e.tm_min;
    t.tm_sec = e.tm_sec;
    return t;
}

int daysIn(int year, int mon)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Keeps the random dates valid: 2000 is divisible by 400 and so has 29 February. Without this,
    // timegm would shift an impossible day into the next month and the round trip would not match.
    return mon == 2 && leap ? 29 : days[mon - 1];
}

} // namespace

TEST(VprTime, TimeFromExpTimeAgreesWithTimegm)
{
    // Starting from -1 makes the expected 0 for the epoch proof that the function wrote its
    // result.
    VPR_TIME_T value = -1;
    VPR_TIME_EXP_T t = expTime(1970, 1, 1);
    ASSERT_EQ(VPR_TimeFromExpTime(&t, &value), 0);
    EXPECT_EQ(value, 0);
    // The day after the leap day of 2000 exercises the 400-year term: 11017 days of 86400 s are
    // 951868800 s.
    t = expTime(2000, 3, 1);
    ASSERT_EQ(VPR_TimeFromExpTime(&t, &value), 0);
    EXPECT_EQ(value, 951868800LL * kUs);

    // The fixed seed repeats the same dates on each run, so a failure can be reproduced.
    std::mt19937 rng(1970);
    for (int i = 0; i < 5000; ++i) {
        const int year = 1970 + static_cast<int>(rng() % 68); // 1970..2037: the device's time_t
        const int mon = 1 + static_cast<int>(rng() % 12);
        VPR_TIME_EXP_T e =
            expTime(year, mon, 1 + static_cast<int>(rng() % daysIn(year, mon)), static_cast<int>(rng() % 24),
                    static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
        e.tm_usec = static_cast<int>(rng() % 1000000);
        struct tm reference = toTm(e);
        // timegm reads the fields as UTC, just as VPR_TimeFromExpTime does, so the machine's time
        // zone has no influence.
        const time_t expected = ::timegm(&reference);
        ASSERT_EQ(VPR_TimeFromExpTime(&e, &value), 0);
        // timegm knows only seconds; the microseconds are added to its result by hand.
        ASSERT_EQ(value, static_cast<VPR_TIME_T>(expected) * kUs + e.tm_usec) << year << "-" << mon << "-" << e.tm_mday;

        // And back again.
        VPR_TIME_EXP_T back{};
        ASSERT_EQ(VPR_ExpTimeFromTimeGMT(value, &back), 0);
        ASSERT_EQ(back.tm_year, e.tm_year);
        ASSERT_EQ(back.tm_mday, e.tm_mday);
        ASSERT_EQ(back.tm_sec, e.tm_sec);
        ASSERT_EQ(back.tm_usec, e.tm_usec);
    }
}

TEST(VprTime, TimeFromExpTimeRefusesWhatIsNoTimeSince1970)
{
    VPR_TIME_T value = 0;
    // One second before the epoch: day -1 plus 86399 s gives -1, the nearest value that must be
    // refused.
    VPR_TIME_EXP_T t = expTime(1969, 12, 31, 23, 59, 59);
    EXPECT_EQ(VPR_TimeFromExpTime(&t, &value), -1);
    t = expTime(2024, 1, 1);
    t.tm_mon = 12; // past the month table
    EXPECT_EQ(VPR_TimeFromExpTime(&t, &value), -1);
    t.tm_mon = -1;
    EXPECT_EQ(VPR_TimeFromExpTime(&t, &value), -1);
    EXPECT_EQ(VPR_TimeFromExpTime(nullptr, &value), -1);
    // tm_mon is still -1 here, so this shows the failure passing through the GMT form before any
    // offset is subtracted.
    EXPECT_EQ(VPR_TimeFromExpTimeGMT(&t, &value), -1);
}

TEST(VprTime, GmtOffsetIsTakenOff)
{
    VPR_TIME_EXP_T t = expTime(2024, 2, 9, 12, 0, 0);
    VPR_TIME_T plain = 0, gmt = 0;
    ASSERT_EQ(VPR_TimeFromExpTime(&t, &plain), 0);
    // The offset is set only now, but the plain conversion would have ignored it anyway; the
    // difference below comes from the GMT form alone.
    t.tm_gmtoff = 3600;
    ASSERT_EQ(VPR_TimeFromExpTimeGMT(&t, &gmt), 0);
    EXPECT_EQ(plain - gmt, 3600 * kUs);

    VPR_TIME_EXP_T shifted{};
    // The way back: the UTC moment is 11:00, and adding the same 3600 s restores 12:00 and records
    // the offset.
    ASSERT_EQ(VPR_ExpTimeFromTime(gmt, 3600, &shifted), 0);
    EXPECT_EQ(shifted.tm_hour, 12);
    EXPECT_EQ(shifted.tm_gmtoff, 3600);
}

TEST(VprTime, StrFmtTimeAgreesWithStrftime)
{
    // Covers single conversions, runs of them, escaped percents and a lone percent at the end. In
    // "%H%%e%M" the "%%" must swallow the second percent, so 05:07 gives "05%e07" and no day of
    // the month.
    const char* formats[] = {"%C",          "%D",           "%R",      "%T", "%e", "%r", "%Y-%m-%d %T", "[%e|%C|%%|%D]",
                             "%a %b %e %r", "%T%R%D%C%e%r", "%H%%e%M", "x%"};
    std::mt19937 rng(2024);
    for (int i = 0; i < 300; ++i) {
        // The years 1970 to 2099 make "%C" yield both 19 and 20.
        const int year = 1970 + static_cast<int>(rng() % 130);
        const int mon = 1 + static_cast<int>(rng() % 12);
        VPR_TIME_EXP_T e =
            expTime(year, mon, 1 + static_cast<int>(rng() % daysIn(year, mon)), static_cast<int>(rng() % 24),
                    static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
        struct tm reference = toTm(e);
        ::timegm(&reference); // fills the day of the week
        // "%a" prints the weekday from the field and does not derive it from the date, so both
        // sides must hold the same value.
        e.tm_wday = reference.tm_wday;
        e.tm_yday = reference.tm_yday;
        for (const char* format : formats) {
            char expected[128] = {};
            const size_t n = ::strftime(expected, sizeof expected, format, &reference);
            char mine[128] = {};
            // A value that no format here can produce shows that the length is written on each
            // call.
            VPR_UINT32 length = 999;
            ASSERT_EQ(VPR_StrFmtTime(mine, &length, sizeof mine, format, &e), 0);
            ASSERT_EQ(length, n) << format;
            ASSERT_STREQ(mine, expected) << format;
        }
    }
}

TEST(VprTime, StrFmtTimeDocumentedCasesAndAFullBuffer)
{
    const VPR_TIME_EXP_T e = expTime(2024, 2, 9);
    char out[32];
    VPR_UINT32 length = 0;
    ASSERT_EQ(VPR_StrFmtTime(out, &length, sizeof out, "%D", &e), 0);
    EXPECT_STREQ(out, "02/09/24");
    ASSERT_EQ(VPR_StrFmtTime(out, &length, sizeof out, "%e", &e), 0);
    EXPECT_STREQ(out, " 9");
    ASSERT_EQ(VPR_StrFmtTime(out, &length, sizeof out, "%C", &e), 0);
    EXPECT_STREQ(out, "20");

    // "%D" expands to eight characters: into eight bytes nothing, into nine the date.
    std::memset(out, 'q', sizeof out);
    // The terminator needs a byte too, so eight characters do not fit into eight bytes. The call
    // still returns 0; the length of 0 and the empty text are the signs.
    ASSERT_EQ(VPR_StrFmtTime(out, &length, 8, "%D", &e), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(VPR_StrFmtTime(out, &length, 9, "%D", &e), 0);
    EXPECT_EQ(length, 8u);
    // Plain text without any conversion obeys the same limit.
    ASSERT_EQ(VPR_StrFmtTime(out, &length, 4, "abcdefgh", &e), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(VPR_StrFmtTime(nullptr, &length, 4, "%D", &e), -1);
    EXPECT_EQ(VPR_StrFmtTime(out, nullptr, 4, "%D", &e), -1);
}

TEST(VprTime, CTimeAndTimers)
{
    const VPR_TIME_T now = VPR_TimeNow();
    // Exactly the 24 characters and the terminator that VPR_CTime writes.
    char text[25];
    ASSERT_EQ(VPR_CTime(text, now), 0);
    // The expected text is built from the same moment as the tested one, so a second passing in
    // between cannot make them differ.
    const time_t seconds = static_cast<time_t>(now / kUs);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    char expected[64];
    ::strftime(expected, sizeof expected, "%a %b %d %H:%M:%S %Y", &local);
    EXPECT_STREQ(text, expected);
    EXPECT_EQ(VPR_CTime(nullptr, now), -1);

    timeval sum{}, diff{};
    // The microseconds add up to 1300000, which forces the carry, and in b - a they give -100000,
    // which forces the borrow.
    const timeval a{5, 700000}, b{2, 600000};
    VPR_TimerAdd(&a, &b, &sum);
    EXPECT_EQ(sum.tv_sec, 8);
    EXPECT_EQ(sum.tv_usec, 300000);
    VPR_TimerSub(&b, &a, &diff);
    EXPECT_EQ(diff.tv_sec, -4);
    EXPECT_EQ(diff.tv_usec, 900000);

    EXPECT_EQ(VPR_TimeFromAnsiTime(7), 7 * kUs);
    // The fraction is cut off, not rounded: 7.999999 s is still 7.
    EXPECT_EQ(VPR_AnsiTimeFromTime(7 * kUs + 999999), 7);
    const VPR_UINT64 tick = VPR_GetTimeTick64();
    // The two clocks are read one after the other and round differently, so they may differ by one
    // around a full second.
    EXPECT_NEAR(static_cast<double>(tick / 1000), static_cast<double>(VPR_GetTimeTickSecs()), 1.0);
    // A null pointer returns before clock_settime, so the system time stays as it is.
    EXPECT_EQ(VPR_Stime(nullptr), -1);
}

TEST(VprUtils, SnprintfCountsAtMostTheBuffer)
{
    char out[32];
    // The text has 20 characters, which the C snprintf would return. Here a cut text reports the
    // buffer size, 8, although only 7 characters and the terminator were stored.
    EXPECT_EQ(VPR_Snprintf(out, 8, "%s", "twenty characters!!!"), 8);
    EXPECT_STREQ(out, "twenty ");
    // A text that fits reports its length without the terminator.
    EXPECT_EQ(VPR_Snprintf(out, sizeof out, "%d-%s", 42, "ok"), 5);
    EXPECT_STREQ(out, "42-ok");
    EXPECT_EQ(VPR_Snprintf(nullptr, 8, "x"), 0);
    EXPECT_EQ(VPR_Snprintf(out, 0, "x"), 0);
}

TEST(VprUtils, UuidTextNeedsThirtySevenBytes)
{
    const VPR_GUID uuid{0x0123ABCD, 0x4567, 0x89EF, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};
    char text[40];
    // The text has 32 hex digits and 4 hyphens; with the terminator that makes 37 bytes, so 36
    // must fail.
    EXPECT_EQ(VPR_StringFromUUID(&uuid, text, 36), -1);
    ASSERT_EQ(VPR_StringFromUUID(&uuid, text, 37), 0);
    EXPECT_STREQ(text, "0123ABCD-4567-89EF-A0B1-C2D3E4F50617");
}

TEST(VprUtils, RecursiveMutexCanBeTakenTwiceByItsHolder)
{
    VPR_MUTEX_T mutex;
    ASSERT_EQ(VPR_MutexCreate(&mutex, VPR_MUTEX_RECURSIVE), 0);
    ASSERT_EQ(VPR_MutexLock(&mutex), 0);
    ASSERT_EQ(VPR_MutexLock(&mutex), 0);
    int otherTry = 0;
    // The attempt needs another thread, since the holder would simply get the recursive mutex
    // again. The join comes before otherTry is read, so the two threads do not race for it.
    std::thread([&] { otherTry = VPR_MutexTryLock(&mutex); }).join();
    EXPECT_NE(otherTry, 0);
    // Two locks need two unlocks; only after the second may another thread take the mutex.
    EXPECT_EQ(VPR_MutexUnlock(&mutex), 0);
    EXPECT_EQ(VPR_MutexUnlock(&mutex), 0);
    std::thread([&] {
        otherTry = VPR_MutexTryLock(&mutex);
        // The thread that took the mutex has to release it itself, and it must be free before it
        // is destroyed.
        VPR_MutexUnlock(&mutex);
    }).join();
    EXPECT_EQ(otherTry, 0);
    EXPECT_EQ(VPR_MutexDestroy(&mutex), 0);
    EXPECT_EQ(VPR_MutexCreate(nullptr, VPR_MUTEX_RECURSIVE), -1);
    EXPECT_EQ(VPR_MutexLock(nullptr), -1);
}

TEST(VprUtils, RandWithinOneMillisecondRepeats)
{
    bool compared = false;
    for (int i = 0; i < 200 && !compared; ++i) {
        const VPR_UINT32 before = VPR_GetTimeTick();
        const VPR_INT32 a = VPR_Rand();
        const VPR_INT32 b = VPR_Rand();
        // The tick never runs backwards, so an equal tick before and after means both calls fell
        // into the same one. Otherwise the round proves nothing and is repeated.
        if (VPR_GetTimeTick() == before) {
            EXPECT_EQ(a, b);
            compared = true;
        }
    }
    // Fails if no round was ever compared, which would otherwise look like success.
    EXPECT_TRUE(compared);
}
