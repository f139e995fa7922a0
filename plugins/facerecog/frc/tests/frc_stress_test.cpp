// Host threads at once: probes streaming, library commands and queries, result packing and
// the channel closed and opened again, for a while; then the service still answers. Run under
// ThreadSanitizer in build/tsan (see the folder's CMakeLists.txt); a deadlock ends the process.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "frc_fixture.h"
#include "wait_until.h"

namespace frc_testing {
namespace {

using Stress = FrcService;
using Clock = std::chrono::steady_clock;

// The least time the threads run together; the wait after it can extend this on a slow machine.
constexpr auto kRun = std::chrono::milliseconds(1500);

// The step is copied into the thread and the lambda is mutable, so a step may keep its own counter
// from round to round. stop and rounds are held by reference and must outlive the thread. A round
// counts only once its step has returned.
template <typename Step>
std::thread loop(std::atomic<bool>& stop, std::atomic<uint32_t>& rounds, Step step)
{
    return std::thread([&stop, &rounds, step]() mutable {
        while (!stop.load()) {
            step();
            ++rounds;
        }
    });
}

// One thread closes and reopens the channel while the others use it, so each of them must accept
// AI_FRC_ERR_NOT_OPEN; any code outside the expected set fails the test.
TEST_F(Stress, HostThreadsAndTheTasksShareTheServiceWithoutRaceOrDeadlock)
{
    ASSERT_EQ(create(params(4, 64)), 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    // A deadlocked thread can never be joined, so the test could not fail by itself. The watchdog
    // looks every 50 ms and aborts the process if the work is not finished within 120 seconds.
    std::thread watchdog([&] {
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (!finished.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!finished.load()) {
            std::fprintf(stderr, "the service deadlocked\n");
            std::abort();
        }
    });
    std::atomic<uint32_t> probes{0}, commands{0}, reopens{0}, packs{0};
    std::mt19937 rng(17);
    std::vector<uint8_t> features;
    // Two features are laid end to end, kFeatureBytes apart, so that one probe carries both.
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> f = randomFeature(rng);
        features.insert(features.end(), f.begin(), f.end());
    }
    std::vector<std::thread> threads;
    threads.push_back(loop(stop, probes, [&] {
        Probe p(features, kFeatureBytes, {{"lib-A", 5}, {"lib-B", 20}});
        const int rc = p.send();
        EXPECT_TRUE(rc == 0 || rc == AI_FRC_ERR_RING_FULL || rc == AI_FRC_ERR_NOT_OPEN) << std::hex << rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }));
    threads.push_back(loop(stop, commands, [n = 0u]() mutable {
        // n is raised here, before the library is picked: round one adds f0 with n = 1 to lib-A,
        // round two adds f1 with n = 2 to lib-B. As 16 is even, a face identifier keeps going to
        // the same library.
        const std::string face = "f" + std::to_string(n++ % 16);
        std::vector<AI_FRC_MODEL_HEAD> heads;
        const int added = addFaces(n % 2 != 0 ? "lib-A" : "lib-B", {face}, &heads);
        EXPECT_TRUE(added == 0 || added == AI_FRC_ERR_NOT_OPEN || added == AI_FRC_ERR_FULL) << std::hex << added;
        if (n % 3 == 0) {
            // The channel may have been reopened since the add, or the add may have failed, so the
            // head can name a library, face or slot that no longer exists. Each of those answers
            // is allowed.
            const int removed = remove(heads, 0);
            EXPECT_TRUE(removed == 0 || removed == AI_FRC_ERR_NOT_OPEN || removed == AI_FRC_ERR_NO_MODEL ||
                        removed == AI_FRC_ERR_PARAM || removed == AI_FRC_ERR_NO_LIB)
                << std::hex << removed;
        }
        auto info = std::make_unique<AI_FRC_LIB_INFO>();
        info->infoType = n % 2 != 0 ? AI_FRC_INFO_ALL : AI_FRC_INFO_GIVEN;
        info->libCount = 1;
        putLibId(info->libId[0], "lib-A");
        const int asked = query(*info);
        EXPECT_TRUE(asked == 0 || asked == AI_FRC_ERR_NOT_OPEN) << std::hex << asked;
        if (n % 40 == 0) {
            AI_FRC_LIB_CMD clear{};
            clear.cmd = AI_FRC_CMD_CLEAR;
            command(clear);
        }
    }));
    // No other thread opens or closes the channel, so both calls must succeed here. Each round
    // ends with the channel open, which the Destroy after the joins relies on.
    threads.push_back(loop(stop, reopens, [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(AiVcaFrcDestroy(AI_FRC_CHANNEL), 0);
        EXPECT_EQ(create(params(4, 64)), 0);
        uint32_t policy = 1;
        EXPECT_EQ(AiVcaFrcSetConfig(AI_FRC_CHANNEL, AI_FRC_SET_WAIT_POLICY, &policy, sizeof policy), 0);
    }));
    // The answer is ignored because the channel may be closed at that moment; the aim is to have
    // packing overlap with delivery and reopening.
    threads.push_back(loop(stop, packs, [] {
        auto out = std::make_unique<AI_FRC_OUT_INFO>();
        AI_SERIAL_RESULT_PARAM req{};
        req.pResult = out.get();
        req.resultLen = sizeof *out;
        AiVcaFrcGetConfig(AI_FRC_CHANNEL, AI_FRC_GET_PACK_RESULT, &req, sizeof req);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
    std::this_thread::sleep_for(kRun);
    // On a loaded machine a thread may not have had its turn yet: each runs at least once.
    waitUntil([&] { return probes.load() != 0 && commands.load() != 0 && reopens.load() != 0 && packs.load() != 0; },
              std::chrono::seconds(60), "every host thread's first round");
    // Threads look at stop only between steps, so each one completes its current step before it
    // can be joined.
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // Must be set before the join below, or the watchdog would run to its limit and abort a good
    // run.
    finished = true;
    watchdog.join();
    EXPECT_GT(probes.load(), 0u);
    EXPECT_GT(commands.load(), 0u);
    EXPECT_GT(reopens.load(), 0u);

    // The service still works from a fresh channel.
    ASSERT_EQ(AiVcaFrcDestroy(AI_FRC_CHANNEL), 0);
    ASSERT_EQ(create(params(4, 64)), 0);
    // Drops what the probes above delivered, so that the wait below counts only this probe's
    // results: two features give two deliveries, and lib-A's two faces give two items in the
    // first.
    Results::instance().clear();
    ASSERT_EQ(addFaces("lib-A", {"a", "b"}), 0);
    ASSERT_EQ(Probe(features, kFeatureBytes, {{"lib-A", 5}}).send(), 0);
    const std::vector<Delivered> got = Results::instance().wait(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].items.size(), 2u);
}

} // namespace
} // namespace frc_testing
