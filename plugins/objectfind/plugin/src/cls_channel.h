/* The classification channel's interface towards the plugin manager. */
#ifndef CLS_CHANNEL_H
#define CLS_CHANNEL_H

#include <stdint.h>

#include "ai_frcnn_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request and slot of the classification channel. */
typedef struct {
    uint32_t width, height, stride;
    uint32_t pixelFormat; /* the frame record's pixelFormat code; the slot's picture is NV12 */
    void* planesVir[3];
    void* planesPhy[3];
    float rect[4];
    uint8_t result[236];         /* 56 */
    DSP_VCA_DATE_TIME dateTime;  /* 292 */
    uint32_t valid;              /* 308 */
    uint32_t mgrChan;            /* 312 */
    uint32_t ddrId;              /* 316 */
    AI_FRCNN_PROC_CONFIG config; /* 320 */
    AI_INPUT_DATA_PARAM param;   /* 408 */
} AI_CLS_DATA;
VEZ_DEVICE_ASSERT(offsetof(AI_CLS_DATA, result) == 56, "result block at 56");
VEZ_DEVICE_ASSERT(offsetof(AI_CLS_DATA, config) == 320, "configuration copy at 320");
VEZ_DEVICE_ASSERT(sizeof(AI_CLS_DATA) == 1220, "AI_CLS_DATA is 1,220 bytes");

/* Offsets inside the slot's result block (slot offsets less 56). */
/* A request's frame layout word (DSP_VCA_LAYOUT, the record's frameLayout) where a caller
 * leaves the result block 0: the plugin manager writes it for the frames whose code alone
 * does not tell their layout (a decoded stream frame's 3 is NV12, a host's NV21); 0 reads the
 * frame by its code's direct meaning. The slot never keeps it. */
#define AI_CLS_REQUEST_LAYOUT (60 - 56)
#define AI_CLS_RESULT_CLASS (192 - 56)
#define AI_CLS_RESULT_CONFIG (228 - 56)
#define AI_CLS_RESULT_SCORE (272 - 56)

typedef struct {
    PFUNC_AI_RESULT_CALLBACK callback;
    void* pUserData;
    uint32_t userDataLen;
    uint32_t slotSelector;
} AI_FRCNN_CLS_CREATE_PARAM;

#pragma GCC visibility push(default)
int ai_frcnn_cls_init(uint32_t count);
int ai_frcnn_cls_deinit(void);
int ai_frcnn_cls_loadModel(AI_MODEL_PARAM* pModel);
void ai_frcnn_cls_unLoadModel(AI_MODEL_PARAM* pModel);
int ai_frcnn_cls_create(uint32_t* pChan, AI_FRCNN_CLS_CREATE_PARAM* pParam);
void ai_frcnn_cls_destroy(uint32_t chan);
int ai_frcnn_cls_sendData(uint32_t chan, AI_CLS_DATA* pReq);
int ai_frcnn_cls_getConfig(void);
int ai_frcnn_cls_setConfig(uint32_t chan, uint32_t type);
#pragma GCC visibility pop
/* Slot count of an open channel (0 when closed). */
uint32_t ai_frcnn_cls_slotCount(uint32_t chan);

#ifdef __cplusplus
}
#endif

#endif
