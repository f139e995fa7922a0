// The tools' clock: real sleeps, signal waits, monotonic time and interval timers unless a test
// puts its own.
#include <cerrno>
#include <ctime>

#include "tool_env.h"

namespace {

// Gives the tools one table for sleeping, signal waits, time and timers, with system calls behind
// it until another table is installed. The table is held by address in a plain pointer, so it must
// outlive its use and be swapped while no other thread is using the clock.
void realSleepUs(uint32_t microseconds)
{
    timespec request{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000L};
    // An interrupted nanosleep writes the time left into request, so the next round sleeps only
    // the rest.
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

int realWaitSignal(const sigset_t* set, siginfo_t* info)
{
    for (;;) {
        // The signals in set should be blocked by the caller, or they may be delivered the usual
        // way instead of being answered here.
        const int sig = sigwaitinfo(set, info);
        if (sig >= 0 || errno != EINTR)
            return sig;
    }
}

uint64_t realNowMs()
{
    return tool_monotonic_ms();
}

int realMakeTimer(clockid_t clock, sigevent* event, timer_t* timer)
{
    return timer_create(clock, event, timer);
}

int realArmTimer(timer_t timer, int flags, const itimerspec* value)
{
    return timer_settime(timer, flags, value, nullptr);
}

int realDeleteTimer(timer_t timer)
{
    return timer_delete(timer);
}

const ToolClockOps kReal = {realSleepUs, realWaitSignal, realNowMs, realMakeTimer, realArmTimer, realDeleteTimer};
const ToolClockOps* current = &kReal;

} // namespace

uint64_t tool_monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

const ToolClockOps& tool_clock()
{
    return *current;
}

const ToolClockOps* tool_clock_set_ops(const ToolClockOps* ops)
{
    const ToolClockOps* previous = current;
    // Null brings back the real table; passing the returned pointer in later restores the earlier
    // one.
    current = ops != nullptr ? ops : &kReal;
    return previous;
}
