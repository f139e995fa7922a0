// The runtime services' clock: monotonic microseconds, replaceable by tests.
#include <ctime>

#include "runtime_clock.h"

namespace {
int64_t (*g_clock_seam)() = nullptr;
}

extern "C" int64_t runtime_clock_us(void)
{
    if (g_clock_seam != nullptr)
        return g_clock_seam();
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

namespace runtime_clock_testing {
// A clock of the test's own (null restores the monotonic clock).
void setClock(int64_t (*clock)())
{
    g_clock_seam = clock;
}
} // namespace runtime_clock_testing
