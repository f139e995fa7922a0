/* Records of the scene plugin's module chains: the error codes, the frame hand-off record,
 * the algorithm block, the create and result records of the modules, the detector lists kept
 * for tracking, and the 3D-classification request and answer. Little-endian; layouts fixed on
 * the device ABI (32-bit pointers). */
#ifndef AI_VCA_RECORDS_H
#define AI_VCA_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "ai_plugin.h"
#include "ai_types.h"
#include "cls_records.h"
#include "dsp_vca_types.h"
#include "vca_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- error codes */

/* 0x23000000 | module << 16 | AI_ERR_TYPE number. */
#define AI_VCA_ERR_BASE 0x23000000u
#define AI_VCA_MOD_MGR 0x00u     /* the manager, shared failures and the compare module */
#define AI_VCA_MOD_FRCNN 0x01u   /* detector */
#define AI_VCA_MOD_HMS 0x02u     /* tracking side of the tracking and event module */
#define AI_VCA_MOD_PED 0x03u     /* rule side of the tracking and event module */
#define AI_VCA_MOD_CLS 0x04u     /* video target classifier */
#define AI_VCA_MOD_CLS_PIC 0x05u /* picture classifier */
#define AI_VCA_MOD_OFG 0x06u     /* feature model */
#define AI_VCA_ERR(module, type) (AI_VCA_ERR_BASE | ((uint32_t)(module) << 16) | (uint32_t)(type))
/* A call from a host's result function found a lock held that a module's task may hold while
 * it waits for that function to return, and did not wait for it. */
#define AI_VCA_ERR_BUSY AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_ELOG_TAG_SET_ERROR) /* 0x23000012 */

/* Analysis types served. */
#define AI_VCA_SCENE_LIB_TYPE 31u

/* Module codes of a chain, in the order a frame may pass them. */
typedef enum {
    AI_VCA_MODULE_FRCNN = 1,   /* detector */
    AI_VCA_MODULE_HMS_PED = 2, /* tracking and event */
    AI_VCA_MODULE_CLS = 3,     /* video target classifier */
    AI_VCA_MODULE_CLS_PIC = 4, /* picture classifier */
    AI_VCA_MODULE_OFG = 5,     /* feature model */
    AI_VCA_MODULE_FSA = 6      /* feature-library compare */
} AI_VCA_MODULE_CODE;
#define AI_VCA_MODULE_CODES 7u /* codes are below this */

/* ---------------------------------------------------------------- frame hand-off */

/* How a frame travels along a chain. Modules copy its first 848 bytes into their own nodes
 * (AI_VCA_BUF_COPY_LEN); the return fields name the manager frame node to give back when the
 * frame is done (both zero when the frame is not a manager node). */
typedef struct {
    DSP_VCA_PROC_BUF* pVcaProcBuf;
    AI_INPUT_DATA_PARAM inputParam; /* all zero when the input had none or a shorter one */
    uint8_t reserved[32];
    void* pRetQueue; /* AI_QUEUE* */
    void* pRetNode;  /* AI_QUEUE_NODE* */
} AI_VCA_BUF_DATA;
#define AI_VCA_BUF_COPY_LEN 848u
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_BUF_DATA) == 856, "AI_VCA_BUF_DATA is 856 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_BUF_DATA, pRetQueue) == AI_VCA_BUF_COPY_LEN, "return fields after the copied part");

/* ---------------------------------------------------------------- algorithm block */

/* The create block of the video types (set-config 6 as well); receivers refuse shorter ones. */
typedef struct {
    uint16_t word0; /* 50 when a video channel is created without a block; read by nobody */
    uint16_t alarmPicWidth;
    uint16_t alarmPicHeight;
    uint8_t reserved0[4];
    uint16_t bDrawTarget; /* draw the alarm object's box */
    uint16_t bDrawRule;   /* draw the alarm rule's polygon */
    uint8_t reserved1[2];
    uint32_t analyzeType; /* logged only */
    uint8_t reserved2[268];
    uint32_t bRegion;    /* detection region: 0 whole frame */
    float regionRect[4]; /* x, y, width, height, fractions of the frame */
    uint8_t reserved3[1040];
} AI_VCA_PED_ALG_PARAM;
VEZ_STATIC_ASSERT(sizeof(AI_VCA_PED_ALG_PARAM) == 1348, "AI_VCA_PED_ALG_PARAM is 1,348 bytes");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_PED_ALG_PARAM, bDrawTarget) == 10, "draw flags at 10");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_PED_ALG_PARAM, analyzeType) == 16, "analysis-type word at 16");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_PED_ALG_PARAM, bRegion) == 288, "region switch at 288");
VEZ_STATIC_ASSERT(offsetof(AI_VCA_PED_ALG_PARAM, regionRect) == 292, "region at 292");

/* ---------------------------------------------------------------- detector lists */

#define AI_VCA_DET_LISTS 16u
#define AI_VCA_DET_TARGETS 64u

typedef struct {
    uint32_t targetNum; /* at most AI_VCA_DET_TARGETS */
    uint32_t reserved0;
    VCA_TARGET target[AI_VCA_DET_TARGETS];
    uint8_t reserved1[16];
} AI_VCA_DET_LIST;

/* The last detector result of a channel, lists in the detector's class order.
 * Invariant: listNum <= AI_VCA_DET_LISTS and every list's targetNum <= AI_VCA_DET_TARGETS. */
typedef struct {
    uint32_t listNum;
    AI_VCA_DET_LIST list[AI_VCA_DET_LISTS];
} AI_VCA_DET_RESULT;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_DET_LIST) == 4376, "AI_VCA_DET_LIST is 4,376 bytes");
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_DET_RESULT) == 70020, "AI_VCA_DET_RESULT is 70,020 bytes");

/* One frame's detector output as the detector task hands it over: the list count, then the
 * per-class lists. */
typedef struct {
    uint32_t listNum;
    VCA_TARGET_LIST list[AI_VCA_DET_LISTS];
} AI_VCA_FRCNN_FRAME_OUT;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_FRCNN_FRAME_OUT) == 452, "one frame of detector output is 452 bytes");

/* ---------------------------------------------------------------- module records */

/* Per-frame result record of the detector and tracking tasks (cleared, then filled). */
typedef struct {
    uint32_t aiVcaType;
    uint32_t callBackType; /* 1 */
    uint32_t retValue;     /* 0 or the module's code */
    void* pResult;         /* AI_VCA_FRCNN_FRAME_OUT (detector) or AI_VCA_PED_OUT_INFO (tracking) */
    AI_VCA_BUF_DATA* pVcaBufData;
    uint32_t bufDataLen; /* 856 */
    void* reserved0;
    void* pUserData; /* the module's copy of the create user data: the manager channel */
    uint32_t userDataLen;
    uint32_t bDetected; /* detector: 1 when it ran on this frame */
    uint32_t reserved1[10];
} AI_VCA_MODULE_BACK_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_MODULE_BACK_INFO) == 80, "AI_VCA_MODULE_BACK_INFO is 80 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_MODULE_BACK_INFO, pUserData) == 28, "user data at 28");

/* 3D-classification request of the tracking module: eight 224x224 crops of the object in the
 * last frames, oldest first. */
#define AI_VCA_CROP_SLOTS 16u
typedef struct {
    int32_t targetId;
    uint32_t pedChan; /* tracking channel and its opening, echoed back in the answer */
    uint32_t cropNum;
    DSP_VCA_PROC_BUF* pCrop[AI_VCA_CROP_SLOTS];
} AI_TARGET_CROP_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_TARGET_CROP_INFO) == 76, "AI_TARGET_CROP_INFO is 76 bytes");

/* Its answer to the tracking module. num may exceed the eight entries; the tracking module
 * refuses such an answer. */
#define AI_PED_CLS_ANSWER_ENTRIES 8u
typedef struct {
    int32_t objectId;
    uint32_t num;
    float confidence[AI_PED_CLS_ANSWER_ENTRIES];
    int32_t cls[AI_PED_CLS_ANSWER_ENTRIES];
} AI_PED_CLS_ANSWER;
VEZ_STATIC_ASSERT(sizeof(AI_PED_CLS_ANSWER) == 72, "AI_PED_CLS_ANSWER is 72 bytes");

/* What the video classifier's task hands to its callback. */
typedef struct {
    int32_t targetId;
    uint32_t pedChan;
    uint32_t frameNum; /* crops given to the classifier */
    CLS_PROC_OUTPUT output;
} AI_VCA_CLS_RESULT;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_CLS_RESULT) == 12 + CLS_PROC_RECORD_BYTES, "AI_VCA_CLS_RESULT is 1,064 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_CLS_RESULT, output) == 12, "classifier output at 12");

/* Callbacks the manager gives its modules. */
typedef void (*AI_VCA_MODULE_BACK_FUNC)(AI_VCA_MODULE_BACK_INFO* pBackInfo);
typedef void (*AI_VCA_CLS_REQUEST_FUNC)(uint32_t backType, uint32_t status, AI_TARGET_CROP_INFO* pCropInfo,
                                        void* pUserData);
typedef void (*AI_VCA_CLS_BACK_FUNC)(uint32_t backType, uint32_t status, AI_VCA_CLS_RESULT* pResult, void* pUserData);
typedef void (*AI_VCA_PIC_BACK_FUNC)(uint32_t backType, uint32_t retValue, void* pResult, void* pNode, void* pUserData);

/* The result callback of a module, by its code: detector and tracking take pBack, the video
 * classifier pCls, the picture classifier and the feature model pPic. */
typedef union {
    AI_VCA_MODULE_BACK_FUNC pBack;
    AI_VCA_CLS_BACK_FUNC pCls;
    AI_VCA_PIC_BACK_FUNC pPic;
} AI_VCA_MODULE_CALLBACK;

/* Create record of modules 1 to 5 (cleared, then filled). */
typedef struct {
    uint32_t aiVcaType;
    AI_VCA_PED_ALG_PARAM* pAlgParam; /* modules copy it */
    AI_VCA_MODULE_CALLBACK callback;
    void* pUserData; /* points at the manager channel number; modules copy userDataLen bytes */
    uint32_t userDataLen;
    AI_VCA_CLS_REQUEST_FUNC pClsRequest; /* tracking module only */
    uint32_t reserved[10];
} AI_VCA_MODULE_CREATE_PARAM;

/* SendData of the detector: the frame of a manager node and the node to give back. */
typedef struct {
    DSP_VCA_PROC_BUF* pFrame;
    AI_INPUT_DATA_PARAM* pInputParam;
    void* pRetQueue; /* AI_QUEUE* */
    void* pRetNode;  /* AI_QUEUE_NODE* */
} AI_VCA_FRCNN_SEND_PARAM;

/* SendData of the tracking module ("pSendDataParam"). */
typedef struct {
    AI_VCA_BUF_DATA* pVcaBufData;
    uint32_t bufDataLen;
    AI_VCA_DET_RESULT* pDetResult;
    uint32_t reserved[4];
} AI_VCA_PED_SEND_PARAM;

/* SendData of the picture classifier and the feature model. */
typedef struct {
    AI_VCA_BUF_DATA* pVcaBufData;
    uint32_t bufDataLen; /* at least 848 when the pointer is set */
    uint32_t mgrChan;
    void* pExtra; /* carried on unchanged: the manager's result-copy node */
    uint32_t extraLen;
    float* pTargetRect; /* x, y, width, height, normalised; null: none */
} AI_VCA_PIC_SEND_PARAM;

/* Buffer of set-config 7 and get-config 6 of the video types. */
typedef struct {
    uint32_t configType; /* 1 rules, 2 one scene parameter, 3 shields; get-config also 257 */
    void* pConfig;
    uint32_t configLen;
    uint32_t configAlgorithm; /* logged only */
    uint32_t reserved[7];
} AI_PED_SUB_PARAM;
VEZ_DEVICE_ASSERT(sizeof(AI_PED_SUB_PARAM) == 44, "AI_PED_SUB_PARAM is 44 bytes");

/* A picture node of the picture classifier, as its callback names it. */
typedef struct {
    DSP_VCA_PROC_BUF frame;
    AI_INPUT_DATA_PARAM inputParam;
    uint8_t reserved[32];
} AI_VCA_CLS_PIC_NODE;

/* A picture node of the feature model, as its callback names it. */
typedef struct {
    uint32_t mgrChan;
    void* pExtra;
    uint32_t extraLen;
    DSP_VCA_PROC_BUF frame;
    AI_INPUT_DATA_PARAM inputParam;
    uint8_t reserved[32];
} AI_VCA_OFG_NODE;

#ifdef __cplusplus
}
#endif

#endif
