// Hardware queue manager: creation limits and refusals, priority order on a busy worker,
// a full queue, destruction during a job, the status dump, hardware ids in callbacks, delay
// figures, the caller-entry limit, and workers that cannot start. Each case starts with an
// empty thread table.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../hwqm_mng/hwqm_records.h"
#include "cpu_pthread.h"
#include "hwqm_mng.h"
#include "print_mng.h"
#include "runtime_test_support.h"
#include "runtime_testing.h"
#include "thread_state.h"
#include "wait_until.h"

namespace {

// Drops the privilege of real-time scheduling from this process: its workers then run with the
// normal policy (the fallback setting is on), never as real-time threads of the build machine.
bool dropRealTimePrivilege()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// One job: what the process callback saw, with an optional gate that holds the worker.
struct Job {
    int id = 0;
    sem_t* started = nullptr; // posted when the process callback begins
    sem_t* gate = nullptr;    // waited on inside the process callback
    std::vector<int>* order = nullptr;
    uint32_t seenUser = 0;
    uint32_t seenHw = 0xffffffff;
    std::atomic<int> completed{0};
    sem_t done;
    Job() { sem_init(&done, 0, 0); }
};

void process(uint32_t user, uint32_t hw, void* udata)
{
    auto* job = static_cast<Job*>(udata);
    job->seenUser = user;
    job->seenHw = hw;
    if (job->started != nullptr)
        sem_post(job->started);
    if (job->gate != nullptr)
        sem_wait(job->gate);
    if (job->order != nullptr)
        job->order->push_back(job->id);
}

void complete(void* arg)
{
    auto* job = static_cast<Job*>(arg);
    job->completed = 1;
    sem_post(&job->done);
}

int send(void* q, int pri, Job& job)
{
    return hwqm_send_data(q, pri, &job, pthread_self(), process, complete, &job);
}

class Hwqm : public testing::Test {
protected:
    void SetUp() override
    {
        print_mng_testing::reset();
        cpu_pthread_testing::reset();
        cpu_pthread_testing::resetRegistries();
        dsp_print_set_level("HWQM", 4);
        privilegeDropped_ = dropRealTimePrivilege();
        sem_init(&started_, 0, 0);
        sem_init(&gate_, 0, 0);
    }
    void TearDown() override
    {
        for (void* q : instances_)
            hwqm_destroy(q);
        print_mng_testing::reset();
    }
    void* create(std::vector<int32_t> ids, int depth = 8, uint32_t user = 0x55, const char* name = "t")
    {
        void* q = nullptr;
        if (hwqm_create(&q, name, ids.data(), static_cast<int>(ids.size()), depth, user) != 0)
            return nullptr;
        instances_.push_back(q);
        return q;
    }
    void forget(void* q) { std::erase(instances_, q); }
    // Puts a job that holds the worker until release() and waits until it runs.
    void occupy(void* q, Job& blocker)
    {
        blocker.started = &started_;
        blocker.gate = &gate_;
        ASSERT_EQ(send(q, 50, blocker), 0);
        sem_wait(&started_);
    }
    void release() { sem_post(&gate_); }

    std::vector<void*> instances_;
    bool privilegeDropped_ = false;
    sem_t started_;
    sem_t gate_;
};

TEST_F(Hwqm, ThirtyThirdInstanceRefusedThenSlotReused)
{
    std::vector<void*> made;
    for (int i = 0; i < HWQM_MAX_INST; ++i) {
        void* q = create({0}, 1);
        ASSERT_NE(q, nullptr) << i;
        made.push_back(q);
    }
    std::string out = stdoutOf([&] { EXPECT_EQ(create({0}, 1), nullptr); });
    EXPECT_TRUE(contains(out, "HWQM_ASSERT_RET FAILED!\n")) << out;
    const int freed = static_cast<hwqm_inst*>(made[5])->index;
    ASSERT_EQ(hwqm_destroy(made[5]), 0);
    forget(made[5]);
    void* again = create({0}, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(static_cast<hwqm_inst*>(again)->index, freed);
}

TEST_F(Hwqm, CountAndDepthBounds)
{
    std::vector<int32_t> ids(65);
    for (int i = 0; i < 65; ++i)
        ids[i] = i;
    void* q = nullptr;
    stdoutOf([&] {
        EXPECT_EQ(hwqm_create(&q, "n", ids.data(), 65, 8, 0), -1);
        EXPECT_EQ(hwqm_create(&q, "n", ids.data(), 1, 121, 0), -1);
        EXPECT_EQ(hwqm_create(&q, "n", nullptr, 1, 8, 0), -1);
    });
    EXPECT_NE(create({0}, 120), nullptr);
    ids.pop_back();
    EXPECT_NE(create(ids, 1), nullptr);
}

TEST_F(Hwqm, PriorityBoundsAndMissingArguments)
{
    void* q = create({0});
    Job job;
    stdoutOf([&] {
        EXPECT_EQ(send(q, 101, job), -1);
        EXPECT_EQ(send(q, -1, job), -1);
        EXPECT_EQ(hwqm_send_data(nullptr, 1, &job, pthread_self(), process, complete, &job), -1);
        EXPECT_EQ(hwqm_send_data(q, 1, nullptr, pthread_self(), process, complete, &job), -1);
        EXPECT_EQ(hwqm_send_data(q, 1, &job, pthread_self(), nullptr, complete, &job), -1);
        EXPECT_EQ(hwqm_send_data(q, 1, &job, pthread_self(), process, nullptr, &job), -1);
        EXPECT_EQ(hwqm_destroy(nullptr), -1);
    });
    Job high;
    Job low;
    ASSERT_EQ(send(q, 100, high), 0);
    ASSERT_EQ(send(q, 0, low), 0);
    sem_wait(&high.done);
    sem_wait(&low.done);
}

TEST_F(Hwqm, BusyWorkerRunsTheMostUrgentFirst)
{
    void* q = create({0});
    Job blocker;
    occupy(q, blocker);
    std::vector<int> order;
    Job jobs[3];
    const int pri[3] = {5, 90, 5};
    for (int i = 0; i < 3; ++i) {
        jobs[i].id = i;
        jobs[i].order = &order;
        ASSERT_EQ(send(q, pri[i], jobs[i]), 0);
    }
    release();
    for (Job& j : jobs)
        sem_wait(&j.done);
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
}

TEST_F(Hwqm, FullQueueRefusesAtOnceWithoutCallbacks)
{
    constexpr int kDepth = 3;
    void* q = create({0}, kDepth);
    Job blocker;
    occupy(q, blocker);
    Job jobs[kDepth + 1];
    for (int i = 0; i < kDepth; ++i)
        ASSERT_EQ(send(q, 1, jobs[i]), 0);
    int r = 0;
    const std::string out = stdoutOf([&] { r = send(q, 1, jobs[kDepth]); });
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(contains(out, "HWQM_ASSERT_RET FAILED!\n")) << out;
    release();
    for (int i = 0; i < kDepth; ++i)
        sem_wait(&jobs[i].done);
    // The worker runs jobs by priority, in the order sent within one: a job sent now at the
    // lowest priority runs after anything it still holds, so had the refused job been queued
    // all the same, it would have run by the time this one is done.
    Job last;
    ASSERT_EQ(send(q, 0, last), 0);
    sem_wait(&last.done);
    EXPECT_EQ(jobs[kDepth].completed.load(), 0);
    EXPECT_EQ(jobs[kDepth].seenHw, 0xffffffffu);
}

TEST_F(Hwqm, DestroyDuringAJobReturnsAfterItsCompletion)
{
    void* q = create({0});
    Job blocker;
    occupy(q, blocker);
    Job queued; // discarded by the destruction, no callback
    ASSERT_EQ(send(q, 1, queued), 0);
    std::atomic<int> destroyed{0};
    std::atomic<pid_t> destroyerTid{0};
    int completedAtReturn = -1;
    std::thread destroyer([&] {
        destroyerTid = currentThreadId();
        EXPECT_EQ(hwqm_destroy(q), 0);
        completedAtReturn = blocker.completed.load();
        destroyed = 1;
    });
    forget(q);
    // The destroy asleep, waiting for the job (or back, which is the fault looked for); what
    // the job's completion was when it returned is noted whenever that is.
    EXPECT_TRUE(waitUntil([&] { return destroyed.load() != 0 || (destroyerTid != 0 && threadSleeps(destroyerTid)); },
                          std::chrono::seconds(60), "the destroy waiting for the job"));
    EXPECT_EQ(destroyed.load(), 0);
    release();
    destroyer.join();
    EXPECT_EQ(completedAtReturn, 1);
    EXPECT_EQ(queued.completed.load(), 0);
}

TEST_F(Hwqm, IdleDumpFindsNoCaller)
{
    create({0}, 4, 0, "idle");
    const std::string out = stdoutOf([] { hwqm_print_status(); });
    EXPECT_EQ(out, "no user tid find !!\nHWQM : 0 NAME : HWQM_idle  HARDWARE CNT : 1 PRINT END\n");
}

TEST_F(Hwqm, HardwareIdAndUserValueReachEveryCallback)
{
    void* q = create({3}, 8, 0xabcd, "hw3");
    Job jobs[4];
    for (Job& j : jobs)
        ASSERT_EQ(send(q, 7, j), 0);
    for (Job& j : jobs) {
        sem_wait(&j.done);
        EXPECT_EQ(j.seenHw, 3u);
        EXPECT_EQ(j.seenUser, 0xabcdu);
    }
    const std::string dump = stdoutOf([] { cpu_thread_print(); });
    EXPECT_TRUE(contains(dump, "HWQM_hw3_th3")) << dump;
    const std::string out = stdoutOf([] { hwqm_print_status(); });
    EXPECT_TRUE(contains(out, "HWQM : 0 NAME : HWQM_hw3  HARDWARE CNT : 1 START PRINT\n")) << out;
    EXPECT_TRUE(contains(out, "HWQM_hw3_que\t8\t" + std::to_string(sizeof(hw_udata)) + "\t0\t\t8\n")) << out;
    EXPECT_TRUE(contains(out, "| Cnt :4\t| Cnt :4\n")) << out;
    EXPECT_TRUE(contains(out, "PRINT END\n")) << out;
}

int64_t g_now = 0;
int64_t testClock()
{
    return g_now;
}

TEST_F(Hwqm, DelayFiguresFollowTheClock)
{
    runtime_clock_testing::setClock(testClock);
    void* q = create({0}, 8, 0, "delay");
    g_now = 500;
    Job blocker;
    occupy(q, blocker);
    Job late;
    g_now = 1000;
    ASSERT_EQ(send(q, 1, late), 0);
    g_now = 1600;
    release();
    sem_wait(&late.done);
    const hwqm_hw& hw = static_cast<hwqm_inst*>(q)->hw[0];
    EXPECT_EQ(hw.cur_delay, 600);
    EXPECT_EQ(hw.max_delay, 600);
    EXPECT_EQ(hw.min_delay, 600);
    EXPECT_EQ(hw.avg_delay, 600);
    // A zero enqueue time only skips the update; the job still runs.
    g_now = 0;
    Job zero;
    const std::string out = stdoutOf([&] {
        ASSERT_EQ(send(q, 1, zero), 0);
        sem_wait(&zero.done);
    });
    EXPECT_TRUE(contains(out, "hwqm_priv_update_delay() err !!\n")) << out;
    EXPECT_EQ(hw.cur_delay, 600);
    runtime_clock_testing::setClock(nullptr);
}

TEST_F(Hwqm, SixtyFifthCallerStillCompletesAndEndedCallersAreReplaced)
{
    void* q = create({0}, 120, 0, "many");
    constexpr int kCallers = HWQM_MAX_ALG_CNT;
    sem_t leave;
    sem_init(&leave, 0, 0);
    std::vector<std::thread> callers;
    std::vector<Job> jobs(kCallers + 2);
    std::atomic<int> finished{0}, firstToLeave{-1};
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            EXPECT_EQ(send(q, 1, jobs[i]), 0);
            sem_wait(&jobs[i].done);
            ++finished;
            sem_wait(&leave); // stays alive until told
            int none = -1;
            firstToLeave.compare_exchange_strong(none, i);
        });
    EXPECT_TRUE(
        waitUntil([&] { return finished.load() == kCallers; }, std::chrono::seconds(120), "every caller's job done"));
    const hwqm_hw& hw = static_cast<hwqm_inst*>(q)->hw[0];
    EXPECT_EQ(hw.alg_cnt, kCallers);
    std::string out = stdoutOf([&] {
        std::thread extra([&] {
            EXPECT_EQ(send(q, 1, jobs[kCallers]), 0);
            sem_wait(&jobs[kCallers].done);
        });
        extra.join();
    });
    EXPECT_TRUE(contains(out, "get_alg_index err\n")) << out;
    EXPECT_TRUE(contains(out, "alg_cnt is 64 ,HWQM_MAX_ALG_CNT is 64\n")) << out;
    EXPECT_EQ(jobs[kCallers].completed.load(), 1);
    // One caller ends: the next new caller takes over its entry.
    sem_post(&leave);
    if (waitUntil([&] { return firstToLeave.load() >= 0; }, std::chrono::seconds(30), "a caller leaving"))
        callers[static_cast<size_t>(firstToLeave.load())].join(); // it has ended
    out = stdoutOf([&] {
        std::thread late([&] {
            EXPECT_EQ(send(q, 1, jobs[kCallers + 1]), 0);
            sem_wait(&jobs[kCallers + 1].done);
        });
        late.join();
    });
    EXPECT_FALSE(contains(out, "get_alg_index err")) << out;
    EXPECT_EQ(hw.alg_cnt, kCallers);
    for (int i = 1; i < kCallers; ++i)
        sem_post(&leave);
    for (std::thread& t : callers)
        if (t.joinable())
            t.join();
}

TEST_F(Hwqm, WorkersThatCannotStartFailTheCreation)
{
    if (!privilegeDropped_)
        GTEST_SKIP() << "cannot drop the privilege";
    unsetenv(CPU_THREAD_RT_FALLBACK_ENV);
    void* q = nullptr;
    const int32_t ids[2] = {0, 1};
    int r = 0;
    const std::string out = stdoutOf([&] { r = hwqm_create(&q, "nort", ids, 2, 4, 0); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(q, nullptr);
    EXPECT_TRUE(contains(out, "hwqm_priv_init FAILED \n")) << out;
    EXPECT_EQ(stdoutOf([] { hwqm_print_status(); }), "");
    // Nothing is left in the registries: no live lock, semaphore or queue of the attempt.
    const std::string dump = stdoutOf([] { cpu_thread_print(); });
    EXPECT_FALSE(contains(dump, "hwqm_mng")) << dump;
    EXPECT_FALSE(contains(dump, "pq_mng")) << dump;
}

} // namespace
