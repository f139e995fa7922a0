// The hand-off between the demultiplexing task and a channel's decoder (see decode_handoff.h).
#include "decode_handoff.h"

#include <atomic>

#include "decode_wake.h"
#include "dsputil_sys.h"
#include "vezlog.h"

namespace decode {
namespace {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
// A waiting task looks again this often when nothing wakes it; the frame task wakes it after
// each picture it takes.
constexpr uint32_t kCheckUs = 10000;
// A wait this long is logged, and again each time it has lasted as long again.
constexpr uint32_t kLongWaitMs = 5000;
// The decoder counts as no longer working when it gave out no picture for this long although
// the frame task asked it this many times meanwhile. A frame task that a busy machine gives no
// time asks nothing, and one that delivers a picture to a slow receiver asks nothing either:
// neither counts against the decoder.
constexpr uint32_t kStallMs = 10000;
constexpr uint32_t kStallPolls = 1000;

uint32_t load(uint32_t& word)
{
    return std::atomic_ref<uint32_t>(word).load();
}

// Frames the decoder gave out, shown or withheld.
uint32_t framesOut(AI_DECODE_CHAN_CTRL& ch)
{
    return load(ch.framesTaken) + load(ch.framesWithheld);
}

// How long a hand-off has waited and whether the decoder still works meanwhile.
class DecoderWatch {
public:
    explicit DecoderWatch(AI_DECODE_CHAN_CTRL& ch)
        : ch_(ch), start_(DspVcaGetMs()), progressAt_(start_), takenAtStart_(framesOut(ch)), taken_(takenAtStart_),
          pollsAtProgress_(load(ch.emptyPolls))
    {
    }

    uint32_t waitedMs() const { return DspVcaGetMs() - start_; }

    // No picture came out for kStallMs although the frame task asked kStallPolls times.
    bool stalled()
    {
        const uint32_t now = DspVcaGetMs();
        const uint32_t taken = framesOut(ch_);
        if (taken != taken_) {
            taken_ = taken;
            progressAt_ = now;
            pollsAtProgress_ = load(ch_.emptyPolls);
            return false;
        }
        return now - progressAt_ >= kStallMs && load(ch_.emptyPolls) - pollsAtProgress_ >= kStallPolls;
    }

    void logIfLong(const char* what)
    {
        const uint32_t waited = waitedMs();
        if (waited < nextLogMs_)
            return;
        nextLogMs_ = waited + kLongWaitMs;
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource,
               "chan %d %s has waited %d s for the decoder (%d pictures taken meanwhile)", chanNumber(ch_), what,
               waited / 1000, framesOut(ch_) - takenAtStart_);
    }

    // Until the frame task took a picture, or kCheckUs.
    void pause() { sleepUnlessWoken(chanNumber(ch_), ChannelTask::Download, kCheckUs); }

private:
    AI_DECODE_CHAN_CTRL& ch_;
    uint32_t start_;
    uint32_t progressAt_;
    uint32_t takenAtStart_;
    uint32_t taken_;
    uint32_t pollsAtProgress_;
    uint32_t nextLogMs_ = kLongWaitMs;
};

// Why a unit the decoder has no room for is given up now; null while it is kept.
const char* reasonToGiveUp(AI_DECODE_CHAN_CTRL& ch, DecoderWatch& watch)
{
    const uint32_t waitMs = ch.timeoutParam.inputWaitMs;
    // A picture channel's routine takes each picture out itself: nothing makes room meanwhile.
    if (ch.bSyncDecode != 0)
        return "no room in the decoder";
    if (closing(ch))
        return "the channel is being closed";
    if (waitMs != 0 && waitMs != kWaitForever && watch.waitedMs() > waitMs)
        return "no room in the decoder within the channel's wait";
    if (watch.stalled())
        return "the decoder gave out no picture for 10 s";
    return nullptr;
}

} // namespace

DeliveryWait::DeliveryWait(AI_DECODE_CHAN_CTRL& ch, bool active) : ch_(active ? &ch : nullptr)
{
    if (ch_ != nullptr)
        std::atomic_ref<uint32_t>(ch_->demuxWaitsOnDelivery).fetch_add(1);
}

DeliveryWait::~DeliveryWait()
{
    if (ch_ != nullptr)
        std::atomic_ref<uint32_t>(ch_->demuxWaitsOnDelivery).fetch_sub(1);
}

HandOffResult handToDecoder(AI_DECODE_CHAN_CTRL& ch, const char* what, const std::function<int32_t()>& tryOnce)
{
    // Room comes when the frame task takes a picture, which a delivery may hold up.
    const DeliveryWait wait(ch);
    DecoderWatch watch(ch);
    for (;;) {
        const int32_t result = tryOnce();
        if (result == 0)
            return {HandOff::Taken, 0, nullptr};
        if (result != VDEC_ERR_NO_ROOM)
            return {HandOff::Refused, result, nullptr};
        if (const char* reason = reasonToGiveUp(ch, watch)) {
            AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d %s given up after %d ms: %s", chanNumber(ch), what,
                   watch.waitedMs(), reason);
            return {HandOff::GivenUp, result, reason};
        }
        watch.logIfLong(what);
        watch.pause();
    }
}

void waitUntilFramesTaken(AI_DECODE_CHAN_CTRL& ch, const char* what)
{
    const uint32_t chan = chanNumber(ch);
    std::atomic_ref<uint32_t> draining(ch.bDecoderDraining);
    const DeliveryWait wait(ch);
    draining.store(1);
    wakeTask(chan, ChannelTask::Frame);
    DecoderWatch watch(ch);
    while (draining.load() != 0) {
        if (closing(ch)) {
            draining.store(0);
            return;
        }
        watch.logIfLong(what);
        watch.pause();
    }
}

void notePictureTaken(AI_DECODE_CHAN_CTRL& ch)
{
    std::atomic_ref<uint32_t>(ch.framesTaken).fetch_add(1);
    wakeTask(chanNumber(ch), ChannelTask::Download);
}

void notePictureWithheld(AI_DECODE_CHAN_CTRL& ch)
{
    std::atomic_ref<uint32_t>(ch.framesWithheld).fetch_add(1);
    wakeTask(chanNumber(ch), ChannelTask::Download);
}

void noteEmptyPoll(AI_DECODE_CHAN_CTRL& ch)
{
    std::atomic_ref<uint32_t>(ch.emptyPolls).fetch_add(1, std::memory_order_relaxed);
}

} // namespace decode
