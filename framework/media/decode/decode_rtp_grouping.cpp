// Frame grouping for RTP streams: the RTP unpacker's frame callback. Audio packets go to the
// channel's audio stock, video packets to the frame builder of the stream type once the picture
// they belong to is followed (decode_rtp_pictures.cpp).
#include "decode_drops.h"
#include "decode_rtp.h"
#include "vezlog.h"

using namespace decode;
using namespace decode::rtp;

namespace {

constexpr const char* kOtherPayloadType = "its packets came in a payload type other than the media head's";
constexpr const char* kPayloadNotRead =
    "a packet of it came in a form that is not read (an H.265 PACI packet, an H.264 or H.265 payload that does not "
    "hold or overflows the picture's buffer, RTP/JPEG of a type not read or whose headers do not hold)";

// A packet of the video's source in a payload type other than the media head's (a sender that
// changed it): nothing of it is grouped, and its picture is counted as dropped.
void handleOtherTypeVideo(RtpCall& c)
{
    RTP_UNPACK_FRAME_INFO& f = c.f;
    if (f.payloadTypeChanged != 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kRtpLogSource,
               "chan %u video now comes in RTP payload type %u, not the media head's %u: its pictures are dropped",
               c.chan, f.payloadType, f.videoPT);
    followPicture(c, f.errCode == RTP_UNPACK_E_LOST);
    damagePicture(c, kOtherPayloadType);
    if (f.marker != 0)
        finishPicture(c);
    f.is_new_frame = 1;
}

void handleVideo(RtpCall& c)
{
    RTP_UNPACK_FRAME_INFO& f = c.f;
    DEC_GROUP_HEAD& g = c.g;
    if (f.payloadTypeChanged != 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kRtpLogSource, "chan %u video comes in the media head's RTP payload type %u again",
               c.chan, f.payloadType);
    followPicture(c, f.errCode == RTP_UNPACK_E_LOST);
    if (f.payloadState == RTP_PAYLOAD_REFUSED)
        damagePicture(c, kPayloadNotRead);
    const AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (p.damaged != 0 || p.finished != 0) {
        // Nothing more of it is grouped.
        if (f.marker != 0)
            finishPicture(c);
        f.is_new_frame = 1;
        return;
    }
    if (g.nalu_number < DEC_GROUP_COUNT_BIAS || unitIndex(g) >= DEC_GROUP_MAX_NALU)
        g.nalu_number = DEC_GROUP_COUNT_BIAS;
    if (f.timeStamp != f.lastTs)
        f.is_new_frame = 1;
    switch (f.streamType) {
    case RTP_STREAM_H264:
        buildH264(c);
        break;
    case RTP_STREAM_SVAC:
        buildSvac(c);
        break;
    case RTP_STREAM_H265:
        buildHevc(c);
        break;
    case RTP_STREAM_MPEG4:
        buildMpeg4(c);
        break;
    case RTP_STREAM_MPEG2:
        (void)DspAiRtpVideoMakeMPEG2(&g, &f);
        break;
    default:
        (void)DspAiRtpVideoMakeMJPEG(&g, &f);
        break;
    }
}

// A packet in a payload type that is neither the video's nor the audio's: counted, unless it is
// the recorder's private information, carries nothing (a probe, a keep-alive) or is of the video's
// source (the demultiplexer counts those).
void leaveOutOfType(AI_DECODE_CHAN_CTRL& ch, const RTP_UNPACK_FRAME_INFO& f)
{
    if (f.payloadType == RTP_UNPACK_PT_PRIVATE || f.payloadState == RTP_PAYLOAD_NONE ||
        (f.seqKnown != 0 && f.ssrc == f.videoSsrc))
        return;
    AI_DECODE_RTP_LEFT_OUT& left = ch.rtpLeftOut;
    if (left.packets == 0)
        left.firstType = f.payloadType;
    if (left.packets != UINT32_MAX)
        ++left.packets;
}

} // namespace

extern "C" int32_t DspAiRtpFrameCallBack(void* pFrameInfo, void* pUserArg)
{
    auto* frame = static_cast<RTP_UNPACK_FRAME_INFO*>(pFrameInfo);
    auto* group = static_cast<DEC_GROUP_HEAD*>(pUserArg);
    if (frame == nullptr || group == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "param failed!!:%p--%p", pFrameInfo, pUserArg);
        return 0;
    }
    const bool audio = frame->payloadType == frame->audioPT;
    const bool otherType = !audio && frame->payloadType != frame->videoPT && frame->otherTypeVideo == 0;
    AI_DECODE_CHAN_CTRL* ch = channelOf(*frame);
    if (ch == nullptr) {
        if (!otherType)
            AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, chan %d, param %p, pGroup %p", frame->chan,
                   pFrameInfo, pUserArg);
        return 0;
    }
    if (otherType) {
        leaveOutOfType(*ch, *frame);
        return 0;
    }
    // Nothing more of the stream of a channel being closed is grouped for the decoder.
    if (closing(*ch))
        return 0;
    if (audio) {
        handleAudio(*ch, *frame, *group);
        return 0;
    }
    RtpCall c{frame->chan, *ch, *frame, *group};
    if (frame->payloadState == RTP_PAYLOAD_NONE)
        keepPlace(c, frame->errCode == RTP_UNPACK_E_LOST); // a probe or keep-alive: no part of a picture
    else if (frame->otherTypeVideo != 0)
        handleOtherTypeVideo(c);
    else
        handleVideo(c);
    return 0;
}
