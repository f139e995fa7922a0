// The compare module's channel state, shared by its channel, task and library-configuration
// sources. One channel; one library slot in this system (the create record allows at most one),
// kept as an array so the bookkeeping reads per slot.
#pragma once

#include <cstdint>

#include "ai_queue.h"
#include "ai_vca_fsa_lib_config.h"
#include "ai_vca_fsa_records.h"
#include "dsputil_mem.h"
#include "kit_channels.h"
#include "kit_queue.h"
#include "vezfsa.h"
#include "vezlog.h"

namespace ai_fsa {

inline constexpr char kSource[] = "ai_fsa.c";
inline constexpr uint32_t kMaxLibSlots = 1;
inline constexpr uint32_t kMaxModels = AI_VCA_FSA_MAX_MODEL_NUM;
inline constexpr uint32_t kFeatWords = 2056; // the 8-word feature head and 2,048 values
inline constexpr uint32_t kModelLen = kFeatWords * 4;
inline constexpr uint32_t kMaxFeatLen = AI_VCA_FSA_MAX_MODEL_LEN;
inline constexpr uint32_t kNodes = 8;
inline constexpr uint32_t kIndexStep = 1024; // index lists grow and shrink by this many entries
inline constexpr int32_t kFreeSlot = -1;

inline constexpr int kErrParam = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_INVALID_PARAM));
inline constexpr int kErrMem = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_MEM_ALLOC_FAILED));
inline constexpr int kErrSem = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_SEM_CREATE_FAILED));
inline constexpr int kErrTask = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_THREAD_CREATE_FAILED));
inline constexpr int kErrQueChan = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUE_CHAN_FAILED));
inline constexpr int kErrNotOpen = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_NOT_OPEN));
inline constexpr int kErrQueueInit = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_INIT_FAILED));
inline constexpr int kErrFull = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_BUF_NOT_ENOUGH));
inline constexpr int kErrConfigType = static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_NOT_SUPPORT_CONFIG_TYPE));

// One request: the manager channel, the query feature, the send parameter, the frame's
// hand-off record and the result, in this order.
struct Node {
    uint32_t mgrChan;
    uint8_t feature[kMaxFeatLen];
    AI_VCA_FSA_SEND_PARAM sendParam;
    alignas(8) uint8_t bufData[AI_VCA_BUF_COPY_LEN];
    AI_VCA_FSA_COMPARE_RESULT result;
};
static_assert(sizeof(void*) != 4 || sizeof(Node) == 12368, "a request node is 12,368 bytes on the device");

// A block of framework memory and its two addresses.
struct MemBlock {
    void* vir;
    void* phy;
    uint32_t size;
};

// Invariants: modelNum is kFreeSlot for a slot without a library, else the number of valid
// entries at the front of index (the model slots of the library); index holds indexCap
// entries, kFreeSlot past modelNum; indexCap is a multiple of kIndexStep, 0 when index is null.
struct LibSlot {
    int32_t modelNum;
    int32_t* index;
    void* indexPhy;
    uint32_t indexCap;
    uint8_t libId[AI_VCA_FSA_ID_LEN];
    void* handle; // the VEZFSA handle, null when it could not be built
    MEM_TAB memTab;
    DSP_VCA_MEM_TAB dspMemTab;
};

// Invariants: modelIdx (the high-water mark) is one more than the highest model slot handed
// out; every slot below it is in a library's index list or flagged deleted, never both;
// delNum counts the flags; libNum counts the slots whose modelNum is not kFreeSlot.
// Locks, in the order they are taken: muData, muConfig, muDelivery. The task compares a probe
// under muData and hands its result on under muDelivery alone, taken before it gives muData
// back: the host's library commands and queries (set-config 14, get-config 10) from its
// callback take muData. Destroy takes all three, so it waits for the result on its way and the
// request node it lives in.
struct Channel {
    uint32_t bUsed;
    uint32_t bOpen;
    uint32_t bFaceIdCheck;
    uint32_t maxLibIdLen, maxFaceIdLen, maxLibNum, maxModelNum;
    uint32_t queryBufNum;
    uint32_t libMemCnt; // bytes held by index lists
    uint32_t modelIdx;
    uint32_t libNum;
    LibSlot lib[kMaxLibSlots];
    uint32_t delNum;
    uint8_t delFlag[kMaxModels];
    plugin_kit::RecordQueue<Node> queue;
    AI_VCA_FSA_RESULT_INFO failReport; // the SendData failure report
    AI_VCA_FSA_BACK_FUNC callback;
    uint32_t waitTime; // set-config 13, kept only
    MemBlock queryBuf, headInfo, procBuf, deserSet, deserGet;
    plugin_kit::UserData user;
    DSP_VCA_SEM_IDX muConfig, muData, muDeserSet, muDeserGet;
    DSP_VCA_SEM_IDX muDelivery;
    bool created;
};

// The allocation lock and the scheduler handle of set-config 11.
struct ComCtrl {
    DSP_VCA_SEM_IDX muAlloc;
    void* scheduler;
};

// Null before Init.
Channel* channel();
ComCtrl* common();

inline AI_VCA_FSA_MODEL_HEAD* headRecords(Channel& c)
{
    return static_cast<AI_VCA_FSA_MODEL_HEAD*>(c.headInfo.vir);
}

// Library ID and face ID comparisons over the channel's lengths.
bool sameLibId(const Channel& c, const uint8_t* a, const uint8_t* b);
bool sameFaceId(const Channel& c, const uint8_t* a, const uint8_t* b);

// Releases library slot k's index list (count left as it is).
void releaseIndexList(Channel& c, uint32_t k);

// Set-config 14 and get-config 10 and 22 (ai_fsa_lib.cpp).
int setLibConfig(Channel& c, void* buf, uint32_t len);
int getLibRequest(Channel& c, void* buf, uint32_t len);
int serialiseRequest(AI_VCA_FSA_SERIAL_PARAM& desc);

// The serialised blobs (ai_fsa_serial.cpp): rebuild a request into a buffer of
// AI_VCA_FSA_DESERIAL_BYTES, and write one back; 0 or kErrParam (logged).
int deserialiseSet(const uint8_t* blob, uint32_t len, uint8_t* buffer);
int deserialiseGet(const uint8_t* blob, uint32_t len, uint8_t* buffer);
int serialiseSet(const AI_VCA_FSA_SUB_PARAM* request, uint32_t requestLen, uint8_t* dst, uint32_t dstLen,
                 uint32_t* written);

} // namespace ai_fsa
