/* Platform layer: shared-memory pools (stand-in). Pool memory lives in one emulated shared
 * region whose physical and virtual addresses differ by a constant offset; system memory
 * comes from the process heap (physical address = virtual address). Every call returns 0
 * for success or a PLT_ERR_* code. */
#ifndef PLT_MEM_H
#define PLT_MEM_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLT_ERR_NULL_PTR ((int32_t)0xA0010001)
#define PLT_ERR_BAD_PARAM ((int32_t)0xA0010002)
#define PLT_ERR_NO_MEMORY ((int32_t)0xA0010003)
#define PLT_ERR_NOT_FOUND ((int32_t)0xA0010004)
#define PLT_ERR_BUSY ((int32_t)0xA0010005)
#define PLT_ERR_NOT_SUPPORTED ((int32_t)0xA0010006)

#define PLT_MEM_TYPE_SYSTEM 0u /* heap memory, not shared */
#define PLT_MEM_TYPE_POOL 1u   /* a block of a shared pool */

#define PLT_MEM_NAME_LEN 64

/* One allocation: cleared by the caller, filled in, handed to plt_mem_alloc; the same
 * record (addresses, type, pool and block word) goes back to plt_mem_free. */
typedef struct {
    void* pPhyAddr;              /* out: physical address */
    void* pVirAddr;              /* out: virtual address */
    uint32_t size;               /* bytes */
    uint32_t allocType;          /* PLT_MEM_TYPE_* */
    uint32_t alignment;          /* byte alignment (0: default) */
    char name[PLT_MEM_NAME_LEN]; /* not necessarily terminated */
    uint32_t reserved0[16];
    uint32_t bCache;  /* cached mapping wanted */
    uint32_t ddrId;   /* memory controller */
    uint32_t blockId; /* out: platform block word (pool memory) */
    uint32_t poolId;  /* pool of a pool allocation */
    uint32_t reserved1[4];
} PLT_MEM_INFO;
VEZ_DEVICE_ASSERT(sizeof(PLT_MEM_INFO) == 180, "PLT_MEM_INFO is 180 bytes");
VEZ_DEVICE_ASSERT(offsetof(PLT_MEM_INFO, size) == 8, "PLT_MEM_INFO size at 8");
VEZ_DEVICE_ASSERT(offsetof(PLT_MEM_INFO, name) == 20, "PLT_MEM_INFO name at 20");
VEZ_DEVICE_ASSERT(offsetof(PLT_MEM_INFO, bCache) == 148, "PLT_MEM_INFO bCache at 148");
VEZ_DEVICE_ASSERT(offsetof(PLT_MEM_INFO, ddrId) == 152, "PLT_MEM_INFO ddrId at 152");
VEZ_DEVICE_ASSERT(offsetof(PLT_MEM_INFO, blockId) == 156, "PLT_MEM_INFO blockId at 156");
VEZ_DEVICE_ASSERT(offsetof(PLT_MEM_INFO, poolId) == 160, "PLT_MEM_INFO poolId at 160");

/* Opens the memory driver; flag is accepted as given. */
int32_t plt_mem_init(uint32_t flag);
/* Allocates a block as the record says and fills in its addresses (and block word). */
int32_t plt_mem_alloc(PLT_MEM_INFO* info);
/* Frees a block: pool blocks are found by their virtual address, or by the physical one
 * when the virtual address is null; a non-zero block word must match the block's. */
int32_t plt_mem_free(PLT_MEM_INFO* info);

/* Maps [phyAddr, phyAddr + size) of physical memory: pool memory of the shared region, or
 * the chip's reserved DSP range (physical 0xC000000, 4 MiB). The virtual address, or NULL
 * when the range is not memory of either. flag is accepted as given. */
void* plt_mem_map(uint32_t flag, uintptr_t phyAddr, uint32_t size);
/* Gives a mapping back; PLT_ERR_NOT_FOUND for an address that plt_mem_map did not give. */
int32_t plt_mem_unmap(void* virAddr, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
