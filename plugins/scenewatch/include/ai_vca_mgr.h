/* The scene plugin's exported entries: the descriptor "aiVcaPlugDesc", the function-table
 * getter, the nine entries it fills and the frame copy of the manager. */
#ifndef AI_VCA_MGR_H
#define AI_VCA_MGR_H

#include <stdint.h>

#include "ai_plugin.h"
#include "ai_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)
extern AI_VCA_PLUGIN_DESC aiVcaPlugDesc;
int AiVcaMgrGetFunc(AI_VCA_PLUGIN_FUNC* pFunc);
int AiVcaMgrInit(void);
int AiVcaMgrDeInit(void);
int AiVcaMgrLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaMgrUnLoadModel(AI_MODEL_PARAM* pModel);
int AiVcaMgrCreate(uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreate);
int AiVcaMgrDestroy(uint32_t chan);
int AiVcaMgrSendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInput);
int AiVcaMgrSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
int AiVcaMgrGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
/* Copies or scales a host frame into a frame node; 0, or the image service's code (the node
 * then holds nothing usable). */
int AiVcaMgrGetVideoData(DSP_VCA_PROC_BUF* pIn, DSP_VCA_PROC_BUF* pOut);
#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
