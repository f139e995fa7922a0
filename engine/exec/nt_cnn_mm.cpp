// Offset planner: first-fit allocation from the front of free ranges kept sorted by offset,
// coalescing on release, and the high-water mark read from the top range.
#include <algorithm>
#include <cstdio>

#include "nt_cnn_errors.h"
#include "nt_cnn_mm.h"

namespace {

// Marks a range that NT_CNN_MM_Free created. The flag travels with its range through the sorts,
// and only a range carrying it may be swallowed by the neighbour below or extended downwards.
constexpr int32_t kReleasedFlag = 1;
constexpr int32_t kTopFlag = 0;

void sortByOffset(NT_CNN_MM* mm)
{
    std::stable_sort(mm->blocks, mm->blocks + mm->count,
                     [](const NT_CNN_MM_BLOCK& a, const NT_CNN_MM_BLOCK& b) { return a.offset < b.offset; });
}

// Drops empty ranges (each replaced by the current last one), then sorts.
void tidy(NT_CNN_MM* mm)
{
    // Walking down from the last index means that the entry moved into a hole has already been
    // checked. With sizes 0, 8, 0 the last entry is dropped, 8 is kept, then 8 moves to index 0
    // and one range is left.
    for (int32_t i = static_cast<int32_t>(mm->count) - 1; i >= 0; --i) {
        if (mm->blocks[i].size < 1) {
            mm->blocks[i] = mm->blocks[mm->count - 1];
            --mm->count;
        }
    }
    sortByOffset(mm);
}

void removeAt(NT_CNN_MM* mm, uint32_t index)
{
    // Filling the gap with the last entry breaks the order, so the sort below has to follow. The
    // index must be below count.
    mm->blocks[index] = mm->blocks[mm->count - 1];
    --mm->count;
    sortByOffset(mm);
}

} // namespace

extern "C" void NT_CNN_MM_Init(NT_CNN_MM* mm, int32_t total)
{
    if (mm == nullptr || total <= 0)
        return;
    mm->count = 1;
    // One range covers offsets 0 up to total. The base field is not set here, although
    // NT_CNN_MM_MaxMemAlloced subtracts it.
    mm->blocks[0] = {0, total, kTopFlag};
}

extern "C" int32_t NT_CNN_MM_Alloc(NT_CNN_MM* mm, int32_t size, uint32_t fromTop, NT_CNN_MM_BLOCK* out)
{
    if (mm == nullptr || out == nullptr)
        return NT_CNN_ERR_NULL;
    if (size < 1)
        return NT_CNN_ERR_BAD_VALUE;
    if (mm->count == 0 || mm->count > NT_CNN_MM_MAX_BLOCKS)
        return NT_CNN_ERR_NO_ROOM;

    NT_CNN_MM_BLOCK* chosen = nullptr;
    if (fromTop != 0) {
        // Only the last range is tried here, even when a lower one would fit.
        NT_CNN_MM_BLOCK& last = mm->blocks[mm->count - 1];
        if (last.size >= size)
            chosen = &last;
    } else {
        // The lowest range that is large enough wins. With free ranges of 16 bytes at 0 and 1000
        // at 64, a request for 32 returns offset 64 and leaves 968 bytes at 96.
        for (uint32_t i = 0; i < mm->count && chosen == nullptr; ++i)
            if (mm->blocks[i].size >= size)
                chosen = &mm->blocks[i];
    }
    if (chosen == nullptr)
        return NT_CNN_ERR_NO_ROOM;

    // The offset must be read before tidy, which reorders the array and can leave the pointer on a
    // different range.
    const int32_t offset = chosen->offset;
    chosen->offset += size;
    chosen->size -= size;
    tidy(mm);
    *out = {offset, size, -1};
    return NT_CNN_OK;
}

extern "C" void NT_CNN_MM_Free(NT_CNN_MM* mm, int32_t offset, int32_t size)
{
    if (mm == nullptr || size <= 0 || mm->count > NT_CNN_MM_MAX_BLOCKS)
        return;
    for (uint32_t i = 0; i < mm->count; ++i) {
        NT_CNN_MM_BLOCK& range = mm->blocks[i];
        if (range.offset + range.size == offset) {
            range.size += size;
            if (i + 1 < mm->count) {
                // The grown range may now touch its neighbour. Releasing 32 bytes at 32 between
                // released ranges 0..32 and 64..96 gives one range 0..96.
                const NT_CNN_MM_BLOCK& next = mm->blocks[i + 1];
                if (next.offset == range.offset + range.size && next.flag == kReleasedFlag) {
                    range.size += next.size;
                    removeAt(mm, i + 1);
                }
            }
            return;
        }
        // Only ranges made by a release grow downwards: the top range never moves down, so
        // the high-water mark keeps the largest end handed out.
        if (range.offset == offset + size && range.flag == kReleasedFlag) {
            // No merge with a lower range is needed: the list is sorted, so a range ending at this
            // offset would have been met earlier in the loop.
            range.offset = offset;
            range.size += size;
            return;
        }
    }
    if (mm->count >= NT_CNN_MM_MAX_BLOCKS) {
        std::printf("NT_CNN_MM_Free: free list full, range at %d of %d bytes dropped\n", offset, size);
        return;
    }
    mm->blocks[mm->count++] = {offset, size, kReleasedFlag};
    sortByOffset(mm);
}

extern "C" int32_t NT_CNN_MM_MaxMemAlloced(const NT_CNN_MM* mm)
{
    if (mm == nullptr || mm->count == 0 || mm->count > NT_CNN_MM_MAX_BLOCKS)
        return 0;
    // After allocations of 100 and 50 bytes from a fresh planner the top range starts at 150.
    // Releasing the 50 adds a separate range at 100, so with base 0 the result stays 150.
    return mm->blocks[mm->count - 1].offset - static_cast<int32_t>(mm->base);
}
