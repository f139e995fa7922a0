/* Entry points of the face feature library service. All return 0 or a code of the 0xa000000
 * family (ai_frc_records.h); channel numbers other than 4 are refused where a channel is
 * named. */
#ifndef AI_FRC_H
#define AI_FRC_H

#include <stdint.h>

#include "ai_frc_records.h"
#include "ai_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once per process: the control blocks, the locks, the queue sets and the five tasks. */
int AiVcaFrcInit(void);
/* Does nothing; answers its argument. */
int AiVcaFrcDeInit(int arg);
/* Reads the compare model file of the model folder whole. */
int AiVcaFrcLoadModel(void);
int AiVcaFrcUnLoadModel(void);
int AiVcaFrcCreate(uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreateParam);
int AiVcaFrcDestroy(uint32_t chan);
int AiVcaFrcSendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInputInfo);
int AiVcaFrcSetConfig(uint32_t chan, uint32_t configType, void* pBuf, uint32_t bufSize);
int AiVcaFrcGetConfig(uint32_t chan, uint32_t configType, void* pBuf, uint32_t bufSize);

#ifdef __cplusplus
}
#endif

#endif
