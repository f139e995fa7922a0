/* Test-only entry of the on-screen text library: brings it back to its state before
 * ai_osd_init (channel blocks and font block freed, tables and tags cleared, February 28). */
#ifndef AI_OSD_TESTING_H
#define AI_OSD_TESTING_H

#ifdef __cplusplus
extern "C" {
#endif

void ai_osd_testReset(void);

#ifdef __cplusplus
}
#endif

#endif
