// A decode-channel library that records what decode control asks of it, for tests that look
// at decode control alone. Its definitions (testing/decode_fake_vdec.cpp) take the place of the
// library's for decode control: the tests that include this header make a program of their own
// (inputdecode_stand_in_tests), which compiles them in.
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
