/* Test controls of the vendor_ai stand-in. Not part of vendor_ai. */
#ifndef VENDOR_AI_TEST_CONTROL_H
#define VENDOR_AI_TEST_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VENDOR_AI_CALL_KDRV_VERSION,
    VENDOR_AI_CALL_KFLOW_VERSION,
    VENDOR_AI_CALL_OUTPUT_INFO_SIZE,
    VENDOR_AI_CALL_CAL_SIZE,
    VENDOR_AI_CALL_NET_INFO,
    VENDOR_AI_CALL_OUTPUT_LAYER_INFO,
    VENDOR_AI_CALL_GEN_INIT,
    VENDOR_AI_CALL_GEN_UNINIT,
    VENDOR_AI_CALL_ENG_INIT,
    VENDOR_AI_CALL_ENG_UNINIT,
    VENDOR_AI_CALL_CACHE_SYNC,
    VENDOR_AI_CALL_SET_USR_INFO,
    VENDOR_AI_CALL_PROC_NET,
    VENDOR_AI_CALL_GET_LAYER_MEM,
    VENDOR_AI_CALL_TRANSFORM_FLOAT,
    VENDOR_AI_CALL_KINDS
} VENDOR_AI_CALL;

/* The library's CPU routines, as logged. */
typedef enum {
    VENDOR_AI_CPU_SCALESHIFT,
    VENDOR_AI_CPU_ELT,
    VENDOR_AI_CPU_POOL,
    VENDOR_AI_CPU_SLICE,
    VENDOR_AI_CPU_CONCAT,
} VENDOR_AI_CPU_ROUTINE;

/* One call of a CPU routine: its arguments in order, pointers as addresses. */
typedef struct {
    VENDOR_AI_CPU_ROUTINE routine;
    uintptr_t args[10];
} VENDOR_AI_CPU_CALL;

/* Slot state bits. */
#define VENDOR_AI_SLOT_LOADED 1u /* net_gen_init done */
#define VENDOR_AI_SLOT_ENGINE 2u /* eng_init done */

/* Back to the start: default versions "01.12" / "02.13", no failures, no counts, free slots,
 * empty logs. */
void vendor_ai_test_reset(void);
/* Version texts from now on (NULL keeps one). */
void vendor_ai_test_set_versions(const char* kdrv, const char* kflow);
/* The next count calls of that kind fail. */
void vendor_ai_test_fail_next(VENDOR_AI_CALL call, uint32_t count);
uint32_t vendor_ai_test_call_count(VENDOR_AI_CALL call);
/* The kinds of all calls in order (up to 8,192 kept): the index-th, or -1. */
int32_t vendor_ai_test_call_at(uint32_t index);
uint32_t vendor_ai_test_call_log_length(void);
uint32_t vendor_ai_test_slot_state(uint32_t netId);
/* The memory a loaded slot was given. */
int32_t vendor_ai_test_slot_mem(uint32_t netId, void* mem /* VENDOR_AIS_NET_MEM */);
/* Ranges given to vendor_common_mem_cache_sync_all, in order (up to 256 kept). */
uint32_t vendor_ai_test_sync_count(void);
int32_t vendor_ai_test_sync_at(uint32_t index, uintptr_t* va, uint32_t* size);
/* Calls of the CPU routines in order (up to 1,024 kept): 0, or -1 past the end. */
uint32_t vendor_ai_test_cpu_call_count(void);
int32_t vendor_ai_test_cpu_call_at(uint32_t index, VENDOR_AI_CPU_CALL* call);
/* The next count calls of the CPU routines fail (-1). */
void vendor_ai_test_cpu_fail_next(uint32_t count);
/* Why the last refused call was refused ("" when none). */
const char* vendor_ai_test_last_refusal(void);

#ifdef __cplusplus
}
#endif

#endif
