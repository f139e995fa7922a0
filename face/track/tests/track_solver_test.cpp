// The assignment solver: minimal totals against scipy on seeded rectangular matrices, the
// tie order of its row-major scans, padding, memory sizes and refusals.
#include <sstream>

#include "fd_mot_asso.h"
#include "track_test_support.h"

namespace {

using track_test::AlignedBlock;

// Each test gets a fresh solver built in its own block of memory. The tests reach it through
// solve, which hides the argument layout and checks the return code, or through h_ directly when a
// call is meant to be refused.
class Solver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The plan has to come first: entry 0 gives the byte count for the block, and the same
        // count sets the region's end, one past the last byte.
        VEZ_TRACK_MEM_TAB tab;
        ASSERT_EQ(MOT_ASSO_GetMemSize(nullptr, &tab), 1u);
        memory_ = std::make_unique<AlignedBlock>(tab.entry[0].size);
        FD_MOT_REGION region{memory_->base.get(), memory_->base.get() + tab.entry[0].size, memory_->base.get()};
        ASSERT_EQ(MOT_ASSO_Create(nullptr, &region, &h_), 1u);
    }

    // The 0/1 result of a rows x cols problem.
    std::vector<int32_t> solve(const std::vector<float>& cost, int32_t rows, int32_t cols, uint32_t expect = 1)
    {
        // The fill of -7 is neither 0 nor 1, so a cell the solver leaves unwritten shows up in the
        // checks on the result.
        std::vector<int32_t> result(static_cast<size_t>(rows) * cols, -7);
        // The size pair is columns first, then rows, while cost and result are row-major: cell (r,
        // c) is at r * cols + c.
        const int32_t size[2] = {cols, rows};
        EXPECT_EQ(MOT_ASSO_process(h_, cost.data(), size, result.data()), expect);
        return result;
    }

    // The solver is created in the region over memory_, so the block has to stay alive as long as
    // h_ is used.
    MOT_ASSO_HANDLE* h_ = nullptr;
    std::unique_ptr<AlignedBlock> memory_;
};

TEST_F(Solver, TotalsEqualScipyOnSeededMatrices)
{
    const auto lines = track_test::fixtureLines("asso_scipy.txt");
    // A fixture that can't be opened yields no lines, and the loop would then pass without
    // checking a thing.
    ASSERT_GE(lines.size(), 10u);
    for (const std::string& line : lines) {
        std::istringstream in(line);
        int32_t rows = 0, cols = 0;
        uint32_t seed = 0;
        double total = 0;
        in >> rows >> cols >> seed >> total;
        // The generator is seeded anew for each line, so one failing matrix can be rebuilt from
        // its line alone.
        track_test::XorShift32 g(seed);
        std::vector<float> cost(static_cast<size_t>(rows) * cols);
        // The top 16 bits minus 32768 run from -32768 to 32767, so costs lie between -128 and just
        // under 128 in steps of 1/256, which a float holds exactly. The cells must be drawn in
        // row-major order to give the fixture's matrix.
        for (float& c : cost)
            c = static_cast<float>((static_cast<int32_t>(g.next() >> 16) - 32768) / 256.0);
        const auto result = solve(cost, rows, cols);
        double sum = 0;
        int pairs = 0;
        std::vector<int> perCol(cols, 0);
        for (int32_t r = 0; r < rows; ++r) {
            int perRow = 0;
            for (int32_t c = 0; c < cols; ++c)
                if (result[r * cols + c] == 1) {
                    sum += cost[r * cols + c];
                    ++perRow;
                    ++perCol[c];
                    ++pairs;
                } else {
                    ASSERT_EQ(result[r * cols + c], 0);
                }
            EXPECT_LE(perRow, 1);
        }
        for (int n : perCol)
            EXPECT_LE(n, 1);
        // With at most one pair per row and column, this count shows the assignment is complete: 3
        // x 2 must give 2 pairs and leave one row empty.
        EXPECT_EQ(pairs, std::min(rows, cols)) << line;
        // Only the total is compared, since different assignments can share the minimum. The
        // tolerance is below the cost step of 1/256, about 0.0039, so a total one step off fails.
        EXPECT_NEAR(sum, total, 1e-3) << line;
    }
}

TEST_F(Solver, SmallCasesAndTieOrder)
{
    struct Case {
        const char* what;
        int32_t rows, cols;
        std::vector<float> cost;
        std::vector<int32_t> expect;
    };
    // In "third track left over" rows 0 and 1 take columns 0 and 1 for -0.9 - 0.8 = -1.7, and row
    // 2 stays all zero. In "equal rows" both ways of pairing the first two rows total -2, so only
    // the tie order decides. In "negative costs" the crossing gives -5 - 6 = -11 against -3 on the
    // diagonal.
    const Case cases[] = {
        {"1 x 1 whatever its cost", 1, 1, {1e6f}, {1}},
        {"1 x 1 negative", 1, 1, {-3.0f}, {1}},
        {"third track left over", 3, 2, {-0.9f, -0.1f, -0.2f, -0.8f, -0.5f, -0.5f}, {1, 0, 0, 1, 0, 0}},
        {"equal rows: row-major order", 3, 2, {-1, -1, -1, -1, 0, 0}, {1, 0, 0, 1, 0, 0}},
        {"all zero: the diagonal", 3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"all equal 2 x 3", 2, 3, {4, 4, 4, 4, 4, 4}, {1, 0, 0, 0, 1, 0}},
        {"cheaper crossing", 2, 2, {1, 0, 0, 1}, {0, 1, 1, 0}},
        {"negative costs", 2, 2, {-1, -5, -6, -2}, {0, 1, 1, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(solve(c.cost, c.rows, c.cols), c.expect) << c.what;
}

TEST_F(Solver, RefusalsAndSizes)
{
    const std::vector<float> cost(4, 0.0f);
    std::vector<int32_t> result(4);
    const int32_t ok[2] = {2, 2};
    // The pairs are again columns, then rows: no columns, negative rows, then one past the limit
    // on each side. cost and result hold only four cells, so the refusal must come before they are
    // used at the larger sizes.
    for (const auto& size : {std::array<int32_t, 2>{0, 2}, {2, -1}, {257, 1}, {1, 257}}) {
        EXPECT_EQ(MOT_ASSO_process(h_, cost.data(), size.data(), result.data()), MOT_ASSO_ERR_SIZE);
    }
    EXPECT_EQ(MOT_ASSO_process(nullptr, cost.data(), ok, result.data()), MOT_ASSO_ERR_NULL);
    EXPECT_EQ(MOT_ASSO_process(h_, nullptr, ok, result.data()), MOT_ASSO_ERR_NULL);
    EXPECT_EQ(MOT_ASSO_process(h_, cost.data(), ok, nullptr), MOT_ASSO_ERR_NULL);

    // 256 x 256 is the largest problem the buffers hold.
    track_test::XorShift32 g(5);
    std::vector<float> big(256 * 256);
    for (float& c : big)
        c = static_cast<float>(g.next() % 1000);
    EXPECT_EQ(solve(big, 256, 256).size(), 256u * 256u);

    uint32_t bytes = 0;
    EXPECT_EQ(MOT_asso_get_mem_size(&bytes, 1), 1u);
    EXPECT_EQ(bytes, 1024u);
    EXPECT_EQ(MOT_asso_get_mem_size(&bytes, 2), 1u);
    EXPECT_EQ(bytes, 262144u);
    // The preset 9 shows that a refused selector leaves the output as it was.
    bytes = 9;
    EXPECT_EQ(MOT_asso_get_mem_size(&bytes, 3), 0u);
    EXPECT_EQ(bytes, 9u);
    EXPECT_EQ(MOT_asso_get_mem_size(nullptr, 1), FD_MOT_ERR_NULL);
    VEZ_TRACK_MEM_TAB tab;
    ASSERT_EQ(MOT_ASSO_GetMemSize(nullptr, &tab), 1u);
    EXPECT_EQ(tab.entry[0].size, 1050752u);
    // The second entry needs no memory, which is why the fixture allocates entry 0 alone.
    EXPECT_EQ(tab.entry[1].size, 0u);
    EXPECT_EQ(MOT_ASSO_GetVersion(), 0x0800235Au);

    // A region one byte short of the plan refuses creation.
    AlignedBlock small(tab.entry[0].size - 1);
    FD_MOT_REGION region{small.base.get(), small.base.get() + tab.entry[0].size - 1, small.base.get()};
    MOT_ASSO_HANDLE* h = nullptr;
    EXPECT_EQ(MOT_ASSO_Create(nullptr, &region, &h), FD_MOT_ERR_MEMORY);
}

} // namespace
