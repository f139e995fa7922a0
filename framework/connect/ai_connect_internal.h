// The link manager's state and the steps its entry points share; internal to hostlink.
#pragma once

#include <cstdint>

#include "ai_connect.h"
#include "dsp_vca_types.h"

namespace hostlink {

inline constexpr const char* kSource = "ai_connect";
inline constexpr int32_t kFailed = -1;
inline constexpr int32_t kErrParam = static_cast<int32_t>(AI_ERR_MODULE_CONNECT | AI_ERR_INVALID_PARAM);
inline constexpr uint32_t kTypeSlots = AI_CONNECT_TYPE_MAX;

// One connect type's plugin.
struct AI_CONNECT_PLUGIN_INFO {
    char name[AI_CONNECT_PLUGIN_NAME_LEN]; // the plugin's file name
    uint32_t connectType;
    uint32_t bSupport;    // a plugin of this type was found
    uint32_t bPluginLoad; // its function table was accepted
    char aiVcaPluginDesc[AI_CONNECT_PLUGIN_DESC_LEN];
    void* pPluginHandle; // kept open
    AI_CONNECT_PLUGIN_FUNC aiPluginFunc;
};

// One connection channel.
struct AI_CONNECT_CTRL {
    int bUsed;
    AI_CONNECT_HANDLE pHandle;
    uint32_t connectType;
    uint32_t devId;
    uint32_t moduleId;
    uint32_t chan;               // not used
    uint32_t errTime;            // not used
    DSP_VCA_SEM_IDX semSendData; // serialises Create, Destroy and SendData on the channel
};

extern AI_CONNECT_PLUGIN_INFO aiConnectPluginInfo[kTypeSlots];
extern uint32_t connectInitSuccess[kTypeSlots];
extern AI_CONNECT_CTRL* pConnectCtrl;     // AI_CONNECT_CHAN_MAX channels, once set up
extern DSP_VCA_SEM_IDX semQueConnectChan; // guards the bUsed flags
extern AI_TRANS_CMD_DETAIL aiCmdDetail[AI_TRANS_CMD_TABLE_ROWS];

// Finds and loads the plugin of a connect type from the plugin folder: 0 or -1.
int32_t ai_connect_loadLibrary(uint32_t connectType);
// Sets a connect type up once: its plugin, and the channel table for all types. 0 or a code.
int32_t ai_connect_setupType(uint32_t connectType);

} // namespace hostlink
