// Shared pieces of the DSP path: the run's context, cache maintenance by processor count, the
// IPC call, and the diagnostics (per-layer runs with dumps, profile text, position log).
#pragma once

#include <cstdint>

#include "nt_cnn_dsp.h"
#include "nt_cnn_model.h"

namespace nt_cnn_dsp {

struct RunContext {
    NT_CNN_HANDLE* handle;
    NT_CNN_PROC_PARAM* input; // the caller's record
    NT_CNN_DSP_JOB* job;
    NT_CNN_BATCH_STATE* state;
    int32_t processors; // read once per call
    bool hdalAlways;    // NT_CNN_Process_ceva_arm: every step an HDAL flush
};

// Makes [va, va + size) coherent for the DSP: 0 or the HDAL's negative result.
int32_t maintain(const RunContext& run, const void* va, uint32_t size);
// The caller's two memory entries, every input's data and the blob.
int32_t maintainInstance(const RunContext& run);
// The job record, then one message to core; the IPC result when it is not 1 (answered).
int32_t sendJob(const RunContext& run, uint32_t core);

// Per-layer mode: one message per layer to core 3, each layer's buffers dumped under ./dump/.
int32_t runPerLayer(const RunContext& run);
// The profile text's label of a layer type; params is the layer's run-time record (the pooling
// types read their method word), or null.
const char* profileLabel(uint32_t type, const uint8_t* params);
// Profile text into the instance's profile buffer.
void writeProfile(const RunContext& run);
// The position buffer of the net-information block into ./pos_log.txt when switched on.
int32_t writePositionLog(const RunContext& run);

} // namespace nt_cnn_dsp
