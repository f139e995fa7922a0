/*
 * Checks the service layer through its public calls, using real threads and clocks. The task
 * registry is shared by the whole process, so the tests compare with the count they find instead
 * of assuming an empty table.
 */
#include "dsp_os.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

// Defined with C++ linkage, so this declaration must match the definition's signature.
uint32_t dsp_os_task_jobs(int32_t idx);

namespace {

struct Seen {
    std::atomic<int> started{0};
    void* arg = nullptr;
    char name[16] = {};
};

void* recordTask(void* p)
{
    auto* seen = static_cast<Seen*>(p);
    // PR_GET_NAME can write 16 bytes, terminator included, which is the size of name.
    prctl(PR_GET_NAME, seen->name, 0, 0, 0);
    seen->arg = p;
    // Stored last: once the test sees the flag, arg and name are complete, and the detached task
    // no longer touches the test's stack object.
    seen->started = 1;
    return nullptr;
}

void waitFor(const std::atomic<int>& flag)
{
    waitUntil([&] { return flag.load() != 0; }, std::chrono::seconds(30), "the task starting");
}

} // namespace

TEST(OsTasks, StartWithArgumentAndCutLongNamesIntoTheTable)
{
    // Static because the registry keeps pointing at it after the test ends.
    static DSP_VCA_TASK_STATUS table;
    ASSERT_EQ(DspTskDbgInit(&table), 0);
    const uint32_t before = table.taskCnt;
    Seen seen;
    uint32_t id = 0;
    ASSERT_EQ(DspTskDbgCreate(&id, 50, 64 * 1024, recordTask, &seen, "TskDownloadAiData-long-name"), 0);
    waitFor(seen.started);
    ASSERT_EQ(seen.started.load(), 1);
    EXPECT_EQ(seen.arg, &seen);
    EXPECT_STREQ(seen.name, "TskDownloadAiDa"); // Linux keeps 15 characters
    EXPECT_EQ(id, before);
    EXPECT_EQ(table.taskCnt, before + 1);
    EXPECT_STREQ(table.taskInfo[id].name, "TskDownloadAiData-long-name");
    EXPECT_EQ(table.taskInfo[id].priority, 50u);
    EXPECT_EQ(table.taskInfo[id].stackSize, 64u * 1024);
    EXPECT_EQ(DspTskDbgSetTskInv(static_cast<int32_t>(id)), 0);
    EXPECT_EQ(table.taskInfo[id].alive, 0u);
    EXPECT_EQ(DspTskDbgSetTskInv(DSP_VCA_MAX_TASKS), -1);
}

TEST(OsTasks, CallingThreadRegistersOnce)
{
    const int32_t a = DspTskDbgGetTskIdx("TskProcessAiStream", 3, 1);
    EXPECT_GE(a, 0);
    // The index is remembered per thread, so the new name is ignored.
    EXPECT_EQ(DspTskDbgGetTskIdx("other", 0, 0), a);
    EXPECT_EQ(DspTskDbgCommitJob(a, 1), 0);
    EXPECT_EQ(DspTskDbgCommitJob(a, 0), 0);
    // Both commits count, whatever their flag.
    EXPECT_EQ(dsp_os_task_jobs(a), 2u);
    EXPECT_EQ(DspTskDbgCommitJob(-1, 1), -1);
}

TEST(OsSync, SemaphoreTimesOutAndTakesPosts)
{
    sem_t sem;
    ASSERT_EQ(DspSemCreate(&sem, 0), 0);
    EXPECT_EQ(DspSemPend(&sem, 0), -1);
    const uint32_t t0 = DspTimerGetMs();
    EXPECT_EQ(DspSemPend(&sem, 50), -1);
    // The wait follows the realtime clock and the measurement the monotonic one in whole
    // milliseconds, hence 10 ms of slack.
    EXPECT_GE(DspTimerGetMs() - t0, 40u);
    ASSERT_EQ(DspSemPost(&sem), 0);
    EXPECT_EQ(DspSemPend(&sem, DSP_OS_WAIT_FOREVER), 0);
    EXPECT_EQ(DspSemPend(nullptr, 0), -1);
}

TEST(OsSync, MutexTryAndTimedLock)
{
    pthread_mutex_t mutex;
    ASSERT_EQ(DspMutexCreate(&mutex), 0);
    ASSERT_EQ(DspMutexPend(&mutex, DSP_OS_WAIT_FOREVER), 0);
    // A second thread is needed to contend for the lock held here.
    std::thread other([&] {
        EXPECT_EQ(DspMutexPend(&mutex, 0), -1);
        EXPECT_EQ(DspMutexPend(&mutex, 30), -1);
    });
    other.join();
    EXPECT_EQ(DspMutexPost(&mutex), 0);
}

TEST(OsTime, DatesAreFilled)
{
    DSP_VCA_DATE_TIME now{}, build{};
    ASSERT_EQ(DspGetDateTime(&now), 0);
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    ASSERT_EQ(DspMkBuildDate(&build), 0);
    EXPECT_TRUE(build.month >= 1 && build.month <= 12);
    EXPECT_EQ(DspGetDateTime(nullptr), -1);
}
