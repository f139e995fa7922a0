// Checked steps of a start-up sequence: each step runs only while every step before it
// succeeded; the first failing result is logged as an error line of the caller's source and kept.
#pragma once

#include <cstdint>
#include <utility>

#include "vezlog.h"

namespace dsputil {

// How a failed step's line shows the code after its text.
enum class CodeShown { Hex, Decimal, None };

class CheckedSteps {
public:
    // source: the log source of the lines; ok: what a step returns for success.
    explicit CheckedSteps(const char* source, int32_t ok = 0) : source_(source), ok_(ok) {}

    // On failure the line reads "<text><code><after>".
    template <class Step>
    CheckedSteps& then(const char* text, CodeShown shown, Step&& step, const char* after = "")
    {
        if (failed_)
            return *this;
        const auto ret = static_cast<int32_t>(std::forward<Step>(step)());
        if (ret != ok_) {
            failed_ = true;
            result_ = ret;
            logFailure(text, shown, after);
        }
        return *this;
    }

    bool ok() const { return !failed_; }
    // 0, or the first failing step's result.
    int32_t result() const { return result_; }

private:
    void logFailure(const char* text, CodeShown shown, const char* after) const
    {
        switch (shown) {
        case CodeShown::Hex:
            AI_LOG(VEZLOG_LEVEL_ERROR, source_, "%s%#x%s", text, static_cast<unsigned>(result_), after);
            break;
        case CodeShown::Decimal:
            AI_LOG(VEZLOG_LEVEL_ERROR, source_, "%s%d%s", text, static_cast<int>(result_), after);
            break;
        case CodeShown::None:
            AI_LOG(VEZLOG_LEVEL_ERROR, source_, "%s%s", text, after);
            break;
        }
    }

    const char* source_;
    int32_t ok_;
    bool failed_ = false;
    int32_t result_ = 0;
};

} // namespace dsputil
