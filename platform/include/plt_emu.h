/* Emulated shared memory behind the platform stand-ins: one region whose physical and
 * virtual addresses differ by a constant offset. Physical addresses are real addresses of
 * the process too, reserved without access, so a physical address used as a virtual one
 * faults at once. The region is reserved on first use, sized to the pool layout. */
#ifndef PLT_EMU_H
#define PLT_EMU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The virtual address of [phys, phys + length) (length 0 counts as 1), or NULL when the
 * range is not wholly inside the region. */
void* plt_emu_phys_to_virt(uintptr_t phys, size_t length);
/* The same for the chip's reserved DSP range (physical 0xC000000, 4 MiB), which lies
 * outside the region; NULL when the range is not wholly inside it. */
void* plt_emu_reserved_phys_to_virt(uintptr_t phys, size_t length);
/* The physical address of [virt, virt + length), or 0 when it is not wholly inside. */
uintptr_t plt_emu_virt_to_phys(const void* virt, size_t length);
/* Reserves the region if needed and reports it; -1 when it cannot be reserved. */
int32_t plt_emu_region(uintptr_t* physBase, void** virtBase, size_t* size);
/* The pool id of the live pool block holding virt, or -1. */
int32_t plt_emu_pool_of(const void* virt);

typedef struct {
    uint32_t poolBlocks;   /* live pool blocks */
    uint32_t systemBlocks; /* live system (heap) blocks */
    uint64_t poolBytes;
    uint64_t systemBytes;
} PLT_EMU_MEM_STATS;
void plt_emu_mem_stats(PLT_EMU_MEM_STATS* stats);

#ifdef __cplusplus
}
#endif

#endif
