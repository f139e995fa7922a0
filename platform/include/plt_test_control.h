/* Test controls of the platform memory stand-in: cache flush bookkeeping, a planned allocation
 * failure, the live blocks of a name and the processor count. Not part of the platform. */
#ifndef PLT_TEST_CONTROL_H
#define PLT_TEST_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the flush log and the planned failures and drops the processor-count override. */
void plt_test_reset(void);
/* hd_common_mem_flush_cache calls so far (refused ones included). */
uint32_t plt_test_flush_count(void);
/* The index-th flushed range (up to 256 kept); -1 past the end. */
int32_t plt_test_flush_at(uint32_t index, uintptr_t* va, uint32_t* size);
/* The next hd_common_mem_flush_cache call fails with HD_ERR_NG. */
void plt_test_fail_next_flush(void);
/* The next pool allocation named `name` fails as if the pool were used up (PLT_ERR_NO_MEMORY);
 * null or "" plans none. */
void plt_test_fail_next_alloc_named(const char* name);
/* The live pool blocks allocated under `name`. */
uint32_t plt_test_blocks_named(const char* name);
/* The count get_nprocs reports from now on; 0 goes back to the setting AI_EMU_NPROCS, or 1. */
void plt_test_set_nprocs(int32_t count);

#ifdef __cplusplus
}
#endif

#endif
