// What becomes of a stream's video frames in decode control, counted for the host's status
// (DspAiDecodeGetStreamStatus): frames received (in the groups that reach the decoder
// routine, or are given up before), frames taken out of the decoder (counted by the frame task, see
// decode_handoff.h, and for a picture channel by its decoder routine), and frames dropped on the
// way. A stream's counts run from its media head; a picture channel's, which has none, from the
// channel's open.
//
// Every dropped frame is logged with its reason: the first of a run of drops for one reason
// at once, the rest of the run in one line when it ends (a frame reaches the decoder, another
// reason begins, or the stream's input ends). The counts and the run belong to the stream:
// a media head starts them afresh. The dropping side is the demultiplexing task.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"

namespace decode {

/* Frames in a video group (one for a key frame, up to three for a non-key group). */
uint32_t framesOf(const DEC_GROUP_HEAD& g);

/* A video group reaches the decoder routine. */
void countReceived(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g);
/* The frames of g, received, are dropped for reason (a phrase: "no room in the decoder", ...). */
void dropFrames(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, const char* reason);
/* The frames of a group that never reaches the decoder routine (given up while it was written
 * or read): received and dropped. */
void receiveAndDrop(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g, const char* reason);
/* Whether the decoder passes over frames by design: it decodes for a lower rate than the
 * stream's (the rate a plugin asked for), so frames it took give no picture. */
bool decoderPassesOverFrames(const AI_DECODE_CHAN_CTRL& ch);
/* The stream's end has come out of the decoder: the frames it took and gave no picture for (a
 * picture it could not decode) are counted as dropped and told, so that every frame received
 * is decoded or dropped; not when the decoder passes over frames by design. On the frame task. */
void dropUndecoded(AI_DECODE_CHAN_CTRL& ch);
/* A frame reached the decoder or the input ended: the run of drops before is told. */
void endDropRun(AI_DECODE_CHAN_CTRL& ch);
/* A picture channel's decoder routine took the decoded picture out of the decoder. */
void countDecoded(AI_DECODE_CHAN_CTRL& ch);
/* frames the decoder held are lost with it (a drain that failed): counted as dropped, unless
 * the decoder passes over frames by design (then how many it held is not known). */
void dropHeldFrames(AI_DECODE_CHAN_CTRL& ch, uint32_t frames, const char* reason);
/* A new stream: counts, run and the RTP picture in progress start afresh. */
void resetFrameCounts(AI_DECODE_CHAN_CTRL& ch);

} // namespace decode
