/* Task start, naming and rate reports of the plugin kit. */
#include "kit_task.h"

#include <cstdio>

#include "dsp_os.h"
#include "vezlog.h"

namespace plugin_kit {

TaskStats::TaskStats(const char* label, uint32_t chan, const char* source)
    : label_(label), source_(source), chan_(chan), lastReport_(DspVcaGetMs())
{
}

void TaskStats::add(uint32_t tookMs)
{
    ++frames_;
    sumMs_ += tookMs;
    maxMs_ = tookMs > maxMs_ ? tookMs : maxMs_;
    if (frames_ != kReportEvery)
        return;
    const uint32_t now = DspVcaGetMs();
    // Unsigned subtraction gives the right span even when the millisecond counter wraps between
    // two reports.
    const uint32_t span = now - lastReport_;
    // 100 frames over 4000 ms would read as 1000 * 100 / 4000 = 25 fps; a span of 0 ms reports 0
    // instead of dividing by it.
    AI_LOG(VEZLOG_LEVEL_INFO, source_, "%s:%d fps:%d average:%d max:%d", label_, static_cast<int>(chan_),
           static_cast<int>(span != 0 ? 1000 * frames_ / span : 0), static_cast<int>(sumMs_ / frames_),
           static_cast<int>(maxMs_));
    frames_ = sumMs_ = maxMs_ = 0;
    lastReport_ = now;
}

void nameTask(const char* pattern, uint32_t chan)
{
    char name[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The pattern has to take one unsigned value, which the compiler no longer checks here; a name
    // over 31 characters is cut.
    std::snprintf(name, sizeof name, pattern, static_cast<unsigned>(chan));
#pragma GCC diagnostic pop
    DspSetThreadName(name);
}

bool startTasks(DSP_VCA_THREAD_ENTRY entry, uint32_t count, int32_t priority, uint32_t stackSize, const char* taskName,
                const char* source)
{
    for (uint32_t i = 0; i < count; ++i) {
        // The task's index travels in the argument pointer itself, so nothing has to outlive this
        // loop.
        const int32_t rc =
            DspVcaThreadCreate(entry, priority, stackSize, taskName, reinterpret_cast<void*>(uintptr_t{i}));
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, source, "ThreadCreate %s error 0x%x.", taskName, static_cast<unsigned>(rc));
            return false;
        }
    }
    return true;
}

} // namespace plugin_kit
