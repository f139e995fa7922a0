// The lifetime of a channel's video decoder, shared by decode control (open, close) and the
// decoder routine (make, replace): the resource lock and re-check marks, destruction and
// reset of the decoder a channel holds.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

extern "C" {
/* Frees the scale memory and destroys the channel's decoder, if it has one. */
void DspAiVdecDestroy(uint32_t chan);
} // extern "C"

namespace decode {

/* Process-wide locks beside the control block (made by DspAiDecodeInit). */
struct SharedLocks {
    pthread_mutex_t semOnQueDecodeChan;
    pthread_mutex_t semOnVdecResource;
    pthread_mutex_t semOnSoftDec;
};
SharedLocks& sharedLocks();

/* Sets bReCheckRes on every open channel without decoder resource, but the one given
 * (kChanCount: none left out). Takes semOnVdecResource. */
void markChannelsForResourceCheck(uint32_t except);

/* DspAiVdecDestroy for a resolved channel. */
void destroyDecoder(AI_DECODE_CHAN_CTRL& ch);

/* DspVideoDecodeReset on the channel's decoder, if it has one. */
void resetDecoder(AI_DECODE_CHAN_CTRL& ch);

} // namespace decode
