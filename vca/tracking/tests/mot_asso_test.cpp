// Munkres solver: the worked cases, argument errors, memory sizes, and agreement with scipy's
// linear_sum_assignment on seeded matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mot_asso.h"
#include "mot_fixture.h"
#include "mot_test_support.h"

using namespace mot_test;

namespace {

// A solver built in its own memory.
struct Solver {
    // The handle is built from memory in block, so h may be used only while this Solver lives.
    Block block;
    MOT_ASSO_HANDLE* h = nullptr;
    explicit Solver(int32_t capacity = MOT_ASSO_MAX_SIDE)
    {
        // The pool's second pointer is the last usable byte, not one past it, hence bytes - 1.
        // MemorySizes relies on the same convention when it shortens the pool by one byte.
        const uint32_t bytes = MOT_asso_bytes_for(capacity);
        block = aligned_block(bytes);
        MOT_MEM_POOL pool{block.get(), block.get() + bytes - 1, block.get()};
        EXPECT_EQ(MOT_asso_create_capacity(capacity, &pool, &h), 1);
    }
    // Costs are row-major, rows x cols. Pass rc to receive the return code; without it any code
    // other than 1 fails the test here.
    std::vector<int32_t> solve(const std::vector<float>& cost, int32_t rows, int32_t cols, int32_t* rc = nullptr)
    {
        // Prefilled with -7 so that a cell the solver leaves unwritten cannot pass for an
        // assignment, which is marked by 1.
        std::vector<int32_t> result(static_cast<size_t>(rows) * cols, -7);
        // The solver takes columns first, the reverse of this function's argument order. A swap
        // would go unnoticed on square problems and misread a 2 x 3 one.
        const int32_t size[2] = {cols, rows};
        const int32_t code = MOT_ASSO_process(h, cost.data(), size, result.data());
        if (rc != nullptr)
            *rc = code;
        else
            EXPECT_EQ(code, 1);
        return result;
    }
};

// Column of each row, -1 when the row got a padding column.
std::vector<int32_t> columns_of(const std::vector<int32_t>& result, int32_t rows, int32_t cols)
{
    std::vector<int32_t> out(rows, -1);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c)
            if (result[static_cast<size_t>(r) * cols + c] == 1) {
                // A second 1 in the same row is reported here. Two rows sharing a column are not
                // noticed, so AgreesWithScipy counts the columns itself.
                EXPECT_EQ(out[r], -1) << "row " << r << " assigned twice";
                out[r] = c;
            }
    return out;
}

} // namespace

TEST(MotAsso, WorkedCases)
{
    // One solver serves all the shapes below, so state left by an earlier call would show up in a
    // later result.
    Solver s;
    // 2 x 3: rows take columns 0 and 1, column 2 stays free.
    EXPECT_EQ(columns_of(s.solve({-0.9f, 0.0f, -0.1f, 0.0f, -0.8f, 0.0f}, 2, 3), 2, 3), (std::vector<int32_t>{0, 1}));
    // 3 x 1: only the cheapest row gets the column.
    EXPECT_EQ(columns_of(s.solve({-0.2f, -0.7f, -0.5f}, 3, 1), 3, 1), (std::vector<int32_t>{-1, 0, -1}));
    // All zeros: row i takes column i.
    EXPECT_EQ(columns_of(s.solve(std::vector<float>(16, 0.0f), 4, 4), 4, 4), (std::vector<int32_t>{0, 1, 2, 3}));
    // A call starts afresh: the first problem again.
    EXPECT_EQ(columns_of(s.solve({-0.9f, 0.0f, -0.1f, 0.0f, -0.8f, 0.0f}, 2, 3), 2, 3), (std::vector<int32_t>{0, 1}));
}

TEST(MotAsso, RefusesBadArguments)
{
    Solver s;
    int32_t result[4];
    float cost[4] = {};
    const int32_t zeroRows[2] = {2, 0}, zeroCols[2] = {0, 2}, ok[2] = {2, 2};
    // The handle, cost and result are null too, yet the size code comes back: sizes are judged
    // before pointers.
    EXPECT_EQ(MOT_ASSO_process(nullptr, nullptr, zeroRows, nullptr), 0x81023001);
    EXPECT_EQ(MOT_ASSO_process(s.h, cost, zeroCols, result), 0x81023001);
    EXPECT_EQ(MOT_ASSO_process(nullptr, cost, ok, result), 0x81023002);
    EXPECT_EQ(MOT_ASSO_process(s.h, nullptr, ok, result), 0x81023002);
    EXPECT_EQ(MOT_ASSO_process(s.h, cost, ok, nullptr), 0x81023002);
    const int32_t tooLarge[2] = {257, 1};
    // Both buffers really hold 257 cells, so the side length is the one reason for the refusal.
    std::vector<float> wide(257, 0.0f);
    std::vector<int32_t> wideResult(257);
    EXPECT_EQ(MOT_ASSO_process(s.h, wide.data(), tooLarge, wideResult.data()), 0x81023001);
    // A cost that is not a number is refused before the result is touched.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // The bad value sits in the second cell, so a check of the first cell alone would not
        // catch it.
        float costs[4] = {0.1f, bad, 0.3f, 0.4f};
        int32_t untouched[4] = {-7, -7, -7, -7};
        EXPECT_EQ(MOT_ASSO_process(s.h, costs, ok, untouched), 0x81023002);
        EXPECT_EQ(untouched[0], -7);
    }
}

TEST(MotAsso, MemorySizes)
{
    int32_t size = 0;
    EXPECT_EQ(MOT_asso_get_mem_size(&size, 1), 1);
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(MOT_asso_get_mem_size(&size, 2), 1);
    EXPECT_EQ(size, 262144);
    EXPECT_EQ(MOT_asso_get_mem_size(&size, 3), 0x81020008);
    EXPECT_EQ(MOT_asso_get_mem_size(nullptr, 1), 0x81020001);
    MOT_ASSO_MEM_TAB tab{};
    const VCA_MOT_PARAM param = make_param(8);
    ASSERT_EQ(MOT_ASSO_GetMemSize(&param, &tab), 1);
    EXPECT_EQ(tab.entry[0].size, 1050752u);
    EXPECT_EQ(tab.entry[0].alignment, 128u);
    EXPECT_EQ(tab.entry[1].size, 0u);
    // Create fits exactly and fails one byte short.
    Block block = aligned_block(tab.entry[0].size);
    MOT_MEM_POOL pool{block.get(), block.get() + tab.entry[0].size - 1, block.get()};
    MOT_ASSO_HANDLE* h = nullptr;
    EXPECT_EQ(MOT_ASSO_Create(&param, &pool, &h), 1);
    // This pool reuses the block that h was built in. That is fine because h is not used again
    // after its creation is checked.
    MOT_MEM_POOL shortPool{block.get(), block.get() + tab.entry[0].size - 2, block.get()};
    MOT_ASSO_HANDLE* h2 = nullptr;
    EXPECT_EQ(MOT_ASSO_Create(&param, &shortPool, &h2), 0x81020003);
    EXPECT_NE(h2, nullptr); // the handle is stored even when a later piece fails
}

TEST(MotAsso, AgreesWithScipy)
{
    const auto lines = read_fixture("asso_scipy.txt");
    // Cases come as pairs of lines: a head with rows, columns, kind, seed, total cost and a
    // uniqueness flag, then the expected column of each row. The count must be even, and 40 lines
    // mean at least 20 cases.
    ASSERT_EQ(lines.size() % 2, 0u);
    ASSERT_GE(lines.size(), 40u);
    Solver s;
    for (size_t i = 0; i < lines.size(); i += 2) {
        const auto& head = lines[i];
        const int32_t rows = static_cast<int32_t>(head[0]), cols = static_cast<int32_t>(head[1]);
        const int kind = static_cast<int>(head[2]);
        const double total = head[4];
        const bool unique = head[5] != 0.0;
        // The matrix is not stored but regenerated from the seed, one draw per cell in row-major
        // order. Changing the generator or the order of draws makes the stored totals meaningless.
        XorShift32 g(static_cast<uint32_t>(head[3]));
        std::vector<float> cost(static_cast<size_t>(rows) * cols);
        for (float& v : cost)
            v = kind == 0 ? -g.unit() : 2.0f * g.unit();
        const auto result = s.solve(cost, rows, cols);
        const auto cols_of = columns_of(result, rows, cols);
        double sum = 0.0;
        int32_t assigned = 0;
        std::vector<int> taken(cols, 0);
        for (int32_t r = 0; r < rows; ++r) {
            if (cols_of[r] < 0)
                continue;
            ++assigned;
            EXPECT_EQ(taken[cols_of[r]]++, 0) << "column taken twice";
            sum += cost[static_cast<size_t>(r) * cols + cols_of[r]];
        }
        // Even with positive costs the solver must assign as many pairs as fit: a 5 x 3 problem
        // gives 3 assigned rows and 2 rows at -1.
        EXPECT_EQ(assigned, std::min(rows, cols)) << rows << "x" << cols;
        // The tolerance is relative, with a floor of 1e-5 for small totals: a total of 50 allows
        // 5e-4, a total of 0.2 still allows 1e-5.
        EXPECT_NEAR(sum, total, 1e-5 * std::max(1.0, std::fabs(total))) << rows << "x" << cols;
        // Several assignments can share the lowest total, so columns are compared only where the
        // optimum is unique. Rows without a column must be -1 in the fixture as well.
        if (unique) {
            const auto& want = lines[i + 1];
            for (int32_t r = 0; r < rows; ++r)
                EXPECT_EQ(cols_of[r], static_cast<int32_t>(want[r])) << rows << "x" << cols << " row " << r;
        }
    }
}
