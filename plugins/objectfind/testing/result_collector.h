// Test helper: collects what the detection plugin hands the host's callback (the result record,
// the JPEG after it and the user data) and gives the results back one at a time, in delivery
// order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "ai_frcnn_records.h"
#include "ai_plugin.h"

namespace frcnn_test {

struct Delivered {
    uint32_t retValue = 0;
    uint32_t type = 0;
    std::vector<uint8_t> result;
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> user; // the bytes of the user data the result came with
};

class ResultCollector {
public:
    // The callback to hand the plugin; the results go to the one collector of the program.
    static void hostCallback(AI_RESULT_BACK_INFO* info) { instance().push(info); }

    // The next result, waiting at most `wait`; an empty one (and a failed expectation) when none came.
    static Delivered next(std::chrono::seconds wait) { return instance().pop(wait); }

private:
    static ResultCollector& instance()
    {
        static ResultCollector collector;
        return collector;
    }

    void push(const AI_RESULT_BACK_INFO* info)
    {
        Delivered d;
        d.retValue = info->retValue;
        d.type = info->aiVcaType;
        const auto* bytes = static_cast<const uint8_t*>(info->pResult);
        d.result.assign(bytes, bytes + AI_FRCNN_RESULT_BYTES);
        uint32_t len = 0;
        std::memcpy(&len, bytes + 6724, 4);
        d.jpeg.assign(bytes + AI_FRCNN_RESULT_BYTES, bytes + AI_FRCNN_RESULT_BYTES + len);
        if (info->pUserData != nullptr) {
            const auto* user = static_cast<const uint8_t*>(info->pUserData);
            d.user.assign(user, user + info->userDataLen);
        }
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(d));
        cv_.notify_all();
    }

    Delivered pop(std::chrono::seconds wait)
    {
        std::unique_lock lock(mutex_);
        EXPECT_TRUE(cv_.wait_for(lock, wait, [this] { return !results_.empty(); }));
        if (results_.empty())
            return {};
        Delivered d = std::move(results_.front());
        results_.erase(results_.begin());
        return d;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Delivered> results_;
};

} // namespace frcnn_test
