// The task table of a decode channel and the demultiplexing task.
#include "decode_tasks.h"

#include <array>
#include <atomic>
#include <thread>

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "decode_drops.h"
#include "decode_handoff.h"
#include "decode_input.h"
#include "decode_locks.h"
#include "decode_media.h"
#include "decode_ring.h"
#include "decode_vdec.h"
#include "decode_wake.h"
#include "vezlog.h"

namespace decode {
namespace {

// A closed channel's task waits for the channel to open, which wakes it; the time is only
// a safety net.
constexpr uint32_t kClosedWaitMs = 100;
// An open channel's task with nothing to do waits for new input, room in the decoder or the
// end mark, which wake it; the time is only a safety net.
constexpr uint32_t kIdleRoundWaitMs = 20;

// Set on the demultiplexing tasks' threads.
thread_local bool t_demuxTask = false;

// Kept for the task table; the work it once did is done by the other two tasks.
void* processTask(void*)
{
    return nullptr;
}

constexpr std::array<TaskSpec, 3> kTasks = {{
    {"TskProcessAiStream", "TskProcessDecStream", 60, 128u * 1024, processTask},
    {"TskGetStreamDecodeData", "TskGetStreamDecodeData", 70, 1024u * 1024, frameTask},
    {"TskDownloadAiData", "TskDownloadAiData", 60, 1024u * 1024, downloadTask},
}};

constexpr uint32_t kStreamTypePs = 4;
constexpr uint32_t kStreamTypeRtp = 16;

// After the end mark: once a round takes nothing more from the input ring and the decode
// buffer's groups are read (bytes too few for a group, such as a resync leaves, hold nothing
// back), the frame being collected is finished (an RTP stream's held packets grouped and its
// last picture counted) and the decoder is told that the stream ends, so that it gives out the
// pictures it holds back. Only then may the frame task send the end notice.
void endInputWhenTaken(AI_DECODE_CHAN_CTRL& ch, uint32_t ringReadBefore)
{
    std::atomic_ref<uint32_t> inputEnded(ch.bInputEnded);
    if (ch.bMediaEnd == 0 || inputEnded.load() != 0)
        return;
    const InputRing ring = orgRing(ch);
    // Input is left while the round took some, or a record waits for room in the decode buffer.
    if (ring.pending() != 0 && (ring.readIndex() != ringReadBefore || ch.bRecordRefused != 0))
        return;
    if (ch.streamType == kStreamTypePs)
        finishPsGroup(ch);
    else if (ch.streamType == kStreamTypeRtp)
        finishRtpStream(ch);
    if (groupsWaitForReader(ch))
        return;
    endDropRun(ch);
    // A decoder full of the stream's last frames takes the end once it has room. A JPEG
    // decoder holds nothing back (each picture is decoded as it is handed over, and taken
    // before the next comes): it has nothing to drain and is told nothing.
    if (ch.decoder != nullptr && ch.curParam.videoType != VDEC_VIDEO_TYPE_JPEG) {
        const auto end = [&] { return DspVideoDecodeInputEnd(ch.decoder); };
        if (handToDecoder(ch, "the end of the stream", end).outcome != HandOff::Taken)
            AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d DspVideoDecodeInputEnd failed", chanNumber(ch));
    }
    inputEnded.store(1);
    wakeTask(chanNumber(ch), ChannelTask::Frame);
}

// One round on an open channel, with muOnDownloadDecStream held. True when it took input or
// handed a group on: a busy stream goes on at once instead of waiting for the next round.
bool downloadRound(AI_DECODE_CHAN_CTRL& ch)
{
    if (closing(ch))
        return false;
    if (ch.bDecodePic != 0) {
        (void)takePictures(ch);
        return false;
    }
    const uint32_t ringReadBefore = orgRing(ch).readIndex();
    const uint32_t readerBefore = ch.readerPos;
    (void)demuxInputRound(ch);
    if (groupsWaitForReader(ch)) {
        if (processDecBuf(ch) != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAiDecodeProcess error");
        ch.readIdx = ch.readerPos;
    }
    endInputWhenTaken(ch, ringReadBefore);
    return orgRing(ch).readIndex() != ringReadBefore || ch.readerPos != readerBefore;
}

} // namespace

std::span<const TaskSpec> channelTasks()
{
    return kTasks;
}

bool onDemuxTask()
{
    return t_demuxTask;
}

void* downloadTask(void* arg)
{
    const auto chan = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    const int32_t taskIdx = DspTskDbgGetTskIdx("TskDownloadAiStream", 0, 0);
    DspSetThreadName("TskDownloadStream");
    t_demuxTask = true;
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr) {
        DspTskDbgSetTskInv(taskIdx);
        return nullptr;
    }
    for (;;) {
        bool busy = false;
        {
            MutexHold hold(ch->muOnDownloadDecStream);
            if (ch->bOpen == 0) {
                hold.release();
                sleepUnlessWoken(chan, ChannelTask::Download, kClosedWaitMs * 1000u); // opening wakes it
                continue;
            }
            busy = downloadRound(*ch);
        }
        if (busy)
            std::this_thread::yield(); // the host's calls get the channel's locks between rounds
        else
            sleepUnlessWoken(chan, ChannelTask::Download, kIdleRoundWaitMs * 1000u); // new input wakes it
        DspTskDbgCommitJob(taskIdx, 1);
    }
    return nullptr;
}

} // namespace decode
