// Collects the lines the service hands to the log client while it lives.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "logc.h"

// One log line in owned strings, so it stays valid after the sink call that delivered it returns.
struct CapturedLine {
    int level;
    std::string module;
    std::string text;
};

class LogCapture {
public:
    LogCapture() { logc_set_sink(&LogCapture::sink, this); }
    ~LogCapture() { logc_set_sink(nullptr, nullptr); }
    // The sink holds this object's address, so it must stay in place; deleting the copies also
    // rules out moves.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy made under the lock, so a caller can iterate while other threads still log.
    std::vector<CapturedLine> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // True when some captured line contains the text.
    bool contains(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const CapturedLine& l) { return l.text.find(text) != std::string::npos; });
    }

    // True when some line of the level or above contains the text.
    bool containsAtLeast(int level, const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const CapturedLine& l) {
            return l.level >= level && l.text.find(text) != std::string::npos;
        });
    }

    // Counts lines, not occurrences: a line holding the text twice adds one, and an empty text
    // matches every line.
    size_t count(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        return std::count_if(lines_.begin(), lines_.end(),
                             [&](const CapturedLine& l) { return l.text.find(text) != std::string::npos; });
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    // Static to fit a plain function pointer; `user` carries the `this` given at registration.
    static void sink(int level, const char* module, const char* text, void* user)
    {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard lock(self->mutex_);
        // Null pointers become empty strings, since building a std::string from null is undefined.
        self->lines_.push_back({level, module ? module : "", text ? text : ""});
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};
