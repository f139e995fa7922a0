// DSP path: checks the process record against the instance, picks and reconfigures a per-batch
// state, fills the job record inside the instance, makes the shared memory coherent, sends one
// job to the chosen core and copies the outputs back.
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstring>

#include "ai_scheduler.h"
#include "dsp_path.h"
#include "exec_paths.h"
#include "hd_common.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_model_parser.h"
#include "nt_memory.h"
#include "vendor_ai.h"

extern "C" {
// Each table is scanned under the mutex that follows it. chooseCore reads the dsp1 and dsp2 tables
// to find which core the calling thread belongs to, and skips zero entries as empty slots.
pthread_t linux_dsp1_thread[NT_CNN_DSP_THREADS];
pthread_mutex_t linux_dsp1_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_t linux_dsp2_thread[NT_CNN_DSP_THREADS];
pthread_mutex_t linux_dsp2_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_t linux_hw1_thread[NT_CNN_DSP_THREADS];
pthread_mutex_t linux_hw1_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_t linux_hw2_thread[NT_CNN_DSP_THREADS];
pthread_mutex_t linux_hw2_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_t linux_hw3_thread[NT_CNN_DSP_THREADS];
pthread_mutex_t linux_hw3_lock = PTHREAD_MUTEX_INITIALIZER;
}

namespace nt_cnn_dsp {

namespace {

constexpr int32_t kAnswered = 1;
constexpr int32_t kErrNoState = static_cast<int32_t>(0x86211094);
constexpr int32_t kErrReconfigure = static_cast<int32_t>(0x86211096);
constexpr int32_t kErrRoi = static_cast<int32_t>(0x86211061);
constexpr int32_t kErrOddYuv = static_cast<int32_t>(0x8621109a);
constexpr int32_t kErrDataType = static_cast<int32_t>(0x8621109b);
constexpr int32_t kErrLayout = static_cast<int32_t>(0x8621109c);
constexpr int32_t kErrInputCount = static_cast<int32_t>(0x8621109d);
constexpr int32_t kErrNullBase = -3;
// Byte offset inside NT_CNN_BATCH_STATE where reconfigure points the parser's offsets argument. It
// is tied to the layout of that struct, so moving fields there means changing this number too.
constexpr uint32_t kStateParserArea = 240;
constexpr uint32_t kFormatPlanar = 0, kFormatYuv = 10, kFormatYuvAlt = 11;

bool yuv(uint32_t format)
{
    return format == kFormatYuv || format == kFormatYuvAlt;
}

// Turns an address kept as a 32-bit word in a shared record back into a pointer. It goes through
// uintptr_t so that the word is zero-extended, and word 0 becomes a null pointer, which callers
// test for.
template <typename T>
T* fromVa(uint32_t w)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(w));
}

// The checks of the process record against the instance, in their order.
int32_t checkInput(const NT_CNN_HANDLE* h, const NT_CNN_PROC_PARAM* in)
{
    const NT_CNN_CREATE_PARAM& created = h->createParam;
    // Input 0 may be smaller than the shape given at creation but not larger in any dimension, and
    // a zero dimension is refused. With a created shape of 4x3x480x640, two images of 320x240 pass
    // and five images do not.
    for (int d = 0; d < 4; ++d) {
        if (in->inputs[0].shape[d] < 1 || in->inputs[0].shape[d] > created.inputShape[0][d])
            return NT_CNN_ERR_INPUT_SHAPE;
    }
    // The second test bounds the walk over the fixed input arrays even when the count matches the
    // created one.
    if (in->inputCount != created.inputCount || in->inputCount > NT_CNN_MAX_INPUTS)
        return kErrInputCount;
    if (created.batchCount < 1)
        return NT_CNN_ERR_BATCH_COUNT;
    for (uint32_t i = 0; i < in->inputCount; ++i) {
        const NT_CNN_BLOB& b = in->inputs[i];
        const uint32_t format = in->format[i];
        if (format != kFormatPlanar && !yuv(format))
            return NT_CNN_ERR_FORMAT;
        if (b.dataType > 6)
            return kErrDataType;
        if (b.storeFormat > 2)
            return kErrLayout;
        if (b.data == nullptr)
            return NT_CNN_ERR_RANGE;
        const uint32_t w = b.shape[3], hgt = b.shape[2];
        if (w < 1 || hgt < 1 || w > created.inputShape[i][3] || hgt > created.inputShape[i][2])
            return NT_CNN_ERR_INPUT_SHAPE;
        if (yuv(format) && (w % 2 != 0 || hgt % 2 != 0))
            return kErrOddYuv;
        // The ROI is widened to signed 64 bits so that negative origins are caught and x + rw
        // cannot wrap. For a width of 640 and x = 600, rw = 40 reaches 640 and passes, while rw =
        // 41 is refused.
        const int64_t x = in->roi[i][0], y = in->roi[i][1], rw = in->roi[i][2], rh = in->roi[i][3];
        if (x < 0 || x >= w || y < 0 || y >= hgt || rw < 3 || x + rw > w || rh < 1 || y + rh > hgt)
            return kErrRoi;
        // YUV regions must have an even origin and size, so together with the check above the
        // smallest YUV region is 4 wide and 2 high.
        if (yuv(format) && (x % 2 != 0 || y % 2 != 0 || rw % 2 != 0 || rh % 2 != 0))
            return kErrRoi;
        if (format == kFormatPlanar && (b.shape[1] < 1 || b.shape[1] > created.inputShape[i][1]))
            return NT_CNN_ERR_RANGE;
    }
    return 0;
}

// Does no checking of its own: process has already refused a zero states[1], and index must stay
// below batchCount.
NT_CNN_BATCH_STATE* stateAt(NT_CNN_HANDLE* h, uint32_t index)
{
    return fromVa<NT_CNN_BATCH_STATE>(h->states[1]) + index;
}

// The model copy a state was configured with (its shape words).
const NT_CNN_MODEL* configuredModel(NT_CNN_HANDLE* h, uint32_t index)
{
    // The copy for a state lies index strides past that state's model area, and the stride is read
    // from the model of state 0. With perBatchBytes 4096, state 2 has its copy 8192 bytes in. A
    // null area gives null, which sameShape counts as no match.
    const NT_CNN_BATCH_STATE* state = stateAt(h, index);
    const auto* base = fromVa<uint8_t>(state->modelArea.va);
    const auto* first = fromVa<NT_CNN_MODEL>(stateAt(h, 0)->modelArea.va);
    if (base == nullptr || first == nullptr)
        return nullptr;
    return reinterpret_cast<const NT_CNN_MODEL*>(base + uint64_t{index} * first->perBatchBytes);
}

// Compares input size, ROI size and image count. The ROI origin does not take part, so moving a
// region of unchanged size keeps the configured state and avoids a reconfiguration.
bool sameShape(const NT_CNN_MODEL* m, const NT_CNN_PROC_PARAM* in)
{
    return m != nullptr && m->inputWidth == in->inputs[0].shape[3] && m->inputHeight == in->inputs[0].shape[2] &&
           m->roiWidth == static_cast<uint32_t>(in->roi[0][2]) &&
           m->roiHeight == static_cast<uint32_t>(in->roi[0][3]) && m->imageCount == in->inputs[0].shape[0];
}

int32_t reconfigure(NT_CNN_HANDLE* h, uint32_t index, const NT_CNN_PROC_PARAM* in)
{
    NT_CNN_BATCH_STATE* state = stateAt(h, index);
    void* modelBase = fromVa<void>(state->modelArea.va);
    void* workBase = fromVa<void>(state->workArea.va);
    // Both areas must have an address and a size before ready is cleared below, so a refusal here
    // leaves the state as it was.
    if (modelBase == nullptr || workBase == nullptr)
        return kErrNullBase;
    if (state->modelAreaBytes == 0 || state->workBytes == 0)
        return NT_CNN_ERR_NO_ROOM;
    // Until its run records are rebuilt the state is unconfigured: a failed reconfiguration
    // leaves no half-built model that a later call of the same shape would run.
    state->ready = 0;
    NT_CNN_MEM_PARAM mem{};
    mem.entry[0] = {state->modelAreaBytes, 32, 1, modelBase};
    mem.entry[1] = {state->workBytes, 32, 0, workBase};
    NT_CNN_PARSER_PARAM param{};
    for (int d = 0; d < 4; ++d)
        param.shape[d] = param.shapeAgain[d] = in->inputs[0].shape[d];
    param.reserved[0] = in->inputs[0].dataType;
    param.reserved[1] = in->inputs[0].storeFormat;
    const NT_CNN_PARSER_ROI roi{in->roi[0][0], in->roi[0][1], in->roi[0][2], in->roi[0][3]};
    void* blob = h->createParam.blob;
    // The offsets live inside the state record itself, so each state keeps its own set and nothing
    // has to be allocated or freed for them.
    auto* offsets = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(state) + kStateParserArea);
    // The platform parameters have to be configured before the run records are read out. A failure
    // in this first step is folded into one code, while the second step's result is returned
    // unchanged.
    if (NT_CNN_MODEL_PARSER_ConfigPlatParam(&param, &roi, blob, &mem, h->createParam.batchCount, index, 1, offsets) !=
        0)
        return kErrReconfigure;
    return NT_CNN_MODEL_PARSER_GetModelParam(blob, modelBase, h->createParam.batchCount, index, state);
}

// Picks the state of this run: one configured for this shape, else the first unconfigured one,
// else the free configured one whose last run started longest ago.
int32_t pickState(NT_CNN_HANDLE* h, const NT_CNN_PROC_PARAM* in, uint32_t* picked)
{
    // Returns 1 when the picked state can run as it is, 0 when the caller must reconfigure it
    // first, and a negative code when no state is available; picked is written only in the first
    // two cases.
    const uint32_t batches = h->createParam.batchCount;
    int32_t unconfigured = -1, oldest = -1;
    for (uint32_t b = 0; b < batches; ++b) {
        const NT_CNN_BATCH_STATE* s = stateAt(h, b);
        if (s->ready == 1) {
            if (sameShape(configuredModel(h, b), in)) {
                *picked = b;
                return 1;
            }
            const bool free = s->zero216 == 1 || s->zero220 == 0;
            // The smallest zero228 wins, and the strict comparison keeps the lower index on a tie:
            // values 30, 10, 10 give state 1. Once an unconfigured state is known the search for
            // an old one stops, because the unconfigured one takes precedence below.
            if (free && unconfigured < 0 && (oldest < 0 || s->zero228 < stateAt(h, oldest)->zero228))
                oldest = static_cast<int32_t>(b);
        } else if (unconfigured < 0) {
            unconfigured = static_cast<int32_t>(b);
        }
    }
    if (unconfigured >= 0)
        *picked = static_cast<uint32_t>(unconfigured);
    else if (oldest >= 0)
        *picked = static_cast<uint32_t>(oldest);
    else
        return kErrNoState;
    return 0;
}

// Looks up the calling thread in the dsp1 table, then in the dsp2 table. A thread in neither table
// goes to DSP1, as does one listed in both.
uint32_t chooseCore()
{
    const pthread_t self = pthread_self();
    auto listed = [&](pthread_t* table, pthread_mutex_t* lock) {
        pthread_mutex_lock(lock);
        // Zero entries are skipped before pthread_equal, so an empty slot is never taken for a
        // thread.
        const bool found = std::any_of(table, table + NT_CNN_DSP_THREADS,
                                       [&](pthread_t t) { return t != pthread_t{} && pthread_equal(t, self); });
        pthread_mutex_unlock(lock);
        return found;
    };
    if (listed(linux_dsp1_thread, &linux_dsp1_lock))
        return NT_CNN_DSP1_ID;
    if (listed(linux_dsp2_thread, &linux_dsp2_lock))
        return NT_CNN_DSP2_ID;
    return NT_CNN_DSP1_ID;
}

// Bytes of input i's data.
uint32_t inputBytes(const NT_CNN_PROC_PARAM* in, uint32_t i, uint32_t depth)
{
    const NT_CNN_BLOB& b = in->inputs[i];
    const uint64_t wh = uint64_t{b.shape[3]} * b.shape[2];
    // The arithmetic is 64-bit and the result is clamped to UINT32_MAX instead of wrapping to a
    // small size. At depth 1, a 640x480 YUV image takes 460800 bytes and a single three-channel
    // planar one 921600. The even YUV sizes required by checkInput make the division by 2 exact.
    const uint64_t bytes = yuv(in->format[i]) ? wh * 3 / 2 * depth : wh * b.shape[1] * b.shape[0] * depth;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

int32_t process(NT_CNN_HANDLE* h, NT_CNN_PROC_PARAM* in, uint32_t inSize, NT_CNN_PROC_OUTPUT* out, uint32_t outSize,
                bool hdalAlways)
{
    if (h == nullptr || in == nullptr || out == nullptr)
        return NT_CNN_ERR_NULL;
    if (inSize != sizeof(NT_CNN_PROC_PARAM) || outSize != sizeof(NT_CNN_PROC_OUTPUT))
        return NT_CNN_ERR_RECORD_SIZE;
    // The job record lies inside the handle, so runs on one handle share it. The state is still
    // null here and is filled in once one has been picked.
    RunContext run{h, in, reinterpret_cast<NT_CNN_DSP_JOB*>(h->jobRecordArea), nullptr, get_nprocs(), hdalAlways};
    // The DSP gets this copy, in which data and data2 hold the address pair from
    // NT_MEMORY_ConfigAddr. The caller's record keeps its CPU pointers, which maintainInstance
    // needs later for the cache calls. A null input becomes a pair of zeros.
    NT_CNN_PROC_PARAM copy = *in;
    for (uint32_t i = 0; i < NT_CNN_MAX_INPUTS; ++i) {
        uint32_t pair[2] = {0, 0};
        if (in->inputs[i].data != nullptr)
            NT_MEMORY_ConfigAddr(pair, in->inputs[i].data);
        copy.inputs[i].data = fromVa<void>(pair[0]);
        copy.inputs[i].data2 = fromVa<void>(pair[1]);
    }
    if (const int32_t rc = checkInput(h, in); rc != 0)
        return rc;
    if (h->states[1] == 0)
        return NT_CNN_ERR_NULL;

    uint32_t index = 0;
    const int32_t picked = pickState(h, in, &index);
    if (picked < 0)
        return picked;
    // Only a result of 0 needs the parser; 1 means the state already matches this shape, which
    // saves the rebuild on repeated calls.
    if (picked == 0) {
        if (const int32_t rc = reconfigure(h, index, in); rc != 0)
            return rc;
    }
    NT_CNN_BATCH_STATE* state = stateAt(h, index);
    state->imageCount = in->inputs[0].shape[0];
    run.state = state;

    NT_CNN_DSP_JOB* job = run.job;
    NT_MEMORY_ConfigAddr(job->handle, h);
    std::memcpy(job->input, &copy, sizeof job->input);
    job->inputSize = sizeof job->input;
    job->outputCount = 0;
    job->outputSize = DSP_NET_JOB_OUTPUT_AREA_BYTES;
    // This field goes out holding the index of the picked state, and its value after the run is
    // what process returns.
    job->result = static_cast<int32_t>(index);
    state->spare.pa = NT_MEMORY_Va2Pa(fromVa<void>(state->spare.va));

    if (state->debugDump != 0) {
        if (const int32_t rc = runPerLayer(run); rc != 0)
            return rc;
    } else {
        // The range is inclusive, so a runCount of 12 sends layers 0 to 11 in a single job.
        job->first = 0;
        job->last = state->runCount - 1;
        // The inputs, work memory and blob are made coherent before the message goes out. The job
        // record is left to sendJob, which handles it last, after its fields are complete.
        if (const int32_t rc = maintainInstance(run); rc < 0)
            return rc;
        if (const int32_t rc = sendJob(run, chooseCore()); rc != 0)
            return rc;
    }
    if (h->profile[0] == 1)
        writeProfile(run);
    if (const int32_t rc = writePositionLog(run); rc != 0)
        return rc;

    // The output area holds 33 blobs: a larger count is refused before anything is copied.
    if (job->outputCount > DSP_NET_JOB_MAX_OUTPUTS)
        return NT_CNN_ERR_RECORD_SIZE;
    // The copy starts at outputCount and runs through the blobs behind it, so NT_CNN_PROC_OUTPUT
    // must have the same layout as that part of the job record.
    std::memcpy(out, &job->outputCount, DSP_NET_JOB_OUTPUT_AREA_BYTES);
    for (uint32_t i = 0; i < out->outputCount; ++i) {
        // Each copied blob carries a 32-bit address at byte 44, which is turned into the data
        // pointer the caller can use. Reading it with memcpy avoids alignment and aliasing
        // trouble.
        uint32_t dataVa;
        std::memcpy(&dataVa, reinterpret_cast<uint8_t*>(&out->outputs[i]) + 44, 4);
        out->outputs[i].data = fromVa<void>(dataVa);
    }
    return job->result;
}

} // namespace

// The method depends on the context: the HDAL flush if hdalAlways is set or there is one
// processor, the vendor sync for two. For other counts it returns 0 without a cache call.
int32_t maintain(const RunContext& run, const void* va, uint32_t size)
{
    void* p = const_cast<void*>(va);
    if (run.hdalAlways)
        return hd_common_mem_flush_cache(p, size);
    switch (run.processors) {
    case 1:
        return hd_common_mem_flush_cache(p, size);
    case 2:
        vendor_common_mem_cache_sync_all(p, size, 0);
        return 0;
    default:
        return 0;
    }
}

int32_t maintainInstance(const RunContext& run)
{
    NT_CNN_HANDLE* h = run.handle;
    if (const int32_t rc = maintain(run, h->persistentBase, h->persistentSize); rc < 0)
        return rc;
    if (const int32_t rc = maintain(run, h->workBase, h->workSize); rc < 0)
        return rc;
    for (uint32_t i = 0; i < run.input->inputCount && i < NT_CNN_MAX_INPUTS; ++i) {
        // The size depends on the depth stored in the picked state, so run.state must be set
        // before this function is called.
        const uint32_t bytes = inputBytes(run.input, i, run.state->inputDepth);
        if (const int32_t rc = maintain(run, run.input->inputs[i].data, bytes); rc < 0)
            return rc;
    }
    const auto* blob = static_cast<const NT_CNN_MODEL_BLOB*>(h->createParam.blob);
    return maintain(run, blob, blob->endOffset);
}

int32_t sendJob(const RunContext& run, uint32_t core)
{
    // The record must be complete by now: a field changed after this step might not reach the DSP,
    // which is given only the record's physical address.
    if (const int32_t rc = maintain(run, run.job, sizeof *run.job); rc < 0)
        return rc;
    const int32_t answered = NT_CNN_IPC_LINUX_Call(NT_MEMORY_Va2Pa(run.job), core, NT_CNN_IPC_CMD_RUN_NET);
    return answered == kAnswered ? 0 : answered;
}

} // namespace nt_cnn_dsp

extern "C" int32_t NT_CNN_Process_ceva_arm_9832x_ctool(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, uint32_t inSize,
                                                       NT_CNN_PROC_OUTPUT* out, uint32_t outSize)
{
    return nt_cnn_dsp::process(handle, in, inSize, out, outSize, false);
}

extern "C" int32_t NT_CNN_Process_ceva_arm(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, uint32_t inSize,
                                           NT_CNN_PROC_OUTPUT* out, uint32_t outSize)
{
    return nt_cnn_dsp::process(handle, in, inSize, out, outSize, true);
}

namespace nt_cnn_exec {

// Passes the sizes of the real record types, so the size check in process is met by construction.
int32_t runDspJob(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, NT_CNN_PROC_OUTPUT* out)
{
    return NT_CNN_Process_ceva_arm_9832x_ctool(handle, in, sizeof *in, out, sizeof *out);
}

} // namespace nt_cnn_exec
