/* The capture plugin's serialised result form (get-config 20 and 21). */
#ifndef AI_FD_SERIAL_H
#define AI_FD_SERIAL_H

#include <stdint.h>

#include "ai_fd_state.h"

/* Get-config 20 and 21: 0, or 0x6000000 for a bad request (nothing written). */
int ai_fd_seralizeResult(uint32_t chan, AI_SERIAL_RESULT_PARAM* req, uint32_t len);
int ai_fd_deserialImageData(uint32_t chan, AI_SERIAL_RESULT_PARAM* req, uint32_t len);

#endif
