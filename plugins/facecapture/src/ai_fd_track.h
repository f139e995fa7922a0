/* The capture plugin's tracking and quality stage of one frame. */
#ifndef AI_FD_TRACK_H
#define AI_FD_TRACK_H

#include <stdint.h>

#include "ai_fd_state.h"

int ai_fd_trackQuality(uint32_t chan, AI_FD_TRACK_INFO* info);
void ai_fd_selectBestFace(uint32_t chan, AI_FD_FRAME_WORK* work, AI_FD_BUF_INFO* frame);
void ai_fd_newTrack(uint32_t chan, const DFR_FACE* face, const DFR_QUALITY_RESULT* quality, AI_FD_BUF_INFO* frame);

#endif
