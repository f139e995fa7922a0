// Thin wrappers over POSIX unnamed semaphores and plain mutexes.
#include <sys/time.h>

#include <cerrno>
#include <cstdio>

#include "basecore.h"

namespace {

// The absolute wall-clock deadline timeoutMs from now, as sem_timedwait wants it.
timespec deadlineAfter(int32_t timeoutMs)
{
    timeval now{};
    // gettimeofday reads the wall clock, which is the clock sem_timedwait measures against, so
    // setting the system time during a wait changes its length.
    gettimeofday(&now, nullptr);
    // Computed in 64 bits, since a timeout above about 2147483 ms times 1000 does not fit in 32.
    long long usec = static_cast<long long>(now.tv_usec) + static_cast<long long>(timeoutMs) * 1000;
    time_t sec = now.tv_sec;
    // sem_timedwait rejects a tv_nsec of a full second or more, so whole seconds are carried over:
    // 900000 us plus 250 ms is 1150000, giving one more second and 150000 us.
    if (usec >= 1000000) {
        sec += static_cast<time_t>(usec / 1000000);
        usec %= 1000000;
    }
    timespec deadline{};
    deadline.tv_sec = sec;
    deadline.tv_nsec = static_cast<long>(usec * 1000);
    return deadline;
}

} // namespace

// The 0 passed to sem_init makes the semaphore usable between the threads of this process only.
extern "C" int32_t bas_sem_create(sem_t* pSem, uint32_t value)
{
    if (pSem == nullptr) {
        std::printf("base_sem_create param error pSem:%p\n", static_cast<void*>(pSem));
        return -1;
    }
    if (sem_init(pSem, 0, value) != 0) {
        std::puts("sem_init error");
        return -1;
    }
    return 0;
}

extern "C" int32_t bas_sem_post(sem_t* pSem)
{
    if (pSem == nullptr) {
        std::printf("base_sem_post param error pSem:%p\n", static_cast<void*>(pSem));
        return -1;
    }
    if (sem_post(pSem) != 0) {
        std::puts("sem_post error");
        return -1;
    }
    return 0;
}

// A timeout of 0 tries once without waiting, -1 waits without limit, and other values wait up to
// that many milliseconds. A timeout and a real error both return -1.
extern "C" int32_t bas_sem_pend(sem_t* pSem, int32_t timeoutMs)
{
    if (pSem == nullptr) {
        std::printf("base_sem_pend param error pSem:%p\n", static_cast<void*>(pSem));
        return -1;
    }
    int rc;
    if (timeoutMs == 0) {
        rc = sem_trywait(pSem);
    } else if (timeoutMs == -1) {
        // A signal handler can interrupt the wait with EINTR; that is not a result, so the wait
        // starts again.
        do
            rc = sem_wait(pSem);
        while (rc != 0 && errno == EINTR);
    } else {
        // Taken once before the loop, so a wait resumed after a signal still ends at the original
        // time.
        const timespec deadline = deadlineAfter(timeoutMs);
        do
            rc = sem_timedwait(pSem, &deadline);
        while (rc != 0 && errno == EINTR);
    }
    // An expired timeout or a failed try also ends here, so each of them prints the line.
    if (rc != 0) {
        std::puts("sem_pend error");
        return -1;
    }
    return 0;
}

// The count is a snapshot: other threads may post or take before the caller looks at it. *pValue
// is written only on success.
extern "C" int32_t bas_sem_get_count(sem_t* pSem, int32_t* pValue)
{
    if (pSem == nullptr || pValue == nullptr) {
        std::printf("base_sem_get_count param error pSem:%p,pValue:%p\n", static_cast<void*>(pSem),
                    static_cast<void*>(pValue));
        return -1;
    }
    int value = 0;
    if (sem_getvalue(pSem, &value) != 0) {
        std::puts("sem_getvalue error");
        return -1;
    }
    *pValue = value;
    return 0;
}

// No thread may still be waiting on the semaphore, since POSIX leaves that case undefined.
extern "C" int32_t bas_sem_destroy(sem_t* pSem)
{
    if (pSem == nullptr) {
        std::printf("base_sem_destroy param error pSem:%p\n", static_cast<void*>(pSem));
        return -1;
    }
    if (sem_destroy(pSem) != 0) {
        std::puts("sem_destroy error");
        return -1;
    }
    return 0;
}

// Default attributes: the mutex is not set up as recursive, so a thread must not lock it again
// while holding it.
extern "C" int32_t bas_mutex_init(pthread_mutex_t* pMutex)
{
    if (pMutex == nullptr) {
        std::printf("base_mutex_init param error pMutex:%p\n", static_cast<void*>(pMutex));
        return -1;
    }
    pthread_mutex_init(pMutex, nullptr);
    return 0;
}

// Blocks until the mutex is free; the pthread error number is reduced to -1.
extern "C" int32_t bas_mutex_lock(pthread_mutex_t* pMutex)
{
    if (pMutex == nullptr) {
        std::printf("base_mutex_lock param error pMutex:%p\n", static_cast<void*>(pMutex));
        return -1;
    }
    if (pthread_mutex_lock(pMutex) != 0) {
        std::printf("pthread_mutex_lock error pMutex:%p\n", static_cast<void*>(pMutex));
        return -1;
    }
    return 0;
}

// Passes on the pthread result, a positive error number on failure, so callers should test for
// non-zero and not for -1.
extern "C" int32_t bas_mutex_unlock(pthread_mutex_t* pMutex)
{
    if (pMutex == nullptr) {
        std::printf("base_mutex_unlock param error pMutex:%p\n", static_cast<void*>(pMutex));
        return -1;
    }
    return pthread_mutex_unlock(pMutex);
}
