/* Offset planner: a sorted free list of offset ranges in one virtual arena. */
#ifndef NT_CNN_MM_H
#define NT_CNN_MM_H

#include <stdint.h>

#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void NT_CNN_MM_Init(NT_CNN_MM* mm, int32_t total);
/* 0 with out = {offset, size, -1}; -21, -19 (size < 1) or -5 (no range large enough). */
int32_t NT_CNN_MM_Alloc(NT_CNN_MM* mm, int32_t size, uint32_t fromTop, NT_CNN_MM_BLOCK* out);
void NT_CNN_MM_Free(NT_CNN_MM* mm, int32_t offset, int32_t size);
/* Offset of the top range less the base: the high-water mark. */
int32_t NT_CNN_MM_MaxMemAlloced(const NT_CNN_MM* mm);

#ifdef __cplusplus
}
#endif

#endif
