/* The recognition plugin's testing entry, exported by its testing build only. */
#ifndef AI_DFR_TESTING_H
#define AI_DFR_TESTING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stage watchdog's period in milliseconds (0 restores the default 60 s). */
void ai_dfr_testSetWatchdogPeriod(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
