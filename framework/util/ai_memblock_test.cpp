/*
 * Tests the block allocator through its exported calls and by walking its block list directly in
 * pool memory. PoolBuffer supplies memory at a chosen misalignment, Pool sets up an allocator in
 * it, and real_blocks copies the linked records into a vector that can be compared. Fixed cases
 * cover arguments, alignment, merging and record exhaustion. The random test sends the same
 * requests to the allocator and to ShadowPool and compares the complete layouts after each step. A
 * PoolBuffer must outlive the Pool built on it, because the handle is the buffer address itself.
 */
#include "dsputil_sys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "log_capture.h"

namespace {

constexpr uint32_t kHeader = AI_MEM_BLOCK_HEADER_SIZE;

// Caller memory whose pool start sits `misalign` bytes past a 4,096-byte boundary.
class PoolBuffer {
public:
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the total is raised
    // to whole pages: 23,448 bytes become 6 pages, 24,576 bytes.
    PoolBuffer(uint32_t size, uintptr_t misalign = 0)
        : storage_(static_cast<uint8_t*>(std::aligned_alloc(4096, ((size + misalign) / 4096 + 1) * 4096))),
          base_(storage_.get() + misalign), size_(size)
    {
        // Filling with a non-zero pattern makes init prove that it sets up its own bookkeeping
        // instead of relying on zeroed memory.
        std::memset(storage_.get(), 0xA5, size + misalign);
    }
    uint8_t* base() const { return base_; }
    uint32_t size() const { return size_; }
    // Offset to add to an aligned address so that base + kHeader gets the wanted residue modulo 4,096.
    static uintptr_t misalign_for_data_start(uintptr_t residue) { return (residue + 4096 - kHeader % 4096) % 4096; }

private:
    // Memory from std::aligned_alloc has to go back through std::free, not delete.
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // Must stay declared before base_, whose initialiser reads it: members are initialised in
    // declaration order.
    std::unique_ptr<uint8_t, Free> storage_;
    uint8_t* base_;
    uint32_t size_;
};

// Holds the handle only and releases nothing; the memory belongs to the PoolBuffer passed in.
struct Pool {
    explicit Pool(const PoolBuffer& buffer)
    {
        EXPECT_EQ(ai_util_memBockInit(&handle, buffer.base(), buffer.size()), 0);
        EXPECT_EQ(handle, buffer.base());
    }
    void* handle = nullptr;
};

// The pool's first block in address order is the header's first word.
const AI_MEM_BLOCK* first_block(void* pool)
{
    // Depends on the allocator keeping its head pointer as the first member of the pool; moving
    // that member breaks each test that walks the list.
    return *static_cast<AI_MEM_BLOCK* const*>(pool);
}

// Common form for real and modelled blocks. addr is 0 for a free segment, so the leftover pAddr of
// a free block has no part in comparisons.
struct Seg {
    uintptr_t raw;
    uint32_t size;
    bool used;
    uintptr_t addr;
    bool operator==(const Seg&) const = default;
};

// Follows the next links and checks each prev link against the block just visited, so a
// half-updated list shows up even when the forward chain looks right.
std::vector<Seg> real_blocks(void* pool)
{
    std::vector<Seg> out;
    const AI_MEM_BLOCK* prev = nullptr;
    for (const AI_MEM_BLOCK* b = first_block(pool); b != nullptr; b = b->next) {
        EXPECT_EQ(b->prev, prev) << "broken back link";
        prev = b;
        out.push_back({reinterpret_cast<uintptr_t>(b->pRawStart), b->size, b->bUsed != 0,
                       b->bUsed != 0 ? reinterpret_cast<uintptr_t>(b->pAddr) : 0});
        // Stops a list that has become a loop. The vector then holds one entry more than there are
        // records, which the size check in expect_tiles_data_area reports.
        if (out.size() > AI_MEM_BLOCK_RECORDS)
            break;
    }
    return out;
}

// Independent model of the pool: a vector of segments in address order, first fit, split
// while records last, free blocks merged with their neighbours.
class ShadowPool {
public:
    // Starts like a fresh pool, with one free segment over the whole data area.
    ShadowPool(uintptr_t dataStart, uint32_t dataSize) { segs_.push_back({dataStart, dataSize, false, 0}); }

    // Index of the segment handed out, or -1.
    int alloc(uint32_t size, uint32_t alignment)
    {
        if (alignment == 0)
            alignment = 4;
        for (size_t i = 0; i < segs_.size(); ++i) {
            Seg& s = segs_[i];
            if (s.used)
                continue;
            const uintptr_t gap = (alignment - (s.raw & (alignment - 1))) & (alignment - 1);
            if (uint64_t{size} + gap > s.size)
                continue;
            s.used = true;
            s.addr = s.raw + gap;
            // Each segment stands for one record in use, so the size of the vector tells whether
            // the allocator would still have a record for the split.
            if (size + gap < s.size && segs_.size() < AI_MEM_BLOCK_RECORDS) {
                // rest is computed before s.size shrinks. The insert comes last because it may
                // move the vector's storage and leave s dangling; only the index is used after it.
                Seg rest{s.addr + size, static_cast<uint32_t>(s.size - gap - size), false, 0};
                s.size = static_cast<uint32_t>(size + gap);
                segs_.insert(segs_.begin() + static_cast<long>(i) + 1, rest);
            }
            return static_cast<int>(i);
        }
        return -1;
    }

    // Looks the segment up by address, since indices shift with each split and merge. Used
    // segments hold at least one byte each, so no two share an address.
    void free_at(uintptr_t addr)
    {
        auto it = std::find_if(segs_.begin(), segs_.end(), [&](const Seg& s) { return s.used && s.addr == addr; });
        // A fatal assertion leaves only this function, so the calling test carries on to its own
        // next check.
        ASSERT_NE(it, segs_.end());
        it->used = false;
        it->addr = 0;
        size_t i = static_cast<size_t>(it - segs_.begin());
        if (i > 0 && !segs_[i - 1].used) {
            segs_[i - 1].size += segs_[i].size;
            segs_.erase(segs_.begin() + static_cast<long>(i));
            // Steps back to the segment that absorbed this one, so the check of the right
            // neighbour below starts from the merged segment.
            --i;
        }
        if (i + 1 < segs_.size() && !segs_[i + 1].used) {
            segs_[i].size += segs_[i + 1].size;
            segs_.erase(segs_.begin() + static_cast<long>(i) + 1);
        }
    }

    uint32_t free_bytes() const
    {
        uint32_t total = 0;
        for (const Seg& s : segs_)
            if (!s.used)
                total += s.size;
        return total;
    }
    const std::vector<Seg>& segs() const { return segs_; }

private:
    std::vector<Seg> segs_;
};

// Verifies the structural invariants: blocks follow each other without holes or overlaps from the
// end of the header to the end of the buffer, and no two free blocks touch.
void expect_tiles_data_area(void* pool, const PoolBuffer& buffer)
{
    const auto blocks = real_blocks(pool);
    ASSERT_FALSE(blocks.empty());
    ASSERT_LE(blocks.size(), AI_MEM_BLOCK_RECORDS);
    uintptr_t cursor = reinterpret_cast<uintptr_t>(buffer.base()) + kHeader;
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].raw, cursor) << "block " << i << " leaves a hole or overlaps";
        cursor += blocks[i].size;
        if (i > 0) {
            EXPECT_FALSE(!blocks[i].used && !blocks[i - 1].used) << "neighbouring free blocks at " << i;
        }
    }
    // Catches bytes lost at the tail, which the comparison of each block's start cannot see.
    EXPECT_EQ(cursor, reinterpret_cast<uintptr_t>(buffer.base()) + buffer.size());
}

} // namespace

TEST(MemBlockInit, RefusesBadArguments)
{
    PoolBuffer buffer(kHeader + 1000);
    void* pool = nullptr;
    EXPECT_EQ(ai_util_memBockInit(nullptr, buffer.base(), buffer.size()), -1);
    EXPECT_EQ(ai_util_memBockInit(&pool, nullptr, buffer.size()), -1);
    // A buffer of exactly the header size leaves no data byte and is refused.
    EXPECT_EQ(ai_util_memBockInit(&pool, buffer.base(), kHeader), -1);
    // The bookkeeping holds pointers and a mutex: the buffer must be word-aligned.
    EXPECT_EQ(ai_util_memBockInit(&pool, buffer.base() + 1, buffer.size() - 1), -1);
    // None of the refused calls may have written to the output handle.
    EXPECT_EQ(pool, nullptr);
}

TEST(MemBlockInit, OneFreeBlockCoversTheDataAreaAfterTheHeader)
{
    PoolBuffer buffer(kHeader + 5000);
    Pool pool(buffer);
    const auto blocks = real_blocks(pool.handle);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].raw, reinterpret_cast<uintptr_t>(buffer.base() + 22448));
    EXPECT_EQ(blocks[0].size, 5000u);
    EXPECT_EQ(ai_util_memBlockGetFreeSize(pool.handle), 5000);
    EXPECT_EQ(ai_util_memBlockGetAllocSize(pool.handle), 0);

    AI_MEM_BLOCK* block = ai_util_memBlockAlloc(pool.handle, 10, 1);
    ASSERT_NE(block, nullptr);
    // Pins pAddr as the first member of AI_MEM_BLOCK, so code may read the address through the
    // record's first word.
    EXPECT_EQ(*reinterpret_cast<void**>(block), buffer.base() + 22448) << "first word is the block address";
    // Alignment 1 needs no gap, so exactly the 10 requested bytes count as allocated.
    EXPECT_EQ(ai_util_memBlockGetAllocSize(pool.handle), 10);
}

TEST(MemBlockAlloc, AlignmentCases)
{
    struct Case {
        const char* what;
        uint32_t dataSize;
        uintptr_t dataStartResidue; // data start modulo 4,096
        uint32_t size;
        uint32_t alignment;
        bool fits;
        uint32_t gap;
    };
    // The 32-alignment rows start 16 past a multiple of 32, so the gap is 16: 60 + 16 = 76 fits in
    // 100 bytes, while 85 + 16 = 101 misses by one. The last row needs 4,048 bytes of gap to reach
    // the next page.
    const Case cases[] = {
        {"one free byte, 4-aligned data start, alignment 4", 1, 16, 1, 4, true, 0},
        {"one free byte, alignment 0 means 4", 1, 16, 1, 0, true, 0},
        {"one free byte, data start 16 mod 32, alignment 32", 1, 16, 1, 32, false, 0},
        {"one free byte, page-aligned data start, alignment 4096", 1, 0, 1, 4096, true, 0},
        {"gap counted in the block", 100, 16, 60, 32, true, 16},
        {"gap plus size just over the block", 100, 16, 85, 32, false, 0},
        {"page alignment", 8192, 48, 10, 4096, true, 4096 - 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For residue 16 the helper gives 16 + 4096 - 1968 = 2144, as 22,448 modulo 4,096 is
        // 1,968; 2144 + 1968 is then 16 past a page boundary.
        PoolBuffer buffer(kHeader + c.dataSize, PoolBuffer::misalign_for_data_start(c.dataStartResidue));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(buffer.base() + kHeader) % 4096, c.dataStartResidue);
        Pool pool(buffer);
        AI_MEM_BLOCK* block = ai_util_memBlockAlloc(pool.handle, c.size, c.alignment);
        ASSERT_EQ(block != nullptr, c.fits);
        if (block == nullptr) {
            // A refused request must leave all bytes free.
            EXPECT_EQ(ai_util_memBlockGetFreeSize(pool.handle), static_cast<int32_t>(c.dataSize));
            continue;
        }
        const uint32_t alignment = c.alignment == 0 ? 4 : c.alignment;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block->pAddr) % alignment, 0u);
        EXPECT_EQ(static_cast<uint8_t*>(block->pAddr), buffer.base() + kHeader + c.gap);
        // The alignment gap belongs to the block and therefore counts as allocated.
        EXPECT_EQ(ai_util_memBlockGetAllocSize(pool.handle),
                  static_cast<int32_t>(std::min(c.dataSize, c.size + c.gap)));
        expect_tiles_data_area(pool.handle, buffer);
    }
}

// The data start is already 128-aligned, so there is no gap. The rest begins at byte 100 without
// being rounded up to the alignment; a later request works out its own gap from there.
TEST(MemBlockAlloc, AlignedRequestLeavesTheRestRightAfterIt)
{
    PoolBuffer buffer(kHeader + 10000, PoolBuffer::misalign_for_data_start(128));
    Pool pool(buffer);
    AI_MEM_BLOCK* block = ai_util_memBlockAlloc(pool.handle, 100, 128);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->pAddr, buffer.base() + kHeader);
    EXPECT_EQ(block->size, 100u);
    ASSERT_NE(block->next, nullptr);
    EXPECT_EQ(block->next->pRawStart, buffer.base() + kHeader + 100);
    EXPECT_EQ(block->next->size, 10000u - 100u);
    EXPECT_EQ(block->next->bUsed, 0u);
}

TEST(MemBlockAlloc, RefusedRequests)
{
    PoolBuffer buffer(kHeader + 4096);
    Pool pool(buffer);
    EXPECT_EQ(ai_util_memBlockAlloc(nullptr, 10, 4), nullptr);
    EXPECT_EQ(ai_util_memBlockAlloc(pool.handle, 0, 4), nullptr);
    EXPECT_EQ(ai_util_memBlockAlloc(pool.handle, 10, 3), nullptr) << "alignment not a power of two";
    EXPECT_EQ(ai_util_memBlockAlloc(pool.handle, 4097, 1), nullptr);
    // Sizes near 2^32 must not wrap into "fits".
    EXPECT_EQ(ai_util_memBlockAlloc(pool.handle, 0xFFFFFFF0u, 64), nullptr);
    // As a signed 32-bit number this size would be negative and pass a signed comparison with the
    // block size.
    EXPECT_EQ(ai_util_memBlockAlloc(pool.handle, 0x80000000u, 4), nullptr);
    // The refusals above must not have split or marked the block.
    EXPECT_EQ(ai_util_memBlockGetFreeSize(pool.handle), 4096);
    EXPECT_EQ(ai_util_memBlockGetFreeSize(nullptr), -1);
    EXPECT_EQ(ai_util_memBlockGetAllocSize(nullptr), -1);
}

// Runs all six orders of freeing. Order 0, 2, 1 makes the last free merge on both sides at once;
// the others exercise single merges to the left or right.
TEST(MemBlockFree, ThreeNeighboursInAnyOrderEndAsOneBlock)
{
    std::array<int, 3> order = {0, 1, 2};
    do {
        SCOPED_TRACE(::testing::Message() << order[0] << order[1] << order[2]);
        PoolBuffer buffer(kHeader + 3000);
        Pool pool(buffer);
        std::array<AI_MEM_BLOCK*, 3> blocks{};
        for (auto& b : blocks) {
            b = ai_util_memBlockAlloc(pool.handle, 1000, 4);
            ASSERT_NE(b, nullptr);
        }
        // Three blocks of 1,000 bytes use up the 3,000 exactly, so the third is handed out without
        // a split and no free block is left.
        EXPECT_EQ(ai_util_memBlockGetFreeSize(pool.handle), 0);
        for (int i : order) {
            EXPECT_EQ(ai_util_memBlockFree(pool.handle, blocks[static_cast<size_t>(i)]), 0);
            // Checked after each free, because a merge missed midway could be hidden by a later
            // one.
            expect_tiles_data_area(pool.handle, buffer);
        }
        const auto segs = real_blocks(pool.handle);
        ASSERT_EQ(segs.size(), 1u);
        EXPECT_EQ(segs[0].size, 3000u);
        EXPECT_FALSE(segs[0].used);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(MemBlockFree, RefusedFrees)
{
    PoolBuffer buffer(kHeader + 3000);
    Pool pool(buffer);
    AI_MEM_BLOCK* block = ai_util_memBlockAlloc(pool.handle, 100, 4);
    ASSERT_NE(block, nullptr);
    LogCapture log;
    EXPECT_EQ(ai_util_memBlockFree(nullptr, block), -1);
    // Freeing a null block is accepted as a no-op, unlike a null handle.
    EXPECT_EQ(ai_util_memBlockFree(pool.handle, nullptr), 0);
    EXPECT_EQ(ai_util_memBlockFree(pool.handle, block), 0);
    EXPECT_EQ(ai_util_memBlockFree(pool.handle, block), -1) << "double free";
    EXPECT_TRUE(log.contains("free printf"));
    AI_MEM_BLOCK stranger{};
    // Marked as used so that the refusal can come only from the address check and not from the
    // double-free check.
    stranger.bUsed = 1;
    EXPECT_EQ(ai_util_memBlockFree(pool.handle, &stranger), -1) << "record of no pool";
    // Neither the double free nor the foreign record may have changed the accounting.
    EXPECT_EQ(ai_util_memBlockGetFreeSize(pool.handle), 3000);
}

TEST(MemBlockRecords, ExhaustedRecordsHandOutWholeBlocks)
{
    const uint32_t dataSize = 100000;
    PoolBuffer buffer(kHeader + dataSize);
    Pool pool(buffer);
    std::vector<AI_MEM_BLOCK*> blocks;
    // 799 splits use every record: 799 used blocks and the free rest.
    for (uint32_t i = 0; i < AI_MEM_BLOCK_RECORDS - 1; ++i) {
        AI_MEM_BLOCK* b = ai_util_memBlockAlloc(pool.handle, 8, 4);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->size, 8u);
        blocks.push_back(b);
    }
    EXPECT_EQ(real_blocks(pool.handle).size(), AI_MEM_BLOCK_RECORDS);
    // 799 blocks of 8 bytes take 6,392, which leaves 93,608 bytes in the single free block.
    const uint32_t rest = dataSize - 8 * (AI_MEM_BLOCK_RECORDS - 1);
    EXPECT_EQ(ai_util_memBlockGetFreeSize(pool.handle), static_cast<int32_t>(rest));

    // No record left: the whole free block goes to the next request.
    AI_MEM_BLOCK* last = ai_util_memBlockAlloc(pool.handle, 8, 4);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->size, rest);
    EXPECT_EQ(ai_util_memBlockGetFreeSize(pool.handle), 0);
    EXPECT_EQ(ai_util_memBlockAlloc(pool.handle, 1, 1), nullptr);
    expect_tiles_data_area(pool.handle, buffer);

    // Freeing a block between two used ones gives no record back; its neighbour merges do.
    ASSERT_EQ(ai_util_memBlockFree(pool.handle, blocks[10]), 0);
    ASSERT_EQ(ai_util_memBlockFree(pool.handle, blocks[11]), 0);
    // Freeing block 11 merged it into block 10, giving 16 free bytes and one spare record. The
    // request for 4 uses that record to split them into 4 and 12.
    AI_MEM_BLOCK* again = ai_util_memBlockAlloc(pool.handle, 4, 4);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pAddr, blocks[10]->pAddr) << "first fit";
    EXPECT_EQ(again->size, 4u) << "the merge gave a record back for the split";
    expect_tiles_data_area(pool.handle, buffer);
}

// Each step runs on the model and on the pool, then both layouts are compared in full, so a
// difference is reported at the step that caused it.
TEST(MemBlockRandom, MatchesShadowModelOverRandomSequence)
{
    const uint32_t dataSize = 256 * 1024;
    // Eight bytes of misalignment put the data start 8 past a multiple of 16, so alignments of 16
    // and above need a gap from the first block on.
    PoolBuffer buffer(kHeader + dataSize, 8);
    Pool pool(buffer);
    ShadowPool model(reinterpret_cast<uintptr_t>(buffer.base()) + kHeader, dataSize);

    struct Live {
        AI_MEM_BLOCK* block;
        uint32_t size;
        uint8_t fill;
    };
    std::vector<Live> live;
    // A fixed seed and plain remainders, with no library distributions, make the sequence
    // repeatable, so a reported step number can be reached again.
    std::mt19937 rng(20240229);
    const std::array<uint32_t, 9> alignments = {0, 1, 2, 4, 8, 16, 64, 128, 4096};
    uint32_t refused = 0;
    uint32_t maxLive = 0;
    size_t maxBlocks = 0;

    for (int step = 0; step < 6000; ++step) {
        // Phases of small requests drive the pool towards its record limit.
        const bool smallPhase = (step / 1000) % 2 == 1;
        // Allocations outweigh frees in both phases, more strongly in the small one, so the pool
        // fills up over time. An empty live list forces an allocation, as there is nothing to
        // free.
        const bool doAlloc = live.empty() || rng() % 100 < (smallPhase ? 70u : 55u);
        if (doAlloc) {
            const uint32_t size = smallPhase ? 1 + rng() % 48 : 1 + rng() % 9000;
            // Small phases draw from the first six alignments only, 0 to 16, which keeps gaps
            // short and lets many blocks fit.
            const uint32_t alignment = alignments[rng() % (smallPhase ? 6 : alignments.size())];
            const int expected = model.alloc(size, alignment);
            AI_MEM_BLOCK* block = ai_util_memBlockAlloc(pool.handle, size, alignment);
            ASSERT_EQ(block != nullptr, expected >= 0) << "step " << step;
            if (block == nullptr) {
                ++refused;
            } else {
                // expected is an index into the current segments and holds only until the model
                // changes again.
                ASSERT_EQ(reinterpret_cast<uintptr_t>(block->pAddr), model.segs()[static_cast<size_t>(expected)].addr);
                const auto fill = static_cast<uint8_t>(rng());
                // Writes just the requested bytes from pAddr on; any overlap with another live
                // block shows when that block is checked before its free.
                std::memset(block->pAddr, fill, size);
                live.push_back({block, size, fill});
            }
        } else {
            const size_t pick = rng() % live.size();
            // Copied, because the erase below invalidates a reference into the vector.
            const Live victim = live[pick];
            live.erase(live.begin() + static_cast<long>(pick));
            const auto* bytes = static_cast<const uint8_t*>(victim.block->pAddr);
            ASSERT_TRUE(std::all_of(bytes, bytes + victim.size, [&](uint8_t b) { return b == victim.fill; }))
                << "data of a live block was overwritten, step " << step;
            // The address is read before the free, which resets pAddr to the raw start and would
            // lose an aligned address.
            const auto addr = reinterpret_cast<uintptr_t>(victim.block->pAddr);
            ASSERT_EQ(ai_util_memBlockFree(pool.handle, victim.block), 0);
            model.free_at(addr);
        }
        maxLive = std::max<uint32_t>(maxLive, static_cast<uint32_t>(live.size()));
        maxBlocks = std::max(maxBlocks, model.segs().size());
        ASSERT_EQ(real_blocks(pool.handle), model.segs()) << "step " << step;
        ASSERT_EQ(ai_util_memBlockGetFreeSize(pool.handle), static_cast<int32_t>(model.free_bytes()));
        ASSERT_EQ(ai_util_memBlockGetAllocSize(pool.handle), static_cast<int32_t>(dataSize - model.free_bytes()));
    }
    expect_tiles_data_area(pool.handle, buffer);
    EXPECT_GT(refused, 0u) << "the sequence should also meet a full pool";
    EXPECT_GT(maxLive, 400u);
    // Reaching the limit exactly shows that the path without a spare record was open to the random
    // sequence too.
    EXPECT_EQ(maxBlocks, AI_MEM_BLOCK_RECORDS) << "the sequence should also use up the block records";

    for (const Live& l : live)
        ASSERT_EQ(ai_util_memBlockFree(pool.handle, l.block), 0);
    // With everything freed, merging must have restored the single block that init created.
    const auto segs = real_blocks(pool.handle);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].size, dataSize);
}
