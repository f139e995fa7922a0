// Platform memory calls: pool blocks from the emulated shared memory, system blocks from
// the heap.
#include "plt_mem.h"

#include <cstring>

#include "shared_memory.h"
#include "system_heap.h"

extern "C" int32_t plt_mem_init(uint32_t /*flag*/)
{
    return 0;
}

extern "C" int32_t plt_mem_alloc(PLT_MEM_INFO* info)
{
    if (info == nullptr)
        return PLT_ERR_NULL_PTR;
    if (info->allocType == PLT_MEM_TYPE_SYSTEM) {
        void* block = nullptr;
        const int32_t ret = plt::SystemHeap::instance().allocate(info->size, info->alignment, &block);
        if (ret != 0)
            return ret;
        info->pPhyAddr = block;
        info->pVirAddr = block;
        return 0;
    }
    if (info->allocType != PLT_MEM_TYPE_POOL)
        return PLT_ERR_BAD_PARAM;

    plt::PoolBlock block{};
    const int32_t ret = plt::SharedMemory::instance().allocate(info->poolId, info->size, info->alignment, info->name,
                                                               ::strnlen(info->name, sizeof info->name), block);
    if (ret != 0)
        return ret;
    info->pPhyAddr = reinterpret_cast<void*>(block.phys);
    info->pVirAddr = block.virt;
    info->blockId = block.blockId;
    return 0;
}

extern "C" int32_t plt_mem_free(PLT_MEM_INFO* info)
{
    if (info == nullptr)
        return PLT_ERR_NULL_PTR;
    if (info->allocType == PLT_MEM_TYPE_SYSTEM)
        return plt::SystemHeap::instance().release(info->pVirAddr);
    if (info->allocType != PLT_MEM_TYPE_POOL)
        return PLT_ERR_BAD_PARAM;
    return plt::SharedMemory::instance().release(info->pVirAddr, reinterpret_cast<uintptr_t>(info->pPhyAddr),
                                                 info->blockId);
}
