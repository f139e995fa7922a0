// The wake-ups of the decode channels' tasks: one flag and condition per channel and task.
#include "decode_wake.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "decode_ctrl.h"

namespace decode {
namespace {

// Each pair of channel and task has its own Wakeup in one static table. wakeTask sets the flag
// under the mutex and then notifies; sleepUnlessWoken waits on that flag with a time limit and
// clears it. Since the flag outlasts the notify, a wake-up sent before the wait begins still
// counts.
constexpr size_t kTaskCount = 2;

struct Wakeup {
    std::mutex mutex;
    std::condition_variable condition;
    bool woken = false;
};

Wakeup* wakeupOf(uint32_t chan, ChannelTask task)
{
    static std::array<std::array<Wakeup, kTaskCount>, kChanCount> wakeups;
    const auto index = static_cast<size_t>(task);
    // A task added to ChannelTask needs kTaskCount raised too, or its wake-ups are dropped and its
    // sleeps run their full time.
    if (chan >= kChanCount || index >= kTaskCount)
        return nullptr;
    return &wakeups[chan][index];
}

} // namespace

void wakeTask(uint32_t chan, ChannelTask task)
{
    Wakeup* w = wakeupOf(chan, task);
    if (w == nullptr)
        return;
    {
        std::lock_guard lock(w->mutex);
        w->woken = true;
    }
    w->condition.notify_one();
}

void sleepUnlessWoken(uint32_t chan, ChannelTask task, uint32_t micros)
{
    Wakeup* w = wakeupOf(chan, task);
    if (w == nullptr) {
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        return;
    }
    std::unique_lock lock(w->mutex);
    w->condition.wait_for(lock, std::chrono::microseconds(micros), [w] { return w->woken; });
    // Several wake-ups before one sleep end only that sleep.
    w->woken = false;
}

} // namespace decode
