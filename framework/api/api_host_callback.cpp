// Calls a host makes from its result function (see api_internal.h): the API and callback
// mutexes taken without waiting for a thread that may wait for that function, and the calls
// refused there.
#include "api_internal.h"
#include "vezlog.h"

namespace aiapi {

bool refusedInHostCallback(const char* call, uint32_t chanNo)
{
    if (DspVcaInHostCallback(nullptr) == 0)
        return false;
    AI_LOG(VEZLOG_LEVEL_WARN, kSource,
           "%s aiProcChan %d from a result function: it would wait for the plugins' tasks, refused", call,
           static_cast<int32_t>(chanNo));
    return true;
}

ApiLock::ApiLock(AI_PROC_CHAN_CTRL& chan, uint32_t chanNo, const char* call)
    : lock_(chan.apiMutex, VcaSemWait::NotFromHostCallback)
{
    if (!lock_.locked())
        AI_LOG(VEZLOG_LEVEL_WARN, kSource,
               "%s aiProcChan %d from a result function: another thread holds the channel's API mutex, refused", call,
               chanNo);
}

CallbackLock::CallbackLock(AI_PROC_CHAN_CTRL& chan, uint32_t chanNo, const char* call) : chan_(chan)
{
    uint32_t running = 0;
    if (DspVcaInHostCallback(&running) != 0 && running == chanNo) {
        held_ = true; // this thread runs the channel's result function under the mutex
        return;
    }
    taken_ = DspVcaInHostCallback(nullptr) != 0 ? DspVcaSemTryPend(&chan.callbackMutex) == 0
                                                : DspVcaSemPend(&chan.callbackMutex, -1) == 0;
    held_ = taken_;
    if (!held_)
        AI_LOG(VEZLOG_LEVEL_WARN, kSource,
               "%s aiProcChan %d from a result function: another thread holds the channel's callback mutex, refused",
               call, chanNo);
}

CallbackLock::~CallbackLock()
{
    if (taken_)
        DspVcaSemPost(&chan_.callbackMutex);
}

int32_t publicCode(int32_t ret)
{
    return ret == AI_CTRL_ERR_CHAN_BUSY ? kErrChanSem : ret;
}

} // namespace aiapi
