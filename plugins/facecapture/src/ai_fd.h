/* The face capture plugin's entry: descriptor, function table and process-wide initialisation. */
#ifndef AI_FD_H
#define AI_FD_H

#include <stdint.h>

#include "ai_plugin.h"

#pragma GCC visibility push(default)
extern "C" {
int ai_fd_getFuc(AI_VCA_PLUGIN_FUNC* table);
int ai_fd_init(void);
int ai_fd_deInit(void);
}
#pragma GCC visibility pop

#endif
