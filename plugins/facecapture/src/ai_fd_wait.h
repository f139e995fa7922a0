/* The capture plugin's wait for a free record: one try, tries without limit, or tries until a
 * time-out in milliseconds counted from the start of the wait. */
#ifndef AI_FD_WAIT_H
#define AI_FD_WAIT_H

#include <stdint.h>

#include "dsputil_sys.h"

#define AI_FD_WAIT_FOREVER 0xFFFFFFFFu

namespace ai_fd {

/* The channel's wait setting (set-config 13) is written by the host's thread while the input
 * and detection stages read it, each under a lock of its own: it is read and written whole. */
inline uint32_t loadWaitSetting(const uint32_t& setting)
{
    return __atomic_load_n(&setting, __ATOMIC_RELAXED);
}
inline void storeWaitSetting(uint32_t& setting, uint32_t value)
{
    __atomic_store_n(&setting, value, __ATOMIC_RELAXED);
}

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
