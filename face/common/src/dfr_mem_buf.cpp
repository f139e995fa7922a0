// The kit's memory cursor: 128-byte-aligned blocks carved from one memory-table region.
#include <cstring>

#include "dfr_kit.h"

extern "C" void* DFR_alloc_buffer(DFR_MEM_BUF* buf, uint32_t length, int clear)
{
    if (buf == nullptr || buf->cur == nullptr)
        return nullptr;
    const uint64_t cur = reinterpret_cast<uintptr_t>(buf->cur);
    const uint64_t end = reinterpret_cast<uintptr_t>(buf->end);
    // Adding 127 and masking the low bits rounds the cursor up to a multiple of 128, so 130
    // becomes 256; the mask needs DFR_MEM_ALIGN to be a power of two.
    const uint64_t at = (cur + DFR_MEM_ALIGN - 1) & ~uint64_t{DFR_MEM_ALIGN - 1};
    // Comparing length with the bytes left avoids a sum that could wrap, and a refusal leaves the
    // cursor where it was.
    if (at > end || length > end - at)
        return nullptr;
    auto* block = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(at));
    if (clear != 0 && length != 0)
        std::memset(block, 0, length);
    buf->cur = block + length;
    return block;
}

extern "C" void DFR_set_mem_buf(DFR_MEM_BUF* buf, uint8_t* start, uint8_t* end, uint8_t* cur)
{
    if (buf == nullptr)
        return;
    buf->start = start;
    buf->end = end;
    buf->cur = cur;
}
