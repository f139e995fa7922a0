// Process entry of the execution side: checks the call and sends the job down the path of
// the instance (neural engine when it holds a blob, else a DSP core).
#include "exec_paths.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_hw.h"

extern "C" int32_t NT_CNN_Process_9832x_ctool(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, uint32_t inSize,
                                              NT_CNN_PROC_OUTPUT* out, uint32_t outSize)
{
    if (handle == nullptr || in == nullptr || out == nullptr)
        return NT_CNN_ERR_NULL;
    if (inSize != sizeof(NT_CNN_PROC_PARAM) || outSize != sizeof(NT_CNN_PROC_OUTPUT))
        return NT_CNN_ERR_RECORD_SIZE;
    if (handle->hwBlob == nullptr)
        return nt_cnn_exec::runDspJob(handle, in, out);
    if (handle->hwqmInstance != nullptr)
        return nt_cnn_exec::runQueuedHwJob(handle, in, out);
    return nt_cnn_exec::runHwJob(handle, in, out);
}
