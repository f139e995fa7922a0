/* The detector module (module code 1): four channels over two detector instances (channels 0
 * to 2 share instance 0 and task 0, channel 3 has instance 1 and task 1). Each task detects on
 * every second frame of a channel at 800x480 and hands the frame with its per-class lists, or
 * with the mark that it was skipped, to the channel's callback. */
#ifndef AI_FRCNN_H
#define AI_FRCNN_H

#include <stdint.h>

#include "ai_mgr_modules.h"
#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_VCA_FRCNN_CHANNELS 4u
#define AI_VCA_FRCNN_ERR_PARAM AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_INVALID_PARAM)

int AiVcaFrcnnInit(void);
int AiVcaFrcnnDeInit(void);
int AiVcaFrcnnLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaFrcnnUnLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaFrcnnCreate(uint32_t* pChan, void* pCreateParam);
int AiVcaFrcnnDestroy(uint32_t chan);
int AiVcaFrcnnSendData(uint32_t chan, void* pSendParam);
int AiVcaFrcnnSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
int AiVcaFrcnnGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
/* The detector instance of a channel and its index (1 for channel 3, else 0). */
int AiVcaFrcnnGetHandle(uint32_t chan, void** ppHandle, uint32_t* pHandleIdx);

/* The module's row of the manager's table. */
extern const AI_VCA_MODULE_FUNC g_aiVcaFrcnnRow;

#ifdef __cplusplus
}
#endif

#endif
