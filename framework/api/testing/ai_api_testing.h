// Test support of the programming interface: puts the service back where a fresh process
// starts, so that the interface tests share one process. The service never calls it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Closes every open processing channel (as AI_destroyHandle does), puts analysis-channel
// control back (plugin instances, loaded libraries, plugin files; ai_ctrl_testing_reset),
// clears the debug switches and forgets start-up, so that the next AI_init runs every step
// again. Decode control is the
// host's to choose and has its own reset. Call it with no AI_* call running.
void ai_api_testing_reset(void);

#ifdef __cplusplus
}
#endif
