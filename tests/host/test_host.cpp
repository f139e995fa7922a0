// The test host: a sandbox folder for one test process.
#include "test_host.h"

namespace fs = std::filesystem;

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
