// Clocks of an RTP channel: 90 kHz time stamps turned into the millisecond time stamps of
// the frame groups, and the wall-clock time they carry.
//
// An RTP time stamp is the picture's presentation time, so with B-frames the stamps of the
// coded order step back: such a picture is timed behind the one before it, as its stamp
// says, and the decoder's output in display order runs forward. A step back further than a
// decoder can reorder (a clock set back, a new source) is no reordering: the clock then
// goes on by the frame interval. The first picture of a new numbering (a restarted sender, a
// new source) is timed after the latest time given, whatever its stamp: the pictures before
// it that the decoder shows later than the last one that came (B-frames) keep their times,
// and no two pictures share one (frame delivery finds a picture's number by its time).
#include <algorithm>
#include <optional>

#include "decode_rtp.h"
#include "demux_ids.h"
#include "dsp_os.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

constexpr uint32_t kTicksPerMs = PS_CLOCK_TICKS_PER_MS;
constexpr uint32_t kWrapDistance = 0xF0000000u;
constexpr uint32_t kMinVideoStepMs = 8;
constexpr uint32_t kMaxStepMs = 16000;
constexpr uint32_t kPrivateStepBackMs = 40;
// The most pictures a decoder holds back for reordering (the largest H.264/H.265 picture
// buffer): a reordered picture lies at most this many frame intervals behind the latest.
constexpr uint32_t kMaxReorderFrames = 16;
constexpr uint32_t kUsualFrameMs = 40;

// Ticks since lastTs; false for a step back.
bool ticksSince(uint32_t ts, uint32_t lastTs, uint32_t& ticks)
{
    if (ts >= lastTs) {
        ticks = ts - lastTs;
        return true;
    }
    if (lastTs - ts > kWrapDistance) {
        ticks = ts - 1u - lastTs; // past the wrap, modulo 2^32
        return true;
    }
    return false;
}

// Milliseconds a picture lies before the previous one (at remainder ticks past its
// millisecond) when its stamp lies ticks behind; the remainder becomes the new picture's.
uint32_t backMs(uint32_t ticks, uint32_t& remainder)
{
    if (ticks <= remainder) {
        remainder -= ticks;
        return 0;
    }
    const uint32_t past = ticks - remainder;
    const uint32_t ms = (past + kTicksPerMs - 1) / kTicksPerMs;
    remainder = ms * kTicksPerMs - past;
    return ms;
}

// The longest step back that is a reordering at this frame interval.
uint32_t reorderWindowMs(uint32_t frameIntervalMs)
{
    return std::min(kMaxReorderFrames * std::max(frameIntervalMs, kUsualFrameMs), kMaxStepMs);
}

// How far the picture steps back from the previous one when it is a picture reordered
// behind a later one; nullopt for a step forward or a step back too far for reordering.
std::optional<uint32_t> reorderedBackMs(RTP_UNPACK_FRAME_INFO& f, uint32_t frameIntervalMs)
{
    uint32_t ticks = 0;
    if (ticksSince(f.timeStamp, f.lastTs, ticks))
        return std::nullopt;
    const uint32_t behindTicks = f.lastTs - f.timeStamp;
    if (behindTicks / kTicksPerMs >= reorderWindowMs(frameIntervalMs))
        return std::nullopt;
    return backMs(behindTicks, f.tsRemainder);
}

// How far a picture's time moves the latest time given on (0 for a picture behind it). A
// time far behind it (a new source) starts the count again.
uint32_t advancePastPeak(RTP_UNPACK_FRAME_INFO& f, uint32_t stamp, uint32_t frameIntervalMs)
{
    const uint32_t ahead = stamp - f.videoPeakMs;
    const uint32_t behind = f.videoPeakMs - stamp;
    if (ahead != 0 && ahead <= kWrapDistance) {
        f.videoPeakMs = stamp;
        return ahead;
    }
    if (behind > reorderWindowMs(frameIntervalMs))
        f.videoPeakMs = stamp;
    return 0;
}

// The latest time given to a picture: the peak, or the last picture's when that is later.
uint32_t latestGivenMs(const RTP_UNPACK_FRAME_INFO& f)
{
    const uint32_t ahead = f.videoPeakMs - f.videoMs;
    return ahead != 0 && ahead <= kWrapDistance ? f.videoPeakMs : f.videoMs;
}

} // namespace

uint32_t videoStepMs(uint32_t ts, uint32_t lastTs, uint32_t& remainder, uint32_t stepBackMs)
{
    uint32_t ticks = 0;
    if (!ticksSince(ts, lastTs, ticks)) {
        remainder = 0;
        return stepBackMs;
    }
    const uint64_t total = static_cast<uint64_t>(ticks) + remainder;
    remainder = static_cast<uint32_t>(total % kTicksPerMs);
    return static_cast<uint32_t>(total / kTicksPerMs);
}

uint32_t audioDurationMs(uint32_t ts, uint32_t lastTs, uint32_t clockRate, uint32_t stepBackMs)
{
    uint32_t ticks = 0;
    if (!ticksSince(ts, lastTs, ticks))
        return stepBackMs;
    // A clock below 1 kHz would divide by zero: count such ticks as milliseconds.
    const uint32_t ticksPerMs = std::max(clockRate / 1000u, 1u);
    return ticks / ticksPerMs;
}

uint32_t packDate(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second)
{
    return ((year - 2000u) & 0x3F) << 26 | (month & 0xF) << 22 | (day & 0x1F) << 17 | (hour & 0x1F) << 12 |
           (minute & 0x3F) << 6 | (second & 0x3F);
}

} // namespace decode::rtp

using namespace decode;
using namespace decode::rtp;

extern "C" int32_t DspAiRtpUpdateFrmTime(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame)
{
    if (pGroup == nullptr || pFrame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, param=%p, pGroup=%p", static_cast<void*>(pFrame),
               static_cast<void*>(pGroup));
        return -1;
    }
    if (channelOf(*pFrame) == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, chan %d", pFrame->chan);
        return -1;
    }
    RTP_UNPACK_FRAME_INFO& f = *pFrame;
    AI_DECODE_RTP_LEDGER& ledger = channelOf(f)->rtpLedger;
    const bool numberingBegins = ledger.timedNumbering != f.numbering;
    ledger.timedNumbering = f.numbering;
    if (f.timeReset != 0) {
        f.timeReset = 0;
        f.tsRemainder = 0;
        pGroup->time_stamp = DspTimerGetMs();
        f.videoPeakMs = pGroup->time_stamp;
    } else if (numberingBegins) {
        // Its step from the last picture of the old numbering tells nothing of the rate.
        const uint32_t step = std::clamp(videoStepMs(f.timeStamp, f.lastTs, f.tsRemainder, pGroup->frame_interval),
                                         kMinVideoStepMs, kMaxStepMs);
        pGroup->time_stamp = latestGivenMs(f) + step;
        (void)advancePastPeak(f, pGroup->time_stamp, pGroup->frame_interval);
    } else if (const std::optional<uint32_t> back = reorderedBackMs(f, pGroup->frame_interval)) {
        // Counted as a picture that moves the stream's time on by nothing: over a run of
        // pictures the average is still the frame interval.
        ++f.intervalCount;
        pGroup->time_stamp = f.videoMs - *back;
    } else {
        const uint32_t step = std::clamp(videoStepMs(f.timeStamp, f.lastTs, f.tsRemainder, pGroup->frame_interval),
                                         kMinVideoStepMs, kMaxStepMs);
        pGroup->time_stamp = f.videoMs + step;
        f.intervalSum += advancePastPeak(f, pGroup->time_stamp, pGroup->frame_interval);
        ++f.intervalCount;
    }
    f.videoMs = pGroup->time_stamp;
    f.lastTs = f.timeStamp;

    if (basicDescriptorAccepted(f)) {
        const PSDEMUX_DESC_DATE& d = f.stream_info->date;
        pGroup->abs_time = packDate(d.year, d.month, d.day, d.hour, d.minute, d.second);
        pGroup->time_ms = d.millisecond;
    } else {
        DSP_VCA_DATE_TIME now{};
        (void)DspGetDateTime(&now);
        pGroup->abs_time = packDate(static_cast<uint32_t>(now.year), static_cast<uint32_t>(now.month),
                                    static_cast<uint32_t>(now.day), static_cast<uint32_t>(now.hour),
                                    static_cast<uint32_t>(now.minute), static_cast<uint32_t>(now.second));
        pGroup->time_ms = static_cast<uint32_t>(now.milliSecond);
    }
    return 0;
}

extern "C" void DspAiRtpUpdatePrivateFrmTime(void* /*pUnused*/, RTP_UNPACK_FRAME_INFO* pFrame)
{
    if (pFrame == nullptr)
        return;
    RTP_UNPACK_FRAME_INFO& f = *pFrame;
    if (f.privtReset != 0) {
        f.privtReset = 0;
        f.privtRemainder = 0;
        f.privtLastTs = f.timeStamp;
        f.privtMs = DspTimerGetMs();
        return;
    }
    const uint32_t step = videoStepMs(f.timeStamp, f.privtLastTs, f.privtRemainder, kPrivateStepBackMs);
    f.privtLastTs = f.timeStamp;
    f.privtMs += step;
}
