// Data transfer of the portable runtime: single sends and receives, the loops that move a
// whole buffer within one overall time-out, and their forms that report a socket status.
// Sends never raise SIGPIPE, and a loop with a time-out never blocks in send past it.
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "vpr_internal.h"
#include "vpr_net.h"
#include "vpr_select.h"

namespace {

// POLLRDHUP is included so that a peer shutting down its sending side ends the wait; the receive
// that follows then tells what happened.
constexpr short kReadEvents = POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND | POLLRDHUP;
constexpr short kWriteEvents = POLLOUT | POLLWRNORM | POLLWRBAND;

bool retryable(int error)
{
    // These errors say that nothing was moved this time, not that the connection is broken: a
    // signal came in between, or the socket had no data or room after all.
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

// Waits for events within *left ms (-1: no limit): poll's result, and the events seen.
int waitFor(VPR_SOCK_T fd, short events, VPR_INT32* left, short* seen)
{
    pollfd entry{fd, events, 0};
    // left goes on by address, and the loops below keep one variable across their waits, so the
    // limit covers the whole transfer and not each piece.
    const int ret = VPR_PollEx(&entry, 1, left);
    *seen = entry.revents;
    return ret;
}

// The status is optional for the caller, so null is accepted here once for both loops.
void setStatus(VPR_INT32* status, VPR_INT32 value)
{
    if (status != nullptr)
        *status = value;
}

// Two overloads let the loops step through the buffer by byte counts while a const send buffer
// stays const.
const uint8_t* bytes(const void* p)
{
    return static_cast<const uint8_t*>(p);
}
uint8_t* bytes(void* p)
{
    return static_cast<uint8_t*>(p);
}

// One receive after waiting for readability; ready tells whether the wait saw data coming.
VPR_INT32 waitAndRecv(VPR_SOCK_T fd, void* buf, VPR_INT32 count, VPR_UINT32 timeOut, bool* timedOut, VPR_ADDR_T* from)
{
    *timedOut = false;
    // A count of 0 is refused because recv would then return 0, which would look like a closed
    // peer.
    if (buf == nullptr || count <= 0)
        return -1;
    VPR_INT32 left = vpr_wait_ms(timeOut);
    short seen = 0;
    const int ready = waitFor(fd, POLLIN | POLLRDNORM, &left, &seen);
    // Both a time-out and an orderly close by the peer give 0, and only *timedOut tells them
    // apart. Each caller maps the two to its own result.
    if (ready == 0) {
        *timedOut = true;
        return 0;
    }
    if (ready < 0)
        return -1;
    if (from == nullptr)
        return static_cast<VPR_INT32>(::recv(fd, buf, static_cast<size_t>(count), 0));
    // recvfrom reads the room for the address from length and overwrites it with the size used,
    // which is dropped here.
    socklen_t length = sizeof(VPR_ADDR_T);
    return static_cast<VPR_INT32>(
        ::recvfrom(fd, buf, static_cast<size_t>(count), 0, reinterpret_cast<sockaddr*>(from), &length));
}

} // namespace

extern "C" VPR_INT32 VPR_Send(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufLen)
{
    if (pBuf == nullptr || iBufLen < 0)
        return -1;
    // May send less than asked for; VPR_Sendn is the one that repeats. With MSG_NOSIGNAL a closed
    // connection shows as -1 with EPIPE in errno.
    return static_cast<VPR_INT32>(::send(iSockFd, pBuf, static_cast<size_t>(iBufLen), MSG_NOSIGNAL));
}

extern "C" VPR_INT32 VPR_Recv(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount)
{
    if (pBuf == nullptr || iBufCount < 0)
        return -1;
    return static_cast<VPR_INT32>(::recv(iSockFd, pBuf, static_cast<size_t>(iBufCount), 0));
}

extern "C" VPR_INT32 VPR_SendTo(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufLen, const VPR_ADDR_T* pVprAddr)
{
    if (pBuf == nullptr || pVprAddr == nullptr || iBufLen < 0)
        return -1;
    // The length is worked out from the address itself, since sendto expects the size that belongs
    // to it and not that of the whole VPR_ADDR_T.
    return static_cast<VPR_INT32>(::sendto(iSockFd, pBuf, static_cast<size_t>(iBufLen), MSG_NOSIGNAL,
                                           reinterpret_cast<const sockaddr*>(pVprAddr), vpr_addr_length(pVprAddr)));
}

extern "C" VPR_INT32 VPR_RecvFrom(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_ADDR_T* pVprAddr)
{
    if (pBuf == nullptr || pVprAddr == nullptr || iBufCount < 0)
        return -1;
    socklen_t length = sizeof(VPR_ADDR_T);
    return static_cast<VPR_INT32>(
        ::recvfrom(iSockFd, pBuf, static_cast<size_t>(iBufCount), 0, reinterpret_cast<sockaddr*>(pVprAddr), &length));
}

// Returns the bytes sent even if an error stopped the loop, so a count below iBufLen is the only
// sign of trouble, and -1 means bad arguments alone. An empty buffer gives 0 without touching the
// socket.
extern "C" VPR_INT32 VPR_Sendn(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufLen, VPR_UINT32 nTimeOut)
{
    if (pBuf == nullptr || iBufLen < 0)
        return -1;
    VPR_INT32 left = vpr_wait_ms(nTimeOut);
    VPR_INT32 sent = 0;
    while (sent < iBufLen) {
        short seen = 0;
        // A wait can also end with an error or hang-up event alone; without POLLOUT there is no
        // point in sending.
        if (waitFor(iSockFd, POLLOUT, &left, &seen) <= 0 || (seen & POLLOUT) == 0)
            break;
        // Room for some bytes is not room for all. Without MSG_DONTWAIT a blocking socket would
        // sleep until the whole rest is taken, however little time is left.
        const ssize_t n =
            ::send(iSockFd, bytes(pBuf) + sent, static_cast<size_t>(iBufLen - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
        // Tries again while time remains. The test is against 0 and not for a positive value
        // because -1 stands for no limit.
        if (n < 0 && retryable(errno) && left != 0)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<VPR_INT32>(n);
        // No time remains for another wait, so the bytes of this send are the last.
        if (left == 0)
            break;
    }
    return sent;
}

// Unlike VPR_Sendn, an error or a close drops the count. If 60 of 100 bytes came, a time-out
// returns 60, but a peer closing at that point returns -1, although the 60 bytes are in pBuf.
extern "C" VPR_INT32 VPR_Recvn(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut)
{
    if (pBuf == nullptr || iBufCount < 0)
        return -1;
    VPR_INT32 left = vpr_wait_ms(nTimeOut);
    VPR_INT32 got = 0;
    while (got < iBufCount) {
        short seen = 0;
        const int ready = waitFor(iSockFd, POLLRDNORM, &left, &seen);
        if (ready == 0)
            break; // time is up: what came so far
        if (ready < 0 || (seen & POLLRDNORM) == 0)
            return -1;
        const ssize_t n = ::recv(iSockFd, bytes(pBuf) + got, static_cast<size_t>(iBufCount - got), MSG_DONTWAIT);
        // The socket was reported readable but had nothing to give. That is no failure: the loop
        // waits again or, with no time left, returns what it has.
        if (n < 0 && retryable(errno)) {
            if (left == 0)
                break;
            continue;
        }
        if (n <= 0)
            return -1; // error, or the peer closed
        got += static_cast<VPR_INT32>(n);
        if (left == 0)
            break;
    }
    return got;
}

// A return of 0 can mean a time-out or a closed peer; a caller that must know which needs
// VPR_RecvWithTimeOutExt.
extern "C" VPR_INT32 VPR_RecvWithTimeOut(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut)
{
    bool timedOut = false;
    const VPR_INT32 n = waitAndRecv(iSockFd, pBuf, iBufCount, nTimeOut, &timedOut, nullptr);
    return n < 0 ? -1 : n;
}

extern "C" VPR_INT32 VPR_RecvWithTimeOutExt(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut)
{
    bool timedOut = false;
    const VPR_INT32 n = waitAndRecv(iSockFd, pBuf, iBufCount, nTimeOut, &timedOut, nullptr);
    // Here a time-out counts as failure, which leaves 0 to mean that the peer closed.
    return timedOut || n < 0 ? -1 : n;
}

extern "C" VPR_INT32 VPR_RecvFromWithTimeOut(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut,
                                             VPR_ADDR_T* pVprAddr)
{
    if (pVprAddr == nullptr)
        return -1;
    bool timedOut = false;
    const VPR_INT32 n = waitAndRecv(iSockFd, pBuf, iBufCount, nTimeOut, &timedOut, pVprAddr);
    if (timedOut)
        return 0;
    // 0 is reserved for the time-out, so an empty datagram is reported as -1, like an error.
    return n > 0 ? n : -1;
}

// One send after one wait, so the result may be less than iBufCount. As the count is above 0, a
// return of 0 means that the time ran out before the socket took anything.
extern "C" VPR_INT32 VPR_Send_WithErr(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut)
{
    if (pBuf == nullptr || iBufCount <= 0 || iSockFd == -1)
        return -1;
    int flags = MSG_NOSIGNAL;
    // Without a limit there is no wait at all: send itself blocks, if the socket does, until it
    // can take data.
    if (nTimeOut != VPR_INFINITE) {
        VPR_INT32 left = vpr_wait_ms(nTimeOut);
        short seen = 0;
        const int ready = waitFor(iSockFd, kWriteEvents, &left, &seen);
        if (ready == 0)
            return 0;
        if (ready < 0)
            return -1;
        flags |= MSG_DONTWAIT;
    }
    const ssize_t n = ::send(iSockFd, pBuf, static_cast<size_t>(iBufCount), flags);
    return n < 0 ? -1 : static_cast<VPR_INT32>(n);
}

// *pTimeOut is input and output: after a success it holds what remains of the limit, so a caller
// can pass it to the next call. After a time-out or error it is 0, and VPR_INFINITE stays
// unchanged on success.
extern "C" VPR_INT32 VPR_Recv_WithErr(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32* pTimeOut)
{
    if (pBuf == nullptr || iBufCount <= 0 || iSockFd == -1 || pTimeOut == nullptr)
        return -1;
    VPR_INT32 left = vpr_wait_ms(*pTimeOut);
    if (*pTimeOut != VPR_INFINITE) {
        short seen = 0;
        const int ready = waitFor(iSockFd, kReadEvents, &left, &seen);
        if (ready <= 0) {
            *pTimeOut = 0;
            return ready == 0 ? 0 : -1;
        }
    }
    const ssize_t n = ::recv(iSockFd, pBuf, static_cast<size_t>(iBufCount), 0);
    // A close by the peer is reported as -1 like an error, because 0 already means the time-out.
    if (n <= 0) {
        *pTimeOut = 0;
        return -1;
    }
    if (*pTimeOut != VPR_INFINITE)
        *pTimeOut = static_cast<VPR_UINT32>(left);
    return static_cast<VPR_INT32>(n);
}

// Returns the bytes sent and explains a short count through the status. With bad arguments it
// returns -1 and leaves the status as it was, so the return value has to be looked at first.
extern "C" VPR_INT32 VPR_Sendn_WithErr(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut,
                                       VPR_INT32* p_iSocket_Status)
{
    if (pBuf == nullptr || iBufCount <= 0 || iSockFd == -1)
        return -1;
    const bool limited = nTimeOut != VPR_INFINITE;
    VPR_INT32 left = vpr_wait_ms(nTimeOut);
    VPR_INT32 sent = 0;
    VPR_INT32 status = VPR_SOCKET_STATUS_OK;
    while (sent < iBufCount) {
        // With no limit the wait is skipped and send may block, which is why MSG_DONTWAIT below is
        // tied to limited as well.
        if (limited) {
            short seen = 0;
            const int ready = waitFor(iSockFd, kWriteEvents, &left, &seen);
            if (ready == 0) {
                status = VPR_SOCKET_STATUS_OVERTIME;
                break;
            }
            if (ready < 0 || (seen & kWriteEvents) == 0) {
                status = VPR_SOCKET_STATUS_ERROR;
                break;
            }
        }
        const ssize_t n = ::send(iSockFd, bytes(pBuf) + sent, static_cast<size_t>(iBufCount - sent),
                                 limited ? (MSG_DONTWAIT | MSG_NOSIGNAL) : MSG_NOSIGNAL);
        if (n < 0 && retryable(errno) && (!limited || left != 0))
            continue;
        if (n <= 0) {
            status = VPR_SOCKET_STATUS_ERROR;
            break;
        }
        sent += static_cast<VPR_INT32>(n);
        // Running out of time counts as overtime only if bytes are missing: a transfer whose last
        // byte goes out just as left reaches 0 stays OK.
        if (limited && left == 0 && sent < iBufCount) {
            status = VPR_SOCKET_STATUS_OVERTIME;
            break;
        }
    }
    // Reached from each exit of the loop, so the status always matches the count returned with it.
    setStatus(p_iSocket_Status, status);
    return sent;
}

// Keeps the count where VPR_Recvn would give it up: if the peer closes after 60 of 100 bytes, this
// returns 60 with VPR_SOCKET_STATUS_REMOTE_CLOSED. Bad arguments return -1 and leave the status
// alone.
extern "C" VPR_INT32 VPR_Recvn_WithErr(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut,
                                       VPR_INT32* p_iSocket_Status)
{
    if (pBuf == nullptr || iBufCount <= 0 || iSockFd == -1)
        return -1;
    const bool limited = nTimeOut != VPR_INFINITE;
    VPR_INT32 left = vpr_wait_ms(nTimeOut);
    VPR_INT32 got = 0;
    VPR_INT32 status = VPR_SOCKET_STATUS_OK;
    while (got < iBufCount) {
        if (limited) {
            short seen = 0;
            const int ready = waitFor(iSockFd, kReadEvents, &left, &seen);
            if (ready == 0) {
                status = VPR_SOCKET_STATUS_OVERTIME;
                break;
            }
            // The wider event set also lets POLLRDHUP through, so that recv can still fetch the
            // remaining bytes before it returns 0.
            if (ready < 0 || (seen & kReadEvents) == 0) {
                status = VPR_SOCKET_STATUS_ERROR;
                break;
            }
        }
        const ssize_t n =
            ::recv(iSockFd, bytes(pBuf) + got, static_cast<size_t>(iBufCount - got), limited ? MSG_DONTWAIT : 0);
        if (n < 0 && retryable(errno) && (!limited || left != 0))
            continue;
        // The count asked for is always above 0 inside the loop, so 0 can only mean that a stream
        // peer closed or an empty datagram came; either ends the loop with its own status.
        if (n == 0) {
            status = VPR_SOCKET_STATUS_REMOTE_CLOSED;
            break;
        }
        if (n < 0) {
            status = VPR_SOCKET_STATUS_ERROR;
            break;
        }
        got += static_cast<VPR_INT32>(n);
        // As when sending, a complete buffer stays OK even if it used up the last of the time.
        if (limited && left == 0 && got < iBufCount) {
            status = VPR_SOCKET_STATUS_OVERTIME;
            break;
        }
    }
    setStatus(p_iSocket_Status, status);
    return got;
}
