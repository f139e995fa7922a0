/* A plugin channel's wait for a free record (set-config 13) and the one wait policy by it:
 * kWaitForEver tries without limit (every 100 ms), 0 tries once, any other value tries every
 * 10 ms until more than that many milliseconds have passed since the wait began. A thread that
 * runs a host's result function (DspVcaInHostCallback) tries once whatever the policy: the
 * record it would wait for may come back only once that function has returned. */
#ifndef KIT_WAIT_H
#define KIT_WAIT_H

#include <cstdint>
#include <cstring>

#include "dsputil_sys.h"

namespace plugin_kit {

constexpr uint32_t kWaitForEver = 0xFFFFFFFFu;

/* The setting itself, 0 in a cleared record. The host's thread sets it while the input paths
 * read it, each under locks of their own, so it is read and written as one atomic word. */
class WaitTime {
public:
    uint32_t get() const { return __atomic_load_n(&ms_, __ATOMIC_RELAXED); }
    void set(uint32_t ms) { __atomic_store_n(&ms_, ms, __ATOMIC_RELAXED); }
    /* Takes the word of a set-config 13 buffer; false, and nothing taken, when it holds none. */
    bool setFrom(const void* pBuf, uint32_t len)
    {
        if (pBuf == nullptr || len < sizeof(uint32_t))
            return false;
        uint32_t ms;
        std::memcpy(&ms, pBuf, sizeof ms);
        set(ms);
        return true;
    }

private:
    uint32_t ms_;
};
static_assert(sizeof(WaitTime) == sizeof(uint32_t), "the wait time is one word of its record");

constexpr uint32_t kWaitForEverSleepUs = 100000;
constexpr uint32_t kWaitStepSleepUs = 10000;

/* Calls tryOnce() until it gives a non-null result or the policy of waitMs gives up (null). */
/* The policy that applies on the calling thread. */
inline uint32_t waitOnThisThread(uint32_t waitMs)
{
    return DspVcaInHostCallback(nullptr) != 0 ? 0 : waitMs;
}

template <typename TryOnce>
auto waitFor(uint32_t policy, TryOnce&& tryOnce) -> decltype(tryOnce())
{
    const uint32_t waitMs = waitOnThisThread(policy);
    const uint32_t start = DspVcaGetMs();
    for (;;) {
        if (auto got = tryOnce())
            return got;
        if (waitMs == 0)
            return nullptr;
        if (waitMs == kWaitForEver) {
            DspVcaTaskSleep(kWaitForEverSleepUs);
            continue;
        }
        if (DspVcaGetMs() - start > waitMs)
            return nullptr;
        DspVcaTaskSleep(kWaitStepSleepUs);
    }
}

} // namespace plugin_kit

#endif
