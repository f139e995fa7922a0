// Address pairs without the platform's memory query, for the native sanitizer build of the pure
// code: the physical word is the (low 32 bits of the) virtual address.
#include "nt_memory.h"

extern "C" {
int32_t g_addr_offset = 0;
}

extern "C" uint32_t NT_MEMORY_Va2Pa(const void* va)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va));
}

extern "C" int32_t NT_MEMORY_ConfigAddr(uint32_t* pair, const void* va)
{
    pair[0] = NT_MEMORY_Va2Pa(va);
    pair[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va));
    return 0;
}

extern "C" int32_t NT_MEMORY_Pa2Va(uint32_t* out, uint32_t pa)
{
    *out = pa + static_cast<uint32_t>(g_addr_offset);
    return 0;
}
