// How the host waits for the last results of a run: as long as results keep coming. A wait
// gives up only after a spell of its limit (-w) without any new result, however long the
// results take as a whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "host_results.h"

namespace samplehost {

using CountsDone = std::function<bool(const ResultCounts&)>;
// Waits until done holds for the counts so far, or the time is up (false), as
// ResultSink::waitUntil does.
using ResultWait = std::function<bool(const CountsDone& done, std::chrono::milliseconds limit)>;

// The sink's own wait.
ResultWait sinkWait();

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

} // namespace samplehost
