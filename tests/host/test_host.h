// What a host process does before AI_init (host_pre_init, shared with the sample host), and a
// sandbox in which one test process runs the service: a temporary working folder with
// "./AI_lib" (and "./dsp" when wanted) under which "/home/app" is found too.
#pragma once

#include <cstdint>
#include <filesystem>

#include "host_init.h"
#include "temp_root.h"

class HostSandbox {
public:
    HostSandbox();
    ~HostSandbox();
    HostSandbox(const HostSandbox&) = delete;
    HostSandbox& operator=(const HostSandbox&) = delete;

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path pluginDir() const { return root() / "AI_lib"; }
    std::filesystem::path dspImage() const { return root() / "dsp" / "DSP1.bin"; }
    // Copies a built plugin file into "./AI_lib" under its own file name.
    void addPlugin(const std::filesystem::path& builtFile) const;

private:
    TempRoot root_;
    std::filesystem::path previous_;
};
