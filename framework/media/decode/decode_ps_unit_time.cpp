// Access-unit times by their count, and what teaches the frame they are counted in.
#include "decode_ps_unit_time.h"

#include <algorithm>
#include <cmath>

#include "decode_display_time.h"
#include "demux_ids.h"

namespace decode::psgroup {
namespace {

constexpr uint32_t kTicksPerMs = PS_HALF_CLOCK_TICKS_PER_MS;
constexpr uint32_t kTicksPerSecond = 1000 * kTicksPerMs;
constexpr uint32_t kDefaultFrameTicks = 40 * kTicksPerMs;
constexpr uint32_t kMaxFrameTicks = kMaxFrameMs * kTicksPerMs;

// The frame the stream itself tells: learnt from its PTS, else named by its parameter set;
// 0 when neither.
uint32_t knownFrameTicks(const AI_DECODE_AU_STATE& s)
{
    return s.ticksPerUnit != 0 ? s.ticksPerUnit : s.setTicksPerFrame;
}

// A new PTS after units counted from the one before: the frame they show, unless the clock
// stepped back or jumped between them (further from where the frame known puts it than the
// longest reorder of a stream, or a frame longer than any stream's).
void learnFrame(AI_DECODE_AU_STATE& s, uint32_t pts45k)
{
    if (s.unitsSincePts == 0)
        return;
    const auto span = static_cast<int32_t>(pts45k - s.ptsTicks);
    if (span <= 0)
        return;
    const int64_t units = s.unitsSincePts;
    const int64_t measured = span / units;
    const uint32_t known = knownFrameTicks(s);
    const bool jump = measured > kMaxFrameTicks || (known != 0 && isClockJump(span - units * known, known));
    if (!jump)
        s.ticksPerUnit = static_cast<uint32_t>(std::max<int64_t>(1, measured));
}

} // namespace

uint32_t ticksPerUnit(const AI_DECODE_AU_STATE& s)
{
    const uint32_t known = knownFrameTicks(s);
    return known != 0 ? known : kDefaultFrameTicks;
}

uint32_t toldFrameTicks(const AI_DECODE_AU_STATE& s)
{
    return s.setTicksPerFrame != 0 ? s.setTicksPerFrame : s.ticksPerUnit;
}

uint32_t timeOfNewUnit(AI_DECODE_AU_STATE& s, bool ownPts, uint32_t pts45k)
{
    if (ownPts) {
        learnFrame(s, pts45k);
        s.ptsTicks = pts45k;
        s.unitsSincePts = 1;
        s.lastTicks = pts45k;
        return pts45k;
    }
    ++s.unitsSincePts;
    s.lastTicks += ticksPerUnit(s);
    return s.lastTicks;
}

void takeParameterSetRate(AI_DECODE_AU_STATE& s, double framesPerSecond)
{
    if (!(framesPerSecond > 0))
        return;
    const double ticks = std::round(kTicksPerSecond / framesPerSecond);
    if (ticks >= 1 && ticks <= kMaxFrameTicks)
        s.setTicksPerFrame = static_cast<uint32_t>(ticks);
}

} // namespace decode::psgroup
