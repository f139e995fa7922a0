/* The capture plugin's detection stage of one frame. */
#ifndef AI_FD_DETECT_H
#define AI_FD_DETECT_H

#include <stdint.h>

#include "ai_fd_state.h"

int ai_fd_detect(uint32_t chan, AI_FD_BUF_INFO* info);

#endif
