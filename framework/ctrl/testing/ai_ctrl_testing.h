// Test support of analysis-channel control: puts the process back where it started. The
// service never calls it; test fixtures do, in their tear-down.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Closes every open plugin instance (Destroy), gives every analysis channel back, unloads and
// closes every plugin file (DeInit, UnLoadModel, dlclose) and forgets the scanned plugins, the
// type tables and the supported-library list. Call it with no plugin task still reporting.
void ai_ctrl_testing_reset(void);

#ifdef __cplusplus
}
#endif
