// The host's pre-init: what the service expects the host process to have set up before
// AI_init.
#include "host_init.h"

#include "basecore.h"

namespace {

constexpr uint32_t kConvertMapKey = 3;
constexpr uint32_t kConvertPaths = 6;
constexpr uint32_t kLogCategory = 0;

} // namespace

int32_t host_pre_init(uint32_t cpuId)
{
    int32_t ret = bas_debug_init();
    if (ret != 0)
        return ret;
    ret = bas_modechan_init(kConvertMapKey, kConvertPaths, cpuId);
    if (ret != 0)
        return ret;
    const BAS_LOG_INIT_PARAM log{kLogCategory, BAS_LOG_LEVEL_WARN, "host"};
    bas_log_init(&log);
    return 0;
}
