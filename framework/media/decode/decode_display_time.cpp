// Display-order times of decoded frames.
#include "decode_display_time.h"

#include <algorithm>

namespace decode {
namespace {

constexpr uint32_t kDefaultIntervalMs = 40; // 25 frames a second, as for a stream that names no rate

} // namespace

uint32_t displayTimeOf(AI_DECODE_DISPLAY_CLOCK& clock, uint32_t stamp, uint32_t intervalMs)
{
    if (clock.valid == 0) {
        clock = {1, stamp, 0, 1, stamp};
        return stamp;
    }
    const uint32_t step = clock.learntInterval != 0 ? clock.learntInterval
                          : intervalMs != 0         ? intervalMs
                                                    : kDefaultIntervalMs;
    const auto ahead = static_cast<int32_t>(stamp - clock.latest);
    const bool restart = ahead < 0 && isClockJump(ahead, step);
    // Behind a time put right, a stamp that runs on from the one before by half a frame or
    // more is the stream's clock going on from where it stepped back.
    const bool runsOn = clock.latestOwn == 0 && static_cast<int32_t>(stamp - clock.lastStamp) >= 0 &&
                        stamp - clock.lastStamp >= (step + 1) / 2;
    clock.lastStamp = stamp;
    if (ahead > 0 || restart || runsOn) {
        // Two frames in a row with times of their own tell the interval (the shortest step),
        // unless the step between them is a jump of the stream's clock.
        if (ahead > 0 && clock.latestOwn != 0 && !isClockJump(ahead, step) &&
            static_cast<uint32_t>(ahead) <= kMaxFrameMs)
            clock.learntInterval = clock.learntInterval == 0
                                       ? static_cast<uint32_t>(ahead)
                                       : std::min(clock.learntInterval, static_cast<uint32_t>(ahead));
        clock.latest = stamp;
        clock.latestOwn = 1;
        return stamp;
    }
    clock.latest += step;
    clock.latestOwn = 0;
    return clock.latest;
}

} // namespace decode
