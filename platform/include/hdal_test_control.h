/* Test controls of the HDAL stand-in: what the video-processing unit was asked to do, and
 * ways to hold conversions or let pulls time out. Not part of HDAL. */
#ifndef HDAL_TEST_CONTROL_H
#define HDAL_TEST_CONTROL_H

#include <stdint.h>

#include "hd_videoproc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One conversion pushed to a path, as the unit saw it. */
typedef struct {
    HD_PATH_ID path;
    uint32_t inPxlfmt;
    HD_DIM inDim;
    uintptr_t inPhy;
    HD_URECT crop; /* in input pixels */
    uint32_t outPxlfmt;
    HD_URECT window;
    HD_DIM bg;
    uintptr_t outPhy;
    uint32_t outDdrId;
} HDAL_TEST_PUSH;

/* Forgets the recorded pushes and clears every control below. */
void hdal_test_reset(void);
/* Pushes that converted a picture so far, and the record of the index-th of them (-1 past the
 * first 256: later ones are counted, not kept). */
uint32_t hdal_test_push_count(void);
int32_t hdal_test_get_push(uint32_t index, HDAL_TEST_PUSH* out);
/* While held, each push waits before converting until released. */
void hdal_test_hold_conversions(int32_t hold);
/* Pushes waiting at the hold now. */
uint32_t hdal_test_held_conversions(void);
/* The next count pulls (of any path) report HD_ERR_TIMEDOUT and leave the picture waiting. */
void hdal_test_fail_next_pulls(uint32_t count);
/* Pulls answered so far (timed out or not). */
uint32_t hdal_test_pull_count(void);

#ifdef __cplusplus
}
#endif

#endif
