/*
 * Hands out blocks from a single lazily mapped region whose lower half is an inaccessible alias
 * for physical addresses and whose upper half is the memory itself. Both halves use the same
 * offsets, so translation adds or subtracts regionSize_. A layout change drops the region and
 * records the pools; the next allocation or region query maps it again and gives each pool one
 * free range. A release returns its range to the pool and merges it with its neighbours. One mutex
 * guards the state, and the methods ending in Locked expect the caller to hold it.
 */
#include "shared_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "plt_mem.h"

namespace plt {
namespace {

// Without a layout from plt_common_meminit: the general pool and the DSP pool.
constexpr PoolLayout kDefaultLayout[] = {{1, 256u << 20}, {7, 4u << 20}};

// The region is a whole number of these, so that physical and virtual addresses share
// every alignment up to it.
constexpr size_t kRegionGranule = size_t{1} << 20;
constexpr uint32_t kMinAlignment = 16;

size_t pageSize()
{
    static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// Divides instead of masking, so step need not be a power of two, only non-zero. roundUp(100, 16)
// is 115 / 16 * 16 = 112.
uint64_t roundUp(uint64_t value, uint64_t step)
{
    return (value + step - 1) / step * step;
}

// With 4 KiB pages, pools of 5000 and 100 bytes take 8192 + 4096 = 12288 bytes, and the region
// becomes one granule of 1 MiB.
uint64_t layoutBytes(std::span<const PoolLayout> pools)
{
    uint64_t total = 0;
    for (const auto& pool : pools)
        total += roundUp(pool.size, pageSize());
    return roundUp(total, kRegionGranule);
}

} // namespace

SharedMemory& SharedMemory::instance()
{
    static SharedMemory memory;
    return memory;
}

SharedMemory::SharedMemory() : layout_(std::begin(kDefaultLayout), std::end(kDefaultLayout)) {}

int32_t SharedMemory::setLayout(std::span<const PoolLayout> pools)
{
    if (pools.empty())
        return PLT_ERR_BAD_PARAM;
    // allocate takes the first pool with a matching id, so a second pool with the same id could
    // never be reached.
    std::set<uint32_t> ids;
    for (const auto& pool : pools) {
        if (pool.size == 0 || !ids.insert(pool.poolId).second)
            return PLT_ERR_BAD_PARAM;
    }
    if (layoutBytes(pools) > kMaxRegionBytes)
        return PLT_ERR_BAD_PARAM;

    std::lock_guard lock(mutex_);
    if (liveBlocks_ != 0)
        return PLT_ERR_BUSY;
    releaseRegionLocked();
    layout_.assign(pools.begin(), pools.end());
    return 0;
}

void SharedMemory::resetForTesting()
{
    std::lock_guard lock(mutex_);
    releaseRegionLocked();
    layout_.assign(std::begin(kDefaultLayout), std::end(kDefaultLayout));
    nextBlockId_ = 1;
    liveBlocks_ = 0;
    liveBytes_ = 0;
}

bool SharedMemory::ensureRegionLocked()
{
    if (reservation_ != nullptr)
        return true;
    const size_t total = static_cast<size_t>(layoutBytes(layout_));
    // Reserve the alias and the virtual range together, without committing memory; only the
    // virtual half becomes accessible, and its pages are committed when first touched.
    void* base = ::mmap(nullptr, 2 * total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED)
        return false;
    char* alias = static_cast<char*>(base);
    // MAP_FIXED replaces the upper half of the reservation just made, so no foreign mapping can be
    // overwritten.
    if (::mmap(alias + total, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
               -1, 0) == MAP_FAILED) {
        ::munmap(base, 2 * total);
        return false;
    }
    reservation_ = alias;
    regionSize_ = total;

    pools_.clear();
    size_t offset = 0;
    for (const auto& layout : layout_) {
        Pool pool{layout.poolId, offset, layout.size, {}, {}};
        pool.freeRanges.emplace(offset, layout.size);
        pools_.push_back(std::move(pool));
        // Pools start on page boundaries; bytes between a pool's size and the next boundary belong
        // to no pool.
        offset += static_cast<size_t>(roundUp(layout.size, pageSize()));
    }
    return true;
}

void SharedMemory::releaseRegionLocked()
{
    if (reservation_ == nullptr)
        return;
    ::munmap(reservation_, 2 * regionSize_);
    reservation_ = nullptr;
    regionSize_ = 0;
    pools_.clear();
}

// Free ranges are ordered by offset, so the lowest range that still fits after alignment wins. It
// is cut into up to three parts: the gap before the aligned start stays free, the middle becomes
// the block and the tail stays free.
int32_t SharedMemory::allocate(uint32_t poolId, uint32_t size, uint32_t alignment, const char* name, size_t nameLen,
                               PoolBlock& out)
{
    if (size == 0)
        return PLT_ERR_BAD_PARAM;
    const uint64_t align = std::max(alignment, kMinAlignment);

    std::lock_guard lock(mutex_);
    if (!ensureRegionLocked())
        return PLT_ERR_NO_MEMORY;
    auto pool = std::find_if(pools_.begin(), pools_.end(), [&](const Pool& p) { return p.id == poolId; });
    if (pool == pools_.end())
        return PLT_ERR_NOT_FOUND;

    const uint64_t physBase = reinterpret_cast<uintptr_t>(reservation_);
    for (auto range = pool->freeRanges.begin(); range != pool->freeRanges.end(); ++range) {
        // Copied, not referenced, because the map entry is erased below while both values are
        // still needed.
        const auto [offset, length] = *range;
        // Aligned on the physical address, which the hardware sees.
        const uint64_t start = roundUp(physBase + offset, align) - physBase;
        // A free range at offset 16 of length 4080, with alignment 256 and size 100, gives start
        // 256 and end 4096: 16 to 255 and 356 to 4095 stay free.
        const uint64_t end = uint64_t{offset} + length;
        if (start + size > end)
            continue;
        pool->freeRanges.erase(range);
        if (start > offset)
            pool->freeRanges.emplace(offset, static_cast<size_t>(start - offset));
        if (start + size < end)
            pool->freeRanges.emplace(static_cast<size_t>(start + size), static_cast<size_t>(end - start - size));

        // Ids skip 0 when the counter wraps, because release reads a blockId of 0 as no id to
        // check.
        const uint32_t blockId = nextBlockId_++;
        if (nextBlockId_ == 0)
            nextBlockId_ = 1;
        pool->blocks.emplace(static_cast<size_t>(start), Block{size, blockId, std::string(name, nameLen)});
        ++liveBlocks_;
        liveBytes_ += size;

        char* virt = reservation_ + regionSize_ + start;
        out = {virt, reinterpret_cast<uintptr_t>(reservation_ + start), blockId};
        return 0;
    }
    return PLT_ERR_NO_MEMORY;
}

SharedMemory::Pool* SharedMemory::poolAtLocked(size_t offset)
{
    for (auto& pool : pools_) {
        if (offset >= pool.begin && offset - pool.begin < pool.size)
            return &pool;
    }
    return nullptr;
}

// The address must be the start of a live block; one inside a block is not found. When both virt
// and phys are given they must name the same offset, and the checks all pass before any state
// changes.
int32_t SharedMemory::release(void* virt, uintptr_t phys, uint32_t blockId)
{
    if (virt == nullptr && phys == 0)
        return PLT_ERR_NULL_PTR;

    std::lock_guard lock(mutex_);
    if (reservation_ == nullptr)
        return PLT_ERR_NOT_FOUND;
    const auto physBase = reinterpret_cast<uintptr_t>(reservation_);
    const uintptr_t virtBase = physBase + regionSize_;
    size_t offset = 0;
    if (virt != nullptr) {
        const auto addr = reinterpret_cast<uintptr_t>(virt);
        if (!inVirtLocked(addr, 1))
            return PLT_ERR_NOT_FOUND;
        offset = addr - virtBase;
        if (phys != 0 && phys != physBase + offset)
            return PLT_ERR_BAD_PARAM;
    } else {
        if (phys < physBase || phys - physBase >= regionSize_)
            return PLT_ERR_NOT_FOUND;
        offset = phys - physBase;
    }

    Pool* pool = poolAtLocked(offset);
    if (pool == nullptr)
        return PLT_ERR_NOT_FOUND;
    auto block = pool->blocks.find(offset);
    if (block == pool->blocks.end())
        return PLT_ERR_NOT_FOUND;
    if (blockId != 0 && blockId != block->second.blockId)
        return PLT_ERR_BAD_PARAM;

    const size_t size = block->second.size;
    pool->blocks.erase(block);
    --liveBlocks_;
    liveBytes_ -= size;
    freeRangeLocked(*pool, offset, size);

    // Give the whole pages of the block back; they read as zero when next touched.
    const size_t page = pageSize();
    // Partial pages at either end may hold neighbouring blocks and keep their contents. With 4 KiB
    // pages, a block at offset 4000 of 9000 bytes gives back only 4096 to 12287.
    const uint64_t first = roundUp(virtBase + offset, page);
    const uint64_t last = (uint64_t{virtBase} + offset + size) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(static_cast<uintptr_t>(first)), static_cast<size_t>(last - first),
                  MADV_DONTNEED);
    return 0;
}

void SharedMemory::freeRangeLocked(Pool& pool, size_t offset, size_t length)
{
    // Merging with the next range first lets the previous one then absorb both. With 0 to 15 and
    // 48 to 63 free, returning offset 16 of length 32 leaves a single range of 64 bytes. Without
    // merging, larger requests would fail in a pool that is free but split.
    auto [range, inserted] = pool.freeRanges.emplace(offset, length);
    (void)inserted;
    auto next = std::next(range);
    if (next != pool.freeRanges.end() && offset + length == next->first) {
        range->second += next->second;
        pool.freeRanges.erase(next);
    }
    if (range != pool.freeRanges.begin()) {
        auto previous = std::prev(range);
        if (previous->first + previous->second == offset) {
            previous->second += range->second;
            pool.freeRanges.erase(range);
        }
    }
}

bool SharedMemory::inVirtLocked(uintptr_t addr, size_t length) const
{
    // length is checked first because regionSize_ - length below would otherwise wrap.
    if (reservation_ == nullptr || length > regionSize_)
        return false;
    const uintptr_t virtBase = reinterpret_cast<uintptr_t>(reservation_) + regionSize_;
    return addr >= virtBase && addr - virtBase <= regionSize_ - length;
}

// Only the region's bounds are checked, not whether a block lives there, and an unmapped region is
// not created.
void* SharedMemory::physToVirt(uintptr_t phys, size_t length)
{
    length = std::max<size_t>(length, 1);
    std::lock_guard lock(mutex_);
    if (reservation_ == nullptr || length > regionSize_)
        return nullptr;
    const auto physBase = reinterpret_cast<uintptr_t>(reservation_);
    if (phys < physBase || phys - physBase > regionSize_ - length)
        return nullptr;
    return reinterpret_cast<void*>(phys + regionSize_);
}

uintptr_t SharedMemory::virtToPhys(const void* virt, size_t length)
{
    length = std::max<size_t>(length, 1);
    std::lock_guard lock(mutex_);
    const auto addr = reinterpret_cast<uintptr_t>(virt);
    if (!inVirtLocked(addr, length))
        return 0;
    return addr - regionSize_;
}

bool SharedMemory::touchesPhysAlias(const void* addr, size_t length)
{
    std::lock_guard lock(mutex_);
    if (reservation_ == nullptr)
        return false;
    const auto begin = reinterpret_cast<uintptr_t>(addr);
    const auto physBase = reinterpret_cast<uintptr_t>(reservation_);
    const uint64_t end = uint64_t{begin} + length;
    return begin < physBase + regionSize_ && end > physBase;
}

bool SharedMemory::region(uintptr_t& physBase, void*& virtBase, size_t& size)
{
    std::lock_guard lock(mutex_);
    if (!ensureRegionLocked())
        return false;
    physBase = reinterpret_cast<uintptr_t>(reservation_);
    virtBase = reservation_ + regionSize_;
    size = regionSize_;
    return true;
}

int32_t SharedMemory::poolOf(const void* virt)
{
    std::lock_guard lock(mutex_);
    const auto addr = reinterpret_cast<uintptr_t>(virt);
    if (!inVirtLocked(addr, 1))
        return -1;
    const size_t offset = addr - (reinterpret_cast<uintptr_t>(reservation_) + regionSize_);
    Pool* pool = poolAtLocked(offset);
    if (pool == nullptr)
        return -1;
    // upper_bound finds the first block after offset, so the one before it is the only candidate.
    // With a block at 0 of 100 bytes and one at 256, offset 150 steps back to the first and is
    // refused, since 150 >= 100.
    auto block = pool->blocks.upper_bound(offset);
    if (block == pool->blocks.begin())
        return -1;
    --block;
    if (offset - block->first >= block->second.size)
        return -1;
    return static_cast<int32_t>(pool->id);
}

PoolStats SharedMemory::stats()
{
    std::lock_guard lock(mutex_);
    return {liveBlocks_, liveBytes_};
}

uint32_t SharedMemory::blocksNamed(std::string_view name)
{
    std::lock_guard lock(mutex_);
    uint32_t count = 0;
    for (const Pool& pool : pools_)
        for (const auto& [offset, block] : pool.blocks)
            count += block.name == name ? 1u : 0u;
    return count;
}

} // namespace plt
