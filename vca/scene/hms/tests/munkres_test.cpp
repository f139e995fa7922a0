// Munkres assignment of target fusion against scipy's linear_sum_assignment (the tracking
// core's committed fixture of seeded matrices, 1x1 to 256x256), the Part's small cases and the
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "hms_munkres.h"
#include "hms_test_support.h"

namespace {

// The tracking core's generator of the fixture's matrices.
struct XorShift32 {
    // The seed comes from the fixture and must not be zero, because a zero state stays zero. The
    // three shifts must stay as they are, or the matrices no longer match the stored results.
    uint32_t x;
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    // Keeps the upper 24 bits, which a float holds exactly, and scales them by 2^-24. The result
    // lies in [0, 1) and never rounds up to 1; 0x80000000 gives 0.5.
    float unit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
};

struct Solve {
    explicit Solve(int rows, int cols)
        : rows(rows), cols(cols), cost(rows * cols), assign(rows * cols, 0), memory(HMS_MKS_MEM_SIZE)
    {
    }
    // Columns come before rows in this call, and both strides equal the column count because the
    // matrices are packed. Swapping the two would only show on matrices that are not square.
    int32_t run() { return VEZ_HMS_Mks_process(cost.data(), cols, assign.data(), cols, cols, rows, memory.data()); }
    // Gives the first marked column of a row, or -1 when the row has none, which happens when
    // there are more rows than columns.
    int column_of(int r) const
    {
        for (int c = 0; c < cols; ++c) {
            if (assign[r * cols + c]) {
                return c;
            }
        }
        return -1;
    }
    int rows, cols;
    std::vector<float> cost;
    std::vector<int32_t> assign;
    std::vector<uint8_t> memory;
};

TEST(HmsMunkres, MatchesScipy)
{
    const auto lines = hmstest::read_lines(std::string(VEZ_SOURCE_DIR) + "/vca/tracking/testdata/asso_scipy.txt");
    ASSERT_EQ(lines.size() % 2, 0u);
    int cases = 0;
    for (size_t i = 0; i < lines.size(); i += 2) {
        std::istringstream head(lines[i]);
        int rows, cols, kind, unique;
        uint32_t seed;
        double total;
        head >> rows >> cols >> kind >> seed >> total >> unique;
        SCOPED_TRACE(lines[i]);
        Solve s(rows, cols);
        XorShift32 g{seed};
        for (float& v : s.cost) {
            const float u = g.unit();
            // Values are drawn in row order, as the generator did. Kind 0 gives costs from just
            // above -1 to 0, other kinds from 0 to just below 2.
            v = kind == 0 ? -u : 2.0f * u;
        }
        ASSERT_EQ(s.run(), HMS_MKS_OK);
        double ours = 0;
        std::istringstream expected(lines[i + 1]);
        std::vector<int> used(cols, 0);
        for (int r = 0; r < rows; ++r) {
            const int c = s.column_of(r);
            int want = -1;
            expected >> want;
            if (c >= 0) {
                ours += s.cost[r * cols + c];
                // The second row to claim a column sees 1 here and fails.
                EXPECT_EQ(used[c]++, 0);
            }
            EXPECT_EQ(c < 0, want < 0) << "row " << r; // the same rows stay unmatched when r > c
            // When several assignments share the best total the solver may choose another one, so
            // only the total is compared then.
            if (unique) {
                EXPECT_EQ(c, want) << "row " << r;
            }
        }
        EXPECT_NEAR(ours, total, 1e-5 * std::max(1.0, std::fabs(total)));
        ++cases;
    }
    // Catches a shortened fixture, which would otherwise pass with fewer matrices.
    EXPECT_EQ(cases, 20);
}

TEST(HmsMunkres, SmallCases)
{
    Solve one(1, 1);
    one.cost = {5.0f};
    ASSERT_EQ(one.run(), 0);
    EXPECT_EQ(one.assign[0], 1);

    Solve wide(2, 3);
    // The best total, 3, is reached twice: 1 + 2 and 3 + 0. The expected columns therefore also
    // pin which of the equal answers the solver returns.
    wide.cost = {4, 1, 3, 2, 0, 5};
    ASSERT_EQ(wide.run(), 0);
    EXPECT_EQ(wide.column_of(0), 1);
    EXPECT_EQ(wide.column_of(1), 0);

    Solve tall(3, 2);
    tall.cost = {1, 9, 9, 1, 5, 5};
    ASSERT_EQ(tall.run(), 0);
    EXPECT_EQ(tall.column_of(0), 0);
    EXPECT_EQ(tall.column_of(1), 1);
    EXPECT_EQ(tall.column_of(2), -1); // took a filling column

    Solve equal(4, 4);
    // Every assignment costs the same, so the diagonal checked below is purely the solver's tie
    // order.
    std::fill(equal.cost.begin(), equal.cost.end(), 0.7f);
    ASSERT_EQ(equal.run(), 0);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(equal.column_of(r), r);
    }

    Solve infeasible(3, 3);
    std::fill(infeasible.cost.begin(), infeasible.cost.end(), 2.0f);
    ASSERT_EQ(infeasible.run(), 0);
    int32_t pairs[2 * 9];
    int32_t count = -1;
    // The solver assigns all three rows, but each cost of 2.0 is above the 1.414 limit, so no pair
    // is written.
    HMS_Trkcof_ass_to_idx_combine(infeasible.cost.data(), infeasible.assign.data(), 3, 1.414f, 3, pairs, &count);
    EXPECT_EQ(count, 0); // assigned, but never paired

    HMS_Trkcof_ass_to_idx_combine(wide.cost.data(), wide.assign.data(), 3, 10.0f, 2, pairs, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(pairs[0], 1); // column first
    EXPECT_EQ(pairs[1], 0);
    HMS_Trkcof_ass_to_idx_combine(wide.cost.data(), wide.assign.data(), 0, 1.414f, 2, pairs, &count);
    EXPECT_EQ(count, 0);
}

TEST(HmsMunkres, Refusals)
{
    Solve s(2, 2);
    s.cost = {1, 2, 3, 4};
    // A value the solver would not write, so the later comparison shows that refused calls leave
    // the output alone.
    s.assign = {7, 7, 7, 7};
    EXPECT_EQ(VEZ_HMS_Mks_process(nullptr, 2, s.assign.data(), 2, 2, 2, s.memory.data()), -21);
    EXPECT_EQ(VEZ_HMS_Mks_process(s.cost.data(), 2, s.assign.data(), 2, 2, 2, nullptr), -21);
    EXPECT_EQ(VEZ_HMS_Mks_process(s.cost.data(), 2, s.assign.data(), 2, 0, 2, s.memory.data()), -101);
    EXPECT_EQ(VEZ_HMS_Mks_process(s.cost.data(), 2, s.assign.data(), 2, 2, 257, s.memory.data()), -101);
    // A stride shorter than the column count is refused with a code of its own, first for the
    // costs and then for the assignment.
    EXPECT_EQ(VEZ_HMS_Mks_process(s.cost.data(), 1, s.assign.data(), 2, 2, 2, s.memory.data()), -102);
    EXPECT_EQ(VEZ_HMS_Mks_process(s.cost.data(), 2, s.assign.data(), 1, 2, 2, s.memory.data()), -102);
    s.cost[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(s.run(), -101);
    s.cost[3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(s.run(), -101);
    EXPECT_EQ(s.assign, (std::vector<int32_t>{7, 7, 7, 7})); // nothing touched
    int64_t size = 0;
    EXPECT_EQ(HMS_Mks_buffer_size(&size), 0);
    EXPECT_EQ(size, 0x100800);
    EXPECT_EQ(HMS_Mks_buffer_size(nullptr), -21);
    const float v[] = {3, 1, 2, 1};
    // The minimum 1 occurs at indices 1 and 3, and the first wins.
    EXPECT_EQ(HMS_Trkcof_find_min(v, 4), 1);
    EXPECT_EQ(HMS_Trkcof_find_min(v, 1), 0);
}

} // namespace
