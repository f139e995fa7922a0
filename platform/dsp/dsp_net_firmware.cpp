// The emulated firmware's network jobs. It reads the job record, the instance, the chosen
// per-batch state and the run records by physical address, checks that every address pair it
// follows names one DSP-visible memory, runs each layer's executor and reports the network
// outputs into the job record.
#include "dsp_net_firmware.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "dsp_memory.h"
#include "dsp_net_job.h"
#include "dspipc_test_control.h"

namespace dspipc {
namespace {

struct Executor {
    DSPIPC_LAYER_EXECUTOR run = nullptr;
    void* user = nullptr;
};

struct Controls {
    std::mutex mutex;
    std::map<uint32_t, Executor> executors;
    int32_t injected = 0;
    int32_t outputCount = -1;
    std::vector<DSPIPC_NET_JOB> log;
    uint32_t clock = 1000; // microseconds of the emulated core
};

Controls& controls()
{
    static Controls c;
    return c;
}

uint32_t rd(const uint8_t* p, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}
void wr(uint8_t* p, uint32_t offset, uint32_t v)
{
    std::memcpy(p + offset, &v, 4);
}

// The memory a {pa, va} pair names, when both words name the same DSP-visible bytes.
uint8_t* pairView(const uint8_t* pairAt, size_t length)
{
    const uint32_t pa = rd(pairAt, 0), va = rd(pairAt, 4);
    auto* view = static_cast<uint8_t*>(dspView(pa, length == 0 ? 1 : length));
    if (view == nullptr || reinterpret_cast<uintptr_t>(view) != va)
        return nullptr;
    return view;
}

int32_t defaultExecutor(uint32_t l, uint8_t* run, void*)
{
    const uint32_t bytes = rd(run, DSP_NET_RUN_OUTPUT_BYTES);
    uint8_t* output = pairView(run + DSP_NET_RUN_OUTPUT, bytes);
    if (output == nullptr)
        return bytes == 0 ? 0 : DSPIPC_RESULT_BAD_ADDRESS;
    uint8_t seed = 0;
    if (rd(run, DSP_NET_RUN_INPUT_COUNT) > 0 && rd(run, DSP_NET_RUN_INPUTS) != 0) {
        const uint8_t* input = pairView(run + DSP_NET_RUN_INPUTS, 1);
        if (input == nullptr)
            return DSPIPC_RESULT_BAD_ADDRESS;
        seed = input[0];
    }
    for (uint32_t k = 0; k < bytes; ++k)
        output[k] = dspipc_default_pattern(l, seed, k);
    return 0;
}

Executor executorOf(uint32_t type)
{
    std::lock_guard lock(controls().mutex);
    auto found = controls().executors.find(type);
    return found != controls().executors.end() ? found->second : Executor{defaultExecutor, nullptr};
}

uint32_t tick(uint32_t step)
{
    std::lock_guard lock(controls().mutex);
    controls().clock += step;
    return controls().clock;
}

struct Run {
    uint8_t* job = nullptr;
    uint8_t* state = nullptr;
    uint32_t index = 0, first = 0, last = 0;
};

int32_t locate(uint32_t jobPa, Run& run)
{
    run.job = static_cast<uint8_t*>(dspView(jobPa, DSP_NET_JOB_BYTES));
    if (run.job == nullptr)
        return DSPIPC_RESULT_BAD_ADDRESS;
    const uint8_t* handle = pairView(run.job + DSP_NET_JOB_HANDLE, DSP_NET_JOB_OFFSET);
    if (handle == nullptr)
        return DSPIPC_RESULT_BAD_ADDRESS;
    const uint32_t batches = rd(handle, DSP_NET_HANDLE_BATCHES);
    run.index = rd(run.job, DSP_NET_JOB_RESULT);
    if (run.index >= batches || uint64_t{batches} * DSP_NET_STATE_BYTES > 0x7FFFFFFFu)
        return DSPIPC_RESULT_BAD_JOB;
    uint8_t* states = pairView(handle + DSP_NET_HANDLE_STATES, size_t{batches} * DSP_NET_STATE_BYTES);
    if (states == nullptr)
        return DSPIPC_RESULT_BAD_ADDRESS;
    run.state = states + uint64_t{run.index} * DSP_NET_STATE_BYTES;
    const uint32_t count = rd(run.state, DSP_NET_STATE_RUN_COUNT);
    run.first = rd(run.job, DSP_NET_JOB_FIRST);
    run.last = rd(run.job, DSP_NET_JOB_LAST);
    if (count > (DSP_NET_STATE_BYTES - DSP_NET_STATE_RUNS) / DSP_NET_RUN_BYTES || run.first > run.last ||
        run.last >= count)
        return DSPIPC_RESULT_BAD_JOB;
    return 0;
}

int32_t runLayers(const Run& run)
{
    for (uint32_t l = run.first; l <= run.last; ++l) {
        uint8_t* record = run.state + DSP_NET_STATE_RUNS + l * DSP_NET_RUN_BYTES;
        if (pairView(record + DSP_NET_RUN_LAYER, 1) == nullptr)
            return DSPIPC_RESULT_BAD_ADDRESS;
        const uint32_t inputs = rd(record, DSP_NET_RUN_INPUT_COUNT);
        for (uint32_t k = 0; k < inputs && k < 8; ++k) {
            const uint32_t bytes = rd(record, DSP_NET_RUN_INPUT_BYTES + 4 * k);
            if (rd(record, DSP_NET_RUN_INPUTS + 8 * k) != 0 &&
                pairView(record + DSP_NET_RUN_INPUTS + 8 * k, bytes) == nullptr)
                return DSPIPC_RESULT_BAD_ADDRESS;
        }
        const uint32_t start = tick(10);
        if (l == run.first)
            wr(run.state, DSP_NET_STATE_START, start);
        wr(record, DSP_NET_RUN_START, start);
        const Executor executor = executorOf(rd(record, DSP_NET_RUN_TYPE));
        if (int32_t rc = executor.run(l, record, executor.user); rc != 0)
            return rc;
        const uint32_t end = tick(5 + l);
        wr(record, DSP_NET_RUN_END, end);
        wr(run.state, DSP_NET_STATE_END, end);
    }
    return 0;
}

int32_t reportOutputs(const Run& run)
{
    const uint32_t count = rd(run.state, DSP_NET_STATE_RUN_COUNT);
    uint32_t outputs = 0;
    for (uint32_t l = 0; l < count; ++l) {
        const uint8_t* record = run.state + DSP_NET_STATE_RUNS + l * DSP_NET_RUN_BYTES;
        if (rd(record, DSP_NET_RUN_NET_OUTPUT) == 0)
            continue;
        if (outputs < DSP_NET_JOB_MAX_OUTPUTS) {
            const uint8_t* blob = pairView(record + DSP_NET_RUN_OUTPUT_RECORD, 64);
            if (blob == nullptr)
                return DSPIPC_RESULT_BAD_ADDRESS;
            uint8_t* slot = run.job + DSP_NET_JOB_OUTPUTS + 64 * outputs;
            std::memcpy(slot, blob, 64);
            wr(slot, 44, rd(record, DSP_NET_RUN_OUTPUT + 4));
        }
        ++outputs;
    }
    int32_t forced;
    {
        std::lock_guard lock(controls().mutex);
        forced = controls().outputCount;
    }
    wr(run.job, DSP_NET_JOB_OUTPUT_COUNT, forced >= 0 ? static_cast<uint32_t>(forced) : outputs);
    return 0;
}

} // namespace

bool isNetJob(uint32_t job)
{
    const auto* record = static_cast<const uint8_t*>(dspView(job, DSP_NET_JOB_BYTES));
    return record != nullptr && rd(record, DSP_NET_JOB_HANDLE) + DSP_NET_JOB_OFFSET == job;
}

int32_t runNetJob(uint32_t ipcCoreId, uint32_t job)
{
    Run run;
    int32_t result = locate(job, run);
    if (result == 0)
        result = runLayers(run);
    if (result == 0)
        result = reportOutputs(run);
    if (result == 0) {
        std::lock_guard lock(controls().mutex);
        result = controls().injected;
    }
    if (run.job != nullptr)
        wr(run.job, DSP_NET_JOB_RESULT, static_cast<uint32_t>(result));
    std::lock_guard lock(controls().mutex);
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
