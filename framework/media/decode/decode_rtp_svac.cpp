// The SVAC frame builder of RTP channels: like H.264, one group per frame of NAL units
// behind four-byte start codes; key frames start at a sequence header.
#include "decode_rtp.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

// Start code, NAL header and at least one byte of body; buildSvac takes no shorter piece as the
// start of a frame.
constexpr uint32_t kMinStartPiece = 6;
constexpr size_t kSequenceBodyOffset = 5; // start code and NAL header

// The type is bits 2 to 5 of the header, the bits around it ignored: 0x1C gives 0x1C >> 2 = 7, a
// sequence header.
uint8_t nalType(uint8_t header)
{
    return (header & 0x3F) >> 2;
}

bool isNonKeySlice(uint8_t type)
{
    return type == 1 || type == 3 || type == 5;
}
bool isKeySlice(uint8_t type)
{
    return type == 2 || type == 4;
}
constexpr uint8_t kSei = 6;
constexpr uint8_t kSequenceHeader = 7;
constexpr uint8_t kPictureParameterSet = 8;

// Maps a unit's type to the paramFlags bit it stands for. Type 5 and SEI have no bit and give 0;
// types not listed, 1 and 3 among them, give -1.
int32_t sequenceSplitRule(uint8_t header)
{
    switch (nalType(header)) {
    case kSequenceHeader:
        return static_cast<int32_t>(kSeenSps);
    case kPictureParameterSet:
        return static_cast<int32_t>(kSeenPps);
    case 2:
    case 4:
        return static_cast<int32_t>(kSeenSlice);
    case 5:
    case kSei:
        return 0;
    default:
        return -1;
    }
}

// The crop window of a recorder stream whose clip descriptor describes this picture.
void takeClipWindow(const RTP_UNPACK_FRAME_INFO& f, uint32_t width, uint32_t height, VIDEO_INFO& info)
{
    if (!basicDescriptorAccepted(f))
        return;
    const PSDEMUX_VIDEO_DESC_INFO& v = f.stream_info->video;
    // The clip must be non-empty and fit inside the picture, or the subtractions below would wrap.
    if (v.width != width || v.height != height || v.clipWidth == 0 || v.clipHeight == 0 || v.clipWidth > width ||
        v.clipHeight > height)
        return;
    // Crop is counted from the right and bottom edges: height 1088 with clipHeight 1080 gives
    // cropBottom 8.
    info.cropRight = static_cast<uint16_t>(width - v.clipWidth);
    info.cropBottom = static_cast<uint16_t>(height - v.clipHeight);
    info.cropFlag = static_cast<uint8_t>(v.clipPresent);
}

void takeSequenceHeader(RtpCall& c, Bytes p)
{
    DEC_GROUP_HEAD& g = c.g;
    SVAC_SEQ_FORMAT format{};
    SVAC_SEQ_INFO seq{0, 0, &format};
    // A piece of five bytes has no body to parse: seq keeps its zero size and is rejected by the
    // size check below.
    const int32_t read = p.size() > kSequenceBodyOffset
                             ? DSP_SVAC_InterpretSequenceHdr(p.data() + kSequenceBodyOffset,
                                                             static_cast<int32_t>(p.size() - kSequenceBodyOffset), &seq)
                             : 0;
    VIDEO_INFO info{};
    // What the group head already holds stands in unless the parser returns 1.
    info.interlaced = static_cast<uint8_t>(g.info.video.interlace);
    info.refFrames = g.info.video.ref_num;
    if (read == 1) {
        info.interlaced = static_cast<uint8_t>(format.interlaced);
        info.refFrames = 0;
        g.svac_flag = 0;
        takeClipWindow(c.f, seq.width, seq.height, info);
    }
    if (seq.width == 0 || seq.width > kMaxWidth || seq.height == 0 || seq.height > kMaxHeight) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan %d Found invalid sps w %d, h %d, data:%x %x %x %x %x", c.chan,
               seq.width, seq.height, p[0], p[1], p[2], p[3], p[4]);
        clearUnits(g);
        dropNal(c.f);
        return;
    }
    info.width = static_cast<uint16_t>(seq.width);
    info.height = static_cast<uint16_t>(seq.height);
    g.video_type = kVideoSvac;
    g.pic_mode = kKeyFrame;
    (void)DspAiRtpSetEsInfo(&c.f, &info, &g);
    // The frame is now open. Left set, the flag would make the key slice that follows start
    // another group, apart from this header.
    c.f.is_new_frame = 0;
    splitIntoUnits(c, p, sequenceSplitRule);
    // A marker on parameter sets alone does not finish the picture; a key slice must have been
    // seen too.
    const bool complete = c.f.marker != 0 && (c.f.paramFlags & kSeenSlice) != 0;
    if (complete)
        AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource, "chan(%d) SVAC Frame finish 0x07, type %x, nal %d", c.chan, g.pic_mode,
               unitIndex(g) + 1);
    if (writePiece(c, p, complete) && complete)
        c.f.paramFlags = 0;
}

// A key slice without both parameter sets in its group gets the stored ones in front.
bool prepareKeySlice(RtpCall& c, bool frameStart)
{
    if (!haveStoredParamSets(c.ch)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) SVAC demux err!no param info!!!!!!!!!!", c.chan);
        return false;
    }
    // A group that has its sequence header and lacks only the picture parameter set is kept;
    // otherwise the slice gets a new one.
    if (frameStart || (c.f.paramFlags & kSeenSps) == 0) {
        (void)DspAiRtpStartNewGroup(&c.g, &c.f);
        c.f.paramFlags = 0;
        c.g.pic_mode = kKeyFrame;
        c.g.video_type = kVideoSvac;
    }
    // The flags are read after the reset above, so a new group passes true here and a kept one
    // false.
    return insertStoredParamSets(c, true, (c.f.paramFlags & kSeenSps) == 0);
}

// A key slice lacking either set goes through prepareKeySlice, a non-key slice at a frame's start
// opens its own group, and other slices become one more unit of the open group.
void takeSlice(RtpCall& c, Bytes p, uint8_t type)
{
    DEC_GROUP_HEAD& g = c.g;
    const bool frameStart = c.f.is_new_frame != 0;
    if (isKeySlice(type)) {
        if (frameStart || (c.f.paramFlags & kParamSetBits) != kParamSetBits) {
            if (!prepareKeySlice(c, frameStart)) {
                dropNal(c.f);
                return;
            }
        } else {
            startUnit(g);
        }
    } else if (frameStart) {
        (void)DspAiRtpStartNewGroup(&g, &c.f);
        g.video_type = kVideoSvac;
        g.pic_mode = kNonKeyFrame;
        c.f.paramFlags = 0;
    } else {
        startUnit(g);
    }
    writeSlicePiece(c, p);
}

} // namespace

// Takes one unpacked piece per call. A start code begins a NAL unit, handled by its type; a piece
// without one continues the unit before it. paramFlags and is_new_frame carry the state between
// calls.
void buildSvac(RtpCall& c)
{
    RTP_UNPACK_FRAME_INFO& f = c.f;
    if (f.data == nullptr || f.dataLen > kMaxPiece) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, param %p, pGroup=%p", static_cast<void*>(&f),
               static_cast<void*>(&c.g));
        return;
    }
    const Bytes p = c.piece();
    const bool startCode = startsWith4ByteStartCode(p);
    // is_new_frame stays set here, so the next piece is held to the same test.
    if (f.is_new_frame != 0 && (p.size() < kMinStartPiece || !startCode)) {
        ++c.ch.forceCloseCount;
        return;
    }
    if (!startCode) {
        continueNal(c, "Frame finish market bit");
        return;
    }
    // A drop applies to one NAL unit and ends at the next start code.
    f.paramFlags &= ~kDroppingNal;
    if (p.size() < 5) {
        dropNal(f);
        return;
    }
    const uint8_t type = nalType(p[4]);
    if (isNonKeySlice(type) || isKeySlice(type)) {
        takeSlice(c, p, type);
        return;
    }
    switch (type) {
    case kSei:
        takeSeiPiece(c, p, "SVAC");
        return;
    case kSequenceHeader:
        // The group must be started first, as takeSequenceHeader reads and fills its head.
        startParameterSetGroup(c, kVideoSvac);
        takeSequenceHeader(c, p);
        return;
    case kPictureParameterSet:
        // Without a sequence header before it this set is dropped, and a key slice after it falls
        // back on the stored sets.
        if ((f.paramFlags & kSeenSps) == 0) {
            dropNal(f);
            return;
        }
        startUnit(c.g);
        addToUnit(c.g, static_cast<uint32_t>(p.size()));
        // With both bits set, a following key slice joins this group and no stored sets are
        // inserted.
        f.paramFlags |= kSeenPps;
        (void)writePiece(c, p, false);
        return;
    default:
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) SVAC nal header err!data %x %x %x %x %x is_new_frame %d",
               c.chan, p[0], p[1], p[2], p[3], p[4], f.is_new_frame);
        dropNal(f);
        return;
    }
}

} // namespace decode::rtp
