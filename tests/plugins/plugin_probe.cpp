// The recorder behind test_plugin_probe(), the probe the fake analysis plugin calls.
#include "plugin_probe.h"

#include <chrono>
#include <cstring>

#include "ai_plugin.h"

// Turns the plugins' C calls into a record that tests can read and steer. test_plugin_probe()
// hands each event to record() on the one process-wide probe, which copies what the event points
// at, updates the lists and counters and returns the code a test stored with answer(). Plugin
// tasks record while the test thread reads, so mutex_ guards the shared state and readers get
// copies. A test sets its answers and hooks before it triggers the entry they are meant for.
PluginProbe& PluginProbe::instance()
{
    static PluginProbe probe;
    return probe;
}

int PluginProbe::record(const TestPluginEvent& e)
{
    ProbeEvent r{e.plugin, e.event, e.type, e.arg};
    // The records are the sender's only for the call, so their bytes are copied now, before the
    // lock is taken. The copy is shallow: picture memory the frame points at is not kept.
    if (r.event == PLUGIN_EVENT_SEND_DATA && e.data != nullptr) {
        const auto* input = static_cast<const AI_VCA_INPUT_DATA_INFO*>(e.data);
        constexpr size_t frameSize = sizeof(DSP_VCA_PROC_BUF);
        const size_t paramSize = input->pParamData != nullptr ? sizeof(AI_INPUT_DATA_PARAM) : 0;
        r.data.resize(frameSize + paramSize);
        std::memcpy(r.data.data(), input->pInputData, frameSize);
        if (paramSize != 0)
            std::memcpy(r.data.data() + frameSize, input->pParamData, paramSize);
    } else if (r.event == PLUGIN_EVENT_SAMPLES && e.data != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(e.data);
        r.data.assign(bytes, bytes + e.size);
    }
    std::unique_lock lock(mutex_);
    // Only counted: it skips answers and hooks, and wakes waitResults() after the lock is dropped.
    if (r.event == PLUGIN_EVENT_RESULT_DONE) {
        ++resultsDone_[e.type];
        lock.unlock();
        changed_.notify_all();
        return 0;
    }
    // Read before the hook runs, so an answer() made inside the hook counts from the next event
    // on.
    const auto it = answers_.find({r.event, e.type});
    const int code = it != answers_.end() ? it->second : 0;
    const auto hook = hooks_.find({r.event, e.type});
    // Copied so that it can run unlocked: a hook may block or call the probe, and mutex_ is not
    // recursive.
    const std::function<void()> run = hook != hooks_.end() ? hook->second : nullptr;
    // A held result asks again every millisecond, so listing the asks would flood events_.
    if (r.event == PLUGIN_EVENT_RESULT)
        ++resultsAsked_[e.type];
    else
        events_.push_back(std::move(r));
    lock.unlock();
    if (run)
        run();
    return code;
}

void PluginProbe::answer(const std::string& event, uint32_t type, int code)
{
    std::lock_guard lock(mutex_);
    answers_[{event, type}] = code;
}

std::vector<ProbeEvent> PluginProbe::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<ProbeEvent> PluginProbe::events(const std::string& event) const
{
    std::vector<ProbeEvent> out;
    for (auto& e : events())
        if (e.event == event)
            out.push_back(std::move(e));
    return out;
}

size_t PluginProbe::count(const std::string& event) const
{
    return events(event).size();
}

size_t PluginProbe::count(const std::string& event, uint32_t type) const
{
    size_t n = 0;
    for (const auto& e : events(event))
        n += e.type == type ? 1 : 0;
    return n;
}

std::vector<std::string> PluginProbe::sequence(const std::vector<std::string>& kinds) const
{
    std::vector<std::string> out;
    for (const auto& e : events())
        for (const auto& k : kinds)
            if (e.event == k)
                out.push_back(e.event);
    return out;
}

void PluginProbe::onEvent(const std::string& event, uint32_t type, std::function<void()> hook)
{
    std::lock_guard lock(mutex_);
    if (hook)
        hooks_[{event, type}] = std::move(hook);
    else
        hooks_.erase({event, type});
}

void PluginProbe::clear()
{
    std::lock_guard lock(mutex_);
    events_.clear();
}

void PluginProbe::reset()
{
    std::lock_guard lock(mutex_);
    events_.clear();
    resultsDone_.clear();
    resultsAsked_.clear();
    answers_.clear();
    hooks_.clear();
}

bool PluginProbe::waitResults(uint32_t type, size_t count)
{
    std::unique_lock lock(mutex_);
    // Compares the total since the last reset(), not the results since this call.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return resultsDone_[type] >= count; });
}

size_t PluginProbe::resultsDone(uint32_t type) const
{
    std::lock_guard lock(mutex_);
    const auto it = resultsDone_.find(type);
    return it != resultsDone_.end() ? it->second : 0;
}

size_t PluginProbe::resultsAsked(uint32_t type) const
{
    std::lock_guard lock(mutex_);
    const auto it = resultsAsked_.find(type);
    return it != resultsAsked_.end() ? it->second : 0;
}

extern "C" __attribute__((visibility("default"))) int test_plugin_probe(const TestPluginEvent* event)
{
    return PluginProbe::instance().record(*event);
}
