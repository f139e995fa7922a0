// Start and end of a stream on a bit-stream channel: media information resets the rings,
// the decode buffer and the demultiplexers and waits for the next key frame; the end mark
// lets the frame task send the end notice once the decoder has run dry.
#include <cstring>

#include "decode_drops.h"
#include "decode_locks.h"
#include "decode_media.h"
#include "decode_wake.h"
#include "vezlog.h"

using namespace decode;

extern "C" void DspAiDecodeSendMediaInfo(uint32_t decodeChan, VEZ_MEDIAINFO* pMediaHead)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pAiDecodeCtrl:%p,pStreamParam:%p", decodeChan,
               static_cast<void*>(pAiDecodeCtrl), static_cast<void*>(pMediaHead));
        return;
    }
    StreamSetup setup{};
    if (pMediaHead == nullptr)
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error");
    else if (mapMediaHead(*pMediaHead, setup) != 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "decodeChan %d system format %d not supported yet", decodeChan,
               pMediaHead->system_format);

    auto hold = holdInOrder(ch->muOnSendData, ch->muOnDownloadDecStream, ch->muOnProcessData);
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
}

extern "C" void DspAiDecodeSendMediaEnd(uint32_t decodeChan)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pAiDecodeCtrl:%p", decodeChan,
               static_cast<void*>(pAiDecodeCtrl));
        return;
    }
    {
        auto hold = holdInOrder(ch->muOnSendData, ch->muOnDownloadDecStream, ch->muOnProcessData);
        ch->bMediaEnd = 1;
        ch->bEndNotice = 0;
        ch->bInputEnded = 0;
    }
    // The demultiplexing task takes the stream's tail and tells the decoder of its end.
    wakeTask(decodeChan, ChannelTask::Download);
}
