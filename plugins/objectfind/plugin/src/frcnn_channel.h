/* The detection channels' interface towards the plugin manager. */
#ifndef FRCNN_CHANNEL_H
#define FRCNN_CHANNEL_H

#include <stdint.h>

#include "ai_frcnn_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)
int ai_frcnn_init(uint32_t count);
int ai_frcnn_deInit(void);
int ai_frcnn_loadModel(AI_MODEL_PARAM* pModel);
void ai_frcnn_unLoadModel(AI_MODEL_PARAM* pModel);
int ai_frcnn_create(uint32_t mgrChan, uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreate);
void ai_frcnn_destroy(uint32_t chan);
int ai_frcnn_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInput);
int ai_frcnn_setConfig(uint32_t chan, uint32_t type);
int ai_frcnn_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len);
#pragma GCC visibility pop
/* Number of detection channels open now (the manager keeps the models while any is). */
uint32_t ai_frcnn_openCount(void);

#ifdef __cplusplus
}
#endif

#endif
