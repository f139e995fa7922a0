/*
 * Exercises the semaphore, mutex, task and time wrappers, along with the internal helpers for
 * stack size, priority and build-date parsing. Where a second thread takes part, the test watches
 * a condition through waitUntil under a generous limit instead of sleeping for a fixed time. The
 * case that needs real-time scheduling skips itself where thread creation is refused.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bas_internal.h"
#include "basecore.h"
#include "thread_state.h"
#include "wait_until.h"

TEST(BaseSemaphore, PendTriesWaitsAndTimesOut)
{
    sem_t sem;
    ASSERT_EQ(bas_sem_create(&sem, 1), 0);
    int32_t count = -1;
    ASSERT_EQ(bas_sem_get_count(&sem, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(bas_sem_pend(&sem, 0), 0);
    EXPECT_EQ(bas_sem_pend(&sem, 0), -1) << "try once on an empty semaphore";
    const auto t0 = std::chrono::steady_clock::now();
    // Whatever fraction of a second the clock shows, adding 999 ms nearly always runs into the
    // next second: .500 + .999 is 1.499.
    EXPECT_EQ(bas_sem_pend(&sem, 999), -1); // a deadline across a second boundary
    // The 900 ms bound leaves some slack between clocks but still rules out an immediate return.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    // Posted once this thread sleeps in the pend without limit, which must end at the post.
    const pid_t pender = currentThreadId();
    // Raised just before the pend, so that the poster does not take an earlier sleep of this
    // thread for the pend itself.
    std::atomic<bool> pending{false};
    std::atomic<bool> posted{false};
    std::thread poster([&] {
        waitUntil([&] { return pending.load() && threadSleeps(pender); }, std::chrono::seconds(60),
                  "the pend without limit waiting");
        // Stored before the post, so a pend woken by that post is sure to find it true.
        posted = true;
        bas_sem_post(&sem);
    });
    pending = true;
    EXPECT_EQ(bas_sem_pend(&sem, -1), 0);
    EXPECT_TRUE(posted.load()) << "the pend ended before the post";
    // The poster may still be inside bas_sem_post when the pend returns, so it has to end before
    // the semaphore is destroyed.
    poster.join();
    EXPECT_EQ(bas_sem_destroy(&sem), 0);
    EXPECT_EQ(bas_sem_pend(nullptr, 0), -1);
    EXPECT_EQ(bas_sem_get_count(&sem, nullptr), -1);
}

TEST(BaseMutex, NullIsRefused)
{
    EXPECT_EQ(bas_mutex_init(nullptr), -1);
    EXPECT_EQ(bas_mutex_lock(nullptr), -1);
    EXPECT_NE(bas_mutex_unlock(nullptr), 0);
    pthread_mutex_t m;
    ASSERT_EQ(bas_mutex_init(&m), 0);
    EXPECT_EQ(bas_mutex_lock(&m), 0);
    EXPECT_EQ(bas_mutex_unlock(&m), 0);
}

TEST(BaseTask, StackMinimumAndPriorityClamp)
{
    // 64 KiB is 0x10000, below the 0x20000 minimum, so it is raised; 0x40000 is above it and
    // passes unchanged.
    EXPECT_EQ(bas_task_stack_size(64 * 1024), 0x20000u);
    EXPECT_EQ(bas_task_stack_size(0x40000), 0x40000u);
    EXPECT_EQ(bas_task_clamp_priority(1000), sched_get_priority_max(SCHED_RR));
    EXPECT_EQ(bas_task_clamp_priority(-5), sched_get_priority_min(SCHED_RR));
    pthread_t t;
    EXPECT_EQ(bas_task_creat(
                  nullptr, 1, 0, [](void*) -> void* { return nullptr; }, nullptr),
              -1);
    EXPECT_EQ(bas_task_creat(&t, 1, 0, nullptr, nullptr), -1);
    EXPECT_EQ(bas_task_destroy(nullptr), -1);
    EXPECT_EQ(bas_task_get_status_idx(), -1);
}

TEST(BaseTask, CreatedTaskRunsWhenRealTimeSchedulingIsAllowed)
{
    // Static, so the lambda needs no capture and still converts to the plain function pointer
    // BAS_TASK_ENTRY.
    static std::atomic<int> ran{0};
    pthread_t t;
    if (bas_task_creat(
            &t, 10, 0,
            [](void*) -> void* {
                ran = 1;
                return nullptr;
            },
            nullptr) != 0)
        GTEST_SKIP() << "real-time scheduling is not permitted here";
    // The thread is detached and cannot be joined, so the flag is the sign that it ran.
    waitUntil([&] { return ran.load() != 0; }, std::chrono::seconds(30), "the real-time thread running");
}

TEST(BaseTime, BuildDateParsesMonthNames)
{
    struct Case {
        const char* date;
        // "Jan  1" has two blanks because __DATE__ pads a one-digit day; "Foo" matches no month
        // and gives 13.
        int month;
    } cases[] = {{"Jun 14 2022", 6}, {"Jan  1 2000", 1}, {"Dec 31 1999", 12}, {"Foo 10 2020", 13}};
    for (const Case& c : cases) {
        DSP_VCA_DATE_TIME d{};
        // These two fields have no source in the date and time strings, so their values must
        // survive the call.
        d.dayOfWeek = 4;
        d.milliSecond = 77;
        bas_parse_build_date(c.date, "12:34:56", &d);
        EXPECT_EQ(d.month, c.month) << c.date;
        EXPECT_EQ(d.hour, 12);
        EXPECT_EQ(d.second, 56);
        EXPECT_EQ(d.dayOfWeek, 4) << "left as it was";
        EXPECT_EQ(d.milliSecond, 77);
    }
    DSP_VCA_DATE_TIME d{};
    bas_parse_build_date("Jun 14 2022", "01:02:03", &d);
    EXPECT_EQ(d.year, 2022);
    EXPECT_EQ(d.day, 14);
}

TEST(BaseTime, ClocksAgree)
{
    const uint32_t ms = bas_time_get_ms();
    const uint32_t s = bas_time_get_s();
    // A second may turn between the two reads: 5999 ms followed by 6 s gives 6 - 5 = 1.
    EXPECT_LE(s - ms / 1000, 1u);
    DSP_VCA_DATE_TIME d{};
    ASSERT_EQ(bas_time_get_date(&d), 0);
    EXPECT_GE(d.year, 2024);
    EXPECT_EQ(bas_time_get_date(nullptr), -1);
}
