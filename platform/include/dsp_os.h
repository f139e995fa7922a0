/* OS service layer (stand-in over POSIX threads): task registry, semaphores, mutexes,
 * clocks, dates and sleeping. Every call returns 0 for success unless said otherwise. */
#ifndef DSP_OS_H
#define DSP_OS_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DSP_OS_WAIT_FOREVER (-1)

typedef void* (*DSP_TASK_ENTRY)(void* arg);

/* Hands the registry the table it keeps its tasks in (NULL: keep them internally only). */
int DspTskDbgInit(DSP_VCA_TASK_STATUS* table);
/* Starts a detached task at once with its argument; a name longer than 15 characters is cut
 * for the thread (the registry keeps up to 31). The task's registry index goes to *taskId. */
int DspTskDbgCreate(uint32_t* taskId, int32_t priority, uint32_t stackSize, DSP_TASK_ENTRY entry, void* arg,
                    const char* name);
/* The registry index of the calling task, registering it under name/chan when unknown; -1 on failure. */
int32_t DspTskDbgGetTskIdx(const char* name, uint32_t chan, uint32_t flag);
/* Marks a registered task as no longer alive. */
int DspTskDbgSetTskInv(int32_t idx);
/* Counts one job done by the registered task idx (the second word is not used). */
int DspTskDbgCommitJob(int32_t idx, uint32_t flag);

int DspSemCreate(sem_t* sem, uint32_t initial);
/* timeoutMs: DSP_OS_WAIT_FOREVER, 0 to try once, else a limit; -1 on time-out or error. */
int DspSemPend(sem_t* sem, int32_t timeoutMs);
int DspSemPost(sem_t* sem);

int DspMutexCreate(pthread_mutex_t* mutex);
int DspMutexPend(pthread_mutex_t* mutex, int32_t timeoutMs);
int DspMutexPost(pthread_mutex_t* mutex);

/* Monotonic milliseconds, wrapping at 2^32. */
uint32_t DspTimerGetMs(void);
/* Local date and time. */
int DspGetDateTime(DSP_VCA_DATE_TIME* dateTime);
/* Names the calling thread (cut to the 15 characters Linux keeps). */
int DspSetThreadName(const char* name);
/* The OS layer's build date and time. */
int DspMkBuildDate(DSP_VCA_DATE_TIME* dateTime);
void DspTaskSleepMs(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
