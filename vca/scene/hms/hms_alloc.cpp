// Bump allocators over one caller block: the scene-analysis library carves its records with the
// 128-byte one, the fusion steps their scratch with the 16-byte ones.
#include <cstring>

#include "hms_types.h"

namespace {

// Rounds the cursor up to the alignment, which must be a power of two, and hands out size bytes
// from there. With alignment 128 a cursor at 0x1001 gives 0x1080. A refused request returns null
// and leaves the cursor where it was.
void* carve(TRK_COM_BUF* buf, uint64_t alignment, int64_t size, bool clear, int64_t slack)
{
    if (buf == nullptr || buf->cursor == nullptr || buf->end == nullptr || size < 0) {
        return nullptr;
    }
    const uint64_t cursor = reinterpret_cast<uintptr_t>(buf->cursor);
    const uint64_t aligned = (cursor + alignment - 1) & ~(alignment - 1);
    // The end pointer is the address of the last byte, so a slack of 1 counts that byte in: a
    // block of 256 bytes at 0x1000 ends at 0x10FF and has room for 256 bytes, or 255 with slack 0.
    const int64_t room =
        static_cast<int64_t>(reinterpret_cast<uintptr_t>(buf->end)) - static_cast<int64_t>(aligned) + slack;
    if (aligned > UINTPTR_MAX || room < size) {
        return nullptr;
    }
    auto* at = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(aligned));
    if (clear && size > 0) {
        std::memset(at, 0, static_cast<size_t>(size));
    }
    buf->cursor = at + size;
    return at;
}

} // namespace

extern "C" {

void HMS_COM_buffer_init(TRK_COM_BUF* buf, void* base, uint32_t size)
{
    buf->start = static_cast<uint8_t*>(base);
    buf->end = size > 0 ? buf->start + size - 1 : buf->start;
    buf->cursor = buf->start;
    // A null end makes carve refuse each request on an empty block.
    if (size == 0) {
        buf->end = nullptr;
    }
}

void* HMS_COM_alloc_buffer(TRK_COM_BUF* buf, int32_t size)
{
    return carve(buf, 128, size, true, 1);
}

void* HMS_COM_GPU_alloc_buffer(TRK_COM_BUF* buf, int32_t size)
{
    return carve(buf, 128, size, false, 1);
}

void* TRK_COM_alloc_buffer(TRK_COM_BUF* buf, uint32_t size)
{
    return carve(buf, 16, size, true, 1);
}

void* TRK_COM_alloc_buffer_long(TRK_COM_BUF* buf, uint64_t size)
{
    if (size > static_cast<uint64_t>(INT64_MAX)) {
        return nullptr;
    }
    return carve(buf, 16, static_cast<int64_t>(size), true, 1);
}

// The old bytes stay in place, so the caller must write before reading.
void* TRK_COM_alloc_buffer_no_clean(TRK_COM_BUF* buf, uint32_t size)
{
    return carve(buf, 16, size, false, 0);
}

} // extern "C"
