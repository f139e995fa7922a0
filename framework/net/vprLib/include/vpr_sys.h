/* Portable runtime: error values, mutexes and read-write locks, small utilities and
 * forwards to reentrant C-library calls. */
#ifndef VPR_SYS_H
#define VPR_SYS_H

#include <grp.h>
#include <netdb.h>
#include <pthread.h>
#include <pwd.h>
#include <search.h>
#include <stdio.h>
#include <stdlib.h>

#include "vpr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Names the system's pthread lock types and declares the C-linkage calls other code locks, sleeps,
   formats and looks things up with. The lock names are plain typedefs, so a VPR_MUTEX_T is a
   pthread_mutex_t and follows pthread's rules on initialisation, ownership and destruction. The
   caller owns the lock objects, random states and result buffers; the functions receive pointers
   to them. The error calls fall into two groups: one pair reaches errno, while the other stores
   nothing. */
typedef pthread_mutex_t VPR_MUTEX_T;
typedef pthread_mutexattr_t VPR_MUTEXATTR_T;
typedef pthread_rwlock_t VPR_RWLOCK_T;
typedef pthread_rwlockattr_t VPR_RWLOCKATTR_T;

/* VPR_MutexCreate flag for a recursive mutex. */
#define VPR_MUTEX_RECURSIVE (-1)

/* ---- errors */
VPR_UINT32 VPR_GetLastError(void);
/* Returns 0 whatever went wrong before, as does VPR_GetLastError, which calls it. Read
   VPR_GetSystemLastError for the cause of a failure. */
VPR_UINT32 VPR_GetLastError_Inter(void);
/* Passes nErrno to VPR_SetLastError_Inter, which drops it and returns 0; errno stays as it was. */
VPR_INT32 VPR_SetLastError(VPR_UINT32 nErrno);
VPR_INT32 VPR_SetLastError_Inter(VPR_UINT32 nErrno);
/* Returns errno, which belongs to the calling thread. Read it straight after the failed call,
   because a later library call may change it. */
VPR_INT32 VPR_GetSystemLastError(void);
/* Writes errno itself, so the next VPR_GetSystemLastError on the same thread gives nError back. */
void VPR_SetSystemLastError(VPR_INT32 nError);

/* ---- mutexes and read-write locks */
VPR_INT32 VPR_MutexCreate(VPR_MUTEX_T* pMutex, VPR_INT32 nFlag);
VPR_INT32 VPR_MutexDestroy(VPR_MUTEX_T* pMutex);
VPR_INT32 VPR_MutexLock(VPR_MUTEX_T* pMutex);
VPR_INT32 VPR_MutexTryLock(VPR_MUTEX_T* pMutex);
VPR_INT32 VPR_MutexUnlock(VPR_MUTEX_T* pMutex);
/* The object is a pthread_mutexattr_t: it needs initialising before a type is set in it, and it
   may be destroyed once the mutex has been made from it. */
VPR_INT32 VPR_MutexattrInit(VPR_MUTEXATTR_T* attr);
VPR_INT32 VPR_MutexattrDestroy(VPR_MUTEXATTR_T* attr);
VPR_INT32 VPR_MutexattrSettype(VPR_MUTEXATTR_T* attr, VPR_INT32 type);
VPR_INT32 VPR_MutexattrGettype(const VPR_MUTEXATTR_T* attr, VPR_INT32* type);
VPR_INT32 VPR_MutexInit(VPR_MUTEX_T* mutex, const VPR_MUTEXATTR_T* mutex_attr);
VPR_INT32 VPR_Rwlock_Init(VPR_RWLOCK_T* rwlock, const VPR_RWLOCKATTR_T* attr);
VPR_INT32 VPR_Rwlock_Wrlock(VPR_RWLOCK_T* rwlock);
VPR_INT32 VPR_Rwlock_Trywrlock(VPR_RWLOCK_T* rwlock);
VPR_INT32 VPR_Rwlock_Rdlock(VPR_RWLOCK_T* rwlock);
VPR_INT32 VPR_Rwlock_Tryrdlock(VPR_RWLOCK_T* rwlock);
/* For the thread that holds the write lock; a reader releases with VPR_Rwlock_Rdunlock. Pthread
   itself has one unlock for both. */
VPR_INT32 VPR_Rwlock_Wrunlock(VPR_RWLOCK_T* rwlock);
VPR_INT32 VPR_Rwlock_Rdunlock(VPR_RWLOCK_T* rwlock);
VPR_INT32 VPR_Rwlock_Destroy(VPR_RWLOCK_T* rwlock);

/* ---- utilities */
void VPR_Sleep(VPR_UINT32 millisecond);
void VPR_MSleep(VPR_UINT32 millisecond);
void VPR_USleep(VPR_UINT32 nUSec);
void VPR_PauseForever(void);
VPR_INT32 VPR_Rand(void);
void VPR_Srandom(VPR_UINT32 uSeed);
VPR_INT32 VPR_Random(void);
VPR_INT32 VPR_Rand_r(unsigned int* seedp);
/* The generator's state lives in the caller's buffer, so threads with a buffer each do not disturb
   one another's sequence. */
VPR_INT32 VPR_Drand_r(struct drand48_data* buffer, double* result);
VPR_INT32 VPR_Lrand_r(struct drand48_data* buffer, long* result);
VPR_INT32 VPR_Mrand_r(struct drand48_data* buffer, long* result);
void VPR_ZeroMemory(void* mem, VPR_UINT32 len);
VPR_INT32 VPR_GetCPUNumber(void);
VPR_INT32 VPR_GetUUID(VPR_GUID* uuid);
/* "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"; len must be at least 37. */
VPR_INT32 VPR_StringFromUUID(const VPR_GUID* uuid, char* uuidString, VPR_UINT32 len);
/* The formatted length, at most size; 0 for an error or a null or empty buffer. */
VPR_INT32 VPR_Snprintf(char* str, VPR_UINT32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void* VPR_Memalign(VPR_UINT32 boundary, VPR_UINT32 size);
void VPR_Alignedfree(void* pAddr);
void VPR_Debug(const char* format);
void VPR_OutputDebugString(const char* lpOutputString);
void VPR_OutputDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* ---- forwards to the C library call of the same name */
VPR_INT32 VPR_Setenv(const char* name, const char* value, VPR_INT32 overwrite);
VPR_INT32 VPR_Unsetenv(const char* name);
/* Close the stream with VPR_Pclose and not fclose, since pclose also waits for the child process. */
FILE* VPR_Popen(const char* command, const char* type);
VPR_INT32 VPR_Pclose(FILE* stream);
VPR_INT32 VPR_Getlogin_r(char* buf, size_t bufsize);
/* The strings in grp point into buf, so buf must live as long as grp is used. A missing entry
   shows as a null *result, not as an error code; a buffer that is too small gives ERANGE. */
VPR_INT32 VPR_Getgrnam_r(const char* name, struct group* grp, char* buf, size_t buflen, struct group** result);
VPR_INT32 VPR_Getgrgid_r(gid_t gid, struct group* grp, char* buf, size_t buflen, struct group** result);
VPR_INT32 VPR_Getpwnam_r(const char* name, struct passwd* pwd, char* buf, size_t buflen, struct passwd** result);
VPR_INT32 VPR_Getpwuid_r(uid_t uid, struct passwd* pwd, char* buf, size_t buflen, struct passwd** result);
VPR_INT32 VPR_Getnetbyname_r(const char* name, struct netent* result_buf, char* buf, size_t buflen,
                             struct netent** result, int* h_errnop);
VPR_INT32 VPR_Getnetbyaddr_r(uint32_t net, int type, struct netent* result_buf, char* buf, size_t buflen,
                             struct netent** result, int* h_errnop);
VPR_INT32 VPR_Getprotobyname_r(const char* name, struct protoent* result_buf, char* buf, size_t buflen,
                               struct protoent** result);
VPR_INT32 VPR_Getprotobynumber_r(int proto, struct protoent* result_buf, char* buf, size_t buflen,
                                 struct protoent** result);
VPR_INT32 VPR_Getservbyname_r(const char* name, const char* proto, struct servent* result_buf, char* buf, size_t buflen,
                              struct servent** result);
/* The C library takes this port in network order: pass htons(80), not 80. */
VPR_INT32 VPR_Getservbyport_r(int port, const char* proto, struct servent* result_buf, char* buf, size_t buflen,
                              struct servent** result);
/* The table must have been set up with hcreate_r before the first search or entry. */
VPR_INT32 VPR_Hsearch_r(ENTRY item, ACTION action, ENTRY** retval, struct hsearch_data* htab);
VPR_INT32 VPR_Ptsname_r(int fd, char* buf, size_t buflen);
VPR_INT32 VPR_Ttyname_r(int fd, char* buf, size_t buflen);

#ifdef __cplusplus
}
#endif

#endif
