// The core's bump regions: aligned blocks carved from one region, zero-filled unless kept.
#include <cstring>

#include "fd_mot.h"

extern "C" void* MOT_alloc_buf(FD_MOT_REGION* region, uint32_t length, uint32_t alignment, int32_t keep)
{
    if (region == nullptr || region->cur == nullptr)
        return nullptr;
    // An empty request returns the cursor as it stands, neither aligned nor advanced.
    if (length == 0)
        return region->cur;
    const uintptr_t a = alignment == 0 ? 1 : alignment;
    const uintptr_t cur = reinterpret_cast<uintptr_t>(region->cur);
    const uintptr_t end = reinterpret_cast<uintptr_t>(region->end);
    // Rounds up to the alignment: 1000 with 128 becomes 1024.
    const uintptr_t at = (cur + a - 1) / a * a;
    // Comparing with the remaining bytes avoids overflow in at + length; a failed request leaves
    // the cursor unmoved.
    if (at > end || length > end - at)
        return nullptr;
    auto* block = reinterpret_cast<uint8_t*>(at);
    if (keep == 0)
        std::memset(block, 0, length);
    region->cur = block + length;
    return block;
}
