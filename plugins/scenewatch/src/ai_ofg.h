/* The feature model: a picture of a target turned into a feature vector with its feature head
 * (and, when no comparison is asked for, a 224 x 224 JPEG of it). One channel that every chain
 * shares, ten picture nodes, one task. */
#ifndef AI_OFG_H
#define AI_OFG_H

#include <stdint.h>

#include "ai_mgr_modules.h"
#include "ai_types.h"
#include "ai_vca_records.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int AiVcaOfgInit(void);
int AiVcaOfgDeInit(void);
int AiVcaOfgLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaOfgUnLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaOfgCreate(uint32_t* pChan, void* pCreateParam);
int AiVcaOfgDestroy(uint32_t chan);
int AiVcaOfgSendData(uint32_t chan, void* pSendParam);
int AiVcaOfgSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
int AiVcaOfgGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
/* Prepares a node picture from the picture of a hand-off record and the sender's target
 * rectangle (null: none): 0, or -1 when there is none or the picture cannot be converted. */
#pragma GCC visibility push(default)
int AiVcaOfgVideoData(DSP_VCA_PROC_BUF* pDst, AI_VCA_BUF_DATA* pSrc, float* pRect);
#pragma GCC visibility pop

/* The number of chains that hold the channel. */
uint32_t AiVcaOfgUseCount(void);

extern const AI_VCA_MODULE_FUNC g_aiVcaOfgRow;

#ifdef __cplusplus
}
#endif

#endif
