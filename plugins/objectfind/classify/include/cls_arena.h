/* The carving arena of the classification and DLA libraries: bump allocation over one
 * MEM_TAB entry of caller memory; nothing is given back. */
#ifndef CLS_ARENA_H
#define CLS_ARENA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uintptr_t start;
    uintptr_t last; /* address of the last usable byte */
    uintptr_t cursor;
} CLS_MEM_ARENA;

/* Lays an arena over `size` bytes at `base`. */
void DLA_init_arena(CLS_MEM_ARENA* arena, void* base, uint32_t size);
/* Carves `length` bytes at the next multiple of `alignment` (a power of two), cleared when
 * `zero`; null when the arena has no room. */
void* DLA_alloc_buffer(CLS_MEM_ARENA* arena, uint32_t length, uint32_t alignment, int zero);

#ifdef __cplusplus
}
#endif

#endif
