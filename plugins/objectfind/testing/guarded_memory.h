// Test helper: caller memory for a MEM_TAB table. Every entry with a size gets a block at its
// alignment, filled with 0xC3 and followed by a 64-byte canary that intact() checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "vzann.h"

namespace objectfind_test {

class GuardedMemory {
public:
    static constexpr uint8_t kCanary = 0x5A;
    static constexpr size_t kCanaryBytes = 64;

    GuardedMemory() = default;
    GuardedMemory(const GuardedMemory&) = delete;
    GuardedMemory& operator=(const GuardedMemory&) = delete;
    ~GuardedMemory()
    {
        for (const auto& b : blocks_)
            std::free(b.base);
    }

    void allocate(MEM_TAB* table, int count)
    {
        for (int i = 0; i < count; ++i) {
            if (table[i].size == 0)
                continue;
            const size_t align = std::max<size_t>(table[i].alignment, 8);
            void* p = nullptr;
            ASSERT_EQ(posix_memalign(&p, align, table[i].size + kCanaryBytes), 0);
            std::memset(p, 0xC3, table[i].size);
            std::memset(static_cast<uint8_t*>(p) + table[i].size, kCanary, kCanaryBytes);
            table[i].base = p;
            blocks_.push_back({p, table[i].size});
        }
    }

    // No block written past its end.
    bool intact() const
    {
        for (const auto& b : blocks_)
            for (size_t k = 0; k < kCanaryBytes; ++k)
                if (static_cast<const uint8_t*>(b.base)[b.size + k] != kCanary)
                    return false;
        return true;
    }

private:
    struct Block {
        void* base;
        size_t size;
    };
    std::vector<Block> blocks_;
};

} // namespace objectfind_test
