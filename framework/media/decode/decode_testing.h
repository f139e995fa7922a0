// Testing only: puts decode control's process-lived state back to where start-up left it,
// so that the cases of one test program can share a process. The service never calls this.
#pragma once

#include <cstdint>

namespace decode::testing {

// The counters of a closed channel that open and close keep (forced group closes). The
// channel must be closed; a bad number or a missing control block is ignored.
void resetClosedChannel(uint32_t chan);

} // namespace decode::testing
