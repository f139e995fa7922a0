// Locks, tasks, sleeping, the millisecond clock, the build date and date-to-seconds conversion.
#include "dsputil_sys.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "basecore.h"
#include "dsp_os.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "ai_sys";

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerYear = 365 * kSecondsPerDay;

// First day of each month in a leap year.
constexpr std::array<int64_t, 12> kLeapYearMonthStartDay = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// The processing channel whose host result function this thread runs, or -1.
thread_local int32_t t_hostCallbackChan = -1;

// Leap days between 1970 and the start of the year, every fourth year counting as leap.
int64_t leap_days_before(int64_t year)
{
    if (year >= 1969)
        return (year - 1969) / 4;
    const int64_t shifted = year - 1966;
    return shifted >= 0 ? shifted / 4 : -((-shifted + 3) / 4);
}

} // namespace

extern "C" {

int32_t DspVcaSemCreate(DSP_VCA_SEM_IDX* sem, uint32_t /*initialCount*/)
{
    if (sem == nullptr)
        return -1;
    (void)bas_mutex_init(sem);
    return 0;
}

int32_t DspVcaSemPend(DSP_VCA_SEM_IDX* sem, int32_t /*timeout*/)
{
    if (sem == nullptr)
        return -1;
    // The timeout is ignored: the lock is waited for without limit. A lock that could not
    // be taken is not reported as taken.
    return bas_mutex_lock(sem) == 0 ? 0 : -1;
}

void DspVcaSemPost(DSP_VCA_SEM_IDX* sem)
{
    if (sem == nullptr)
        return;
    (void)bas_mutex_unlock(sem);
}

int32_t DspVcaSemTryPend(DSP_VCA_SEM_IDX* sem)
{
    if (sem == nullptr)
        return -1;
    return pthread_mutex_trylock(sem) == 0 ? 0 : -1;
}

void DspVcaHostCallbackEnter(uint32_t procChan, int32_t* pSaved)
{
    if (pSaved != nullptr)
        *pSaved = t_hostCallbackChan;
    t_hostCallbackChan = static_cast<int32_t>(procChan);
}

void DspVcaHostCallbackLeave(int32_t saved)
{
    t_hostCallbackChan = saved;
}

int32_t DspVcaInHostCallback(uint32_t* pProcChan)
{
    const int32_t chan = t_hostCallbackChan;
    if (chan < 0)
        return 0;
    if (pProcChan != nullptr)
        *pProcChan = static_cast<uint32_t>(chan);
    return 1;
}

int32_t DspVcaThreadCreate(DSP_VCA_THREAD_ENTRY entry, int32_t priority, uint32_t stackSize, const char* taskName,
                           void* arg)
{
    uint32_t taskId = 0;
    const int ret = DspTskDbgCreate(&taskId, priority, stackSize, entry, arg, taskName);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspTskDbgCreate create failed 0x%x", static_cast<unsigned>(ret));
        return -1;
    }
    return 0;
}

void DspVcaTaskSleep(uint32_t microseconds)
{
    usleep(microseconds);
}

uint32_t DspVcaGetMs(void)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
    return static_cast<uint32_t>(ms);
}

void ai_util_getBuildDate(DSP_VCA_DATE_TIME* date)
{
    if (date == nullptr)
        return;
    (void)DspMkBuildDate(date);
}

void ai_util_convertAbsTime(DSP_VCA_DATE_TIME t, uint32_t* seconds, uint32_t* milliseconds)
{
    if (seconds == nullptr || milliseconds == nullptr)
        return;
    if (t.month < 1 || t.month > 12) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "convertAbsTime month:%d out of range", t.month);
        *seconds = 0;
        *milliseconds = 0;
        return;
    }
    const int64_t year = t.year;
    int64_t monthStart = kLeapYearMonthStartDay[static_cast<size_t>(t.month - 1)] * kSecondsPerDay;
    if (year % 4 != 0 && t.month > 2)
        monthStart -= kSecondsPerDay;
    const int64_t total = (year - 1970) * kSecondsPerYear + leap_days_before(year) * kSecondsPerDay + monthStart +
                          (static_cast<int64_t>(t.day) - 1) * kSecondsPerDay + static_cast<int64_t>(t.hour) * 3600 +
                          static_cast<int64_t>(t.minute) * 60 + t.second;
    *seconds = static_cast<uint32_t>(total);
    *milliseconds = static_cast<uint32_t>(t.milliSecond);
}

} // extern "C"
