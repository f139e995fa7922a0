// The test side of the fake analysis plugin's probe: records what the loaded plugins report
// to test_plugin_probe() (defined with it in plugin_probe.cpp) and tells an entry to fail.
// Programs that link it export the probe (vez_test_plugin_user() in CMake).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "test_plugin_probe.h"

struct ProbeEvent {
    ProbeEvent(std::string plugin_, std::string event_, uint32_t type_, uint32_t arg_, std::vector<uint8_t> data_ = {})
        : plugin(std::move(plugin_)), event(std::move(event_)), type(type_), arg(arg_), data(std::move(data_))
    {
    }
    bool operator==(const ProbeEvent&) const = default;

    std::string plugin;
    std::string event;
    uint32_t type;
    uint32_t arg;              // as in TestPluginEvent
    std::vector<uint8_t> data; // SendData: the frame record, then the parameter record if any
};

// What the plugins reported (results are counted, not listed), and the failures they are
// told to return.
class PluginProbe {
public:
    static PluginProbe& instance();

    int record(const TestPluginEvent& e);

    // The entry returns code for this event and type (type 0: calls without one; 0 clears).
    void answer(const std::string& event, uint32_t type, int code);
    // hook() runs on the plugin's thread at each event of this kind and type, after it is
    // recorded and before the entry goes on (an empty hook clears): a test holds an entry there
    // as a plugin that waits would.
    void onEvent(const std::string& event, uint32_t type, std::function<void()> hook);

    std::vector<ProbeEvent> events() const;
    // The events of one kind, in order.
    std::vector<ProbeEvent> events(const std::string& event) const;
    size_t count(const std::string& event) const;
    size_t count(const std::string& event, uint32_t type) const;
    // The event names in order, for the given kinds only.
    std::vector<std::string> sequence(const std::vector<std::string>& kinds) const;
    // Forgets the events (not the results sent, nor the answers).
    void clear();
    // Back to a fresh process's state: no events, results or answers.
    void reset();

    // Waits until the plugins have sent count results of a type (at most a minute).
    bool waitResults(uint32_t type, size_t count);
    size_t resultsDone(uint32_t type) const;
    // How often the plugins asked whether to send a result of the type, whatever the answer.
    size_t resultsAsked(uint32_t type) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<uint32_t, size_t> resultsDone_;
    std::map<uint32_t, size_t> resultsAsked_;
    std::vector<ProbeEvent> events_;
    std::map<std::tuple<std::string, uint32_t>, int> answers_;
    std::map<std::tuple<std::string, uint32_t>, std::function<void()>> hooks_;
};
