/* The picture classifier: one target of a still picture cut out, scaled to 224 x 224 and
 * classified; four channels, ten picture nodes each, one task and one classifier for all. */
#ifndef AI_CLS_PIC_H
#define AI_CLS_PIC_H

#include <stdint.h>

#include "ai_mgr_modules.h"
#include "ai_types.h"
#include "ai_vca_records.h"
#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_VCA_CLS_PIC_CHANNELS 4u

int AiVcaClsPicInit(void);
int AiVcaClsPicDeInit(void);
int AiVcaClsPicLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaClsPicUnLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaClsPicCreate(uint32_t* pChan, void* pCreateParam);
int AiVcaClsPicDestroy(uint32_t chan);
int AiVcaClsPicSendData(uint32_t chan, void* pSendParam);
int AiVcaClsPicSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
int AiVcaClsPicGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
/* Prepares a node picture from the picture of a hand-off record: 0, or -1 when there is none or
 * the picture cannot be converted (the node picture is then not the record's). */
#pragma GCC visibility push(default)
int AiVcaClsPicVideoData(DSP_VCA_PROC_BUF* pDst, AI_VCA_BUF_DATA* pSrc);
#pragma GCC visibility pop

extern const AI_VCA_MODULE_FUNC g_aiVcaClsPicRow;

#ifdef __cplusplus
}
#endif

#endif
