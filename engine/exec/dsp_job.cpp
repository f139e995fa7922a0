// Job body of the DSP path.
#include <cstdio>

#include "exec_paths.h"
#include "nt_cnn_errors.h"

namespace nt_cnn_exec {

int32_t runDspJob(NT_CNN_HANDLE*, NT_CNN_PROC_PARAM*, NT_CNN_PROC_OUTPUT*)
{
    std::printf("NT_CNN_Process_9832x_ctool: DSP jobs are not available in this build\n");
    return NT_CNN_ERR_GENERIC;
}

} // namespace nt_cnn_exec
