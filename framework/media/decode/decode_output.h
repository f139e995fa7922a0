// Decoded frames and notices leaving decode control through the channel's decode callback.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

extern "C" {

/* Builds the frame record (a notice when retValue is nonzero or pFrame null) and calls the
 * channel's callback. Returns the callback's verdict (0 without a callback), 0xFFFFFFFF for
 * a bad channel. */
uint32_t DspAiDecodeOutputFrame(uint32_t chan, uint32_t retValue, AI_DECODE_TS_ENTRY* pEntry,
                                DSP_VIDEO_DECODE_FRAME* pFrame, AI_INPUT_DATA_PARAM* pParam);
/* Wall-clock time of a group from its abs_time and time_ms. */
void DspAiDecodeGetGlobalTime(uint32_t chan, DSP_VCA_DATE_TIME* pOut, DEC_GROUP_HEAD* pGroup);

} // extern "C"

namespace decode {

/* The planes and words of one decoded picture as the frame record carries them. */
struct DecodedPicture {
    void* phy[3];
    void* vir[3];
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t timeStamp;
    int32_t frameIdx;
    uint32_t platWord0;
    uint32_t platWord1;
    uint32_t layout;      // DSP_VCA_LAYOUT the planes are in
    uint32_t bVideoRange; // 1: video-range levels
};

DecodedPicture pictureOf(const DSP_VIDEO_DECODE_FRAME& frame);

/* DspAiDecodeOutputFrame for a resolved channel. */
uint32_t outputFrame(AI_DECODE_CHAN_CTRL& ch, uint32_t retValue, const AI_DECODE_TS_ENTRY* pEntry,
                     const DSP_VIDEO_DECODE_FRAME* pFrame, AI_INPUT_DATA_PARAM* pParam);
/* The same for a picture that is not (or no longer) a decoder frame. */
uint32_t outputRecord(AI_DECODE_CHAN_CTRL& ch, uint32_t retValue, const AI_DECODE_TS_ENTRY* pEntry,
                      const DecodedPicture* pPicture, AI_INPUT_DATA_PARAM* pParam);

/* Unpacks a packed abs_time and adds time_ms; streamType 4 selects the program-stream
 * packing, any other the bit fields. */
DSP_VCA_DATE_TIME globalTimeOf(uint32_t streamType, uint32_t absTime, uint32_t timeMs);

} // namespace decode
