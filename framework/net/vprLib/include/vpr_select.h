/* Portable runtime: waiting on descriptors, and the descriptor pool that moves files and
 * sockets into two fixed number ranges. */
#ifndef VPR_SELECT_H
#define VPR_SELECT_H

#include <poll.h>
#include <sys/select.h>

#include "vpr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

VPR_INT32 VPR_FdIsSet(VPR_INT32 fd, fd_set* set);
/* select on a copy of tv: the caller's time-out is never changed. */
VPR_INT32 VPR_Select(VPR_INT32 iMaxFd, fd_set* fdset_r, fd_set* fdset_w, fd_set* fdset_e, struct timeval* tv);
/* select on tv itself. */
VPR_INT32 VPR_SelectEx(VPR_INT32 iMaxFd, fd_set* fdset_r, fd_set* fdset_w, fd_set* fdset_e, struct timeval* tv);
VPR_INT32 VPR_Poll(struct pollfd* fds, VPR_UINT32 iFds, VPR_INT32 iTimeO);
/* poll within *iTimeO ms (-1 or null: no limit), retrying interrupted waits with the time
 * left; *iTimeO receives the time left. */
VPR_INT32 VPR_PollEx(struct pollfd* fds, VPR_UINT32 iFds, VPR_INT32* iTimeO);

/* Descriptor pool: type 0 files (1,324..4,500), type 1 sockets (4,501..limit - 1). */
#define VPR_FD_TYPE_FILE 0
#define VPR_FD_TYPE_SOCKET 1

VPR_INT32 VPR_FdPoolInit(void);
VPR_INT32 VPR_FdPoolFina(void);
VPR_INT32 VPR_FdPoolAlloc(VPR_INT32 iOldFd, VPR_UINT32 nFdType, VPR_INT32* pNewFd);
VPR_INT32 VPR_FdPoolFree(VPR_INT32 iFd, VPR_UINT32 nFdType);
VPR_SOCK_T VPR_CreateSocket_Pool(VPR_INT32 iAf, VPR_INT32 iType, VPR_INT32 iProto);
VPR_SOCK_T VPR_Accept_Pool(VPR_SOCK_T iSockFd, VPR_ADDR_T* pVprAddr, VPR_UINT32 nTimeOut);
VPR_INT32 VPR_CloseSocket_Pool(VPR_SOCK_T iSockFd);
VPR_INT32 VPR_CloseSocketEx_Pool(VPR_SOCK_T iSockFd, VPR_BOOL bForce);

#ifdef __cplusplus
}
#endif

#endif
