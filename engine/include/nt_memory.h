/* Engine memory services: bump regions over caller memory and shared-memory addresses. */
#ifndef NT_MEMORY_H
#define NT_MEMORY_H

#include <stdint.h>

#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Offset that NT_MEMORY_Pa2Va adds to a physical address; 0 at load. */
extern int32_t g_addr_offset;

NT_MEMORY_BUF* NT_CNN_InitBuf(NT_MEMORY_BUF* buf, void* start, void* end, void* cursor, uint32_t alignment);
/* A block of length bytes at the cursor rounded up to the region's alignment, or NULL (region
 * unchanged) when it does not fit. The Clean forms zero the block. */
void* NT_MEMORY_AllocBufferCache(NT_MEMORY_BUF* buf, uint32_t length);
void* NT_MEMORY_AllocBufferCacheNoClean(NT_MEMORY_BUF* buf, uint32_t length);
void* NT_MEMORY_AllocBufferNoCache(NT_MEMORY_BUF* buf, uint32_t length);
void* NT_MEMORY_AllocBufferNoCacheNoClean(NT_MEMORY_BUF* buf, uint32_t length);
/* Gives back the last length bytes handed out (all of them when fewer are in use). */
void NT_MEMORY_FreeBufferCache(NT_MEMORY_BUF* buf, uint32_t length);
void NT_MEMORY_CleanBuf(NT_MEMORY_BUF* buf);

/* Physical address of a virtual one: 0 for 0, the platform's answer for shared memory, the
 * address itself otherwise. */
uint32_t NT_MEMORY_Va2Pa(const void* va);
/* pair[0] = physical, pair[1] = virtual address; 0. */
int32_t NT_MEMORY_ConfigAddr(uint32_t* pair, const void* va);
/* *out = pa + g_addr_offset; 0. */
int32_t NT_MEMORY_Pa2Va(uint32_t* out, uint32_t pa);

#ifdef __cplusplus
}
#endif

#endif
