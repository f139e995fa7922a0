/* The capture plugin's channel: create and destroy, the face libraries' handles of its stages and its queues. */
#ifndef AI_FD_CHANNEL_H
#define AI_FD_CHANNEL_H

#include <stdint.h>

#include "ai_fd_state.h"

#pragma GCC visibility push(default)
extern "C" {
int ai_fd_create(uint32_t* handle, AI_VCA_CREATE_PARAM* param);
int ai_fd_destroy(uint32_t chan);
void ai_fd_pcieDestroy(uint32_t chan);
}
#pragma GCC visibility pop

int ai_fd_open(uint32_t chan, uint32_t width, uint32_t height);
void ai_fd_close(uint32_t chan);
int ai_fd_reconfig(uint32_t chan, uint32_t stage, uint32_t width, uint32_t height);
/* The face libraries' view of a frame's scale buffer: four planes of width x height in one
 * block, as the scale service writes it for the detector and the tracker. */
DFR_IMAGE ai_fd_scaledImage(const DSP_VCA_PROC_BUF& buf);
void ai_fd_flushQue(uint32_t chan);

#endif
