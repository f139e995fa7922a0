// Socket options of the portable runtime: each call one setsockopt or getsockopt.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "vpr_net.h"

namespace {

// Seconds between keep-alive probes; together with the probe count below it adds 10 * 2 = 20
// seconds to the idle time before a silent peer is dropped.
constexpr int kKeepAliveInterval = 10;
constexpr int kKeepAliveProbes = 2;
constexpr VPR_INT32 kMsPerSecond = 1000;
constexpr VPR_INT32 kUsPerMs = 1000;

VPR_INT32 setInt(VPR_SOCK_T fd, int level, int option, int value)
{
    return ::setsockopt(fd, level, option, &value, sizeof value);
}

// Reads into a local and copies it out on success, so a failed query leaves the caller's value as
// it was. A null pointer gives -1 without asking the system.
VPR_INT32 getInt(VPR_SOCK_T fd, int level, int option, VPR_INT32* value)
{
    if (value == nullptr)
        return -1;
    int read = 0;
    socklen_t length = sizeof read;
    const int ret = ::getsockopt(fd, level, option, &read, &length);
    if (ret == 0)
        *value = read;
    return ret;
}

VPR_INT32 setTime(VPR_SOCK_T fd, int option, VPR_INT32 ms)
{
    // timeval wants whole seconds and microseconds: 1500 ms becomes 1 s and 500 * 1000 = 500000
    // us.
    timeval value{ms / kMsPerSecond, (ms % kMsPerSecond) * kUsPerMs};
    return ::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value);
}

} // namespace

extern "C" VPR_INT32 VPR_SetTTL(VPR_SOCK_T iSockFd, VPR_INT32 iTTL)
{
    return setInt(iSockFd, IPPROTO_IP, IP_TTL, iTTL);
}

extern "C" VPR_INT32 VPR_GetTTL(VPR_SOCK_T iSockFd, VPR_INT32* iTTL)
{
    return getInt(iSockFd, IPPROTO_IP, IP_TTL, iTTL);
}

extern "C" VPR_INT32 VPR_SetTOS(VPR_SOCK_T iSockFd, VPR_INT32 iTOS)
{
    return setInt(iSockFd, IPPROTO_IP, IP_TOS, iTOS);
}

extern "C" VPR_INT32 VPR_GetTOS(VPR_SOCK_T iSockFd, VPR_INT32* iTOS)
{
    return getInt(iSockFd, IPPROTO_IP, IP_TOS, iTOS);
}

extern "C" VPR_INT32 VPR_SetMultiCastTTL(VPR_SOCK_T iSockFd, VPR_INT32 iTTL)
{
    return setInt(iSockFd, IPPROTO_IP, IP_MULTICAST_TTL, iTTL);
}

extern "C" VPR_INT32 VPR_SetMultiCastLoopV4(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo)
{
    // Linux takes this IPv4 option as a single byte or an int, and other systems may insist on the
    // byte. The IPv6 counterpart has to be an int, which is why the two setters differ.
    const unsigned char loop = bYesNo ? 1 : 0;
    return ::setsockopt(iSockFd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
}

extern "C" VPR_INT32 VPR_SetMultiCastLoopV6(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo)
{
    return setInt(iSockFd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, bYesNo ? 1 : 0);
}

extern "C" VPR_INT32 VPR_SetMultiCastLoopEx(VPR_SOCK_T iSockFd, VPR_INT32 iFamily, VPR_BOOL bYesNo)
{
    // Any family other than VPR_AF_INET is treated as IPv6; an unknown one is not refused here.
    return iFamily == VPR_AF_INET ? VPR_SetMultiCastLoopV4(iSockFd, bYesNo) : VPR_SetMultiCastLoopV6(iSockFd, bYesNo);
}

extern "C" VPR_INT32 VPR_SetMultiCastHopsV6(VPR_SOCK_T iSockFd, VPR_INT32 flag)
{
    return setInt(iSockFd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, flag);
}

extern "C" VPR_INT32 VPR_SetReuseAddr(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo)
{
    return setInt(iSockFd, SOL_SOCKET, SO_REUSEADDR, bYesNo ? 1 : 0);
}

extern "C" VPR_INT32 VPR_SetNoDelay(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo)
{
    return setInt(iSockFd, IPPROTO_TCP, TCP_NODELAY, bYesNo ? 1 : 0);
}

extern "C" VPR_INT32 VPR_BroadCast(VPR_SOCK_T iSockFd)
{
    return setInt(iSockFd, SOL_SOCKET, SO_BROADCAST, 1);
}

// With linger off, close returns at once and the system goes on sending queued data in the
// background.
extern "C" VPR_INT32 VPR_LingerOff(VPR_SOCK_T iSockFd)
{
    const linger value{0, 0};
    return ::setsockopt(iSockFd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

// With linger on, close waits up to the given seconds for queued data to go out. Zero seconds is a
// special case: TCP drops unsent data and resets the connection.
extern "C" VPR_INT32 VPR_LingerOn(VPR_SOCK_T iSockFd, VPR_UINT16 nTimeOutSec)
{
    const linger value{1, nTimeOutSec};
    return ::setsockopt(iSockFd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

// Both times are in milliseconds. Zero means leave that direction alone, so this call cannot
// remove a time-out set earlier. The second direction is tried even when the first fails, so -1
// can mean that one of the two did change.
extern "C" VPR_INT32 VPR_SetTimeOut(VPR_SOCK_T iSockFd, VPR_INT32 iSndTimeO, VPR_INT32 iRcvTimeO)
{
    bool failed = false;
    if (iSndTimeO != 0 && setTime(iSockFd, SO_SNDTIMEO, iSndTimeO) != 0)
        failed = true;
    if (iRcvTimeO != 0 && setTime(iSockFd, SO_RCVTIMEO, iRcvTimeO) != 0)
        failed = true;
    return failed ? -1 : 0;
}

// Zero skips a direction, as in VPR_SetTimeOut. Linux doubles the size it is given, within its
// limits, so asking for 65536 can make VPR_GetBuffSize report 131072.
extern "C" VPR_INT32 VPR_SetBuffSize(VPR_SOCK_T iSockFd, VPR_INT32 iSndBuffSize, VPR_INT32 iRcvBuffSize)
{
    bool failed = false;
    if (iRcvBuffSize != 0 && setInt(iSockFd, SOL_SOCKET, SO_RCVBUF, iRcvBuffSize) != 0)
        failed = true;
    if (iSndBuffSize != 0 && setInt(iSockFd, SOL_SOCKET, SO_SNDBUF, iSndBuffSize) != 0)
        failed = true;
    return failed ? -1 : 0;
}

// A null pointer skips that direction, so a caller can ask for one size alone.
extern "C" VPR_INT32 VPR_GetBuffSize(VPR_SOCK_T iSockFd, VPR_INT32* iSndBuffSize, VPR_INT32* iRcvBuffSize)
{
    bool failed = false;
    if (iRcvBuffSize != nullptr && getInt(iSockFd, SOL_SOCKET, SO_RCVBUF, iRcvBuffSize) != 0)
        failed = true;
    if (iSndBuffSize != nullptr && getInt(iSockFd, SOL_SOCKET, SO_SNDBUF, iSndBuffSize) != 0)
        failed = true;
    return failed ? -1 : 0;
}

// offLineMmaxTime is the idle time in seconds before the first probe. With 30, probes go out at
// about 30 and 40 seconds, and a peer that answers neither is dropped at about 50. The return
// value is 0 in every case and says nothing about whether the options were accepted.
extern "C" VPR_INT32 VPR_SetTCP_KeepAlive(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo, VPR_INT32 offLineMmaxTime)
{
    setInt(iSockFd, SOL_SOCKET, SO_KEEPALIVE, bYesNo ? 1 : 0);
    setInt(iSockFd, IPPROTO_TCP, TCP_KEEPIDLE, offLineMmaxTime);
    setInt(iSockFd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveInterval);
    setInt(iSockFd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
    return 0;
}
