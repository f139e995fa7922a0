// The pictures of an RTP stream, each the run of video packets of one RTP time stamp: every
// picture the input held reaches the decoder in a group or is counted as dropped, once, with
// its reason and its own frame number, so that the numbers of the pictures after it stay the
// stream's own. A group of the picture that is closed into the decode buffer is counted where
// it goes (the reader and the decoder routine); a picture that none brought there (its first
// packets lost, every piece of it refused, its group given up) is counted when the next
// picture begins or the stream ends. A group still open then is counted where it ends. A
// picture that lost a packet is damaged: no group of it goes to the decoder, however its units
// were grouped (a picture of several slices may open a group at each). Pictures that a gap in
// the sequence numbers took whole are counted where the gap ends, under their own numbers: the
// time-stamp step between two pictures in a row tells how many the gap held. After a key
// picture that is dropped, the pictures up to the next key group are dropped too: the decoder
// would make nothing sound of them. A picture lost whole is taken as a key picture unless the
// key interval the stream has shown says the next key picture is not due yet.
#include <algorithm>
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

// A key picture came (whole or in part) under frame number num: the interval from the key
// picture before it is the stream's key interval.
void noteKeySeen(AI_DECODE_RTP_CADENCE& k, uint32_t num)
{
    if (k.keyKnown != 0 && num > k.keyNum)
        k.keyInterval = num - k.keyNum;
    k.keyKnown = 1;
    k.keyNum = num;
}

// Whether a picture lost whole under frame number num is taken as a key picture: unless the
// stream has shown its key interval and the next key picture is not due before num. One so
// taken moves the point from which the next one is due (it teaches no interval).
bool takeLostAsKey(AI_DECODE_RTP_CADENCE& k, uint32_t num)
{
    if (k.keyKnown == 0 || k.keyInterval == 0)
        return true;
    if (num - k.keyNum < k.keyInterval)
        return false;
    k.keyNum = num;
    return true;
}

// Counts the picture in progress as dropped when no group brought it into the decode buffer,
// under its own frame number (taken now if no group took it).
void endPicture(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f)
{
    AI_DECODE_RTP_PICTURE& p = ch.rtpPicture;
    const DEC_GROUP_HEAD& g = ch.curGroup;
    const bool groupWaits = isPictureGroup(p, g) && groupOpen(g) && headerWritten(ch, g);
    const bool key = p.key != 0 || (isPictureGroup(p, g) && g.pic_mode == DEC_PIC_MODE_KEY);
    if (p.open != 0 && p.hadData != 0 && p.published == 0 && !groupWaits) {
        DEC_GROUP_HEAD picture{};
        if (p.numbered == 0) {
            p.numbered = 1;
            p.frameNum = DEC_GROUP_COUNT_BIAS + f.frameNo++;
        }
        picture.frame_num = p.frameNum;
        picture.frame_count = DEC_GROUP_COUNT_BIAS + 1;
        receiveAndDrop(ch, picture, p.dropReason != nullptr ? p.dropReason : kUngrouped);
        if (key)
            ch.rtpKeyLost = 1;
    }
    if (key && p.numbered != 0)
        noteKeySeen(ch.rtpCadence, p.frameNum);
    p = {};
}

// What the packet's output tells of its place in its picture.
enum class Place { First, Later, Unknown };

// Whether the packet begins its picture: the first fragment of an RTP/JPEG picture (its
// rebuilt header), or an H.264 or H.265 unit that goes before a picture's slices or is its
// first slice (first_mb_in_slice 0, first_slice_segment_in_pic_flag set). Another slice, or a
// further fragment of a unit, comes later in its picture. Other streams are not read so.
Place placeInPicture(const RTP_UNPACK_FRAME_INFO& f)
{
    const Bytes out = f.data != nullptr ? Bytes(f.data, f.dataLen) : Bytes{};
    if (f.streamType == RTP_STREAM_MJPEG)
        return out.size() >= 3 && out[0] == 0xFF && out[1] == 0xD8 && out[2] == 0xFF ? Place::First : Place::Later;
    if (f.streamType != RTP_STREAM_H264 && f.streamType != RTP_STREAM_H265)
        return Place::Unknown;
    // The slice header's first bit lies behind the start code and the NAL header (one byte in
    // H.264, two in H.265).
    const size_t sliceBit = f.streamType == RTP_STREAM_H264 ? 5 : 6;
    if (!startsWith4ByteStartCode(out) || out.size() <= 4)
        return Place::Later;
    const bool firstBit = out.size() > sliceBit && (out[sliceBit] & 0x80) != 0;
    if (f.streamType == RTP_STREAM_H264) {
        constexpr uint8_t kSlice = 1, kIdr = 5, kSei = 6, kAud = 9;
        const uint8_t type = out[4] & 0x1F;
        if (type == kSlice || type == kIdr)
            return firstBit ? Place::First : Place::Later; // first_mb_in_slice: ue(v) 0 is a lone 1 bit
        return type >= kSei && type <= kAud ? Place::First : Place::Later;
    }
    constexpr uint8_t kLastVcl = 31, kVps = 32, kAud = 35, kPrefixSei = 39;
    const uint8_t type = (out[4] >> 1) & 0x3F;
    if (type <= kLastVcl)
        return firstBit ? Place::First : Place::Later;
    return (type >= kVps && type <= kAud) || type == kPrefixSei ? Place::First : Place::Later;
}

// Whether the packet's output begins with an H.264 or H.265 access-unit delimiter.
bool leadsWithDelimiter(const RTP_UNPACK_FRAME_INFO& f)
{
    constexpr uint8_t kH264Aud = 9, kH265Aud = 35;
    const Bytes out = f.data != nullptr ? Bytes(f.data, f.dataLen) : Bytes{};
    if (!startsWith4ByteStartCode(out) || out.size() <= 4)
        return false;
    return f.streamType == RTP_STREAM_H264   ? (out[4] & 0x1F) == kH264Aud
           : f.streamType == RTP_STREAM_H265 ? ((out[4] >> 1) & 0x3F) == kH265Aud
                                             : false;
}

// How many pictures a gap in the sequence numbers ending before this packet, the first of a
// new picture, took whole: the time-stamp step between pictures in a row tells it; in a stream
// whose time stamps go back now and then (pictures sent out of display order, B-frames) the
// packets the gap held, over the packets a picture has taken on average, and at least one when
// the gap ran from one picture's end to another's start (in a stream whose pictures begin with
// a delimiter, only a delimiter starts one); before either is known, or across a jump of the
// sender's clock (more than kLostSpanMax), that one. Never more than the packets the gap held
// that belonged to no picture seen.
uint32_t picturesLostWhole(const AI_DECODE_RTP_CADENCE& k, const RTP_UNPACK_FRAME_INFO& f, Place place)
{
    constexpr int32_t kLostSpanMax = 10 * 90000; // 10 s of the 90 kHz video clock
    if (k.stampKnown == 0 || k.seqKnown == 0)
        return 0;
    const uint32_t endRunsOn = k.lastMarker != 0 ? 0 : 1;
    const uint32_t gap = (f.lastSeq - k.lastSeq - 1) & 0xFFFF;
    const uint32_t partsOfPictures = endRunsOn + (place == Place::First ? 0 : 1);
    const uint32_t packetsOfNoPicture = gap > partsOfPictures ? gap - partsOfPictures : 0;
    const auto delta = static_cast<int32_t>(f.timeStamp - k.lastStamp);
    const uint32_t atLeast =
        endRunsOn == 0 && place == Place::First && (k.delimited == 0 || leadsWithDelimiter(f)) ? 1 : 0;
    uint32_t lost = atLeast;
    if (k.reordered != 0 && k.packets != 0) {
        const uint64_t share = uint64_t{packetsOfNoPicture} * k.pictures;
        lost = std::max(atLeast, static_cast<uint32_t>((share + k.packets / 2) / k.packets));
    } else if (k.step != 0 && delta <= kLostSpanMax) {
        const uint32_t steps = delta > 0 ? (static_cast<uint32_t>(delta) + k.step / 2) / k.step : 0;
        lost = steps > 1 ? steps - 1 : 0;
    }
    return std::min(lost, packetsOfNoPicture);
}

// Notes a packet that came in a row with the one before (no loss between them), and the
// picture it begins: the step between pictures, whether time stamps go back, and the packets
// a picture takes on average (halved now and then, so the figures follow the stream and never
// run over).
void followInRow(AI_DECODE_RTP_CADENCE& k, const RTP_UNPACK_FRAME_INFO& f, bool beginsPicture)
{
    constexpr uint32_t kAverageSpan = 1u << 16;
    if (k.seqKnown != 0)
        k.packets += (f.lastSeq - k.lastSeq) & 0xFFFF;
    if (!beginsPicture)
        return;
    ++k.pictures;
    if (k.packets >= kAverageSpan) {
        k.packets /= 2;
        k.pictures /= 2;
    }
    if (k.stampKnown == 0)
        return;
    const auto step = static_cast<int32_t>(f.timeStamp - k.lastStamp);
    if (step > 0)
        k.step = static_cast<uint32_t>(step);
    else if (step < 0)
        k.reordered = 1;
}

// Counts the pictures a gap took whole as dropped, each under its own number.
void countPicturesLostWhole(AI_DECODE_CHAN_CTRL& ch, RTP_UNPACK_FRAME_INFO& f, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        DEC_GROUP_HEAD picture{};
        picture.frame_num = DEC_GROUP_COUNT_BIAS + f.frameNo++;
        picture.frame_count = DEC_GROUP_COUNT_BIAS + 1;
        receiveAndDrop(ch, picture, kLostPackets);
        if (takeLostAsKey(ch.rtpCadence, picture.frame_num))
            ch.rtpKeyLost = 1;
    }
}

// The group is one of a damaged picture: given up (the picture is counted when it ends).
bool damagedPictureGroup(RtpCall& c)
{
    if (!isPictureGroup(c.ch.rtpPicture, c.g) || c.ch.rtpPicture.damaged == 0)
        return false;
    givePictureUp(c, kLostPackets);
    return true;
}

} // namespace

void followPicture(RtpCall& c, bool lossBefore)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    AI_DECODE_RTP_CADENCE& k = c.ch.rtpCadence;
    const Place place = placeInPicture(c.f);
    if (p.open == 0 || p.timeStamp != c.f.timeStamp) {
        endPicture(c.ch, c.f);
        if (lossBefore)
            countPicturesLostWhole(c.ch, c.f, picturesLostWhole(k, c.f, place));
        else
            followInRow(k, c.f, true);
        k.stampKnown = 1;
        k.lastStamp = c.f.timeStamp;
        k.delimited |= !lossBefore && leadsWithDelimiter(c.f) ? 1 : 0;
        p.open = 1;
        p.timeStamp = c.f.timeStamp;
        // The packets lost just before this one may have been this picture's first.
        p.damaged = lossBefore && place == Place::Later ? 1 : 0;
    } else if (lossBefore) {
        p.damaged = 1;
    } else {
        followInRow(k, c.f, false);
    }
    k.seqKnown = 1;
    k.lastSeq = c.f.lastSeq;
    k.lastMarker = c.f.marker != 0 ? 1 : 0;
    p.hadData |= c.f.dataLen != 0 ? 1 : 0;
    p.key |= keyPiece(c.f) ? 1 : 0;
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

bool givesUpUnsoundGroup(RtpCall& c)
{
    if (damagedPictureGroup(c))
        return true;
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
