// The carving arena of the classification and DLA libraries.
#include "cls_arena.h"

#include <cstring>

extern "C" void DLA_init_arena(CLS_MEM_ARENA* arena, void* base, uint32_t size)
{
    const auto start = reinterpret_cast<uintptr_t>(base);
    arena->start = start;
    arena->last = start + size - 1;
    arena->cursor = start;
}

extern "C" void* DLA_alloc_buffer(CLS_MEM_ARENA* arena, uint32_t length, uint32_t alignment, int zero)
{
    if (arena == nullptr || arena->start == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return nullptr;
    // Neither the rounding nor the room test can wrap: a cursor past the arena or a length
    // beyond what is left simply fails.
    const uintptr_t cursor = arena->cursor;
    if (cursor < arena->start)
        return nullptr;
    const uintptr_t room = cursor > arena->last ? 0 : arena->last - cursor + 1;
    const uintptr_t pad = (alignment - (cursor & (alignment - 1))) & (alignment - 1);
    if (pad > room || length > room - pad)
        return nullptr;
    const uintptr_t block = cursor + pad;
    if (zero != 0 && length > 0)
        std::memset(reinterpret_cast<void*>(block), 0, length);
    arena->cursor = block + length;
    return reinterpret_cast<void*>(block);
}
