// The scratch arena every CPU layer carves its work buffers from.
#include <cstring>

#include "custnn.h"

// Bump allocation over a block the caller supplies: init sets the bounds, each successful alloc
// moves the cursor up, and only another init makes the space reusable.
extern "C" void custnn_arena_init(CUSTNN_ARENA* arena, void* base, uint32_t size)
{
    const auto start = reinterpret_cast<uintptr_t>(base);
    arena->base = start;
    arena->end = start + size;
    arena->cursor = start;
}

extern "C" void* custnn_arena_alloc(CUSTNN_ARENA* arena, uint32_t length, uint32_t alignment, int32_t zero)
{
    if (arena == nullptr || alignment == 0)
        return nullptr;
    const uintptr_t aligned = (arena->cursor + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    // The first test catches the rounding wrapping past the top of the address space; comparing
    // length with the remaining room avoids overflowing aligned + length.
    if (aligned < arena->cursor || aligned > arena->end || arena->end - aligned < length)
        return nullptr;
    void* block = reinterpret_cast<void*>(aligned);
    if (zero != 0 && length != 0)
        std::memset(block, 0, length);
    arena->cursor = aligned + length;
    return block;
}
