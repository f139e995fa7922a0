// Descriptor pool of the portable runtime: files move to 1,324..4,500 and sockets to
// 4,501..(open-file limit - 1), handed out in order and reused last-freed-last.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "fd_pool.h"
#include "vpr_net.h"
#include "vpr_select.h"

namespace {

// Keeps descriptors in fixed number ranges by moving them with dup2 onto numbers drawn from a
// queue. A pool is a ring of free numbers plus one flag per number that tells whether it is handed
// out, both guarded by the pool's mutex. VPR_FdPoolInit has to run first, because it fixes the
// open-file limit and hence the top of the socket range; without it the pool calls fail with -1. A
// new socket goes through intoSocketPool, and closing it returns its number to the back of the
// queue.
constexpr int kFileMin = 1324;
constexpr int kFileMax = 4500;
constexpr int kSocketMin = 4501;
constexpr rlim_t kWantedLimit = 8192;
// 16,777,216, so even an unlimited open-file limit gives a number that fits an int.
constexpr rlim_t kLargestLimit = rlim_t{1} << 24;
constexpr int kFirstOwnFd = 3;
constexpr VPR_UINT32 kPoolTypes = 2;

CFdPoll* g_pFdPoll[kPoolTypes] = {nullptr, nullptr};
bool g_bFdPoolInit = false;

CFdPoll* pool(VPR_UINT32 type)
{
    return type < kPoolTypes ? g_pFdPoll[type] : nullptr;
}

// Moves a new descriptor into the socket pool with close-on-exec set; closes it on failure.
VPR_SOCK_T intoSocketPool(VPR_SOCK_T fd)
{
    // A failed socket call or an accept that timed out arrives here as a negative number; there is
    // nothing to close.
    if (fd < 0)
        return -1;
    VPR_INT32 moved = -1;
    if (VPR_FdPoolAlloc(fd, VPR_FD_TYPE_SOCKET, &moved) != 0) {
        ::close(fd);
        return -1;
    }
    // Has to follow the move: dup2 does not carry close-on-exec over to the new number.
    vpr_set_fd_cloexec(moved);
    return moved;
}

// Clearing the pointers makes pool() return null, so later calls fail instead of reaching a
// deleted pool.
void destroyPools()
{
    for (auto& p : g_pFdPoll) {
        delete p;
        p = nullptr;
    }
}

} // namespace

CFdPoll::CFdPoll(int iMinFd, int iMaxFd) : m_iMinFd(iMinFd), m_iMaxFd(iMaxFd)
{
    // One more than the count of numbers: 1324..4500 holds 3,177 numbers and gives 3,178. The flag
    // array takes length - 1, exactly one flag per number.
    const int length = iMaxFd - iMinFd + 2;
    m_pFdQueue.reset(new (std::nothrow) CRingQueue<int>(length));
    if (length > 1)
        m_pHandedOut.reset(new (std::nothrow) bool[static_cast<size_t>(length - 1)]());
    if (m_pFdQueue != nullptr && m_pFdQueue->valid())
        for (int fd = iMinFd; fd <= iMaxFd; ++fd)
            m_pFdQueue->PushBack(fd);
    VPR_MutexCreate(&m_FdLock, VPR_MUTEX_RECURSIVE);
}

CFdPoll::~CFdPoll()
{
    VPR_MutexDestroy(&m_FdLock);
}

VPR_INT32 CFdPoll::Alloc(int* pFd)
{
    VPR_Guard guard(&m_FdLock);
    if (!m_pFdQueue->PopFront(pFd))
        return -1;
    // Flags are indexed from the start of the range: 4503 in the socket pool is flag 2.
    m_pHandedOut[*pFd - m_iMinFd] = true;
    return 0;
}

VPR_INT32 CFdPoll::Free(int iFd)
{
    VPR_Guard guard(&m_FdLock);
    // The range test must come first, as it keeps the flag index inside the array. A clear flag
    // means the number is already free, and queueing it twice would give it to two owners.
    if (iFd < m_iMinFd || iFd > m_iMaxFd || !m_pHandedOut[iFd - m_iMinFd])
        return -1;
    if (!m_pFdQueue->PushBack(iFd))
        return -1;
    m_pHandedOut[iFd - m_iMinFd] = false;
    return 0;
}

extern "C" VPR_INT32 VPR_FdPoolInit(void)
{
    if (g_bFdPoolInit)
        return 0;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // A soft limit of 1024 becomes 8192 and the socket range ends at 8191. Raising the hard limit
    // as well needs privilege; without it setrlimit fails and so does this call.
    if (limit.rlim_cur < kWantedLimit) {
        // Raise the soft limit; a hard limit already above it stays.
        limit.rlim_cur = kWantedLimit;
        if (limit.rlim_max < kWantedLimit)
            limit.rlim_max = kWantedLimit;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::printf("setrlimit error.\n");
            std::fflush(stdout);
            return -1;
        }
    }
    // The kernel keeps the limit far below this; it only bounds the ring's size.
    const rlim_t usable = limit.rlim_cur < kLargestLimit ? limit.rlim_cur : kLargestLimit;
    const int socketMax = static_cast<int>(usable - 1);
    g_pFdPoll[VPR_FD_TYPE_FILE] = new (std::nothrow) CFdPoll(kFileMin, kFileMax);
    g_pFdPoll[VPR_FD_TYPE_SOCKET] = new (std::nothrow) CFdPoll(kSocketMin, socketMax);
    for (auto* p : g_pFdPoll) {
        if (p == nullptr || !p->valid()) {
            // Both pools or neither: a later call tries again.
            destroyPools();
            return -1;
        }
    }
    g_bFdPoolInit = true;
    return 0;
}

extern "C" VPR_INT32 VPR_FdPoolFina(void)
{
    destroyPools();
    g_bFdPoolInit = false;
    return 0;
}

// On success the old descriptor is closed and the caller owns *pNewFd. On failure iOldFd stays
// open and still belongs to the caller.
extern "C" VPR_INT32 VPR_FdPoolAlloc(VPR_INT32 iOldFd, VPR_UINT32 nFdType, VPR_INT32* pNewFd)
{
    CFdPoll* p = pool(nFdType);
    if (pNewFd == nullptr || iOldFd < 0 || p == nullptr)
        return -1;
    int number = -1;
    const VPR_INT32 ret = p->Alloc(&number);
    if (ret != 0)
        return ret;
    if (::dup2(iOldFd, number) < 0) {
        // The number was not used, so it goes back to the queue.
        p->Free(number);
        return -1;
    }
    *pNewFd = number;
    ::close(iOldFd);
    return 0;
}

extern "C" VPR_INT32 VPR_FdPoolFree(VPR_INT32 iFd, VPR_UINT32 nFdType)
{
    CFdPoll* p = pool(nFdType);
    if (iFd < 0 || p == nullptr)
        return -1;
    return p->Free(iFd);
}

extern "C" VPR_SOCK_T VPR_CreateSocket_Pool(VPR_INT32 iAf, VPR_INT32 iType, VPR_INT32 iProto)
{
    return intoSocketPool(::socket(iAf, iType, iProto));
}

extern "C" VPR_SOCK_T VPR_Accept_Pool(VPR_SOCK_T iSockFd, VPR_ADDR_T* pVprAddr, VPR_UINT32 nTimeOut)
{
    return intoSocketPool(VPR_Accept(iSockFd, pVprAddr, nTimeOut));
}

extern "C" VPR_INT32 VPR_CloseSocket_Pool(VPR_SOCK_T iSockFd)
{
    // Standard input, output and error are refused, so a stray 0 cannot close them.
    if (iSockFd >= 0 && iSockFd < kFirstOwnFd) {
        std::printf("Err!You close FD is [%d]\n", iSockFd);
        std::fflush(stdout);
        return -1;
    }
    VPR_FdPoolFree(iSockFd, VPR_FD_TYPE_SOCKET);
    return ::close(iSockFd);
}

extern "C" VPR_INT32 VPR_CloseSocketEx_Pool(VPR_SOCK_T iSockFd, VPR_BOOL bForce)
{
    if (iSockFd >= 0 && iSockFd < kFirstOwnFd)
        return -1;
    // Shutdown ends the connection itself, also for other descriptors that share the socket; close
    // gives up just this one.
    if (bForce)
        ::shutdown(iSockFd, SHUT_RDWR);
    VPR_FdPoolFree(iSockFd, VPR_FD_TYPE_SOCKET);
    return ::close(iSockFd);
}
