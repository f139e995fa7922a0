// Mutexes and read-write locks of the portable runtime: the POSIX calls with null checks.
#include <pthread.h>

#include "vpr_sys.h"

// Failure has two forms, here and in the other mutex calls: -1 for a null pointer, and a positive
// error number from pthread. Callers must therefore test for nonzero, not for a negative result.
extern "C" VPR_INT32 VPR_MutexCreate(VPR_MUTEX_T* pMutex, VPR_INT32 nFlag)
{
    if (pMutex == nullptr)
        return -1;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Any flag other than VPR_MUTEX_RECURSIVE goes to pthread as a type number; one it does not
    // know makes settype fail, and the mutex is then left uninitialised.
    const int type = nFlag == VPR_MUTEX_RECURSIVE ? PTHREAD_MUTEX_RECURSIVE : nFlag;
    int ret = pthread_mutexattr_settype(&attr, type);
    if (ret == 0)
        ret = pthread_mutex_init(pMutex, &attr);
    // The attributes can go at once because a mutex does not depend on them after its init; this
    // also runs when settype failed.
    pthread_mutexattr_destroy(&attr);
    return ret;
}

extern "C" VPR_INT32 VPR_MutexDestroy(VPR_MUTEX_T* pMutex)
{
    return pMutex == nullptr ? -1 : pthread_mutex_destroy(pMutex);
}

extern "C" VPR_INT32 VPR_MutexLock(VPR_MUTEX_T* pMutex)
{
    return pMutex == nullptr ? -1 : pthread_mutex_lock(pMutex);
}

// A mutex that is already held gives EBUSY at once, a positive value like other pthread errors.
extern "C" VPR_INT32 VPR_MutexTryLock(VPR_MUTEX_T* pMutex)
{
    return pMutex == nullptr ? -1 : pthread_mutex_trylock(pMutex);
}

extern "C" VPR_INT32 VPR_MutexUnlock(VPR_MUTEX_T* pMutex)
{
    return pMutex == nullptr ? -1 : pthread_mutex_unlock(pMutex);
}

extern "C" VPR_INT32 VPR_MutexattrInit(VPR_MUTEXATTR_T* attr)
{
    return attr == nullptr ? -1 : pthread_mutexattr_init(attr);
}

extern "C" VPR_INT32 VPR_MutexattrDestroy(VPR_MUTEXATTR_T* attr)
{
    return attr == nullptr ? -1 : pthread_mutexattr_destroy(attr);
}

extern "C" VPR_INT32 VPR_MutexattrSettype(VPR_MUTEXATTR_T* attr, VPR_INT32 type)
{
    return attr == nullptr ? -1 : pthread_mutexattr_settype(attr, type);
}

// Reads into a local int first, so *type is written even when the query fails; it is then 0 unless
// pthread stored something.
extern "C" VPR_INT32 VPR_MutexattrGettype(const VPR_MUTEXATTR_T* attr, VPR_INT32* type)
{
    if (attr == nullptr || type == nullptr)
        return -1;
    int value = 0;
    const int ret = pthread_mutexattr_gettype(attr, &value);
    *type = value;
    return ret;
}

// A null mutex_attr is allowed and gives the default mutex type.
extern "C" VPR_INT32 VPR_MutexInit(VPR_MUTEX_T* mutex, const VPR_MUTEXATTR_T* mutex_attr)
{
    return mutex == nullptr ? -1 : pthread_mutex_init(mutex, mutex_attr);
}

// The read-write lock calls hand their pointer straight to pthread, so it must not be null.
extern "C" VPR_INT32 VPR_Rwlock_Init(VPR_RWLOCK_T* rwlock, const VPR_RWLOCKATTR_T* attr)
{
    return pthread_rwlock_init(rwlock, attr);
}

extern "C" VPR_INT32 VPR_Rwlock_Wrlock(VPR_RWLOCK_T* rwlock)
{
    return pthread_rwlock_wrlock(rwlock);
}

extern "C" VPR_INT32 VPR_Rwlock_Trywrlock(VPR_RWLOCK_T* rwlock)
{
    return pthread_rwlock_trywrlock(rwlock);
}

extern "C" VPR_INT32 VPR_Rwlock_Rdlock(VPR_RWLOCK_T* rwlock)
{
    return pthread_rwlock_rdlock(rwlock);
}

extern "C" VPR_INT32 VPR_Rwlock_Tryrdlock(VPR_RWLOCK_T* rwlock)
{
    return pthread_rwlock_tryrdlock(rwlock);
}

// POSIX has one unlock for both kinds of hold, so this and VPR_Rwlock_Rdunlock do the same thing.
extern "C" VPR_INT32 VPR_Rwlock_Wrunlock(VPR_RWLOCK_T* rwlock)
{
    return pthread_rwlock_unlock(rwlock);
}

extern "C" VPR_INT32 VPR_Rwlock_Rdunlock(VPR_RWLOCK_T* rwlock)
{
    return pthread_rwlock_unlock(rwlock);
}

extern "C" VPR_INT32 VPR_Rwlock_Destroy(VPR_RWLOCK_T* rwlock)
{
    return pthread_rwlock_destroy(rwlock);
}
