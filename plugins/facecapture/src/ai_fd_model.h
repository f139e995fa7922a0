/* The capture plugin's models: loading, unloading and the memory tables of the face libraries. */
#ifndef AI_FD_MODEL_H
#define AI_FD_MODEL_H

#include <stdint.h>

#include "ai_fd_state.h"

#pragma GCC visibility push(default)
extern "C" {
int ai_fd_loadModel(AI_MODEL_PARAM* param);
int ai_fd_unloadModel(AI_MODEL_PARAM* param);
}
#pragma GCC visibility pop

int ai_fd_allocMemTab(DSP_VCA_MEM_TAB table[5], MEM_TAB request[5]);

#endif
