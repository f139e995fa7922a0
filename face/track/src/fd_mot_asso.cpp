// The assignment solver: Munkres steps over a zero-padded square copy of the cost matrix.
// Zero tests are exact; ties resolve by the row-major scan of steps 2 and 4.
#include <cstring>

#include "fd_mot.h"
#include "fd_mot_asso_steps.h"

namespace {

// The largest finite float, the starting value of the minimum search.
constexpr float kLargest = 3.4028235e38f;

// Rows are packed n apart, not at the buffer's full side, so the layout changes with each problem
// and all steps of one solve must be given the same n.
float* cell(MOT_ASSO_HANDLE* h, int n, int r, int c)
{
    return &h->cost[r * n + c];
}

int32_t& mask(MOT_ASSO_HANDLE* h, int n, int r, int c)
{
    return h->mask[r * n + c];
}

} // namespace

extern "C" {

uint32_t MOT_ASSO_GetVersion(void)
{
    return MOT_ASSO_VERSION;
}

// An unknown kind returns 0 and leaves the size unwritten.
uint32_t MOT_asso_get_mem_size(uint32_t* size, int32_t kind)
{
    if (size == nullptr)
        return FD_MOT_ERR_NULL;
    if (kind == 1) {
        *size = MOT_ASSO_VECTOR_BYTES;
        return 1;
    }
    if (kind == 2) {
        *size = MOT_ASSO_MATRIX_BYTES;
        return 1;
    }
    return 0;
}

uint32_t MOT_ASSO_GetMemSize(const FD_MOT_PARAM*, VEZ_TRACK_MEM_TAB* tab)
{
    if (tab == nullptr)
        return FD_MOT_ERR_NULL;
    std::memset(tab, 0, sizeof *tab);
    // Two cover vectors, four matrices (cost, mask and the two path lists) and 128 bytes for the
    // handle itself. It has to grow along with any buffer added in MOT_ASSO_Create.
    tab->entry[0].size = 2 * MOT_ASSO_VECTOR_BYTES + 4 * MOT_ASSO_MATRIX_BYTES + 128;
    tab->entry[0].alignment = 128;
    tab->entry[0].space = 3;
    tab->entry[0].attribute = 1;
    return 1;
}

uint32_t MOT_ASSO_Create(const FD_MOT_PARAM*, FD_MOT_REGION* region, MOT_ASSO_HANDLE** handle)
{
    if (region == nullptr || handle == nullptr)
        return FD_MOT_ERR_NULL;
    auto* h = static_cast<MOT_ASSO_HANDLE*>(MOT_alloc_buf(region, sizeof(MOT_ASSO_HANDLE), 128, 0));
    if (h == nullptr)
        return FD_MOT_ERR_MEMORY;
    h->rowCover = static_cast<int32_t*>(MOT_alloc_buf(region, MOT_ASSO_VECTOR_BYTES, 128, 0));
    h->colCover = static_cast<int32_t*>(MOT_alloc_buf(region, MOT_ASSO_VECTOR_BYTES, 128, 0));
    h->cost = static_cast<float*>(MOT_alloc_buf(region, MOT_ASSO_MATRIX_BYTES, 128, 0));
    h->mask = static_cast<int32_t*>(MOT_alloc_buf(region, MOT_ASSO_MATRIX_BYTES, 128, 0));
    h->pathRow = static_cast<int32_t*>(MOT_alloc_buf(region, MOT_ASSO_MATRIX_BYTES, 128, 0));
    h->pathCol = static_cast<int32_t*>(MOT_alloc_buf(region, MOT_ASSO_MATRIX_BYTES, 128, 0));
    // The caller's handle is written only after all six buffers are known to exist, so a failure
    // leaves it untouched.
    if (h->rowCover == nullptr || h->colCover == nullptr || h->cost == nullptr || h->mask == nullptr ||
        h->pathRow == nullptr || h->pathCol == nullptr)
        return FD_MOT_ERR_MEMORY;
    *handle = h;
    return 1;
}

// Prepares an n x n problem. A 2 x 3 input gets a third row of zeros, and the column matched to
// that row is the one left unassigned. The costs are copied because the steps change them in
// place.
uint32_t MOT_asso_cost_init(MOT_ASSO_HANDLE* h, const float* cost, int rows, int cols, int n)
{
    std::memset(h->cost, 0, sizeof(float) * n * n);
    std::memset(h->mask, 0, sizeof(int32_t) * n * n);
    std::memset(h->rowCover, 0, sizeof(int32_t) * n);
    std::memset(h->colCover, 0, sizeof(int32_t) * n);
    // Copied row by row, since the source rows are cols apart and the square ones n apart.
    for (int r = 0; r < rows; ++r)
        std::memcpy(cell(h, n, r, 0), cost + r * cols, sizeof(float) * cols);
    return 1;
}

// Subtracts each row's minimum from the row, so {4, 1, 3} becomes {3, 0, 2}. The smallest cell is
// subtracted from itself and becomes an exact zero, which the later equality tests depend on.
uint32_t MOT_asso_step_one(MOT_ASSO_HANDLE* h, int n, int* next)
{
    for (int r = 0; r < n; ++r) {
        float least = *cell(h, n, r, 0);
        for (int c = 1; c < n; ++c)
            if (*cell(h, n, r, c) < least)
                least = *cell(h, n, r, c);
        for (int c = 0; c < n; ++c)
            *cell(h, n, r, c) -= least;
    }
    *next = 2;
    return 1;
}

// Stars zeros greedily, using the covers as marks for rows and columns already taken, so no two
// stars share a row or a column. The marks are cleared at the end because the next step gives the
// covers their real meaning.
uint32_t MOT_asso_step_two(MOT_ASSO_HANDLE* h, int n, int* next)
{
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (*cell(h, n, r, c) == 0.0f && h->rowCover[r] == 0 && h->colCover[c] == 0) {
                mask(h, n, r, c) = MOT_ASSO_STAR;
                h->rowCover[r] = 1;
                h->colCover[c] = 1;
            }
    MOT_asso_clear_covers(h, n);
    *next = 3;
    return 1;
}

// Covers the column of each star. Stars never share a column, so the number of covered columns is
// the number of assigned rows: n of them end the solve with step 7, fewer lead to step 4. It only
// sets covers, so they must be clear on entry.
uint32_t MOT_asso_step_three(MOT_ASSO_HANDLE* h, int n, int* next)
{
    int covered = 0;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (mask(h, n, r, c) == MOT_ASSO_STAR)
                h->colCover[c] = 1;
    for (int c = 0; c < n; ++c)
        covered += h->colCover[c] != 0;
    *next = covered >= n ? 7 : 4;
    return 1;
}

// Reports the absence of an uncovered zero as row -1; the return value is 1 either way and tells
// the caller nothing.
uint32_t MOT_asso_find_a_zero(MOT_ASSO_HANDLE* h, int n, int* row, int* col)
{
    *row = -1;
    *col = -1;
    for (int r = 0; r < n; ++r) {
        if (h->rowCover[r] != 0)
            continue;
        for (int c = 0; c < n; ++c)
            if (h->colCover[c] == 0 && *cell(h, n, r, c) == 0.0f) {
                *row = r;
                *col = c;
                return 1;
            }
    }
    return 1;
}

int MOT_asso_star_in_row(MOT_ASSO_HANDLE* h, int n, int row)
{
    return MOT_asso_find_star_in_row(h, n, row) >= 0;
}

int MOT_asso_find_star_in_row(MOT_ASSO_HANDLE* h, int n, int row)
{
    for (int c = 0; c < n; ++c)
        if (mask(h, n, row, c) == MOT_ASSO_STAR)
            return c;
    return -1;
}

int MOT_asso_find_star_in_col(MOT_ASSO_HANDLE* h, int n, int col)
{
    for (int r = 0; r < n; ++r)
        if (mask(h, n, r, col) == MOT_ASSO_STAR)
            return r;
    return -1;
}

int MOT_asso_find_prime_in_row(MOT_ASSO_HANDLE* h, int n, int row)
{
    for (int c = 0; c < n; ++c)
        if (mask(h, n, row, c) == MOT_ASSO_PRIME)
            return c;
    return -1;
}

// Primes uncovered zeros until one lies in a row without a star, which starts a path for step 5,
// or until none is left and step 6 must create one.
uint32_t MOT_asso_step_four(MOT_ASSO_HANDLE* h, int n, int* next, int* pathRow0, int* pathCol0)
{
    for (;;) {
        int r = -1, c = -1;
        MOT_asso_find_a_zero(h, n, &r, &c);
        if (r < 0) {
            *next = 6;
            return 1;
        }
        mask(h, n, r, c) = MOT_ASSO_PRIME;
        const int star = MOT_asso_find_star_in_row(h, n, r);
        if (star >= 0) {
            // The row's star moves from its column cover to a row cover, which exposes the other
            // zeros of that column. Each such pass covers one more row, so the loop ends after at
            // most n of them.
            h->rowCover[r] = 1;
            h->colCover[star] = 0;
            continue;
        }
        *pathRow0 = r;
        *pathCol0 = c;
        *next = 5;
        return 1;
    }
}

// Swaps the roles along the path: stars are removed and primes become stars. The path starts and
// ends on a prime, so it gains exactly one star.
uint32_t MOT_asso_augment_path(MOT_ASSO_HANDLE* h, int n, int count)
{
    for (int k = 0; k < count; ++k) {
        int32_t& m = mask(h, n, h->pathRow[k], h->pathCol[k]);
        m = m == MOT_ASSO_STAR ? MOT_ASSO_NONE : MOT_ASSO_STAR;
    }
    return 1;
}

uint32_t MOT_asso_clear_covers(MOT_ASSO_HANDLE* h, int n)
{
    std::memset(h->rowCover, 0, sizeof(int32_t) * n);
    std::memset(h->colCover, 0, sizeof(int32_t) * n);
    return 1;
}

uint32_t MOT_asso_erase_primes(MOT_ASSO_HANDLE* h, int n)
{
    for (int k = 0; k < n * n; ++k)
        if (h->mask[k] == MOT_ASSO_PRIME)
            h->mask[k] = MOT_ASSO_NONE;
    return 1;
}

uint32_t MOT_asso_step_five(MOT_ASSO_HANDLE* h, int n, int* next, int pathRow0, int pathCol0)
{
    // A path alternates primes and stars and visits each row at most once, so it holds at
    // most 2n cells; the buffers hold n x n.
    const int limit = n * n;
    int count = 1;
    h->pathRow[0] = pathRow0;
    h->pathCol[0] = pathCol0;
    for (;;) {
        // From the last prime, go to the star in its column, then to the prime in that star's row.
        // That prime exists, because step 4 uncovers a starred column only after priming a zero in
        // the star's row. A column without a star ends the path.
        const int r = MOT_asso_find_star_in_col(h, n, h->pathCol[count - 1]);
        if (r < 0 || count + 2 > limit)
            break;
        h->pathRow[count] = r;
        h->pathCol[count] = h->pathCol[count - 1];
        ++count;
        h->pathRow[count] = r;
        h->pathCol[count] = MOT_asso_find_prime_in_row(h, n, r);
        ++count;
    }
    // The flip must come before the primes are erased, or the cells due to become stars would be
    // lost. The covers are cleared for step 3, which adds to them without resetting.
    MOT_asso_augment_path(h, n, count);
    MOT_asso_clear_covers(h, n);
    MOT_asso_erase_primes(h, n);
    *next = 3;
    return 1;
}

// Returns the starting value if everything is covered. Step 6 does not meet that case: fewer than
// n lines are covered at that point, so at least one cell is open.
uint32_t MOT_asso_find_smallest(MOT_ASSO_HANDLE* h, int n, float* smallest)
{
    float least = kLargest;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (h->rowCover[r] == 0 && h->colCover[c] == 0 && *cell(h, n, r, c) < least)
                least = *cell(h, n, r, c);
    *smallest = least;
    return 1;
}

// Lowers uncovered cells by the smallest of them, which yields at least one new exact zero, and
// raises cells covered both ways. With m = 2, an open 5 becomes 3 and a doubly covered 1 becomes
// 3. Stars, primes and covers are kept, so step 4 carries on from where it stopped.
uint32_t MOT_asso_step_six(MOT_ASSO_HANDLE* h, int n, int* next)
{
    float m = 0.0f;
    MOT_asso_find_smallest(h, n, &m);
    // Covered rows first, then uncovered columns: a cell in both gets m added then taken away.
    for (int r = 0; r < n; ++r)
        if (h->rowCover[r] != 0)
            for (int c = 0; c < n; ++c)
                *cell(h, n, r, c) += m;
    for (int c = 0; c < n; ++c)
        if (h->colCover[c] == 0)
            for (int r = 0; r < n; ++r)
                *cell(h, n, r, c) -= m;
    *next = 4;
    return 1;
}

// Copies the real part of the square and drops the padding. With 3 rows and 2 columns, the row
// starred in the padded column comes out as all zeros, meaning unassigned.
uint32_t MOT_asso_mask_clip(MOT_ASSO_HANDLE* h, int n, int rows, int cols, int32_t* result)
{
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            result[r * cols + c] = mask(h, n, r, c) == MOT_ASSO_STAR ? 1 : 0;
    return 1;
}

// Solves for the lowest total cost. For rows {4, 1} and {2, 0}, step 1 leaves {3, 0} and {2, 0}
// and step 2 stars the first row's zero. Step 6 then takes 2 off column 0, and step 4 finds the
// second row's new zero there. The result pairs row 0 with column 1 and row 1 with column 0, at
// cost 3 instead of 4.
uint32_t MOT_ASSO_process(MOT_ASSO_HANDLE* h, const float* cost, const int32_t* size, int32_t* result)
{
    if (size == nullptr)
        return MOT_ASSO_ERR_NULL;
    // The column count comes first in the size pair.
    const int cols = size[0];
    const int rows = size[1];
    // The buffers hold a 256 x 256 problem; a larger one is refused like an empty one.
    if (rows <= 0 || cols <= 0 || rows > MOT_ASSO_SIDE || cols > MOT_ASSO_SIDE)
        return MOT_ASSO_ERR_SIZE;
    // Tested after the size, so an empty problem reports the size error even when these pointers
    // are null.
    if (h == nullptr || cost == nullptr || result == nullptr)
        return MOT_ASSO_ERR_NULL;
    const int n = rows > cols ? rows : cols;
    MOT_asso_cost_init(h, cost, rows, cols, n);
    // Each step writes the number of its successor into step. The path start is kept out here
    // because step 4 finds it and step 5 uses it.
    int step = 1, pathRow0 = -1, pathCol0 = -1;
    while (step != 7) {
        switch (step) {
        case 1:
            MOT_asso_step_one(h, n, &step);
            break;
        case 2:
            MOT_asso_step_two(h, n, &step);
            break;
        case 3:
            MOT_asso_step_three(h, n, &step);
            break;
        case 4:
            MOT_asso_step_four(h, n, &step, &pathRow0, &pathCol0);
            break;
        case 5:
            MOT_asso_step_five(h, n, &step, pathRow0, pathCol0);
            break;
        // Step 6 is the one number left, as the steps hand on nothing but 2 to 7.
        default:
            MOT_asso_step_six(h, n, &step);
            break;
        }
    }
    MOT_asso_mask_clip(h, n, rows, cols, result);
    return 1;
}

} // extern "C"
