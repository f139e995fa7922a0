// Address records of the portable runtime: making them from text, numbers and system socket
// addresses, and taking them apart again.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "vpr_net.h"

namespace {

// Builds and reads VPR_ADDR_T records, which overlay an IPv4 and an IPv6 socket address in one
// union. Family and port lie at the same offsets in both forms, so the code reads them through
// sin4 whatever the family is, and then picks the address bytes by family. Ports are in host order
// at the interface and in network order in the record, while numeric IPv4 addresses stay in
// network order on both sides. The makers clear the whole record before filling it, so unused
// bytes are zero. Text conversion is left to the VPR_Inet calls.
constexpr size_t kIn6Size = 16;
// Far above the 46 bytes the longest IPv6 text needs, so VPR_GetAddrString does not fail for lack
// of room.
constexpr VPR_UINT32 kAddrTextSize = 128;

// Bytes the system is given for an address of this family.
socklen_t systemLength(const VPR_ADDR_T& addr)
{
    // 16 bytes for IPv4 and 28 for IPv6; a record of another family, even a cleared one, also
    // counts as 28.
    return addr.SA.sin4.sin_family == VPR_AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6_vpr);
}

} // namespace

// The pointer is used unchecked, so it must not be null.
socklen_t vpr_addr_length(const VPR_ADDR_T* pVprAddr)
{
    return systemLength(*pVprAddr);
}

// Returns 0, or -1 for a null record, an unknown family or text that does not parse. A null pAddr
// means the wildcard address of the family.
extern "C" VPR_INT32 VPR_MakeAddrByString(VPR_INT32 iAf, const char* pAddr, VPR_UINT16 nPort, VPR_ADDR_T* pVprAddr)
{
    if (pVprAddr == nullptr)
        return -1;
    // Filled on the side and copied at the end, so a failure leaves the caller's record as it was.
    VPR_ADDR_T addr{};
    if (iAf == VPR_AF_INET) {
        addr.SA.sin4.sin_family = VPR_AF_INET;
        addr.SA.sin4.sin_port = htons(nPort);
        if (pAddr == nullptr) {
            addr.SA.sin4.sin_addr.s_addr = htonl(INADDR_ANY);
        } else {
            // inet_addr reports errors as all ones, so 255.255.255.255 cannot be made here.
            const in_addr_t value = ::inet_addr(pAddr);
            if (value == INADDR_NONE)
                return -1;
            addr.SA.sin4.sin_addr.s_addr = value;
        }
    } else if (iAf == VPR_AF_INET6) {
        addr.SA.sin6.sin6_family = VPR_AF_INET6;
        addr.SA.sin6.sin6_port = htons(nPort);
        // With a null pAddr the cleared bytes stand, and sixteen zero bytes are the IPv6 wildcard
        // "::".
        if (pAddr != nullptr && VPR_InetPton6_Inter(pAddr, addr.SA.sin6.sin6_addr) != 1)
            return -1;
    } else {
        return -1;
    }
    *pVprAddr = addr;
    return 0;
}

extern "C" VPR_INT32 VPR_MakeAddr4ByInt(VPR_UINT32 nAddr, VPR_UINT16 nPort, VPR_ADDR_T* pVprAddr)
{
    if (pVprAddr == nullptr)
        return -1;
    *pVprAddr = VPR_ADDR_T{};
    pVprAddr->SA.sin4.sin_family = VPR_AF_INET;
    pVprAddr->SA.sin4.sin_port = htons(nPort);
    pVprAddr->SA.sin4.sin_addr.s_addr = nAddr;
    return 0;
}

extern "C" VPR_INT32 VPR_MakeAddr6ByInt(const VPR_UINT8 nAddr[16], VPR_UINT16 nPort, VPR_ADDR_T* pVprAddr)
{
    if (nAddr == nullptr || pVprAddr == nullptr)
        return -1;
    *pVprAddr = VPR_ADDR_T{};
    pVprAddr->SA.sin6.sin6_family = VPR_AF_INET6;
    pVprAddr->SA.sin6.sin6_port = htons(nPort);
    std::memcpy(pVprAddr->SA.sin6.sin6_addr, nAddr, kIn6Size);
    return 0;
}

// Takes over a raw system address byte for byte, its port already in network order. The family is
// not checked; bytes beyond iSockAddrLen stay zero. The source must not lie inside the record,
// which is cleared before the copy.
extern "C" VPR_INT32 VPR_MakeAddr(const void* pSockAddr, VPR_INT32 iSockAddrLen, VPR_ADDR_T* pVprAddr)
{
    // The record holds 28 bytes; a longer address would overrun it.
    if (pSockAddr == nullptr || pVprAddr == nullptr || iSockAddrLen <= 0 ||
        iSockAddrLen > static_cast<VPR_INT32>(sizeof(VPR_ADDR_T)))
        return -1;
    *pVprAddr = VPR_ADDR_T{};
    std::memcpy(pVprAddr, pSockAddr, static_cast<size_t>(iSockAddrLen));
    return 0;
}

extern "C" VPR_INT32 VPR_SetAddrPort(VPR_ADDR_T* pVprAddr, VPR_UINT16 nPort)
{
    if (pVprAddr == nullptr)
        return -1;
    pVprAddr->SA.sin4.sin_port = htons(nPort); // the port lies at byte 2 in both families
    return 0;
}

extern "C" VPR_INT32 VPR_GetAddrType(const VPR_ADDR_T* pVprAddr)
{
    return pVprAddr == nullptr ? -1 : pVprAddr->SA.sin4.sin_family;
}

// Writes the address without its port and returns pAddrBuf. Returns null for a family other than
// the two, or when the text and its zero do not fit; 16 bytes hold any IPv4 text.
extern "C" const char* VPR_GetAddrStringEx(const VPR_ADDR_T* pVprAddr, char* pAddrBuf, VPR_UINT32 nBuflen)
{
    if (pVprAddr == nullptr || pAddrBuf == nullptr || nBuflen == 0)
        return nullptr;
    switch (pVprAddr->SA.sin4.sin_family) {
    case VPR_AF_INET:
        return VPR_InetNtop(VPR_AF_INET, &pVprAddr->SA.sin4.sin_addr, pAddrBuf, nBuflen);
    case VPR_AF_INET6:
        return VPR_InetNtop(VPR_AF_INET6, pVprAddr->SA.sin6.sin6_addr, pAddrBuf, nBuflen);
    default:
        return nullptr;
    }
}

extern "C" const char* VPR_GetAddrString(const VPR_ADDR_T* pVprAddr)
{
    // One buffer for the process: the next call overwrites the text.
    static char text[kAddrTextSize];
    return VPR_GetAddrStringEx(pVprAddr, text, sizeof text);
}

extern "C" VPR_UINT16 VPR_GetAddrPort(const VPR_ADDR_T* pVprAddr)
{
    // A null record gives 0, the same as a record whose port is 0.
    return pVprAddr == nullptr ? 0 : ntohs(pVprAddr->SA.sin4.sin_port);
}

// The value comes out in network order, the form VPR_MakeAddr4ByInt takes, so the two calls
// round-trip.
extern "C" VPR_INT32 VPR_GetAddr4Int(const VPR_ADDR_T* pVprAddr, VPR_UINT32* nAddr)
{
    if (pVprAddr == nullptr || nAddr == nullptr || pVprAddr->SA.sin4.sin_family != VPR_AF_INET)
        return -1;
    *nAddr = pVprAddr->SA.sin4.sin_addr.s_addr;
    return 0;
}

extern "C" VPR_INT32 VPR_GetAddr6Int(const VPR_ADDR_T* pVprAddr, VPR_UINT8 nAddr[16])
{
    if (pVprAddr == nullptr || nAddr == nullptr || pVprAddr->SA.sin4.sin_family == VPR_AF_INET)
        return -1;
    std::memcpy(nAddr, pVprAddr->SA.sin6.sin6_addr, kIn6Size);
    return 0;
}

extern "C" VPR_INT32 VPR_GetAddrInfo(const VPR_ADDR_T* pVprAddr, VPR_ADDR_EXP_T* pVprExp)
{
    if (pVprAddr == nullptr || pVprExp == nullptr)
        return -1;
    *pVprExp = VPR_ADDR_EXP_T{};
    pVprExp->iAf = pVprAddr->SA.sin4.sin_family;
    pVprExp->nPort = ntohs(pVprAddr->SA.sin4.sin_port);
    if (pVprExp->iAf == VPR_AF_INET)
        pVprExp->ADDR.nAddr4 = pVprAddr->SA.sin4.sin_addr.s_addr;
    else
        std::memcpy(pVprExp->ADDR.nAddr6, pVprAddr->SA.sin6.sin6_addr, kIn6Size);
    return 0;
}

// Either pointer may be null when that end is not wanted, but not both. The remote end is asked
// first, so on an unconnected socket a call for both fails before pLocal is touched.
extern "C" VPR_INT32 VPR_GetAddrBySockFd(VPR_SOCK_T iSockFd, VPR_ADDR_T* pLocal, VPR_ADDR_T* pRemote)
{
    if (pLocal == nullptr && pRemote == nullptr)
        return -1;
    if (pRemote != nullptr) {
        *pRemote = VPR_ADDR_T{};
        // The system reads this as the room available and writes back the size used, so each query
        // needs its own fresh value.
        socklen_t length = sizeof(VPR_ADDR_T);
        if (::getpeername(iSockFd, reinterpret_cast<sockaddr*>(pRemote), &length) != 0)
            return -1;
    }
    if (pLocal != nullptr) {
        *pLocal = VPR_ADDR_T{};
        socklen_t length = sizeof(VPR_ADDR_T);
        if (::getsockname(iSockFd, reinterpret_cast<sockaddr*>(pLocal), &length) != 0)
            return -1;
    }
    return 0;
}
