// Frame task of a bit-stream channel: polls the decoder, finds each frame's time and number
// again by its time stamp, delivers it, and gives it back to the decoder now or when the
// receiver releases it; a frame whose group was withheld (decoded only for the pictures after
// it) it gives back unseen. After the end mark, once the demultiplexing task has handed the
// decoder the whole stream and its end, the end notice follows the decoder's last frame.
#include <atomic>
#include <cstring>

#include "decode_ctrl.h"
#include "decode_display_time.h"
#include "decode_drops.h"
#include "decode_locks.h"
#include "decode_buffer.h"
#include "decode_handoff.h"
#include "decode_output.h"
#include "decode_ring.h"
#include "decode_tasks.h"
#include "decode_wake.h"
#include "vezlog.h"

namespace decode {
namespace {

constexpr uint32_t kIdleSleepMs = 100;
constexpr uint32_t kPollSleepMs = 1;
// Empty polls after the end of a decoder's input before it counts as empty (and the end
// notice goes), for a decoder that does not say when it has given out its last frame.
constexpr uint32_t kEndNoticePolls = 200;

// The table entry of the frame's time stamp, searched from the last match; without one
// the entry of the previous frame stays.
void findEntry(AI_DECODE_CHAN_CTRL& ch, uint32_t timeStamp, AI_DECODE_TS_ENTRY& entry)
{
    const uint32_t chan = chanNumber(ch);
    for (uint32_t k = 0; k < kTsTableSize; ++k) {
        const uint32_t i = (ch.tsReadIdx + k) % kTsTableSize;
        if (ch.tsTable[i].timeStamp == timeStamp) {
            entry = ch.tsTable[i];
            ch.tsReadIdx = i;
            return;
        }
    }
    AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d not find timeStamp", chan);
    for (const AI_DECODE_TS_ENTRY& e : ch.tsTable)
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "timeStamp:%d,back:%d", timeStamp, e.timeStamp);
}

// The frame interval the decoder was set up with from the stream's headers; 0 when none.
uint32_t streamIntervalMs(const vDecodeParam& param)
{
    constexpr uint32_t kMsPerSecond = 1000;
    const uint32_t rate = param.srcFrmRate;
    return rate != 0 && rate <= kMsPerSecond ? kMsPerSecond / rate : 0;
}

// A poll without a frame after the end of the decoder's input: true once the decoder is
// empty, by its word or, from a decoder that gives none, by a run of empty polls (counted).
bool decoderEmpty(int32_t polled, uint32_t& emptyPolls)
{
    return polled == VDEC_STREAM_ENDED || ++emptyPolls > kEndNoticePolls;
}

// The end notice after the end mark: the frame record with bStreamEnd, once what the decoder
// took and gave no picture for is counted.
void sendEndNotice(AI_DECODE_CHAN_CTRL& ch)
{
    dropUndecoded(ch);
    std::atomic_ref<uint32_t>(ch.bInputEnded).store(0);
    ch.bMediaEnd = 0;
    ch.bStreamStart = 0;
    ch.bEndNotice = 1;
    (void)outputFrame(ch, 0, nullptr, nullptr, nullptr);
}

// The end mark came and the demultiplexing task has handed the decoder all that preceded it.
bool inputEnded(AI_DECODE_CHAN_CTRL& ch)
{
    return ch.bMediaEnd != 0 && std::atomic_ref<uint32_t>(ch.bInputEnded).load() != 0;
}

} // namespace

void* frameTask(void* arg)
{
    const auto chan = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    const int32_t taskIdx = DspTskDbgGetTskIdx("TskProcessAiStream", chan, 1);
    DspSetThreadName("ProcAiStream");
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr) {
        DspTskDbgSetTskInv(taskIdx);
        return nullptr;
    }
    DSP_VIDEO_DECODE_FRAME frame{};
    AI_DECODE_TS_ENTRY entry{};
    uint32_t emptyPolls = 0;
    for (;;) {
        MutexHold hold(ch->muOnGetDecodeData);
        // The frames a channel being closed still holds go with its decoder.
        if (ch->bOpen == 0 || ch->bSyncDecode != 0 || closing(*ch)) {
            hold.release();
            sleepUnlessWoken(chan, ChannelTask::Frame, kIdleSleepMs * 1000u); // opening wakes it
            continue;
        }
        if (ch->decoder == nullptr) {
            // A stream that made no decoder (too short, refused, no size) still ends with the
            // end notice, after the notices of its errors, once its input has been taken.
            if (inputEnded(*ch)) {
                emptyPolls = 0;
                sendEndNotice(*ch);
            }
            hold.release();
            sleepUnlessWoken(chan, ChannelTask::Frame, kIdleSleepMs * 1000u); // the decoder's first data wakes it
            continue;
        }
        // Only a poll that began after the demultiplexing task asked for the decoder to be
        // emptied tells that it is: a poll before may have missed the picture it handed over
        // just then.
        std::atomic_ref<uint32_t> draining(ch->bDecoderDraining);
        const bool drainAsked = draining.load() != 0;
        const bool endedBeforePoll = inputEnded(*ch);
        // A JPEG decoder decodes each picture as it is handed over and holds no more than that
        // one: a poll that began after the whole input reached it and finds nothing finds it
        // empty.
        const bool jpeg = ch->curParam.videoType == VDEC_VIDEO_TYPE_JPEG;
        if (const int32_t ret = DspVideoDecodeGetFrame(ch->decoder, &frame); ret != 0) {
            noteEmptyPoll(*ch);
            // The notice waits for the whole stream to have reached the decoder, then for the
            // decoder's word that its last frame is out (or, from a decoder that gives none,
            // for a run of empty polls; a JPEG decoder is empty at once): a slowed task never
            // lets it overtake a frame. The demultiplexing task's wait for the decoder to be
            // emptied ends the same way, or at once for a JPEG decoder.
            if (drainAsked) {
                if (jpeg || decoderEmpty(ret, emptyPolls)) {
                    if (!jpeg && ret != VDEC_STREAM_ENDED)
                        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource,
                               "chan %d decoder gave out nothing for %d polls and no end: taken as empty", chan,
                               kEndNoticePolls);
                    emptyPolls = 0;
                    draining.store(0);
                    wakeTask(chan, ChannelTask::Download);
                }
            } else if (endedBeforePoll && (jpeg || decoderEmpty(ret, emptyPolls))) {
                emptyPolls = 0;
                sendEndNotice(*ch);
            }
            hold.release();
            sleepUnlessWoken(chan, ChannelTask::Frame, kPollSleepMs * 1000u); // data for the decoder wakes it
            continue;
        }
        entry.withheld = 0;
        findEntry(*ch, frame.timeStamp, entry);
        if (entry.withheld != 0) {
            // Decoded for the pictures after it only: given back unseen.
            if (DspVideoDecodeReleaseFrame(ch->decoder, &frame) != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspVideoDecodeReleaseFrame error", chan);
            notePictureWithheld(*ch);
            hold.release();
            emptyPolls = 0;
            continue;
        }
        // The picture is out of the decoder: room for the demultiplexing task's next unit.
        notePictureTaken(*ch);
        if (ch->bStreamStart != 0)
            ch->displayClock = {}; // the first frame of a new stream
        frame.timeStamp = displayTimeOf(ch->displayClock, frame.timeStamp, streamIntervalMs(ch->curParam));
        const uint32_t verdict = outputFrame(*ch, 0, &entry, &frame, nullptr);
        if ((ch->bUserReleaseFrame == 0 || verdict != 0) && DspVideoDecodeReleaseFrame(ch->decoder, &frame) != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspVideoDecodeReleaseFrame error", chan);
        hold.release();
        wakeTask(chan, ChannelTask::Download); // the decoder has room again
        emptyPolls = 0;
        // A frame came: the next may be ready too, so the task polls again at once; it sleeps
        // only after an empty poll.
    }
    return nullptr;
}

} // namespace decode
