// Address services over the platform's shared memory.
#include <gtest/gtest.h>

#include <vector>

#include "nt_memory.h"
#include "platform_block.h"

namespace {

// Checks address translation both ways: virtual to physical over a platform block, and physical to
// virtual through a global offset.
TEST(Addresses, VirtualToPhysical)
{
    EXPECT_EQ(NT_MEMORY_Va2Pa(nullptr), 0u);
    PlatformBlock block(4096);
    ASSERT_NE(block.va(), nullptr);
    // The two addresses must differ, or a translation that merely returned its input would pass.
    ASSERT_NE(block.pa(), reinterpret_cast<uintptr_t>(block.va()));
    EXPECT_EQ(NT_MEMORY_Va2Pa(block.va()), block.pa());
    EXPECT_EQ(NT_MEMORY_Va2Pa(block.va() + 100), block.pa() + 100);
    // Heap memory is not the platform's: the address stands for itself.
    std::vector<uint8_t> heap(16);
    EXPECT_EQ(NT_MEMORY_Va2Pa(heap.data()), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap.data())));

    uint32_t pair[2] = {};
    EXPECT_EQ(NT_MEMORY_ConfigAddr(pair, block.va() + 8), 0);
    EXPECT_EQ(pair[0], block.pa() + 8);
    EXPECT_EQ(pair[1], static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block.va() + 8)));
}

TEST(Addresses, PhysicalToVirtualAddsTheOffset)
{
    uint32_t out = 0;
    EXPECT_EQ(NT_MEMORY_Pa2Va(&out, 0x1000), 0);
    EXPECT_EQ(out, 0x1000u);
    // The offset is global, so it is set back to 0 at the end; 0x1000 - 0x100 gives 0xF00.
    g_addr_offset = -0x100;
    EXPECT_EQ(NT_MEMORY_Pa2Va(&out, 0x1000), 0);
    EXPECT_EQ(out, 0xF00u);
    g_addr_offset = 0;
}

} // namespace
