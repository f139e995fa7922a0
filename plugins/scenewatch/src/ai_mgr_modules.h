/* The manager reaches its modules through one table indexed by module code
 * (AI_VCA_MODULE_CODE): one row per module source. A code without a row, or a row without the
 * entry asked for, answers AI_VCA_ERR_NO_MODULE. Rows are listed in ai_mgr_modules.cpp; test
 * programs put scripted modules in their place with AiVcaMgrSetModule. */
#ifndef AI_MGR_MODULES_H
#define AI_MGR_MODULES_H

#include <stdint.h>

#include "ai_types.h"
#include "ai_vca_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AI_VCA_ERR_NO_MODULE AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_TYPE_ERROR)

/* One module's entries. The argument records by code:
 *   Create:   AI_VCA_MODULE_CREATE_PARAM (1 to 5), AI_VCA_FSA_PLUGIN_PARAM (6)
 *   SendData: AI_VCA_FRCNN_SEND_PARAM (1), AI_VCA_PED_SEND_PARAM (2), AI_TARGET_CROP_INFO (3),
 *             AI_VCA_PIC_SEND_PARAM (4, 5), AI_VCA_FSA_SEND_PARAM (6)
 * SendClsData is the tracking module's second input (the classification answer); GetConfig
 * is asked of the tracking (6) and compare (10, 22) modules only. Entries may be null. */
typedef struct {
    int (*Init)(void);
    int (*DeInit)(void);
    int (*LoadModel)(AI_MODEL_PARAM* pModel);
    int (*UnLoadModel)(AI_MODEL_PARAM* pModel);
    int (*Create)(uint32_t* pChan, void* pCreateParam);
    int (*Destroy)(uint32_t chan);
    int (*SendData)(uint32_t chan, void* pSendParam);
    int (*SetConfig)(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
    int (*GetConfig)(uint32_t chan, uint32_t type, void* pBuf, uint32_t len);
    int (*SendClsData)(uint32_t chan, AI_PED_CLS_ANSWER* pAnswer);
} AI_VCA_MODULE_FUNC;

/* The row of a code; null when the code has none. */
const AI_VCA_MODULE_FUNC* AiVcaMgrModule(uint32_t code);

/* Replaces the row of a code (null: none); 0 for a code outside the table, else 1. Test
 * programs call it before the manager's Init. */
int AiVcaMgrSetModule(uint32_t code, const AI_VCA_MODULE_FUNC* row);

#ifdef __cplusplus
}
#endif

#endif
