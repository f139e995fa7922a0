// The media road in front of the decode buffer: the media head that sets up a stream, the
// demultiplexer rounds over the input ring and the frame callbacks that turn demultiplexed
// frames into frame groups.
#pragma once

#include <cstdint>

#include "libdemux.h"
#include "decode_ctrl.h"

namespace decode {

/* What a media head selects for the channel. */
struct StreamSetup {
    uint32_t streamType; /* 0 none: the input stays in the ring */
    AI_DECODE_STREAM_PARAM param;
};

/* The stream type and stream parameters of a media head (codes it does not know map to 0).
 * Returns 0. */
uint32_t mapMediaHead(const VEZ_MEDIAINFO& head, StreamSetup& out);
/* Resets the channel's demultiplexers for a new stream with its stream parameters; a
 * failure is logged. Returns 0. */
uint32_t resetDemultiplexers(AI_DECODE_CHAN_CTRL& ch);
/* One round of the demultiplexer over the input ring of an open bit-stream channel, with
 * muOnDownloadDecStream held. Returns 0; failures are logged. */
uint32_t demuxInputRound(AI_DECODE_CHAN_CTRL& ch);
/* Completes and publishes the program-stream video group being collected, if it has data:
 * at the end of a stream no further frame comes to close it. */
void finishPsGroup(AI_DECODE_CHAN_CTRL& ch);
/* The end of an RTP stream: the video packets the unpacker held back behind a gap are grouped,
 * a group still open (its end was lost) is given up, and the last picture is counted as
 * dropped if no group brought it into the decode buffer. */
void finishRtpStream(AI_DECODE_CHAN_CTRL& ch);

} // namespace decode

extern "C" {
/* Frame callbacks of the program-stream demultiplexer and the RTP unpacker. */
int32_t DspAiPsFrameCallBack(PSDEMUX_FRAME_INFO* pFrame);
int32_t DspAiRtpFrameCallBack(void* pFrameInfo, void* pUserArg);
}
