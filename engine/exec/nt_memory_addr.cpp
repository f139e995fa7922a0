// Physical and virtual addresses of shared memory, through the platform's memory query.
#include "hd_common.h"
#include "nt_memory.h"

extern "C" {
// Added to a physical address by NT_MEMORY_Pa2Va; while it is zero, the address comes back
// unchanged.
int32_t g_addr_offset = 0;
}

extern "C" uint32_t NT_MEMORY_Va2Pa(const void* va)
{
    if (va == nullptr)
        return 0;
    HD_COMMON_MEM_VIRT_INFO info{};
    info.va = const_cast<void*>(va);
    // When the query fails, the low 32 bits of the virtual address stand in for the physical one.
    if (hd_common_mem_get(HD_COMMON_MEM_QUERY_VIRT_INFO, &info) != HD_OK)
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va));
    return info.pa;
}

extern "C" int32_t NT_MEMORY_ConfigAddr(uint32_t* pair, const void* va)
{
    // A null address gives a pair of zeros.
    pair[0] = NT_MEMORY_Va2Pa(va);
    pair[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va));
    return 0;
}

extern "C" int32_t NT_MEMORY_Pa2Va(uint32_t* out, uint32_t pa)
{
    *out = pa + static_cast<uint32_t>(g_addr_offset);
    return 0;
}
