// A decode-channel library that records what decode control asks of it, for tests that look
// at decode control alone. Included by exactly one source of a test program: its
// definitions take the place of the library's for decode control.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "decode_buffer.h"
#include "vdec_wrap.h"

struct DSP_VIDEO_DECODE_HANDLE {
    vDecodeParam param;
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
    std::vector<Input> inputs;
    vDecodeParam lastCreated{};

    void reset()
    {
        std::lock_guard lock(mutex);
        resEnough = 1;
        createResult = 0;
        inputResult = 0;
        creates = destroys = resets = resChecks = releases = 0;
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

int32_t DspVideoDecodeInit(void) { return 0; }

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
    *pVideoHandle = new DSP_VIDEO_DECODE_HANDLE{*pVdecParam};
    return 0;
}

void DspVideoDecodeDestroy(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle)
{
    auto& s = fakevdec::state();
    std::lock_guard lock(s.mutex);
    ++s.destroys;
    delete pDecodeHandle;
}

int32_t DspVideoDecodeInputData(DSP_VIDEO_DECODE_HANDLE* pDecodeHandle, const uint8_t* pStream, uint32_t streamLen,
                                uint32_t timeStamp, uint32_t keyFrameFlag)
{
    const uint32_t freePool = decode::freeInputBuffers();
    auto& s = fakevdec::state();
    std::lock_guard lock(s.mutex);
    s.inputs.push_back({pDecodeHandle->param.videoType, std::vector<uint8_t>(pStream, pStream + streamLen), timeStamp,
                        keyFrameFlag, freePool});
    return s.inputResult;
}

int32_t DspVideoDecodeGetFrame(DSP_VIDEO_DECODE_HANDLE* /*pDecodeHandle*/, DSP_VIDEO_DECODE_FRAME* /*pDecodeFrame*/)
{
    return -1;
}

int32_t DspVideoDecodeReleaseFrame(DSP_VIDEO_DECODE_HANDLE* /*pDecodeHandle*/, DSP_VIDEO_DECODE_FRAME* /*pDecodeFrame*/)
{
    auto& s = fakevdec::state();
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
