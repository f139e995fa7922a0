// The connect plugin's state and the pieces its entry points, server and roles share;
// internal to netconnect.
#pragma once

#include <atomic>
#include <cstdint>

#include "ai_connect.h"
#include "ai_net_trans.h"
#include "dsp_debug.h"
#include "dsp_vca_types.h"
#include "dsputil_mem.h"
#include "vpr_types.h"

namespace ainet {

inline constexpr const char* kSource = "ai_net";
inline constexpr int32_t kErrPlugin = static_cast<int32_t>(AI_ERR_MODULE_CONNECT_PLUGIN);
inline constexpr int32_t kErrLinkParam = static_cast<int32_t>(AI_ERR_MODULE_CONNECT | AI_ERR_INVALID_PARAM);
inline constexpr int32_t kFailed = -1;

// Staging of a result frame's records: one AI_TRANS_DATA_INFO and one AI_TRANS_DATA_PARAM.
inline constexpr uint32_t kTransRecordsSize = sizeof(AI_TRANS_DATA_INFO) + sizeof(AI_TRANS_DATA_PARAM);
// The share buffer: command head and data area, then the status memory.
inline constexpr uint32_t kCmdBufSize = sizeof(AI_TRANS_NET_CMD_SHARE_BUF) + AI_NET_CMD_DATA_MAX;
inline constexpr uint32_t kShareBufSize = kCmdBufSize + sizeof(AI_DEBUG_STATUS_INFO);
static_assert(kShareBufSize == 3397472, "the share buffer is 3,397,472 bytes");

// Time-outs of the protocol (ms).
inline constexpr uint32_t kFirstHeadWaitMs = 10000;
inline constexpr uint32_t kTransferMs = 30000;
inline constexpr int32_t kPollStepMs = 10000;
inline constexpr uint32_t kClosePauseMs = 5000;

struct AI_NET_DEV_MODULE_CHAN_CTRL {
    uint32_t devId;
    uint32_t moduleId;
    uint32_t chanId;
    uint32_t bUsed;
    uint32_t priority;
    DSP_VCA_MEM frameBufMem;
    PFUNC_AI_CONNECT_INPUTDATA pFuncInputData;
    DSP_VCA_MEM vcaTransMem;
    VPR_SOCK_T socketSendData; // the channel's result connection, -1 when none
    DSP_VCA_SEM_IDX semSendData;
};

struct AI_NET_DEV_MODULE_SHARE_BUF {
    DSP_VCA_MEM_INFO baseMem;
    DSP_VCA_MEM_INFO cmdBufMem;
    DSP_VCA_MEM_INFO resultMem;
    DSP_VCA_MEM_INFO logBufMem;
    DSP_VCA_MEM_INFO dataBufMem;
    DSP_VCA_MEM_INFO statusMem;
    DSP_VCA_MEM_INFO transBufMem;
};

extern AI_NET_DEV_MODULE_CHAN_CTRL* pNetCtrl;
extern DSP_VCA_SEM_IDX semQueNetChan;
extern AI_TRANS_NET_DEV_SEND_INFO netDevSendInfo;
extern DSP_VCA_SEM_IDX semCmdProc;
extern std::atomic<AI_TRANS_CMD_DETAIL*> pTransNetCmdDetail;
extern DSP_VCA_MEM netFileMem;
extern AI_NET_DEV_MODULE_SHARE_BUF netShareBufInfo;
extern bool bNetShareBufInit;

// The share buffer's pieces, once it exists (null before).
AI_TRANS_NET_CMD_SHARE_BUF* cmdShareBuf();
AI_DEBUG_STATUS_INFO* debugStatus();
AI_TRANS_CHIP_STATUS_INFO* chipStatus();
void setChipWord(uint32_t AI_TRANS_CHIP_STATUS_INFO::*word, uint32_t value);

// The accept task's entry.
void* ai_net_tsk_service(void* arg);

} // namespace ainet

extern "C" PFUNC_AI_CONNECT_UNPACKMODEL pFuncNetUnpackModel;
