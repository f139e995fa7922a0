/* Configuration answers shared by the plugin's modules. */
#include "objectfind_config.h"

#include <cstring>

#include "ai_frcnn_records.h"

// Both answers come from constants and the arguments alone, so neither needs an open channel or an
// earlier call.
int objectfind_listTypes(void* buf, uint32_t len)
{
    if (buf == nullptr || len < sizeof(AI_VCA_TYPE_INFO))
        return AI_FRCNN_ERR_PARAM;
    // Clears all len bytes, which may be more than the record, so whatever follows the one entry
    // written reads as 0.
    std::memset(buf, 0, len);
    auto* info = static_cast<AI_VCA_TYPE_INFO*>(buf);
    info->aiVcaTypeNum = 1;
    info->aiVcaType[0] = AI_VCA_PIC_FRCNN;
    return 0;
}

bool objectfind_acceptsSetConfig(uint32_t type)
{
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_SET_CONFIG_VCA_SUB_PARAM:
    case AI_SET_CONFIG_SCHEDULER:
    case AI_SET_CONFIG_RESET_VCA_BUF:
    case AI_SET_CONFIG_WAIT_BUF_TIME:
        return true;
    default:
        return false;
    }
}
