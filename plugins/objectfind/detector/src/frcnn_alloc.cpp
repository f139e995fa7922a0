// The detector's carving allocator: bump allocation at 128-byte boundaries from one window of
// caller memory; nothing is given back.
#include <cstring>

#include "frcnn_batch.h"

extern "C" void FASTER_RCNN_COM_init_window(FRCNN_ALLOC_WINDOW* window, void* base, uint32_t size)
{
    const auto start = reinterpret_cast<uintptr_t>(base);
    window->start = start;
    window->last = start + size - 1;
    window->cursor = start;
}

extern "C" void* FASTER_RCNN_COM_alloc_buffer(FRCNN_ALLOC_WINDOW* window, int size, int zero)
{
    if (window == nullptr || window->start == 0 || size < 0)
        return nullptr;
    // Rounding and the room test are done so that neither can wrap: a cursor near the end of
    // the address space or past the window, or a huge size, simply fails.
    const uintptr_t cursor = window->cursor;
    if (cursor < window->start)
        return nullptr;
    const uintptr_t room = cursor > window->last ? 0 : window->last - cursor + 1;
    const uintptr_t pad = (FRCNN_ALLOC_ALIGN - (cursor % FRCNN_ALLOC_ALIGN)) % FRCNN_ALLOC_ALIGN;
    if (pad > room || static_cast<uintptr_t>(size) > room - pad)
        return nullptr;
    const uintptr_t block = cursor + pad;
    if (zero != 0 && size > 0)
        std::memset(reinterpret_cast<void*>(block), 0, static_cast<size_t>(size));
    window->cursor = block + static_cast<uintptr_t>(size);
    return reinterpret_cast<void*>(block);
}
