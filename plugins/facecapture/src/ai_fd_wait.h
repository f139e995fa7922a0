/* The capture plugin's wait for a free record: one try, tries without limit, or tries until a
 * time-out in milliseconds counted from the start of the wait. */
#ifndef AI_FD_WAIT_H
#define AI_FD_WAIT_H

#include <stdint.h>

#include "dsputil_sys.h"

#define AI_FD_WAIT_FOREVER 0xFFFFFFFFu

namespace ai_fd {

constexpr uint32_t kWaitForeverSleepUs = 100000;
constexpr uint32_t kWaitStepSleepUs = 10000;

/* Calls tryOnce() until it gives a non-null result or the wait policy gives up (nullptr):
 * waitMs 0 one try, AI_FD_WAIT_FOREVER without limit (a try every 100 ms), else a try every
 * 10 ms until waitMs have passed since the start. */
template <typename TryOnce>
auto waitFor(uint32_t waitMs, TryOnce&& tryOnce) -> decltype(tryOnce())
{
    const uint32_t start = DspVcaGetMs();
    for (;;) {
        if (auto got = tryOnce())
            return got;
        if (waitMs == 0)
            return nullptr;
        if (waitMs == AI_FD_WAIT_FOREVER) {
            DspVcaTaskSleep(kWaitForeverSleepUs);
            continue;
        }
        if (DspVcaGetMs() - start >= waitMs)
            return nullptr;
        DspVcaTaskSleep(kWaitStepSleepUs);
    }
}

} // namespace ai_fd

#endif
