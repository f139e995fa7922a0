// The wait for a free record: one try, a time-out counted from the start of the wait, and a
// wait without limit that ends when a record comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dsputil_sem_lock.h"
#include "kit_wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int g_record = 1;

TEST(PluginWait, PolicyTable)
{
    struct Case {
        uint32_t waitMs;
        int freeAfterTries; // tries before a record comes; -1 never
        bool got;
        int tries;
        milliseconds atLeast, below;
    };
    // The upper bounds leave a loaded machine seconds; a record that comes ends a wait long
    // before its limit.
    constexpr milliseconds kLoaded(10000);
    const Case cases[] = {
        {0, -1, false, 1, milliseconds(0), kLoaded},
        {0, 0, true, 1, milliseconds(0), kLoaded},
        {200, -1, false, -1, milliseconds(190), kLoaded},
        {30000, 3, true, 4, milliseconds(20), kLoaded},
        {plugin_kit::kWaitForEver, 3, true, 4, milliseconds(290), kLoaded},
    };
    for (const Case& c : cases) {
        int tries = 0;
        const auto start = Clock::now();
        int* got = plugin_kit::waitFor(c.waitMs, [&]() -> int* {
            ++tries;
            return c.freeAfterTries >= 0 && tries > c.freeAfterTries ? &g_record : nullptr;
        });
        const auto took = Clock::now() - start;
        EXPECT_EQ(got != nullptr, c.got) << c.waitMs;
        if (c.tries >= 0) {
            EXPECT_EQ(tries, c.tries) << c.waitMs;
        }
        EXPECT_GE(took, c.atLeast) << c.waitMs;
        EXPECT_LT(took, c.below) << c.waitMs;
    }
}

TEST(PluginWait, WithoutLimitUntilAnotherThreadGivesOneBack)
{
    std::atomic<int*> pool{nullptr};
    std::thread giver([&] {
        std::this_thread::sleep_for(milliseconds(250));
        pool.store(&g_record);
    });
    int* got = plugin_kit::waitFor(plugin_kit::kWaitForEver, [&] { return pool.exchange(nullptr); });
    giver.join();
    EXPECT_EQ(got, &g_record);
}

// A host's result function never waits for a record, whatever the channel's policy: the
// record would come back from the task that waits for that function to return.
TEST(PluginWait, HostCallbackTriesOnce)
{
    const VcaHostCallbackMark mark(0);
    for (const uint32_t waitMs : {0u, 200u, 30000u, plugin_kit::kWaitForEver}) {
        int tries = 0;
        const auto start = Clock::now();
        int* got = plugin_kit::waitFor(waitMs, [&]() -> int* {
            ++tries;
            return nullptr;
        });
        EXPECT_EQ(got, nullptr) << waitMs;
        EXPECT_EQ(tries, 1) << waitMs;
        EXPECT_LT(Clock::now() - start, milliseconds(10000)) << waitMs;
    }
}

} // namespace
