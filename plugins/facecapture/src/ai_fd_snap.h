/* The capture plugin's snapshots and results: encoding, the result handed to the host, debug dumps. */
#ifndef AI_FD_SNAP_H
#define AI_FD_SNAP_H

#include <stdint.h>

#include "ai_fd_state.h"

#pragma GCC visibility push(default)
extern "C" {
/* A face rectangle from VCA-picture fractions (the frame filling cw x ch of the W x H
 * picture) to frame fractions; src may be dst. */
void ai_fd_rectConvert(const AI_FD_RECT* src, uint32_t W, uint32_t H, AI_FD_RECT* dst, uint32_t cw, uint32_t ch);
/* Debug dump of a picture or JPEG under /tmp/; 0 or -1. */
int ai_fd_writeFile(const void* data, const void* chroma, uint32_t length, uint32_t isJpeg, uint32_t width,
                    uint32_t height);
}
#pragma GCC visibility pop

/* Encodes the track's snapshot into the result work area: 0, 0x6000000, or the JPEG
 * encoder's code. */
int ai_fd_encodeSnap(uint32_t chan, AI_FD_TARGET_NODE* target);
/* Assembles one result (bDetectInfo 1: the live targets of work; 0: the snapshot the
 * encoding left in the work area) and hands it to the host's callback. */
void ai_fd_resultCallBack(uint32_t chan, uint32_t retValue, uint32_t bDetectInfo, const AI_FD_FRAME_WORK* work,
                          AI_FD_BUF_INFO* frame);
/* Clears the head of the result work area. */
void ai_fd_clearResultHead(uint32_t chan);

#endif
