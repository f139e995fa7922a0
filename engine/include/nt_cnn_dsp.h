/* DSP execution path: the job record a DSP core reads inside the instance, the process entries
 * that fill it and send it, and the thread tables that choose the core. */
#ifndef NT_CNN_DSP_H
#define NT_CNN_DSP_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "dsp_net_job.h"
#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NT_CNN_DSP1_ID 3u
#define NT_CNN_DSP2_ID 4u
#define NT_CNN_IPC_CMD_RUN_NET 6u
#define NT_CNN_DSP_THREADS 16

/* NT_CNN_DSP_JOB (2,972 bytes) at offset 292 of the instance. */
typedef struct {
    uint32_t handle[2];                                             /* 0: {pa, va} of the instance */
    uint8_t input[768];                                             /* 8: the process record, data pairs {pa, va} */
    uint32_t inputSize;                                             /* 776: 768 */
    uint32_t outputCount;                                           /* 780 */
    uint8_t outputs[DSP_NET_JOB_OUTPUT_SIZE - DSP_NET_JOB_OUTPUTS]; /* 784: 64-byte blobs */
    uint32_t outputSize;                                            /* 2956: 2,176 */
    int32_t result;                                                 /* 2960: in the state index, out the result */
    uint32_t first;                                                 /* 2964 */
    uint32_t last;                                                  /* 2968 */
} NT_CNN_DSP_JOB;
VEZ_STATIC_ASSERT(offsetof(NT_CNN_DSP_JOB, input) == DSP_NET_JOB_INPUT, "input copy at 8");
VEZ_STATIC_ASSERT(sizeof(((NT_CNN_DSP_JOB*)0)->input) == 768, "input copy of 768 bytes");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_DSP_JOB, inputSize) == DSP_NET_JOB_INPUT_SIZE, "input size at 776");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_DSP_JOB, outputCount) == DSP_NET_JOB_OUTPUT_COUNT, "output count at 780");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_DSP_JOB, outputs) == DSP_NET_JOB_OUTPUTS, "output blobs at 784");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_DSP_JOB, outputSize) == DSP_NET_JOB_OUTPUT_SIZE, "output size at 2956");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_DSP_JOB, result) == DSP_NET_JOB_RESULT, "result word at 2960");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_DSP_JOB, first) == DSP_NET_JOB_FIRST, "first layer at 2964");
VEZ_STATIC_ASSERT(offsetof(NT_CNN_DSP_JOB, last) == DSP_NET_JOB_LAST, "last layer at 2968");
VEZ_STATIC_ASSERT(sizeof(NT_CNN_DSP_JOB) == DSP_NET_JOB_BYTES, "job record is 2,972 bytes");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, jobRecordArea) == DSP_NET_JOB_OFFSET, "job record at 292");
VEZ_DEVICE_ASSERT(sizeof(((NT_CNN_HANDLE*)0)->jobRecordArea) == DSP_NET_JOB_BYTES, "job record area");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, states) == DSP_NET_HANDLE_STATES, "state pair at 264");
VEZ_DEVICE_ASSERT(offsetof(NT_CNN_HANDLE, createParam) + offsetof(NT_CNN_CREATE_PARAM, batchCount) ==
                      DSP_NET_HANDLE_BATCHES,
                  "batch count at 12");

/* Runs the instance's network on a DSP core: checks the input against the instance, picks (and
 * if needed reconfigures) a per-batch state, sends one job and copies the outputs back. The
 * DSP's result word (0 on success) or an error code. */
int32_t NT_CNN_Process_ceva_arm_9832x_ctool(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, uint32_t inSize,
                                            NT_CNN_PROC_OUTPUT* out, uint32_t outSize);
/* The same, with every cache step an HDAL flush whatever the processor count. */
int32_t NT_CNN_Process_ceva_arm(NT_CNN_HANDLE* handle, NT_CNN_PROC_PARAM* in, uint32_t inSize, NT_CNN_PROC_OUTPUT* out,
                                uint32_t outSize);

/* Threads whose jobs go to a core, each table under its own lock. A host writes its threads'
 * ids into linux_dsp2_thread to send their jobs to the second core; the hw tables are part of
 * the interface and not used. */
extern pthread_t linux_dsp1_thread[NT_CNN_DSP_THREADS];
extern pthread_mutex_t linux_dsp1_lock;
extern pthread_t linux_dsp2_thread[NT_CNN_DSP_THREADS];
extern pthread_mutex_t linux_dsp2_lock;
extern pthread_t linux_hw1_thread[NT_CNN_DSP_THREADS];
extern pthread_mutex_t linux_hw1_lock;
extern pthread_t linux_hw2_thread[NT_CNN_DSP_THREADS];
extern pthread_mutex_t linux_hw2_lock;
extern pthread_t linux_hw3_thread[NT_CNN_DSP_THREADS];
extern pthread_mutex_t linux_hw3_lock;

#ifdef __cplusplus
}
#endif

#endif
