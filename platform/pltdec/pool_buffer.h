// A block of the emulated shared memory owned by a video unit; given back when destroyed.
#pragma once

#include <cstdint>
#include <span>

#include "plt_mem.h"
#include "plt_video.h"

namespace pltdec {

class PoolBuffer {
public:
    PoolBuffer() = default;
    ~PoolBuffer() { release(); }
    PoolBuffer(const PoolBuffer&) = delete;
    PoolBuffer& operator=(const PoolBuffer&) = delete;

    // Replaces the block held by a new one of size bytes; 0 or the allocator's code.
    int32_t allocate(uint32_t size, const char* name);
    void release();

    bool live() const { return live_; }
    uint32_t phys() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info_.pPhyAddr)); }
    void* virt() const { return info_.pVirAddr; }
    uint32_t size() const { return info_.size; }
    uint32_t blockId() const { return info_.blockId; }
    std::span<uint8_t> bytes() const { return {static_cast<uint8_t*>(info_.pVirAddr), info_.size}; }
    // Fills a buffer record with this block.
    void describe(PLT_VIDEO_BUF& record) const;

private:
    PLT_MEM_INFO info_{};
    bool live_ = false;
};

// The pool the video units take their buffers from.
constexpr uint32_t kVideoPoolId = 1;

} // namespace pltdec
