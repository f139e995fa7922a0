/* Which RTP packets belong to a stream's video (internal to streamdemux): those of its video
 * payload type, and those of the source (SSRC) its video came from in another payload type
 * that is neither the audio's nor the private one (a sender that changed its payload type). */
#pragma once

#include "rtp_unpack.h"

namespace streamdemux::rtp {

inline bool isOtherTypeVideo(const RTP_PACKET_HEADER& header, const RTP_UNPACK_FRAME_INFO& frame)
{
    return frame.seqKnown != 0 && header.ssrc == frame.videoSsrc && header.payloadType != frame.videoPT &&
           header.payloadType != frame.audioPT && header.payloadType != RTP_UNPACK_PT_PRIVATE;
}

inline bool isVideoPacket(const RTP_PACKET_HEADER& header, const RTP_UNPACK_FRAME_INFO& frame)
{
    return header.payloadType == frame.videoPT || isOtherTypeVideo(header, frame);
}

} // namespace streamdemux::rtp
