/* Portable runtime: address records, text conversions, sockets, socket options and the
 * transfer loops. Return 0 for success and -1 for failure unless stated. */
#ifndef VPR_NET_H
#define VPR_NET_H

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "vpr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- addresses */
VPR_INT32 VPR_MakeAddrByString(VPR_INT32 iAf, const char* pAddr, VPR_UINT16 nPort, VPR_ADDR_T* pVprAddr);
VPR_INT32 VPR_MakeAddr4ByInt(VPR_UINT32 nAddr, VPR_UINT16 nPort, VPR_ADDR_T* pVprAddr);
/* The 16 in the parameter is not enforced: C passes a plain pointer, so the caller must supply 16
   readable bytes. */
VPR_INT32 VPR_MakeAddr6ByInt(const VPR_UINT8 nAddr[16], VPR_UINT16 nPort, VPR_ADDR_T* pVprAddr);
VPR_INT32 VPR_MakeAddr(const void* pSockAddr, VPR_INT32 iSockAddrLen, VPR_ADDR_T* pVprAddr);
/* Updates the record in place, so it must already hold an address. */
VPR_INT32 VPR_SetAddrPort(VPR_ADDR_T* pVprAddr, VPR_UINT16 nPort);
VPR_INT32 VPR_GetAddrType(const VPR_ADDR_T* pVprAddr);
/* The caller owns the buffer and states its size; 46 bytes (INET6_ADDRSTRLEN) hold any plain IPv6
   text with its terminator. */
const char* VPR_GetAddrStringEx(const VPR_ADDR_T* pVprAddr, char* pAddrBuf, VPR_UINT32 nBuflen);
/* Takes no buffer, so the text lives in storage the caller does not control. Use
   VPR_GetAddrStringEx where the text has to be kept. */
const char* VPR_GetAddrString(const VPR_ADDR_T* pVprAddr);
/* Returns the port itself, so the 0 and -1 rule does not apply: in 16 unsigned bits -1 would read
   as port 65535. */
VPR_UINT16 VPR_GetAddrPort(const VPR_ADDR_T* pVprAddr);
VPR_INT32 VPR_GetAddr4Int(const VPR_ADDR_T* pVprAddr, VPR_UINT32* nAddr);
/* Fills 16 bytes through nAddr; a shorter array compiles but would be overrun. */
VPR_INT32 VPR_GetAddr6Int(const VPR_ADDR_T* pVprAddr, VPR_UINT8 nAddr[16]);
VPR_INT32 VPR_GetAddrInfo(const VPR_ADDR_T* pVprAddr, VPR_ADDR_EXP_T* pVprExp);
VPR_INT32 VPR_GetAddrBySockFd(VPR_SOCK_T iSockFd, VPR_ADDR_T* pLocal, VPR_ADDR_T* pRemote);

/* ---- address text */
VPR_INT32 VPR_InetPton(const char* pSrc, void* pDst); /* IPv4 only: 0 or -1 */
/* Under this header's rule 0 means success, the reverse of the C library's inet_aton, which
   returns nonzero for valid text. Swapping one for the other inverts the caller's test. */
VPR_INT32 VPR_InetAton(const char* pSrc, struct in_addr* inp);
const char* VPR_InetNtop(VPR_INT32 iAf, const void* pSrc, char* pDst, VPR_UINT32 iCnt);
/* The text forms themselves: 1 parsed, 0 bad text, -1 null argument. */
VPR_INT32 VPR_InetPton4_Inter(const char* pSrc, VPR_UINT8* pDst);
/* Compare the result with 1. A test for 0 takes bad text for success, and a bare truth test lets
   the -1 for a null argument through. The binary form of an IPv6 address needs 16 bytes at pDst. */
VPR_INT32 VPR_InetPton6_Inter(const char* pSrc, VPR_UINT8* pDst);
const char* VPR_InetNtop4(const VPR_UINT8* pSrc, char* pDst, VPR_UINT32 iCnt);
const char* VPR_InetNtop6(const VPR_UINT8* pSrc, char* pDst, VPR_UINT32 iCnt);

/* ---- socket life */
VPR_INT32 VPR_InitNetwork_Inter(void);
VPR_INT32 VPR_FiniNetwork_Inter(void);
/* The result is a descriptor and not a status. Zero is a valid descriptor number on POSIX systems,
   so do not test for success by comparing with 0. */
VPR_SOCK_T VPR_CreateSocket(VPR_INT32 iAf, VPR_INT32 iType, VPR_INT32 iProto);
VPR_INT32 VPR_CloseSocket(VPR_SOCK_T iSockFd);
VPR_INT32 VPR_CloseSocketEx(VPR_SOCK_T iSockFd, VPR_BOOL bForce);
VPR_INT32 VPR_ShutDown(VPR_SOCK_T iSockFd, VPR_INT32 iHow);
VPR_INT32 VPR_Bind(VPR_SOCK_T iSockFd, const VPR_ADDR_T* pVprAddr);
VPR_INT32 VPR_Listen(VPR_SOCK_T iSockFd, VPR_INT32 iBackLog);
/* Yields a descriptor separate from the listening one, so each of the two has to be closed on its
   own. */
VPR_SOCK_T VPR_Accept(VPR_SOCK_T iSockFd, VPR_ADDR_T* pVprAddr, VPR_UINT32 nTimeOut);
VPR_INT32 VPR_ConnectWithTimeOut(VPR_SOCK_T iSockFd, const VPR_ADDR_T* pVprAddr, VPR_UINT32 nTimeOut);
VPR_INT32 VPR_SetNonBlock(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo);
VPR_INT32 vpr_set_fd_cloexec(VPR_SOCK_T iSockFd);
VPR_INT32 VPR_Bind_ToDevice(VPR_SOCK_T iSockFd, const char* pIfName);
/* The local address comes before the group address. Both have the same type, so the compiler does
   not notice swapped arguments; VPR_LeaveMultiCastGroup uses the same order. */
VPR_INT32 VPR_JoinMultiCastGroup(VPR_SOCK_T iSockFd, const VPR_ADDR_T* pLocal, const VPR_ADDR_T* pMcastGroupAddr);
VPR_INT32 VPR_LeaveMultiCastGroup(VPR_SOCK_T iSockFd, const VPR_ADDR_T* pLocal, const VPR_ADDR_T* pMcastGroupAddr);
VPR_INT32 VPR_Getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res);
VPR_INT32 VPR_Getnameinfo(const struct sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen, char* serv,
                          socklen_t servlen, VPR_INT32 flags);
VPR_INT32 VPR_Ioctl(VPR_SOCK_T iSockFd, VPR_INT32 iCmd, VPR_UINT32* nData);

/* ---- socket options: the system call's result */
VPR_INT32 VPR_SetTTL(VPR_SOCK_T iSockFd, VPR_INT32 iTTL);
/* The value comes back through the pointer because the return carries the system call's result;
   check that before using the value. */
VPR_INT32 VPR_GetTTL(VPR_SOCK_T iSockFd, VPR_INT32* iTTL);
VPR_INT32 VPR_SetTOS(VPR_SOCK_T iSockFd, VPR_INT32 iTOS);
VPR_INT32 VPR_GetTOS(VPR_SOCK_T iSockFd, VPR_INT32* iTOS);
VPR_INT32 VPR_SetMultiCastTTL(VPR_SOCK_T iSockFd, VPR_INT32 iTTL);
VPR_INT32 VPR_SetMultiCastLoopV4(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo);
VPR_INT32 VPR_SetMultiCastLoopV6(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo);
VPR_INT32 VPR_SetMultiCastLoopEx(VPR_SOCK_T iSockFd, VPR_INT32 iFamily, VPR_BOOL bYesNo);
VPR_INT32 VPR_SetMultiCastHopsV6(VPR_SOCK_T iSockFd, VPR_INT32 flag);
/* Address reuse is consulted when the socket is bound, so set it after creating the socket and
   before VPR_Bind. */
VPR_INT32 VPR_SetReuseAddr(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo);
VPR_INT32 VPR_SetNoDelay(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo);
VPR_INT32 VPR_BroadCast(VPR_SOCK_T iSockFd);
VPR_INT32 VPR_LingerOff(VPR_SOCK_T iSockFd);
/* The linger time is in seconds and 16 bits wide: a larger value is cut down silently, so 65,536
   would arrive as 0. */
VPR_INT32 VPR_LingerOn(VPR_SOCK_T iSockFd, VPR_UINT16 nTimeOutSec);
/* Send comes first and receive second, both plain integers, so a swap compiles; the two buffer
   size calls below keep the same order. */
VPR_INT32 VPR_SetTimeOut(VPR_SOCK_T iSockFd, VPR_INT32 iSndTimeO, VPR_INT32 iRcvTimeO);
VPR_INT32 VPR_SetBuffSize(VPR_SOCK_T iSockFd, VPR_INT32 iSndBuffSize, VPR_INT32 iRcvBuffSize);
VPR_INT32 VPR_GetBuffSize(VPR_SOCK_T iSockFd, VPR_INT32* iSndBuffSize, VPR_INT32* iRcvBuffSize);
VPR_INT32 VPR_SetTCP_KeepAlive(VPR_SOCK_T iSockFd, VPR_BOOL bYesNo, VPR_INT32 offLineMmaxTime);

/* ---- data transfer */
VPR_INT32 VPR_Send(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufLen);
VPR_INT32 VPR_Recv(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount);
VPR_INT32 VPR_SendTo(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufLen, const VPR_ADDR_T* pVprAddr);
VPR_INT32 VPR_RecvFrom(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_ADDR_T* pVprAddr);
/* Lengths in this group are signed 32-bit, so one call can describe at most 2,147,483,647 bytes;
   check a larger or unsigned size before converting it. */
VPR_INT32 VPR_Sendn(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufLen, VPR_UINT32 nTimeOut);
VPR_INT32 VPR_Recvn(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut);
VPR_INT32 VPR_RecvWithTimeOut(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut);
VPR_INT32 VPR_RecvWithTimeOutExt(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut);
VPR_INT32 VPR_RecvFromWithTimeOut(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut,
                                  VPR_ADDR_T* pVprAddr);
VPR_INT32 VPR_Send_WithErr(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut);
/* Takes the time-out by pointer, unlike the calls around it. The pointer is not const, so pass a
   variable of your own and do not count on its value being the same afterwards. */
VPR_INT32 VPR_Recv_WithErr(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32* pTimeOut);
VPR_INT32 VPR_Sendn_WithErr(VPR_SOCK_T iSockFd, const void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut,
                            VPR_INT32* p_iSocket_Status);
/* Reports through two channels, the return value and the status behind the last pointer, as
   VPR_Sendn_WithErr does. */
VPR_INT32 VPR_Recvn_WithErr(VPR_SOCK_T iSockFd, void* pBuf, VPR_INT32 iBufCount, VPR_UINT32 nTimeOut,
                            VPR_INT32* p_iSocket_Status);

#ifdef __cplusplus
}
#endif

#endif
