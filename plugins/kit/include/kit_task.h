/* The worker task of a channel: pend on the channel's process lock, pop the oldest waiting
 * record, process it (the caller delivers its result), give the record back, release the lock
 * and sleep; sleep longer when nothing waits. Every 500 records the task logs its rate, mean
 * and longest time. */
#ifndef KIT_TASK_H
#define KIT_TASK_H

#include <stdint.h>

#include "dsputil_sys.h"
#include "kit_queue.h"

namespace plugin_kit {

/* Counts processed records and reports every kReportEvery of them. */
class TaskStats {
public:
    static constexpr uint32_t kReportEvery = 500;

    TaskStats(const char* label, uint32_t chan, const char* source);
    void add(uint32_t tookMs);

private:
    const char* label_;
    const char* source_;
    uint32_t chan_;
    uint32_t frames_ = 0, sumMs_ = 0, maxMs_ = 0, lastReport_;
};

struct TaskTimes {
    uint32_t idleOpenUs;   /* sleep when nothing waits and the channel is open */
    uint32_t idleClosedUs; /* ... and when it is closed */
    uint32_t afterWorkUs;  /* sleep after each record (0: none) */
};

/* Names the calling thread by a printf pattern with the channel number. */
void nameTask(const char* pattern, uint32_t chan);

/* Starts count tasks at entry with the channel number as argument; false (logged) at the
 * first that cannot be started. */
bool startTasks(DSP_VCA_THREAD_ENTRY entry, uint32_t count, int32_t priority, uint32_t stackSize, const char* taskName,
                const char* source);

inline uint32_t taskChannel(void* arg)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
}

/* Runs for ever. open points at the channel's open flag; work(record) runs under the lock. */
template <typename Record, typename Work>
[[noreturn]] void runTask(DSP_VCA_SEM_IDX& process, RecordQueue<Record>& queue, const uint32_t& open,
                          const TaskTimes& times, TaskStats& stats, Work&& work)
{
    for (;;) {
        DspVcaSemPend(&process, -1);
        Record* record = queue.popWork();
        if (record == nullptr) {
            const bool isOpen = open != 0;
            DspVcaSemPost(&process);
            DspVcaTaskSleep(isOpen ? times.idleOpenUs : times.idleClosedUs);
            continue;
        }
        const uint32_t start = DspVcaGetMs();
        work(*record);
        stats.add(DspVcaGetMs() - start);
        queue.giveBack(record);
        DspVcaSemPost(&process);
        if (times.afterWorkUs != 0)
            DspVcaTaskSleep(times.afterWorkUs);
    }
}

} // namespace plugin_kit

#endif
