// Translation and bookkeeping calls other stand-ins and tests use.
#include "plt_emu.h"

#include "shared_memory.h"
#include "system_heap.h"

// Gives C callers access to the shared memory and system heap singletons. Address translation and
// pool lookup are passed straight through, with the range checks left to the shared memory. The
// region and statistics calls gather several values and copy them out.
extern "C" void* plt_emu_phys_to_virt(uintptr_t phys, size_t length)
{
    return plt::SharedMemory::instance().physToVirt(phys, length);
}

extern "C" uintptr_t plt_emu_virt_to_phys(const void* virt, size_t length)
{
    return plt::SharedMemory::instance().virtToPhys(virt, length);
}

extern "C" int32_t plt_emu_region(uintptr_t* physBase, void** virtBase, size_t* size)
{
    uintptr_t phys = 0;
    void* virt = nullptr;
    size_t bytes = 0;
    // Collected in locals first, so the caller's outputs stay untouched on failure.
    if (!plt::SharedMemory::instance().region(phys, virt, bytes))
        return -1;
    if (physBase != nullptr)
        *physBase = phys;
    if (virtBase != nullptr)
        *virtBase = virt;
    if (size != nullptr)
        *size = bytes;
    return 0;
}

extern "C" int32_t plt_emu_pool_of(const void* virt)
{
    return plt::SharedMemory::instance().poolOf(virt);
}

extern "C" void plt_emu_mem_stats(PLT_EMU_MEM_STATS* stats)
{
    if (stats == nullptr)
        return;
    // One call yields both pool figures; the initializer below alternates pool and heap values and
    // depends on the field order of the struct.
    const plt::PoolStats pool = plt::SharedMemory::instance().stats();
    auto& heap = plt::SystemHeap::instance();
    *stats = {pool.blocks, heap.liveBlocks(), pool.bytes, heap.liveBytes()};
}
