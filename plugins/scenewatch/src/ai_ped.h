/* The tracking and event module (module code 2): four channels, two tasks of two channels
 * each. Per frame it runs scene-analysis instance A (background subtraction at 192x112) and
 * instance B (fusion of the detector lists with A's blobs and tracking at 960x544), collects
 * the search-index records, applies the classification answers that came in, runs the rule
 * engine on the tracked targets, keeps the last eight frames, sends crops of the object the rule
 * engine chose to the video classifier and hands the frame's result to the channel's callback. */
#ifndef AI_PED_H
#define AI_PED_H

#include <stddef.h>
#include <stdint.h>

#include "ai_mgr_modules.h"
#include "ai_types.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "ravuro.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_VCA_PED_CHANNELS 4u

/* An input node: the frame's hand-off record (its first 848 bytes), the detector lists of the
 * frame and the manager frame node to give back. */
typedef struct {
    DSP_VCA_PROC_BUF* pVcaProcBuf;
    AI_INPUT_DATA_PARAM inputParam;
    uint8_t reserved[32];
    AI_VCA_DET_RESULT detResult;
    void* pRetQueue;
    void* pRetNode;
} AI_VCA_PED_FRAME;
VEZ_DEVICE_ASSERT(sizeof(AI_VCA_PED_FRAME) == 70876, "AI_VCA_PED_FRAME is 70,876 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_VCA_PED_FRAME, detResult) == AI_VCA_BUF_COPY_LEN, "lists after the frame record");

/* A pre-alert picture of an object (three per channel); objectId 0 while free. */
typedef struct {
    DSP_VCA_PROC_BUF picture;
    AI_INPUT_DATA_PARAM inputParam;
    int32_t objectId;
    uint32_t reserved0[3];
    float x, y, width, height; /* fractions of the frame */
    uint32_t reserved1[4];
} AI_PED_PRE_ALERT_PIC;
VEZ_DEVICE_ASSERT(offsetof(AI_PED_PRE_ALERT_PIC, inputParam) == 492, "parameter copy at 492");
VEZ_DEVICE_ASSERT(offsetof(AI_PED_PRE_ALERT_PIC, objectId) == 1304, "object id at 1,304");
VEZ_DEVICE_ASSERT(offsetof(AI_PED_PRE_ALERT_PIC, x) == 1320, "object box at 1,320");

/* The output block of a channel ("aiPedOutMem"): the rule engine's output, the index packet
 * area, the frame's result, the alarm picture area and a reserved area. */
#define AI_PED_OUT_RULE_OFFSET 0u
#define AI_PED_OUT_INDEX_OFFSET 83708u
#define AI_PED_OUT_RESULT_OFFSET 493308u
#define AI_PED_OUT_PIC_OFFSET 495840u
#define AI_PED_OUT_RESERVED_OFFSET 1020128u
#define AI_PED_OUT_BYTES 1544416u
VEZ_DEVICE_ASSERT(AI_PED_OUT_INDEX_OFFSET == AI_PED_OUT_RULE_OFFSET + sizeof(PED_PROC_OUTPUT),
                  "index area after the rule output");
VEZ_DEVICE_ASSERT(AI_PED_OUT_RESULT_OFFSET == AI_PED_OUT_INDEX_OFFSET + 409600u, "result after the index area");
VEZ_DEVICE_ASSERT(AI_PED_OUT_PIC_OFFSET == AI_PED_OUT_RESULT_OFFSET + sizeof(AI_VCA_PED_OUT_INFO),
                  "pictures after the result");
VEZ_STATIC_ASSERT(AI_PED_OUT_RESERVED_OFFSET == AI_PED_OUT_PIC_OFFSET + 524288u, "reserved after the pictures");
VEZ_STATIC_ASSERT(AI_PED_OUT_BYTES == AI_PED_OUT_RESERVED_OFFSET + 524288u, "the block ends after the reserved area");

int AiVcaHmsPedInit(void);
int AiVcaHmsPedDeInit(void);
int AiVcaHmsPedCreate(uint32_t* pChan, void* pCreateParam);
int AiVcaHmsPedDestroy(uint32_t chan);
int AiVcaHmsPedSendData(uint32_t chan, void* pSendParam);
int AiVcaHmsPedSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
int AiVcaHmsPedGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
/* The scene-analysis pair of a channel (instance A, instance B), for inspection. */
int AiVcaHmsPedSceneHandles(uint32_t chan, void** hmsA, void** hmsB);
/* A classification answer for an object of the channel, applied before its next rule run; tag
 * is the tracking channel word of the request (AiVcaOpeningTag): an answer to an opening
 * that has closed is refused (0x23030006). */
int AiVcaPedSendClsData(uint32_t tag, AI_PED_CLS_ANSWER* pAnswer);

/* The module's row of the manager's table. */
extern const AI_VCA_MODULE_FUNC g_aiVcaHmsPedRow;

#ifdef __cplusplus
}
#endif

#endif
