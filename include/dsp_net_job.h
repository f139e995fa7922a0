/* The network job a DSP core runs: the byte layout of the job record inside a network
 * instance and of the records it leads to, as the engine writes them and the DSP firmware reads
 * them by physical address. Address pairs are {physical, virtual} words. */
#ifndef DSP_NET_JOB_H
#define DSP_NET_JOB_H

/* Job record (2,972 bytes) at offset 292 of the instance. */
#define DSP_NET_JOB_OFFSET 292u
#define DSP_NET_JOB_BYTES 2972u
#define DSP_NET_JOB_HANDLE 0u       /* pair of the instance */
#define DSP_NET_JOB_INPUT 8u        /* copy of the 768-byte process record */
#define DSP_NET_JOB_INPUT_SIZE 776u /* 768 */
#define DSP_NET_JOB_OUTPUT_COUNT 780u
#define DSP_NET_JOB_OUTPUTS 784u      /* 64-byte output blobs; the data's virtual address at +44 */
#define DSP_NET_JOB_OUTPUT_SIZE 2956u /* 2,176: bytes from the count to here */
#define DSP_NET_JOB_RESULT 2960u      /* in: state index; out: result of the run */
#define DSP_NET_JOB_FIRST 2964u
#define DSP_NET_JOB_LAST 2968u
#define DSP_NET_JOB_OUTPUT_AREA_BYTES 2176u
#define DSP_NET_JOB_MAX_OUTPUTS 33u /* 64-byte blobs that fit the output area after the count */

/* Instance words the firmware reads. */
#define DSP_NET_HANDLE_BATCHES 12u /* batch count of the creation record */
#define DSP_NET_HANDLE_STATES 264u /* pair of the per-batch states */

/* Per-batch state. */
#define DSP_NET_STATE_BYTES 191724u
#define DSP_NET_STATE_RUN_COUNT 128u
#define DSP_NET_STATE_START 228u /* time stamps of the whole run */
#define DSP_NET_STATE_END 232u
#define DSP_NET_STATE_RUNS 2284u
#define DSP_NET_RUN_BYTES 740u

/* Run record of one layer. */
#define DSP_NET_RUN_TYPE 348u
#define DSP_NET_RUN_INPUT_COUNT 396u
#define DSP_NET_RUN_INPUTS 432u /* input data pairs */
#define DSP_NET_RUN_INPUT_BYTES 496u
#define DSP_NET_RUN_OUTPUT 696u /* output data pair */
#define DSP_NET_RUN_OUTPUT_BYTES 704u
#define DSP_NET_RUN_OUTPUT_RECORD 708u /* pair of the 64-byte output blob record */
#define DSP_NET_RUN_NET_OUTPUT 716u
#define DSP_NET_RUN_LAYER 724u /* pair of the layer record */
#define DSP_NET_RUN_START 732u /* time stamps of the layer's last run, microseconds */
#define DSP_NET_RUN_END 736u

#endif
