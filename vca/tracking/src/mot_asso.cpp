// MOT_ASSO: Munkres assignment on a square matrix padded with zeros. The steps work on a
// solver state whose capacity (largest padded side) is fixed when it is created.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "mot_asso.h"
#include "mot_numeric.h"
#include "mot_steps.h"

namespace {

constexpr int32_t kCapacity = MOT_ASSO_MAX_SIDE;
constexpr uint32_t kAlign = VCA_MOT_MEM_ALIGN;
// kPlain has to stay 0, because run clears the mask with memset and counts on that to mark each
// cell as plain.
constexpr int32_t kPlain = 0, kStar = 1, kPrime = 2;

enum class Step { one, two, three, four, five, six, done };

// One problem of padded side s over the handle's buffers.
class Munkres {
public:
    // s must be positive and no larger than the handle's capacity, which MOT_ASSO_process checks
    // first. The matrices live in the handle, so two solves must not use one handle at the same
    // time.
    Munkres(MOT_ASSO_HANDLE& h, int32_t s) : h_(h), s_(s) {}

    void run(const float* cost, int32_t rows, int32_t cols, int32_t* result)
    {
        // The handle's buffers still hold the previous problem, so the s by s part used this time
        // is reset first.
        std::memset(h_.mask, 0, sizeof(int32_t) * s_ * s_);
        std::memset(h_.rowCover, 0, sizeof(int32_t) * s_);
        std::memset(h_.colCover, 0, sizeof(int32_t) * s_);
        // Cells outside the real rows and columns keep this zero. With 2 rows and 3 columns s is
        // 3, and the third row costs nothing whichever column it gets.
        std::memset(h_.cost, 0, sizeof(float) * s_ * s_);
        // Rows are copied one by one because the input is packed at cols floats per row and the
        // square at s_.
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(&at(r, 0), cost + static_cast<size_t>(r) * cols, sizeof(float) * cols);
        Step step = Step::one;
        while (step != Step::done) {
            switch (step) {
            case Step::one:
                step = step_one();
                break;
            case Step::two:
                step = step_two();
                break;
            case Step::three:
                step = step_three();
                break;
            case Step::four:
                step = step_four();
                break;
            case Step::five:
                step = step_five();
                break;
            case Step::six:
                step = step_six();
                break;
            case Step::done:
                break;
            }
        }
        // A real row whose star fell in a padded column comes out as all zeros, which means
        // unassigned.
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < cols; ++c)
                result[static_cast<size_t>(r) * cols + c] = mask(r, c) == kStar ? 1 : 0;
    }

private:
    float& at(int32_t r, int32_t c) { return h_.cost[static_cast<size_t>(r) * s_ + c]; }
    int32_t& mask(int32_t r, int32_t c) { return h_.mask[static_cast<size_t>(r) * s_ + c]; }

    // Subtracts each row's minimum, so every row holds at least one zero. With one padded column,
    // {-0.9, -0.2, 0} becomes {0, 0.7, 0.9}. Negative costs are fine, since only differences
    // within a row matter.
    Step step_one()
    {
        for (int32_t r = 0; r < s_; ++r) {
            float smallest = at(r, 0);
            for (int32_t c = 1; c < s_; ++c)
                smallest = std::fmin(smallest, at(r, c));
            // The minimum minus itself is exactly 0 for finite values, and the later steps depend
            // on that when they compare with 0.0f.
            for (int32_t c = 0; c < s_; ++c)
                at(r, c) -= smallest;
        }
        return Step::two;
    }

    // Stars zeros greedily, at most one per row and column. The covers serve here only as marks
    // for rows and columns that already have a star.
    Step step_two()
    {
        for (int32_t r = 0; r < s_; ++r) {
            for (int32_t c = 0; c < s_; ++c) {
                if (at(r, c) == 0.0f && h_.rowCover[r] == 0 && h_.colCover[c] == 0) {
                    mask(r, c) = kStar;
                    h_.rowCover[r] = 1;
                    h_.colCover[c] = 1;
                }
            }
        }
        // Step three adds column covers to what it finds, so the marks must be gone before it
        // runs.
        clear_covers();
        return Step::three;
    }

    // Covers each column that has a star. Stars never share a row or column, so s_ covered columns
    // mean a complete assignment.
    Step step_three()
    {
        int32_t covered = 0;
        for (int32_t r = 0; r < s_; ++r)
            for (int32_t c = 0; c < s_; ++c)
                if (mask(r, c) == kStar)
                    h_.colCover[c] = 1;
        for (int32_t c = 0; c < s_; ++c)
            covered += h_.colCover[c];
        return covered >= s_ ? Step::done : Step::four;
    }

    // The first uncovered zero in row-major order. Within one pass of step 4 rows are only
    // covered and columns only uncovered, so uncovered rows above scanFrow_ can only hold an
    // uncovered zero in a column uncovered since they were scanned (reopened_).
    bool find_a_zero(int32_t* row, int32_t* col)
    {
        // Rows above scanFrom_ were already searched, so just the reopened columns are checked
        // there.
        for (int32_t r = 0; r < scanFrom_ && reopenedCount_ > 0; ++r) {
            if (h_.rowCover[r] != 0)
                continue;
            // reopened_ is in order of uncovering, not of column, so the smallest matching column
            // is kept to preserve row-major order.
            int32_t best = -1;
            for (int32_t k = 0; k < reopenedCount_; ++k) {
                const int32_t c = reopened_[k];
                if (h_.colCover[c] == 0 && at(r, c) == 0.0f && (best < 0 || c < best))
                    best = c;
            }
            if (best >= 0) {
                *row = r, *col = best;
                // scanFrom_ and the reopened list stay as they are, because other rows above
                // scanFrom_ may still have a zero in those columns.
                return true;
            }
        }
        for (int32_t r = scanFrom_; r < s_; ++r) {
            if (h_.rowCover[r] != 0)
                continue;
            const float* costRow = &at(r, 0);
            for (int32_t c = 0; c < s_; ++c) {
                if (costRow[c] == 0.0f && h_.colCover[c] == 0) {
                    *row = r, *col = c;
                    // No row above r has an uncovered zero at this point, so the list of reopened
                    // columns can start again from empty.
                    scanFrom_ = r;
                    reopenedCount_ = 0;
                    return true;
                }
            }
        }
        scanFrom_ = s_;
        return false;
    }

    // Needed at the start of each pass, because step six changes costs and step five clears the
    // covers, and either makes the earlier scan useless.
    void rescan()
    {
        scanFrom_ = 0;
        reopenedCount_ = 0;
    }

    int32_t find_in_row(int32_t r, int32_t kind)
    {
        for (int32_t c = 0; c < s_; ++c)
            if (mask(r, c) == kind)
                return c;
        return -1;
    }

    int32_t find_star_in_col(int32_t c)
    {
        for (int32_t r = 0; r < s_; ++r)
            if (mask(r, c) == kStar)
                return r;
        return -1;
    }

    // Primes uncovered zeros until one lies in a row without a star, which starts a path for step
    // five. If no uncovered zero is left, step six makes one; covers and primes are kept across
    // that round trip.
    Step step_four()
    {
        rescan();
        for (;;) {
            int32_t r = -1, c = -1;
            if (!find_a_zero(&r, &c))
                return Step::six;
            mask(r, c) = kPrime;
            const int32_t star = find_in_row(r, kStar);
            if (star < 0) {
                zeroRow_ = r, zeroCol_ = c;
                return Step::five;
            }
            // The cover moves from the star's column to its row. The star stays covered, while
            // other zeros in that column become available.
            h_.rowCover[r] = 1;
            h_.colCover[star] = 0;
            // Each entry goes with a newly covered row, so there are at most s_ entries in a pass
            // and the list fits its capacity.
            reopened_[reopenedCount_++] = star;
        }
    }

    // Follows a path of alternating primes and stars and flips it, which gains one star. With a
    // star at (0,0) and primes at (0,1) and (1,0), starting from (1,0) the stars end at (1,0) and
    // (0,1).
    Step step_five()
    {
        const int32_t limit = h_.capacity * h_.capacity;
        int32_t count = 0;
        h_.pathRow[0] = zeroRow_;
        h_.pathCol[0] = zeroCol_;
        for (;;) {
            const int32_t r = find_star_in_col(h_.pathCol[count]);
            // Each round adds two entries, so the second test keeps the writes inside the path
            // buffers.
            if (r < 0 || count + 2 >= limit)
                break;
            ++count;
            h_.pathRow[count] = r;
            h_.pathCol[count] = h_.pathCol[count - 1];
            // This row has a prime: its star's column could only be uncovered after step four
            // primed a zero in the row.
            const int32_t c = find_in_row(r, kPrime);
            ++count;
            h_.pathRow[count] = r;
            h_.pathCol[count] = c;
        }
        for (int32_t i = 0; i <= count; ++i) {
            int32_t& m = mask(h_.pathRow[i], h_.pathCol[i]);
            m = m == kStar ? kPlain : kStar;
        }
        clear_covers();
        for (int32_t i = 0; i < s_ * s_; ++i)
            if (h_.mask[i] == kPrime)
                h_.mask[i] = kPlain;
        return Step::three;
    }

    // Moves the smallest uncovered value so that a new uncovered zero appears. With 0.2 as the
    // smallest, an uncovered 0.5 becomes 0.3 and a doubly covered 0.1 becomes 0.3. Cells covered
    // once, which include the stars and primes, keep their value.
    Step step_six()
    {
        float smallest = std::numeric_limits<float>::max();
        for (int32_t r = 0; r < s_; ++r) {
            if (h_.rowCover[r] != 0)
                continue;
            for (int32_t c = 0; c < s_; ++c)
                if (h_.colCover[c] == 0 && at(r, c) < smallest)
                    smallest = at(r, c);
        }
        if (!std::isfinite(smallest))
            return Step::done; // nothing finite left uncovered
        for (int32_t r = 0; r < s_; ++r) {
            for (int32_t c = 0; c < s_; ++c) {
                if (h_.rowCover[r] != 0 && h_.colCover[c] != 0)
                    at(r, c) += smallest;
                else if (h_.rowCover[r] == 0 && h_.colCover[c] == 0)
                    at(r, c) -= smallest;
            }
        }
        return Step::four;
    }

    void clear_covers()
    {
        std::memset(h_.rowCover, 0, sizeof(int32_t) * s_);
        std::memset(h_.colCover, 0, sizeof(int32_t) * s_);
    }

    MOT_ASSO_HANDLE& h_;
    int32_t s_;
    int32_t zeroRow_ = 0, zeroCol_ = 0;
    int32_t scanFrom_ = 0;
    // Borrows the last capacity entries of pathCol. Step five may overwrite them, which does no
    // harm because step four empties the list before using it. The initializer reads h_, so h_
    // must stay declared first.
    int32_t* reopened_ = h_.pathCol + static_cast<size_t>(h_.capacity) * h_.capacity - h_.capacity;
    int32_t reopenedCount_ = 0;
};

uint32_t cover_bytes(int32_t capacity)
{
    return mot::align_up(sizeof(int32_t) * capacity, kAlign);
}
// Also used for the cost matrix and both path buffers, as float and int32_t elements have the same
// size here.
uint32_t matrix_bytes(int32_t capacity)
{
    return mot::align_up(static_cast<uint32_t>(sizeof(int32_t) * capacity * capacity), kAlign);
}

} // namespace

extern "C" uint32_t MOT_ASSO_GetVersion(void)
{
    return MOT_ASSO_VERSION;
}

// Kind 1 gives the bytes of one cover array and kind 2 those of one square matrix, both without
// alignment padding. Other kinds leave *size untouched.
extern "C" int32_t MOT_asso_get_mem_size(int32_t* size, int32_t kind)
{
    if (size == nullptr)
        return VCA_MOT_ERR_NULL;
    if (kind == 1)
        *size = static_cast<int32_t>(sizeof(int32_t) * kCapacity);
    else if (kind == 2)
        *size = static_cast<int32_t>(sizeof(float) * kCapacity * kCapacity);
    else
        return VCA_MOT_ERR_PARAM;
    return VCA_MOT_OK;
}

// Must match what MOT_asso_create_capacity allocates: the handle, two covers, and four matrices
// for cost, mask, pathRow and pathCol.
extern "C" uint32_t MOT_asso_bytes_for(int32_t capacity)
{
    return mot::align_up(sizeof(MOT_ASSO_HANDLE), kAlign) + 2 * cover_bytes(capacity) + 4 * matrix_bytes(capacity);
}

extern "C" int32_t MOT_ASSO_GetMemSize(const VCA_MOT_PARAM* /*param*/, MOT_ASSO_MEM_TAB* tab)
{
    if (tab == nullptr)
        return VCA_MOT_ERR_NULL;
    tab->entry[0] = VCA_MOT_MEM_ENTRY{MOT_asso_bytes_for(kCapacity), kAlign, nullptr};
    tab->entry[1] = VCA_MOT_MEM_ENTRY{0, kAlign, nullptr};
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_asso_create_capacity(int32_t capacity, MOT_MEM_POOL* pool, MOT_ASSO_HANDLE** handle)
{
    if (pool == nullptr || handle == nullptr)
        return VCA_MOT_ERR_NULL;
    // The upper bound keeps the byte counts within 32 bits: 4096 squared times 4 is 67,108,864 per
    // matrix.
    if (capacity <= 0 || capacity > 4096)
        return VCA_MOT_ERR_PARAM;
    auto* h = static_cast<MOT_ASSO_HANDLE*>(MOT_alloc_buf(pool, sizeof(MOT_ASSO_HANDLE), kAlign, 0));
    if (h == nullptr)
        return VCA_MOT_ERR_MEMORY;
    *handle = h;
    h->capacity = capacity;
    const uint32_t cover = sizeof(int32_t) * capacity;
    const uint32_t matrix = static_cast<uint32_t>(sizeof(int32_t) * capacity * capacity);
    h->rowCover = static_cast<int32_t*>(MOT_alloc_buf(pool, cover, kAlign, 0));
    h->colCover = static_cast<int32_t*>(MOT_alloc_buf(pool, cover, kAlign, 0));
    h->cost = static_cast<float*>(MOT_alloc_buf(pool, matrix, kAlign, 0));
    h->mask = static_cast<int32_t*>(MOT_alloc_buf(pool, matrix, kAlign, 0));
    h->pathRow = static_cast<int32_t*>(MOT_alloc_buf(pool, matrix, kAlign, 0));
    h->pathCol = static_cast<int32_t*>(MOT_alloc_buf(pool, matrix, kAlign, 0));
    if (!h->rowCover || !h->colCover || !h->cost || !h->mask || !h->pathRow || !h->pathCol)
        return VCA_MOT_ERR_MEMORY;
    return VCA_MOT_OK;
}

extern "C" int32_t MOT_ASSO_Create(const VCA_MOT_PARAM* /*param*/, MOT_MEM_POOL* pool, MOT_ASSO_HANDLE** handle)
{
    return MOT_asso_create_capacity(kCapacity, pool, handle);
}

// size holds columns first, then rows, while cost and result are row-major. The total cost is
// minimised, so better pairs need lower values.
extern "C" int32_t MOT_ASSO_process(MOT_ASSO_HANDLE* handle, const float* cost, const int32_t* size, int32_t* result)
{
    if (size == nullptr)
        return MOT_ASSO_ERR_ARG;
    const int32_t cols = size[0], rows = size[1];
    if (rows <= 0 || cols <= 0)
        return MOT_ASSO_ERR_SIZE;
    if (handle == nullptr || cost == nullptr || result == nullptr)
        return MOT_ASSO_ERR_ARG;
    const int32_t s = rows > cols ? rows : cols;
    if (s > handle->capacity)
        return MOT_ASSO_ERR_SIZE;
    // An infinite minimum would give NaN when subtracted from itself in step one, and a NaN never
    // equals the zero that the steps look for.
    for (size_t i = 0; i < static_cast<size_t>(rows) * cols; ++i)
        if (!std::isfinite(cost[i]))
            return MOT_ASSO_ERR_ARG;
    Munkres(*handle, s).run(cost, rows, cols, result);
    return VCA_MOT_OK;
}
