// Times of a stream's decoded frames in the order they are shown. A frame's time is the one
// its coded data came with where that is later than the time of the frame shown before it.
// Where it is not (a muxer that stamped another picture, a time worked out from the picture
// order that came out wrong), the frame takes the next step of the stream's frame interval
// after that time instead. Two kinds of stamp are taken as they are although they lie behind:
// one more than the longest reorder of a stream (16 frames) behind, the stream's clock
// starting again (a stream joined to another, a wrapped clock); and one that, behind a time
// put right, runs on from the stamp before it by half a frame or more: the stream's clock
// stepped back a little and goes on from there. So after a small step back of the clock one
// frame is put right and the next has the stream's own time again, which may lie behind the
// time put right: the times step back once there. The interval is the shortest step between
// two frames in a row with times of their own, but a step that is a jump of the stream's
// clock (more than 16 frames of the interval in use, or longer than any stream's frame)
// teaches none.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

namespace decode {

// The longest reorder of a stream, in frames: a time further than this from where a stream's
// own times put it is the stream's clock jumping, not a picture out of its place.
inline constexpr uint32_t kMaxReorderFrames = 16;
// The longest frame of any stream (ms): times that would teach a longer one span a clock jump.
inline constexpr uint32_t kMaxFrameMs = 16000;

// Whether a time that lies `offBy` (any unit, either way) from where a stream's frames of
// `frameLength` (the same unit) put it is a jump of the stream's clock.
inline bool isClockJump(int64_t offBy, uint64_t frameLength)
{
    const uint64_t distance = offBy < 0 ? static_cast<uint64_t>(-offBy) : static_cast<uint64_t>(offBy);
    return distance > kMaxReorderFrames * frameLength;
}

// The time (ms) to deliver a frame stamped `stamp` with, the frame shown after those the
// clock has seen. intervalMs: the frame interval the stream's headers name, 0 when none;
// the interval learnt from the frames themselves comes first.
uint32_t displayTimeOf(AI_DECODE_DISPLAY_CLOCK& clock, uint32_t stamp, uint32_t intervalMs);

} // namespace decode
