// The H.265 frame builder of RTP channels: one group per frame; a frame whose slices follow
// parameter sets (VPS, SPS, PPS or a prefix SEI) in the same frame is a key frame.
#include <algorithm>
#include <array>
#include <cstring>

#include "decode_rtp.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

// Turns the pieces of an H.265 RTP stream into a frame group, where each unit's length in the
// group head must grow by the bytes written for it. The entry point checks its arguments, detects
// a new frame by its time stamp and sends the piece on by the NAL type behind its start code;
// pieces without a start code continue the current unit. Parameter sets open the group and leave
// flags in paramFlags, which the next slice reads to mark the frame as key and then clears. The
// state between calls lives in the caller's frame info and group head, so pieces must come in
// stream order.
constexpr uint32_t kMinStartPiece = 6;
constexpr size_t kSpsCopyMax = 1024;

enum HevcNal : uint8_t { kVps = 32, kSps = 33, kPps = 34, kPrefixSei = 39 };

uint8_t nalType(uint8_t header)
{
    // The type is the six bits below the top bit of the first header byte: 0x42 gives 33 (SPS),
    // 0x26 gives 19, an IDR slice.
    return (header & 0x7F) >> 1;
}
bool isSlice(uint8_t type)
{
    // Types 10 to 15 and 22 to 31 are reserved, so they count as no slice.
    return type <= 9 || (type >= 16 && type <= 21);
}
bool isParameterSet(uint8_t type)
{
    return type == kVps || type == kSps || type == kPps || type == kPrefixSei;
}

// Picture size, crop window and reference frames of a sequence parameter set; the reader
// rewrites what it reads, so it gets a copy.
void readSps(RtpCall& c, Bytes nal)
{
    std::array<uint8_t, kSpsCopyMax> copy{};
    // The span runs to the end of the packet and may hold later NAL units too; what lies past the
    // copy's size is cut off.
    const size_t len = std::min(nal.size(), copy.size());
    std::memcpy(copy.data(), nal.data(), len);
    HEVC_SPS_INFO sps{};
    HEVC_PIC_SIZE size{0, 0, &sps};
    if (OPENHEVC_GetPicSizeFromSPS_dsp(copy.data(), static_cast<int32_t>(len), &size) != 0 || size.width == 0 ||
        size.height == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) OPENHEVC_GetPicSizeFromSPS_dsp fail!", c.chan);
        // The group keeps the video info it had, and the caller has already noted the SPS as seen.
        return;
    }
    DEC_GROUP_VIDEO_INFO& v = c.g.info.video;
    v.width = static_cast<uint16_t>(size.width);
    v.height = static_cast<uint16_t>(size.height);
    v.crop_width = static_cast<uint16_t>(sps.confWinLeft + sps.confWinRight);
    v.crop_height = static_cast<uint16_t>(sps.confWinTop + sps.confWinBottom);
    v.crop_flag = v.crop_width != 0 || v.crop_height != 0 ? 1 : 0;
    v.ref_num = static_cast<uint8_t>(sps.refFrames);
    v.reserved[0] = sps.highBitDepth;
    v.reserved[1] = sps.log2CtbSize;
}

void takeSlice(RtpCall& c, Bytes p)
{
    DEC_GROUP_HEAD& g = c.g;
    const bool keyFrame = c.f.paramFlags != 0;
    if (c.f.is_new_frame != 0) {
        (void)DspAiRtpStartNewGroup(&g, &c.f);
        c.f.is_new_frame = 0;
        g.pic_mode = keyFrame ? kKeyFrame : kNonKeyFrame;
    } else if (keyFrame) {
        // The parameter sets already opened this frame's group, so the slice only gets a unit of
        // its own in it.
        startUnit(g);
        g.pic_mode = kKeyFrame;
    }
    // A further slice of the same picture keeps the picture's kind.
    c.f.paramFlags = 0;
    if (p[4] != 0x02 || p[5] != 0x02)
        g.ref_flag = 0;
    else if (smartStreamFlag(c.f) != 0)
        g.ref_flag = 1;
    g.video_type = kVideoH265;
    addToUnit(g, static_cast<uint32_t>(p.size()));
    (void)writePiece(c, p, c.f.marker != 0, LimitSpelling::Hevc);
}

void takeParameterSets(RtpCall& c, Bytes p)
{
    DEC_GROUP_HEAD& g = c.g;
    if (c.f.is_new_frame != 0)
        c.f.paramFlags = 0; // a new frame has seen none yet
    if (c.f.paramFlags != 0)
        startUnit(g);
    size_t unitStart = 0;
    forEachStartCode(p, 0, [&](size_t at) {
        // A start code too near the end to have both header bytes behind it ends the scan; its
        // bytes stay in the last unit.
        if (at + 5 >= p.size())
            return false;
        const uint8_t type = nalType(p[at + 4]);
        if (!isSlice(type) && !isParameterSet(type))
            return true;
        // Bytes ahead of the first set are credited to the old unit before the new group opens.
        if (c.f.paramFlags == 0) {
            addToUnit(g, static_cast<uint32_t>(at - unitStart));
            (void)DspAiRtpStartNewGroup(&g, &c.f);
            c.f.is_new_frame = 0;
            // With a VPS at 0 and an SPS at 28 in a new frame, the VPS opens the group, the SPS
            // closes a unit of 28 bytes, and the rest goes to the SPS after the loop.
            unitStart = at;
        } else if ((at > unitStart || g.nalu_len[unitIndex(g)] != 0) && unitIndex(g) + 1 < kUnitLimit) {
            // At the unit limit unitStart stays put, so the remaining sets are counted into the
            // last unit.
            addToUnit(g, static_cast<uint32_t>(at - unitStart));
            openUnit(g);
            unitStart = at;
        }
        switch (type) {
        case kSps:
            c.f.paramFlags |= kSeenSps;
            readSps(c, p.subspan(at + 4));
            break;
        case kPps:
            c.f.paramFlags |= kSeenPps;
            break;
        case kVps:
            c.f.paramFlags |= kSeenVps;
            break;
        case kPrefixSei:
            c.f.paramFlags |= kSeenPrefixSei;
            break;
        default:
            return true;
        }
        g.pic_mode = kKeyFrame;
        g.video_type = kVideoH265;
        return true;
    });
    addToUnit(g, static_cast<uint32_t>(p.size() - unitStart));
    (void)writePiece(c, p, c.f.marker != 0 && (c.f.paramFlags & kSeenSlice) != 0, LimitSpelling::Hevc);
}

} // namespace
} // namespace decode::rtp

using namespace decode;
using namespace decode::rtp;

extern "C" int32_t DspAiRtpVideoMakeHEVC(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame)
{
    if (pGroup == nullptr || pFrame == nullptr || pFrame->data == nullptr || pFrame->dataLen > kMaxPiece) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, param %p, pGroup=%p", static_cast<void*>(pFrame),
               static_cast<void*>(pGroup));
        return -1;
    }
    AI_DECODE_CHAN_CTRL* ch = channelOf(*pFrame);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, chan %d", pFrame->chan);
        return -1;
    }
    RtpCall c{pFrame->chan, *ch, *pFrame, *pGroup};
    if (unitIndex(*pGroup) > kUnitLimit)
        pGroup->nalu_number = DEC_GROUP_COUNT_BIAS;
    if (pFrame->timeStamp != pFrame->lastTs)
        pFrame->is_new_frame = 1;

    const Bytes p = c.piece();
    const bool startCode = startsWith4ByteStartCode(p);
    // A frame can only begin at a start code with its two header bytes (4 + 2 = 6). Other pieces
    // are skipped with 0, and is_new_frame stays set until a slice or parameter set opens the
    // group.
    if (pFrame->is_new_frame != 0 && (p.size() < kMinStartPiece || !startCode))
        return 0;
    if (!startCode) {
        addToUnit(*pGroup, static_cast<uint32_t>(p.size()));
        const bool complete = pFrame->marker != 0;
        // Cleared only once the frame's last piece is written, so that its flags do not make the
        // next frame a key frame.
        if (writePiece(c, p, complete, LimitSpelling::Hevc) && complete)
            pFrame->paramFlags = 0;
        return 0;
    }
    if (p.size() < kMinStartPiece)
        return 0;
    const uint8_t type = nalType(p[4]);
    if (isSlice(type)) {
        takeSlice(c, p);
    } else if (isParameterSet(type)) {
        takeParameterSets(c, p);
    } else {
        addToUnit(*pGroup, static_cast<uint32_t>(p.size()));
        const bool complete = pFrame->marker != 0;
        if (writePiece(c, p, complete, LimitSpelling::Hevc) && complete)
            pFrame->paramFlags = 0;
    }
    return 0;
}
