/* Neural-engine path: sizing, creation and process dispatch of networks compiled for the
 * vendor_ai library, the slot table, and the cache maintenance choice. */
#ifndef NT_CNN_HW_H
#define NT_CNN_HW_H

#include <pthread.h>
#include <stdint.h>

#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NT_CNN_HW_SLOTS 128
#define NT_CNN_HW_OUTPUT_RECORD 272u
#define NT_CNN_HW_MAX_OUTPUT_LAYERS 32u
#define NT_CNN_HW_OUTPUT_TABLE_BYTES 8704u
#define NT_CNN_HW_OUTPUT_AREA_BYTES 2176u
#define NT_CNN_HW_SCRATCH_BYTES 8704u

/* 0 free, 1 taken; the index is the network id of every vendor_ai call. */
extern int g_hw_net_id[NT_CNN_HW_SLOTS];
extern pthread_mutex_t NT_CNN_HW_SLOT_MUTEX;

/* 1 when the 21-byte tag at the blob start is one of the two neural-engine tags. */
int32_t NT_CNN_HW_IsHwTag(const void* blob);

int32_t NT_CNN_GetMemSize_9832x_ctool(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_TAB* tab);
int32_t NT_CNN_Create_9832x_ctool(NT_CNN_CREATE_PARAM* param, NT_CNN_MEM_TAB* tab, NT_CNN_HANDLE** out);
int32_t NT_CNN_Process_9832x_ctool(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, uint32_t inSize,
                                   NT_CNN_PROC_OUTPUT* out, uint32_t outSize);

/* Job record of one neural-engine inference (68 bytes, zero-filled, on the caller's stack);
 * word 0 receives the result of a queued job. */
typedef struct NT_CNN_HW_JOB {
    int32_t result;
    NT_CNN_HANDLE* handle;
    NT_CNN_PROC_PARAM* in;
    uint32_t inSize;
    NT_CNN_PROC_OUTPUT* out;
    uint32_t outSize;
    uint32_t reserved[11];
} NT_CNN_HW_JOB;
VEZ_DEVICE_ASSERT(sizeof(NT_CNN_HW_JOB) == 68, "NT_CNN_HW_JOB is 68 bytes");

/* The job body of a neural-engine run (inline, or on a queue worker): 0 or an error code. */
int32_t NT_CNN_Proc_HwNet(NT_CNN_HW_JOB* job);

/* Queued jobs: the process callback the hardware queue manager's worker runs (only hardware
 * unit 0 runs neural-engine jobs; another unit stores 0x86211188), the completion callback
 * that posts the caller's semaphore, and the caller's wait on it. */
void NT_CNN_Proc_Scheduler(uint32_t user, uint32_t hwUnit, NT_CNN_HW_JOB* job);
void NT_CNN_SemPost(void* semaphore);
int32_t NT_CNN_SemWait(void* semaphore);

/* Gives back a network slot (under the slot mutex). */
void NT_CNN_HW_ReleaseSlot(int32_t slot);

/* Makes [va, va + size) coherent for the other processors by the call that the processor
 * count selects: 1 the HDAL flush, 2 the vendor_ai sync. 0, or -1 for another count. */
int32_t NT_CNN_HW_CacheSync(int32_t processors, void* va, uint32_t size);

/* Cache maintenance of the DSP path, chosen afresh at every call: the flush's or sync's result,
 * or 0 (nothing done) for a processor count other than 1 or 2. */
int32_t NT_CNN_DSP_CacheFlush(void* va, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
