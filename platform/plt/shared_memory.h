// The emulated shared memory: a reserved region split into pools, each handing out aligned
// blocks first-fit. Physical address = virtual address - offset; the physical alias range
// sits just below the virtual range and has no access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plt {

struct PoolLayout {
    uint32_t poolId;
    uint32_t size;
};

struct PoolBlock {
    void* virt;
    uintptr_t phys;
    uint32_t blockId;
};

struct PoolStats {
    uint32_t blocks;
    uint64_t bytes;
};

class SharedMemory {
public:
    static SharedMemory& instance();

    // Replaces the pool layout; refused while blocks are live. Returns a PLT_ERR_* or 0.
    int32_t setLayout(std::span<const PoolLayout> pools);
    int32_t allocate(uint32_t poolId, uint32_t size, uint32_t alignment, const char* name, size_t nameLen,
                     PoolBlock& out);
    // Frees the block starting at virt (or at phys when virt is null).
    int32_t release(void* virt, uintptr_t phys, uint32_t blockId);

    void* physToVirt(uintptr_t phys, size_t length);
    uintptr_t virtToPhys(const void* virt, size_t length);
    bool touchesPhysAlias(const void* addr, size_t length);
    bool region(uintptr_t& physBase, void*& virtBase, size_t& size);
    int32_t poolOf(const void* virt);
    PoolStats stats();
    // The live blocks allocated under name.
    uint32_t blocksNamed(std::string_view name);
    // Forgets every block and the region and takes the default layout again (test support).
    void resetForTesting();

    // The largest total the region may take (the alias range doubles the address space).
    static constexpr size_t kMaxRegionBytes = size_t{1} << 30;

private:
    struct Block {
        uint32_t size;
        uint32_t blockId;
        std::string name;
    };
    struct Pool {
        uint32_t id;
        size_t begin; // offset in the region
        uint32_t size;
        std::map<size_t, size_t> freeRanges; // region offset -> length
        std::map<size_t, Block> blocks;      // region offset -> block
    };

    SharedMemory();
    bool ensureRegionLocked();
    void releaseRegionLocked();
    bool inVirtLocked(uintptr_t addr, size_t length) const;
    Pool* poolAtLocked(size_t offset);
    void freeRangeLocked(Pool& pool, size_t offset, size_t length);

    std::mutex mutex_;
    std::vector<PoolLayout> layout_;
    std::vector<Pool> pools_;
    char* reservation_ = nullptr; // alias range, then the virtual range
    size_t regionSize_ = 0;       // bytes of each half
    uint32_t nextBlockId_ = 1;
    uint32_t liveBlocks_ = 0;
    uint64_t liveBytes_ = 0;
};

} // namespace plt
