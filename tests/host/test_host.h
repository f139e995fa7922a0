// What a host process does before AI_init, and a sandbox in which one test process runs the
// service: a temporary working folder with "./AI_lib" (and "./dsp" when wanted) under which
// "/home/app" is found too.
#pragma once

#include <cstdint>
#include <filesystem>

#include "temp_root.h"

// Debug registry, the picture converter's mode-channel map (key 3, six positions) for the CPU
// id, and the console logger; returns 0 or the first failing call's result.
int32_t test_host_prepare(uint32_t cpuId);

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
