// Offset planner: the worked examples, argument checks, and a seeded run against a shadow
// model of the live blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "nt_cnn_errors.h"
#include "nt_cnn_mm.h"

namespace {

// Exercises the offset planner by handing out and releasing ranges of a 0x20000000-byte space and
// comparing its free list with worked values. The tests start from one free range in mm, take
// blocks mostly through alloc, which checks the answer as it goes, and read the list back through
// ranges as {offset, size, flag}. Released ranges carry flag 1 and the unused remainder at the top
// carries flag 0. The last test replaces worked values with a map of live blocks, checked after
// each random step.
class Planner : public ::testing::Test {
protected:
    NT_CNN_MM mm{};
    // As the model parser sets it up.
    void SetUp() override
    {
        mm.base = 0;
        mm.count = 1;
        mm.blocks[0] = {0, 0x20000000, 0};
    }
    // A granted block repeats the requested size and carries flag -1. The checks here do not stop
    // the test, so after a refusal the caller still gets a block back and carries on.
    NT_CNN_MM_BLOCK alloc(int32_t size, uint32_t fromTop = 0)
    {
        NT_CNN_MM_BLOCK out{};
        EXPECT_EQ(NT_CNN_MM_Alloc(&mm, size, fromTop, &out), 0);
        EXPECT_EQ(out.size, size);
        EXPECT_EQ(out.flag, -1);
        return out;
    }
    std::vector<std::vector<int32_t>> ranges() const
    {
        std::vector<std::vector<int32_t>> out;
        for (uint32_t i = 0; i < mm.count; ++i)
            out.push_back({mm.blocks[i].offset, mm.blocks[i].size, mm.blocks[i].flag});
        return out;
    }
};

TEST_F(Planner, FirstFitReusesAReleasedRange)
{
    EXPECT_EQ(alloc(100).offset, 0);
    EXPECT_EQ(alloc(50).offset, 100);
    NT_CNN_MM_Free(&mm, 0, 100);
    EXPECT_EQ(ranges(), (std::vector<std::vector<int32_t>>{{0, 100, 1}, {150, 0x20000000 - 150, 0}}));
    EXPECT_EQ(alloc(80).offset, 0);
    // The 80 bytes come off the lower end of the hole 0..100, which leaves {80, 20}; the rest of
    // the hole keeps its flag 1.
    EXPECT_EQ(ranges(), (std::vector<std::vector<int32_t>>{{80, 20, 1}, {150, 0x20000000 - 150, 0}}));
}

TEST_F(Planner, NeighboursReleasedLowerFirstCoalesce)
{
    alloc(100);
    alloc(50);
    alloc(30);
    NT_CNN_MM_Free(&mm, 0, 100);
    NT_CNN_MM_Free(&mm, 100, 50);
    EXPECT_EQ(ranges(), (std::vector<std::vector<int32_t>>{{0, 150, 1}, {180, 0x20000000 - 180, 0}}));
}

TEST_F(Planner, ReleasedUpperFirstMergesDownward)
{
    alloc(100);
    alloc(50);
    alloc(30);
    NT_CNN_MM_Free(&mm, 100, 50);
    NT_CNN_MM_Free(&mm, 0, 100);
    EXPECT_EQ(ranges(), (std::vector<std::vector<int32_t>>{{0, 150, 1}, {180, 0x20000000 - 180, 0}}));
    // A gap closed from both sides joins all three ranges.
    NT_CNN_MM_Free(&mm, 150, 30);
    // The released range now ends at 180, exactly where the unused range begins, yet the two
    // remain separate entries with flags 1 and 0.
    EXPECT_EQ(ranges(), (std::vector<std::vector<int32_t>>{{0, 180, 1}, {180, 0x20000000 - 180, 0}}));
}

TEST_F(Planner, AllocationConsumingARangeRemovesIt)
{
    alloc(64);
    alloc(64);
    NT_CNN_MM_Free(&mm, 0, 64);
    EXPECT_EQ(mm.count, 2u);
    EXPECT_EQ(alloc(64).offset, 0);
    // The hole fitted exactly, so its entry goes away instead of staying with size 0.
    EXPECT_EQ(ranges(), (std::vector<std::vector<int32_t>>{{128, 0x20000000 - 128, 0}}));
}

TEST_F(Planner, HighWaterMarkNeverMovesDown)
{
    alloc(100);
    alloc(50);
    EXPECT_EQ(NT_CNN_MM_MaxMemAlloced(&mm), 150);
    NT_CNN_MM_Free(&mm, 0, 100);
    NT_CNN_MM_Free(&mm, 100, 50);
    EXPECT_EQ(NT_CNN_MM_MaxMemAlloced(&mm), 150);
    // The mark is reported relative to base: the highest end stays 150, and 150 - 10 gives 140.
    mm.base = 10;
    EXPECT_EQ(NT_CNN_MM_MaxMemAlloced(&mm), 140);
}

TEST_F(Planner, FromTopTakesTheLastRange)
{
    alloc(100);
    alloc(50);
    NT_CNN_MM_Free(&mm, 0, 100);
    // The hole 0..100 would fit 10 bytes, but fromTop goes to the last range and takes its lower
    // end, 150.
    EXPECT_EQ(alloc(10, 1).offset, 150);
    NT_CNN_MM_Init(&mm, 64);
    NT_CNN_MM_BLOCK out{};
    EXPECT_EQ(NT_CNN_MM_Alloc(&mm, 65, 1, &out), NT_CNN_ERR_NO_ROOM);
    EXPECT_EQ(NT_CNN_MM_Alloc(&mm, 65, 0, &out), NT_CNN_ERR_NO_ROOM);
    EXPECT_EQ(alloc(64, 1).offset, 0);
    EXPECT_EQ(mm.count, 0u);
    EXPECT_EQ(NT_CNN_MM_Alloc(&mm, 1, 0, &out), NT_CNN_ERR_NO_ROOM); // empty list
}

TEST_F(Planner, ArgumentChecks)
{
    NT_CNN_MM_BLOCK out{};
    EXPECT_EQ(NT_CNN_MM_Alloc(nullptr, 1, 0, &out), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_MM_Alloc(&mm, 1, 0, nullptr), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_MM_Alloc(&mm, 0, 0, &out), NT_CNN_ERR_BAD_VALUE);
    EXPECT_EQ(NT_CNN_MM_Alloc(&mm, -4, 0, &out), NT_CNN_ERR_BAD_VALUE);
    NT_CNN_MM_Free(&mm, 5, 0); // nothing
    EXPECT_EQ(mm.count, 1u);
    NT_CNN_MM_Init(&mm, 0); // refused: unchanged
    EXPECT_EQ(mm.blocks[0].size, 0x20000000);
}

TEST_F(Planner, ReleaseNeedingThe258thRangeIsDropped)
{
    // 300 blocks, every other one released: 257 ranges fit (the top among them), then the
    // list is full and further isolated releases are dropped.
    std::vector<NT_CNN_MM_BLOCK> blocks;
    for (int i = 0; i < 600; ++i)
        blocks.push_back(alloc(8));
    // No released block touches another hole, so each needs an entry of its own. Blocks 0 to 510
    // give 256 holes, which with the top range makes 257; the releases from 512 on find no entry.
    for (int i = 0; i < 600; i += 2)
        NT_CNN_MM_Free(&mm, blocks[i].offset, blocks[i].size);
    EXPECT_EQ(mm.count, 257u);
    EXPECT_EQ(mm.blocks[256].flag, 0);
    EXPECT_EQ(NT_CNN_MM_MaxMemAlloced(&mm), 600 * 8);
    // A release next to an existing range still joins it.
    NT_CNN_MM_Free(&mm, blocks[1].offset, blocks[1].size);
    EXPECT_EQ(mm.count, 256u);
}

TEST_F(Planner, SeededRunAgainstAShadowModel)
{
    std::mt19937 rng(20261214);
    std::map<int32_t, int32_t> live; // offset -> size
    int32_t highestEnd = 0;
    for (int step = 0; step < 4000; ++step) {
        // An empty map forces an allocation, so the modulo by live.size() below never divides by
        // zero.
        const bool doAlloc = live.empty() || rng() % 100 < 55;
        if (doAlloc) {
            const int32_t size = 1 + static_cast<int32_t>(rng() % 512);
            NT_CNN_MM_BLOCK out{};
            ASSERT_EQ(NT_CNN_MM_Alloc(&mm, size, 0, &out), 0);
            // Disjoint from every live block.
            auto next = live.lower_bound(out.offset);
            // next is the first live block at or above the new offset. Sizes are at least 1, so an
            // offset that is already live fails here as well.
            if (next != live.end()) {
                ASSERT_LE(out.offset + size, next->first) << "step " << step;
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second, out.offset) << "step " << step;
            }
            live[out.offset] = size;
            highestEnd = std::max(highestEnd, out.offset + size);
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            NT_CNN_MM_Free(&mm, it->first, it->second);
            live.erase(it);
        }
        ASSERT_LE(mm.count, 257u);
        // Ranges must ascend without overlap. The -1 lets two of them touch, as a released range
        // may end where the top range begins.
        for (uint32_t i = 1; i < mm.count; ++i)
            ASSERT_LT(mm.blocks[i - 1].offset + mm.blocks[i - 1].size - 1, mm.blocks[i].offset) << "step " << step;
        // No free range overlaps a live block.
        for (uint32_t i = 0; i < mm.count; ++i) {
            const NT_CNN_MM_BLOCK& r = mm.blocks[i];
            auto next = live.lower_bound(r.offset);
            if (next != live.end()) {
                ASSERT_LE(r.offset + r.size, next->first) << "step " << step;
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second, r.offset) << "step " << step;
            }
        }
        // Base is 0 here, so the mark equals the highest end ever handed out, even after that
        // block is released.
        ASSERT_EQ(NT_CNN_MM_MaxMemAlloced(&mm), highestEnd) << "step " << step;
    }
}

} // namespace
