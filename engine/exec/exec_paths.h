// The two execution paths behind the process dispatch.
#pragma once

#include <cstdint>

#include "nt_cnn_types.h"

namespace nt_cnn_exec {

// A network of the neural engine (inline or through the hardware queue manager).
int32_t runHwJob(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, NT_CNN_PROC_OUTPUT* out);
// A network of the neural engine created with a hardware queue instance: its job runs on a
// queue worker while the caller waits.
int32_t runQueuedHwJob(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, NT_CNN_PROC_OUTPUT* out);
// A parsed network on a DSP core.
int32_t runDspJob(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, NT_CNN_PROC_OUTPUT* out);

} // namespace nt_cnn_exec
