// DSP test job: the whole process call runs on DSP core 1, which reads the instance, a copy
// of the input record and the output record through a 20-byte job record by physical
// address.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "address_word.h"
#include "ai_scheduler.h"
#include "dsp_job_message.h"
#include "nt_cnn.h"
#include "nt_cnn_hw.h"
#include "nt_memory.h"
#include "vzann.h"

namespace {

constexpr uint32_t kDsp1 = 3;                 // NT_CNN_DSP1_ID
constexpr uint32_t kRunJob = DSP_JOB_COMMAND; // NT_CNN_IPC_CMD_RUN_JOB
// Byte offsets into a state record, not values: the depth word is at 200, and the spare area's
// word at 176 is followed by the word at 180 that it is set from.
constexpr uint32_t kStateDepth = 200;
constexpr uint32_t kStateSpareArea = 176;
// Inside the instance's job-record area (292..3263), which this job does not otherwise use:
// memory the DSP can reach, unlike the caller's stack.
constexpr uint32_t kInputCopyOffset = 320;
// The input copy starts at 320 and has 1280 bytes, so the job record takes 1600 to 1619. A copy
// larger than 1280 bytes would run into it.
constexpr uint32_t kJobRecordOffset = kInputCopyOffset + 1280;

// The three address words are physical, since the DSP does not use the process's virtual
// addresses.
struct JobRecord {
    uint32_t handle;
    uint32_t input;
    uint32_t inputSize;
    uint32_t output;
    uint32_t outputSize;
};
static_assert(sizeof(JobRecord) == DSP_JOB_RECORD_BYTES);
static_assert(kJobRecordOffset + sizeof(JobRecord) <= 3264 && kInputCopyOffset >= 292);

template <typename T>
T* fromWord(uint32_t w)
{
    // The word is widened with zero bits, so it can only name an address in the low 4 GB.
    return reinterpret_cast<T*>(static_cast<uintptr_t>(w));
}

uint32_t& wordAt(void* base, uint32_t offset)
{
    return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(base) + offset);
}

// Flush of a record the DSP reads; a failure is printed with the record's address.
int32_t flushRecord(void* va, uint32_t size)
{
    const int32_t rc = NT_CNN_DSP_CacheFlush(va, size);
    if (rc < 0)
        std::printf("error flush nvt_param, addr: 0x%0x, return %d\n", vez::addressWord(va), rc);
    return rc;
}

} // namespace

// Prepares and flushes everything the DSP will read, starts the job, then turns the output
// addresses back into virtual ones. The result of the job call is returned without mapping.
extern "C" int32_t VZANN_TEST_Process(void* handle, uint32_t, VZANN_PROC_INPUT* in, uint32_t inSize,
                                      VZANN_PROC_OUTPUT* out, uint32_t outSize)
{
    if (handle == nullptr || in == nullptr || out == nullptr)
        return VZANN_ERR_NULL;
    if (inSize != sizeof(VZANN_PROC_INPUT) || outSize != sizeof(VZANN_PROC_OUTPUT))
        return VZANN_ERR_PROC_SIZE;
    auto* h = static_cast<NT_CNN_HANDLE*>(handle);
    auto* bytes = reinterpret_cast<uint8_t*>(h);
    auto* copy = reinterpret_cast<VZANN_PROC_INPUT*>(bytes + kInputCopyOffset);
    auto* job = reinterpret_cast<JobRecord*>(bytes + kJobRecordOffset);
    // Data pointers are replaced by physical addresses below; doing that in a copy leaves the
    // caller's record usable.
    std::memcpy(copy, in, sizeof *copy);

    uint8_t* state0 = fromWord<uint8_t>(h->states[1]);
    uint32_t depth = state0 != nullptr ? wordAt(state0, kStateDepth) : 1;
    // A depth of 0 would make each input's flush size 0, so it counts as 1, as does a missing
    // state.
    if (depth == 0)
        depth = 1;
    const uint32_t inputs = copy->inputCount < VZANN_MAX_INPUTS ? copy->inputCount : VZANN_MAX_INPUTS;
    for (uint32_t i = 0; i < inputs; ++i) {
        VZANN_BLOB& blob = copy->inputs[i].blob;
        if (blob.data == nullptr)
            continue;
        // A 1 x 3 x 224 x 224 input with depth 2 gives 301056 bytes to flush.
        const uint32_t size = blob.shape[0] * blob.shape[1] * blob.shape[2] * blob.shape[3] * depth;
        // The flush takes the virtual address, so it must come before the pointer is overwritten
        // with the physical one.
        if (const int32_t rc = NT_CNN_DSP_CacheFlush(blob.data, size); rc < 0)
            return rc;
        blob.data = fromWord<void>(NT_MEMORY_Va2Pa(blob.data));
    }

    // endOffset closes the last region, so this covers the header and all regions of the model.
    if (auto* blob = static_cast<NT_CNN_MODEL_BLOB*>(h->createParam.blob)) {
        if (const int32_t rc = NT_CNN_DSP_CacheFlush(blob, blob->endOffset); rc < 0)
            return rc;
    }
    // This writes to memory, so it stands ahead of the flushes of the persistent and work areas.
    if (state0 != nullptr)
        NT_MEMORY_ConfigAddr(&wordAt(state0, kStateSpareArea), fromWord<void>(wordAt(state0, kStateSpareArea + 4)));
    if (const int32_t rc = NT_CNN_DSP_CacheFlush(h->persistentBase, h->persistentSize); rc < 0)
        return rc;
    if (const int32_t rc = NT_CNN_DSP_CacheFlush(h->workBase, h->workSize); rc < 0)
        return rc;

    *job = {NT_MEMORY_Va2Pa(h), NT_MEMORY_Va2Pa(copy), inSize, NT_MEMORY_Va2Pa(out), outSize};
    // These flushes follow the filling of the job record, or the DSP could read stale words. The
    // output record is included because a dirty cache line written back later could cover what the
    // DSP stored. One failure ends the call before the job starts.
    for (auto [va, size] : {std::pair<void*, uint32_t>{copy, inSize}, {out, outSize}, {job, sizeof *job}})
        if (const int32_t rc = flushRecord(va, size); rc < 0)
            return rc;

    const int32_t result = NT_CNN_IPC_LINUX_Call(NT_MEMORY_Va2Pa(job), kDsp1, kRunJob);

    // The count was written by the other core, so it is clamped before it indexes the array.
    // Addresses are turned back whatever the job's result was.
    const uint32_t outputs = out->outputCount < VZANN_MAX_OUTPUTS ? out->outputCount : VZANN_MAX_OUTPUTS;
    for (uint32_t i = 0; i < outputs; ++i) {
        uint32_t va = 0;
        NT_MEMORY_Pa2Va(&va, vez::addressWord(out->outputs[i].data));
        out->outputs[i].data = fromWord<void>(va);
    }
    return result;
}
