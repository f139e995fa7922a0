// Semaphores and mutexes of the OS service layer.
#include <cerrno>
#include <ctime>

#include "dsp_os.h"

namespace {

// Wraps POSIX semaphores and mutexes in calls that return 0 on success and -1 otherwise, so a
// timeout and a real error look the same to the caller. Both pend calls read the timeout alike: 0
// tries once, a negative value waits without limit, and a positive one is milliseconds turned into
// the absolute CLOCK_REALTIME deadline that the timed POSIX calls expect. An object has to be
// created before it is pended or posted.
timespec realtimeDeadline(int32_t timeoutMs)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += timeoutMs / 1000;
    ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second: 600 ms on the clock plus a timeout of
    // 1500 ms ends 2 s and 100 ms on.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

} // namespace

extern "C" int DspSemCreate(sem_t* sem, uint32_t initial)
{
    if (sem == nullptr)
        return -1;
    return sem_init(sem, 0, initial) == 0 ? 0 : -1;
}

extern "C" int DspSemPend(sem_t* sem, int32_t timeoutMs)
{
    if (sem == nullptr)
        return -1;
    int rc;
    if (timeoutMs == 0) {
        rc = sem_trywait(sem);
    } else if (timeoutMs < 0) {
        do
            rc = sem_wait(sem);
        while (rc != 0 && errno == EINTR);
    } else {
        // Computed once, outside the loop, so a wait restarted after a signal keeps its original
        // end.
        const timespec deadline = realtimeDeadline(timeoutMs);
        do
            rc = sem_timedwait(sem, &deadline);
        while (rc != 0 && errno == EINTR);
    }
    return rc == 0 ? 0 : -1;
}

extern "C" int DspSemPost(sem_t* sem)
{
    if (sem == nullptr)
        return -1;
    return sem_post(sem) == 0 ? 0 : -1;
}

extern "C" int DspMutexCreate(pthread_mutex_t* mutex)
{
    if (mutex == nullptr)
        return -1;
    return pthread_mutex_init(mutex, nullptr) == 0 ? 0 : -1;
}

extern "C" int DspMutexPend(pthread_mutex_t* mutex, int32_t timeoutMs)
{
    if (mutex == nullptr)
        return -1;
    // The pthread calls return their error instead of setting errno and do not report EINTR, so no
    // retry loop is needed.
    if (timeoutMs == 0)
        return pthread_mutex_trylock(mutex) == 0 ? 0 : -1;
    if (timeoutMs < 0)
        return pthread_mutex_lock(mutex) == 0 ? 0 : -1;
    const timespec deadline = realtimeDeadline(timeoutMs);
    return pthread_mutex_timedlock(mutex, &deadline) == 0 ? 0 : -1;
}

extern "C" int DspMutexPost(pthread_mutex_t* mutex)
{
    if (mutex == nullptr)
        return -1;
    return pthread_mutex_unlock(mutex) == 0 ? 0 : -1;
}
