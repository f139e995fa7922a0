// Test support for the aicontrol tests: a temporary plugin folder the test runs in, the
// recorder behind echo_probe() with failure injection, and a sink for user results.
// Include in one source file per test program: it defines echo_probe().
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "ai_plugin.h"
#include "echo_probe.h"
#include "ai_ctrl_testing.h"

namespace fs = std::filesystem;

// A temporary folder holding "AI_lib", made the working folder while it lives.
// Forgets what the plugins and the user function reported and what the plugins were told.
inline void resetProbes();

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
        const fs::path built = fs::path(AICONTROL_TEST_PLUGIN_DIR) / ("lib" + stem + ".so");
        fs::copy_file(built, lib() / (asName.empty() ? built.filename().string() : asName));
    }
    void addFile(const std::string& name, const std::string& text) const { std::ofstream(lib() / name) << text; }
    void addDir(const std::string& name) const { fs::create_directories(lib() / name); }

private:
    fs::path root_;
    fs::path previous_;
};

struct ProbeEvent {
    std::string plugin;
    std::string event;
    uint32_t type;
    uint32_t arg;
    bool operator==(const ProbeEvent&) const = default;
};

// What the plugins reported, and the failures they are told to return.
class ProbeRecorder {
public:
    static ProbeRecorder& instance()
    {
        static ProbeRecorder recorder;
        return recorder;
    }

    int record(const char* plugin, const char* event, uint32_t type, uint32_t arg)
    {
        std::lock_guard lock(mutex_);
        events_.push_back({plugin, event, type, arg});
        auto it = answers_.find({event, type});
        return it != answers_.end() ? it->second : 0;
    }

    // The entry returns code for this event and type (type 0: calls without one).
    void answer(const std::string& event, uint32_t type, int code)
    {
        std::lock_guard lock(mutex_);
        answers_[{event, type}] = code;
    }

    std::vector<ProbeEvent> events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events of one kind, in order.
    std::vector<ProbeEvent> events(const std::string& event) const
    {
        std::vector<ProbeEvent> out;
        for (const auto& e : events())
            if (e.event == event)
                out.push_back(e);
        return out;
    }
    size_t count(const std::string& event) const { return events(event).size(); }
    // The event names in order, for the given events only.
    std::vector<std::string> sequence(const std::vector<std::string>& kinds) const
    {
        std::vector<std::string> out;
        for (const auto& e : events())
            for (const auto& k : kinds)
                if (e.event == k)
                    out.push_back(e.event);
        return out;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    void reset()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
        answers_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<ProbeEvent> events_;
    std::map<std::tuple<std::string, uint32_t>, int> answers_;
};

extern "C" __attribute__((visibility("default"))) int echo_probe(const char* plugin, const char* event, uint32_t type,
                                                                 uint32_t arg)
{
    return ProbeRecorder::instance().record(plugin, event, type, arg);
}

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

    // Waits until count results have arrived (at most two seconds) and returns all so far.
    std::vector<UserResult> waitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(2), [&] { return results_.size() >= count; });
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
    ProbeRecorder::instance().reset();
    ResultSink::instance().reset();
}
