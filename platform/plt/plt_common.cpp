// Start-up of the platform's common services: the pool layout of the shared memory and the
// working mode of the video units.
#include "plt_common.h"

#include <mutex>
#include <vector>

#include "plt_mem.h"
#include "shared_memory.h"

namespace {
std::mutex g_modeMutex;
PLT_COMMON_MODE_CFG g_mode{};
} // namespace

extern "C" int32_t plt_common_meminit(const PLT_COMMON_MEM_CFG* cfg)
{
    if (cfg == nullptr)
        return PLT_ERR_NULL_PTR;
    std::vector<plt::PoolLayout> pools;
    for (const auto& entry : cfg->pool) {
        if (entry.size != 0)
            pools.push_back({entry.poolId, entry.size});
    }
    return plt::SharedMemory::instance().setLayout(pools);
}

extern "C" int32_t plt_common_modeinit(const PLT_COMMON_MODE_CFG* mode)
{
    if (mode == nullptr)
        return PLT_ERR_NULL_PTR;
    std::lock_guard lock(g_modeMutex);
    g_mode = *mode;
    return 0;
}

extern "C" int32_t plt_common_init(void)
{
    return 0;
}
