/* The message that hands a job to a DSP core and the answer that comes back: shared by the
 * framework's IPC client and the DSP firmware. The message names the job record by its
 * physical address; the core reads the record through DSP-visible memory. */
#ifndef DSP_JOB_MESSAGE_H
#define DSP_JOB_MESSAGE_H

#include <stdint.h>

#define DSP_JOB_QUEUE_NAME "DspApp" /* the IPC queue of job messages and answers */

#define DSP_JOB_COMMAND 8u        /* word 0: a job */
#define DSP_JOB_RUN_NET 6u        /* word 1: run a network */
#define DSP_JOB_MESSAGE_BYTES 24u /* { command, sub-command, job record address, 0, 0, 0 } */
#define DSP_JOB_ANSWER_BYTES 20u  /* five words, the firmware's own */
#define DSP_JOB_RECORD_BYTES 20u  /* the job record the address names */

#endif
