// Platform memory calls: pool blocks from the emulated shared memory, system blocks from
// the heap.
#include "plt_mem.h"

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "shared_memory.h"
#include "plt_test_control.h"
#include "system_heap.h"

namespace {

// The name of the next pool allocation to refuse (empty: none).
struct PlannedFailure {
    std::mutex mutex;
    std::string name;
};

PlannedFailure& plannedFailure()
{
    static PlannedFailure planned;
    return planned;
}

// Consumes the plan on a match, so exactly one allocation is refused. The whole name has to be
// equal; a prefix does not match.
bool failsAsPlanned(const char* name, size_t nameLen)
{
    PlannedFailure& p = plannedFailure();
    std::lock_guard lock(p.mutex);
    // An empty plan is tested first, or an unnamed allocation would match it.
    if (p.name.empty() || p.name != std::string_view(name, nameLen))
        return false;
    p.name.clear();
    return true;
}

} // namespace

// Holds a single plan: a second call replaces one that has not struck yet.
extern "C" void plt_test_fail_next_alloc_named(const char* name)
{
    PlannedFailure& p = plannedFailure();
    std::lock_guard lock(p.mutex);
    p.name = name != nullptr ? name : "";
}

extern "C" uint32_t plt_test_blocks_named(const char* name)
{
    return plt::SharedMemory::instance().blocksNamed(name != nullptr ? name : "");
}

extern "C" int32_t plt_mem_init(uint32_t /*flag*/)
{
    return 0;
}

// Writes the address fields only on success. The allocation type picks the allocator, and error
// codes from either one are passed on unchanged.
extern "C" int32_t plt_mem_alloc(PLT_MEM_INFO* info)
{
    if (info == nullptr)
        return PLT_ERR_NULL_PTR;
    if (info->allocType == PLT_MEM_TYPE_SYSTEM) {
        void* block = nullptr;
        const int32_t ret = plt::SystemHeap::instance().allocate(info->size, info->alignment, &block);
        if (ret != 0)
            return ret;
        // Heap memory has no emulated physical address, so both fields carry the same pointer.
        info->pPhyAddr = block;
        info->pVirAddr = block;
        return 0;
    }
    if (info->allocType != PLT_MEM_TYPE_POOL)
        return PLT_ERR_BAD_PARAM;

    // Only pool requests can be refused by plan, and this happens before the shared memory sees
    // the request. strnlen keeps to the field even when the name fills it without a terminator.
    if (failsAsPlanned(info->name, ::strnlen(info->name, sizeof info->name)))
        return PLT_ERR_NO_MEMORY;
    plt::PoolBlock block{};
    const int32_t ret = plt::SharedMemory::instance().allocate(info->poolId, info->size, info->alignment, info->name,
                                                               ::strnlen(info->name, sizeof info->name), block);
    if (ret != 0)
        return ret;
    // An address number in pointer form; the memory is reached through pVirAddr.
    info->pPhyAddr = reinterpret_cast<void*>(block.phys);
    info->pVirAddr = block.virt;
    info->blockId = block.blockId;
    return 0;
}

// allocType must be the one used for the allocation, since it decides which allocator looks the
// block up. The record is not cleared, so it still holds the old addresses afterwards.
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
