// System memory of the platform stand-in: heap blocks whose physical address is their
// virtual one. Live blocks are tracked so that a free of an unknown address is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace plt {

class SystemHeap {
public:
    static SystemHeap& instance();

    // Returns a PLT_ERR_* code or 0 with *out set.
    int32_t allocate(uint32_t size, uint32_t alignment, void** out);
    int32_t release(void* block);
    uint32_t liveBlocks();
    uint64_t liveBytes();
    // Frees every live block (test support).
    void resetForTesting();

private:
    std::mutex mutex_;
    std::unordered_map<void*, uint32_t> blocks_; // block -> size
    uint64_t liveBytes_ = 0;
};

} // namespace plt
