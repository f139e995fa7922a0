// Waiting primitives of the portable runtime. VPR_PollEx keeps the time left across
// interrupted waits, so a wait never outlasts the time-out first given.
#include <poll.h>
#include <sys/select.h>

#include <cerrno>
#include <cstdio>

#include "vpr_select.h"
#include "vpr_sys.h"
#include "vpr_time.h"

extern "C" VPR_INT32 VPR_FdIsSet(VPR_INT32 fd, fd_set* set)
{
    // FD_ISSET indexes a fixed bit array, so a descriptor outside 0 to FD_SETSIZE - 1 would read
    // beyond the set; it is reported as not set.
    if (set == nullptr || fd < 0 || fd >= FD_SETSIZE)
        return 0;
    return FD_ISSET(fd, set) ? 1 : 0;
}

extern "C" VPR_INT32 VPR_Select(VPR_INT32 iMaxFd, fd_set* fdset_r, fd_set* fdset_w, fd_set* fdset_e, struct timeval* tv)
{
    if (tv == nullptr)
        return ::select(iMaxFd, fdset_r, fdset_w, fdset_e, nullptr);
    // Linux select writes the time left into its timeval. Waiting on a copy keeps the caller's
    // value intact for the next call, whereas VPR_SelectEx lets the caller see the change.
    timeval copy = *tv;
    return ::select(iMaxFd, fdset_r, fdset_w, fdset_e, &copy);
}

extern "C" VPR_INT32 VPR_SelectEx(VPR_INT32 iMaxFd, fd_set* fdset_r, fd_set* fdset_w, fd_set* fdset_e,
                                  struct timeval* tv)
{
    return ::select(iMaxFd, fdset_r, fdset_w, fdset_e, tv);
}

extern "C" VPR_INT32 VPR_Poll(struct pollfd* fds, VPR_UINT32 iFds, VPR_INT32 iTimeO)
{
    // A count of zero is only reported; the poll still runs and so acts as a sleep of iTimeO
    // milliseconds.
    if (iFds == 0) {
        std::printf("Err!iFds is zero");
        std::fflush(stdout);
    }
    return ::poll(fds, iFds, iTimeO);
}

extern "C" VPR_INT32 VPR_PollEx(struct pollfd* fds, VPR_UINT32 iFds, VPR_INT32* iTimeO)
{
    if (fds == nullptr || iFds == 0) {
        std::printf("Err!iFds is zero fds [%p]\n", static_cast<void*>(fds));
        std::fflush(stdout);
        return -1;
    }
    // No time-out, or a negative one, waits without limit, so there is no time left to keep and
    // *iTimeO stays unchanged.
    if (iTimeO == nullptr || *iTimeO < 0) {
        int ret;
        do {
            ret = ::poll(fds, iFds, -1);
        } while (ret < 0 && VPR_GetSystemLastError() == EINTR);
        return ret;
    }
    VPR_INT32 left = *iTimeO;
    int ret;
    VPR_INT32 spent;
    for (;;) {
        const VPR_UINT32 t0 = VPR_GetTimeTick();
        ret = ::poll(fds, iFds, left);
        // The unsigned subtraction stays right when the tick counter wraps between the two
        // readings.
        spent = static_cast<VPR_INT32>(VPR_GetTimeTick() - t0);
        if (ret < 0 && VPR_GetSystemLastError() == EINTR) {
            // A wait of 1000 ms interrupted after 300 goes on with 700; if a descriptor is then
            // ready after 200, the caller gets 500 back. The floor of 0 matters because a negative
            // value would make poll wait forever.
            left = spent >= left ? 0 : left - spent;
            continue;
        }
        break;
    }
    // A wait that timed out has used all the time, whatever the ticks say.
    *iTimeO = (ret == 0 || spent >= left) ? 0 : left - spent;
    return ret;
}
