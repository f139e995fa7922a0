// Socket life of the portable runtime: create, close, bind, listen, accept, connect with a
// time-out, descriptor flags, device binding and multicast membership.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vpr_internal.h"
#include "vpr_net.h"
#include "vpr_select.h"
#include "vpr_sys.h"

namespace {

constexpr int kFirstOwnFd = 3; // 0, 1 and 2 are the standard streams
// ifr_name has 16 bytes, so copying at most 15 into a zeroed request leaves the terminating zero
// in place.
constexpr size_t kIfNameMax = 15;

sockaddr* systemAddr(VPR_ADDR_T* addr)
{
    return reinterpret_cast<sockaddr*>(addr);
}
const sockaddr* systemAddr(const VPR_ADDR_T* addr)
{
    return reinterpret_cast<const sockaddr*>(addr);
}

// Serves both join and leave, so the two build the same request; a leave must name the same group
// and interface as the join it undoes. Returns -1 for a null group or a family other than the two
// handled.
VPR_INT32 multicastMembership(VPR_SOCK_T fd, const VPR_ADDR_T* local, const VPR_ADDR_T* group, bool join)
{
    if (group == nullptr)
        return -1;
    if (group->SA.sin4.sin_family == VPR_AF_INET) {
        ip_mreq request{};
        request.imr_multiaddr = group->SA.sin4.sin_addr;
        // The local address selects the interface for IPv4 and is read as an IPv4 record, so it
        // must be one. Without it, INADDR_ANY leaves the choice to the system.
        request.imr_interface.s_addr = local != nullptr ? local->SA.sin4.sin_addr.s_addr : htonl(INADDR_ANY);
        return ::setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request, sizeof request);
    }
    if (group->SA.sin4.sin_family == VPR_AF_INET6) {
        ipv6_mreq request{};
        // For IPv6 the local address is not used at all.
        std::memcpy(&request.ipv6mr_multiaddr, group->SA.sin6.sin6_addr, sizeof request.ipv6mr_multiaddr);
        request.ipv6mr_interface = 0; // the system picks the interface
        return ::setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request, sizeof request);
    }
    return -1;
}

} // namespace

// Ignoring SIGPIPE makes a write to a connection the peer has closed fail with EPIPE instead of
// ending the process. The setting holds for the whole process, and VPR_FiniNetwork_Inter does not
// take it back.
extern "C" VPR_INT32 VPR_InitNetwork_Inter(void)
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
    return 0;
}

extern "C" VPR_INT32 VPR_FiniNetwork_Inter(void)
{
    return 0;
}

extern "C" VPR_SOCK_T VPR_CreateSocket(VPR_INT32 iAf, VPR_INT32 iType, VPR_INT32 iProto)
{
    return ::socket(iAf, iType, iProto);
}

extern "C" VPR_INT32 VPR_CloseSocket(VPR_SOCK_T iSockFd)
{
    // Closing a standard stream would free its number for the next socket, and later printf output
    // could then land in that connection. A negative descriptor passes this test and gets its
    // error from close.
    if (iSockFd >= 0 && iSockFd < kFirstOwnFd) {
        std::printf("Err!You close FD is [%d]\n", iSockFd);
        std::fflush(stdout);
        return -1;
    }
    return ::close(iSockFd);
}

extern "C" VPR_INT32 VPR_CloseSocketEx(VPR_SOCK_T iSockFd, VPR_BOOL bForce)
{
    if (iSockFd >= 0 && iSockFd < kFirstOwnFd)
        return -1;
    // shutdown ends the connection itself, even while a duplicated descriptor or another process
    // still holds the socket; close alone gives up just this descriptor. Its result is ignored,
    // since a socket that is not connected fails here and must still be closed.
    if (bForce)
        ::shutdown(iSockFd, SHUT_RDWR);
    return ::close(iSockFd);
}

extern "C" VPR_INT32 VPR_ShutDown(VPR_SOCK_T iSockFd, VPR_INT32 iHow)
{
    return ::shutdown(iSockFd, iHow);
}

extern "C" VPR_INT32 VPR_Bind(VPR_SOCK_T iSockFd, const VPR_ADDR_T* pVprAddr)
{
    if (pVprAddr == nullptr)
        return -1;
    return ::bind(iSockFd, systemAddr(pVprAddr), vpr_addr_length(pVprAddr));
}

extern "C" VPR_INT32 VPR_Listen(VPR_SOCK_T iSockFd, VPR_INT32 iBackLog)
{
    return ::listen(iSockFd, iBackLog);
}

// Returns the new descriptor, or -1 on time-out and on failure alike. With VPR_INFINITE the poll
// is skipped and accept itself does the waiting.
extern "C" VPR_SOCK_T VPR_Accept(VPR_SOCK_T iSockFd, VPR_ADDR_T* pVprAddr, VPR_UINT32 nTimeOut)
{
    if (nTimeOut != VPR_INFINITE) {
        pollfd entry{iSockFd, POLLRDNORM, 0};
        // VPR_PollEx writes the time left back through its pointer, so it gets a local variable.
        VPR_INT32 left = vpr_wait_ms(nTimeOut);
        if (VPR_PollEx(&entry, 1, &left) <= 0 || (entry.revents & POLLRDNORM) == 0)
            return -1;
    }
    // Accepting into a zeroed local record leaves the caller's record untouched on failure, and
    // leaves the bytes after a shorter IPv4 address zero.
    VPR_ADDR_T peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept(iSockFd, systemAddr(&peer), &length);
    if (fd >= 0 && pVprAddr != nullptr)
        *pVprAddr = peer;
    return fd;
}

// Bounds a connect by switching the socket to non-blocking, starting the connect and polling until
// it settles. On the timed path the socket comes back in blocking mode, whatever mode it was in
// before; with VPR_INFINITE its mode is not touched.
extern "C" VPR_INT32 VPR_ConnectWithTimeOut(VPR_SOCK_T iSockFd, const VPR_ADDR_T* pVprAddr, VPR_UINT32 nTimeOut)
{
    if (pVprAddr == nullptr)
        return -1;
    if (nTimeOut == VPR_INFINITE)
        return ::connect(iSockFd, systemAddr(pVprAddr), vpr_addr_length(pVprAddr));

    VPR_SetNonBlock(iSockFd, 1);
    // A connect that succeeds at once, as can happen with a datagram socket, needs no wait. Any
    // other result goes on to the poll, which covers the usual EINPROGRESS.
    if (::connect(iSockFd, systemAddr(pVprAddr), vpr_addr_length(pVprAddr)) == 0) {
        VPR_SetNonBlock(iSockFd, 0);
        return 0;
    }
    bool connected = false;
    pollfd entry{iSockFd, POLLWRNORM, 0};
    VPR_INT32 left = vpr_wait_ms(nTimeOut);
    const VPR_INT32 ready = VPR_PollEx(&entry, 1, &left);
    // Writable means that the connect has finished, not that it succeeded: a refused connection
    // also wakes the poll, with POLLERR or POLLHUP set.
    if (ready > 0 && (entry.revents & POLLWRNORM) != 0 && (entry.revents & (POLLERR | POLLHUP)) == 0) {
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the background connect, and reading it clears it, so the
        // value is kept in a local for the debug line.
        if (::getsockopt(iSockFd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            connected = true;
        else
            VPR_OutputDebug("connect fd %d so_error %d", iSockFd, error);
    } else {
        VPR_OutputDebug("connect fd %d wait %d revents 0x%x", iSockFd, ready, entry.revents);
    }
    VPR_SetNonBlock(iSockFd, 0);
    return connected ? 0 : -1;
}

extern "C" VPR_INT32 VPR_SetNonBlock(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo)
{
    const int flags = ::fcntl(iSockFd, F_GETFL);
    if (flags < 0)
        return -1;
    // The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would drop others such as O_APPEND.
    const int wanted = bYesNo ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(iSockFd, F_SETFL, wanted) < 0 ? -1 : 0;
}

// Marks the descriptor to be closed on exec, so that a program started by this process does not
// inherit the socket and keep its port or connection open.
extern "C" VPR_INT32 vpr_set_fd_cloexec(VPR_SOCK_T iSockFd)
{
    const int flags = ::fcntl(iSockFd, F_GETFD);
    if (flags < 0) {
        std::printf("fcntl(%d, F_GETFD)\n", iSockFd);
        return -1;
    }
    if (::fcntl(iSockFd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        std::printf("fcntl(%d, F_SETFD)", iSockFd);
        return -1;
    }
    return 0;
}

extern "C" VPR_INT32 VPR_Bind_ToDevice(VPR_SOCK_T iSockFd, const char* pIfName)
{
    // No interface name means no restriction: the call succeeds and leaves the binding as it is.
    if (pIfName == nullptr)
        return 0;
    ifreq request{};
    // The name is the first field of ifreq, which is why the whole request can be passed as the
    // option value.
    std::strncpy(request.ifr_name, pIfName, kIfNameMax);
    return ::setsockopt(iSockFd, SOL_SOCKET, SO_BINDTODEVICE, &request, sizeof request) < 0 ? -1 : 0;
}

extern "C" VPR_INT32 VPR_JoinMultiCastGroup(VPR_SOCK_T iSockFd, const VPR_ADDR_T* pLocal,
                                            const VPR_ADDR_T* pMcastGroupAddr)
{
    return multicastMembership(iSockFd, pLocal, pMcastGroupAddr, true);
}

extern "C" VPR_INT32 VPR_LeaveMultiCastGroup(VPR_SOCK_T iSockFd, const VPR_ADDR_T* pLocal,
                                             const VPR_ADDR_T* pMcastGroupAddr)
{
    return multicastMembership(iSockFd, pLocal, pMcastGroupAddr, false);
}

extern "C" VPR_INT32 VPR_Getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                                     struct addrinfo** res)
{
    return ::getaddrinfo(node, service, hints, res);
}

extern "C" VPR_INT32 VPR_Getnameinfo(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen,
                                     char* serv, socklen_t servlen, VPR_INT32 flags)
{
    return ::getnameinfo(sa, salen, host, hostlen, serv, servlen, flags);
}

extern "C" VPR_INT32 VPR_Ioctl(VPR_SOCK_T iSockFd, VPR_INT32 iCmd, VPR_UINT32* nData)
{
    return ::ioctl(iSockFd, static_cast<unsigned long>(iCmd), nData);
}
