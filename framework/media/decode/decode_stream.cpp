// Start and end of a stream on a bit-stream channel: media information resets the rings,
// the decode buffer and the demultiplexers and waits for the next key frame; the end mark
// lets the frame task send the end notice once the decoder has run dry.
#include <array>
#include <atomic>
#include <cstring>

#include "decode_drops.h"
#include "decode_locks.h"
#include "decode_media.h"
#include "decode_wake.h"
#include "dsputil_sys.h"
#include "vezlog.h"

namespace decode {
namespace {

// A host's result function waits for a mutex in slices this long, looking in between whether
// the demultiplexing task waits on a delivery.
constexpr int32_t kCallbackSliceMs = 10;

// The three mutexes of a media head or end, taken in this order and given back in reverse. A
// host's result function (on a decode task or a plugin's task) waits for them only while the
// demultiplexing task does not wait on a delivery (demuxWaitsOnDelivery): that delivery may be
// the function itself or wait for it. Such a caller then gets none of them (refused()).
class MediaHold {
public:
    explicit MediaHold(AI_DECODE_CHAN_CTRL& ch)
        : ch_(ch), mutexes_{&ch.muOnSendData, &ch.muOnDownloadDecStream, &ch.muOnProcessData}
    {
        const bool fromCallback = DspVcaInHostCallback(nullptr) != 0;
        for (pthread_mutex_t* m : mutexes_) {
            if (!(fromCallback ? takeFromCallback(*m) : DspMutexPend(m, DSP_OS_WAIT_FOREVER) == 0)) {
                release();
                refused_ = true;
                return;
            }
            ++held_;
        }
    }
    ~MediaHold() { release(); }
    MediaHold(const MediaHold&) = delete;
    MediaHold& operator=(const MediaHold&) = delete;

    bool refused() const { return refused_; }

private:
    bool takeFromCallback(pthread_mutex_t& m) const
    {
        for (;;) {
            if (DspMutexPend(&m, 0) == 0)
                return true;
            if (std::atomic_ref<uint32_t>(ch_.demuxWaitsOnDelivery).load() != 0)
                return false;
            if (DspMutexPend(&m, kCallbackSliceMs) == 0)
                return true;
        }
    }
    void release()
    {
        while (held_ != 0)
            DspMutexPost(mutexes_[--held_]);
    }

    AI_DECODE_CHAN_CTRL& ch_;
    std::array<pthread_mutex_t*, 3> mutexes_;
    size_t held_ = 0;
    bool refused_ = false;
};

uint32_t refusedFromCallback(uint32_t decodeChan, const char* what)
{
    AI_LOG(VEZLOG_LEVEL_WARN, kLogSource,
           "decodeChan %d %s from a result function while the channel waits on a delivery: refused", decodeChan, what);
    return AI_DECODE_ERR_BUSY;
}

} // namespace
} // namespace decode

using namespace decode;

extern "C" uint32_t DspAiDecodeTrySendMediaInfo(uint32_t decodeChan, VEZ_MEDIAINFO* pMediaHead)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pAiDecodeCtrl:%p,pStreamParam:%p", decodeChan,
               static_cast<void*>(pAiDecodeCtrl), static_cast<void*>(pMediaHead));
        return AI_DECODE_ERR_PARAM;
    }
    StreamSetup setup{};
    if (pMediaHead == nullptr)
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error");
    else if (mapMediaHead(*pMediaHead, setup) != 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "decodeChan %d system format %d not supported yet", decodeChan,
               pMediaHead->system_format);

    const MediaHold hold(*ch);
    if (hold.refused())
        return refusedFromCallback(decodeChan, "media head");
    ch->streamType = setup.streamType;
    ch->orgReadIdx = 0;
    ch->orgWriteIdx = 0;
    ch->priReadIdx = 0;
    ch->priWriteIdx = 0;
    ch->audioStockLen = 0;
    ch->audioTooLargeSeen = 0;
    std::memset(&ch->curGroup, 0, sizeof ch->curGroup);
    std::memset(&ch->auState, 0, sizeof ch->auState);
    ch->maxGroupLen = kMaxGroupLen;
    ch->readIdx = 0;
    ch->writeIdx = 0;
    ch->prewriteIdx = 0;
    ch->readerPos = 0;
    ch->decPending = 0;
    ch->streamParam = setup.param;
    ch->videoTypeCopy = setup.param.videoType;
    ch->audioFormatCopy = setup.param.audioFormat;
    ch->thirdIpc.flag = 0;
    ch->bWaitIFrame = 1;
    resetFrameCounts(*ch);
    (void)resetDemultiplexers(*ch);
    ch->bStreamStart = 1;
    ch->bMediaEnd = 0;
    ch->bEndNotice = 0;
    ch->bInputEnded = 0;
    return 0;
}

extern "C" uint32_t DspAiDecodeTrySendMediaEnd(uint32_t decodeChan)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pAiDecodeCtrl:%p", decodeChan,
               static_cast<void*>(pAiDecodeCtrl));
        return AI_DECODE_ERR_PARAM;
    }
    {
        const MediaHold hold(*ch);
        if (hold.refused())
            return refusedFromCallback(decodeChan, "media end");
        ch->bMediaEnd = 1;
        ch->bEndNotice = 0;
        ch->bInputEnded = 0;
    }
    // The demultiplexing task takes the stream's tail and tells the decoder of its end.
    wakeTask(decodeChan, ChannelTask::Download);
    return 0;
}

extern "C" void DspAiDecodeSendMediaInfo(uint32_t decodeChan, VEZ_MEDIAINFO* pMediaHead)
{
    (void)DspAiDecodeTrySendMediaInfo(decodeChan, pMediaHead);
}

extern "C" void DspAiDecodeSendMediaEnd(uint32_t decodeChan)
{
    (void)DspAiDecodeTrySendMediaEnd(decodeChan);
}
