// Test support: the service back to its starting state (see ai_api_testing.h).
#include "ai_api_testing.h"

#include <cstring>

#include "ai_ctrl_testing.h"
#include "api_internal.h"

using namespace aiapi;

extern "C" void ai_api_testing_reset(void)
{
    ApiState& s = state();
    if (s.initialised) {
        for (uint32_t n = 0; n < kChanCount; ++n) {
            if (s.usedChan[n] != kNone)
                (void)AI_destroyHandle(&s.usedChan[n]);
        }
    }
    // Buffers of a channel whose creation failed half-way are given back too.
    for (AI_PROC_CHAN_CTRL& chan : s.chan)
        freeSlots(chan);
    ai_ctrl_testing_reset();
    s.initialised = false;
    // The debug switches, as a fresh process has them (AI_init_debug clears only some).
    for (AI_VCA_DEBUG_INFO* info :
         {&aiDebugInfoFd, &aiDebugInfoDfr, &aiDebugInfoSmd, &aiDebugInfoAtm, &aiDebugInfoFrcnn})
        std::memset(info, 0, sizeof *info);
}
