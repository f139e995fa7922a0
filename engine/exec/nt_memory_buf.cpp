// Bump regions over caller memory: blocks go out upwards from the cursor, each aligned to
// the region's alignment; only the tail can be given back.
#include <cstring>

#include "nt_memory.h"

namespace {

void* bump(NT_MEMORY_BUF* buf, uint32_t length, bool clean)
{
    if (buf == nullptr)
        return nullptr;
    const uintptr_t mask = static_cast<uintptr_t>(buf->alignment) - 1;
    const uintptr_t cursor = reinterpret_cast<uintptr_t>(buf->cursor);
    const uintptr_t aligned = (cursor + mask) & ~mask;
    const uintptr_t end = reinterpret_cast<uintptr_t>(buf->end);
    // A region whose rounded cursor passed its end has no room. The room is compared unsigned:
    // as a signed 32-bit word a length of 2 GiB or more would read as negative and fit.
    if (aligned < cursor || aligned > end || end - aligned < length)
        return nullptr;
    auto* block = reinterpret_cast<uint8_t*>(aligned);
    buf->cursor = block + length;
    if (clean && length != 0)
        std::memset(block, 0, length);
    return block;
}

} // namespace

extern "C" NT_MEMORY_BUF* NT_CNN_InitBuf(NT_MEMORY_BUF* buf, void* start, void* end, void* cursor, uint32_t alignment)
{
    if (buf == nullptr)
        return nullptr;
    buf->start = static_cast<uint8_t*>(start);
    buf->end = static_cast<uint8_t*>(end);
    buf->cursor = static_cast<uint8_t*>(cursor);
    buf->alignment = alignment;
    return buf;
}

extern "C" void* NT_MEMORY_AllocBufferCache(NT_MEMORY_BUF* buf, uint32_t length)
{
    return bump(buf, length, true);
}

extern "C" void* NT_MEMORY_AllocBufferCacheNoClean(NT_MEMORY_BUF* buf, uint32_t length)
{
    return bump(buf, length, false);
}

extern "C" void* NT_MEMORY_AllocBufferNoCache(NT_MEMORY_BUF* buf, uint32_t length)
{
    return bump(buf, length, true);
}

extern "C" void* NT_MEMORY_AllocBufferNoCacheNoClean(NT_MEMORY_BUF* buf, uint32_t length)
{
    return bump(buf, length, false);
}

extern "C" void NT_MEMORY_FreeBufferCache(NT_MEMORY_BUF* buf, uint32_t length)
{
    if (buf == nullptr)
        return;
    const uintptr_t used = static_cast<uintptr_t>(buf->cursor - buf->start);
    if (used < length) {
        std::memset(buf->start, 0, used);
        buf->cursor = buf->start;
    } else {
        buf->cursor -= length;
        std::memset(buf->cursor, 0, length);
    }
}

extern "C" void NT_MEMORY_CleanBuf(NT_MEMORY_BUF* buf)
{
    if (buf == nullptr)
        return;
    std::memset(buf->start, 0, static_cast<size_t>(buf->cursor - buf->start));
    buf->cursor = buf->start;
}
