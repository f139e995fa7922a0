// Test support of the base services: puts process-wide state back where it started. The
// service never calls it; test fixtures do, in their tear-down.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Forgets every mode-channel map (bas_modechan_init starts afresh).
void bas_testing_resetModeChan(void);

#ifdef __cplusplus
}
#endif
