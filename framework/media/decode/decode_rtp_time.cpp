// Clocks of an RTP channel: 90 kHz time stamps turned into the millisecond time stamps of
// the frame groups, and the wall-clock time they carry.
#include <algorithm>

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
    if (f.timeReset != 0) {
        f.timeReset = 0;
        f.tsRemainder = 0;
        pGroup->time_stamp = DspTimerGetMs();
    } else {
        const uint32_t step = std::clamp(videoStepMs(f.timeStamp, f.lastTs, f.tsRemainder, pGroup->frame_interval),
                                         kMinVideoStepMs, kMaxStepMs);
        f.intervalSum += step;
        ++f.intervalCount;
        pGroup->time_stamp = f.videoMs + step;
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
