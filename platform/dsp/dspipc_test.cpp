// The DSP and IPC stand-in on its own: queues, core start, what the emulated firmware answers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "dsp_job_message.h"
#include "dspipc_test_control.h"
#include "nvt_ipc.h"
#include "plt_emu.h"
#include "plt_mem.h"
#include "vendor_dsp.h"

namespace {

// A block of shared pool memory.
class PoolBlock {
public:
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    explicit PoolBlock(uint32_t size)
    {
        info_.size = size;
        info_.allocType = PLT_MEM_TYPE_POOL;
        info_.poolId = 1;
        EXPECT_EQ(plt_mem_alloc(&info_), 0);
    }
    ~PoolBlock() { plt_mem_free(&info_); }
    // Messages and job records carry addresses as 32-bit words, hence the narrowing.
    uint32_t phys() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info_.pPhyAddr)); }
    void* virt() const { return info_.pVirAddr; }

private:
    PLT_MEM_INFO info_{};
};

using Words = std::array<uint32_t, 5>;

// How long a test waits for an answer the emulated firmware gives (a loaded machine may keep
// its thread waiting).
constexpr int32_t kAnswerWaitMs = 60000;

// Each test starts with both interfaces initialised, the job queue open and no core running. Tests
// that need an answer call bootCore0 first.
class DspIpcStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The emulator is one process-wide instance, so whatever an earlier test left must go
        // before the init calls.
        dspipc_test_reset();
        ASSERT_EQ(nvt_ipc_init(), 0);
        ASSERT_EQ(vendor_dsp_init(), 0);
        queue_ = nvt_ipc_msg_get(nvt_ipc_ftok(DSP_JOB_QUEUE_NAME));
        ASSERT_GE(queue_, 0);
    }
    void TearDown() override { dspipc_test_reset(); }

    // The three addresses lie at 0, 16 and 32 inside the 64-byte code block, so all of them are in
    // shared memory the core can reach.
    void bootCore0()
    {
        const VENDOR_DSP_OPEN_PARAM start{0, code_.phys(), code_.phys() + 16, code_.phys() + 32};
        ASSERT_EQ(vendor_dsp_open(&start), 0);
    }

    // Sends a job message and returns the answer words.
    Words runJob(uint32_t job)
    {
        // Command 8 with subcommand 6 is the run-job message, and the third word is the job
        // record's physical address. The 20-byte answer is five words: command, subcommand, job,
        // result and core.
        const uint32_t message[6] = {8, 6, job, 0, 0, 0};
        EXPECT_EQ(nvt_ipc_msg_snd(queue_, NVT_IPC_CORE_DSP1, message, sizeof message), 0);
        Words answer{};
        EXPECT_EQ(nvt_ipc_msg_rcv(queue_, answer.data(), 20, kAnswerWaitMs), 20);
        return answer;
    }

    // As a member it is freed only after TearDown has reset the emulator, so a booted core does
    // not outlive its code block.
    PoolBlock code_{64};
    int32_t queue_ = -1;
};

TEST_F(DspIpcStandIn, SameNameGivesSameKeyAndQueue)
{
    EXPECT_EQ(nvt_ipc_ftok(DSP_JOB_QUEUE_NAME), nvt_ipc_ftok(DSP_JOB_QUEUE_NAME));
    EXPECT_NE(nvt_ipc_ftok(DSP_JOB_QUEUE_NAME), nvt_ipc_ftok("DspApq"));
    // Asking again with the same key must give the id SetUp received, not a second queue.
    EXPECT_EQ(nvt_ipc_msg_get(nvt_ipc_ftok(DSP_JOB_QUEUE_NAME)), queue_);
    EXPECT_NE(nvt_ipc_msg_get(nvt_ipc_ftok("Other")), queue_);
}

TEST_F(DspIpcStandIn, CoreStartsOnlyFromDspMemory)
{
    int32_t running = -1;
    ASSERT_EQ(vendor_dsp_is_running(0, &running), 0);
    EXPECT_EQ(running, 0);

    // 0x1000 is refused as a boot address although the other two addresses are good. The refusal
    // must leave the core free, because the next open, from the DSP's reserved range, has to
    // succeed.
    const VENDOR_DSP_OPEN_PARAM outside{0, 0x1000, code_.phys(), code_.phys()};
    EXPECT_EQ(vendor_dsp_open(&outside), VENDOR_DSP_ERR_BAD_ADDR);
    const VENDOR_DSP_OPEN_PARAM dspRange{0, 0xC3FF000u, 0xC000000u, 0xC100000u};
    ASSERT_EQ(vendor_dsp_open(&dspRange), 0);
    EXPECT_EQ(vendor_dsp_open(&dspRange), VENDOR_DSP_ERR_BUSY);

    ASSERT_EQ(vendor_dsp_is_running(0, &running), 0);
    EXPECT_EQ(running, 1);
    VENDOR_DSP_OPEN_PARAM seen{};
    ASSERT_EQ(dspipc_test_boot_record(0, &seen), 0);
    EXPECT_EQ(seen.bootAddr, 0xC3FF000u);
    // Core 1 was not opened, so it has no boot record.
    EXPECT_EQ(dspipc_test_boot_record(1, &seen), -1);
}

TEST_F(DspIpcStandIn, SendNeedsARunningKnownCore)
{
    const uint32_t message[6] = {8, 6, 0, 0, 0, 0};
    EXPECT_EQ(nvt_ipc_msg_snd(queue_, NVT_IPC_CORE_DSP1, message, sizeof message), NVT_IPC_ERR_NO_CORE);
    bootCore0();
    // Booting core 0 makes only DSP1 reachable: DSP2 is a known but stopped core, while 7 is no
    // core at all and gives a different error.
    EXPECT_EQ(nvt_ipc_msg_snd(queue_, NVT_IPC_CORE_DSP2, message, sizeof message), NVT_IPC_ERR_NO_CORE);
    EXPECT_EQ(nvt_ipc_msg_snd(queue_, 7, message, sizeof message), NVT_IPC_ERR_BAD_PARAM);
    EXPECT_EQ(nvt_ipc_msg_snd(queue_ + 100, NVT_IPC_CORE_DSP1, message, sizeof message), NVT_IPC_ERR_NOT_FOUND);
}

TEST_F(DspIpcStandIn, JobRecordIsReadThroughPhysicalAddresses)
{
    bootCore0();
    PoolBlock handle(64), input(256), output(128), record(20);
    // The record's order is handle, input, input size, output, output size. The sizes match the
    // blocks, so each range is reachable to its last byte.
    const uint32_t words[5] = {handle.phys(), input.phys(), 256, output.phys(), 128};
    std::memcpy(record.virt(), words, sizeof words);

    const Words answer = runJob(record.phys());
    EXPECT_EQ(answer, (Words{8, 6, record.phys(), DSPIPC_RESULT_OK, NVT_IPC_CORE_DSP1}));
    DSPIPC_STATS stats{};
    dspipc_test_stats(&stats);
    EXPECT_EQ(stats.lastJob, record.phys());
    // Comparing the traced record shows that the firmware read these words through the physical
    // address, not merely that it echoed the job.
    EXPECT_EQ(std::memcmp(stats.lastRecord, words, sizeof words), 0);
}

TEST_F(DspIpcStandIn, UnreachableJobsAndOtherMessagesAreAnsweredWithErrors)
{
    bootCore0();
    PoolBlock input(256), record(20);
    auto* virt = static_cast<uint8_t*>(record.virt());

    // The record's virtual address is not a physical one the core can follow.
    EXPECT_EQ(static_cast<int32_t>(runJob(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(virt)))[3]),
              DSPIPC_RESULT_BAD_ADDRESS);
    // An input range running past the end of shared memory.
    const uint32_t pastEnd[5] = {input.phys(), input.phys(), 0x7FFFFFFFu, input.phys(), 4};
    // Only the input size is bad here. The handle and the 4-byte output point at valid memory, so
    // the error must come from the range check.
    std::memcpy(virt, pastEnd, sizeof pastEnd);
    EXPECT_EQ(static_cast<int32_t>(runJob(record.phys())[3]), DSPIPC_RESULT_BAD_ADDRESS);

    // The command is 9 instead of 8. The record still holds the unreachable range, yet the answer
    // is a bad message, because the message words are checked before the job is looked at.
    const uint32_t notAJob[6] = {9, 6, record.phys(), 0, 0, 0};
    ASSERT_EQ(nvt_ipc_msg_snd(queue_, NVT_IPC_CORE_DSP1, notAJob, sizeof notAJob), 0);
    Words answer{};
    ASSERT_EQ(nvt_ipc_msg_rcv(queue_, answer.data(), 20, kAnswerWaitMs), 20);
    EXPECT_EQ(static_cast<int32_t>(answer[3]), DSPIPC_RESULT_BAD_MESSAGE);
}

TEST_F(DspIpcStandIn, ReceiveWaitsOnlyAsLongAsAsked)
{
    bootCore0();
    Words answer{};
    // A timeout of 0 only polls; the next call waits 50 ms. With nothing sent, both end in the
    // same error.
    EXPECT_EQ(nvt_ipc_msg_rcv(queue_, answer.data(), 20, 0), NVT_IPC_ERR_TIMEOUT);
    EXPECT_EQ(nvt_ipc_msg_rcv(queue_, answer.data(), 20, 50), NVT_IPC_ERR_TIMEOUT);

    // A held answer arrives when the fault is switched off; a too small buffer leaves it waiting.
    dspipc_test_set_fault(DSPIPC_FAULT_NO_ANSWER, 1);
    // Job 0 is enough here: dspView refuses address 0, but an error is still a full 20-byte
    // answer.
    const uint32_t message[6] = {8, 6, 0, 0, 0, 0};
    ASSERT_EQ(nvt_ipc_msg_snd(queue_, NVT_IPC_CORE_DSP1, message, sizeof message), 0);
    EXPECT_EQ(nvt_ipc_msg_rcv(queue_, answer.data(), 20, 100), NVT_IPC_ERR_TIMEOUT);
    dspipc_test_set_fault(DSPIPC_FAULT_NO_ANSWER, 0);
    EXPECT_EQ(nvt_ipc_msg_rcv(queue_, answer.data(), 8, kAnswerWaitMs), NVT_IPC_ERR_TOO_BIG);
    // With no waiting allowed, this can succeed only if the answer is still queued after the
    // refused receive.
    EXPECT_EQ(nvt_ipc_msg_rcv(queue_, answer.data(), 20, 0), 20);
}

} // namespace
