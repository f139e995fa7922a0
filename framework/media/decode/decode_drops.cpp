// The frame counts of a stream, the log of its dropped frames, and the status the host reads.
#include "decode_drops.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "vezlog.h"

namespace decode {
namespace {

// The share of a frame that a decoder's rate lets it pass over is kept in 1/2^24 frames.
constexpr uint32_t kPassUnitBits = 24;

void add(uint32_t& counter, uint32_t n)
{
    std::atomic_ref<uint32_t>(counter).fetch_add(n, std::memory_order_relaxed);
}

uint32_t read(uint32_t& counter)
{
    return std::atomic_ref<uint32_t>(counter).load(std::memory_order_relaxed);
}

} // namespace

uint32_t framesOf(const DEC_GROUP_HEAD& g)
{
    const uint32_t frames = g.frame_count > DEC_GROUP_COUNT_BIAS ? g.frame_count - DEC_GROUP_COUNT_BIAS : 1;
    return frames <= 3 ? frames : 1;
}

void countReceived(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g)
{
    add(ch.framesReceived, framesOf(g));
}

void endDropRun(AI_DECODE_CHAN_CTRL& ch)
{
    if (ch.dropRun != 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d %d more frames dropped: %s", chanNumber(ch), ch.dropRun,
               ch.dropReason);
    ch.dropRun = 0;
    ch.dropReason = nullptr;
}

void dropFrames(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, const char* reason)
{
    const uint32_t frames = framesOf(g);
    add(ch.framesDropped, frames);
    if (ch.dropReason != nullptr && std::strcmp(ch.dropReason, reason) == 0) {
        ch.dropRun += frames;
        return;
    }
    endDropRun(ch);
    AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d frame %d dropped: %s", chanNumber(ch),
           g.frame_num - DEC_GROUP_COUNT_BIAS, reason);
    ch.dropReason = reason;
    ch.dropRun = frames - 1;
}

void receiveAndDrop(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, const char* reason)
{
    countReceived(ch, g);
    dropFrames(ch, g, reason);
}

void countDecoded(AI_DECODE_CHAN_CTRL& ch)
{
    add(ch.framesTaken, 1);
}

void noteHandedToDecoder(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g)
{
    // The rates the decoder was made with: of every source second's frames it keeps as many
    // as the output rate asks and passes over the rest.
    const vDecodeParam& p = ch.curParam;
    if (ch.decoder == nullptr || p.dstFrmRate == 0 || p.dstFrmRate >= p.srcFrmRate)
        return;
    // Rounded down per frame, so that whole seconds of frames give the exact count.
    const uint64_t perFrame = (uint64_t{p.srcFrmRate - p.dstFrmRate} << kPassUnitBits) / p.srcFrmRate;
    ch.passableUnits += perFrame * framesOf(g);
}

uint32_t framesUnaccounted(AI_DECODE_CHAN_CTRL& ch)
{
    const uint64_t accounted = uint64_t{read(ch.framesTaken)} + read(ch.framesDropped) + read(ch.framesPassedOver);
    const uint32_t received = read(ch.framesReceived);
    return received > accounted ? static_cast<uint32_t>(received - accounted) : 0;
}

void dropHeldFrames(AI_DECODE_CHAN_CTRL& ch, uint32_t frames, const char* reason)
{
    if (frames == 0)
        return;
    // The decoders' rates let them pass over at most this many of the frames handed to them
    // (their even spread keeps at least the rest).
    const uint64_t unit = uint64_t{1} << kPassUnitBits;
    const uint64_t passable = (ch.passableUnits + unit - 1) / unit;
    const uint32_t passedBefore = read(ch.framesPassedOver);
    const uint32_t passed =
        passable > passedBefore ? static_cast<uint32_t>(std::min<uint64_t>(passable - passedBefore, frames)) : 0;
    if (passed != 0) {
        add(ch.framesPassedOver, passed);
        AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "chan %d %d frames passed over: decoded for the lower frame rate asked",
               chanNumber(ch), passed);
    }
    if (frames == passed)
        return;
    endDropRun(ch);
    add(ch.framesDropped, frames - passed);
    AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d %d frames dropped: %s", chanNumber(ch), frames - passed, reason);
}

void dropUndecoded(AI_DECODE_CHAN_CTRL& ch)
{
    dropHeldFrames(ch, framesUnaccounted(ch), "the decoder gave out no picture for them");
}

void resetFrameCounts(AI_DECODE_CHAN_CTRL& ch)
{
    endDropRun(ch);
    std::atomic_ref<uint32_t>(ch.framesReceived).store(0);
    std::atomic_ref<uint32_t>(ch.framesTaken).store(0);
    std::atomic_ref<uint32_t>(ch.framesDropped).store(0);
    std::atomic_ref<uint32_t>(ch.framesPassedOver).store(0);
    ch.passableUnits = 0;
    ch.rtpPicture = {};
    ch.rtpLedger = {};
    ch.rtpSets = {};
}

} // namespace decode

using namespace decode;

extern "C" uint32_t DspAiDecodeGetStreamStatus(uint32_t decodeChan, DSP_VCA_STREAM_STATUS* pStatus)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr || pStatus == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pStatus:%p", decodeChan,
               static_cast<void*>(pStatus));
        return AI_DECODE_ERR_PARAM;
    }
    std::memset(pStatus, 0, sizeof *pStatus);
    // Read without the channel's locks: each word is the count of its moment.
    const uint32_t streamType = std::atomic_ref<uint32_t>(ch->streamType).load(std::memory_order_relaxed);
    const uint32_t videoType = std::atomic_ref<uint32_t>(ch->streamParam.videoType).load(std::memory_order_relaxed);
    pStatus->demuxStatus.streamType = streamType;
    pStatus->demuxStatus.videoType = videoType;
    pStatus->decodeStatus.videoType = videoType;
    pStatus->decodeStatus.vRecvStreamFrames = read(ch->framesReceived);
    pStatus->decodeStatus.vDecodeStreamFrames = read(ch->framesTaken);
    pStatus->decodeStatus.vDecErrCnt = read(ch->framesDropped);
    pStatus->decodeStatus.vPassedOverFrames = read(ch->framesPassedOver);
    return 0;
}
