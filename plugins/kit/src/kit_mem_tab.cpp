/* MEM_TAB to framework memory-table conversion of the plugin kit. */
#include "kit_mem_tab.h"

#include <cstring>

#include "address_word.h"
#include "vezlog.h"

namespace plugin_kit {

namespace {

// Allocates the filled table and writes the addresses back into the request.
int32_t allocAndHandBack(DSP_VCA_MEM_TAB* dst, MEM_TAB* src, uint32_t count, const char* name, const char* source)
{
    // On failure the request stays as it came in: addresses are written back only once the table
    // is allocated.
    const int32_t rc = DspVcaAllocMemTab(dst, count, name);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "DspVcaAllocMemTab error 0x%x", static_cast<unsigned>(rc));
        return rc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // An empty entry asked for no memory, so its base and reserved keep the caller's values.
        if (src[i].size == 0)
            continue;
        src[i].base = dst[i].pVirAddr;
        // The physical address goes back as a word in reserved, beside the virtual one in base.
        src[i].reserved = vez::addressWord(dst[i].pPhyAddr);
    }
    return 0;
}

} // namespace

int32_t allocMemTab(DSP_VCA_MEM_TAB* dst, MEM_TAB* src, uint32_t count, const char* name, const char* source,
                    MemSpaces spaces)
{
    const bool plainAsked = spaces == MemSpaces::PlainAsked;
    // The clearing leaves skipped entries at size 0, whatever the caller's table held before.
    std::memset(dst, 0, sizeof(*dst) * count);
    for (uint32_t i = 0; i < count; ++i) {
        if (src[i].size == 0)
            continue;
        dst[i].alignment = src[i].alignment;
        // An alignment of 0 or 1 gets no padding; otherwise the size grows by the alignment plus
        // 8, so 100 bytes at alignment 64 become 100 + 64 + 8 = 172.
        dst[i].size = src[i].alignment <= 1 ? src[i].size : src[i].size + src[i].alignment + 8;
        // A request for plain space counts only with PlainAsked; under AllCached the same entry is
        // placed in cached memory.
        dst[i].space =
            plainAsked && src[i].space == kMemTabSpacePlain ? DSP_VCA_MEM_SPACE_UNCACHED : DSP_VCA_MEM_SPACE_CACHED;
        if (plainAsked)
            AI_LOG(VEZLOG_LEVEL_INFO, source, "i:%d,alignment:%d,size:%d,space:%d %d", static_cast<int>(i),
                   static_cast<int>(dst[i].alignment), static_cast<int>(dst[i].size), static_cast<int>(src[i].space),
                   static_cast<int>(dst[i].space));
        else
            AI_LOG(VEZLOG_LEVEL_INFO, source, "i:%d,alignment:%d,size:%d", static_cast<int>(i),
                   static_cast<int>(dst[i].alignment), static_cast<int>(dst[i].size));
    }
    return allocAndHandBack(dst, src, count, name, source);
}

int32_t allocFaceMemTab(DSP_VCA_MEM_TAB* dst, MEM_TAB* src, uint32_t count, const char* name, const char* source)
{
    std::memset(dst, 0, sizeof(*dst) * count);
    // One decision for the whole table, taken from entry 0 even when that entry is empty; the
    // count test keeps src[0] from being read in an empty table. With a first alignment of 1, an
    // entry of alignment 64 gets no padding either.
    const bool padded = count != 0 && src[0].alignment > 1;
    for (uint32_t i = 0; i < count; ++i) {
        if (src[i].size == 0)
            continue;
        dst[i].alignment = src[i].alignment;
        dst[i].size = padded ? src[i].size + src[i].alignment + 8 : src[i].size;
        dst[i].space = src[i].space == kMemTabSpacePlain ? DSP_VCA_MEM_SPACE_UNCACHED : DSP_VCA_MEM_SPACE_CACHED;
        AI_LOG(VEZLOG_LEVEL_ERROR, source, "i:%d,space:%d,alignment:%d,attrs:%d,size:%d,plat:%d", static_cast<int>(i),
               static_cast<int>(src[i].space), static_cast<int>(src[i].alignment), static_cast<int>(src[i].attrs),
               static_cast<int>(src[i].size), static_cast<int>(src[i].plat));
    }
    return allocAndHandBack(dst, src, count, name, source);
}

} // namespace plugin_kit
