// The host results of a test's manager channels, told apart by the user word of their channel
// and a label the test reads from each (the library a comparison named, the tag of a picture's
// parameter record); the results of channel user 1 wait in the callback until let go, so that a
// shared module's task stays held in the host callback of one channel while the test works on
// another. One set of results for the process.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ai_plugin.h"
#include "ai_vca_mgr.h"
#include "wait_until.h"

namespace scenewatch_testing {

class HeldResults {
public:
    static constexpr uint32_t kHeldUser = 1;

    static HeldResults& instance()
    {
        static HeldResults results;
        return results;
    }

    // Records a result of `user` with its label; one of kHeldUser waits here until let go.
    void arrive(uint32_t user, std::string label)
    {
        std::unique_lock lock(mu_);
        seen_.emplace_back(user, std::move(label));
        if (user == kHeldUser) {
            holding_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return open_; });
        }
    }
    // Lets the held callback go.
    void open()
    {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool seen(uint32_t user, const std::string& label)
    {
        std::lock_guard lock(mu_);
        return std::find(seen_.begin(), seen_.end(), std::pair{user, label}) != seen_.end();
    }
    // Until a task holds a result of kHeldUser in the callback.
    bool waitHolding(std::chrono::seconds limit, const char* what)
    {
        return waitUntil(
            [this] {
                std::lock_guard lock(mu_);
                return holding_;
            },
            limit, what);
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    bool holding_ = false;
    std::vector<std::pair<uint32_t, std::string>> seen_;
};

// Lets the held callback go at the end of a case however it ends, so that no task stays held.
struct HeldResultsOpener {
    ~HeldResultsOpener() { HeldResults::instance().open(); }
};

// The user word of a result's channel (0 without one).
inline uint32_t userOf(const AI_RESULT_BACK_INFO& info)
{
    uint32_t user = 0;
    if (info.pUserData != nullptr && info.userDataLen >= sizeof user)
        std::memcpy(&user, info.pUserData, sizeof user);
    return user;
}

// A manager channel of a type for the user word, its results to `callback`.
inline uint32_t openManagerChannelAs(uint32_t type, uint32_t user, PFUNC_AI_RESULT_CALLBACK callback)
{
    AI_VCA_CREATE_PARAM cp{};
    cp.aiVcaType = type;
    cp.pFuncCallBack = callback;
    cp.pUserData = &user;
    cp.userDataLen = sizeof user;
    uint32_t chan = 99;
    if (AiVcaMgrCreate(&chan, &cp) != 0)
        return UINT32_MAX;
    return chan;
}

} // namespace scenewatch_testing
