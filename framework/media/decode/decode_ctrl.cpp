// Decode control: start-up, taking and giving back channels, opening, closing and
// configuring them, and the lifetime of their video decoders.
#include "decode_ctrl.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "decode_buffer.h"
#include "decode_locks.h"
#include "decode_media.h"
#include "decode_tasks.h"
#include "decode_wake.h"
#include "vezlog.h"

extern "C" {
// Points to the one block that holds all channel records. DspAiDecodeInit sets it before it starts
// any task, and channel() returns null as long as it is null, so calls made before start-up fail
// their parameter check.
AI_DECODE_CTRL* pAiDecodeCtrl = nullptr;
}

namespace decode {
namespace {

constexpr uint32_t kPicRingDefault = 4u * 1024 * 1024 + 1024;
constexpr uint32_t kPicTempDefault = 2u * 1024 * 1024 + 1024;
constexpr uint32_t kStreamRingDefault = 4u * 1024 * 1024;
constexpr uint32_t kStreamRingSpare = 64u * 1024;
constexpr uint32_t kAudioBufSize = 2048;
constexpr uint32_t kPrivtBufSize = 21676;
constexpr uint32_t kThirdIpcBufSize = 4096;
constexpr uint32_t kAnyRate = 0xFFFFFFFFu;

// Clears the record from streamType up to the demultiplexer handles.
void clearStreamState(AI_DECODE_CHAN_CTRL& ch)
{
    // The range follows the field order in the header: a field placed between streamType and
    // psDemux is zeroed at each open and close, one placed elsewhere has to be reset by hand. The
    // buffer descriptors and the decoder handle lie inside it, so they must be released first or
    // their memory can no longer be found.
    constexpr size_t begin = offsetof(AI_DECODE_CHAN_CTRL, streamType);
    constexpr size_t end = offsetof(AI_DECODE_CHAN_CTRL, psDemux);
    std::memset(reinterpret_cast<char*>(&ch) + begin, 0, end - begin);
}

// Works on a partly filled channel too, since null pointers are skipped and each descriptor is
// cleared afterwards. That lets allocChannelBuffers use it to undo a failure half-way, and makes a
// second call harmless.
void freeChannelBuffers(AI_DECODE_CHAN_CTRL& ch)
{
    freePoolBuffer(ch.orgBuf.mem);
    freePoolBuffer(ch.decPriBuf.mem);
    freePoolBuffer(ch.audioBuf);
    freePoolBuffer(ch.decBuf);
    freePoolBuffer(ch.privtBuf);
    // This block came from the system memory allocator, not the pool, so it goes back through the
    // matching call instead of freePoolBuffer.
    if (ch.thirdIpc.pBlockVir != nullptr)
        DspVcaFreeSystemMem(ch.thirdIpc.pBlockPhy, ch.thirdIpc.pBlockVir);
    ch.thirdIpc.pBlockPhy = nullptr;
    ch.thirdIpc.pBlockVir = nullptr;
    freePoolBuffer(ch.decTempBuf);
}

// size is what gets allocated, bufLen what the ring's indexes may use; they differ for stream
// channels, which keep spare bytes behind the ring. bufLen is set only when the allocation
// succeeded.
bool allocRing(AI_DECODE_RING& ring, uint32_t size, uint32_t bufLen, const char* name)
{
    if (allocPoolBuffer(ring.mem, size, name) != 0)
        return false;
    ring.bufLen = bufLen;
    return true;
}

// Step 4 of opening: the channel's buffers. False (logged) when one could not be had; the
// buffers taken so far are freed again.
bool allocChannelBuffers(uint32_t chan, AI_DECODE_CHAN_CTRL& ch, const AI_DECODE_OPEN_PARAM& open)
{
    // Stays null while everything succeeds. The else-if chains below stop at the first failure, so
    // nothing more is allocated after it.
    const char* failed = nullptr;
    if (open.dataType == AI_ANALYZE_VIDEO_PIC) {
        // One bufSize from the caller sets the ring, the priority ring and the temporary buffer
        // alike: 1,000,000 gives 1,000,000 bytes each. With 0 the defaults differ, 4,195,328 bytes
        // for a ring and 2,098,176 for the temporary buffer.
        const uint32_t ringSize = open.bufSize != 0 ? open.bufSize : kPicRingDefault;
        const uint32_t tempSize = open.bufSize != 0 ? open.bufSize : kPicTempDefault;
        if (!allocRing(ch.orgBuf, ringSize, ringSize, "orgBuf"))
            failed = "orgBuf";
        else if (open.bNeedPriorityBuf != 0 && !allocRing(ch.decPriBuf, ringSize, ringSize, "decPriBuf"))
            failed = "priBuf";
        else if (allocPoolBuffer(ch.decTempBuf, tempSize, "decTempBuf") != 0)
            failed = "decTempBuf";
    } else {
        // For a stream, bufSize is the usable ring length and the spare is added on top: 0 gives a
        // bufLen of 4,194,304 in an allocation of 4,259,840 bytes.
        const uint32_t bufLen = open.bufSize != 0 ? open.bufSize : kStreamRingDefault;
        // The demultiplexer copies a packet that wraps into the spare bytes past the ring end.
        const bool fits = bufLen <= UINT32_MAX - kStreamRingSpare;
        // Without the fits test the sum could wrap round: a bufLen of 4,294,901,760 plus 65,536 is
        // 0 in 32 bits, and a tiny buffer would pass for a huge ring. Such a size is reported as a
        // failed orgBuf.
        if (!fits || !allocRing(ch.orgBuf, bufLen + kStreamRingSpare, bufLen, "orgBuf"))
            failed = "orgBuf";
        else if (allocPoolBuffer(ch.decBuf, kDecBufSize, "decBuf") != 0)
            failed = "decBuf";
        else if (allocPoolBuffer(ch.audioBuf, kAudioBufSize, "audioBuf") != 0)
            failed = "audioBuf";
        else if (allocPoolBuffer(ch.privtBuf, kPrivtBufSize, "privtBuf") != 0)
            failed = "privtBuf";
        else if (DspVcaAllocSyetemMem(&ch.thirdIpc.pBlockPhy, &ch.thirdIpc.pBlockVir, kThirdIpcBufSize, kMemAlign, 1,
                                      "thirdIpcBuf") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAllocMem size:%d failed", kThirdIpcBufSize);
            ch.thirdIpc.pBlockPhy = nullptr;
            ch.thirdIpc.pBlockVir = nullptr;
            failed = "";
        }
    }
    if (failed == nullptr)
        return true;
    if (*failed != '\0')
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d %s alloc failed", chan, failed);
    freeChannelBuffers(ch);
    AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan:%d DspAiDecodeAllocMem faied", chan);
    return false;
}

// Step 5 of start-up for one channel.
uint32_t initChannel(uint32_t chan, AI_DECODE_CHAN_CTRL& ch)
{
    // The demultiplexer library reports success as 1, unlike the mutex and task calls below, which
    // return 0.
    uint32_t ret = LibDemux_InitPsDemux(&ch.psDemux, chan, DspAiPsFrameCallBack);
    if (ret != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "LibDemux_InitPsDemux failed chan %u  err=%d", chan, ret);
        return AI_DECODE_ERR_DEMUX_INIT;
    }
    ret = LibDemux_InitRtpDemux(&ch.rtpDemux, chan, DspAiRtpFrameCallBack);
    if (ret != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "LibDemux_InitRtpDemux failed chan %u  err=%d", chan, ret);
        return AI_DECODE_ERR_DEMUX_INIT;
    }

    const struct {
        pthread_mutex_t* mutex;
        const char* name;
    } mutexes[] = {{&ch.muOnDownloadDecStream, "muOnDownloadDecStream"},
                   {&ch.muOnProcessData, "muOnProcessData"},
                   {&ch.muOnSendData, "muOnSendData"},
                   {&ch.muOnGetDecodeData, "muOnGetDecodeData"},
                   {&ch.muOnAudioData, "muOnAudioData"},
                   {&ch.muOnReleaseFrame, "muOnReleaseFrame"}};
    for (const auto& m : mutexes) {
        if (DspMutexCreate(m.mutex) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d %s create failed", chan, m.name);
            return AI_DECODE_ERR_SEM;
        }
    }

    // The tasks come last in this function because they may run as soon as they are created, when
    // the channel's demultiplexers and mutexes must already exist.
    for (const TaskSpec& task : channelTasks()) {
        uint32_t taskId = 0;
        // The channel number itself travels in the pointer argument, so no storage has to outlive
        // this loop.
        void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(chan));
        if (DspTskDbgCreate(&taskId, task.priority, task.stackSize, task.entry, arg, task.name) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d %s create failed", chan, task.logName);
            return AI_DECODE_ERR_THREAD;
        }
    }
    return 0;
}

// Closes an open channel: its decoder, buffers and stream state go.
void closeChannel(AI_DECODE_CHAN_CTRL& ch)
{
    const uint32_t chan = chanNumber(ch);
    std::atomic_ref<uint32_t> closingFlag(ch.bClosing);
    if (ch.bOpen == 0) {
        // A begun close may have set the mark on a channel that is not open. Left at 1, it would
        // make the next stream on this channel look as if it were being closed.
        closingFlag.store(0);
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan:%d not open", chan);
        return;
    }
    // Said before the locks are waited for (unless DspAiDecodeBeginClose said it already): the
    // demultiplexing task stops after the picture or the stream frame in hand instead of
    // decoding the rest of its ring first, and a unit waiting for room in the decoder is given up.
    closingFlag.store(1);
    wakeTask(chan, ChannelTask::Download);
    // DspAiDecodeOpen takes the same four locks in the same order before muOnAudioData. Keep the
    // two in step, as a different order could deadlock an open against a close.
    auto hold = holdInOrder(ch.muOnSendData, ch.muOnDownloadDecStream, ch.muOnProcessData, ch.muOnGetDecodeData);
    closingFlag.store(0);
    // The decoder goes before the buffers and before clearStreamState, which would wipe its
    // handle. destroyDecoder takes muOnReleaseFrame on top of the four locks held here, in keeping
    // with the rule that it is taken last.
    destroyDecoder(ch);
    freeChannelBuffers(ch);
    std::memset(&ch.decodeParam, 0, sizeof ch.decodeParam);
    if (ch.pUserData != nullptr)
        DspVcaFreeSystemMem(ch.pUserDataPhy, ch.pUserData);
    ch.pUserData = nullptr;
    ch.pUserDataPhy = nullptr;
    ch.userDataLen = 0;
    clearStreamState(ch);
    // The fields from here on lie outside the range clearStreamState covers, so each is reset by
    // itself. bUsed is left alone: a closed channel still belongs to its holder until
    // DspAiDecodeDeQueueChan.
    ch.bOpen = 0;
    ch.bDecodePic = 0;
    ch.tsReadIdx = 0;
    ch.tsWriteIdx = 0;
    ch.bMediaEnd = 0;
    ch.bStreamStart = 0;
    ch.bEndNotice = 0;
    ch.bInputEnded = 0;
    std::memset(&ch.timeoutParam, 0, sizeof ch.timeoutParam);
    // Destroying this decoder may have freed what another channel lacked, so the open channels
    // still short of decoder resource are told to check again.
    markChannelsForResourceCheck(chan);
    AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "decodeChan:%d close success", chan);
}

} // namespace

int32_t allocPoolBuffer(DSP_VCA_MEM_INFO& mem, uint32_t size, const char* name)
{
    std::memset(&mem, 0, sizeof mem);
    if (DspVcaAllocMem(&mem.pPhyAddr, &mem.pVirAddr, size, kMemAlign, 0, name) != 0) {
        std::memset(&mem, 0, sizeof mem);
        return -1;
    }
    mem.memSize = size;
    mem.allocMemType = DSP_VCA_ALLOC_MEM_PLT;
    mem.allignment = kMemAlign;
    // Copies at most one byte less than the field holds; the clearing above supplies the
    // terminator, so a longer name is cut off but stays a valid string.
    std::strncpy(mem.memName, name, sizeof mem.memName - 1);
    return 0;
}

// Clearing the descriptor makes a repeated call do nothing, because the null address is then
// skipped.
void freePoolBuffer(DSP_VCA_MEM_INFO& mem)
{
    if (mem.pVirAddr != nullptr)
        DspVcaFreeMem(mem.pPhyAddr, mem.pVirAddr);
    std::memset(&mem, 0, sizeof mem);
}

// Gives every caller the same object, made on the first call. The mutexes in it can be used only
// after DspAiDecodeInit has created them.
SharedLocks& sharedLocks()
{
    static SharedLocks locks;
    return locks;
}

void markChannelsForResourceCheck(uint32_t except)
{
    MutexHold hold(sharedLocks().semOnVdecResource);
    for (uint32_t i = 0; i < kChanCount; ++i) {
        AI_DECODE_CHAN_CTRL& other = pAiDecodeCtrl->chan[i];
        // For example, when channel 2 closes while 0 is open with resource and 5 is open without,
        // only 5 is marked. A freshly opened channel counts as short too, as opening zeroes
        // bResEnough.
        if (i != except && other.bOpen != 0 && other.bResEnough == 0)
            other.bReCheckRes = 1;
    }
}

void destroyDecoder(AI_DECODE_CHAN_CTRL& ch)
{
    MutexHold hold(ch.muOnReleaseFrame);
    if (ch.decoder == nullptr)
        return;
    if (ch.scaleMem.pVirAddr != nullptr)
        (void)ai_util_freePlatformMem(&ch.scaleMem);
    std::memset(&ch.scaleMem, 0, sizeof ch.scaleMem);
    DSP_VIDEO_DECODE_HANDLE* decoder = ch.decoder;
    // The handle is set to null under the lock before the decoder is destroyed, so a thread that
    // takes muOnReleaseFrame afterwards finds no decoder rather than a dead one.
    ch.decoder = nullptr;
    DspVideoDecodeDestroy(decoder);
}

void resetDecoder(AI_DECODE_CHAN_CTRL& ch)
{
    // Holding the lock keeps the handle from being destroyed during the reset. The decoder and its
    // scale memory stay in place.
    MutexHold hold(ch.muOnReleaseFrame);
    if (ch.decoder != nullptr)
        DspVideoDecodeReset(ch.decoder);
}

} // namespace decode

using namespace decode;

extern "C" void DspAiVdecDestroy(uint32_t chan)
{
    if (AI_DECODE_CHAN_CTRL* ch = channel(chan))
        destroyDecoder(*ch);
}

extern "C" uint32_t DspAiDecodeInit(void)
{
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocSyetemMem(&phy, &vir, sizeof(AI_DECODE_CTRL), kMemAlign, 1, "aiDecodeCtrl") != 0 || vir == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAllocMem size:%d failed", static_cast<int>(sizeof(AI_DECODE_CTRL)));
        return AI_DECODE_ERR_MEM;
    }
    // Must come before the channel loop: initChannel starts tasks, and channel() would give them
    // null until this is set.
    pAiDecodeCtrl = static_cast<AI_DECODE_CTRL*>(vir);

    uint32_t ret = initInputPool();
    if (ret != 0)
        return ret;
    if (DspVideoDecodeInit() != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspDecodeVideoInit Fail!");
        return AI_DECODE_ERR_VDEC_INIT;
    }
    for (uint32_t chan = 0; chan < kChanCount; ++chan) {
        ret = initChannel(chan, pAiDecodeCtrl->chan[chan]);
        if (ret != 0)
            return ret;
    }
    const struct {
        pthread_mutex_t* mutex;
        const char* name;
    } shared[] = {{&sharedLocks().semOnQueDecodeChan, "semOnQueDecodeChan"},
                  {&sharedLocks().semOnVdecResource, "semOnVdecResource"},
                  {&sharedLocks().semOnSoftDec, "semOnSoftDec"}};
    for (const auto& m : shared) {
        if (DspMutexCreate(m.mutex) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "%s create failed", m.name);
            return AI_DECODE_ERR_SEM;
        }
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "DspAiDecodeInit success");
    return 0;
}

extern "C" uint32_t DspAiDecodeQueueChan(uint32_t* pDecodeChan)
{
    if (pDecodeChan == nullptr || pAiDecodeCtrl == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error pDecodeChan:%p,pAiDecodeCtrl:%p",
               static_cast<void*>(pDecodeChan), static_cast<void*>(pAiDecodeCtrl));
        return AI_DECODE_ERR_PARAM;
    }
    // The test and the setting of bUsed happen under one lock, so two callers cannot be given the
    // same channel. The lowest free number wins: with 0 and 1 taken, the result is 2. When none is
    // free, *pDecodeChan is left untouched.
    MutexHold hold(sharedLocks().semOnQueDecodeChan);
    for (uint32_t chan = 0; chan < kChanCount; ++chan) {
        AI_DECODE_CHAN_CTRL& ch = pAiDecodeCtrl->chan[chan];
        if (ch.bUsed == 0) {
            ch.bUsed = 1;
            *pDecodeChan = chan;
            AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "DspAiDecodeQueueChan decodeChan:%d", chan);
            return 0;
        }
    }
    AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "no free decode channel");
    return 0xFFFFFFFFu;
}

extern "C" uint32_t DspAiDecodeDeQueueChan(uint32_t decodeChan)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d", decodeChan);
        return AI_DECODE_ERR_PARAM;
    }
    MutexHold hold(sharedLocks().semOnQueDecodeChan);
    if (ch->bUsed == 0) {
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "decodeChan %d not enable", decodeChan);
        return 0xFFFFFFFFu;
    }
    // Only the reservation ends here. An open channel keeps its buffers and decoder until it is
    // closed.
    ch->bUsed = 0;
    return 0;
}

extern "C" uint32_t DspAiDecodeOpen(uint32_t decodeChan, AI_DECODE_OPEN_PARAM* pOpenParam)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr || pOpenParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pOpenParam:%p", decodeChan,
               static_cast<void*>(pOpenParam));
        return AI_DECODE_ERR_PARAM;
    }
    if (ch->bOpen != 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "decodeChan:%d been open", decodeChan);
        closeChannel(*ch);
    }
    // One copy serves all the steps below. It still holds the caller's pUserData pointer, which
    // must stay valid until the bytes are copied further down.
    const AI_DECODE_OPEN_PARAM open = *pOpenParam;
    auto hold = holdInOrder(ch->muOnSendData, ch->muOnDownloadDecStream, ch->muOnProcessData, ch->muOnGetDecodeData,
                            ch->muOnAudioData);
    // This zeroes the buffer descriptors without freeing them, which is right only because the
    // channel is closed at this point and its buffers are already gone.
    clearStreamState(*ch);
    {
        // Taken and given up at once: it protects nothing that follows, but makes the open wait
        // until the current holder of semOnSoftDec has finished.
        MutexHold barrier(sharedLocks().semOnSoftDec);
    }
    if (!allocChannelBuffers(decodeChan, *ch, open)) {
        // closeChannel takes these locks itself, so they are released first. bOpen is still 0, so
        // it only clears the closing mark and logs; allocChannelBuffers has already freed the
        // buffers.
        hold.release();
        closeChannel(*ch);
        return AI_DECODE_ERR_MEM;
    }
    // Set before the user data is allocated, so that a failure there makes closeChannel do the
    // full teardown instead of leaving early.
    ch->bOpen = 1;
    const bool picture = open.dataType == AI_ANALYZE_VIDEO_PIC;
    ch->bDecodePic = picture ? 1 : 0;
    ch->bSyncDecode = picture ? 1 : 0;
    ch->pFuncCallBack = open.pFuncCallBack;

    // The channel keeps its own copy, so the caller may free its data after the call. A null
    // pointer or a zero length means no user data, and pUserData stays null.
    if (open.pUserData != nullptr && open.userDataLen != 0) {
        if (DspVcaAllocSyetemMem(&ch->pUserDataPhy, &ch->pUserData, open.userDataLen, kMemAlign, 1, "decodeUserData") !=
                0 ||
            ch->pUserData == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAllocMem size:%d failed", open.userDataLen);
            // Whatever the failed allocation left in the pointers is dropped, so that closeChannel
            // does not try to free it.
            ch->pUserData = nullptr;
            ch->pUserDataPhy = nullptr;
            hold.release();
            closeChannel(*ch);
            return AI_DECODE_ERR_MEM;
        }
        std::memcpy(ch->pUserData, open.pUserData, open.userDataLen);
        ch->userDataLen = open.userDataLen;
    }
    ch->tsReadIdx = 0;
    ch->tsWriteIdx = 0;
    ch->bMediaEnd = 0;
    ch->bStreamStart = 0;
    ch->bEndNotice = 0;
    ch->bInputEnded = 0;
    ch->bUserReleaseFrame = open.bUserReleaseFrame;
    // Released before the wake-ups, so the woken tasks need not wait for locks this thread still
    // holds.
    hold.release();
    // The channel's tasks wait for it while it is closed.
    wakeTask(decodeChan, ChannelTask::Download);
    wakeTask(decodeChan, ChannelTask::Frame);
    AI_LOG(VEZLOG_LEVEL_INFO, kLogSource, "decodeChan:%d open success", decodeChan);
    return 0;
}

extern "C" void DspAiDecodeClose(uint32_t decodeChan)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pAiDecodeCtrl:%p", decodeChan,
               static_cast<void*>(pAiDecodeCtrl));
        return;
    }
    closeChannel(*ch);
}

extern "C" void DspAiDecodeBeginClose(uint32_t decodeChan)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pAiDecodeCtrl:%p", decodeChan,
               static_cast<void*>(pAiDecodeCtrl));
        return;
    }
    // Takes no lock, so the caller is not held up by decoding in progress. The mark stays set
    // until closeChannel clears it, so a DspAiDecodeClose has to follow.
    std::atomic_ref<uint32_t>(ch->bClosing).store(1);
    wakeTask(decodeChan, ChannelTask::Download);
}

extern "C" uint32_t DspAiDecodeSetConfig(uint32_t decodeChan, uint32_t configType, void* pBuf, uint32_t bufSize)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error decodeChan:%d,pAiDecodeCtrl:%p", decodeChan,
               static_cast<void*>(pAiDecodeCtrl));
        return AI_DECODE_ERR_PARAM;
    }
    // Keeps settings from changing while another thread holds muOnProcessData, which closing and
    // opening take too.
    MutexHold hold(ch->muOnProcessData);
    switch (configType) {
    case AI_DECODE_CONFIG_RESET:
        resetDecoder(*ch);
        return 0;
    case AI_DECODE_CONFIG_MODE: {
        // 0xFFFFFFFF in the source rate makes the next key frames reconfigure the decoder.
        if (pBuf == nullptr || bufSize < sizeof(uint32_t)) {
            // A missing or short buffer does more than fail: it puts the setting back to its
            // default, here and in the cases below, and the caller gets 0xFFFFFFFF.
            ch->curParam.dstFrmRate = kAnyRate;
            ch->curParam.srcFrmRate = kAnyRate;
            return 0xFFFFFFFFu;
        }
        uint32_t mode = 0;
        std::memcpy(&mode, pBuf, sizeof mode);
        // A mode of 15 changes only the destination rate; 0xFFFFFFFF sets both rates and so forces
        // the reconfiguration. curParam lies in the range cleared at opening, so a mode set before
        // the open is lost.
        ch->curParam.dstFrmRate = mode;
        if (mode == kAnyRate)
            ch->curParam.srcFrmRate = kAnyRate;
        return 0;
    }
    case AI_DECODE_CONFIG_PARAM:
        if (pBuf == nullptr || bufSize < sizeof(AI_DECODE_PARAM)) {
            std::memset(&ch->decodeParam, 0, sizeof ch->decodeParam);
            return 0xFFFFFFFFu;
        }
        // Extra bytes in a larger buffer are ignored. decodeParam and timeoutParam lie outside the
        // range cleared at opening, so they can be set on a closed channel beforehand; closing an
        // open channel zeroes both, also when DspAiDecodeOpen does it to reopen.
        std::memcpy(&ch->decodeParam, pBuf, sizeof ch->decodeParam);
        return 0;
    case AI_DECODE_CONFIG_TIMEOUT:
        if (pBuf == nullptr || bufSize < sizeof(AI_DECODE_TIMEOUT_PARAM)) {
            std::memset(&ch->timeoutParam, 0, sizeof ch->timeoutParam);
            return 0xFFFFFFFFu;
        }
        std::memcpy(&ch->timeoutParam, pBuf, sizeof ch->timeoutParam);
        return 0;
    default:
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d configType %d not supported", decodeChan, configType);
        return 0xFFFFFFFFu;
    }
}
