#include "host_wait.h"

#include <algorithm>
#include <optional>

#include "host_options.h"
#include "host_results.h"

namespace samplehost {
namespace {

// How soon an input the ring refused is offered again when no result comes meanwhile.
constexpr auto kRetryPause = std::chrono::milliseconds(5);

// Waits until a spell of `quiet` passes without a new result.
void waitForQuiet(const ResultWait& wait, std::chrono::milliseconds quiet)
{
    size_t seen = 0;
    const auto more = [&](const ResultCounts& c) {
        if (c.total() <= seen)
            return false;
        seen = c.total();
        return true;
    };
    while (wait(more, quiet)) {
    }
}

} // namespace

ResultWait sinkWait()
{
    return [](const CountsDone& done, std::chrono::milliseconds limit) {
        return ResultSink::instance().waitUntil(done, limit);
    };
}

bool waitWhileResultsCome(const ResultWait& wait, const CountsDone& done, std::chrono::milliseconds limit)
{
    bool finished = false;
    size_t seen = 0;
    // Each wake: done holds, or there are new results and the spell starts again.
    while (wait(
        [&](const ResultCounts& c) {
            finished = done(c);
            if (finished || c.total() <= seen)
                return finished;
            seen = c.total();
            return true;
        },
        limit))
        if (finished)
            return true;
    return false;
}

int32_t offerWhileFull(const std::function<Offered()>& offer, Patience patience, const ResultWait& wait, const Now& now)
{
    std::optional<size_t> seen;
    // A new result since the last look; the first look only notes the count.
    const auto fresh = [&](const ResultCounts& c) {
        const bool more = seen && c.total() > *seen;
        seen = c.total();
        return more;
    };
    auto spellStart = now();
    for (;;) {
        const Offered offered = offer();
        if (!offered.full || now() - spellStart >= patience.limit)
            return offered.code;
        // The next offer comes after a pause, or at once when a result shows the service moved on.
        if (wait(fresh, kRetryPause) && patience.whileResultsCome)
            spellStart = now();
    }
}

bool waitForTheEnd(const RunEnd& run, std::chrono::milliseconds limit, const ResultWait& wait)
{
    // A file's frames are all analysed: the run ends when the stream's end came back.
    if (!run.ending.empty() && !run.live)
        return waitWhileResultsCome(
            wait,
            [&](const ResultCounts& c) {
                return std::all_of(run.ending.begin(), run.ending.end(),
                                   [&](uint32_t type) { return c.count(type, Result::Kind::End) != 0; });
            },
            limit);
    if (run.stream && typeListed(run.types, AI_VCA_DECODE_VIDEO))
        return waitWhileResultsCome(
            wait, [](const ResultCounts& c) { return c.count(AI_VCA_DECODE_VIDEO, Result::Kind::End) != 0; }, limit);
    // A picture the service cannot decode comes back as an error notice.
    const auto allPictures = [&](const ResultCounts& c, uint32_t type, Result::Kind done) {
        return c.count(type, done) + c.count(type, Result::Kind::Error) >= run.pictures;
    };
    const bool detection = !run.stream && typeListed(run.types, kObjectfindType);
    const bool decoded = !run.stream && typeListed(run.types, AI_VCA_DECODE_JPEG);
    if (detection || decoded)
        return waitWhileResultsCome(
            wait,
            [&](const ResultCounts& c) {
                return (!detection || allPictures(c, kObjectfindType, Result::Kind::Analysis)) &&
                       (!decoded || allPictures(c, AI_VCA_DECODE_JPEG, Result::Kind::Frame));
            },
            limit);
    // Analysis chains of several stages (capture, scene) can pause longer than a decoder between
    // results on a loaded machine.
    const bool slowChain = typeListed(run.types, kCaptureType) || typeListed(run.types, kSceneType);
    waitForQuiet(wait, std::chrono::seconds(slowChain ? 3 : 1));
    return true;
}

} // namespace samplehost
