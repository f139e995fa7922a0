// Task wrappers: detached round-robin real-time threads, thread names, and the parts of
// the task interface that keep no task list.
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>

#include "basecore.h"
#include "bas_internal.h"

namespace {

// Owns the pthread attributes for one scope, so that each early return in bas_task_creat destroys
// them. Copying is deleted because two owners would destroy the same attributes twice.
class ThreadAttr {
public:
    ThreadAttr() { ok_ = pthread_attr_init(&attr_) == 0; }
    ~ThreadAttr()
    {
        // Attributes whose init failed must not be destroyed.
        if (ok_)
            pthread_attr_destroy(&attr_);
    }
    ThreadAttr(const ThreadAttr&) = delete;
    ThreadAttr& operator=(const ThreadAttr&) = delete;
    bool ok() const { return ok_; }
    pthread_attr_t* get() { return &attr_; }

private:
    pthread_attr_t attr_{};
    bool ok_;
};

} // namespace

// Brings any number into the system's SCHED_RR range; on Linux that is 1 to 99, so 1000 becomes 99
// and -5 becomes 1.
int32_t bas_task_clamp_priority(int32_t priority)
{
    const int lo = sched_get_priority_min(SCHED_RR);
    const int hi = sched_get_priority_max(SCHED_RR);
    return std::clamp(priority, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
}

// A request of 0 therefore means the minimum.
uint32_t bas_task_stack_size(uint32_t requested)
{
    return std::max<uint32_t>(requested, BAS_TASK_MIN_STACK);
}

// Runs entry(arg) on a new thread and returns 0, or -1 if an argument, an attribute or the
// creation is refused, as happens without the right to real-time scheduling. The thread cannot be
// joined: entry must report its own end, and arg must stay valid for as long as entry uses it.
extern "C" int32_t bas_task_creat(pthread_t* pTask, int32_t priority, uint32_t stackSize, BAS_TASK_ENTRY entry,
                                  void* arg)
{
    if (pTask == nullptr || entry == nullptr) {
        std::puts("bas_task_creat param error");
        return -1;
    }
    ThreadAttr attr;
    if (!attr.ok())
        return -1;
    sched_param param{};
    param.sched_priority = bas_task_clamp_priority(priority);
    // PTHREAD_EXPLICIT_SCHED is needed because a thread otherwise inherits its creator's
    // scheduling, and the policy and priority set here would be ignored.
    if (pthread_attr_setdetachstate(attr.get(), PTHREAD_CREATE_DETACHED) != 0 ||
        pthread_attr_setinheritsched(attr.get(), PTHREAD_EXPLICIT_SCHED) != 0 ||
        pthread_attr_setschedpolicy(attr.get(), SCHED_RR) != 0 || pthread_attr_setschedparam(attr.get(), &param) != 0 ||
        pthread_attr_setstacksize(attr.get(), bas_task_stack_size(stackSize)) != 0)
        return -1;
    if (pthread_create(pTask, attr.get(), entry, arg) != 0)
        return -1;
    return 0;
}

// Names the calling thread, so a task calls it from its own entry function. Linux keeps 15
// characters and cuts the rest.
extern "C" void bas_task_set_name(const char* name)
{
    if (name != nullptr)
        prctl(PR_SET_NAME, name, 0, 0, 0);
}

extern "C" int32_t bas_task_destroy(void* task)
{
    if (task == nullptr) {
        std::puts("bas_task_destroy param error");
        return -1;
    }
    return 0; // no task list is kept: nothing to undo
}

extern "C" int32_t bas_task_get_status_info(void* pTaskInfoList)
{
    std::puts(pTaskInfoList != nullptr ? "pTaskInfoList NULL" : "bas_task_get_status_info param error");
    return -1;
}

extern "C" int32_t bas_task_get_status_idx(void)
{
    return -1;
}

extern "C" void bas_task_status_update(void) {}

extern "C" void bas_task_commit_job(void) {}
