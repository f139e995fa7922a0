/* The manager's channel records, shared by its entries, chains, callbacks, configuration and
 * serialisation. */
#ifndef AI_MGR_STATE_H
#define AI_MGR_STATE_H

#include <stdint.h>

#include <optional>

#include "ai_plugin.h"
#include "ai_queue.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "ai_vca_util.h"
#include "dsp_vca_types.h"
#include "kit_channels.h"

#define AI_VCA_MGR_CHANNELS 8u
#define AI_VCA_MGR_CHAIN_MAX 8u
#define AI_VCA_MGR_FRAMES 28u
#define AI_VCA_MGR_RESULT_COPIES 10u

/* Frame node buffers: room for an 800x480 picture, luma then interleaved chroma; a picture of
 * another size keeps its chroma right behind its luma (the frame copy sets the planes). */
#define AI_VCA_MGR_FRAME_MAX_W 800u
#define AI_VCA_MGR_FRAME_MAX_H 480u
#define AI_VCA_MGR_FRAME_LUMA_BYTES (AI_VCA_MGR_FRAME_MAX_W * AI_VCA_MGR_FRAME_MAX_H)
#define AI_VCA_MGR_FRAME_BYTES (AI_VCA_MGR_FRAME_LUMA_BYTES * 3u / 2u)

/* The type-20 picture block: one 512 KB slot per result copy, cut into the alarm picture, the
 * index packet and the position information. */
#define AI_VCA_MGR_SLOT_BYTES 0x80000u
#define AI_VCA_MGR_SLOT_PIC_BYTES 409600u
#define AI_VCA_MGR_SLOT_INDEX_OFFSET 409600u
#define AI_VCA_MGR_SLOT_INDEX_BYTES 102400u
#define AI_VCA_MGR_SLOT_POS_OFFSET 512000u
#define AI_VCA_MGR_SLOT_POS_BYTES 12288u

/* Frequently used codes. */
#define AI_VCA_MGR_ERR_PARAM AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_INVALID_PARAM)
#define AI_VCA_MGR_ERR_MEM AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_MEM_ALLOC_FAILED)
#define AI_VCA_MGR_ERR_SEM AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_SEM_CREATE_FAILED)
#define AI_VCA_MGR_ERR_NO_CHANNEL AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUE_CHAN_FAILED)
#define AI_VCA_MGR_ERR_NOT_OPEN AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_NOT_OPEN)
#define AI_VCA_MGR_ERR_QUEUE_INIT AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_INIT_FAILED)
#define AI_VCA_MGR_ERR_QUEUE AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_QUEUE_OPERATE_FAILED)
#define AI_VCA_MGR_ERR_CONFIG_TYPE AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_NOT_SUPPORT_CONFIG_TYPE)
#define AI_VCA_MGR_ERR_TYPE AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_TYPE_ERROR)
#define AI_VCA_MGR_ERR_NO_FRAME AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_QUEUE_OPERATE_FAILED)

/* A frame node. Its picture addresses are set once when the channel is created.
 * Invariant: pRetQueue and pRetNode are set exactly while the node is in the module chain. */
struct AI_VCA_MGR_FRAME {
    DSP_VCA_PROC_BUF frame;
    AI_INPUT_DATA_PARAM inputParam;
    void* pRetQueue;
    void* pRetNode;
    uint32_t reserved[4];
};

struct AI_VCA_MGR_BUF {
    void* pVir;
    void* pPhy;
    uint32_t size;
};

/* One manager channel.
 * Invariants: every frame node is in exactly one of the free queue, the busy queue or the
 * chain; every result copy is in its free list or travels with exactly one request; the fields
 * set by Create (chain, callback, user data, buffers) stay unchanged while bOpen is 1.
 * Locks, in the order they are taken: muData, muConfig, muDeliver, muSerial; muSelect alone.
 * muDeliver is held from a module task's hand-over of a result to the host's return (a module
 * task holds its own lock, never one of these, when it takes it) and by Create and Destroy while
 * they set and take away the callback, the user data and the buffers a result points into, so
 * that a result of a shared module (the feature comparison serves every channel) never finds
 * them half gone. No configuration call takes it: the host's callback may serialise (muSerial)
 * and configure. opening counts the channel's openings (Create, under muDeliver): a request to
 * a shared module names it with the channel (AiVcaOpeningTag), and its result reaches the
 * host only while the channel is open in that same opening, never the channel's next user. */
struct AI_VCA_MGR_CTRL {
    uint32_t bUsed;
    uint32_t bOpen;
    uint32_t algorithmNum;
    uint32_t algorithmType[AI_VCA_MGR_CHAIN_MAX];
    int32_t algorithmChan[AI_VCA_MGR_CHAIN_MAX];
    AI_VCA_MGR_FRAME frame[AI_VCA_MGR_FRAMES];
    AI_QUEUE_SET frameQueue; /* vcaBufQueue: busy, freeQueue: free */
    AI_VCA_MGR_BUF frameBuf[AI_VCA_MGR_FRAMES];
    AI_QUEUE_SET pedOutQueue; /* freeQueue: the type-20 result copies */
    AI_VCA_MGR_BUF picBlock;
    AI_QUEUE_SET clsPicQueue; /* freeQueue: the type-13 result copies */
    AI_VCA_PED_OUT_INFO pedOut[AI_VCA_MGR_RESULT_COPIES];
    AI_VCA_CLS_PIC_OUT_INFO clsPicOut[AI_VCA_MGR_RESULT_COPIES];
    uint32_t aiVcaType;
    AI_VCA_DET_RESULT detResult;
    AI_VCA_PED_ALG_PARAM algParam;
    union {
        AI_VCA_FSA_LIB_SELECT libSelect;  /* type 20: set-config 7, under muSelect */
        AI_VCA_FSA_PLUGIN_PARAM fsaParam; /* type 13: the create block, kept */
        uint8_t bytes[356];
    } fsa;
    PFUNC_AI_RESULT_CALLBACK pFuncCallBack;
    plugin_kit::UserData user;
    uint32_t reserved[8];
    plugin_kit::WaitTime waitBufTime; /* set-config 13 */
    DSP_VCA_SEM_IDX muConfig;
    DSP_VCA_SEM_IDX muData;
    DSP_VCA_SEM_IDX muSerial;
    AI_VCA_MGR_BUF serialBuf;
    /* Guards the type-20 library selection alone: the host's thread writes it under the config
     * lock while the module tasks' callbacks, which take no channel lock, read it. Held only for
     * the copy, never around another lock. */
    DSP_VCA_SEM_IDX muSelect;
    DSP_VCA_SEM_IDX muDeliver;
    uint32_t opening;
};

/* The eight records, null before Init. */
extern AI_VCA_MGR_CTRL* g_aiVcaMgrCtrl;

inline bool aiVcaMgrReady(uint32_t chan)
{
    return g_aiVcaMgrCtrl != nullptr && chan < AI_VCA_MGR_CHANNELS;
}

/* The manager channel word of a request to a shared module (mgrChan of AI_VCA_PIC_SEND_PARAM and
 * AI_VCA_FSA_SEND_PARAM, which the module hands back as the first word of its callback's user
 * data) names the channel's opening (AiVcaOpeningTag); the other modules' user data is the
 * channel alone. */
#define AI_VCA_MGR_ANY_OPENING 0xFFFFFFFFu

/* Chains (ai_mgr_chain.cpp). */
int32_t AiVcaMgrGetProcOrder(uint32_t chan, uint32_t aiVcaType);
int32_t AiVcaMgrOpenModules(uint32_t chan);
void AiVcaMgrCloseModules(uint32_t chan);
/* The channel of the first link with the code after link `from` (-1: from the start); -1 when
 * none. */
int32_t AiVcaMgrFindLink(const AI_VCA_MGR_CTRL& m, uint32_t code, int32_t from, uint32_t* pModuleChan);
/* The host result length of an analysis type; 0 for a type without a chain. */
uint32_t AiVcaMgrResultLen(uint32_t aiVcaType);
/* The result and the report go to the host only while the channel is open in the opening given
 * (AI_VCA_MGR_ANY_OPENING: the chain's own modules, which close with the channel); else they are
 * dropped (logged). */
void AiVcaMgrOutputResult(uint32_t chan, uint32_t retValue, void* pResult, AI_VCA_BUF_DATA* pVcaBufData,
                          uint32_t opening = AI_VCA_MGR_ANY_OPENING);
/* A report without a record: a failed link's code, or 0 for a picture answered without one. */
void AiVcaMgrReportError(uint32_t chan, uint32_t retValue, AI_VCA_BUF_DATA* pVcaBufData,
                         uint32_t opening = AI_VCA_MGR_ANY_OPENING);
/* Whether the channel is open in the opening given. */
bool AiVcaMgrInOpening(AI_VCA_MGR_CTRL& m, uint32_t opening);
/* Gives a frame node named by a hand-off record back to its queue and clears the fields. */
void AiVcaMgrReturnFrame(AI_VCA_BUF_DATA* pVcaBufData);
/* Moves every frame of the busy queue back to the free queue; the count left free. */
int32_t AiVcaMgrDrainBusy(AI_VCA_MGR_CTRL& m);

/* Callbacks given to the modules (ai_mgr_callback.cpp). */
void AiVcaMgrFrcnnCallBack(AI_VCA_MODULE_BACK_INFO* pBack);
void AiVcaMgrHmsPedCallBack(AI_VCA_MODULE_BACK_INFO* pBack);
void AiVcaMgrPedClsCallBack(uint32_t backType, uint32_t status, AI_TARGET_CROP_INFO* pRequest, void* pUserData);
void AiVcaMgrClsCallBack(uint32_t backType, uint32_t status, AI_VCA_CLS_RESULT* pResult, void* pUserData);
void AiVcaMgrClsPicCallBack(uint32_t backType, uint32_t retValue, void* pResult, void* pNode, void* pUserData);
void AiVcaMgrOfgCallBack(uint32_t backType, uint32_t retValue, void* pResult, void* pNode, void* pUserData);
void AiVcaMgrFsaCallBack(AI_VCA_FSA_RESULT_INFO* pInfo);

/* The library selection of a type-13 input: its first configuration block (at least its mode
 * word); none without one, and such a picture gets a report without a record. */
std::optional<AI_VCA_FSA_LIB_SELECT> AiVcaMgrPictureSelect(const AI_INPUT_DATA_PARAM& param);

/* Configuration (ai_mgr_config.cpp) and serialisation (ai_mgr_serial.cpp). */
int32_t AiVcaSerialStructChange(uint32_t chan, void* pBuf, uint32_t len);
/* A whole copy of a type-20 channel's library selection (set-config 7). */
AI_VCA_FSA_LIB_SELECT AiVcaMgrLibSelect(AI_VCA_MGR_CTRL& m);

extern const char kAiMgrSource[];

#endif
