// Times of a stream's decoded frames in the order they are shown. A frame's time is the one
// its coded data came with; where that is not later than the time of the frame shown before
// it (a muxer that stamped another picture, a time worked out from the picture order that
// came out wrong), the frame takes the next step of the stream's frame interval after that
// time instead, so that the times never run backwards. A time that lies more than the
// longest reorder of a stream (16 frames) behind is the stream's clock starting again (a
// stream joined to another, a wrapped clock): it is taken as it is.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

namespace decode {

// The time (ms) to deliver a frame stamped `stamp` with, the frame shown after those the
// clock has seen. intervalMs: the frame interval the stream's headers name, 0 when none;
// the interval learnt from the frames themselves comes first.
uint32_t displayTimeOf(AI_DECODE_DISPLAY_CLOCK& clock, uint32_t stamp, uint32_t intervalMs);

} // namespace decode
