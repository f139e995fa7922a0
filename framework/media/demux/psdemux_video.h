/* Frame classification of video PES payloads for the program-stream demultiplexer
 * (internal to streamdemux). */
#ifndef PSDEMUX_VIDEO_H
#define PSDEMUX_VIDEO_H

#include <cstddef>

#include "demux_bytes.h"
#include "psdemux.h"

namespace streamdemux {

/* One elementary PES packet as the demultiplexer has read it. */
struct PesPacket {
    Bytes bytes;          /* the whole packet, start code first */
    size_t headerDataLen; /* PES_header_data_length */
    bool hasPts;
    size_t payloadOff; /* first payload byte in bytes */
    size_t payloadLen;
};

/* Updates the held frame type and the new-frame flag of ctx.frame from the payload of a
 * video packet, by the video stream type of the last map. For SVAC the payload handed over
 * may start later (payloadOff and payloadLen move). */
void classifyVideoPayload(PSDEMUX_CONTEXT& ctx, PesPacket& pes);

} // namespace streamdemux

#endif /* PSDEMUX_VIDEO_H */
