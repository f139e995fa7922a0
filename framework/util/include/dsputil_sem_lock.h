/* Scope guards for C++ callers: the framework's lock (DspVcaSemPend / DspVcaSemPost), and the
 * mark of a thread that runs a host's result function (DspVcaHostCallbackEnter / Leave). */
#ifndef DSPUTIL_SEM_LOCK_H
#define DSPUTIL_SEM_LOCK_H

#ifdef __cplusplus

#include "dsputil_sys.h"

/* How a lock is taken: waited for always, or waited for except on a thread that runs a host's
 * result function, which takes it only when it is free at once (DspVcaInHostCallback): the
 * locks that a thread may hold while it waits for such a function to return. */
enum class VcaSemWait { Always, NotFromHostCallback };

class VcaSemLock {
public:
    explicit VcaSemLock(DSP_VCA_SEM_IDX& sem, VcaSemWait wait = VcaSemWait::Always)
        : sem_(sem), locked_(take(sem, wait))
    {
    }
    ~VcaSemLock() { unlock(); }
    VcaSemLock(const VcaSemLock&) = delete;
    VcaSemLock& operator=(const VcaSemLock&) = delete;

    bool locked() const { return locked_; }
    void unlock()
    {
        if (locked_)
            DspVcaSemPost(&sem_);
        locked_ = false;
    }

private:
    static bool take(DSP_VCA_SEM_IDX& sem, VcaSemWait wait)
    {
        if (wait == VcaSemWait::NotFromHostCallback && DspVcaInHostCallback(nullptr) != 0)
            return DspVcaSemTryPend(&sem) == 0;
        return DspVcaSemPend(&sem, -1) == 0;
    }

    DSP_VCA_SEM_IDX& sem_;
    bool locked_;
};

/* Marks the thread as running a host's result function for a processing channel while the
 * guard lives. */
class VcaHostCallbackMark {
public:
    explicit VcaHostCallbackMark(uint32_t procChan) { DspVcaHostCallbackEnter(procChan, &saved_); }
    ~VcaHostCallbackMark() { DspVcaHostCallbackLeave(saved_); }
    VcaHostCallbackMark(const VcaHostCallbackMark&) = delete;
    VcaHostCallbackMark& operator=(const VcaHostCallbackMark&) = delete;

private:
    int32_t saved_ = -1;
};

#endif

#endif
