// HDAL common memory services over the emulated shared memory.
#include "hd_common.h"

#include "shared_memory.h"

extern "C" HD_RESULT hd_common_mem_flush_cache(void* virtAddr, uint32_t size)
{
    if (virtAddr == nullptr || size == 0)
        return HD_ERR_NULL_PTR;
    // There is no cache to write back; a physical address passed by mistake is refused.
    if (plt::SharedMemory::instance().touchesPhysAlias(virtAddr, size))
        return HD_ERR_NG;
    return HD_OK;
}

extern "C" HD_RESULT hd_common_mem_get(uint32_t query, void* record)
{
    if (record == nullptr)
        return HD_ERR_NULL_PTR;
    if (query != HD_COMMON_MEM_QUERY_VIRT_INFO)
        return HD_ERR_NG;
    auto* info = static_cast<HD_COMMON_MEM_VIRT_INFO*>(record);
    const uintptr_t phys = plt::SharedMemory::instance().virtToPhys(info->va, 1);
    if (phys == 0)
        return HD_ERR_NOT_FOUND;
    info->pa = static_cast<uint32_t>(phys);
    return HD_OK;
}
