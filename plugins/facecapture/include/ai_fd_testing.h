/* The capture plugin's testing entries, exported by its testing build only (vez_plugin): how
 * many records of each queue set are free and in use, the last face list the tracking stage
 * received, a stage's lock, the tracker's settings. */
#ifndef AI_FD_TESTING_H
#define AI_FD_TESTING_H

#include <stdint.h>

#include "dfr_records.h"

#pragma GCC visibility push(default)
#ifdef __cplusplus
extern "C" {
#endif

enum { AI_FD_TEST_SET_FRAME = 0, AI_FD_TEST_SET_DETECT = 1, AI_FD_TEST_SET_TRACK = 2, AI_FD_TEST_SET_SCALE = 3 };

/* The last frame the tracking stage received: its copy's size and the scale buffer it was
 * scaled into (planes, the buffer's size and the content rectangle inside it). */
typedef struct {
    uint32_t copyWidth;
    uint32_t copyHeight;
    uint32_t copyStride;
    uint32_t bReset;
    const uint8_t* scaleLuma; /* null when the frame had no scale buffer */
    const uint8_t* scaleChroma;
    uint32_t scaleWidth;
    uint32_t scaleHeight;
    uint32_t contentWidth;
    uint32_t contentHeight;
    uint32_t vcaWidth;
    uint32_t vcaHeight;
} AI_FD_TEST_FRAME;

typedef struct {
    int32_t freeCount[4];   /* records in each set's free queue */
    int32_t inUseCount[4];  /* records in each set's data queue */
    uint32_t trackedFrames; /* frames the tracking stage received */
    uint32_t scaleWidth;    /* size the scale buffers were made with */
    uint32_t scaleHeight;
    uint32_t openWidth; /* size the workspaces were last opened with */
    uint32_t openHeight;
    uint32_t trackNum;
    uint8_t procParam[64];  /* the stored processing parameters (AI_FD_PROC_PARAM) */
    DFR_FACE_LIST lastList; /* the last face list handed to tracking */
    AI_FD_TEST_FRAME lastFrame;
} AI_FD_TEST_STATE;

/* 0, or -1 for a channel out of range or a null record. */
int ai_fd_testGetState(uint32_t chan, AI_FD_TEST_STATE* state);

/* Takes (hold 1) or gives back (hold 0) a stage's lock, so that the stage's task stops between
 * records: stage 0 detection, 1 tracking. The same thread takes and gives back; nothing else
 * of the channel may wait for that stage meanwhile (create, destroy, set-config). 0, or -1
 * for a channel or stage out of range. */
int ai_fd_testHoldStage(uint32_t chan, uint32_t stage, uint32_t hold);

/* Reads one setting of the channel's tracker (VEZFD_Track_GetConfig_v4 under the stage
 * locks): the tracker's code, or -1 for a channel out of range, a null value or no tracker. */
int ai_fd_testTrackConfig(uint32_t chan, uint32_t key, void* value, uint32_t length);

#ifdef __cplusplus
}
#endif
#pragma GCC visibility pop

#endif
