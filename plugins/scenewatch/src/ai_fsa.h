/* The feature-library compare module: one channel (0) shared by every manager channel of the
 * feature types. Its task compares each feature it is sent with the chosen library and hands
 * the best model to the callback; the host fills the libraries through set-config 14. */
#ifndef AI_FSA_H
#define AI_FSA_H

#include <stdint.h>

#include "ai_mgr_modules.h"
#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int AiVcaFsaInit(void);
int AiVcaFsaDeInit(void);
int AiVcaFsaLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaFsaCreate(uint32_t* pChan, void* pCreateParam); /* AI_VCA_FSA_PLUGIN_PARAM */
int AiVcaFsaDestroy(uint32_t chan);
int AiVcaFsaSendData(uint32_t chan, void* pSendParam); /* AI_VCA_FSA_SEND_PARAM */
int AiVcaFsaSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
int AiVcaFsaGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);

/* Row 6 of the manager's module table. */
extern const AI_VCA_MODULE_FUNC g_aiVcaFsaModule;

#ifdef __cplusplus
}
#endif

#endif
