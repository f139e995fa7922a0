// Shared-memory blocks of the video units.
#include "pool_buffer.h"

#include <algorithm>
#include <cstring>

namespace pltdec {

// Holds at most one pool block: allocate gives the old one back first, so addresses taken from it
// go stale even when the new allocation fails.
int32_t PoolBuffer::allocate(uint32_t size, const char* name)
{
    release();
    if (size == 0)
        return PLT_ERR_BAD_PARAM;
    PLT_MEM_INFO info{};
    info.size = size;
    info.allocType = PLT_MEM_TYPE_POOL;
    info.alignment = 64;
    info.poolId = kVideoPoolId;
    std::strncpy(info.name, name, sizeof info.name - 1);
    const int32_t ret = plt_mem_alloc(&info);
    if (ret != 0)
        return ret;
    // Stored only on success, so a failed call leaves size 0 and release with nothing to free.
    info_ = info;
    live_ = true;
    return 0;
}

void PoolBuffer::release()
{
    if (!live_)
        return;
    (void)plt_mem_free(&info_);
    info_ = {};
    live_ = false;
}

void PoolBuffer::describe(PLT_VIDEO_BUF& record) const
{
    record.phyAddr = phys();
    record.pVirAddr = virt();
    record.size = size();
    record.blockId = blockId();
}

} // namespace pltdec
