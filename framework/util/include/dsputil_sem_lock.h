/* Scope guard for the framework's lock (DspVcaSemPend / DspVcaSemPost), for C++ callers. */
#ifndef DSPUTIL_SEM_LOCK_H
#define DSPUTIL_SEM_LOCK_H

#ifdef __cplusplus

#include "dsputil_sys.h"

class VcaSemLock {
public:
    explicit VcaSemLock(DSP_VCA_SEM_IDX& sem) : sem_(sem), locked_(DspVcaSemPend(&sem, -1) == 0) {}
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
    DSP_VCA_SEM_IDX& sem_;
    bool locked_;
};

#endif

#endif
