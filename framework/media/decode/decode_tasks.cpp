// The task table of a decode channel and the demultiplexing task.
#include "decode_tasks.h"

#include <array>

#include "decode_buffer.h"
#include "decode_ctrl.h"
#include "decode_input.h"
#include "decode_locks.h"
#include "decode_media.h"
#include "vezlog.h"

namespace decode {
namespace {

constexpr uint32_t kIdleSleepMs = 5;
constexpr uint32_t kRoundSleepMs = 2;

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

// One round on an open channel, with muOnDownloadDecStream held.
void downloadRound(AI_DECODE_CHAN_CTRL& ch)
{
    if (ch.bDecodePic != 0) {
        (void)takePictures(ch);
        return;
    }
    (void)demuxInputRound(ch);
    if (decBufPending(ch) > DEC_GROUP_HEAD_SIZE) {
        if (processDecBuf(ch) != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAiDecodeProcess error");
        ch.readIdx = ch.readerPos;
    }
}

} // namespace

std::span<const TaskSpec> channelTasks()
{
    return kTasks;
}

void* downloadTask(void* arg)
{
    const auto chan = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    const int32_t taskIdx = DspTskDbgGetTskIdx("TskDownloadAiStream", 0, 0);
    DspSetThreadName("TskDownloadStream");
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr) {
        DspTskDbgSetTskInv(taskIdx);
        return nullptr;
    }
    for (;;) {
        {
            MutexHold hold(ch->muOnDownloadDecStream);
            if (ch->bOpen == 0) {
                hold.release();
                DspTaskSleepMs(kIdleSleepMs);
                continue;
            }
            downloadRound(*ch);
        }
        DspTaskSleepMs(kRoundSleepMs);
        DspTskDbgCommitJob(taskIdx, 1);
    }
    return nullptr;
}

} // namespace decode
