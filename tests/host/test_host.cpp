#include "test_host.h"

#include "basecore.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kConvertMapKey = 3;
constexpr uint32_t kConvertPaths = 6;
constexpr uint32_t kLogCategory = 0;

} // namespace

int32_t test_host_prepare(uint32_t cpuId)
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

HostSandbox::HostSandbox() : previous_(fs::current_path())
{
    fs::create_directories(pluginDir());
    fs::create_directories(root() / "dsp");
    fs::current_path(root());
}

HostSandbox::~HostSandbox()
{
    std::error_code ec;
    fs::current_path(previous_, ec);
}

void HostSandbox::addPlugin(const fs::path& builtFile) const
{
    fs::copy_file(builtFile, pluginDir() / builtFile.filename(), fs::copy_options::overwrite_existing);
}
