// Feeding frame groups to a channel's video decoder, and the size of the decoded frames.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

extern "C" {

/* Feeds one group to the channel's decoder, making, replacing or reconfiguring it at key
 * frames: 0, 0x5000000, 0x5000087 (no decoder resource), 0x5000088 (interlaced), a
 * creation failure, or on a picture channel the failing frame fetch. Runs on the
 * demultiplexing task. */
uint32_t DspAiDecodeVideoGroup(uint32_t chan, DEC_GROUP_HEAD* pGroup, AI_DECODE_INPUT* pInput);
/* Destination size of the decoded frames for the picture size in pVdecParam: 0, 0x5000000,
 * 0x5000082. Writes dstWidth, dstHeight, the output rectangle and the channel's video
 * rectangle. */
uint32_t DspAiVdecGetDstRes(uint32_t chan, vDecodeParam* pVdecParam);

} // extern "C"

namespace decode {

/* DspAiDecodeVideoGroup for a resolved channel. */
uint32_t decodeVideoGroup(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& group, const AI_DECODE_INPUT& input);

/* DspAiVdecGetDstRes for a resolved channel (pVdecParam not null). */
uint32_t dstResFor(AI_DECODE_CHAN_CTRL& ch, vDecodeParam* pVdecParam);
/* The same for a picture of its own size (the coded size less its crop window) inside the
 * coded size that pVdecParam keeps for the decoder. */
uint32_t dstResForPicture(AI_DECODE_CHAN_CTRL& ch, vDecodeParam* pVdecParam, uint32_t pictureWidth,
                          uint32_t pictureHeight);

struct PictureSize {
    uint32_t width;
    uint32_t height;
};
/* The picture's own size in a group: its coded size less the crop window its parameter
 * set gives (the decoded picture starts at the top left of the coded one). */
PictureSize pictureSizeOf(const DEC_GROUP_HEAD& group);

struct DstSize {
    uint32_t width;
    uint32_t height;
    DSP_VCA_RECT_U rect; /* where the picture lies in the frame */
};

/* The destination for a picture of width x height under the channel's decode parameters:
 * 0, 0x5000000 (no picture size) or 0x5000082 (above maxSupport). */
uint32_t computeDstSize(uint32_t width, uint32_t height, const AI_DECODE_PARAM& param, DstSize& out);

} // namespace decode
