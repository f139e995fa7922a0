// The emulated firmware's network jobs. It reads the job record, the instance, the chosen
// per-batch state and the run records by physical address, checks that every address pair it
// follows names one DSP-visible memory, runs each layer's executor and reports the network
// outputs into the job record.
#include "dsp_net_firmware.h"

#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "byte_cursor.h"
#include "dsp_memory.h"
#include "dsp_net_job.h"
#include "dspipc_test_control.h"

namespace dspipc {
namespace {

// A 64-byte output blob; the data's virtual address at +44.
constexpr size_t kBlobBytes = 64, kBlobVirtual = 44;

struct Executor {
    DSPIPC_LAYER_EXECUTOR run = nullptr;
    void* user = nullptr;
};

// Shared by running jobs and the dspipc_test_ calls, so its fields are read and written under the
// mutex. An outputCount below zero means the real count is reported. The log grows until
// netFirmwareReset.
struct Controls {
    std::mutex mutex;
    std::map<uint32_t, Executor> executors;
    int32_t injected = 0;
    int32_t outputCount = -1;
    std::vector<DSPIPC_NET_JOB> log;
    uint32_t clock = 1000; // microseconds of the emulated core
};

// A function-local static is built on first use, and C++ makes that first use thread-safe.
Controls& controls()
{
    static Controls c;
    return c;
}

// A record in DSP-visible memory: every word read or written lies inside it.
using Record = std::span<uint8_t>;

uint32_t rd(std::span<const uint8_t> record, size_t offset)
{
    return vez::le32At(record, offset);
}
void wr(Record record, size_t offset, uint32_t v)
{
    // Comparing the remaining size avoids the wrap that offset + 4 could have. A write that does
    // not fit is dropped without an error.
    if (offset <= record.size() && record.size() - offset >= sizeof v)
        std::memcpy(record.data() + offset, &v, sizeof v);
}
// The record at a DSP-visible physical address, or an empty one.
Record recordAt(uint32_t pa, size_t length)
{
    auto* view = static_cast<uint8_t*>(dspView(pa, length));
    return view != nullptr ? Record{view, length} : Record{};
}

// The memory the {pa, va} pair at offset of a record names, when both words name the same
// DSP-visible bytes.
uint8_t* pairView(std::span<const uint8_t> record, size_t offset, size_t length)
{
    // The physical word comes first and the virtual one right after it. A zero length is probed as
    // one byte, so an empty range must still name reachable memory. The view is compared at full
    // pointer width with a 32-bit word, so memory mapped above 4 GiB never matches.
    const uint32_t pa = rd(record, offset), va = rd(record, offset + 4);
    auto* view = static_cast<uint8_t*>(dspView(pa, length == 0 ? 1 : length));
    if (view == nullptr || reinterpret_cast<uintptr_t>(view) != va)
        return nullptr;
    return view;
}

// Stands in for a layer type without its own executor. The output bytes depend on the layer index,
// the first byte of the first input and the position, so a change in any of these can show up in
// the result.
int32_t defaultExecutor(uint32_t l, uint8_t* runRecord, void*)
{
    const std::span<const uint8_t> run(runRecord, DSP_NET_RUN_BYTES);
    const uint32_t bytes = rd(run, DSP_NET_RUN_OUTPUT_BYTES);
    uint8_t* output = pairView(run, DSP_NET_RUN_OUTPUT, bytes);
    // A layer that declares no output bytes may leave its output pair unset.
    if (output == nullptr)
        return bytes == 0 ? 0 : DSPIPC_RESULT_BAD_ADDRESS;
    uint8_t seed = 0;
    // Without a first input the seed stays 0. An input whose physical word is set must resolve, or
    // the layer fails.
    if (rd(run, DSP_NET_RUN_INPUT_COUNT) > 0 && rd(run, DSP_NET_RUN_INPUTS) != 0) {
        const uint8_t* input = pairView(run, DSP_NET_RUN_INPUTS, 1);
        if (input == nullptr)
            return DSPIPC_RESULT_BAD_ADDRESS;
        seed = input[0];
    }
    for (uint32_t k = 0; k < bytes; ++k)
        output[k] = dspipc_default_pattern(l, seed, k);
    return 0;
}

// Returns a copy, so the mutex is free again before the executor runs. An executor can therefore
// call the dspipc_test_ functions without deadlocking on this non-recursive mutex.
Executor executorOf(uint32_t type)
{
    std::lock_guard lock(controls().mutex);
    auto found = controls().executors.find(type);
    return found != controls().executors.end() ? found->second : Executor{defaultExecutor, nullptr};
}

// Time moves only by these steps, so timestamps are repeatable. From 1000, a job on layers 0 and 1
// starts layer 0 at 1010 and ends it at 1015, then starts layer 1 at 1025 and ends it at 1031.
uint32_t tick(uint32_t step)
{
    std::lock_guard lock(controls().mutex);
    controls().clock += step;
    return controls().clock;
}

// The spans are views into emulated memory, not copies, so writes through them are what the job's
// sender reads back. The layer range includes both first and last.
struct Run {
    Record job;
    Record state;
    uint32_t index = 0, first = 0, last = 0;
};

// Follows the addresses from job to handle to state and checks each before using it. run.job is
// set first, so runNetJob can still store an error when a later step fails.
int32_t locate(uint32_t jobPa, Run& run)
{
    run.job = recordAt(jobPa, DSP_NET_JOB_BYTES);
    if (run.job.empty())
        return DSPIPC_RESULT_BAD_ADDRESS;
    const uint8_t* handleAt = pairView(run.job, DSP_NET_JOB_HANDLE, DSP_NET_JOB_OFFSET);
    if (handleAt == nullptr)
        return DSPIPC_RESULT_BAD_ADDRESS;
    const std::span<const uint8_t> handle(handleAt, DSP_NET_JOB_OFFSET);
    const uint32_t batches = rd(handle, DSP_NET_HANDLE_BATCHES);
    // The result word holds the batch index on entry and is overwritten with the result
    // afterwards, so the index must be written again before the same record is run again.
    run.index = rd(run.job, DSP_NET_JOB_RESULT);
    // The product is taken in 64 bits because it could wrap in 32. A batch count of 0 is refused
    // too, since no index is below it.
    if (run.index >= batches || uint64_t{batches} * DSP_NET_STATE_BYTES > 0x7FFFFFFFu)
        return DSPIPC_RESULT_BAD_JOB;
    uint8_t* states = pairView(handle, DSP_NET_HANDLE_STATES, size_t{batches} * DSP_NET_STATE_BYTES);
    if (states == nullptr)
        return DSPIPC_RESULT_BAD_ADDRESS;
    run.state = Record{states + size_t{run.index} * DSP_NET_STATE_BYTES, DSP_NET_STATE_BYTES};
    const uint32_t count = rd(run.state, DSP_NET_STATE_RUN_COUNT);
    run.first = rd(run.job, DSP_NET_JOB_FIRST);
    run.last = rd(run.job, DSP_NET_JOB_LAST);
    // Limiting count to the run records that fit in one state keeps the subspans in runLayers and
    // reportOutputs inside it.
    if (count > (DSP_NET_STATE_BYTES - DSP_NET_STATE_RUNS) / DSP_NET_RUN_BYTES || run.first > run.last ||
        run.last >= count)
        return DSPIPC_RESULT_BAD_JOB;
    return 0;
}

// Stops at the first failing layer. Layers already run keep their outputs and timestamps.
int32_t runLayers(const Run& run)
{
    for (uint32_t l = run.first; l <= run.last; ++l) {
        const Record record = run.state.subspan(DSP_NET_STATE_RUNS + size_t{l} * DSP_NET_RUN_BYTES, DSP_NET_RUN_BYTES);
        if (pairView(record, DSP_NET_RUN_LAYER, 1) == nullptr)
            return DSPIPC_RESULT_BAD_ADDRESS;
        const uint32_t inputs = rd(record, DSP_NET_RUN_INPUT_COUNT);
        // At most 8 inputs are checked, whatever the count says, and an input with a zero physical
        // word counts as absent.
        for (uint32_t k = 0; k < inputs && k < 8; ++k) {
            const uint32_t bytes = rd(record, DSP_NET_RUN_INPUT_BYTES + 4 * k);
            if (rd(record, DSP_NET_RUN_INPUTS + 8 * k) != 0 &&
                pairView(record, DSP_NET_RUN_INPUTS + 8 * k, bytes) == nullptr)
                return DSPIPC_RESULT_BAD_ADDRESS;
        }
        const uint32_t start = tick(10);
        // The state's start is written once, for the first layer of the range, while its end is
        // rewritten after each layer and so holds the end of the last one that finished.
        if (l == run.first)
            wr(run.state, DSP_NET_STATE_START, start);
        wr(record, DSP_NET_RUN_START, start);
        const Executor executor = executorOf(rd(record, DSP_NET_RUN_TYPE));
        if (int32_t rc = executor.run(l, record.data(), executor.user); rc != 0)
            return rc;
        const uint32_t end = tick(5 + l);
        wr(record, DSP_NET_RUN_END, end);
        wr(run.state, DSP_NET_STATE_END, end);
    }
    return 0;
}

// Looks through all run records of the state, not just the job's range, so outputs of layers
// outside first to last are reported too.
int32_t reportOutputs(const Run& run)
{
    const uint32_t count = rd(run.state, DSP_NET_STATE_RUN_COUNT);
    uint32_t outputs = 0;
    for (uint32_t l = 0; l < count; ++l) {
        const Record record = run.state.subspan(DSP_NET_STATE_RUNS + size_t{l} * DSP_NET_RUN_BYTES, DSP_NET_RUN_BYTES);
        if (rd(record, DSP_NET_RUN_NET_OUTPUT) == 0)
            continue;
        // Past the last slot blobs are no longer copied, but counting goes on, so the reported
        // count can be larger than the number of slots filled.
        if (outputs < DSP_NET_JOB_MAX_OUTPUTS) {
            const uint8_t* blob = pairView(record, DSP_NET_RUN_OUTPUT_RECORD, kBlobBytes);
            if (blob == nullptr)
                return DSPIPC_RESULT_BAD_ADDRESS;
            const Record slot = run.job.subspan(DSP_NET_JOB_OUTPUTS + size_t{kBlobBytes} * outputs, kBlobBytes);
            std::memcpy(slot.data(), blob, kBlobBytes);
            // The copied blob's data address is replaced by the virtual address of the layer's own
            // output.
            wr(slot, kBlobVirtual, rd(record, DSP_NET_RUN_OUTPUT + 4));
        }
        ++outputs;
    }
    int32_t forced;
    {
        std::lock_guard lock(controls().mutex);
        forced = controls().outputCount;
    }
    // A forced count changes only this word; the slots keep the real outputs.
    wr(run.job, DSP_NET_JOB_OUTPUT_COUNT, forced >= 0 ? static_cast<uint32_t>(forced) : outputs);
    return 0;
}

} // namespace

// An unreachable address gives false, which sends the job down the plain path of
// runFirmwareMessage. The sum is 32-bit and wraps.
bool isNetJob(uint32_t job)
{
    const Record record = recordAt(job, DSP_NET_JOB_BYTES);
    return !record.empty() && rd(record, DSP_NET_JOB_HANDLE) + DSP_NET_JOB_OFFSET == job;
}

int32_t runNetJob(uint32_t ipcCoreId, uint32_t job)
{
    Run run;
    int32_t result = locate(job, run);
    if (result == 0)
        result = runLayers(run);
    if (result == 0)
        result = reportOutputs(run);
    // The injected result is applied only after a full success, so outputs and timestamps are
    // already written when a test sees the failure. The braces release the mutex before it is
    // taken again for the log.
    if (result == 0) {
        std::lock_guard lock(controls().mutex);
        result = controls().injected;
    }
    if (!run.job.empty())
        wr(run.job, DSP_NET_JOB_RESULT, static_cast<uint32_t>(result));
    std::lock_guard lock(controls().mutex);
    // Fields that locate did not reach are logged as 0.
    controls().log.push_back({ipcCoreId, job, run.index, run.first, run.last, result});
    return result;
}

void netFirmwareReset()
{
    std::lock_guard lock(controls().mutex);
    controls().executors.clear();
    controls().injected = 0;
    controls().outputCount = -1;
    controls().log.clear();
    controls().clock = 1000;
}

} // namespace dspipc

// Replaces the executor for one layer type; null brings back the default.
extern "C" void dspipc_test_set_executor(uint32_t layerType, DSPIPC_LAYER_EXECUTOR executor, void* user)
{
    std::lock_guard lock(dspipc::controls().mutex);
    if (executor == nullptr)
        dspipc::controls().executors.erase(layerType);
    else
        dspipc::controls().executors[layerType] = {executor, user};
}

extern "C" void dspipc_test_set_net_result(int32_t result)
{
    std::lock_guard lock(dspipc::controls().mutex);
    dspipc::controls().injected = result;
}

extern "C" void dspipc_test_set_output_count(int32_t count)
{
    std::lock_guard lock(dspipc::controls().mutex);
    dspipc::controls().outputCount = count;
}

// Returns the total number logged even when fewer were copied, so a call with null jobs gives the
// size to allocate.
extern "C" uint32_t dspipc_test_net_jobs(DSPIPC_NET_JOB* jobs, uint32_t max)
{
    std::lock_guard lock(dspipc::controls().mutex);
    const auto& log = dspipc::controls().log;
    for (uint32_t i = 0; jobs != nullptr && i < max && i < log.size(); ++i)
        jobs[i] = log[i];
    return static_cast<uint32_t>(log.size());
}

extern "C" void* dspipc_test_view(uint32_t phys, uint32_t length)
{
    return dspipc::dspView(phys, length);
}
