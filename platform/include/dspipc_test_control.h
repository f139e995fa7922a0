/* Test controls of the DSP and IPC stand-in: injected failures, reset between tests, and
 * what the emulated DSP cores were started with and saw. Not part of the device library. */
#ifndef DSPIPC_TEST_CONTROL_H
#define DSPIPC_TEST_CONTROL_H

#include <stdint.h>

#include "vendor_dsp.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    DSPIPC_FAULT_IPC_INIT = 0, /* nvt_ipc_init fails */
    DSPIPC_FAULT_DSP_INIT,     /* vendor_dsp_init fails */
    DSPIPC_FAULT_IS_RUNNING,   /* vendor_dsp_is_running fails */
    DSPIPC_FAULT_DSP_OPEN,     /* vendor_dsp_open fails */
    DSPIPC_FAULT_MSG_GET,      /* nvt_ipc_msg_get fails */
    DSPIPC_FAULT_SEND,         /* nvt_ipc_msg_snd fails */
    DSPIPC_FAULT_RECEIVE,      /* nvt_ipc_msg_rcv fails at once */
    DSPIPC_FAULT_NO_ANSWER,    /* the cores take messages and hold their answers back;
                                  switching it off sends the held answers late */
    DSPIPC_FAULT_COUNT
} DSPIPC_FAULT;

/* Switches an injected failure on (non-zero) or off. */
void dspipc_test_set_fault(DSPIPC_FAULT fault, int32_t enabled);
/* Stops the cores, drops every queue and answer, clears faults and counters, closes drivers. */
void dspipc_test_reset(void);

/* The start record a core was opened with: 0, or -1 when the core does not run. */
int32_t dspipc_test_boot_record(uint32_t dspId, VENDOR_DSP_OPEN_PARAM* record);

/* What the emulated firmware does with a message {8, 6, job record address, 0, 0, 0}: it
 * reads the 20-byte job record {handle, input, input size, output, output size} (physical
 * addresses) and answers {8, 6, job record address, result, IPC core id}. */
#define DSPIPC_RESULT_OK 0
#define DSPIPC_RESULT_BAD_MESSAGE (-1) /* not a job message */
#define DSPIPC_RESULT_BAD_ADDRESS (-2) /* the record, or a range it names, is not DSP-visible memory */

typedef struct {
    uint32_t messages;      /* messages the cores took */
    uint32_t answers;       /* answers they sent */
    uint32_t lastCoreId;    /* IPC id of the core that took the last message */
    uint32_t lastJob;       /* job record address of the last message */
    uint32_t lastRecord[5]; /* the job record as the core read it (zero when unreadable) */
    int32_t lastResult;     /* result of the last message */
} DSPIPC_STATS;

void dspipc_test_stats(DSPIPC_STATS* stats);

/* Network jobs. A message may also name a network job record (dsp_net_job.h), recognised by its
 * instance address: record word 0 + 292 is the record's own address. The firmware follows the
 * instance, the per-batch state the record's index names and the run records of layers first to
 * last, each {pa, va} pair of which must name the same DSP-visible memory (else the result is
 * DSPIPC_RESULT_BAD_ADDRESS; an index or layer range outside the state gives
 * DSPIPC_RESULT_BAD_JOB). Each layer runs its type's executor, stamps its start and end words,
 * and the run stamps the state's; then the network outputs (run records with the output flag,
 * in record order) are written as 64-byte blobs with the data's virtual address at +44, the
 * count and the result word are set and the core answers. */
#define DSPIPC_RESULT_BAD_JOB (-3)

/* Runs one layer: l its index, run its 740-byte run record (virtual view). 0 or a result code,
 * which ends the job with it. */
typedef int32_t (*DSPIPC_LAYER_EXECUTOR)(uint32_t l, uint8_t* run, void* user);
/* The executor of a layer type (NULL: the default, which fills the output with
 * dspipc_default_pattern(l, first byte of input 0, k) for byte k). */
void dspipc_test_set_executor(uint32_t layerType, DSPIPC_LAYER_EXECUTOR executor, void* user);
static inline uint8_t dspipc_default_pattern(uint32_t l, uint8_t seed, uint32_t k)
{
    return (uint8_t)(l * 29u + seed + k);
}
/* The result word every network job ends with (0: none injected). */
void dspipc_test_set_net_result(int32_t result);
/* The output count written into the job record (-1: the real count). */
void dspipc_test_set_output_count(int32_t count);

typedef struct {
    uint32_t coreId; /* IPC id of the core that ran it */
    uint32_t job;    /* job record address */
    uint32_t state;  /* state index */
    uint32_t first, last;
    int32_t result;
} DSPIPC_NET_JOB;
/* Network jobs run so far; copies the first max of them. */
uint32_t dspipc_test_net_jobs(DSPIPC_NET_JOB* jobs, uint32_t max);
/* The virtual view of DSP-visible memory, or NULL. */
void* dspipc_test_view(uint32_t phys, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
