// The scripted clock of the tool tests.
#include "scripted_clock.h"

#include <cerrno>
#include <cstring>

// Puts a table of static functions in place of the tools' clock; they reach the test's object
// through active_, as plain function pointers carry none. Time moves only by what the tools sleep,
// and signal waits use up the script in order. One instance at a time is expected, since the
// destructor clears active_.
ScriptedClock* ScriptedClock::active_ = nullptr;

ScriptedClock::ScriptedClock(std::vector<int> signals) : signals_(std::move(signals))
{
    ops_ = {sleepUs, waitSignal, nowMs, makeTimer, armTimer, deleteTimer};
    active_ = this;
    // Only the address is kept, so ops_ must live as long as it is installed.
    previous_ = tool_clock_set_ops(&ops_);
}

ScriptedClock::~ScriptedClock()
{
    tool_clock_set_ops(previous_);
    active_ = nullptr;
}

void ScriptedClock::sleepUs(uint32_t us)
{
    active_->slept_ += us;
    if (active_->onSleep)
        active_->onSleep(us);
}

int ScriptedClock::waitSignal(const sigset_t*, siginfo_t* info)
{
    auto& self = *active_;
    ++self.waits_;
    // With the script {SIGTERM}, the first wait answers SIGTERM and each later one SIGINT.
    const int sig = self.next_ < self.signals_.size() ? self.signals_[self.next_++] : SIGINT;
    if (info != nullptr) {
        std::memset(info, 0, sizeof *info);
        info->si_signo = sig;
    }
    if (self.onSignal)
        self.onSignal(sig);
    return sig;
}

uint64_t ScriptedClock::nowMs()
{
    // Microseconds are cut to whole milliseconds: 1,500 slept gives 1.
    return active_->slept_ / 1000;
}

int ScriptedClock::makeTimer(clockid_t, sigevent*, timer_t* timer)
{
    auto& self = *active_;
    if (self.failMakeTimer) {
        errno = EAGAIN;
        return -1;
    }
    ++self.timersMade_;
    *timer = timer_t{};
    return 0;
}

int ScriptedClock::armTimer(timer_t, int, const itimerspec*)
{
    if (active_->failArmTimer) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

int ScriptedClock::deleteTimer(timer_t)
{
    ++active_->timersDeleted_;
    return 0;
}
