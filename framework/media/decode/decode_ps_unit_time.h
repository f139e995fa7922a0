// Times of the access units of a program stream made by common tools, by their count. A unit
// begun in a PES packet with a PTS of its own takes that PTS; each other unit comes one frame
// after the unit before it. The frame is the one the PTS taught (the time between two units
// with a PTS of their own over the units begun between them), else the one the sequence
// parameter set's timing names, else 40 ms. A PTS further from where the count puts it than
// the longest reorder of a stream (16 frames) is the stream's clock jumping (a stream joined
// to another): it teaches nothing, and the units after it count from it; so is a PTS that would
// teach a frame longer than any stream's (16 s).
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

namespace decode::psgroup {

// The time (45 kHz) of an access unit begun now. ownPts: it began in a PES packet whose PTS
// (pts45k) no unit before it has taken.
uint32_t timeOfNewUnit(AI_DECODE_AU_STATE& s, bool ownPts, uint32_t pts45k);

// The frame (45 kHz ticks) units without a PTS of their own are timed by.
uint32_t ticksPerUnit(const AI_DECODE_AU_STATE& s);

// The frame pictures in display order are timed by until the PTS teaches a picture order
// step: the one the sequence parameter set's timing names (exact), else the one the PTS
// taught units in coded order (only near it where B-frames reorder them); 0 when neither.
uint32_t toldFrameTicks(const AI_DECODE_AU_STATE& s);

// The frame rate a sequence parameter set's timing names (frames a second); 0 when it names
// none, which leaves the rate of an earlier set.
void takeParameterSetRate(AI_DECODE_AU_STATE& s, double framesPerSecond);

} // namespace decode::psgroup
