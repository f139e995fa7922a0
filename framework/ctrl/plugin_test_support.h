// Test support for the aicontrol tests: a temporary plugin folder the test runs in, the
// recorder of what the fake analysis plugins report (plugin_probe.h), and a sink for user
// results.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ai_plugin.h"
#include "ai_ctrl_testing.h"
#include "plugin_probe.h"

namespace fs = std::filesystem;

// Forgets what the plugins and the user function reported and what the plugins were told.
inline void resetProbes();

// A temporary folder holding "AI_lib", made the working folder while it lives.
class PluginFolder {
public:
    PluginFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "aictrl-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(lib());
        previous_ = fs::current_path();
        fs::current_path(root_);
    }
    ~PluginFolder()
    {
        // The next test starts from a fresh process's state.
        ai_ctrl_testing_reset();
        resetProbes();
        std::error_code ec;
        fs::current_path(previous_, ec);
        fs::remove_all(root_, ec);
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    fs::path lib() const { return root_ / "AI_lib"; }

    // Copies a built test plugin ("AIVcaEcho" is libAIVcaEcho.so) under its own or another name.
    void addPlugin(const std::string& stem, const std::string& asName = {}) const
    {
        const fs::path built = fs::path(TEST_PLUGIN_DIR) / ("lib" + stem + ".so");
        fs::copy_file(built, lib() / (asName.empty() ? built.filename().string() : asName));
    }
    void addFile(const std::string& name, const std::string& text) const { std::ofstream(lib() / name) << text; }
    void addDir(const std::string& name) const { fs::create_directories(lib() / name); }

private:
    fs::path root_;
    fs::path previous_;
};

// One result as the user's function saw it.
struct UserResult {
    uint32_t aiVcaType;
    uint32_t callBackType;
    uint32_t echoed; // the frame number the plugin answered
    AI_INPUT_DATA_PARAM* param;
    uint32_t userWord;
    uint32_t userDataLen;
};

// Collects what reaches the user's result function, from whatever thread.
class ResultSink {
public:
    static ResultSink& instance()
    {
        static ResultSink sink;
        return sink;
    }
    static void callback(AI_RESULT_BACK_INFO* info) { instance().push(info); }

    void push(const AI_RESULT_BACK_INFO* info)
    {
        UserResult result{info->aiVcaType, info->callBackType, 0, info->pParamData, 0, info->userDataLen};
        if (info->pResult != nullptr && info->resultLen >= 4)
            std::memcpy(&result.echoed, info->pResult, 4);
        if (info->pUserData != nullptr && info->userDataLen >= 4)
            std::memcpy(&result.userWord, info->pUserData, 4);
        {
            std::lock_guard lock(mutex_);
            results_.push_back(result);
        }
        arrived_.notify_all();
    }

    // Waits until count results have arrived (at most a minute: a loaded machine may keep the
    // plugin's task waiting) and returns all so far.
    std::vector<UserResult> waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return results_.size() >= count; });
        return results_;
    }

    void reset()
    {
        std::lock_guard lock(mutex_);
        results_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<UserResult> results_;
};

inline void resetProbes()
{
    PluginProbe::instance().reset();
    ResultSink::instance().reset();
}
