// The recording decode-channel library (decode_fake_vdec.h), in place of the real one.
#include "../decode_fake_vdec.h"

extern "C" {

// Answers the decoder calls from settings in the shared fakevdec::state() and records there what
// it was called with. An accepted input can make a picture that waits in held, moves on to ready
// and leaves through DspVideoDecodeGetFrame; DspVideoDecodeInputEnd moves the rest over. Queues
// and counters belong to that state and not to a handle, so decoders share them. The configured
// delays are slept without s.mutex, which leaves other threads free to call in meanwhile.
int32_t DspVideoDecodeInit(void)
{
    return 0;
}

int32_t DspVideoResEnough(const vDecodeParam* /*pVdecParam*/, uint32_t* pVdecStatus)
{
    auto& s = fakevdec::state();
    std::lock_guard lock(s.mutex);
    ++s.resChecks;
    *pVdecStatus = s.resEnough;
    return 0;
}

int32_t DspVideoDecodeCreate(const vDecodeParam* pVdecParam, DSP_VIDEO_DECODE_HANDLE** pVideoHandle)
{
    auto& s = fakevdec::state();
    std::lock_guard lock(s.mutex);
    ++s.creates;
    s.lastCreated = *pVdecParam;
    // A refused create is still counted and its parameters kept.
    if (s.createResult != 0) {
        *pVideoHandle = nullptr;
        return s.createResult;
    }
    *pVideoHandle = new DSP_VIDEO_DECODE_HANDLE{*pVdecParam, false};
    return 0;
}

void DspVideoDecodeDestroy(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle)
{
    auto& s = fakevdec::state();
    std::lock_guard lock(s.mutex);
    ++s.destroys;
    pDecodeHandle->destroyed = true;
    // The handle is kept, not deleted here, so that a late DspVideoDecodeGetFrame or
    // DspVideoDecodeReleaseFrame can still read destroyed and be counted in staleCalls.
    s.destroyed.emplace_back(pDecodeHandle);
}

int32_t DspVideoDecodeInputData(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, const uint8_t* pStream, uint32_t streamLen,
                                uint32_t timeStamp, uint32_t keyFrameFlag)
{
    // Sampled before any sleep or lock, so the record shows the pool as it was on entry.
    const uint32_t freePool = decode::freeInputBuffers();
    auto& s = fakevdec::state();
    if (s.framePerInput && pDecodeHandle->param.videoType == VDEC_VIDEO_TYPE_JPEG) {
        // A JPEG decoder holds one picture: the next is decoded over one not taken.
        std::lock_guard lock(s.mutex);
        s.ready.clear();
    }
    if (s.decodeMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.decodeMs));
    {
        std::lock_guard lock(s.mutex);
        // With roomWhenTaken 2, inputs are refused until two frames have been taken. A refused
        // input leaves no record and no picture, so a retried one appears once in inputs.
        if (s.taken < s.roomWhenTaken) {
            ++s.noRoomAnswers;
            return VDEC_ERR_NO_ROOM;
        }
        s.inputs.push_back({pDecodeHandle->param.videoType, std::vector<uint8_t>(pStream, pStream + streamLen),
                            timeStamp, keyFrameFlag, freePool});
        const vDecodeParam& rate = pDecodeHandle->param;
        bool kept = true;
        // Each input earns dstFrmRate and a kept picture costs srcFrmRate. From 25 to 10 the
        // credit starts at 15: picture 1 reaches 25 and is kept, 2 and 3 reach 10 and 20 and are
        // dropped, 4 reaches 30 and is kept with 5 left over.
        if (s.keepsOutputRate && rate.dstFrmRate != 0 && rate.dstFrmRate < rate.srcFrmRate) {
            if (!s.rateCredit)
                s.rateCredit = rate.srcFrmRate - rate.dstFrmRate; // the first is kept
            *s.rateCredit += rate.dstFrmRate;
            kept = *s.rateCredit >= rate.srcFrmRate;
            if (kept)
                *s.rateCredit -= rate.srcFrmRate;
        }
        if (s.framePerInput && kept) {
            // One static 4:2:0 picture serves every frame, so its pointers stay valid after
            // release: 1024 bytes of luma, then chroma planes at 1024 and 1280. Frames differ only
            // in their time stamp.
            static uint8_t planes[64 * 16 * 3 / 2];
            DSP_VIDEO_DECODE_FRAME frame{};
            frame.pVirAddr[0] = planes;
            frame.pVirAddr[1] = planes + 64 * 16;
            frame.pVirAddr[2] = planes + 64 * 16 * 5 / 4;
            frame.width = frame.stride = 64;
            frame.height = 16;
            frame.timeStamp = timeStamp;
            s.held.push_back(frame);
            // With heldBack 2, the third input lets the first picture out.
            while (s.held.size() > s.heldBack) {
                s.ready.push_back(s.held.front());
                s.held.pop_front();
            }
        }
        s.ended = false;
    }
    if (s.inputReturnMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.inputReturnMs));
    std::lock_guard lock(s.mutex);
    // Even a failing inputResult comes after the input was recorded and its picture queued.
    return s.inputResult;
}

int32_t DspVideoDecodeInputEnd(DSP_VIDEO_DECODE_HANDLE* /*pDecodeHandle*/)
{
    auto& s = fakevdec::state();
    std::lock_guard lock(s.mutex);
    ++s.inputEnds;
    if (!s.endsStream)
        return -1;
    // Flushed and marked ended under one lock, so no poll can see the end ahead of the held
    // pictures.
    s.ready.insert(s.ready.end(), s.held.begin(), s.held.end());
    s.held.clear();
    s.ended = true;
    return 0;
}

int32_t DspVideoDecodeGetFrame(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, DSP_VIDEO_DECODE_FRAME* pDecodeFrame)
{
    auto& s = fakevdec::state();
    if (s.slowCalls)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s.pollMs != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(s.pollMs));
    if (pDecodeHandle->destroyed)
        ++s.staleCalls;
    ++s.polls;
    std::unique_lock lock(s.mutex);
    if (s.ready.empty()) {
        // The end is reported only once ready is empty; until then an empty poll gives -1.
        const int32_t answer = s.ended && s.reportsEnd ? VDEC_STREAM_ENDED : -1;
        lock.unlock();
        if (s.emptyPollMs != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(s.emptyPollMs));
        return answer;
    }
    *pDecodeFrame = s.ready.front();
    s.ready.pop_front();
    ++s.taken;
    return 0;
}

int32_t DspVideoDecodeReleaseFrame(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, DSP_VIDEO_DECODE_FRAME* /*pDecodeFrame*/)
{
    auto& s = fakevdec::state();
    if (s.slowCalls)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (pDecodeHandle->destroyed)
        ++s.staleCalls;
    std::lock_guard lock(s.mutex);
    ++s.releases;
    return 0;
}

int32_t DspVideoDecodeConfig(DSP_VIDEO_DECODE_HANDLE* /*pDecodeHandle*/, const vDecodeParam* /*pVdecParam*/)
{
    return 0;
}

void DspVideoDecodeReset(DSP_VIDEO_DECODE_HANDLE* /*pDecodeHandle*/)
{
    auto& s = fakevdec::state();
    std::lock_guard lock(s.mutex);
    ++s.resets;
}

} // extern "C"
