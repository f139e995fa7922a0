// Job body of the neural-engine path.
#include <cstdio>

#include "exec_paths.h"
#include "nt_cnn_errors.h"

namespace nt_cnn_exec {

int32_t runHwJob(NT_CNN_HANDLE*, NT_CNN_PROC_PARAM*, NT_CNN_PROC_OUTPUT*)
{
    std::printf("NT_CNN_Process_9832x_ctool: neural-engine jobs are not available in this build\n");
    return NT_CNN_ERR_GENERIC;
}

} // namespace nt_cnn_exec
