// A block of platform pool memory for engine tests, freed when it goes.
#pragma once

#include <cstdint>
#include <cstring>

#include "plt_mem.h"

class PlatformBlock {
public:
    PlatformBlock() = default;
    // A refused allocation doesn't throw: the block is left empty and va() is null, which the test
    // has to check before writing.
    explicit PlatformBlock(uint32_t size, uint32_t alignment = 64, uint32_t poolId = 1)
    {
        info_.allocType = PLT_MEM_TYPE_POOL;
        info_.poolId = poolId;
        info_.size = size;
        info_.alignment = alignment;
        std::strcpy(info_.name, "engine-test");
        if (plt_mem_alloc(&info_) != 0)
            info_ = PLT_MEM_INFO{};
    }
    ~PlatformBlock() { release(); }
    // The source is emptied, so only one of the two objects frees the memory.
    PlatformBlock(PlatformBlock&& other) noexcept : info_(other.info_) { other.info_ = PLT_MEM_INFO{}; }
    PlatformBlock& operator=(PlatformBlock&& other) noexcept
    {
        // Without this test, moving a block onto itself would free its memory before the copy.
        if (this != &other) {
            release();
            info_ = other.info_;
            other.info_ = PLT_MEM_INFO{};
        }
        return *this;
    }
    PlatformBlock(const PlatformBlock&) = delete;
    PlatformBlock& operator=(const PlatformBlock&) = delete;

    uint8_t* va() const { return static_cast<uint8_t*>(info_.pVirAddr); }
    uintptr_t pa() const { return reinterpret_cast<uintptr_t>(info_.pPhyAddr); }
    uint32_t size() const { return info_.size; }

private:
    // Emptying the record makes a second call harmless, and a default or moved-from block frees
    // nothing.
    void release()
    {
        if (info_.pVirAddr != nullptr)
            plt_mem_free(&info_);
        info_ = PLT_MEM_INFO{};
    }
    PLT_MEM_INFO info_{};
};
