/* Mutex, thread, time and block-allocator services of the dsputil library. */
#ifndef DSPUTIL_SYS_H
#define DSPUTIL_SYS_H

#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Locks: a plain non-recursive mutex; the count and the timeout are ignored. */
int32_t DspVcaSemCreate(DSP_VCA_SEM_IDX* sem, uint32_t initialCount);
int32_t DspVcaSemPend(DSP_VCA_SEM_IDX* sem, int32_t timeout);
void DspVcaSemPost(DSP_VCA_SEM_IDX* sem);
/* Takes the lock only when it is free at once: 0 taken, -1 not (held, by this thread too). */
int32_t DspVcaSemTryPend(DSP_VCA_SEM_IDX* sem);

/* The host's result function on this thread. The public interface marks the thread, with the
 * processing channel the result is for, while it runs a host's result function (a mark set
 * inside another is put back when the inner one ends). A call the host makes from there must
 * never wait for what may itself wait for that function to return: the service's layers ask
 * here, and there they take a lock only when it is free at once and wait for no room. */
void DspVcaHostCallbackEnter(uint32_t procChan, int32_t* pSaved);
void DspVcaHostCallbackLeave(int32_t saved);
/* 1 when this thread runs a host's result function (its processing channel in *pProcChan when
 * that is not null), else 0. */
int32_t DspVcaInHostCallback(uint32_t* pProcChan);

typedef void* (*DSP_VCA_THREAD_ENTRY)(void* arg);
int32_t DspVcaThreadCreate(DSP_VCA_THREAD_ENTRY entry, int32_t priority, uint32_t stackSize, const char* taskName,
                           void* arg);
void DspVcaTaskSleep(uint32_t microseconds);
uint32_t DspVcaGetMs(void);
void ai_util_getBuildDate(DSP_VCA_DATE_TIME* date);
void ai_util_convertAbsTime(DSP_VCA_DATE_TIME t, uint32_t* seconds, uint32_t* milliseconds);

/* Block allocator over one caller buffer (the pool handle is the buffer's address). */
#define AI_MEM_BLOCK_HEADER_SIZE 22448
#define AI_MEM_BLOCK_RECORDS 800
typedef struct AI_MEM_BLOCK {
    void* pAddr; /* aligned block address */
    struct AI_MEM_BLOCK* prev;
    struct AI_MEM_BLOCK* next;
    uint32_t bUsed;
    uint32_t size; /* including the alignment gap */
    void* pRawStart;
} AI_MEM_BLOCK;
VEZ_DEVICE_ASSERT(sizeof(AI_MEM_BLOCK) == 24, "a block record is 24 bytes");

int32_t ai_util_memBockInit(void** pool, void* buffer, uint32_t size);
AI_MEM_BLOCK* ai_util_memBlockAlloc(void* pool, uint32_t size, uint32_t alignment);
int32_t ai_util_memBlockFree(void* pool, AI_MEM_BLOCK* block);
int32_t ai_util_memBlockGetFreeSize(void* pool);
int32_t ai_util_memBlockGetAllocSize(void* pool);

#ifdef __cplusplus
}
#endif

#endif
