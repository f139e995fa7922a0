// Queued neural-engine jobs through the engine interface: a network created with a hardware
// queue instance (creation extension 1) has its job run by a queue worker while the caller
// waits. The job body is the engine's own, or one of the test's through the seam.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "../hwqm_mng/hwqm_records.h"
#include "engine_testing.h"
#include "hw_fixture.h"
#include "hwqm_mng.h"
#include "nt_cnn_errors.h"
#include "pq_mng.h"
#include "runtime_testing.h"
#include "vzann.h"
#include "wait_until.h"

namespace {

// What the test's job body saw, and a gate that holds it.
struct BodyLog {
    // Atomic because a queue worker writes it while the test thread reads it.
    std::atomic<int> runs{0};
    // What testBody returns; a test sets it before the run to see the code arrive at the caller.
    std::atomic<int32_t> result{0};
    std::atomic<bool> onCallerThread{false};
    pthread_t caller{};
    sem_t started;
    // Null lets the body return at once; otherwise each run takes one post from the gate before it
    // ends.
    sem_t* gate = nullptr;
};
// The job body receives only the job, so it reaches the fixture's log through this pointer. It
// must be set before a job can run testBody.
BodyLog* g_log = nullptr;

int32_t testBody(NT_CNN_HW_JOB* job)
{
    g_log->onCallerThread = pthread_equal(pthread_self(), g_log->caller) != 0;
    ++g_log->runs;
    EXPECT_EQ(job->inSize, 768u);
    EXPECT_EQ(job->outSize, 2176u);
    EXPECT_NE(job->handle, nullptr);
    // Posted after the counters are updated, so a test woken by it already sees this run.
    sem_post(&g_log->started);
    if (g_log->gate != nullptr)
        sem_wait(g_log->gate);
    return g_log->result.load();
}

// Gives up CAP_SYS_NICE for the calling thread; threads it creates later inherit the reduced set.
// Repeating this for each test is harmless, as the bits are then already clear.
bool dropRealTimePrivilege()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the capability interface takes 64 bits as two 32-bit halves. CAP_SYS_NICE is
    // number 23, so it lies in data[0].
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    // The effective set must stay within the permitted one, so both bits are cleared; losing the
    // permitted bit also means it cannot be raised again.
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

class ProcQueue : public HwNetTest {
protected:
    void SetUp() override
    {
        dropRealTimePrivilege(); // queue workers run with the normal policy here
        HwNetTest::SetUp();
        sem_init(&log_.started, 0, 0);
        log_.caller = pthread_self();
        g_log = &log_;
    }
    // The order matters: networks are released before the queues they were created with, and g_log
    // is cleared only after the queues are destroyed, when no job should need it any more. The
    // base fixture goes last, since the networks live in memory taken from its memory_.
    void TearDown() override
    {
        nt_cnn_proc_queue_testing::setJobBody(nullptr);
        for (void* h : nets_)
            VZANN_Release(h);
        for (void* q : queues_)
            hwqm_destroy(q);
        g_log = nullptr;
        HwNetTest::TearDown();
    }

    void* queue(std::vector<int32_t> ids, int depth = 8)
    {
        void* q = nullptr;
        EXPECT_EQ(hwqm_create(&q, "net", ids.data(), static_cast<int>(ids.size()), depth, 0), 0);
        queues_.push_back(q);
        return q;
    }

    // A network of a kit model; with a queue instance when q is given.
    void* net(void* q = nullptr, uint32_t priority = 5)
    {
        const std::vector<uint8_t> bytes = modelkit::buildHwModel({});
        uint8_t* blob = placeBlob(bytes);
        VZANN_MODEL_PARAM mp{};
        mp.size = static_cast<uint32_t>(bytes.size());
        mp.blob = blob;
        MEM_TAB mt{};
        EXPECT_EQ(VZANN_GetModelMemSize(&mp, &mt), VZANN_OK);
        // The engine reports the size and the caller supplies the memory; the model is then
        // created in that block. The network below follows the same two steps.
        mt.base = memory_->block(mt.size);
        VZANN_MODEL* model = nullptr;
        EXPECT_EQ(VZANN_CreateModel(&mp, &mt, &model), VZANN_OK);

        VZANN_CREATE_PARAM p{};
        p.inputCount = 1;
        const uint32_t shape[4] = {1, 3, 32, 32};
        std::memcpy(p.inputs[0].blob.shape, shape, sizeof shape);
        p.inputs[0].blob.dataType = VZANN_DT_U8;
        p.extCount = 1;
        p.ext[0] = {0, model};
        void* pair[2] = {q, nullptr}; // read at creation
        // Without a queue only the model extension is passed and the job runs inline. With one,
        // the second extension carries the pair and priority points at this call's own parameter,
        // which lives until VZANN_Create returns.
        if (q != nullptr) {
            p.extCount = 2;
            p.ext[1] = {1, pair};
            p.priority = &priority;
        }
        MEM_TAB tab[2] = {};
        EXPECT_EQ(VZANN_GetMemSize(&p, tab), VZANN_OK);
        memory_->allocate(tab, 2);
        void* handle = nullptr;
        EXPECT_EQ(VZANN_Create(&p, tab, &handle), VZANN_OK);
        nets_.push_back(handle);
        return handle;
    }

    // Holds everything one call points at. It has to outlive process(), and runs made at the same
    // time need one each.
    struct Run {
        VZANN_PROC_INPUT in{};
        VZANN_PROC_OUTPUT out{};
        uint8_t pixels[3 * 32 * 32] = {};
        int32_t result = 0;
    };
    static int32_t process(void* handle, Run& run)
    {
        run.in.inputCount = 1;
        VZANN_INPUT_BLOB& b = run.in.inputs[0];
        b.blob.ndims = 4;
        const uint32_t shape[4] = {1, 3, 32, 32};
        std::memcpy(b.blob.shape, shape, sizeof shape);
        // Strides equal to the shape mean rows without padding.
        std::memcpy(b.blob.strideDims, shape, sizeof shape);
        b.blob.dataType = VZANN_DT_U8;
        b.blob.data = run.pixels;
        // A fixed pattern that wraps at 256, for example i = 37 gives 259, stored as 3. Every run
        // sees the same pixels, so outputs can be compared.
        for (size_t i = 0; i < sizeof run.pixels; ++i)
            run.pixels[i] = static_cast<uint8_t>(i * 7);
        run.result = VZANN_Process(handle, 0, &run.in, sizeof run.in, &run.out, sizeof run.out);
        return run.result;
    }

    BodyLog log_;
    std::vector<void*> nets_;
    std::vector<void*> queues_;
};

// No test body is set, so both networks use the engine's own. The return codes must agree, as must
// every byte of the output records, which start zeroed.
TEST_F(ProcQueue, QueuedRunGivesTheInlineRunsOutput)
{
    void* inlineNet = net();
    void* queuedNet = net(queue({0}));
    Run inlineRun;
    Run queuedRun;
    process(inlineNet, inlineRun);
    process(queuedNet, queuedRun);
    EXPECT_EQ(queuedRun.result, inlineRun.result);
    EXPECT_EQ(std::memcmp(&queuedRun.out, &inlineRun.out, sizeof inlineRun.out), 0);
}

TEST_F(ProcQueue, WorkerRunsTheBodyWhileTheCallerWaits)
{
    nt_cnn_proc_queue_testing::setJobBody(testBody);
    void* h = net(queue({0}), 7);
    Run run;
    EXPECT_EQ(process(h, run), VZANN_OK);
    EXPECT_EQ(log_.runs.load(), 1);
    EXPECT_FALSE(log_.onCallerThread.load());
}

TEST_F(ProcQueue, BodyErrorReachesTheCaller)
{
    nt_cnn_proc_queue_testing::setJobBody(testBody);
    log_.result = NT_CNN_ERR_HW_NET_LAYOUT;
    void* h = net(queue({0}));
    Run run;
    EXPECT_EQ(process(h, run), NT_CNN_ERR_HW_NET_LAYOUT);
}

TEST_F(ProcQueue, UnitOtherThanZeroDoesNotRunTheJob)
{
    nt_cnn_proc_queue_testing::setJobBody(testBody);
    void* h = net(queue({1}));
    Run run;
    // The code has its top bit set and is negative as int32_t, hence the cast before comparing.
    EXPECT_EQ(static_cast<uint32_t>(process(h, run)), 0x86211188u);
    EXPECT_EQ(log_.runs.load(), 0);
}

TEST_F(ProcQueue, FullQueueRefusesWithoutWaitingOrCallbacks)
{
    nt_cnn_proc_queue_testing::setJobBody(testBody);
    sem_t gate;
    sem_init(&gate, 0, 0);
    log_.gate = &gate;
    // Depth 1 leaves room for one job held by the worker and one waiting, so a third has no place.
    void* q = queue({0}, 1);
    void* running = net(q);
    void* queued = net(q);
    void* refused = net(q);
    Run a;
    Run b;
    Run c;
    std::thread first([&] { process(running, a); });
    // Without this wait the first job might still fill the single slot, and the second would be
    // refused instead of the third.
    sem_wait(&log_.started); // the worker holds the first job
    std::thread second([&] { process(queued, b); });
    EXPECT_TRUE(waitUntil(
        [&] {
            int ready = 0;
            // A failing count call also ends the wait, so a broken queue does not cost the full
            // minute.
            return pq_get_ready_cnt(static_cast<hwqm_inst*>(q)->queue, &ready) != 0 || ready != 0;
        },
        std::chrono::seconds(60), "the second job queued behind the first"));
    // Called on the test thread while the gate is still closed; had it waited for room, the test
    // could not go on to open the gate.
    EXPECT_EQ(static_cast<uint32_t>(process(refused, c)), 0x86211001u); // -1, at once
    EXPECT_EQ(log_.runs.load(), 1);
    // One post for each accepted job. The semaphore counts, so the second may come before the
    // second body has started.
    sem_post(&gate);
    sem_post(&gate);
    // Results are plain integers written by these threads, so they are read only after the joins.
    first.join();
    second.join();
    EXPECT_EQ(a.result, VZANN_OK);
    EXPECT_EQ(b.result, VZANN_OK);
    EXPECT_EQ(log_.runs.load(), 2);
}

TEST_F(ProcQueue, SchedulerRefusesANullJob)
{
    NT_CNN_Proc_Scheduler(0, 0, nullptr); // nothing to run, nothing to crash on
    NT_CNN_HW_JOB job{};
    // A unit other than 0 leaves its error in the job record, since the scheduler returns nothing
    // here.
    NT_CNN_Proc_Scheduler(0, 2, &job);
    EXPECT_EQ(job.result, NT_CNN_ERR_HW_UNIT);
}

} // namespace
