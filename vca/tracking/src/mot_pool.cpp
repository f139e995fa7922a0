// The tracker's bump allocator over caller memory, and the track id counters.
#include <cstdint>
#include <cstring>

#include "mot_steps.h"

// Alignment 0 counts as 1, and powers of two are not required. If the piece does not fit, the
// result is null and the cursor stays put.
extern "C" void* MOT_alloc_buf(MOT_MEM_POOL* pool, uint32_t size, uint32_t align, int32_t keep)
{
    if (pool == nullptr || pool->start == nullptr || pool->cursor == nullptr)
        return nullptr;
    if (size == 0)
        return pool->cursor;
    if (align == 0)
        align = 1;
    const uintptr_t cursor = reinterpret_cast<uintptr_t>(pool->cursor);
    const uintptr_t last = reinterpret_cast<uintptr_t>(pool->last);
    // Rounds up to the next multiple: cursor 1003 with align 16 gives 1018 / 16 * 16 = 1008.
    const uintptr_t rounded = (cursor + align - 1) / align * align;
    // last is the final usable byte, hence the + 1; the first test catches address wrap.
    if (rounded < cursor || rounded > last || last - rounded + 1 < size)
        return nullptr;
    uint8_t* piece = pool->cursor + (rounded - cursor);
    if (keep == 0)
        std::memset(piece, 0, size);
    pool->cursor = piece + size;
    return piece;
}

extern "C" uint32_t MOT_gen_label(VCA_MOT_HANDLE* handle)
{
    handle->labelCounter = handle->labelCounter >= MOT_LABEL_LIMIT ? 1 : handle->labelCounter + 1;
    return handle->labelCounter;
}

extern "C" uint32_t MOT_gen_sign_label(VCA_MOT_HANDLE* handle)
{
    // Once the counter has reached MOT_LABEL_LIMIT, these ids stay above MOT_gen_label's range of
    // 1 to the limit.
    handle->signLabelCounter =
        handle->signLabelCounter >= 2 * MOT_LABEL_LIMIT ? MOT_LABEL_LIMIT + 1 : handle->signLabelCounter + 1;
    return handle->signLabelCounter;
}
