/* Exported entries of the face recognition plugin, libAIVcaFacerecog.so. */
#ifndef AI_DFR_H
#define AI_DFR_H

#include <stdint.h>

#include "ai_dfr_records.h"
#include "ai_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the nine function-table slots; 0, or 0xa000000 for a null table. */
int ai_dfr_getFuc(AI_VCA_PLUGIN_FUNC* table);

#ifdef __cplusplus
}
#endif

#endif
