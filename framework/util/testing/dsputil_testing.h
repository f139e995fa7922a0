// Test support of the memory, image and debug services: puts process-wide state back where
// it started. The service never calls it; test fixtures do, in their tear-down.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Closes the picture converter's paths, gives their positions and its memory back;
// ai_util_initConvert sets it up afresh. Call it with no conversion running.
void dsputil_testing_resetConvert(void);

// Stops the status thread and forgets the debug tables (which stay the caller's);
// DspInitDebugInfo starts afresh.
void dsputil_testing_resetDebug(void);

#ifdef __cplusplus
}
#endif
