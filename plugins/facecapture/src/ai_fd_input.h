/* The capture plugin's input: frames the host sends and their scale buffers. */
#ifndef AI_FD_INPUT_H
#define AI_FD_INPUT_H

#include <stdint.h>

#include "ai_fd_state.h"

#pragma GCC visibility push(default)
extern "C" {
int ai_fd_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* input);
}
#pragma GCC visibility pop

int ai_fd_getScaleData(uint32_t chan, AI_FD_BUF_INFO* info);
int ai_fd_releaseScaleBuf(uint32_t chan, AI_FD_BUF_INFO* info);

#endif
