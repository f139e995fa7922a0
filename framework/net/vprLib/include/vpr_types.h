/* Basic types of the portable runtime (VPR_*): integers, sockets, addresses, times. */
#ifndef VPR_TYPES_H
#define VPR_TYPES_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char VPR_INT8;
typedef unsigned char VPR_UINT8;
typedef int16_t VPR_INT16;
typedef uint16_t VPR_UINT16;
typedef int32_t VPR_INT32;
typedef uint32_t VPR_UINT32;
typedef int64_t VPR_INT64;
typedef uint64_t VPR_UINT64;
typedef void* VPR_VOIDPTR;
typedef int32_t VPR_BOOL;

/* A socket is a plain descriptor. */
typedef int VPR_SOCK_T;
#define VPR_INVALID_SOCKET (-1)

/* Time-outs are milliseconds; this value means no time-out. */
#define VPR_INFINITE 0xFFFFFFFFu

/* Address families as the system numbers them. */
#define VPR_AF_INET 2
#define VPR_AF_INET6 10

/* The IPv6 socket address as it lies in memory (28 bytes). */
typedef struct {
    VPR_UINT16 sin6_family;
    VPR_UINT16 sin6_port; /* network order */
    VPR_UINT32 sin6_flowinfo;
    VPR_UINT8 sin6_addr[16];
    VPR_UINT32 sin6_scope_id;
} sockaddr_in6_vpr;

/* A socket address of either family. */
typedef struct {
    union {
        struct sockaddr_in sin4;
        sockaddr_in6_vpr sin6;
    } SA;
} VPR_ADDR_T;

#ifdef __cplusplus
static_assert(sizeof(sockaddr_in6_vpr) == 28, "sockaddr_in6_vpr is 28 bytes");
static_assert(sizeof(VPR_ADDR_T) == 28, "VPR_ADDR_T is 28 bytes");
#endif

/* An address taken apart. */
typedef struct {
    VPR_INT32 iAf;
    union {
        VPR_UINT32 nAddr4; /* network order */
        VPR_UINT8 nAddr6[16];
    } ADDR;
    VPR_UINT16 nPort; /* host order */
    VPR_UINT16 nReserved;
} VPR_ADDR_EXP_T;

#ifdef __cplusplus
static_assert(sizeof(VPR_ADDR_EXP_T) == 24, "VPR_ADDR_EXP_T is 24 bytes");
#endif

/* Socket status of the _WithErr calls. */
#define VPR_SOCKET_STATUS_OK 0
#define VPR_SOCKET_STATUS_ERROR (-1)
#define VPR_SOCKET_STATUS_OVERTIME (-2)
#define VPR_SOCKET_STATUS_REMOTE_CLOSED (-3)

/* Microseconds since 1970-01-01 00:00:00 UTC. */
typedef VPR_INT64 VPR_TIME_T;

/* A time taken apart. */
typedef struct VPR_TIME_EXP_S {
    VPR_INT32 tm_usec;
    VPR_INT32 tm_sec;
    VPR_INT32 tm_min;
    VPR_INT32 tm_hour;
    VPR_INT32 tm_mday;
    VPR_INT32 tm_mon;
    VPR_INT32 tm_year;
    VPR_INT32 tm_wday;
    VPR_INT32 tm_yday;
    VPR_INT32 tm_isdst;
    VPR_INT32 tm_gmtoff;
} VPR_TIME_EXP_T;

typedef struct {
    VPR_UINT32 Data1;
    VPR_UINT16 Data2;
    VPR_UINT16 Data3;
    VPR_UINT8 Data4[8];
} VPR_GUID;

#ifdef __cplusplus
}
#endif

#endif
