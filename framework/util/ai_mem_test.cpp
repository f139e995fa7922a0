/*
 * Tests for the memory service's allocators, its address map, its PCIe calls and its numbered
 * picture dumps. A test allocates through the service, then checks the result from three sides:
 * the address translation calls, the emulator's count of live blocks, and the captured log. The
 * ids and the map belong to the service and not to a test object, so the fixture sets the ids
 * again before each test, and a block left behind would upset the absolute block counts of later
 * tests. DumpFiles builds on the same fixture and adds a temporary directory for the files that
 * are written.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dsputil_mem.h"
#include "log_capture.h"
#include "plt_emu.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

PLT_EMU_MEM_STATS liveMemory()
{
    PLT_EMU_MEM_STATS stats{};
    plt_emu_mem_stats(&stats);
    return stats;
}

// Gives offsets in bytes, since standard C++ has no arithmetic on void pointers.
char* bytes(void* p)
{
    return static_cast<char*>(p);
}

// The ids AI_init sets: DDR 0, pool 1, DSP pool 7, main CPU.
class MemoryService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ai_util_setMemDdrId(0, 1);
        ai_util_setMemDspPoolId(7);
        ai_util_setCpuId(0);
        // Some tests compare exact line counts, so lines captured before the test body must not be
        // included.
        log.clear();
    }

    LogCapture log;
};

TEST_F(MemoryService, AllocMemZeroFillsMapsAndTranslatesUpToTheLastByte)
{
    // Leave dirty bytes where the next buffer will be carved.
    void* phys = nullptr;
    void* virt = nullptr;
    ASSERT_EQ(DspVcaAllocMainMem(&phys, &virt, 100, 64, 0, "dirty"), 0);
    std::memset(virt, 0xAA, 100);
    // Freed before the next request of the same size and alignment, so that the new block can land
    // on the 0xAA bytes and the zero check means something.
    DspVcaFreeMainMem(phys, virt, 100);

    ASSERT_EQ(DspVcaAllocMem(&phys, &virt, 100, 64, 1, "buffer"), 0);
    EXPECT_EQ(std::count(bytes(virt), bytes(virt) + 100, 0), 100);
    EXPECT_NE(phys, virt);
    EXPECT_EQ(plt_emu_virt_to_phys(virt, 100), reinterpret_cast<uintptr_t>(phys));

    // The map covers the half-open range from virt to virt + 100. Offset 99 translates to phys +
    // 99, while offsets 100 and -1 lie outside and come back unchanged, not as null.
    EXPECT_EQ(NT_MEM_GetPhyAddr(virt), phys);
    EXPECT_EQ(NT_MEM_GetPhyAddr(bytes(virt) + 99), bytes(phys) + 99);
    EXPECT_EQ(NT_MEM_GetPhyAddr(bytes(virt) + 100), bytes(virt) + 100);
    EXPECT_EQ(NT_MEM_GetPhyAddr(bytes(virt) - 1), bytes(virt) - 1);
    EXPECT_EQ(NT_MEM_GetVirAddr(bytes(phys) + 99), bytes(virt) + 99);
    EXPECT_EQ(NT_MEM_GetVirAddr(bytes(phys) + 100), bytes(phys) + 100);

    ai_util_printMemStatus();
    EXPECT_TRUE(log.contains("memsize 100"));
    EXPECT_TRUE(log.contains("name buffer###"));
    EXPECT_TRUE(log.contains("engine use ddrID 0 poolID 1 total size 100"));

    DspVcaFreeMem(phys, virt);
    // With the entry gone, the lookup falls back to returning its argument.
    EXPECT_EQ(NT_MEM_GetPhyAddr(virt), virt);
    EXPECT_EQ(liveMemory().poolBlocks, 0u);
    // The block count alone can't show that the map entry was found, because a block without an
    // entry is released too; only this log line tells the two apart.
    EXPECT_FALSE(log.contains("Cannot find pVirAddr"));
}

TEST_F(MemoryService, DspBinaryComesFromTheDspPoolAndOtherNamesFromTheGeneralPool)
{
    struct Case {
        const char* name;
        int32_t pool;
    };
    // The pool is chosen by the whole name: "dspBin1Tmp" shares the prefix but still goes to
    // general pool 1, and a null name is accepted and goes there as well.
    for (const Case& c : {Case{"dspBin1", 7}, Case{"dspBin1Tmp", 1}, Case{nullptr, 1}}) {
        void* phys = nullptr;
        void* virt = nullptr;
        ASSERT_EQ(DspVcaAllocMem(&phys, &virt, 4096, 128, 1, c.name), 0);
        EXPECT_EQ(plt_emu_pool_of(virt), c.pool) << (c.name ? c.name : "no name");
        DspVcaFreeMem(phys, virt);
    }
    EXPECT_EQ(liveMemory().poolBlocks, 0u);
}

TEST_F(MemoryService, BadRequestsAreRefusedWithALogLine)
{
    void* phys = nullptr;
    void* virt = nullptr;
    // Each of the three calls logs the same text, including the system memory variant, which
    // reports under the name DspVcaAllocMem; hence the count of 3.
    EXPECT_EQ(DspVcaAllocMem(&phys, &virt, 0, 64, 0, "zero"), -1);
    EXPECT_EQ(DspVcaAllocMem(nullptr, &virt, 64, 64, 0, "null"), -1);
    EXPECT_EQ(DspVcaAllocSyetemMem(&phys, &virt, 0, 64, 0, "zero"), -1);
    EXPECT_EQ(log.count("DspVcaAllocMem param error"), 3u);

    // More than the general pool holds.
    EXPECT_EQ(DspVcaAllocMem(&phys, &virt, 0xF0000000u, 64, 0, "huge"), -1);
    EXPECT_TRUE(log.contains("plt_mem_alloc error 0x"));
    // Nothing here calls ai_util_printMemStatus, so these usage lines come from the refused
    // requests themselves.
    EXPECT_EQ(log.count("engine use ddrID"), 2u);

    DSP_VCA_MEM_INFO info{};
    // The zeroed record asks for 0 bytes, which is refused just like a null record.
    EXPECT_EQ(ai_util_allocPlatformMem(&info), -1);
    EXPECT_EQ(ai_util_allocPlatformMem(nullptr), -1);
    EXPECT_EQ(log.count("ai_util_allocPlatformMem param error"), 2u);

    EXPECT_EQ(phys, nullptr);
    EXPECT_EQ(virt, nullptr);
    EXPECT_EQ(liveMemory().poolBlocks + liveMemory().systemBlocks, 0u);
}

TEST_F(MemoryService, SecondCpuMayNotUseThePoolAllocator)
{
    void* phys = nullptr;
    void* virt = nullptr;
    // Allocated while the main CPU is still selected, so that the refused flush and free below
    // have a real, mapped block to act on.
    ASSERT_EQ(DspVcaAllocMem(&phys, &virt, 256, 64, 0, "before"), 0);
    DSP_VCA_MEM_TAB table[1] = {{64, 64, DSP_VCA_MEM_SPACE_CACHED, nullptr, nullptr}};

    ai_util_setCpuId(1);
    void* otherPhys = nullptr;
    void* otherVirt = nullptr;
    EXPECT_EQ(DspVcaAllocMem(&otherPhys, &otherVirt, 64, 64, 0, "cpu1"), -1);
    EXPECT_EQ(DspVcaAllocMemTab(table, 1, "cpu1"), -1);
    EXPECT_EQ(DspVcaAllocPcieMemTab(table, 1), -1);
    EXPECT_EQ(DspVcaFlushCache(phys, virt, 256), -1);
    // The free calls give no status, so a refusal shows only in the log and in the block that
    // survives.
    DspVcaFreeMem(phys, virt);
    DspVcaFreeMemTab(table, 1);
    for (const char* line : {"DspVcaAllocMem not support CPU1.", "DspVcaAllocMemTab not support CPU1.",
                             "DspVcaAllocPcieMemTab not support CPU1.", "DspVcaFlushCache not support CPU1.",
                             "DspVcaFreeMem not support CPU1.", "DspVcaFreeMemTab not support CPU1."})
        EXPECT_TRUE(log.contains(line)) << line;
    // Both the block and its translation are intact, so the CPU check comes before the pool or the
    // map is changed.
    EXPECT_EQ(liveMemory().poolBlocks, 1u);
    EXPECT_EQ(NT_MEM_GetPhyAddr(virt), phys);

    ai_util_setCpuId(0);
    EXPECT_EQ(DspVcaFlushCache(phys, virt, 256), 0);
    DspVcaFreeMem(phys, virt);
    EXPECT_EQ(liveMemory().poolBlocks, 0u);
}

TEST_F(MemoryService, TableAllocatesEveryUsedEntryAndFreesThemAll)
{
    // The third entry has size 0 and counts as unused: it is skipped without failing the table,
    // leaving two pool blocks and one system block.
    DSP_VCA_MEM_TAB table[4] = {
        {1000, 128, DSP_VCA_MEM_SPACE_CACHED, nullptr, nullptr},
        {2000, 64, DSP_VCA_MEM_SPACE_UNCACHED, nullptr, nullptr},
        {0, 64, DSP_VCA_MEM_SPACE_CACHED, nullptr, nullptr},
        {3000, 32, DSP_VCA_MEM_SPACE_SYSTEM, nullptr, nullptr},
    };
    ASSERT_EQ(DspVcaAllocMemTab(table, 4, "plugin"), 0);

    for (int i : {0, 1}) {
        ASSERT_NE(table[i].pVirAddr, nullptr);
        EXPECT_EQ(NT_MEM_GetPhyAddr(table[i].pVirAddr), table[i].pPhyAddr) << i;
        // Alignment is checked on the physical address for pool memory, and on the virtual one for
        // system memory below.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(table[i].pPhyAddr) % table[i].alignment, 0u) << i;
    }
    EXPECT_EQ(table[2].pVirAddr, nullptr);
    EXPECT_EQ(table[2].pPhyAddr, nullptr);
    // System memory has no separate physical address, so both fields hold the same pointer.
    EXPECT_EQ(table[3].pPhyAddr, table[3].pVirAddr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table[3].pVirAddr) % 32, 0u);
    EXPECT_EQ(liveMemory().poolBlocks, 2u);
    EXPECT_EQ(liveMemory().systemBlocks, 1u);

    DspVcaFreeMemTab(table, 4);
    for (const auto& entry : table) {
        EXPECT_EQ(entry.pVirAddr, nullptr);
        EXPECT_EQ(entry.pPhyAddr, nullptr);
    }
    EXPECT_EQ(liveMemory().poolBlocks + liveMemory().systemBlocks, 0u);
    EXPECT_FALSE(log.contains("Cannot find pVirAddr"));
}

TEST_F(MemoryService, FailingTableEntryUndoesTheWholeTable)
{
    int stale = 0; // what a reused table may still hold after the failing entry
    struct Case {
        const char* what;
        // Placed third, so there are two allocations to undo before it and one untouched entry
        // after it.
        DSP_VCA_MEM_TAB third;
        const char* line;
    };
    // The log prints the size as a signed 32-bit number: 0xF0000000 is 4026531840, and less
    // 4294967296 that gives -268435456.
    const Case cases[] = {
        {"unknown space", {64, 64, 2, nullptr, nullptr}, "memtab space 2 size 64 alloc failed"},
        {"pool too small",
         {0xF0000000u, 64, DSP_VCA_MEM_SPACE_CACHED, nullptr, nullptr},
         "memtab space 0 size -268435456 alloc failed"},
    };
    for (const Case& c : cases) {
        // Without this the second case could pass on the "AllocMEMTAB failed" line of the first.
        log.clear();
        DSP_VCA_MEM_TAB table[4] = {
            {1000, 128, DSP_VCA_MEM_SPACE_CACHED, nullptr, nullptr},
            {3000, 32, DSP_VCA_MEM_SPACE_SYSTEM, nullptr, nullptr},
            c.third,
            {64, 64, DSP_VCA_MEM_SPACE_UNCACHED, &stale, &stale},
        };
        EXPECT_EQ(DspVcaAllocMemTab(table, 4, "plugin"), -1) << c.what;
        EXPECT_TRUE(log.contains(c.line)) << c.what;
        EXPECT_TRUE(log.contains("AllocMEMTAB failed")) << c.what;
        EXPECT_EQ(liveMemory().poolBlocks + liveMemory().systemBlocks, 0u) << c.what;
        EXPECT_EQ(table[0].pVirAddr, nullptr) << c.what;
        // The undo must stop at the failing entry. Later entries may hold old pointers, here the
        // address of a stack variable, which must not reach the free calls.
        EXPECT_EQ(table[3].pVirAddr, &stale) << c.what;
        EXPECT_FALSE(log.contains("Cannot find pVirAddr")) << c.what;
    }
    EXPECT_EQ(DspVcaAllocMemTab(nullptr, 4, "plugin"), -1);
}

TEST_F(MemoryService, PcieTableRoundTrip)
{
    DSP_VCA_MEM_TAB table[3] = {
        {512, 64, DSP_VCA_MEM_SPACE_CACHED, nullptr, nullptr},
        {512, 64, DSP_VCA_MEM_SPACE_UNCACHED, nullptr, nullptr},
        {512, 64, DSP_VCA_MEM_SPACE_SYSTEM, nullptr, nullptr},
    };
    ASSERT_EQ(DspVcaAllocPcieMemTab(table, 3), 0);
    // Two pool blocks for three entries: the system entry is counted apart.
    EXPECT_EQ(liveMemory().poolBlocks, 2u);
    // PCIe buffers are not in the map.
    EXPECT_EQ(NT_MEM_GetPhyAddr(table[0].pVirAddr), table[0].pVirAddr);
    DspVcaFreePcieMemTab(table, 3);
    EXPECT_EQ(liveMemory().poolBlocks + liveMemory().systemBlocks, 0u);
}

TEST_F(MemoryService, FreeingAnUnmappedBufferLogsAndStillFreesIt)
{
    void* phys = nullptr;
    void* virt = nullptr;
    ASSERT_EQ(DspVcaAllocMainMem(&phys, &virt, 4096, 64, 0, "main"), 0);
    EXPECT_EQ(NT_MEM_GetPhyAddr(virt), virt);
    // Main memory is never entered in the map, so this free finds no entry, logs the address and
    // releases the block all the same.
    DspVcaFreeMem(phys, virt);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Cannot find pVirAddr %p", virt);
    EXPECT_TRUE(log.contains(expected));
    EXPECT_EQ(liveMemory().poolBlocks, 0u);
}

TEST_F(MemoryService, FullMapFailsTheAllocationUntilAnEntryIsFreed)
{
    // The map holds 1024 entries. Requests of 16 bytes fill it long before the pool runs out, so
    // the next failure is the map's.
    std::vector<std::pair<void*, void*>> buffers(1024);
    for (auto& [phys, virt] : buffers)
        ASSERT_EQ(DspVcaAllocMem(&phys, &virt, 16, 16, 0, "fill"), 0);

    void* phys = nullptr;
    void* virt = nullptr;
    EXPECT_EQ(DspVcaAllocMem(&phys, &virt, 16, 16, 0, "one more"), -1);
    EXPECT_TRUE(log.contains("Cannot find idle Mem map"));
    // Still 1024 and not 1025: the refused request leaves no pool block behind.
    EXPECT_EQ(liveMemory().poolBlocks, 1024u);

    // Frees an entry in the middle, so the next allocation has to reuse a gap.
    DspVcaFreeMem(buffers[500].first, buffers[500].second);
    ASSERT_EQ(DspVcaAllocMem(&phys, &virt, 16, 16, 0, "one more"), 0);
    EXPECT_EQ(NT_MEM_GetPhyAddr(bytes(virt) + 15), bytes(phys) + 15);
    // Slot 500 still held the freed pair; storing the new one lets the loop free each live block
    // exactly once.
    buffers[500] = {phys, virt};
    for (auto& [p, v] : buffers)
        DspVcaFreeMem(p, v);
    EXPECT_EQ(liveMemory().poolBlocks, 0u);
}

TEST_F(MemoryService, ConcurrentAllocationsKeepTheMapConsistent)
{
    std::vector<std::thread> threads;
    // The workers only count failures, and the main thread checks the total after joining them. At
    // most four blocks are live at once, so a full map can't be the cause.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                void* phys = nullptr;
                void* virt = nullptr;
                if (DspVcaAllocMem(&phys, &virt, 256, 64, 0, "thread") != 0) {
                    ++mismatches;
                    continue;
                }
                // The last byte, 255 of 256, translates correctly only if the entry has this
                // thread's own base and size.
                if (NT_MEM_GetPhyAddr(bytes(virt) + 255) != bytes(phys) + 255)
                    ++mismatches;
                DspVcaFreeMem(phys, virt);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(liveMemory().poolBlocks, 0u);
    EXPECT_FALSE(log.contains("Cannot find pVirAddr"));
}

TEST_F(MemoryService, PlatformRecordTakesPoolFromTheLowWordOfThePlatformId)
{
    DSP_VCA_MEM_INFO info{};
    info.memSize = 8192;
    info.allignment = 4096;
    info.bCache = 1;
    // The value is 0x500000007: the low word 7 picks the pool, and the 5 in the high word does not
    // affect that choice.
    info.platformId = (uint64_t{5} << 32) | 7u;
    // Copies the sixteen characters without the literal's terminating zero.
    std::memcpy(info.memName, "sixteen-char-nam", 16);
    ASSERT_EQ(ai_util_allocPlatformMem(&info), 0);
    EXPECT_EQ(plt_emu_pool_of(info.pVirAddr), 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.pPhyAddr) % 4096, 0u);
    EXPECT_EQ(ai_util_freePlatformMem(&info), 0);
    EXPECT_EQ(liveMemory().poolBlocks, 0u);
    // A second free of the same record is reported as an error and logged.
    EXPECT_EQ(ai_util_freePlatformMem(&info), -1);
    EXPECT_TRUE(log.contains("plt_mem_free pPhyAddr"));
}

TEST_F(MemoryService, PcieCallsRefuseMissingArguments)
{
    uint64_t stamp = 0;
    int picture = 0;
    EXPECT_EQ(ai_util_pcieMmap(nullptr, 16), nullptr);
    EXPECT_EQ(ai_util_pcieMmapCache(&picture, 16), nullptr);
    EXPECT_EQ(ai_util_pcieUnmap(&picture, 16), 0);
    EXPECT_EQ(ai_util_pcieUnmap(nullptr, 16), -1);
    // A size of 0 is refused by the argument check. The same null encoder with size 16 gets past
    // that check and fails in plt_enc_getRaw instead.
    EXPECT_EQ(ai_util_getPcieRawData(nullptr, &picture, 0, &stamp), -1);
    EXPECT_TRUE(log.contains("pTimeStamp"));
    // No raw encoder channel exists on this platform.
    EXPECT_EQ(ai_util_getPcieRawData(nullptr, &picture, 16, &stamp), -1);
    EXPECT_TRUE(log.contains("plt_enc_getRaw failed"));
}

class DumpFiles : public MemoryService {
protected:
    void SetUp() override
    {
        // The base step is not run automatically once overridden, and it sets the ids and clears
        // the log.
        MemoryService::SetUp();
        fs::create_directories(dumps());
    }
    fs::path dumps() const { return root.path() / "tmp"; }
    uintmax_t sizeOf(const char* name) const { return fs::file_size(dumps() / name); }

    // ai_util_writeFile takes no path; its files appear in the tmp folder under this root, which
    // as a member exists before SetUp runs.
    TempRoot root;
};

TEST_F(DumpFiles, NumbersFilesFromZeroAndSkipsNamesThatExist)
{
    const std::vector<char> luma(600, 'Y');
    // Chroma is half the luma size. The call is given only 600 and works out the other 300, so the
    // file has 900 bytes.
    const std::vector<char> chroma(300, 'C');
    ASSERT_EQ(ai_util_writeFile(luma.data(), nullptr, 600, 1), 0);
    ASSERT_EQ(ai_util_writeFile(luma.data(), chroma.data(), 600, 0), 0);
    // Missing chroma is logged but is no error: the luma is written alone.
    ASSERT_EQ(ai_util_writeFile(luma.data(), nullptr, 600, 0), 0);
    EXPECT_TRUE(log.contains("have no uv data"));
    // The last argument selects the extension, 1 for .jpg and 0 for .yuv, while both kinds share
    // one run of numbers.
    EXPECT_EQ(sizeOf("jpg0.jpg"), 600u);
    EXPECT_EQ(sizeOf("jpg1.yuv"), 900u);
    EXPECT_EQ(sizeOf("jpg2.yuv"), 600u);

    // A planted link is neither followed nor replaced.
    const fs::path victim = root.path() / "victim";
    // The unnamed stream closes at the end of the statement, so the 4 bytes are on disk before the
    // link is made.
    std::ofstream(victim) << "keep";
    // Number 3 is the next one due, so the writer must meet the link and move on to 4.
    fs::create_symlink(victim, dumps() / "jpg3.jpg");
    ASSERT_EQ(ai_util_writeFile(luma.data(), nullptr, 600, 1), 0);
    EXPECT_TRUE(fs::is_symlink(dumps() / "jpg3.jpg"));
    EXPECT_EQ(fs::file_size(victim), 4u);
    EXPECT_EQ(sizeOf("jpg4.jpg"), 600u);
}

TEST_F(DumpFiles, MissingFolderFails)
{
    // The writer does not create the folder itself; without it the call returns -1.
    fs::remove_all(dumps());
    const char data[4] = {};
    EXPECT_EQ(ai_util_writeFile(data, nullptr, 4, 1), -1);
    EXPECT_TRUE(log.contains("open file failed"));
}

} // namespace
