// Wake-ups beside the polls of a decode channel's tasks. A task that found nothing to do
// sleeps its usual time, but the work it waits for (new input in the ring, room in the
// decoder, a unit handed to the decoder) ends the sleep at once: a busy stream never waits
// on a timer, an idle one never spins.
#pragma once

#include <cstdint>

namespace decode {

enum class ChannelTask : uint32_t {
    Download, // the demultiplexing task: input arrived or the decoder has room again
    Frame,    // the frame task: the decoder was handed data or its end
};

// Ends the task's current sleep, or its next one when it is not sleeping.
void wakeTask(uint32_t chan, ChannelTask task);
// Sleeps up to micros microseconds, less when woken; a wake-up that came since the last
// sleep ends it at once.
void sleepUnlessWoken(uint32_t chan, ChannelTask task, uint32_t micros);

} // namespace decode
