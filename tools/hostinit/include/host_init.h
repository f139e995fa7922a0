// The pre-init a host process owes the service before AI_init, shared by the sample host and
// the test host.
#pragma once

#include <cstdint>

// Debug registry, the picture converter's mode-channel map (key 3, six positions) for the
// CPU, and the console logger (warnings and worse, source "host"). 0, or the first failing
// call's result.
int32_t host_pre_init(uint32_t cpuId);
