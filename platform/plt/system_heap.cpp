/*
 * Keeps a table from block address to requested size beside the aligned heap allocations.
 * Allocation adds an entry, release looks it up and removes it, and the byte count sums requested
 * sizes without padding. One mutex guards both.
 */
#include "system_heap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "plt_mem.h"

namespace plt {
namespace {
constexpr uint32_t kMinAlignment = 16;
constexpr uint32_t kMaxAlignment = 1u << 24;
} // namespace

SystemHeap& SystemHeap::instance()
{
    static SystemHeap heap;
    return heap;
}

int32_t SystemHeap::allocate(uint32_t size, uint32_t alignment, void** out)
{
    if (size == 0 || alignment > kMaxAlignment)
        return PLT_ERR_BAD_PARAM;
    // posix_memalign accepts only powers of two that are multiples of the pointer size; 24 becomes
    // 32 and 0 becomes 16.
    const size_t align = std::bit_ceil(std::max(alignment, kMinAlignment));
    void* block = nullptr;
    if (::posix_memalign(&block, align, size) != 0)
        return PLT_ERR_NO_MEMORY;
    std::lock_guard lock(mutex_);
    blocks_.emplace(block, size);
    liveBytes_ += size;
    *out = block;
    return 0;
}

int32_t SystemHeap::release(void* block)
{
    if (block == nullptr)
        return PLT_ERR_NULL_PTR;
    {
        std::lock_guard lock(mutex_);
        auto found = blocks_.find(block);
        if (found == blocks_.end())
            return PLT_ERR_NOT_FOUND;
        liveBytes_ -= found->second;
        // Erased before the free: a freed address could be handed to another thread, whose emplace
        // would then meet the stale entry.
        blocks_.erase(found);
    }
    std::free(block);
    return 0;
}

uint32_t SystemHeap::liveBlocks()
{
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(blocks_.size());
}

uint64_t SystemHeap::liveBytes()
{
    std::lock_guard lock(mutex_);
    return liveBytes_;
}

} // namespace plt

namespace plt {

void SystemHeap::resetForTesting()
{
    std::lock_guard lock(mutex_);
    for (const auto& [block, size] : blocks_)
        std::free(block);
    blocks_.clear();
    liveBytes_ = 0;
}

} // namespace plt
