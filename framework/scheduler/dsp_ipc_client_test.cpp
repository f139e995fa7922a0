// DSP jobs through the IPC client: the round trip, and failures that must not pass for answers.
#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "dsp_job_message.h"
#include "ai_scheduler.h"
#include "dsp_boot_fixture.h"
#include "nvt_ipc.h"

namespace {

// Each test starts the DSP core from a freshly written image, sends job records by physical
// address, and compares the call's return value with the counters from dspipc_test_stats and the
// captured log. Faults are switched on through dspipc_test_set_fault and set back to 0 before a
// later call in the same test that must get past them. The image has to be written before
// ai_scheduler_init, which boots from it. The answer limit belongs to the process, not to a test,
// so the fixture restores it.
constexpr uint32_t kDsp1 = 3;
constexpr uint32_t kDsp2 = 4;
constexpr uint32_t kRunJob = 8;

// A buffer of the memory service with its physical address.
class DspBuffer {
public:
    // EXPECT is used because the fatal ASSERT macros cannot return from a constructor; the test
    // goes on after a failed allocation.
    explicit DspBuffer(uint32_t size) { EXPECT_EQ(DspVcaAllocMem(&phys_, &virt_, size, 64, 1, "ipcTest"), 0); }
    ~DspBuffer() { DspVcaFreeMem(phys_, virt_); }
    // A copy would free the same memory a second time.
    DspBuffer(const DspBuffer&) = delete;
    DspBuffer& operator=(const DspBuffer&) = delete;

    uint32_t phys() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(phys_)); }
    void* virt() const { return virt_; }

private:
    void* phys_ = nullptr;
    void* virt_ = nullptr;
};

// The 20-byte job record and the memory it names.
struct Job {
    DspBuffer handle{6340};
    DspBuffer input{1256};
    DspBuffer output{3012};
    DspBuffer record{20};
    // Members are initialised in declaration order, so the buffers must stand above this array,
    // which reads their addresses.
    std::array<uint32_t, 5> words{handle.phys(), input.phys(), 1256, output.phys(), 3012};

    // Five 32-bit words fill the 20-byte record exactly.
    Job() { std::memcpy(record.virt(), words.data(), sizeof words); }
};

class IpcTest : public DspBootTest {
protected:
    void SetUp() override
    {
        DspBootTest::SetUp();
        writeImage(dsptest::DspImageBuilder{});
        // A fatal failure in SetUp keeps the test body from running against a core that did not
        // boot.
        ASSERT_EQ(ai_scheduler_init(), 0);
    }
    void TearDown() override
    {
        // Without this the 200 ms limit could stay in force for later tests if a test ended early.
        ai_scheduler_setAnswerTimeout(AI_SCHEDULER_ANSWER_TIMEOUT_MS);
        DspBootTest::TearDown();
    }

    static DSPIPC_STATS stats()
    {
        DSPIPC_STATS s{};
        dspipc_test_stats(&s);
        return s;
    }
};

TEST_F(IpcTest, JobRoundTripsThroughPhysicalAddresses)
{
    Job job;
    EXPECT_EQ(NT_CNN_IPC_LINUX_Call(job.record.phys(), kDsp1, kRunJob), 1);

    const DSPIPC_STATS s = stats();
    EXPECT_EQ(s.messages, 1u);
    EXPECT_EQ(s.answers, 1u);
    EXPECT_EQ(s.lastCoreId, kDsp1);
    EXPECT_EQ(s.lastJob, job.record.phys());
    // Equal contents show that the record was found through its physical address, not just that
    // the number arrived.
    EXPECT_EQ(std::memcmp(s.lastRecord, job.words.data(), sizeof job.words), 0);
    EXPECT_EQ(s.lastResult, DSPIPC_RESULT_OK);
}

TEST_F(IpcTest, FailedSendIsReported)
{
    Job job;
    dspipc_test_set_fault(DSPIPC_FAULT_SEND, 1);
    EXPECT_EQ(NT_CNN_IPC_LINUX_Call(job.record.phys(), kDsp1, kRunJob), -1);
    // The return value is -1 for every failure, so the log text tells which step failed.
    EXPECT_TRUE(log_.contains("nvt_ipc_msg_snd error"));
    EXPECT_EQ(stats().messages, 0u);

    // Core 4 was never started: nothing can take the job.
    dspipc_test_set_fault(DSPIPC_FAULT_SEND, 0);
    EXPECT_EQ(NT_CNN_IPC_LINUX_Call(job.record.phys(), kDsp2, kRunJob), -1);
}

TEST_F(IpcTest, FailedQueueOrReceiveIsReported)
{
    Job job;
    dspipc_test_set_fault(DSPIPC_FAULT_MSG_GET, 1);
    EXPECT_EQ(NT_CNN_IPC_LINUX_Call(job.record.phys(), kDsp1, kRunJob), -1);
    EXPECT_TRUE(log_.contains("nvt_ipc_msg_get error"));
    // The queue is taken before anything is received, so this fault must be cleared for the next
    // one to be reached.
    dspipc_test_set_fault(DSPIPC_FAULT_MSG_GET, 0);

    dspipc_test_set_fault(DSPIPC_FAULT_RECEIVE, 1);
    EXPECT_EQ(NT_CNN_IPC_LINUX_Call(job.record.phys(), kDsp1, kRunJob), -1);
    EXPECT_TRUE(log_.contains("nvt_ipc_msg_rcv error"));
}

TEST_F(IpcTest, MissingAnswerIsReportedAndItsLateArrivalIsNotTakenForTheNextJob)
{
    Job first, second;
    // The call has to run into the limit here; 200 ms keeps that wait short against the default of
    // 30 seconds.
    ai_scheduler_setAnswerTimeout(200);
    dspipc_test_set_fault(DSPIPC_FAULT_NO_ANSWER, 1);
    EXPECT_EQ(NT_CNN_IPC_LINUX_Call(first.record.phys(), kDsp1, kRunJob), -1);
    EXPECT_TRUE(log_.contains("nvt_ipc_msg_rcv error"));

    // The first job's answer turns up after it was given up. The second job has the usual
    // time for its own answer.
    dspipc_test_set_fault(DSPIPC_FAULT_NO_ANSWER, 0);
    ai_scheduler_setAnswerTimeout(AI_SCHEDULER_ANSWER_TIMEOUT_MS);
    EXPECT_EQ(NT_CNN_IPC_LINUX_Call(second.record.phys(), kDsp1, kRunJob), 1);
    EXPECT_TRUE(log_.contains("dropped a late DSP answer"));

    // The second job's own answer was the one taken: nothing is left waiting.
    const int32_t queue = nvt_ipc_msg_get(nvt_ipc_ftok(DSP_JOB_QUEUE_NAME));
    std::array<uint32_t, 5> leftover{};
    // An empty queue shows as a time-out; a leftover answer would be received instead.
    EXPECT_EQ(nvt_ipc_msg_rcv(queue, leftover.data(), 20, 0), NVT_IPC_ERR_TIMEOUT);
    nvt_ipc_msg_rel(queue);
    // One late answer that was dropped plus one that was taken makes 2.
    EXPECT_EQ(stats().answers, 2u);
}

TEST_F(IpcTest, JobsFromManyThreadsEachGetTheirAnswer)
{
    constexpr int kThreads = 4;
    constexpr int kJobsEach = 10;
    ai_scheduler_setAnswerTimeout(AI_SCHEDULER_ANSWER_TIMEOUT_MS);
    // Job cannot be copied or moved because of its buffers, so the vector holds pointers. Each
    // thread sends its own record.
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < kThreads; ++i)
        jobs.push_back(std::make_unique<Job>());

    // Each thread adds to its own element only, so no lock is needed; the totals are read after
    // the joins.
    std::array<int, kThreads> answered{};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int j = 0; j < kJobsEach; ++j)
                answered[t] += NT_CNN_IPC_LINUX_Call(jobs[t]->record.phys(), kDsp1, kRunJob) == 1;
        });
    }
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(answered[t], kJobsEach) << "thread " << t;
    // 4 threads with 10 jobs each give 40 answers, none lost or counted twice.
    EXPECT_EQ(stats().answers, static_cast<uint32_t>(kThreads * kJobsEach));
    EXPECT_FALSE(log_.contains("dropped a late DSP answer"));
}

} // namespace
