/* The capture plugin's set-config and get-config entries. */
#ifndef AI_FD_SETTINGS_H
#define AI_FD_SETTINGS_H

#include <stdint.h>

#include "ai_fd_state.h"

#pragma GCC visibility push(default)
extern "C" {
int ai_fd_setConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len);
int ai_fd_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len);
}
#pragma GCC visibility pop

/* Set-config 7: 0, -1 (the tracker refused or is not open) or 0x6000000. */
int ai_fd_setSubParam(uint32_t chan, AI_FD_SUB_PARAM* sub, uint32_t len);

#endif
