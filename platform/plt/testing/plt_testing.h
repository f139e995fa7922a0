// Test support of the platform memory stand-in: back to the starting state. The service
// never calls it; test fixtures do, in their tear-down, when nothing holds a block any more.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Frees every pool and system block, gives the emulated region back and takes the default
// pool layout again.
void plt_emu_testing_reset(void);

#ifdef __cplusplus
}
#endif
