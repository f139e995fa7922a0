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

#ifdef __cplusplus
}
#endif

#endif
