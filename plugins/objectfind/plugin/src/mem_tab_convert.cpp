/* The MEM_TAB to DSP_VCA_MEM_TAB conversion of the plugin's channels. */
#include "mem_tab_convert.h"

#include <cstring>

#include "vezlog.h"

// Works in two passes over the table: the first turns each request into an allocation entry, the
// second, reached only when the allocator returned 0, copies the virtual address and the low 32
// bits of the physical address back into src.
int32_t ai_memtab_alloc(DSP_VCA_MEM_TAB* dst, MEM_TAB* src, uint32_t count, const char* name, const char* source,
                        bool plainForSpace17)
{
    std::memset(dst, 0, sizeof(*dst) * count);
    for (uint32_t i = 0; i < count; ++i) {
        // An empty request keeps its zeroed entry and still counts in the table, so src and dst
        // stay matched by index.
        if (src[i].size == 0)
            continue;
        dst[i].alignment = src[i].alignment;
        // Size 100 with alignment 16 asks for 124 bytes; with alignment 0 or 1 it asks for exactly
        // 100.
        dst[i].size = src[i].alignment <= 1 ? src[i].size : src[i].size + src[i].alignment + 8;
        dst[i].space = plainForSpace17 && src[i].space == 17 ? DSP_VCA_MEM_SPACE_UNCACHED : DSP_VCA_MEM_SPACE_CACHED;
        if (plainForSpace17)
            AI_LOG(3, source, "i:%d,alignment:%d,size:%d,space:%d %d", static_cast<int>(i),
                   static_cast<int>(dst[i].alignment), static_cast<int>(dst[i].size), static_cast<int>(src[i].space),
                   static_cast<int>(dst[i].space));
        else
            AI_LOG(3, source, "i:%d,alignment:%d,size:%d", static_cast<int>(i), static_cast<int>(dst[i].alignment),
                   static_cast<int>(dst[i].size));
    }
    const int32_t rc = DspVcaAllocMemTab(dst, count, name);
    if (rc != 0) {
        AI_LOG(5, source, "DspVcaAllocMemTab error 0x%x", static_cast<unsigned>(rc));
        return rc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (src[i].size == 0)
            continue;
        src[i].base = dst[i].pVirAddr;
        src[i].reserved = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst[i].pPhyAddr));
    }
    return 0;
}
