// The pictures of an RTP stream, each the run of video packets of one RTP time stamp: every
// picture the input held reaches the decoder in a group or is counted as dropped, once, with
// its reason and its own frame number, so that the numbers of the pictures after it stay the
// stream's own. A group of the picture that is closed into the decode buffer is counted where
// it goes (the reader and the decoder routine); a picture that none brought there (its first
// packets lost, every piece of it refused, its group given up) is counted when the next
// picture begins or the stream ends. A group still open then is counted where it ends. After a
// key picture that is dropped so, the pictures up to the next key group are dropped too: the
// decoder would make nothing sound of them.
#include <span>

#include "decode_drops.h"
#include "decode_media.h"
#include "decode_rtp.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

constexpr const char* kUngrouped = "nothing of it could be grouped (see the lines before)";

// Whether the packet holds a piece of what only a key picture holds (an IDR or IRAP slice, a
// sequence parameter set), whatever piece of it: read from the packet's payload header, so
// that a key picture whose first packets were lost is still known as one.
bool keyPiece(const RTP_UNPACK_FRAME_INFO& f)
{
    RTP_PACKET_HEADER header{};
    if (RtpUnpack_ReadHeader(f.pkt, f.pktLen, 1, &header) != RTP_HEADER_OK || header.payloadLen < 4)
        return false;
    const std::span<const uint8_t> payload(f.pkt + header.payloadOffset, static_cast<size_t>(header.payloadLen));
    if (f.streamType == RTP_STREAM_H264) {
        // A fragment tells its unit's type in its second byte, an aggregation packet (STAP-A)
        // its first unit's behind the unit's length.
        constexpr uint8_t kAggregate = 24, kFragment = 28, kIdr = 5, kSps = 7;
        const uint8_t own = payload[0] & 0x1F;
        const uint8_t type = own == kFragment ? payload[1] & 0x1F : own == kAggregate ? payload[3] & 0x1F : own;
        return type == kIdr || type == kSps;
    }
    if (f.streamType == RTP_STREAM_H265) {
        constexpr uint8_t kFragment = 49, kIrapFirst = 16, kIrapLast = 21, kVps = 32, kSps = 33;
        const uint8_t own = (payload[0] >> 1) & 0x3F;
        const uint8_t type = own == kFragment ? payload[2] & 0x3F : own;
        return (type >= kIrapFirst && type <= kIrapLast) || type == kVps || type == kSps;
    }
    return false;
}

// The open group is the picture's own (a picture's groups share its number).
bool isPictureGroup(const AI_DECODE_RTP_PICTURE& p, const DEC_GROUP_HEAD& g)
{
    return p.open != 0 && p.numbered != 0 && g.frame_num == p.frameNum;
}

// A group that begins a key picture: a key group, or the group of a picture that holds a key
// picture's own units (an H.265 random access picture without parameter sets in front).
bool keyGroup(const AI_DECODE_RTP_PICTURE& p, const DEC_GROUP_HEAD& g)
{
    return g.pic_mode == DEC_PIC_MODE_KEY || (isPictureGroup(p, g) && p.key != 0);
}

// Counts the picture in progress as dropped when no group brought it into the decode buffer,
// under its own frame number (taken now if no group took it).
void endPicture(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f)
{
    AI_DECODE_RTP_PICTURE& p = ch.rtpPicture;
    const DEC_GROUP_HEAD& g = ch.curGroup;
    const bool groupWaits = isPictureGroup(p, g) && groupOpen(g) && headerWritten(ch, g);
    if (p.open != 0 && p.hadData != 0 && p.published == 0 && !groupWaits) {
        DEC_GROUP_HEAD picture{};
        picture.frame_num = p.numbered != 0 ? p.frameNum : DEC_GROUP_COUNT_BIAS + f.frameNo++;
        picture.frame_count = DEC_GROUP_COUNT_BIAS + 1;
        receiveAndDrop(ch, picture, p.dropReason != nullptr ? p.dropReason : kUngrouped);
        if (p.key != 0 || (isPictureGroup(p, g) && g.pic_mode == DEC_PIC_MODE_KEY))
            ch.rtpKeyLost = 1;
    }
    p = {};
}

} // namespace

void followPicture(RtpCall& c, bool lossBefore)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (p.open == 0 || p.timeStamp != c.f.timeStamp) {
        endPicture(c.ch, c.f);
        p.open = 1;
        p.timeStamp = c.f.timeStamp;
    }
    p.hadData |= c.f.dataLen != 0 ? 1 : 0;
    p.key |= keyPiece(c.f) ? 1 : 0;
    // The packets lost just before this one may have been this picture's first.
    if (lossBefore)
        notePictureLoss(c.ch, kLostPackets);
}

void notePictureLoss(AI_DECODE_CHAN_CTRL& ch, const char* reason)
{
    if (ch.rtpPicture.dropReason == nullptr)
        ch.rtpPicture.dropReason = reason;
}

uint32_t pictureNumber(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f)
{
    AI_DECODE_RTP_PICTURE& p = ch.rtpPicture;
    if (p.open == 0)
        return DEC_GROUP_COUNT_BIAS + f.frameNo++;
    if (p.numbered == 0) {
        p.numbered = 1;
        p.frameNum = DEC_GROUP_COUNT_BIAS + f.frameNo++;
    }
    return p.frameNum;
}

void notePicturePublished(RtpCall& c)
{
    if (isPictureGroup(c.ch.rtpPicture, c.g))
        c.ch.rtpPicture.published = 1;
    if (keyGroup(c.ch.rtpPicture, c.g))
        c.ch.rtpKeyLost = 0;
}

bool waitsForKeyFrame(RtpCall& c)
{
    if (c.ch.rtpKeyLost == 0 || keyGroup(c.ch.rtpPicture, c.g))
        return false;
    givePictureUp(c, "waiting for a key frame after a lost one");
    return true;
}

void givePictureUp(RtpCall& c, const char* reason)
{
    if (isPictureGroup(c.ch.rtpPicture, c.g)) {
        notePictureLoss(c.ch, reason); // counted when the picture ends, unless another group brings it in
    } else if (headerWritten(c.ch, c.g) && c.g.group_state == DEC_GROUP_STATE_OPEN) {
        receiveAndDrop(c.ch, c.g, reason); // the group of a picture that ended: it waited for this
        if (c.g.pic_mode == DEC_PIC_MODE_KEY)
            c.ch.rtpKeyLost = 1;
    }
    discardGroup(c);
}

void endStream(RtpCall& c)
{
    if (groupOpen(c.g))
        givePictureUp(c, "its end was lost");
    endPicture(c.ch, c.f);
}

} // namespace decode::rtp

namespace decode {

void finishRtpStream(AI_DECODE_CHAN_CTRL& ch)
{
    auto* unpacker = static_cast<RTP_UNPACK_CTX*>(ch.rtpDemux);
    if (unpacker == nullptr)
        return;
    (void)LibDemux_RtpFlush(ch.rtpDemux, &ch.curGroup);
    rtp::RtpCall c{chanNumber(ch), ch, unpacker->frame, ch.curGroup};
    rtp::endStream(c);
}

} // namespace decode
