// The host command table handed to every connect plugin: row k serves command 100 + k and
// names the host process's handler for it.
#include "ai_connect_internal.h"

namespace hostlink {

AI_TRANS_CMD_DETAIL aiCmdDetail[AI_TRANS_CMD_TABLE_ROWS] = {
    {394216, 26032, 0, host_ai_init},
    {394216, 0, 0, host_ai_deInit},
    {394216, 65728, 0, host_ai_loadModule},
    {394216, 65728, 0, host_ai_unLoadModule},
    {394216, 65696, 0, host_ai_create},
    {394216, 128, 0, host_ai_destroy},
    {394216, 524320, 524320, host_ai_setConfig},
    {394216, 524320, 524320, host_ai_getConfig},
};

} // namespace hostlink
