// The Munkres solver of target fusion. The steps run over a state whose capacity is a
// parameter; the exported solver lays the state over its fixed 0x100800-byte block (n <= 256).
// Scan orders are fixed (rows from 0, then columns from 0), so equal-cost optima resolve the
// same way every time.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "hms_munkres.h"

namespace {

// At a capacity of 256 the two cover arrays take 1024 bytes each and the four squares 262144 bytes
// each, 1050624 (0x100800) bytes in total.
constexpr int64_t kCoverBytes = HMS_MKS_CAPACITY * 4;
constexpr int64_t kSquareBytes = int64_t{HMS_MKS_CAPACITY} * HMS_MKS_CAPACITY * 4;

enum Mark : int32_t { kNone = 0, kStar = 1, kPrime = 2 };

// Rows are packed with stride n rather than the capacity, so a smaller problem uses the front of
// each square. The struct borrows the arrays and changes cost in place.
struct Solver {
    const HMS_MKS_MEM& m;
    int n;

    float& cost(int r, int c) { return m.cost[r * n + c]; }
    int32_t& mark(int r, int c) { return m.mark[r * n + c]; }

    void clear_covers()
    {
        std::memset(m.rowCover, 0, sizeof(int32_t) * n);
        std::memset(m.colCover, 0, sizeof(int32_t) * n);
    }

    // A row's least value minus itself is exactly 0.0f, which is what lets the later steps test
    // for zero with ==. The best assignment stays the same, because a full assignment takes one
    // cell from each row.
    void reduce_rows()
    {
        for (int r = 0; r < n; ++r) {
            float least = cost(r, 0);
            for (int c = 1; c < n; ++c) {
                least = cost(r, c) < least ? cost(r, c) : least;
            }
            for (int c = 0; c < n; ++c) {
                cost(r, c) -= least;
            }
        }
    }

    // Builds a greedy first matching. The covers serve here as "row taken" and "column taken"
    // flags, so no two stars share a row or column. They must be cleared at the end, because
    // cover_starred_columns adds up colCover.
    void star_zeros()
    {
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                if (cost(r, c) == 0.0f && !m.rowCover[r] && !m.colCover[c]) {
                    mark(r, c) = kStar;
                    m.rowCover[r] = 1;
                    m.colCover[c] = 1;
                }
            }
        }
        clear_covers();
    }

    // Covers every starred column; true when all n columns are covered.
    bool cover_starred_columns()
    {
        // Expects cleared covers, which star_zeros and augment both leave behind. As a column
        // holds at most one star, the sum is the size of the matching, and n means it is complete.
        int covered = 0;
        for (int c = 0; c < n; ++c) {
            for (int r = 0; r < n; ++r) {
                if (mark(r, c) == kStar) {
                    m.colCover[c] = 1;
                    break;
                }
            }
            covered += m.colCover[c];
        }
        return covered >= n;
    }

    bool find_uncovered_zero(int& row, int& col)
    {
        for (int r = 0; r < n; ++r) {
            if (m.rowCover[r]) {
                continue;
            }
            for (int c = 0; c < n; ++c) {
                if (cost(r, c) == 0.0f && !m.colCover[c]) {
                    row = r;
                    col = c;
                    return true;
                }
            }
        }
        return false;
    }

    int star_in_row(int r)
    {
        for (int c = 0; c < n; ++c) {
            if (mark(r, c) == kStar) {
                return c;
            }
        }
        return -1;
    }

    int star_in_col(int c)
    {
        for (int r = 0; r < n; ++r) {
            if (mark(r, c) == kStar) {
                return r;
            }
        }
        return -1;
    }

    int prime_in_row(int r)
    {
        for (int c = 0; c < n; ++c) {
            if (mark(r, c) == kPrime) {
                return c;
            }
        }
        return -1;
    }

    // Starts from a prime whose row has no star and alternates: the star in that prime's column,
    // then the prime in that star's row, until a column has no star. Such a path holds one more
    // prime than stars, so flipping it makes the matching one larger.
    void augment(int r, int c)
    {
        int len = 0;
        m.pathRow[len] = r;
        m.pathCol[len] = c;
        ++len;
        for (;;) {
            const int sr = star_in_col(m.pathCol[len - 1]);
            if (sr < 0) {
                break;
            }
            m.pathRow[len] = sr;
            m.pathCol[len] = m.pathCol[len - 1];
            ++len;
            m.pathRow[len] = sr;
            // A prime exists in this row: its starred column was covered at the start of the phase
            // and is uncovered in run only after a zero in the same row is primed.
            m.pathCol[len] = prime_in_row(sr);
            ++len;
        }
        for (int k = 0; k < len; ++k) {
            int32_t& cell = mark(m.pathRow[k], m.pathCol[k]);
            cell = cell == kStar ? kNone : kStar;
        }
        clear_covers();
        // Primes off the path belong to the finished phase. Left in place, they could lead
        // prime_in_row along a wrong path in the next one.
        for (int i = 0; i < n * n; ++i) {
            if (m.mark[i] == kPrime) {
                m.mark[i] = kNone;
            }
        }
    }

    // Called when no uncovered zero is left. Taking the least uncovered value from uncovered cells
    // makes a new zero there, and adding it to doubly covered cells keeps the optimum unchanged.
    // Cells under one cover do not change, so starred and primed zeros stay zero.
    void adjust()
    {
        float least = FLT_MAX;
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                if (!m.rowCover[r] && !m.colCover[c] && cost(r, c) < least) {
                    least = cost(r, c);
                }
            }
        }
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                if (m.rowCover[r] && m.colCover[c]) {
                    cost(r, c) += least;
                } else if (!m.rowCover[r] && !m.colCover[c]) {
                    cost(r, c) -= least;
                }
            }
        }
    }

    // Costs {1,2},{2,4} reduce to {0,1},{0,2} with a star at (0,0). No zero is uncovered, so
    // adjust subtracts 1 from column 1, giving {0,0},{0,1}. Cell (0,1) is primed, row 0 covered
    // and column 0 uncovered; then (1,0) is primed and its row has no star. The path
    // (1,0),(0,0),(0,1) flips to stars at (1,0) and (0,1), total 4 instead of 5.
    void run()
    {
        reduce_rows();
        star_zeros();
        while (!cover_starred_columns()) {
            for (;;) {
                int r = 0, c = 0;
                if (!find_uncovered_zero(r, c)) {
                    adjust();
                    continue;
                }
                mark(r, c) = kPrime;
                const int sc = star_in_row(r);
                if (sc >= 0) {
                    // Row and column covers are swapped together: the prime's row is closed, and
                    // the star's column opens so that a zero there can extend the path.
                    m.rowCover[r] = 1;
                    m.colCover[sc] = 0;
                    continue;
                }
                augment(r, c);
                break;
            }
        }
    }
};

} // namespace

extern "C" {

void HMS_Mks_cal_mem(int64_t* size)
{
    *size = HMS_MKS_MEM_SIZE;
}

int32_t HMS_Mks_buffer_size(int64_t* size)
{
    if (size == nullptr) {
        return HMS_MKS_ERR_NULL;
    }
    HMS_Mks_cal_mem(size);
    return HMS_MKS_OK;
}

// Only lays pointers over the caller's block, which stays owned by the caller. Both mem and size
// are written without a test, so both must be valid.
void HMS_Mks_alloc_mem(HMS_MKS_MEM* mem, void* base, int64_t* size)
{
    auto* p = static_cast<uint8_t*>(base);
    mem->rowCover = reinterpret_cast<int32_t*>(p);
    mem->colCover = reinterpret_cast<int32_t*>(p + kCoverBytes);
    mem->cost = reinterpret_cast<float*>(p + 2 * kCoverBytes);
    mem->mark = reinterpret_cast<int32_t*>(p + 2 * kCoverBytes + kSquareBytes);
    mem->pathRow = reinterpret_cast<int32_t*>(p + 2 * kCoverBytes + 2 * kSquareBytes);
    mem->pathCol = reinterpret_cast<int32_t*>(p + 2 * kCoverBytes + 3 * kSquareBytes);
    HMS_Mks_cal_mem(size);
}

int32_t HMS_Mks_process(const float* cost, int32_t costStride, int32_t* assign, int32_t assignStride, int64_t columns,
                        int64_t rows, const HMS_MKS_MEM* mem)
{
    // The problem is padded to a square with zero costs. With 2 rows and 3 columns, n is 3 and one
    // column ends up starred in the zero row, which means it is unassigned.
    const int n = static_cast<int>(columns > rows ? columns : rows);
    std::memset(mem->mark, 0, sizeof(int32_t) * n * n);
    std::memset(mem->rowCover, 0, sizeof(int32_t) * n);
    std::memset(mem->colCover, 0, sizeof(int32_t) * n);
    std::memset(mem->cost, 0, sizeof(float) * n * n);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            // The solver works on this copy because it reduces costs in place; callers still need
            // the original values for the threshold test.
            mem->cost[r * n + c] = cost[r * costStride + c];
        }
    }
    Solver s{*mem, n};
    s.run();
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            assign[r * assignStride + c] = mem->mark[r * n + c] == kStar ? 1 : 0;
        }
    }
    return HMS_MKS_OK;
}

int32_t VEZ_HMS_Mks_process(const float* cost, int32_t costStride, int32_t* assign, int32_t assignStride,
                            int64_t columns, int64_t rows, void* memory)
{
    if (memory == nullptr || assign == nullptr || cost == nullptr) {
        return HMS_MKS_ERR_NULL;
    }
    // The square must fit the fixed layout.
    if (columns < 1 || rows < 1 || columns > HMS_MKS_CAPACITY || rows > HMS_MKS_CAPACITY) {
        return HMS_MKS_ERR_SIZE;
    }
    // Strides count elements, not bytes. This test comes before the finite scan, which already
    // indexes cost by its stride.
    if (costStride < columns || assignStride < columns) {
        return HMS_MKS_ERR_STRIDE;
    }
    // A cost that is not finite would keep the exact zero tests from ever closing the search.
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < columns; ++c) {
            if (!std::isfinite(cost[r * costStride + c])) {
                return HMS_MKS_ERR_SIZE;
            }
        }
    }
    HMS_MKS_MEM mem;
    int64_t size = 0;
    HMS_Mks_alloc_mem(&mem, memory, &size);
    return HMS_Mks_process(cost, costStride, assign, assignStride, columns, rows, &mem);
}

// Reads both matrices with a stride of columns, so they must be tightly packed. Pairs are stored
// column first: a match at row 1, column 3 gives 3, 1. A cost equal to the threshold is rejected.
int32_t HMS_Trkcof_ass_to_idx_combine(const float* cost, const int32_t* assign, int64_t columns, float threshold,
                                      int64_t rows, int32_t* pairs, int32_t* pairCount)
{
    int32_t count = 0;
    for (int64_t i = 0; i < rows; ++i) {
        for (int64_t k = 0; k < columns; ++k) {
            if (assign[i * columns + k] == 1 && cost[i * columns + k] < threshold) {
                pairs[2 * count] = static_cast<int32_t>(k);
                pairs[2 * count + 1] = static_cast<int32_t>(i);
                ++count;
            }
        }
    }
    *pairCount = count;
    return 0;
}

} // extern "C"
