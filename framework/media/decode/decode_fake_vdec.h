// A decode-channel library that records what decode control asks of it, for tests that look
// at decode control alone. Included by exactly one source of a test program: its
// definitions take the place of the library's for decode control.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "decode_buffer.h"
#include "vdec_wrap.h"

struct DSP_VIDEO_DECODE_HANDLE {
    vDecodeParam param;
    std::atomic<bool> destroyed{false};
};

namespace fakevdec {

struct Input {
    uint32_t videoType;
    std::vector<uint8_t> data;
    uint32_t timeStamp;
    uint32_t key;
    uint32_t freePoolBuffers; // pool buffers free while the data was handed over
};

struct State {
    std::mutex mutex;
    uint32_t resEnough = 1;
    int32_t createResult = 0;
    int32_t inputResult = 0;
    uint32_t creates = 0;
    uint32_t destroys = 0;
    uint32_t resets = 0;
    uint32_t resChecks = 0;
    uint32_t releases = 0;
    std::atomic<uint32_t> staleCalls{0};    // releases and polls that met a destroyed decoder
    std::atomic<bool> slowCalls{false};     // releases and polls take a while, as real ones may
    std::atomic<bool> framePerInput{false}; // every input is decoded at once into a frame...
    std::atomic<uint32_t> inputReturnMs{0}; // ...before the input call returns after this long
    std::atomic<uint32_t> decodeMs{0};      // an input takes this long before its frame is out
    std::atomic<uint32_t> pollMs{0};        // a poll looks for a frame this long after it is made...
    std::atomic<uint32_t> emptyPollMs{0};   // ...and answers this much later when it found none
    uint32_t heldBack = 0;                  // frames kept back, as for reordering, until the end
    std::atomic<uint32_t> polls{0};         // calls for a frame, whether one came or not
    uint32_t taken = 0;                     // frames the polls gave out
    uint32_t roomWhenTaken = 0;             // input finds no room until this many frames were taken
    uint32_t noRoomAnswers = 0;
    // A decoder made for a lower rate than its source's keeps that many frames a second, evenly
    // (the first kept), and passes over the rest, as the platform's does.
    std::atomic<bool> keepsOutputRate{false};
    std::optional<uint32_t> rateCredit;
    bool endsStream = true; // the end of the stream drains and is reported...
    bool reportsEnd = true; // ...by VDEC_STREAM_ENDED once the last frame is out
    uint32_t inputEnds = 0;
    bool ended = false;
    std::deque<DSP_VIDEO_DECODE_FRAME> held;
    std::deque<DSP_VIDEO_DECODE_FRAME> ready;
    std::vector<Input> inputs;
    // Destroyed decoders stay readable, so that a late release is counted, not undefined.
    std::vector<std::unique_ptr<DSP_VIDEO_DECODE_HANDLE>> destroyed;
    vDecodeParam lastCreated{};

    void reset()
    {
        std::lock_guard lock(mutex);
        resEnough = 1;
        createResult = 0;
        inputResult = 0;
        creates = destroys = resets = resChecks = releases = 0;
        staleCalls = 0;
        slowCalls = false;
        framePerInput = false;
        keepsOutputRate = false;
        rateCredit.reset();
        inputReturnMs = 0;
        decodeMs = 0;
        pollMs = 0;
        emptyPollMs = 0;
        polls = 0;
        heldBack = 0;
        taken = 0;
        roomWhenTaken = 0;
        noRoomAnswers = 0;
        endsStream = true;
        reportsEnd = true;
        inputEnds = 0;
        ended = false;
        held.clear();
        ready.clear();
        inputs.clear();
        lastCreated = {};
    }
};

inline State& state()
{
    static State s;
    return s;
}

} // namespace fakevdec

extern "C" {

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
    s.destroyed.emplace_back(pDecodeHandle);
}

int32_t DspVideoDecodeInputData(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, const uint8_t* pStream, uint32_t streamLen,
                                uint32_t timeStamp, uint32_t keyFrameFlag)
{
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
        if (s.taken < s.roomWhenTaken) {
            ++s.noRoomAnswers;
            return VDEC_ERR_NO_ROOM;
        }
        s.inputs.push_back({pDecodeHandle->param.videoType, std::vector<uint8_t>(pStream, pStream + streamLen),
                            timeStamp, keyFrameFlag, freePool});
        const vDecodeParam& rate = pDecodeHandle->param;
        bool kept = true;
        if (s.keepsOutputRate && rate.dstFrmRate != 0 && rate.dstFrmRate < rate.srcFrmRate) {
            if (!s.rateCredit)
                s.rateCredit = rate.srcFrmRate - rate.dstFrmRate; // the first is kept
            *s.rateCredit += rate.dstFrmRate;
            kept = *s.rateCredit >= rate.srcFrmRate;
            if (kept)
                *s.rateCredit -= rate.srcFrmRate;
        }
        if (s.framePerInput && kept) {
            static uint8_t planes[64 * 16 * 3 / 2];
            DSP_VIDEO_DECODE_FRAME frame{};
            frame.pVirAddr[0] = planes;
            frame.pVirAddr[1] = planes + 64 * 16;
            frame.pVirAddr[2] = planes + 64 * 16 * 5 / 4;
            frame.width = frame.stride = 64;
            frame.height = 16;
            frame.timeStamp = timeStamp;
            s.held.push_back(frame);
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
    return s.inputResult;
}

int32_t DspVideoDecodeInputEnd(DSP_VIDEO_DECODE_HANDLE* /*pDecodeHandle*/)
{
    auto& s = fakevdec::state();
    std::lock_guard lock(s.mutex);
    ++s.inputEnds;
    if (!s.endsStream)
        return -1;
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
