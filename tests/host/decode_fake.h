// Test controls of the decode-control stand-in: what each of its eight channels was asked to
// do, failures to inject, and the delivery of decoded frames and notices to the callback a
// channel was opened with, the way decode control's threads deliver them.
#pragma once

#include <cstdint>

#include "ai_decode.h"

struct DecodeFakeChannel {
    bool taken;
    bool open;
    AI_DECODE_OPEN_PARAM openParam; // pUserData points at the fake's copy
    uint32_t userWord;              // first word of the user data
    uint32_t opens;
    uint32_t closes;
    uint32_t beginCloses;        /* DspAiDecodeBeginClose */
    AI_DECODE_PARAM decodeParam; // last configuration type 3
    uint32_t decodeParamSets;
    AI_DECODE_TIMEOUT_PARAM timeout; // last configuration type 4
    uint32_t timeoutSets;
    uint32_t sends; // DspAiSendDataToDecode
    AI_INPUT_DATA_PACKET lastPacket;
    AI_INPUT_DATA_PARAM lastParam;
    uint32_t mediaInfos;
    uint32_t mediaEnds;
};

struct DecodeFakeRelease {
    int32_t frameIdx;
    uint32_t decodeChan;
};

extern "C" {

void decode_fake_channel(uint32_t decodeChan, DecodeFakeChannel* out);
// Number of DspAiDecodeInit calls.
uint32_t decode_fake_inits(void);
// Makes the named call ("DspAiDecodeOpen", "DspAiSendDataToDecode", ...) return code; 0 clears.
void decode_fake_fail(const char* call, uint32_t code);
// Calls the channel's decode callback with a 72-byte record {dataType, callBackType, retValue,
// frame, 492, param, the channel's user data}; returns retValueBack (or -2 when not open).
int32_t decode_fake_deliver(uint32_t decodeChan, uint32_t callBackType, uint32_t retValue, DSP_VCA_PROC_BUF* frame,
                            AI_INPUT_DATA_PARAM* param);
// While held (1), the next DspAiDecodeBeginClose waits, without the fake's lock, until the
// hold is let go (0): a test stops a close there. The calls waiting there now.
void decode_fake_hold_begin_close(int32_t hold);
uint32_t decode_fake_begin_closes_waiting(void);
// Releases asked for so far; the last one in *last.
uint32_t decode_fake_releases(DecodeFakeRelease* last);
// Back to a fresh process's state: every channel free and closed, no failures, no counts.
void decode_fake_reset(void);

} // extern "C"
