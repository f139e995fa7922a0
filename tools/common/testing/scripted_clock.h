// A clock for tool tests: sleeps return at once (their total is kept), and signal waits
// answer from a script; once the script is used up every wait answers SIGINT, so no loop of
// a tool runs for ever. Interval timers are only counted (the script stands for their
// signals); a test can make their creation or arming fail.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

#include "tool_env.h"

class ScriptedClock {
public:
    explicit ScriptedClock(std::vector<int> signals = {});
    ~ScriptedClock();
    ScriptedClock(const ScriptedClock&) = delete;
    ScriptedClock& operator=(const ScriptedClock&) = delete;

    uint64_t sleptUs() const { return slept_; }
    int waits() const { return waits_; }
    // Called on every sleep (after the clock advanced): tests play the hardware here.
    std::function<void(uint32_t)> onSleep;
    // Called before a scripted signal is answered, with its number.
    std::function<void(int)> onSignal;

    bool failMakeTimer = false; // timer creation fails with EAGAIN
    bool failArmTimer = false;  // arming fails with EINVAL
    int timersMade() const { return timersMade_; }
    int timersDeleted() const { return timersDeleted_; }

private:
    static ScriptedClock* active_;
    static void sleepUs(uint32_t us);
    static int waitSignal(const sigset_t* set, siginfo_t* info);
    static uint64_t nowMs();
    static int makeTimer(clockid_t clock, sigevent* event, timer_t* timer);
    static int armTimer(timer_t timer, int flags, const itimerspec* value);
    static int deleteTimer(timer_t timer);

    ToolClockOps ops_{};
    const ToolClockOps* previous_ = nullptr;
    std::vector<int> signals_;
    size_t next_ = 0;
    uint64_t slept_ = 0;
    int waits_ = 0;
    int timersMade_ = 0;
    int timersDeleted_ = 0;
};
