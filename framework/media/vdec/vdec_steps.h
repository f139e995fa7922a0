// Checked steps of a set-up sequence: each step runs only while every step before it
// succeeded; the first non-zero result is logged as an error line and kept.
#pragma once

#include <cstdint>
#include <utility>

#include "vdec_internal.h"
#include "vezlog.h"

namespace vdec {

// How a failed step's line shows the code after its text.
enum class CodeShown { Hex, Decimal, None };

class CheckedSteps {
public:
    // step() returns 0 for success. On failure the line reads "<text><code><after>".
    template <class Step>
    CheckedSteps& then(const char* text, CodeShown shown, Step&& step, const char* after = "")
    {
        if (result_ != 0)
            return *this;
        result_ = std::forward<Step>(step)();
        if (result_ != 0)
            logFailure(text, shown, after);
        return *this;
    }

    bool ok() const { return result_ == 0; }
    // 0, or the first failing step's result.
    int32_t result() const { return result_; }

private:
    void logFailure(const char* text, CodeShown shown, const char* after) const
    {
        switch (shown) {
        case CodeShown::Hex:
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "%s%#x%s", text, static_cast<unsigned>(result_), after);
            break;
        case CodeShown::Decimal:
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "%s%d%s", text, static_cast<int>(result_), after);
            break;
        case CodeShown::None:
            AI_LOG(VEZLOG_LEVEL_ERROR, kVdecSource, "%s%s", text, after);
            break;
        }
    }

    int32_t result_ = 0;
};

} // namespace vdec
