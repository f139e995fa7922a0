// Frame builders of RTP channels that carry MPEG-4 part 2, MPEG-2 video or MJPEG: each frame
// becomes one group of a single unit, opened by the piece that starts the frame.
#include <algorithm>

#include "byte_cursor.h"
#include "decode_rtp.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

constexpr uint8_t kVopCode = 0xB6;
constexpr uint8_t kVosCode = 0xB0;
constexpr uint8_t kSequenceHeaderCode = 0xB3;
constexpr uint8_t kPictureCode = 0x00;
constexpr uint32_t kStoredObjectLayer = 2;
constexpr uint32_t kMinStartPiece = 6;

bool holdsStartCode(Bytes p, uint8_t code)
{
    for (size_t i = 0; i + 4 <= p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == code)
            return true;
    return false;
}

VIDEO_INFO pictureSize(uint32_t width, uint32_t height)
{
    VIDEO_INFO info{};
    info.width = static_cast<uint16_t>(width);
    info.height = static_cast<uint16_t>(height);
    return info;
}

int32_t mpeg4FrameType(RTP_UNPACK_FRAME_INFO& f, DEC_GROUP_HEAD& g, Bytes p)
{
    g.video_type = kVideoMpeg4;
    if (!startsWith3ByteStartCode(p) || p.size() < 4)
        return 0;
    const uint8_t code = p[3];
    if (code == 0x00 || code == 0x01 || code == kVosCode) {
        VIDEO_INFO info{};
        if (DSP_seek_video_info_m4v(p.data(), static_cast<int32_t>(p.size()), &info) == 1) {
            (void)DspAiRtpSetEsInfo(&f, &info, &g);
            g.info.video.ref_num = 0;
        }
        return kKeyFrame;
    }
    for (size_t i = 0; i + 4 < p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == kVopCode)
            return (p[i + 4] >> 6) == 0 ? kKeyFrame : kNonKeyFrame;
    return kNonKeyFrame;
}

int32_t mpeg2FrameType(RTP_UNPACK_FRAME_INFO& f, DEC_GROUP_HEAD& g, Bytes p)
{
    g.video_type = kVideoMpeg2;
    int32_t mode = kNonKeyFrame;
    if (p.size() <= 4)
        return mode;
    for (size_t i = 0; i + 4 <= p.size(); ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
            continue;
        if (p[i + 3] == kSequenceHeaderCode && i + 6 < p.size()) {
            // horizontal_size_value and vertical_size_value: 12 bits each.
            const uint32_t sizes = media::be24At(p, i + 4);
            g.info.video.width = static_cast<uint16_t>(sizes >> 12);
            g.info.video.height = static_cast<uint16_t>(sizes & 0xFFF);
            f.paramFlags |= kSeenVol;
        } else if (p[i + 3] == kPictureCode && i + 5 < p.size()) {
            const uint32_t codingType = (p[i + 5] & 0x3F) >> 3;
            if (codingType == 1)
                mode = kKeyFrame;
            else if (codingType == 2)
                mode = kNonKeyFrame;
        }
    }
    return mode;
}

int32_t mjpegFrameType(RTP_UNPACK_FRAME_INFO& f, DEC_GROUP_HEAD& g, Bytes p)
{
    g.video_type = kVideoMjpeg;
    JPEG_SIZE size{};
    if (DSP_JPEGDEC_Get_Image_Size(p.data(), static_cast<int32_t>(p.size()), &size) >= 0) {
        const VIDEO_INFO info = pictureSize(size.width, size.height);
        (void)DspAiRtpSetEsInfo(&f, &info, &g);
    }
    g.info.video.ref_num = 0;
    g.info.video.jpeg_q = static_cast<uint16_t>(f.jpegQ);
    return kKeyFrame;
}

// A key frame whose piece brought no sequence header gets the stored one in front (unit 0).
// false when there are no stored parameter sets: the frame is refused.
bool insertStoredObjectLayer(RtpCall& c, const char* codec)
{
    if (!haveStoredParamSets(c.ch)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) %s demux err!no param info!!!!!!!!!!", c.chan, codec);
        return false;
    }
    const Bytes stored = storedParamSet(c.ch, kStoredObjectLayer);
    if (stored.empty())
        return true;
    if (c.g.video_type == kVideoMpeg4) {
        VIDEO_INFO info{};
        if (DSP_seek_video_info_m4v(stored.data(), static_cast<int32_t>(stored.size()), &info) == 1)
            (void)DspAiRtpSetEsInfo(&c.f, &info, &c.g);
        AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource, "chan %d third info, EsInfo:wight=%d, height=%d", c.chan, info.width,
               info.height);
    }
    c.g.info.video.ref_num = 0;
    addToUnit(c.g, static_cast<uint32_t>(stored.size()));
    if (!writePiece(c, stored, false))
        return false;
    if (c.g.video_type == kVideoMpeg4)
        AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource, "chan %d add vol info", c.chan);
    return true;
}

// The group of the picture in progress, opened by the piece that starts it; what it tells of
// the picture for the pictures after it: a key frame is a point decoding may begin at, and
// every picture may be referred to (RTP/JPEG pictures refer to none and none to them).
void openPictureGroup(RtpCall& c)
{
    AI_DECODE_RTP_PICTURE& picture = c.ch.rtpPicture;
    (void)DspAiRtpStartNewGroup(&c.g, &c.f);
    picture.grouped = 1;
    c.g.pic_mode = static_cast<uint32_t>(DspRtpGetFrameType(&c.f, &c.g));
    const bool jpeg = c.g.video_type == kVideoMjpeg;
    picture.sliceSeen = 1;
    picture.recovery = c.g.pic_mode == kKeyFrame ? 1 : 0;
    picture.referenced = jpeg ? 0 : 1;
    picture.keyGroup = c.g.pic_mode == kKeyFrame ? 1 : 0;
}

// The piece that starts a frame of MPEG-4 or MPEG-2: a new group, the stored sequence header
// in front of a key frame that has none, the piece as unit 0. A piece that starts another frame
// within the same picture (one RTP time stamp) goes on in its group.
void startCodedFrame(RtpCall& c, Bytes p, uint8_t completingCode, const char* codec)
{
    if (c.ch.rtpPicture.grouped == 0 || !groupOpen(c.g)) {
        openPictureGroup(c);
        if (c.g.pic_mode == kKeyFrame && (c.f.paramFlags & kSeenVol) == 0 && !insertStoredObjectLayer(c, codec))
            return;
    }
    c.f.is_new_frame = 0;
    c.f.paramFlags = 0;
    addToUnit(c.g, static_cast<uint32_t>(p.size()));
    (void)writePiece(c, p, c.f.marker != 0 && holdsStartCode(p, completingCode));
}

void continueFrame(RtpCall& c, Bytes p)
{
    if (c.ch.rtpPicture.grouped == 0 || !groupOpen(c.g)) {
        if (c.f.marker != 0)
            finishPicture(c);
        return;
    }
    addToUnit(c.g, static_cast<uint32_t>(p.size()));
    (void)writePiece(c, p, c.f.marker != 0);
}

} // namespace

void buildMpeg4(RtpCall& c)
{
    if (c.f.data == nullptr || c.f.dataLen > kMaxPiece) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, param %p, pGroup=%p", static_cast<void*>(&c.f),
               static_cast<void*>(&c.g));
        return;
    }
    const Bytes p = c.piece();
    bool frameStart = false;
    if (p.size() >= kMinStartPiece && startsWith3ByteStartCode(p)) {
        const uint8_t code = p[3];
        if (code == 0x00 || code == 0x01 || code == kVosCode) {
            frameStart = true;
            c.f.paramFlags |= kSeenVol;
        } else if (code == kVopCode && (p[4] >> 6) != 0) {
            frameStart = true;
        }
        frameStart = frameStart || c.f.is_new_frame != 0;
    }
    if (frameStart)
        startCodedFrame(c, p, kVopCode, "MPEG4");
    else if (c.f.is_new_frame == 0)
        continueFrame(c, p);
}

} // namespace decode::rtp

using namespace decode;
using namespace decode::rtp;

extern "C" int32_t DspRtpGetFrameType(RTP_UNPACK_FRAME_INFO* pFrame, DEC_GROUP_HEAD* pGroup)
{
    if (pFrame == nullptr || pGroup == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param param %p, pGroup %p", static_cast<void*>(pFrame),
               static_cast<void*>(pGroup));
        return -1;
    }
    const Bytes p(pFrame->data, pFrame->data != nullptr ? pFrame->dataLen : 0);
    switch (pFrame->streamType) {
    case RTP_STREAM_MPEG4:
        return mpeg4FrameType(*pFrame, *pGroup, p);
    case RTP_STREAM_MPEG2:
        return mpeg2FrameType(*pFrame, *pGroup, p);
    case RTP_STREAM_MJPEG:
        return mjpegFrameType(*pFrame, *pGroup, p);
    default:
        return 0;
    }
}

extern "C" int32_t DspAiRtpVideoMakeMPEG2(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame)
{
    std::optional<RtpCall> call = builderCall(pGroup, pFrame);
    if (!call)
        return -1;
    RtpCall& c = *call;
    const Bytes p = c.piece();
    bool frameStart = false;
    if (p.size() >= kMinStartPiece && startsWith3ByteStartCode(p)) {
        if (p[3] == kSequenceHeaderCode) {
            frameStart = true;
            c.f.paramFlags |= kSeenVol;
        }
        frameStart = frameStart || c.f.is_new_frame != 0;
    }
    if (frameStart)
        startCodedFrame(c, p, kPictureCode, "MPEG2");
    else if (c.f.is_new_frame == 0)
        continueFrame(c, p);
    return 0;
}

extern "C" int32_t DspAiRtpVideoMakeMJPEG(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame)
{
    if (pGroup == nullptr || pFrame == nullptr || pFrame->data == nullptr || pFrame->dataLen > kMaxPiece) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "param error:%p",
               pFrame != nullptr ? static_cast<void*>(pFrame->data) : nullptr);
        return -1;
    }
    AI_DECODE_CHAN_CTRL* ch = channelOf(*pFrame);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, chan %d", pFrame->chan);
        return -1;
    }
    RtpCall c{pFrame->chan, *ch, *pFrame, *pGroup};
    const Bytes p = c.piece();
    bool frameStart = false;
    if (pFrame->streamType == RTP_STREAM_MJPEG) {
        frameStart = p.size() >= kMinStartPiece && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
        if (!frameStart && pFrame->is_new_frame != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) MJPG start new frm err!len %d, data %x %x %x", c.chan,
                   pFrame->dataLen, p.size() > 0 ? p[0] : 0, p.size() > 1 ? p[1] : 0, p.size() > 2 ? p[2] : 0);
            return 0;
        }
    } else {
        // No decoder takes any other stream type: a group of it would carry no picture mode,
        // and the reader would step over it four bytes at a time and lose the groups behind.
        if (pFrame->is_new_frame != 0 && p.size() >= kMinStartPiece)
            AI_LOG(VEZLOG_LEVEL_DEBUG, kRtpLogSource, "chan(%d) stream type %#x has no frame builder, frame dropped",
                   c.chan, pFrame->streamType);
        return 0;
    }
    if (frameStart) {
        openPictureGroup(c);
        pFrame->is_new_frame = 0;
    }
    continueFrame(c, p);
    return 0;
}
