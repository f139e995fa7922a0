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
/* A video group was handed to the decoder. A decoder made for a lower frame rate than the
 * stream's (the rate an analysis asked for) passes over frames by design: the share of the
 * group's frames that the rate lets it pass over is noted. */
void noteHandedToDecoder(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g);
/* Frames received and not yet decoded, dropped or passed over: on their way, or taken by a
 * decoder that gave no picture for them. */
uint32_t framesUnaccounted(AI_DECODE_CHAN_CTRL& ch);
/* The stream's end has come out of the decoder: the frames it took and gave no picture for are
 * settled, so that received = decoded + dropped + passed over: as many as the decoders' rates
 * let them pass over (noteHandedToDecoder) are counted as passed over, the rest (pictures
 * it could not decode) as dropped and told. On the frame task. */
void dropUndecoded(AI_DECODE_CHAN_CTRL& ch);
/* A frame reached the decoder or the input ended: the run of drops before is told. */
void endDropRun(AI_DECODE_CHAN_CTRL& ch);
/* A picture channel's decoder routine took the decoded picture out of the decoder. */
void countDecoded(AI_DECODE_CHAN_CTRL& ch);
/* frames the decoder held are lost with it (a drain that failed): settled as at the stream's
 * end, those its rate lets it pass over as passed over, the rest dropped for reason. */
void dropHeldFrames(AI_DECODE_CHAN_CTRL& ch, uint32_t frames, const char* reason);
/* A new stream: counts, run and the RTP picture in progress start afresh. */
void resetFrameCounts(AI_DECODE_CHAN_CTRL& ch);

} // namespace decode
