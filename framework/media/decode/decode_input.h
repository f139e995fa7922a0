// Input of a decode channel: the host's bytes into the input ring of a bit-stream channel,
// coded pictures into the rings of a picture channel and from there to the decoder.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

extern "C" {
/* Decodes the picture records waiting in the rings of an open picture channel, priority
 * ring first. Runs on the demultiplexing task. */
uint32_t DspAiDecodeGetJpegData(uint32_t chan);
}

namespace decode {
/* DspAiDecodeGetJpegData for a resolved channel. */
uint32_t takePictures(AI_DECODE_CHAN_CTRL& ch);
} // namespace decode
