// 64-bit time_t so timegm covers dates past 2038.
#define _TIME_BITS 64

#include "dsputil_sys.h"
#include "dsputil_sem_lock.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>

#include "log_capture.h"
#include "thread_state.h"
#include "wait_until.h"

namespace {

// The record's fields are 16 bits wide, so each int is narrowed. Nothing is range-checked, which
// lets tests build dates with month 0, 13 or -1.
DSP_VCA_DATE_TIME make_date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    DSP_VCA_DATE_TIME t{};
    t.year = static_cast<int16_t>(year);
    t.month = static_cast<int16_t>(month);
    t.day = static_cast<int16_t>(day);
    t.hour = static_cast<int16_t>(hour);
    t.minute = static_cast<int16_t>(minute);
    t.second = static_cast<int16_t>(second);
    t.milliSecond = static_cast<int16_t>(ms);
    return t;
}

// Both outputs start from a marker value, so a conversion that wrote nothing would not be taken
// for a correct result.
uint32_t seconds_of(const DSP_VCA_DATE_TIME& t)
{
    uint32_t seconds = 0xdeadbeef;
    uint32_t ms = 0xdeadbeef;
    ai_util_convertAbsTime(t, &seconds, &ms);
    return seconds;
}

} // namespace

TEST(AiSysTime, KnownDates)
{
    struct Case {
        DSP_VCA_DATE_TIME date;
        uint32_t seconds;
    };
    // For 2000-03-01 the day count is 30 * 365 + 7 leap days + 60 = 11017, times 86400 is
    // 951868800. For 2023-03-01 it is 53 * 365 + 13 + 59 = 19417. The 2038 entry is 2^31, one more
    // than a signed 32-bit value holds.
    const Case cases[] = {
        {make_date(1970, 1, 1), 0u},
        {make_date(2000, 3, 1), 951868800u},
        {make_date(2024, 2, 29, 12, 30, 15), 1709209815u},
        {make_date(2024, 3, 1), 1709251200u},
        {make_date(2023, 3, 1), 1677628800u},
        {make_date(1972, 12, 31, 23, 59, 59), 94694399u},
        {make_date(2038, 1, 19, 3, 14, 8), 2147483648u},
        {make_date(2099, 12, 31, 23, 59, 59), 4102444799u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(seconds_of(c.date), c.seconds) << c.date.year << "-" << c.date.month << "-" << c.date.day;
}

TEST(AiSysTime, MillisecondsPassThroughAndNullOutputsAreIgnored)
{
    uint32_t seconds = 7;
    uint32_t ms = 7;
    ai_util_convertAbsTime(make_date(1970, 1, 1, 0, 0, 0, 999), &seconds, &ms);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(ms, 999u);

    // With either output null the function returns before writing, so the one that is present
    // keeps its 7 as well.
    seconds = 7;
    ms = 7;
    ai_util_convertAbsTime(make_date(2000, 3, 1), nullptr, &ms);
    ai_util_convertAbsTime(make_date(2000, 3, 1), &seconds, nullptr);
    EXPECT_EQ(seconds, 7u);
    EXPECT_EQ(ms, 7u);
}

// Every fourth year is leap, as in the Gregorian calendar from 1901 to 2099.
TEST(AiSysTime, AgreesWithTimegmFrom1970To2099)
{
    for (int year = 1970; year <= 2099; ++year) {
        for (int month = 1; month <= 12; ++month) {
            // Days 1 and 28 exist in every month, so no date here needs normalising by timegm.
            for (int day : {1, 28}) {
                // The time of day is derived from the date, so it varies while staying in range.
                // For 2024-02-01 this gives hour 10, minute 9 and second 27.
                const int hour = (year + month) % 24;
                const int minute = (year * 7 + day) % 60;
                const int second = (month * 13 + day) % 60;
                std::tm tm{};
                tm.tm_year = year - 1900;
                tm.tm_mon = month - 1;
                tm.tm_mday = day;
                tm.tm_hour = hour;
                tm.tm_min = minute;
                tm.tm_sec = second;
                // The largest value, for 2099, is below 2^32, so the cast to 32 bits loses
                // nothing.
                const auto expected = static_cast<uint32_t>(static_cast<int64_t>(timegm(&tm)));
                ASSERT_EQ(seconds_of(make_date(year, month, day, hour, minute, second)), expected)
                    << year << "-" << month << "-" << day;
            }
        }
        // The last day of February, 29 in leap years.
        const int lastFebDay = year % 4 == 0 ? 29 : 28;
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = 1;
        tm.tm_mday = lastFebDay;
        ASSERT_EQ(seconds_of(make_date(year, 2, lastFebDay)), static_cast<uint32_t>(timegm(&tm))) << year;
    }
}

TEST(AiSysTime, MonthOutOfRangeIsRefused)
{
    LogCapture log;
    // These values would index outside the 12-entry month table. The call has to set both outputs
    // to 0, including the milliseconds, which were given as 5.
    for (int month : {0, 13, -1}) {
        uint32_t seconds = 7;
        uint32_t ms = 7;
        ai_util_convertAbsTime(make_date(2020, month, 1, 0, 0, 0, 5), &seconds, &ms);
        EXPECT_EQ(seconds, 0u) << month;
        EXPECT_EQ(ms, 0u) << month;
    }
    EXPECT_EQ(log.count("out of range"), 3u);
}

TEST(AiSysTime, GetMsIsWallClockModulo2To32)
{
    // The reading is bracketed by two direct clock readings, both reduced to 32 bits in the same
    // way as the function does it.
    timeval before{};
    gettimeofday(&before, nullptr);
    const uint32_t ms = DspVcaGetMs();
    timeval after{};
    gettimeofday(&after, nullptr);
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(before.tv_sec) * 1000 + before.tv_usec / 1000);
    const auto high = static_cast<uint32_t>(static_cast<uint64_t>(after.tv_sec) * 1000 + after.tv_usec / 1000);
    // Unsigned differences stay right across a wrap.
    EXPECT_LE(static_cast<uint32_t>(ms - low), static_cast<uint32_t>(high - low));

    const uint32_t start = DspVcaGetMs();
    // The argument is in microseconds, so this is 20 ms. The lower bound gives one millisecond of
    // slack and the upper one tolerates a busy machine.
    DspVcaTaskSleep(20000);
    const uint32_t elapsed = DspVcaGetMs() - start;
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 2000u);
}

TEST(AiSysLock, NullLocksAreRefused)
{
    EXPECT_EQ(DspVcaSemCreate(nullptr, 1), -1);
    EXPECT_EQ(DspVcaSemPend(nullptr, 0), -1);
    DspVcaSemPost(nullptr); // ignored
}

TEST(AiSysLock, PendWithTimeoutZeroWaitsUntilUnlocked)
{
    // The initial count of 0 has no effect: the lock starts out free, so the first pend takes it
    // at once.
    DSP_VCA_SEM_IDX sem;
    ASSERT_EQ(DspVcaSemCreate(&sem, 0), 0);
    ASSERT_EQ(DspVcaSemPend(&sem, 0), 0);

    std::atomic<pid_t> waiterTid{0};
    std::atomic<bool> posted{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> returnedBeforePost{false};
    auto waiter = std::async(std::launch::async, [&] {
        // The thread id is published before the pend, because the main thread needs it to see that
        // this thread is asleep.
        waiterTid = currentThreadId();
        const int32_t ret = DspVcaSemPend(&sem, 0);
        returnedBeforePost = !posted.load();
        returned = true;
        if (ret == 0)
            DspVcaSemPost(&sem);
        return ret;
    });
    // The waiter asleep in its pend (or back from it, which is the fault looked for): only then
    // is the lock given up. Whenever the pend returns, the waiter notes whether the lock had
    // been given up by then, so a pend that ended on its time-out is told however late it ends.
    EXPECT_TRUE(waitUntil([&] { return returned.load() || (waiterTid != 0 && threadSleeps(waiterTid)); },
                          std::chrono::seconds(60), "the waiter waiting for the lock"));
    // Set before the lock is released. The other way round, the waiter could wake and read false
    // although the lock had been given up properly.
    posted = true;
    DspVcaSemPost(&sem);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_FALSE(returnedBeforePost.load()) << "the timeout must not end the wait";
}

// A lock taken "not from a host callback" is waited for elsewhere, but on a marked thread only
// taken when it is free at once; the mark names its channel, nests and ends with its guard.
TEST(AiSysLock, MarkedThreadTakesOnlyAFreeLock)
{
    DSP_VCA_SEM_IDX sem;
    ASSERT_EQ(DspVcaSemCreate(&sem, 1), 0);
    uint32_t chan = 99;
    EXPECT_EQ(DspVcaInHostCallback(&chan), 0);
    {
        VcaHostCallbackMark outer(7);
        EXPECT_EQ(DspVcaInHostCallback(&chan), 1);
        EXPECT_EQ(chan, 7u);
        {
            VcaHostCallbackMark inner(3);
            EXPECT_EQ(DspVcaInHostCallback(&chan), 1);
            EXPECT_EQ(chan, 3u);
        }
        EXPECT_EQ(DspVcaInHostCallback(&chan), 1);
        EXPECT_EQ(chan, 7u);
        {
            VcaSemLock free(sem, VcaSemWait::NotFromHostCallback);
            EXPECT_TRUE(free.locked());
            // The same thread asks again for a lock it already holds. Waiting would block it for
            // good, so the mark turns the attempt into an immediate refusal.
            VcaSemLock heldByThisThread(sem, VcaSemWait::NotFromHostCallback);
            EXPECT_FALSE(heldByThisThread.locked());
        }
        auto other = std::async(std::launch::async, [&] {
            VcaSemLock held(sem);
            // Another thread is not marked: it waits as always.
            EXPECT_EQ(DspVcaInHostCallback(nullptr), 0);
            return held.locked();
        });
        // Waits for the other thread while the outer mark is still in force here, which shows that
        // the mark belongs to one thread and not to the process.
        EXPECT_TRUE(other.get());
    }
    EXPECT_EQ(DspVcaInHostCallback(nullptr), 0);

    // Held by this thread for both cases below, so the unmarked thread cannot finish before the
    // post.
    ASSERT_EQ(DspVcaSemPend(&sem, -1), 0);
    auto unmarked = std::async(std::launch::async, [&] {
        VcaSemLock waits(sem, VcaSemWait::NotFromHostCallback);
        return waits.locked();
    });
    auto marked = std::async(std::launch::async, [&] {
        // Channel 0 is a valid mark, since only a negative value means that no callback is
        // running.
        VcaHostCallbackMark mark(0);
        VcaSemLock refused(sem, VcaSemWait::NotFromHostCallback);
        return refused.locked();
    });
    // The result is fetched before the lock is released, so a marked thread that waited would hang
    // the test here instead of passing late.
    EXPECT_FALSE(marked.get()) << "a held lock is refused at once on a marked thread";
    DspVcaSemPost(&sem);
    EXPECT_TRUE(unmarked.get()) << "an unmarked thread waits for the lock";
    EXPECT_EQ(DspVcaSemTryPend(nullptr), -1);
}

TEST(AiSysThread, TaskRunsWithItsArgument)
{
    std::promise<void*> seen;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the promise
    // reaches it through the argument.
    auto entry = [](void* arg) -> void* {
        auto* promise = static_cast<std::promise<void*>*>(arg);
        promise->set_value(arg);
        return nullptr;
    };
    ASSERT_EQ(DspVcaThreadCreate(entry, 50, 256 * 1024, "aiSysTest", &seen), 0);
    // The task may already have run by now. The promise keeps its value, so taking the future
    // afterwards misses nothing.
    auto future = seen.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the task did not run";
    EXPECT_EQ(future.get(), &seen);
}

TEST(AiSysThread, RegistryRefusalIsLoggedAndReported)
{
    LogCapture log;
    // The null entry is refused by the task layer. The wrapper logs the code it got and returns -1
    // whatever that code was.
    EXPECT_EQ(DspVcaThreadCreate(nullptr, 50, 256 * 1024, "aiSysNoEntry", nullptr), -1);
    EXPECT_TRUE(log.contains("DspTskDbgCreate create failed 0x"));
}

TEST(AiSysBuildDate, FilledByOsLayerAndNullIgnored)
{
    DSP_VCA_DATE_TIME date{};
    ai_util_getBuildDate(&date);
    EXPECT_GE(date.year, 2020);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(date.month, 12);
    ai_util_getBuildDate(nullptr);
}
