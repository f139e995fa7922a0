/* The video target classifier (module code 3): four channels sharing one 3D classifier handle
 * and model. SendData copies a target's crops (at most eight of 224x224) into a clip buffer; one
 * task classifies the queued clips of all channels and hands each answer to the channel's
 * callback. */
#ifndef AI_CLS_H
#define AI_CLS_H

#include <stdint.h>

#include "ai_mgr_modules.h"
#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_VCA_CLS_CHANNELS 4u
#define AI_VCA_CLS_CLIPS 24u
#define AI_VCA_CLS_FRAMES 8u
#define AI_VCA_CLS_SIDE 224u
#define AI_VCA_CLS_ERR_PARAM AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_INVALID_PARAM)
#define AI_VCA_CLS_ERR_NO_BUFFER AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_QUEUE_OPERATE_FAILED)
#define AI_VCA_CLS_ERR_MODEL AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_MODEL_LOAD_FAILED)
#define AI_VCA_CLS_ERR_NOT_OPEN AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_NOT_OPEN)

int AiVcaClsInit(void);
int AiVcaClsDeInit(void);
int AiVcaClsLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaClsUnLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaClsCreate(uint32_t* pChan, void* pCreateParam);
int AiVcaClsDestroy(uint32_t chan);
int AiVcaClsSendData(uint32_t chan, void* pSendParam);
int AiVcaClsSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
int AiVcaClsGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);

/* The module's row of the manager's table. */
extern const AI_VCA_MODULE_FUNC g_aiVcaClsRow;

#ifdef __cplusplus
}
#endif

#endif
