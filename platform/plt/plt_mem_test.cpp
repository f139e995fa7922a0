/*
 * Exercises the platform memory calls, the address translation, the pool layout set-up and the
 * HDAL memory services together, as they all work on one process-wide shared memory. Most checks
 * follow a block from allocation through translation to release and read the live-block counts to
 * see that nothing was left or lost. Refusals are tested by their exact error code where callers
 * can tell causes apart. Some tests replace the pool layout or end with live blocks, so they
 * depend on the reset between tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "plt_testing.h"
#include "reset_after_each_test.h"
#include "hd_common.h"
#include "plt_common.h"
#include "plt_emu.h"
#include "plt_mem.h"

namespace {

// Tests that use pools 1 and 7 or expect counts of zero need the state put back after a test that
// changed the layout or kept its blocks.
VEZ_RESET_AFTER_EACH_TEST(plt_emu_testing_reset);

// Builds a request with the address fields and block word at zero; plt_mem_alloc fills them in.
PLT_MEM_INFO poolRequest(uint32_t poolId, uint32_t size, uint32_t alignment = 0)
{
    PLT_MEM_INFO info{};
    info.allocType = PLT_MEM_TYPE_POOL;
    info.poolId = poolId;
    info.size = size;
    info.alignment = alignment;
    std::strcpy(info.name, "test");
    return info;
}

PLT_MEM_INFO systemRequest(uint32_t size, uint32_t alignment = 0)
{
    PLT_MEM_INFO info{};
    info.allocType = PLT_MEM_TYPE_SYSTEM;
    info.size = size;
    info.alignment = alignment;
    return info;
}

uintptr_t addr(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

PLT_EMU_MEM_STATS stats()
{
    PLT_EMU_MEM_STATS s{};
    plt_emu_mem_stats(&s);
    return s;
}

// A layout of small pools to run out of: pool 3 of 64 KiB and pool 4 of 4 KiB.
void useSmallPools()
{
    PLT_COMMON_MEM_CFG cfg{};
    // The second value is the pool id and the third its size. Entries 1 to 4 stay zero, and
    // plt_common_meminit skips entries of size 0, so gaps in the array are fine.
    cfg.pool[0] = {0, 3, 64 * 1024, 0, {}};
    cfg.pool[5] = {0, 4, 4 * 1024, 1, {}};
    ASSERT_EQ(plt_common_meminit(&cfg), 0);
}

TEST(PltMem, PoolBlockHasPhysicalAndVirtualAddressAtAConstantOffset)
{
    PLT_MEM_INFO a = poolRequest(1, 1000, 128);
    PLT_MEM_INFO b = poolRequest(7, 4096, 4096);
    ASSERT_EQ(plt_mem_alloc(&a), 0);
    ASSERT_EQ(plt_mem_alloc(&b), 0);

    EXPECT_NE(a.pPhyAddr, a.pVirAddr);
    // The blocks come from different pools, so equal differences show that one offset holds across
    // them.
    EXPECT_EQ(addr(a.pVirAddr) - addr(a.pPhyAddr), addr(b.pVirAddr) - addr(b.pPhyAddr));
    EXPECT_EQ(addr(a.pPhyAddr) % 128, 0u);
    EXPECT_EQ(addr(b.pPhyAddr) % 4096, 0u);
    EXPECT_EQ(addr(b.pVirAddr) % 4096, 0u);
    EXPECT_NE(a.blockId, 0u);
    EXPECT_NE(a.blockId, b.blockId);
    EXPECT_EQ(plt_emu_pool_of(a.pVirAddr), 1);
    // The last byte of the 4096-byte block still belongs to its pool.
    EXPECT_EQ(plt_emu_pool_of(static_cast<char*>(b.pVirAddr) + 4095), 7);

    std::memset(a.pVirAddr, 0x5a, 1000);
    EXPECT_EQ(plt_emu_virt_to_phys(a.pVirAddr, 1000), addr(a.pPhyAddr));
    // Translation works from any address inside a block: byte 999 is the last of the 1000.
    EXPECT_EQ(plt_emu_phys_to_virt(addr(a.pPhyAddr) + 999, 1), static_cast<char*>(a.pVirAddr) + 999);
    EXPECT_EQ(stats().poolBlocks, 2u);

    EXPECT_EQ(plt_mem_free(&a), 0);
    EXPECT_EQ(plt_mem_free(&b), 0);
    EXPECT_EQ(stats().poolBlocks, 0u);
    EXPECT_EQ(stats().poolBytes, 0u);
}

TEST(PltMem, TranslationRefusesRangesOutsideTheRegion)
{
    uintptr_t physBase = 0;
    void* virtBase = nullptr;
    size_t size = 0;
    ASSERT_EQ(plt_emu_region(&physBase, &virtBase, &size), 0);
    char* virtEnd = static_cast<char*>(virtBase) + size;

    // The last byte of the region translates, while two bytes from the same start run one past the
    // end.
    EXPECT_EQ(plt_emu_virt_to_phys(virtEnd - 1, 1), physBase + size - 1);
    EXPECT_EQ(plt_emu_virt_to_phys(virtEnd - 1, 2), 0u);
    // A zero length does not help: the start itself must lie inside the region, and the end
    // address is already outside.
    EXPECT_EQ(plt_emu_virt_to_phys(virtEnd, 0), 0u);
    EXPECT_EQ(plt_emu_virt_to_phys(static_cast<char*>(virtBase) - 1, 1), 0u);
    EXPECT_EQ(plt_emu_virt_to_phys(virtBase, size + 1), 0u);
    int onStack = 0;
    EXPECT_EQ(plt_emu_virt_to_phys(&onStack, sizeof onStack), 0u);

    EXPECT_EQ(plt_emu_phys_to_virt(physBase, size), virtBase);
    // Starting 16 bytes in with the full size overshoots the end by 16 bytes.
    EXPECT_EQ(plt_emu_phys_to_virt(physBase + 16, size), nullptr);
    EXPECT_EQ(plt_emu_phys_to_virt(physBase - 1, 1), nullptr);
    EXPECT_EQ(plt_emu_phys_to_virt(physBase + size, 0), nullptr);
    // The sum of start and length wraps around to 1 here, so a check that merely compared that sum
    // with the end would let it pass.
    EXPECT_EQ(plt_emu_phys_to_virt(UINTPTR_MAX, 2), nullptr);
}

TEST(PltMemDeathTest, PhysicalAddressUsedAsVirtualFaults)
{
    PLT_MEM_INFO info = poolRequest(1, 64);
    ASSERT_EQ(plt_mem_alloc(&info), 0);
    // volatile keeps the compiler from dropping a read whose value is unused.
    volatile const char* wrong = static_cast<const char*>(info.pPhyAddr);
    // The read runs in a child process, so the fault does not end the test run.
    EXPECT_DEATH({ (void)*wrong; }, "");
}

TEST(PltMem, FreedRangesCoalesceAndAreReusedFirstFit)
{
    useSmallPools();
    // Four blocks of 16 KiB fill the 64 KiB pool exactly, which is why even 16 bytes more are
    // refused.
    PLT_MEM_INFO blocks[4];
    for (auto& block : blocks) {
        block = poolRequest(3, 16 * 1024);
        ASSERT_EQ(plt_mem_alloc(&block), 0);
    }
    PLT_MEM_INFO extra = poolRequest(3, 16);
    EXPECT_EQ(plt_mem_alloc(&extra), PLT_ERR_NO_MEMORY);

    ASSERT_EQ(plt_mem_free(&blocks[1]), 0);
    ASSERT_EQ(plt_mem_free(&blocks[2]), 0);
    // Neither freed block can hold 32 KiB alone, so success needs the two neighbours merged. First
    // fit then places it where the lower one began.
    PLT_MEM_INFO joined = poolRequest(3, 32 * 1024);
    ASSERT_EQ(plt_mem_alloc(&joined), 0);
    EXPECT_EQ(joined.pVirAddr, blocks[1].pVirAddr);

    ASSERT_EQ(plt_mem_free(&joined), 0);
    ASSERT_EQ(plt_mem_free(&blocks[0]), 0);
    ASSERT_EQ(plt_mem_free(&blocks[3]), 0);
    // Fits only if the ranges freed before and after the joined block have all merged back into
    // one.
    PLT_MEM_INFO whole = poolRequest(3, 64 * 1024);
    EXPECT_EQ(plt_mem_alloc(&whole), 0);

    // An aligned request that does not fit once aligned is refused.
    PLT_MEM_INFO small = poolRequest(4, 100);
    ASSERT_EQ(plt_mem_alloc(&small), 0);
    // By size alone the 3996 bytes left beside the small block would do; it is the 4096-byte
    // alignment that cannot be met there.
    PLT_MEM_INFO aligned = poolRequest(4, 4096 - 100, 4096);
    EXPECT_EQ(plt_mem_alloc(&aligned), PLT_ERR_NO_MEMORY);
}

TEST(PltMem, FreeRefusesWhatIsNotALiveBlock)
{
    PLT_MEM_INFO block = poolRequest(1, 256);
    ASSERT_EQ(plt_mem_alloc(&block), 0);

    struct Case {
        const char* what;
        void* phys;
        void* virt;
        uint32_t blockId;
        int32_t expected;
    };
    char* virt = static_cast<char*>(block.pVirAddr);
    char* phys = static_cast<char*>(block.pPhyAddr);
    int onStack = 0;
    // Each row spoils one thing. A null physical address or a block word of 0 is not compared, so
    // the other fields decide the result.
    const Case cases[] = {
        {"inside, not the start", nullptr, virt + 16, 0, PLT_ERR_NOT_FOUND},
        {"outside the region", nullptr, &onStack, 0, PLT_ERR_NOT_FOUND},
        {"physical of another block", phys + 16, virt, 0, PLT_ERR_BAD_PARAM},
        {"wrong block word", nullptr, virt, block.blockId + 1, PLT_ERR_BAD_PARAM},
        {"no address", nullptr, nullptr, 0, PLT_ERR_NULL_PTR},
    };
    for (const auto& c : cases) {
        PLT_MEM_INFO info{};
        info.allocType = PLT_MEM_TYPE_POOL;
        info.pPhyAddr = c.phys;
        info.pVirAddr = c.virt;
        info.blockId = c.blockId;
        EXPECT_EQ(plt_mem_free(&info), c.expected) << c.what;
    }
    // None of the refused calls released the real block.
    EXPECT_EQ(stats().poolBlocks, 1u);

    // By its physical address alone, with block word 0; then a second free is refused.
    PLT_MEM_INFO byPhys{};
    byPhys.allocType = PLT_MEM_TYPE_POOL;
    byPhys.pPhyAddr = phys;
    EXPECT_EQ(plt_mem_free(&byPhys), 0);
    // The record still holds the addresses and block word from its allocation, but the block is
    // already gone.
    EXPECT_EQ(plt_mem_free(&block), PLT_ERR_NOT_FOUND);
    EXPECT_EQ(stats().poolBlocks, 0u);
}

TEST(PltMem, AllocationRefusesBadRequests)
{
    PLT_MEM_INFO zero = poolRequest(1, 0);
    PLT_MEM_INFO unknownPool = poolRequest(99, 64);
    // 5u << 20 is 5 MiB, more than pool 7 can give; the pool exists, so the answer is out of
    // memory and not an unknown pool.
    PLT_MEM_INFO tooLarge = poolRequest(7, 5u << 20);
    PLT_MEM_INFO badType = poolRequest(1, 64);
    // Neither pool nor system, so plt_mem_alloc refuses it before any allocator is asked.
    badType.allocType = 2;
    PLT_MEM_INFO systemZero = systemRequest(0);
    EXPECT_EQ(plt_mem_alloc(&zero), PLT_ERR_BAD_PARAM);
    EXPECT_EQ(plt_mem_alloc(&unknownPool), PLT_ERR_NOT_FOUND);
    EXPECT_EQ(plt_mem_alloc(&tooLarge), PLT_ERR_NO_MEMORY);
    EXPECT_EQ(plt_mem_alloc(&badType), PLT_ERR_BAD_PARAM);
    EXPECT_EQ(plt_mem_alloc(&systemZero), PLT_ERR_BAD_PARAM);
    EXPECT_EQ(plt_mem_alloc(nullptr), PLT_ERR_NULL_PTR);
    // A refused request must not leave a block behind in either allocator.
    EXPECT_EQ(stats().poolBlocks + stats().systemBlocks, 0u);
}

TEST(PltMem, SystemMemoryComesFromTheHeapWithPhysicalEqualVirtual)
{
    PLT_MEM_INFO info = systemRequest(1000, 256);
    ASSERT_EQ(plt_mem_alloc(&info), 0);
    EXPECT_EQ(info.pPhyAddr, info.pVirAddr);
    EXPECT_EQ(addr(info.pVirAddr) % 256, 0u);
    // A heap pointer lies outside the shared region, so it has no translation.
    EXPECT_EQ(plt_emu_virt_to_phys(info.pVirAddr, 1), 0u);
    EXPECT_EQ(stats().systemBlocks, 1u);
    // Counted as requested, not rounded up to the 256-byte alignment, which would give 1024.
    EXPECT_EQ(stats().systemBytes, 1000u);

    // Takes the heap path in plt_mem_free with a pointer the heap never handed out; it is refused,
    // not freed.
    PLT_MEM_INFO stranger = systemRequest(0);
    int onStack = 0;
    stranger.pVirAddr = &onStack;
    EXPECT_EQ(plt_mem_free(&stranger), PLT_ERR_NOT_FOUND);
    EXPECT_EQ(plt_mem_free(&info), 0);
    // The first free left the pointer in the record, so this is a true double free and has to be
    // detected.
    EXPECT_EQ(plt_mem_free(&info), PLT_ERR_NOT_FOUND);
    EXPECT_EQ(stats().systemBlocks, 0u);
}

TEST(PltCommon, MemInitChecksTheLayoutAndWaitsForLiveBlocks)
{
    PLT_COMMON_MEM_CFG duplicate{};
    duplicate.pool[0] = {0, 3, 4096, 0, {}};
    duplicate.pool[1] = {0, 3, 4096, 0, {}};
    // All sizes are zero, so plt_common_meminit passes on an empty list of pools.
    PLT_COMMON_MEM_CFG empty{};
    PLT_COMMON_MEM_CFG huge{};
    // Each size fits 32 bits, but the two add up to 0x1E0000000, about 7.5 GiB, which a 32-bit
    // total could not hold.
    huge.pool[0] = {0, 1, 0xF0000000u, 0, {}};
    huge.pool[1] = {0, 2, 0xF0000000u, 0, {}};
    EXPECT_EQ(plt_common_meminit(&duplicate), PLT_ERR_BAD_PARAM);
    EXPECT_EQ(plt_common_meminit(&empty), PLT_ERR_BAD_PARAM);
    EXPECT_EQ(plt_common_meminit(&huge), PLT_ERR_BAD_PARAM);
    EXPECT_EQ(plt_common_meminit(nullptr), PLT_ERR_NULL_PTR);

    PLT_MEM_INFO live = poolRequest(1, 64);
    ASSERT_EQ(plt_mem_alloc(&live), 0);
    PLT_COMMON_MEM_CFG small{};
    small.pool[0] = {0, 3, 4096, 0, {}};
    // The layout cannot change under a live block; the same request succeeds once the block is
    // freed.
    EXPECT_EQ(plt_common_meminit(&small), PLT_ERR_BUSY);
    ASSERT_EQ(plt_mem_free(&live), 0);
    EXPECT_EQ(plt_common_meminit(&small), 0);
    PLT_MEM_INFO fromOldPool = poolRequest(1, 64);
    // The new layout replaces the old one entirely, so pool 1 no longer exists.
    EXPECT_EQ(plt_mem_alloc(&fromOldPool), PLT_ERR_NOT_FOUND);
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests for a prefix. stol skips the blanks before the number and
        // stops at the unit after it.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    // The caller's check for a value above 0 turns a missing line into a test failure.
    return -1;
}

TEST(PltCommon, ServicePoolTableIsReservedWithoutCommittingIt)
{
    // The service's layout: about 850 MB over 14 pools.
    const uint32_t pools[][3] = {
        {26, 0x1400000, 1}, {27, 0x5765000, 1}, {22, 0xf92000, 0},  {35, 0x601000, 1},  {31, 0x207000, 0},
        {30, 0x1a18000, 1}, {2, 0x239b000, 0},  {107, 0x8cb000, 0}, {32, 0x33000, 0},   {33, 0x6d000, 0},
        {109, 0x24000, 0},  {37, 0x2300000, 1}, {7, 0x400000, 0},   {1, 0x26000000, 1},
    };
    PLT_COMMON_MEM_CFG cfg{};
    // The first two columns of a row become the pool id and its size.
    for (size_t i = 0; i < std::size(pools); ++i)
        cfg.pool[i] = {0, pools[i][0], pools[i][1], pools[i][2], {}};
    ASSERT_EQ(plt_mem_init(1), 0);
    ASSERT_EQ(plt_common_meminit(&cfg), 0);
    PLT_COMMON_MODE_CFG mode{};
    mode.mode = 1;
    mode.pathCount = 2;
    mode.enable = 1;
    mode.maxWidth = 1920;
    mode.maxHeight = 1088;
    mode.flag12 = 1;
    ASSERT_EQ(plt_common_modeinit(&mode), 0);
    ASSERT_EQ(plt_common_init(), 0);

    // Taken after the layout is set, so the difference covers just the two allocations and the
    // writes to them.
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    // 0x26000000 bytes is 608 MiB, the whole of pool 1, and the next request takes all 4 MiB of
    // pool 7.
    PLT_MEM_INFO general = poolRequest(1, 0x26000000);
    ASSERT_EQ(plt_mem_alloc(&general), 0);
    PLT_MEM_INFO dsp = poolRequest(7, 0x400000);
    ASSERT_EQ(plt_mem_alloc(&dsp), 0);
    // Writing the last byte of one block and the first of the other shows that the memory is
    // usable while touching only a few pages.
    static_cast<char*>(general.pVirAddr)[0x26000000 - 1] = 1;
    static_cast<char*>(dsp.pVirAddr)[0] = 1;
    // The limit is 64 MiB in KiB; committing both blocks would add 612 MiB.
    EXPECT_LT(residentKiB() - before, 64 * 1024);
    EXPECT_EQ(plt_mem_free(&general), 0);
    EXPECT_EQ(plt_mem_free(&dsp), 0);
}

TEST(HdCommon, MemGetAndFlushKnowVirtualFromPhysical)
{
    PLT_MEM_INFO block = poolRequest(1, 512);
    ASSERT_EQ(plt_mem_alloc(&block), 0);

    // Points at the last byte of the 512, so the answer must carry the offset within the block as
    // well.
    HD_COMMON_MEM_VIRT_INFO info{0, static_cast<char*>(block.pVirAddr) + 511, 0};
    ASSERT_EQ(hd_common_mem_get(HD_COMMON_MEM_QUERY_VIRT_INFO, &info), HD_OK);
    EXPECT_EQ(info.pa, addr(block.pPhyAddr) + 511);

    int onStack = 0;
    HD_COMMON_MEM_VIRT_INFO stranger{0, &onStack, 0};
    EXPECT_EQ(hd_common_mem_get(HD_COMMON_MEM_QUERY_VIRT_INFO, &stranger), HD_ERR_NOT_FOUND);
    EXPECT_EQ(hd_common_mem_get(1, &info), HD_ERR_NG);
    EXPECT_EQ(hd_common_mem_get(HD_COMMON_MEM_QUERY_VIRT_INFO, nullptr), HD_ERR_NULL_PTR);

    EXPECT_EQ(hd_common_mem_flush_cache(block.pVirAddr, 512), HD_OK);
    // Any ordinary virtual address may be flushed, even one outside the shared memory.
    EXPECT_EQ(hd_common_mem_flush_cache(&onStack, sizeof onStack), HD_OK);
    // The same block by its physical address is refused, which exposes callers that mix up the two
    // addresses.
    EXPECT_LT(hd_common_mem_flush_cache(block.pPhyAddr, 512), 0);
    EXPECT_LT(hd_common_mem_flush_cache(nullptr, 512), 0);
    EXPECT_LT(hd_common_mem_flush_cache(block.pVirAddr, 0), 0);
}

} // namespace
