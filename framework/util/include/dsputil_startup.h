// Checked start-up sequences: each step runs only while every step before it succeeded; the
// first failure is logged as "<what> err 0x<code>" and the undo actions registered so far run
// in reverse order, unless the sequence was committed.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "vezlog.h"

class StartupSequence {
public:
    explicit StartupSequence(const char* source) : source_(source) {}
    ~StartupSequence()
    {
        if (!committed_)
            rollback();
    }
    StartupSequence(const StartupSequence&) = delete;
    StartupSequence& operator=(const StartupSequence&) = delete;

    // Runs run() (returning a code, `ok` meaning success) unless an earlier step failed.
    template <class Run>
    bool step(const char* what, Run&& run, int32_t ok = 0)
    {
        if (failed_)
            return false;
        const int32_t ret = static_cast<int32_t>(std::forward<Run>(run)());
        if (ret != ok) {
            AI_LOG(VEZLOG_LEVEL_ERROR, source_, "%s err 0x%x", what, static_cast<unsigned>(ret));
            failed_ = true;
            code_ = ret;
        }
        return !failed_;
    }
    // An action that undoes what the steps so far set up, run if a later step fails.
    void undo(std::function<void()> action) { undo_.push_back(std::move(action)); }
    // The sequence stands: no undo action runs.
    void commit() { committed_ = true; }
    // Runs the undo actions now (newest first), once.
    void rollback()
    {
        while (!undo_.empty()) {
            undo_.back()();
            undo_.pop_back();
        }
    }

    bool failed() const { return failed_; }
    int32_t code() const { return code_; }

private:
    const char* source_;
    std::vector<std::function<void()>> undo_;
    bool failed_ = false;
    bool committed_ = false;
    int32_t code_ = 0;
};
