// Scope lock over a runtime mutex.
#pragma once

#include "vpr_sys.h"

// Holds the mutex from construction to scope end, so early returns unlock too; the mutex must
// outlive the guard.
class VPR_Guard {
public:
    explicit VPR_Guard(VPR_MUTEX_T* pMutex) : m_pMutex(pMutex) { VPR_MutexLock(m_pMutex); }
    ~VPR_Guard() { VPR_MutexUnlock(m_pMutex); }
    VPR_Guard(const VPR_Guard&) = delete;
    VPR_Guard& operator=(const VPR_Guard&) = delete;

private:
    VPR_MUTEX_T* m_pMutex;
};
