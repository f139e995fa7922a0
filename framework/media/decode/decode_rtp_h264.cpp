// The H.264 frame builder of RTP channels: NAL units behind four-byte start codes (whole,
// or the first fragment with its start code and the further fragments without) collected
// into one group per frame; key frames start at a sequence parameter set or an IDR slice.
#include "decode_rtp.h"
#include "decode_sample_format.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

enum H264Nal : uint8_t { kSlice = 1, kIdr = 5, kSei = 6, kSps = 7, kPps = 8 };
constexpr int32_t kSliceTypeI = 3;
constexpr uint32_t kMinStartPiece = 6;
// The header byte of a piece that holds only an access unit delimiter or SEI is one of these.
constexpr bool leadsWithoutPicture(uint8_t header)
{
    return header == 0x00 || header == 0x06 || header == 0x09;
}

uint8_t nalType(uint8_t header)
{
    return header & 0x1F;
}

// A frame's first piece that leads with a delimiter or SEI starts at the first slice or
// parameter set behind it; empty when none lies far enough from the end.
Bytes skipLeadingNals(Bytes p)
{
    Bytes rest;
    forEachStartCode(p, 1, [&](size_t at) {
        if (p.size() - at <= 5)
            return false;
        const uint8_t type = nalType(p[at + 4]);
        if (type == kSlice || type == kIdr || type == kSps || type == kPps) {
            rest = p.subspan(at);
            return false;
        }
        return true;
    });
    return rest;
}

int32_t spsSplitRule(uint8_t header)
{
    switch (nalType(header)) {
    case kSps:
        return static_cast<int32_t>(kSeenSps);
    case kPps:
        return static_cast<int32_t>(kSeenPps);
    case kSlice:
    case kIdr:
        return static_cast<int32_t>(kSeenSlice);
    case kSei:
        return 0;
    default:
        return -1;
    }
}

void setSmartReference(RtpCall& c, uint8_t header)
{
    if (header != 0x41)
        c.g.ref_flag = 0;
    else if (smartStreamFlag(c.f) != 0)
        c.g.ref_flag = 1;
}

// A sequence parameter set opens a key-frame group and splits into units at the NAL units
// packed behind it.
void takeSequenceParameterSet(RtpCall& c, Bytes p)
{
    DEC_GROUP_HEAD& g = c.g;
    VIDEO_INFO info{};
    const bool read = DSP_seek_video_info_avc(p.data(), static_cast<int32_t>(p.size()), &info) == 1;
    if (!read || info.width == 0 || info.width > kMaxWidth || info.height == 0 || info.height > kMaxHeight) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan %d Found invalid sps w %d, h %d, data:%x %x %x %x %x", c.chan,
               info.width, info.height, p[0], p[1], p[2], p[3], p[4]);
        if (const char* why = h264SampleFormatRefusal(p); why != nullptr)
            AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan %d sps not taken: %s", c.chan, why);
        clearUnits(g);
        dropNal(c.f);
        return;
    }
    g.video_type = kVideoH264;
    g.pic_mode = kKeyFrame;
    (void)DspAiRtpSetEsInfo(&c.f, &info, &g);
    c.f.is_new_frame = 0;
    splitIntoUnits(c, p, spsSplitRule);
    const bool complete = c.f.marker != 0 && (c.f.paramFlags & kSeenSlice) != 0;
    if (complete)
        AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource, "chan(%d) Frame finish 0x07, type %x, nal %d", c.chan, g.pic_mode,
               unitIndex(g) + 1);
    if (writePiece(c, p, complete) && complete)
        c.f.paramFlags = 0;
}

// A key slice (IDR or I slice) that is not preceded by both parameter sets in its group:
// the stored ones go in front of it. false when the slice is refused.
bool prepareKeySlice(RtpCall& c, uint8_t header, bool frameStart)
{
    const bool idr = nalType(header) == kIdr;
    const bool openKeyGroup = frameStart || (c.f.paramFlags & kSeenSps) == 0;
    if (!haveStoredParamSets(c.ch)) {
        if (frameStart) {
            // The frame before is finished; this one has nothing to start with.
            (void)DspAiRtpStartNewGroup(&c.g, &c.f);
            c.g.pic_mode = kKeyFrame;
            if (idr)
                AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource,
                       "chan(%d) H264 demux err!no param info,nalu type 0x%x!!!!!!!!!!", c.chan, header);
            else
                AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource,
                       "chan(%d) H264 demux err!no param info, nalu type 0x%x!!!!!!!!!!", c.chan, header);
        } else {
            // Refused before anything changes, so the group being built stays as it is.
            vezlog_format(idr ? VEZLOG_LEVEL_INFO : VEZLOG_LEVEL_ERROR, "dsp_ai",
                          "<%s>|<%d>\t<>,chan(%d) H264 demux err!no param info!!!!!!!!!!\n\r", kRtpLogSource, __LINE__,
                          c.chan);
        }
        return false;
    }
    if (openKeyGroup) {
        (void)DspAiRtpStartNewGroup(&c.g, &c.f);
        c.f.paramFlags = 0;
        c.g.pic_mode = kKeyFrame;
        c.g.video_type = kVideoH264;
    }
    return insertStoredParamSets(c, false, (c.f.paramFlags & kSeenSps) == 0);
}

void takeSlice(RtpCall& c, Bytes p, uint8_t header)
{
    DEC_GROUP_HEAD& g = c.g;
    const bool frameStart = c.f.is_new_frame != 0;
    const bool key = nalType(header) == kIdr ||
                     DSP_get_h264_slice_type_avc(p.data() + 5, static_cast<int32_t>(p.size() - 5)) == kSliceTypeI;
    if (key) {
        if (frameStart || (c.f.paramFlags & kParamSetBits) != kParamSetBits) {
            if (!prepareKeySlice(c, header, frameStart)) {
                dropNal(c.f);
                return;
            }
        } else {
            startUnit(g);
        }
    } else if (frameStart) {
        (void)DspAiRtpStartNewGroup(&g, &c.f);
        g.pic_mode = kNonKeyFrame;
        setSmartReference(c, header);
        g.video_type = kVideoH264;
        c.f.paramFlags = kSeenSlice;
    } else if ((c.f.paramFlags & kParamSetBits) != 0 && (c.f.paramFlags & kSeenSlice) == 0) {
        // Parameter sets without their key slice: given up, and the header starts this frame.
        discardGroup(c);
        reopenGroupInPlace(c, kNonKeyFrame);
        setSmartReference(c, header);
        g.video_type = kVideoH264;
        c.f.paramFlags = kSeenSlice;
    } else {
        startUnit(g);
    }
    writeSlicePiece(c, p);
}

} // namespace

void buildH264(RtpCall& c)
{
    RTP_UNPACK_FRAME_INFO& f = c.f;
    if (f.data == nullptr || f.dataLen > kMaxPiece) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, param %p, pGroup=%p", static_cast<void*>(&f),
               static_cast<void*>(&c.g));
        return;
    }
    Bytes p = c.piece();
    const bool startCode = startsWith4ByteStartCode(p);
    if (f.is_new_frame != 0 && (p.size() < kMinStartPiece || !startCode))
        return;
    if (!startCode) {
        continueNal(c);
        return;
    }
    f.paramFlags &= ~kDroppingNal;
    if (p.size() < 5) {
        dropNal(f);
        return;
    }
    // Only a frame's first piece skips a leading delimiter or SEI; inside a frame an SEI is a
    // unit of its own, and its further fragments must not land in the unit before it.
    if (f.is_new_frame != 0 && leadsWithoutPicture(p[4])) {
        p = skipLeadingNals(p);
        if (p.empty()) {
            dropNal(f);
            return;
        }
    }
    const uint8_t header = p[4];
    c.g.info.video.reserved8[0] = basicDescriptorAccepted(f) && f.stream_info->video.flagA == 0 ? 1 : 0;
    c.g.info.video.ref_idc = static_cast<uint16_t>((header >> 5) + 0x80);

    switch (nalType(header)) {
    case kSlice:
    case kIdr:
        takeSlice(c, p, header);
        return;
    case kSei:
        takeSeiPiece(c, p, "H264");
        return;
    case kSps:
        startParameterSetGroup(c, kVideoH264);
        takeSequenceParameterSet(c, p);
        return;
    case kPps:
        if ((f.paramFlags & kSeenSps) == 0) {
            AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource, "chan(%d) Get pps,no sps drop nal!!!!!!!!!!!!", c.chan);
            dropNal(f);
            return;
        }
        startUnit(c.g);
        addToUnit(c.g, static_cast<uint32_t>(p.size()));
        f.paramFlags |= kSeenPps;
        (void)writePiece(c, p, false);
        return;
    default:
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) H264 nal header err!data %x %x %x %x %x", c.chan, 0, 0, 0,
               1, header);
        dropNal(f);
        return;
    }
}

} // namespace decode::rtp
