// Tracked threads, locks, semaphores and condition variables: misuse reports, counters in the
// dump, timed waits, the memory check, spawn arguments and scheduling, the thread table's
// limit, the call stack and ended threads. Each case starts with an empty thread table.
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "cpu_pthread.h"
#include "print_mng.h"
#include "runtime_test_support.h"
#include "runtime_testing.h"
#include "wait_until.h"

namespace {

// The level is set last because the print reset puts the thresholds back to 0, and the cases read
// the module's printed reports. The thread reset waits for threads of the case before, which may
// still be returning from their start function.
class CpuPthread : public testing::Test {
protected:
    void SetUp() override
    {
        print_mng_testing::reset();
        cpu_pthread_testing::reset();
        cpu_pthread_testing::resetRegistries();
        dsp_print_set_level("CPU_PTHREAD", 1);
    }
    void TearDown() override { print_mng_testing::reset(); }
};

// A tracked thread running body(arg) while the test waits for it to finish its body.
struct ThreadRun {
    void (*body)(ThreadRun*) = nullptr;
    // Posted by the thread when its work is done. The test reads the plain fields below only after
    // waiting on it, which is what makes the thread's writes visible.
    sem_t done;
    int tid = -1;
    int result = 0;
    long value = 0;
    ThreadRun() { sem_init(&done, 0, 0); }
};

// The number is stored before the body runs, since a body may compare against it. The post is the
// last use of the run, which lies on the test's stack and may be gone as soon as the test wakes.
void* runBody(void* arg)
{
    auto* run = static_cast<ThreadRun*>(arg);
    run->tid = cpu_thread_get_tid();
    run->body(run);
    sem_post(&run->done);
    return nullptr;
}

// Waits only when the thread was started: after a refused spawn nobody would post and the wait
// would never end. The 1 is the number of arguments that follow it.
int spawnAndWait(ThreadRun& run, int priority = 0, int stack = 0)
{
    pthread_t thread;
    const int r = cpu_thread_pthreadSpawn(&thread, priority, stack, runBody, 1, &run);
    if (r == 0)
        sem_wait(&run.done);
    return r;
}

// The lock was never initialised, so its magic is wrong and the call answers -1. The report
// carries the caller's file name without its folders and the line, as in caller.c_321; unlock is
// given no position and prints none.
TEST_F(CpuPthread, ZeroFilledLockReportsItsCallersPosition)
{
    cpu_thread_lock_rec lock{};
    int r = 0;
    const std::string out = stdoutOf([&] { r = cpu_thread_lock(&lock, "src/engine/caller.c", 321); });
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(contains(out, "_caller.c_321_ CHECK MAGIC ERROR!!! PLS CHECK INIT!!!\n")) << out;
    EXPECT_TRUE(contains(stdoutOf([&] { cpu_thread_unlock(&lock); }), "CHECK MAGIC ERROR!!!\n"));
}

TEST_F(CpuPthread, SemaphoreCountsShowInTheDump)
{
    cpu_thread_sem_rec sem{};
    cpu_thread_sem_init(&sem, "dir/sems.c", 40, 0);
    EXPECT_EQ(cpu_thread_sem_post(&sem), 0);
    EXPECT_EQ(cpu_thread_sem_pend(&sem, "dir/sems.c", 42), 0);
    const std::string out = stdoutOf([] { cpu_thread_print(); });
    EXPECT_TRUE(contains(out, "========= Sem Status =========\n")) << out;
    EXPECT_THAT(
        out, testing::ContainsRegex("[0-9]+\tsems\\.c_40[[:space:]]+\t[[:space:]]+\t[[:space:]]+1\t[[:space:]]+1\n"));
    EXPECT_EQ(cpu_thread_sem_deinit(&sem), 0);
    EXPECT_EQ(sem.magic, CPU_THREAD_DEAD_MAGIC);
}

// Nobody posts, so the pend runs its full 1500 ms. The check allows 50 ms less for timer
// differences, and the error code in the report is the -1 in hexadecimal.
TEST_F(CpuPthread, TimedPendTimesOut)
{
    cpu_thread_sem_rec sem{};
    cpu_thread_sem_init(&sem, __FILE__, __LINE__, 0);
    int r = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::string out = stdoutOf([&] { r = cpu_thread_sem_time_pend(&sem, 1500, __FILE__, __LINE__); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r, -1);
    EXPECT_GE(waited, std::chrono::milliseconds(1450));
    EXPECT_TRUE(contains(out, "CPU_PTHREAD_ASSERT_RET FAILED! ret err code=0xffffffff\n")) << out;
    EXPECT_EQ(sem.pending, -1);
    cpu_thread_sem_deinit(&sem);
}

// The lock sits behind 24 plain bytes, so the check on the whole block must find it and the check
// on those bytes alone must not. Once the lock is deinitialised, the same block passes.
TEST_F(CpuPthread, MemoryCheckFindsALiveLock)
{
    struct Block {
        char before[24];
        cpu_thread_lock_rec lock;
    } block{};
    cpu_thread_lock_init(&block.lock, "a/held.c", 77, 0);
    int r = 0;
    const std::string out = stdoutOf([&] { r = cpu_thread_check_no_lock_in_mem(&block, sizeof block); });
    EXPECT_EQ(r, -1);
    EXPECT_THAT(out, testing::ContainsRegex("lock\\[i=[0-9]+, name=held\\.c_77\\] is in this address!"));
    EXPECT_EQ(cpu_thread_check_no_lock_in_mem(block.before, sizeof block.before), 0);
    EXPECT_EQ(cpu_thread_lock_deinit(&block.lock), 0);
    EXPECT_EQ(cpu_thread_check_no_lock_in_mem(&block, sizeof block), 0);
}

// The dump is taken while the lock is held: that gives the row 1 and 0 for its counts and the
// extra line naming the place that took it. The section name appears beside the name from the
// init.
TEST_F(CpuPthread, SectionNameAndOwnerShowInTheLockRow)
{
    cpu_thread_lock_rec lock{};
    cpu_thread_lock_init(&lock, "q/owner.c", 5, 0);
    cpu_thread_lock_set_sec_name(&lock, "pq_mng.c_88");
    ASSERT_EQ(cpu_thread_lock(&lock, "q/taker.c", 9), 0);
    const std::string out = stdoutOf([] { cpu_thread_print(); });
    EXPECT_THAT(out, testing::ContainsRegex(
                         "[0-9]+\towner\\.c_5[[:space:]]+\tpq_mng\\.c_88[[:space:]]+\t[[:space:]]+1\t[[:space:]]+0\n"));
    EXPECT_TRUE(contains(out, "\t\tlocked at file: taker.c_9\n")) << out;
    cpu_thread_unlock(&lock);
    cpu_thread_lock_deinit(&lock);
}

TEST_F(CpuPthread, ConditionWaitAndTimeout)
{
    cpu_thread_lock_rec lock{};
    cpu_thread_cond_rec cond{};
    cpu_thread_lock_init(&lock, __FILE__, __LINE__, 0);
    cpu_thread_cond_init(&cond, __FILE__, __LINE__, 0);
    cpu_thread_lock(&lock, __FILE__, __LINE__);
    timespec deadline{};
    // The deadline is an absolute time on the real-time clock, 20 ms from now.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 20000000;
    // Nanoseconds must stay below one second or the wait would refuse the deadline: 990000000 +
    // 20000000 becomes 10000000 and one second more.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_nsec -= 1000000000;
        ++deadline.tv_sec;
    }
    int r = 0;
    stdoutOf([&] { r = cpu_thread_cond_wait_time(&cond, &lock, &deadline, __FILE__, __LINE__); });
    EXPECT_EQ(r, ETIMEDOUT);
    // The wait gives the lock up and takes it again even when it times out: one lock by the test
    // and one by the wait, against one unlock. So the test owns the lock again and has to unlock
    // it.
    EXPECT_EQ(lock.lock_cnt, 2u);
    EXPECT_EQ(lock.unlock_cnt, 1u);
    EXPECT_EQ(lock.owner, cpu_thread_get_tid());
    EXPECT_EQ(cond.wait_cnt, 1u);
    EXPECT_EQ(cpu_thread_cond_signal(&cond), 0);
    EXPECT_EQ(cond.signal_cnt, 1u);
    cpu_thread_unlock(&lock);
    EXPECT_EQ(cpu_thread_cond_deinit(&cond), 0);
    EXPECT_EQ(cpu_thread_lock_deinit(&lock), 0);
}

void* idle(void*)
{
    return nullptr;
}

// Each call breaks one rule: eleven arguments, no start function, no place for the thread, and a
// priority above or below the range. Bad arguments and bad priorities answer different codes.
TEST_F(CpuPthread, SpawnArgumentChecks)
{
    pthread_t thread;
    stdoutOf([&] {
        EXPECT_EQ(cpu_thread_pthreadSpawn(&thread, 0, 0, idle, 11), CPU_THREAD_ERR_ARG);
        EXPECT_EQ(cpu_thread_pthreadSpawn(&thread, 0, 0, nullptr, 0), CPU_THREAD_ERR_ARG);
        EXPECT_EQ(cpu_thread_pthreadSpawn(nullptr, 0, 0, idle, 0), CPU_THREAD_ERR_ARG);
        EXPECT_EQ(cpu_thread_pthreadSpawn(&thread, 200, 0, idle, 0), -1);
        EXPECT_EQ(cpu_thread_pthreadSpawn(&thread, -1, 0, idle, 0), -1);
        EXPECT_EQ(cpu_thread_setPthreadName(nullptr), CPU_THREAD_ERR_NAME);
    });
}

// The first word carries the run and the second the value. The last adds 1000 only when it is
// null, which shows that words the caller didn't pass arrive as 0.
void* tenWords(void* a, void* b, void*, void*, void*, void*, void*, void*, void*, void* j)
{
    auto* run = static_cast<ThreadRun*>(a);
    run->value = reinterpret_cast<long>(b) + (j == nullptr ? 1000 : 0);
    sem_post(&run->done);
    return nullptr;
}

TEST_F(CpuPthread, SeveralArgumentsReachTheStartFunction)
{
    ThreadRun run;
    pthread_t thread;
    // The step through void (*)() keeps the compiler from warning about a cast between unlike
    // function types. Two words are passed, so the result is 7 + 1000.
    ASSERT_EQ(cpu_thread_pthreadSpawn(&thread, 0, 0,
                                      reinterpret_cast<cpu_thread_start_fn>(reinterpret_cast<void (*)()>(tenWords)), 2,
                                      &run, reinterpret_cast<void*>(7)),
              0);
    sem_wait(&run.done);
    EXPECT_EQ(run.value, 1007); // unused words are 0
}

TEST_F(CpuPthread, SmallStackIsRaisedToTwoMegabytes)
{
    ThreadRun run;
    // The thread asks for its own attributes, so the test sees the stack it really got and not the
    // size requested.
    run.body = [](ThreadRun* r) {
        pthread_attr_t attr;
        size_t size = 0;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        r->value = static_cast<long>(size);
    };
    ASSERT_EQ(spawnAndWait(run, 0, 16384), 0);
    EXPECT_GE(run.value, 2 * 1024 * 1024);
}

// Puts the policy into result and the priority within that policy into value.
void readPolicy(ThreadRun* r)
{
    sched_param param{};
    pthread_getschedparam(pthread_self(), &r->result, &param);
    r->value = param.sched_priority;
}

// The part above 100 becomes the real-time priority: 150 runs as round robin at 50, while 100
// itself is still the normal policy.
TEST_F(CpuPthread, PriorityAboveHundredIsRoundRobin)
{
    ThreadRun run;
    run.body = readPolicy;
    ASSERT_EQ(spawnAndWait(run, 150, 0), 0);
    if (run.result != SCHED_RR)
        GTEST_SKIP() << "real-time scheduling refused here";
    EXPECT_EQ(run.value, 50);
    ThreadRun normal;
    normal.body = readPolicy;
    ASSERT_EQ(spawnAndWait(normal, 100, 0), 0);
    EXPECT_EQ(normal.result, SCHED_OTHER);
}

// Drops the privilege of real-time scheduling from this process.
bool dropRealTimePrivilege()
{
    // Id 0 means the calling thread, and threads it starts later inherit the reduced set. This
    // version of the interface uses two data words; CAP_SYS_NICE lies in the first.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    // Cleared along with the effective bit, because the kernel refuses an effective capability
    // that isn't permitted. The thread can't raise it again afterwards, so later cases in the same
    // process run without it too.
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// The same spawn is made twice. Without the variable the refusal reaches the caller as -1; with it
// the thread runs under the normal policy and a log line says so.
TEST_F(CpuPthread, RefusedRealTimeFallsBackOnlyWithTheSetting)
{
    if (!dropRealTimePrivilege())
        GTEST_SKIP() << "cannot drop the privilege";
    pthread_t thread;
    unsetenv(CPU_THREAD_RT_FALLBACK_ENV);
    int r = 0;
    stdoutOf([&] { r = cpu_thread_pthreadSpawn(&thread, 150, 0, idle, 0); });
    EXPECT_EQ(r, -1);
    setenv(CPU_THREAD_RT_FALLBACK_ENV, "1", 1);
    ThreadRun run;
    run.body = readPolicy;
    const std::string out = stdoutOf([&] { r = spawnAndWait(run, 150, 0); });
    ASSERT_EQ(r, 0);
    EXPECT_EQ(run.result, SCHED_OTHER);
    EXPECT_TRUE(contains(out, "[DSP][LOG]")) << out;
    EXPECT_TRUE(contains(out, "starting with the normal policy")) << out;
}

TEST_F(CpuPthread, TheHundredTwentyNinthThreadRunsUntracked)
{
    // The threads run one after another, yet ended ones keep their place, so the table fills up.
    // It was empty at the start, which is why each number equals its turn.
    for (int i = 0; i < CPU_THREAD_MAX; ++i) {
        ThreadRun run;
        run.body = [](ThreadRun*) {};
        ASSERT_EQ(spawnAndWait(run), 0);
        ASSERT_EQ(run.tid, i);
    }
    ThreadRun last;
    last.body = [](ThreadRun* r) {
        r->value = syscall(SYS_gettid);
        cpu_thread_setPthreadName("untracked");
    };
    const std::string spawnOut = stdoutOf([&] { ASSERT_EQ(spawnAndWait(last), 0); });
    // A thread without a place is numbered by its kernel thread id plus a base. Naming it only
    // prints an error, and the dump neither lists it nor counts it.
    EXPECT_EQ(last.tid, last.value + CPU_THREAD_UNTRACKED_BASE);
    EXPECT_TRUE(contains(spawnOut, "ERROR: Thread untracked not created by cpu_pthread")) << spawnOut;
    const std::string dump = stdoutOf([] { cpu_thread_print(); });
    EXPECT_TRUE(contains(dump, "g_thrd_cnt = 128\n"));
    EXPECT_FALSE(contains(dump, "untracked"));
}

TEST_F(CpuPthread, CallStackHoldsSixteenFrames)
{
    ThreadRun run;
    run.body = [](ThreadRun* r) {
        for (int i = 0; i < CPU_THREAD_STACK_FRAMES; ++i)
            if (cpu_thread_enter_func("dir/frames.c", "nested", i + 1) != r->tid)
                r->result = 1;
        r->value = cpu_thread_enter_func("dir/frames.c", "seventeenth", 99);
        cpu_thread_exit_func(static_cast<int>(r->value)); // changes nothing
        cpu_thread_print_self();
    };
    const std::string out = stdoutOf([&] { ASSERT_EQ(spawnAndWait(run), 0); });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.value, -1);
    EXPECT_TRUE(contains(out, "[15]frames.c, nested, 16\n")) << out;
    EXPECT_FALSE(contains(out, "seventeenth")) << out;
    EXPECT_FALSE(contains(out, "~frames.c")) << out;
}

TEST_F(CpuPthread, EndedThreadIsShownNotAlive)
{
    ThreadRun run;
    run.body = [](ThreadRun*) { cpu_thread_setPthreadName("shortlived"); };
    // The semaphore is posted before the thread has really ended, so a single dump could still
    // show it alive; hence the repeated dumps below.
    stdoutOf([&] { ASSERT_EQ(spawnAndWait(run), 0); });
    // Its start function returns right after the body.
    waitUntil(
        [] {
            const std::string dump = stdoutOf([] { cpu_thread_print(); });
            return testing::Value(dump, testing::ContainsRegex("\tshortlived[[:space:]]*\tNOT ALIVE\n"));
        },
        std::chrono::seconds(30), "the ended thread shown NOT ALIVE");
}

// The sleep is given in microseconds and printed in seconds, so 2000 shows as 0.002000. The thread
// prints its own state after the sleep, while it is still running.
TEST_F(CpuPthread, SleepIsRecordedAndCoreBindChecked)
{
    ThreadRun run;
    run.body = [](ThreadRun* r) {
        cpu_thread_usleep(2000, "dir/nap.c", 12);
        cpu_thread_print_self();
        r->result = cpu_thread_set_thread_core_bind(-1);
        r->value = cpu_thread_set_thread_core_bind(0);
    };
    const std::string out = stdoutOf([&] { ASSERT_EQ(spawnAndWait(run), 0); });
    EXPECT_TRUE(contains(out, "\t0.002000\n")) << out;
    EXPECT_EQ(run.result, CPU_THREAD_ERR_ARG);
    EXPECT_EQ(run.value, 0);
}

// Given all but the lowest of its CPUs, the process binds a thread's core 0 to the first CPU
// it still has and core 1 to the next (or the same when it has one): both forms stay within the
// process's CPUs.
TEST_F(CpuPthread, CoreBindingStaysWithinTheProcessCpus)
{
    cpu_set_t given;
    CPU_ZERO(&given);
    ASSERT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
    std::vector<int> rest;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &given))
            rest.push_back(cpu);
    if (rest.size() < 2)
        GTEST_SKIP() << "the process has a single CPU: no set leaves out its lowest";
    // Without the lowest CPU, a core's number no longer equals its CPU's: from CPUs 0 to 3 the
    // rest is 1, 2, 3, so core 0 must be CPU 1 and core 1 CPU 2.
    rest.erase(rest.begin());
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (const int cpu : rest)
        CPU_SET(cpu, &narrowed);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0); // the first thread: the process's set

    struct Bound {
        int (*bind)(int);
        int core;
        // Starts as a failure, so a binding that was never tried can't pass for a success.
        int rc = -1;
        cpu_set_t cpus{};
    };
    // Static because the body is a plain function pointer: its lambda can't capture, but it can
    // reach these.
    static Bound byThread{cpu_thread_set_thread_core_bind, 0}, byProcess{cpu_thread_set_process_core_bind, 1};
    ThreadRun run;
    run.body = [](ThreadRun*) {
        // Both run in one thread, in this order. The first leaves it on a single CPU, so the
        // second succeeds only if it looks at the process's CPUs and not at the thread's current
        // set.
        for (Bound* b : {&byThread, &byProcess}) {
            b->rc = b->bind(b->core);
            CPU_ZERO(&b->cpus);
            pthread_getaffinity_np(pthread_self(), sizeof b->cpus, &b->cpus);
        }
    };
    stdoutOf([&] { ASSERT_EQ(spawnAndWait(run), 0); });
    // The full set is given back before the results are checked, so a failed check doesn't leave
    // later cases on fewer CPUs.
    ASSERT_EQ(sched_setaffinity(0, sizeof given, &given), 0);
    const auto only = [](const cpu_set_t& set, int cpu) { return CPU_COUNT(&set) == 1 && CPU_ISSET(cpu, &set); };
    EXPECT_EQ(byThread.rc, 0);
    EXPECT_TRUE(only(byThread.cpus, rest[0])) << "core 0 is CPU " << rest[0];
    EXPECT_EQ(byProcess.rc, 0);
    // With a single CPU left, 1 % 1 is 0 and both cores are that CPU; with two or more, core 1 is
    // the second.
    EXPECT_TRUE(only(byProcess.cpus, rest[1 % rest.size()])) << "core 1 is CPU " << rest[1 % rest.size()];
}

} // namespace
