// How the host waits on the service: for the last results of a run, and to offer an input its
// ring cannot take yet, as long as results keep coming. A wait gives up only after a spell of
// its limit (-w) without any new result, however long the results take as a whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace samplehost {

class ResultCounts; // host_results.h

using CountsDone = std::function<bool(const ResultCounts&)>;
// Waits until done holds for the counts so far, or the time is up (false), as
// ResultSink::waitUntil does.
using ResultWait = std::function<bool(const CountsDone& done, std::chrono::milliseconds limit)>;

// The sink's own wait.
ResultWait sinkWait();

using Clock = std::chrono::steady_clock;
// The host's clock (a test gives its own).
using Now = std::function<Clock::time_point()>;

// Waits until done holds, as long as results keep coming: false when a spell of `limit`
// passes without a new result before that.
bool waitWhileResultsCome(const ResultWait& wait, const CountsDone& done, std::chrono::milliseconds limit);

// What the end of a run waits for.
struct RunEnd {
    std::vector<uint32_t> types;  // the analysis types asked for
    std::vector<uint32_t> ending; // the stream's types whose end comes back through their chain
    bool stream = false;
    bool live = false;
    size_t pictures = 0;
};

// Waits for the last results of a run: the stream's end from every ending type (a file), the
// end notice of type 41, a result for every picture of types 66 and 40, as long as results
// keep coming (false when a spell of `limit` passes without one first); else a quiet spell
// without any new result: a second, three for face capture and scene analysis.
bool waitForTheEnd(const RunEnd& run, std::chrono::milliseconds limit, const ResultWait& wait = sinkWait());

// How long an input the service refuses for a full ring is offered again.
struct Patience {
    // As long as results keep coming, until a spell of limit passes without a new one: a file's
    // input waits for the analysis, which frees the ring however slowly it goes.
    template <typename Rep, typename Period>
    Patience(std::chrono::duration<Rep, Period> limit) : limit(limit)
    {
    }
    // For limit in all, whatever comes meanwhile: a live feed does not wait for a busy service.
    static Patience inAll(std::chrono::milliseconds limit)
    {
        Patience p(limit);
        p.whileResultsCome = false;
        return p;
    }

    std::chrono::milliseconds limit;
    bool whileResultsCome = true;
};

// One offer of an input: the service's code, and whether only a full ring refused it (the
// input may be taken later).
struct Offered {
    int32_t code;
    bool full;
};

// Offers an input again while the service's ring is full, as patience says: what the last
// offer gave.
int32_t offerWhileFull(const std::function<Offered()>& offer, Patience patience, const ResultWait& wait = sinkWait(),
                       const Now& now = Clock::now);

} // namespace samplehost
