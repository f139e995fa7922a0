// Task registry of the OS service layer: starts named detached tasks and keeps a table of
// them (the host's debug status service may hand in the table it shows).
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "dsp_os.h"

namespace {

// Starts detached threads and records each in a table slot whose index serves as the task id.
// Creation reserves the slot first, then the new thread names itself, fills in its kernel thread
// id and runs the entry function; a thread started elsewhere gets a slot when it first asks for
// its index. One mutex guards the table, the pointer to it and the job counts. Slots are not
// reused: a finished task can only be marked not alive, and the count just grows.
constexpr size_t kLinuxNameMax = 15;

struct Registry {
    std::mutex mutex;
    DSP_VCA_TASK_STATUS own{};
    // Points at the built-in table until DspTskDbgInit hands in another; the registry does not own
    // that one, so it must stay valid while in use.
    DSP_VCA_TASK_STATUS* table = &own;
    // Kept beside the table, under the same indexes, so switching tables leaves the counts alone.
    uint32_t jobs[DSP_VCA_MAX_TASKS] = {};
};

Registry& registry()
{
    static Registry* r = new Registry(); // lives for the process; tasks may outlive main
    return *r;
}

// Index of the calling thread, or -1 while it has none.
thread_local int32_t t_taskIndex = -1;

void copyName(char (&dst)[32], const char* name)
{
    std::memset(dst, 0, sizeof dst);
    // The last byte stays zero from the memset, so a name of 32 or more characters is cut to 31
    // and still terminated.
    if (name != nullptr)
        std::strncpy(dst, name, sizeof dst - 1);
}

// Registers a task; returns its index or -1 when the table is full.
int32_t addTask(const char* name, uint32_t arg0, int32_t priority, uint32_t stackSize)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.table->taskCnt >= DSP_VCA_MAX_TASKS)
        return -1;
    const uint32_t index = r.table->taskCnt++;
    DSP_VCA_TASK_INFO& info = r.table->taskInfo[index];
    std::memset(&info, 0, sizeof info);
    copyName(info.name, name);
    info.arg0 = arg0;
    info.priority = static_cast<uint32_t>(priority);
    info.stackSize = stackSize;
    info.alive = 1;
    r.jobs[index] = 0;
    return static_cast<int32_t>(index);
}

struct TaskStart {
    DSP_TASK_ENTRY entry;
    void* arg;
    int32_t index;
    char name[32];
};

void* taskTrampoline(void* p)
{
    // The thread owns the heap block handed over by DspTskDbgCreate; copying it first lets it be
    // freed before the entry function, which may run for the life of the process.
    TaskStart start = *static_cast<TaskStart*>(p);
    delete static_cast<TaskStart*>(p);
    t_taskIndex = start.index;
    DspSetThreadName(start.name);
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // A task that found the table full runs with index -1 and has no slot to fill.
        if (start.index >= 0)
            r.table->taskInfo[start.index].pid = static_cast<uint32_t>(::syscall(SYS_gettid));
    }
    return start.entry(start.arg);
}

} // namespace

extern "C" int DspTskDbgInit(DSP_VCA_TASK_STATUS* table)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    DSP_VCA_TASK_STATUS* target = table != nullptr ? table : &r.own;
    if (target != r.table) {
        // Overwrites whatever the new table held. Indexes given out earlier stay valid because the
        // slots keep their positions.
        std::memcpy(target, r.table, sizeof *target); // keep the tasks registered so far
        r.table = target;
    }
    return 0;
}

extern "C" int DspTskDbgCreate(uint32_t* taskId, int32_t priority, uint32_t stackSize, DSP_TASK_ENTRY entry, void* arg,
                               const char* name)
{
    if (entry == nullptr)
        return -1;
    auto* start = new (std::nothrow) TaskStart{entry, arg, -1, {}};
    if (start == nullptr)
        return -1;
    if (name != nullptr)
        std::strncpy(start->name, name, sizeof start->name - 1);
    // Registered before the thread exists, so the thread finds its index in the start block.
    const int32_t index = addTask(name, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)), priority, stackSize);
    start->index = index;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // A smaller request is below what pthreads accepts, so the default stack size applies, while
    // the table still shows the requested one.
    if (stackSize >= static_cast<uint32_t>(PTHREAD_STACK_MIN))
        pthread_attr_setstacksize(&attr, stackSize);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, taskTrampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread took over the start block, so it is freed here; the slot stays in the table,
        // marked not alive.
        if (index >= 0)
            DspTskDbgSetTskInv(index);
        delete start;
        return -1;
    }
    if (taskId != nullptr)
        *taskId = index >= 0 ? static_cast<uint32_t>(index) : UINT32_MAX; // full table: started, not listed
    return 0;
}

extern "C" int32_t DspTskDbgGetTskIdx(const char* name, uint32_t chan, uint32_t /*flag*/)
{
    // Later calls return the first index and ignore the name and channel. A thread without a slot
    // tries again on each call.
    if (t_taskIndex >= 0)
        return t_taskIndex;
    // addTask takes the registry lock itself, so it has to run before the lock below.
    t_taskIndex = addTask(name, chan, 0, 0);
    if (t_taskIndex >= 0) {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.table->taskInfo[t_taskIndex].pid = static_cast<uint32_t>(::syscall(SYS_gettid));
    }
    return t_taskIndex;
}

extern "C" int DspTskDbgSetTskInv(int32_t idx)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (idx < 0 || static_cast<uint32_t>(idx) >= r.table->taskCnt)
        return -1;
    r.table->taskInfo[idx].alive = 0;
    return 0;
}

extern "C" int DspTskDbgCommitJob(int32_t idx, uint32_t /*flag*/)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (idx < 0 || static_cast<uint32_t>(idx) >= r.table->taskCnt)
        return -1;
    r.jobs[idx] += 1;
    return 0;
}

uint32_t dsp_os_task_jobs(int32_t idx)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Checked against the capacity, not the task count: a slot not yet used reads as 0 jobs.
    if (idx < 0 || static_cast<uint32_t>(idx) >= DSP_VCA_MAX_TASKS)
        return 0;
    return r.jobs[idx];
}

extern "C" int DspSetThreadName(const char* name)
{
    if (name == nullptr)
        return -1;
    // Linux limits a thread name to 15 characters plus the terminator, which the zeroed last byte
    // supplies.
    char shortName[kLinuxNameMax + 1] = {};
    std::strncpy(shortName, name, kLinuxNameMax);
    return prctl(PR_SET_NAME, shortName, 0, 0, 0) == 0 ? 0 : -1;
}
