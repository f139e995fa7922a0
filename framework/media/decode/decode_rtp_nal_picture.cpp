// The frame builders of RTP channels that carry H.264, H.265 or SVAC: every NAL unit of a
// picture, behind its four-byte start code, goes into the picture's one group, whatever their
// number (once the units a header counts are taken, the last takes the rest, start codes between
// them), parameter sets and supplemental data between slices included. The group is a key group
// when the picture holds a key slice (IDR, IRAP or H.264 I slice) or is an H.264 recovery point
// (its SEI message, of any count); a key picture that comes without its parameter sets gets the
// ones the stream showed last (or the stored out-of-band ones) in front of its first slice, and
// a picture that lost packets in front of its first slice gets the ones lost there in front of
// the next set that came (a delimiter, or the VPS, may have come first), as long as nothing of the
// picture tells that they are not its own (a set of it that came is other than the one kept
// before, its slices name other sets or lie beyond the picture the kept sequence set sizes: the
// sender changed its sets, its picture size, where the packets were lost). What the slices and
// the SEI say decides how the picture counts for the pictures after it (decode_rtp_resume.h):
// whether decoding may begin afresh at it (and from which picture on they decode whole), and
// whether later pictures may refer to it.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "decode_rtp.h"
#include "decode_sample_format.h"
#include "es_set_ids.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

enum class NalKind { Slice, VideoSet, SequenceSet, PictureSet, Sei, Other, Refused };

// What a slice says of its picture.
struct SliceFacts {
    bool first;                  // it begins the picture
    bool keyGroup;               // an IDR, IRAP or intra slice
    bool recovery;               // decoding may begin afresh at its picture
    bool referenced;             // later pictures may refer to its picture
    bool leadsDecodably = false; // it may lead a picture decoding begins at, and refers to none before that one
};

struct NalCodec {
    const char* name;
    uint32_t videoType;
    size_t headerLen;
    uint32_t neededSets; // setBit()s a key picture needs in front of its slices
    NalKind (*kind)(Bytes nal);
    SliceFacts (*slice)(Bytes nal, AI_DECODE_RTP_LEDGER& ledger);
    // Reads a sequence parameter set or header (start code first) into the group's picture
    // information; false when it cannot be taken.
    bool (*readSequence)(RtpCall& c, Bytes unit);
    // Whether a slice tells that it begins its picture (first_mb_in_slice 0,
    // first_slice_segment_in_pic_flag).
    bool slicesTellFirst;
    // Whether supplemental data (the NAL unit) marks a recovery point decoding may begin at:
    // how many pictures after it are not yet whole (its recovery_frame_cnt), or nothing.
    std::optional<uint32_t> (*recoveryFrames)(Bytes nal);
    // Why the stream's kept sets cannot be the ones the slice (its NAL unit) was coded with, or
    // null: its ids and its first address against them. Null for a codec without ids.
    const char* (*keptSetsMisfit)(const AI_DECODE_CHAN_CTRL& ch, Bytes slice);
};

constexpr size_t kStartCodeLen = 4;
constexpr const char* kSetsOfAnotherSource =
    "its parameter sets were lost, and the decoder holds another source's: it cannot be decoded";
constexpr const char* kSetsNotItsOwn =
    "its parameter sets were lost, and the ones the stream showed before are not its own: it cannot be decoded";

// A kept set's NAL unit (behind its start code).
Bytes nalOf(Bytes unit)
{
    return unit.size() > kStartCodeLen ? unit.subspan(kStartCodeLen) : Bytes{};
}

// What the ids and the first address of a slice tell against the kept sets.
const char* misfit(const std::optional<streamdemux::es::SliceStart>& start,
                   const streamdemux::es::PictureSetRefs& pictureSet,
                   const streamdemux::es::SequenceSetShape& sequenceSet)
{
    if (!start)
        return nullptr;
    if (start->pictureSetId != pictureSet.id)
        return "its slices name another picture parameter set";
    if (pictureSet.sequenceSetId != sequenceSet.id)
        return "its picture parameter set names another sequence parameter set";
    if (start->firstUnit >= sequenceSet.unitsInPicture)
        return "its slices lie beyond the picture size of the sequence parameter set kept";
    return nullptr;
}

// ---- H.264 ----

enum H264Nal : uint8_t { kH264Slice = 1, kH264Idr = 5, kH264Sei = 6, kH264Sps = 7, kH264Pps = 8 };
constexpr int32_t kSliceTypeI = 3;

NalKind h264Kind(Bytes nal)
{
    if ((nal[0] & 0x80) != 0)
        return NalKind::Refused;
    const uint8_t type = nal[0] & 0x1F;
    if (type >= kH264Slice && type <= kH264Idr)
        return NalKind::Slice;
    switch (type) {
    case kH264Sei:
        return NalKind::Sei;
    case kH264Sps:
        return NalKind::SequenceSet;
    case kH264Pps:
        return NalKind::PictureSet;
    default:
        return type == 0 || type >= 24 ? NalKind::Refused : NalKind::Other;
    }
}

SliceFacts h264Slice(Bytes nal, AI_DECODE_RTP_LEDGER&)
{
    const uint8_t type = nal[0] & 0x1F;
    const bool idr = type == kH264Idr;
    const bool intra =
        idr || (nal.size() > 1 &&
                DSP_get_h264_slice_type_avc(nal.data() + 1, static_cast<int32_t>(nal.size() - 1)) == kSliceTypeI);
    return {nal.size() > 1 && (nal[1] & 0x80) != 0, intra, idr, (nal[0] & 0x60) != 0};
}

bool h264ReadSequence(RtpCall& c, Bytes unit)
{
    VIDEO_INFO info{};
    const bool read = DSP_seek_video_info_avc(unit.data(), static_cast<int32_t>(unit.size()), &info) == 1;
    if (!read || info.width == 0 || info.width > kMaxWidth || info.height == 0 || info.height > kMaxHeight) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan %d Found invalid sps w %d, h %d, data:%x %x %x %x %x", c.chan,
               info.width, info.height, unit[0], unit[1], unit[2], unit[3], unit.size() > 4 ? unit[4] : 0);
        if (const char* why = h264SampleFormatRefusal(unit); why != nullptr)
            AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan %d sps not taken: %s", c.chan, why);
        return false;
    }
    (void)DspAiRtpSetEsInfo(&c.f, &info, &c.g);
    return true;
}

// The RBSP of a NAL unit's payload: its bytes, each emulation-prevention byte (a 03 after two
// zeros) taken out.
std::vector<uint8_t> rbspOf(Bytes payload)
{
    std::vector<uint8_t> rbsp;
    rbsp.reserve(payload.size());
    uint32_t zeros = 0;
    for (const uint8_t b : payload) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

// An unsigned exp-Golomb code at the start of bytes, or nothing when it does not end in them
// or is longer than 16 bits (no recovery_frame_cnt is).
std::optional<uint32_t> leadingUe(Bytes bytes)
{
    constexpr uint32_t kMaxZeros = 16;
    const auto bit = [&](size_t i) { return (bytes[i / 8] >> (7 - i % 8)) & 1u; };
    const size_t bits = bytes.size() * 8;
    uint32_t zeros = 0;
    while (zeros < bits && zeros <= kMaxZeros && bit(zeros) == 0)
        ++zeros;
    if (zeros > kMaxZeros || 2 * size_t{zeros} + 1 > bits)
        return std::nullopt;
    uint32_t info = 0;
    for (uint32_t i = 0; i < zeros; ++i)
        info = info << 1 | bit(zeros + 1 + i);
    return (1u << zeros) - 1 + info;
}

// The recovery_frame_cnt of a recovery point SEI message (payload type 6) in the SEI NAL unit:
// the pictures from the one N after the recovery point on decode whole. Nothing for an SEI
// without one. The message sizes count the RBSP's bytes.
std::optional<uint32_t> h264RecoveryFrames(Bytes nal)
{
    constexpr uint32_t kRecoveryPoint = 6;
    constexpr uint8_t kTrailingBits = 0x80;
    const std::vector<uint8_t> rbsp = rbspOf(nal.subspan(1));
    const Bytes r(rbsp);
    size_t at = 0;
    // Messages follow while more than the RBSP's trailing bits are left.
    while (at < r.size() && !(at + 1 == r.size() && r[at] == kTrailingBits)) {
        uint32_t type = 0, size = 0;
        while (at < r.size() && r[at] == 0xFF)
            type += r[at++];
        if (at >= r.size())
            return std::nullopt;
        type += r[at++];
        while (at < r.size() && r[at] == 0xFF)
            size += r[at++];
        if (at >= r.size())
            return std::nullopt;
        size += r[at++];
        if (type == kRecoveryPoint)
            return leadingUe(r.subspan(at, std::min<size_t>(size, r.size() - at)));
        at += size;
    }
    return std::nullopt;
}

const char* h264KeptSetsMisfit(const AI_DECODE_CHAN_CTRL& ch, Bytes slice)
{
    namespace es = streamdemux::es;
    const auto sequenceSet = es::avcSequenceSetShape(nalOf(keptSet(ch, SetKind::Sequence)));
    const auto pictureSet = es::avcPictureSetRefs(nalOf(keptSet(ch, SetKind::Picture)));
    if (!sequenceSet || !pictureSet)
        return nullptr;
    return misfit(es::avcSliceStart(slice), *pictureSet, *sequenceSet);
}

// ---- H.265 ----

enum HevcNal : uint8_t {
    kHevcIrapFirst = 16,
    kHevcIrapLast = 23,
    kHevcLastVcl = 31,
    kHevcVps = 32,
    kHevcSps = 33,
    kHevcPps = 34,
    kHevcPrefixSei = 39,
    kHevcSuffixSei = 40,
    kHevcLastNal = 47,
};
constexpr uint8_t kHevcLastSubLayerNonReference = 14;
constexpr uint8_t kHevcRadlN = 6;
constexpr uint8_t kHevcRadlR = 7;

uint8_t hevcType(Bytes nal)
{
    return (nal[0] >> 1) & 0x3F;
}

NalKind hevcKind(Bytes nal)
{
    if ((nal[0] & 0x80) != 0 || (nal[1] & 7) == 0)
        return NalKind::Refused;
    const uint8_t type = hevcType(nal);
    if (type <= kHevcLastVcl)
        return NalKind::Slice;
    switch (type) {
    case kHevcVps:
        return NalKind::VideoSet;
    case kHevcSps:
        return NalKind::SequenceSet;
    case kHevcPps:
        return NalKind::PictureSet;
    case kHevcPrefixSei:
    case kHevcSuffixSei:
        return NalKind::Sei;
    default:
        return type <= kHevcLastNal ? NalKind::Other : NalKind::Refused;
    }
}

// A sub-layer non-reference picture (TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N, RSV_VCL_N*) is
// referred to by no picture of its own sub-layer: by none at all when no higher sub-layer has
// been seen.
SliceFacts hevcSlice(Bytes nal, AI_DECODE_RTP_LEDGER& ledger)
{
    const uint8_t type = hevcType(nal);
    const uint32_t temporalId = (nal[1] & 7u) - 1u;
    ledger.highestSubLayer = std::max(ledger.highestSubLayer, temporalId);
    const bool irap = type >= kHevcIrapFirst && type <= kHevcIrapLast;
    const bool subLayerNonReference = type <= kHevcLastSubLayerNonReference && type % 2 == 0;
    const bool referenced = !subLayerNonReference || temporalId < ledger.highestSubLayer;
    const bool radl = type == kHevcRadlN || type == kHevcRadlR;
    return {nal.size() > 2 && (nal[2] & 0x80) != 0, irap, irap, referenced, radl};
}

bool hevcReadSequence(RtpCall& c, Bytes unit)
{
    constexpr size_t kSpsCopyMax = 1024;
    // The reader rewrites what it reads: it gets a copy.
    std::array<uint8_t, kSpsCopyMax> copy{};
    const Bytes nal = unit.subspan(kStartCodeLen);
    const size_t len = std::min(nal.size(), copy.size());
    std::memcpy(copy.data(), nal.data(), len);
    HEVC_SPS_INFO sps{};
    HEVC_PIC_SIZE size{0, 0, &sps};
    if (OPENHEVC_GetPicSizeFromSPS_dsp(copy.data(), static_cast<int32_t>(len), &size) != 0 || size.width == 0 ||
        size.height == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) OPENHEVC_GetPicSizeFromSPS_dsp fail!", c.chan);
        return false;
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
    return true;
}

std::optional<uint32_t> noRecoveryPoint(Bytes)
{
    return std::nullopt;
}

const char* hevcKeptSetsMisfit(const AI_DECODE_CHAN_CTRL& ch, Bytes slice)
{
    namespace es = streamdemux::es;
    const auto videoSet = es::hevcVideoSetId(nalOf(keptSet(ch, SetKind::Video)));
    const auto sequenceSet = es::hevcSequenceSetShape(nalOf(keptSet(ch, SetKind::Sequence)));
    const auto pictureSet = es::hevcPictureSetRefs(nalOf(keptSet(ch, SetKind::Picture)));
    if (!sequenceSet || !pictureSet)
        return nullptr;
    if (videoSet && *videoSet != sequenceSet->videoSetId)
        return "its sequence parameter set names another video parameter set";
    return misfit(es::hevcSliceStart(slice, *pictureSet, *sequenceSet), *pictureSet, *sequenceSet);
}

// ---- SVAC ----

uint8_t svacType(Bytes nal)
{
    return (nal[0] & 0x3F) >> 2;
}

NalKind svacKind(Bytes nal)
{
    switch (svacType(nal)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        return NalKind::Slice;
    case 6:
        return NalKind::Sei;
    case 7:
        return NalKind::SequenceSet;
    case 8:
        return NalKind::PictureSet;
    default:
        return NalKind::Refused;
    }
}

SliceFacts svacSlice(Bytes nal, AI_DECODE_RTP_LEDGER&)
{
    const uint8_t type = svacType(nal);
    const bool key = type == 2 || type == 4;
    return {false, key, key, true};
}

// The crop window of a recorder stream whose clip descriptor describes this picture.
void takeClipWindow(const RTP_UNPACK_FRAME_INFO& f, uint32_t width, uint32_t height, VIDEO_INFO& info)
{
    if (!basicDescriptorAccepted(f))
        return;
    const PSDEMUX_VIDEO_DESC_INFO& v = f.stream_info->video;
    if (v.width != width || v.height != height || v.clipWidth == 0 || v.clipHeight == 0 || v.clipWidth > width ||
        v.clipHeight > height)
        return;
    info.cropRight = static_cast<uint16_t>(width - v.clipWidth);
    info.cropBottom = static_cast<uint16_t>(height - v.clipHeight);
    info.cropFlag = static_cast<uint8_t>(v.clipPresent);
}

bool svacReadSequence(RtpCall& c, Bytes unit)
{
    constexpr size_t kBodyOffset = kStartCodeLen + 1;
    DEC_GROUP_HEAD& g = c.g;
    SVAC_SEQ_FORMAT format{};
    SVAC_SEQ_INFO seq{0, 0, &format};
    const int32_t read = unit.size() > kBodyOffset
                             ? DSP_SVAC_InterpretSequenceHdr(unit.data() + kBodyOffset,
                                                             static_cast<int32_t>(unit.size() - kBodyOffset), &seq)
                             : 0;
    VIDEO_INFO info{};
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
               seq.width, seq.height, unit[0], unit[1], unit[2], unit[3], unit.size() > 4 ? unit[4] : 0);
        return false;
    }
    info.width = static_cast<uint16_t>(seq.width);
    info.height = static_cast<uint16_t>(seq.height);
    (void)DspAiRtpSetEsInfo(&c.f, &info, &g);
    return true;
}

constexpr uint32_t kSequenceAndPicture = setBit(SetKind::Sequence) | setBit(SetKind::Picture);

constexpr NalCodec kH264{"H264",    kVideoH264,       1,    kSequenceAndPicture, h264Kind,
                         h264Slice, h264ReadSequence, true, h264RecoveryFrames,  h264KeptSetsMisfit};
constexpr NalCodec kHevc{"H265",
                         kVideoH265,
                         2,
                         kSequenceAndPicture | setBit(SetKind::Video),
                         hevcKind,
                         hevcSlice,
                         hevcReadSequence,
                         true,
                         noRecoveryPoint,
                         hevcKeptSetsMisfit};
constexpr NalCodec kSvac{"SVAC",    kVideoSvac,       1,     kSequenceAndPicture, svacKind,
                         svacSlice, svacReadSequence, false, noRecoveryPoint,     nullptr};

// ---- the picture's group ----

void openPictureGroup(RtpCall& c, const NalCodec& codec)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (p.grouped != 0)
        return;
    (void)DspAiRtpStartNewGroup(&c.g, &c.f);
    p.grouped = 1;
    c.g.video_type = codec.videoType;
    c.g.pic_mode = kNonKeyFrame;
}

void makeKeyGroup(RtpCall& c)
{
    c.ch.rtpPicture.keyGroup = 1;
    c.g.pic_mode = kKeyFrame;
}

// One NAL unit (start code first) into the group as a unit of its own.
bool writeUnit(RtpCall& c, Bytes unit)
{
    startUnit(c.g);
    addToUnit(c.g, static_cast<uint32_t>(unit.size()));
    return writePiece(c, unit, false);
}

constexpr SetKind kSetOrder[] = {SetKind::Video, SetKind::Sequence, SetKind::Picture};

// The parameter sets a key picture lacks in front of its first slice: the stored out-of-band
// ones, and, when packets were lost before its first slice, the stream's last ones (a stream
// that sends them once, with its first key picture, needs none again).
void putMissingSets(RtpCall& c, const NalCodec& codec)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    bool missing = false;
    for (const SetKind kind : kSetOrder) {
        if ((codec.neededSets & setBit(kind)) == 0 || (p.setsSeen & setBit(kind)) != 0)
            continue;
        const Bytes set = p.leadLost != 0 ? keptSet(c.ch, kind) : storedSet(c.ch, kind);
        if (set.empty() || (kind == SetKind::Sequence && !codec.readSequence(c, set))) {
            // The decoder would take another source's set in its place.
            if (setsOfAnotherSource(c.ch, kind)) {
                damagePicture(c, kSetsOfAnotherSource);
                return;
            }
            missing = true;
            continue;
        }
        if (!writeUnit(c, set))
            return;
        p.setsSeen |= setBit(kind);
        if (p.leadLost != 0)
            p.setsLent |= setBit(kind);
    }
    if (missing && (p.leadLost != 0 || (c.ch.rtpSets.len[static_cast<uint32_t>(SetKind::Sequence)] == 0)))
        AI_LOG(VEZLOG_LEVEL_INFO, kRtpLogSource, "chan(%d) %s demux err!no param info for a key picture", c.chan,
               codec.name);
}

// A parameter set of the kind comes after packets lost before the picture's first slice (a
// delimiter or the sets before it came first): the sets that go before it in a picture and that
// it lacks, lost in the gap, are the stream's last ones, put in front of it.
void putSetsLostBefore(RtpCall& c, const NalCodec& codec, SetKind next)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (p.leadLost == 0 || p.sliceSeen != 0)
        return;
    for (const SetKind kind : kSetOrder) {
        if (kind == next)
            return;
        if ((codec.neededSets & setBit(kind)) == 0 || (p.setsSeen & setBit(kind)) != 0)
            continue;
        const Bytes set = keptSet(c.ch, kind);
        if (set.empty() || (kind == SetKind::Sequence && !codec.readSequence(c, set)))
            continue;
        if (!writeUnit(c, set))
            return;
        p.setsSeen |= setBit(kind);
        p.setsLent |= setBit(kind);
    }
}

// A picture that was lent the stream's kept sets in place of the ones it lost is decoded with them
// only while nothing of it tells that they are not its own (slice: a slice of it, or empty); else
// it is dropped, and the pictures after it wait for a key picture whose sets came. False when it
// was dropped so.
bool keptSetsFit(RtpCall& c, const NalCodec& codec, Bytes slice)
{
    const AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (p.setsLent == 0 || p.damaged != 0)
        return true;
    const char* why = p.setsChanged != 0 ? "sets of it came other than the ones the stream showed before" : nullptr;
    if (why == nullptr && !slice.empty() && codec.keptSetsMisfit != nullptr)
        why = codec.keptSetsMisfit(c.ch, slice);
    if (why == nullptr)
        return true;
    AI_LOG(VEZLOG_LEVEL_WARN, kRtpLogSource,
           "chan(%d) %s key picture lost its parameter sets, and the ones the stream showed before are not its own: %s",
           c.chan, codec.name, why);
    damagePicture(c, kSetsNotItsOwn);
    return false;
}

void takeSlice(RtpCall& c, const NalCodec& codec, Bytes unit)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    DEC_GROUP_HEAD& g = c.g;
    const Bytes nal = unit.subspan(kStartCodeLen);
    const SliceFacts s = codec.slice(nal, c.ch.rtpLedger);
    if (p.sliceSeen == 0 && p.leadLost != 0 && codec.slicesTellFirst && !s.first) {
        // Packets lost before the first slice that came held slices too.
        damagePicture(c, kLostPackets);
        return;
    }
    if (p.sliceSeen == 0) {
        // The first slice tells the group's reference fields.
        if (codec.videoType == kVideoH264) {
            g.info.video.ref_idc = static_cast<uint16_t>((nal[0] >> 5) + 0x80);
            g.info.video.reserved8[0] = basicDescriptorAccepted(c.f) && c.f.stream_info->video.flagA == 0 ? 1 : 0;
            g.ref_flag = nal[0] == 0x41 && smartStreamFlag(c.f) != 0 ? 1 : 0;
        } else if (codec.videoType == kVideoH265) {
            g.ref_flag = nal[0] == 0x02 && nal[1] == 0x02 && smartStreamFlag(c.f) != 0 ? 1 : 0;
        }
        // A recovery point (its supplemental data came before) is a key group too: decoding may
        // begin at it.
        if (s.keyGroup || p.recovery != 0) {
            makeKeyGroup(c);
            putMissingSets(c, codec);
        }
    } else if (s.keyGroup && p.keyGroup == 0) {
        makeKeyGroup(c);
    }
    p.sliceSeen = 1;
    if (s.recovery) {
        p.recovery = 1;
        p.recoveryFrames = 0;
    }
    p.referenced |= s.referenced ? 1 : 0;
    p.leadsDecodably |= s.leadsDecodably ? 1 : 0;
    if (!keptSetsFit(c, codec, nal))
        return;
    (void)writeUnit(c, unit);
}

void takeUnit(RtpCall& c, const NalCodec& codec, Bytes unit)
{
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    const Bytes nal = unit.subspan(kStartCodeLen);
    if (nal.size() < codec.headerLen) {
        p.dropping = 1;
        return;
    }
    endKeepingSet(c.ch); // a set being received ends where the next unit begins
    const NalKind kind = codec.kind(nal);
    if (kind == NalKind::Refused) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) %s nal header err!data %x %x %x %x %x", c.chan, codec.name,
               unit[0], unit[1], unit[2], unit[3], unit[4]);
        p.dropping = 1;
        return;
    }
    openPictureGroup(c, codec);
    switch (kind) {
    case NalKind::Slice:
        takeSlice(c, codec, unit);
        return;
    case NalKind::SequenceSet:
        putSetsLostBefore(c, codec, SetKind::Sequence);
        p.setsSeen |= setBit(SetKind::Sequence); // the picture's own, taken or not
        if (!codec.readSequence(c, unit)) {
            p.dropping = 1;
            return;
        }
        beginKeepingSet(c.ch, SetKind::Sequence, unit);
        break;
    case NalKind::VideoSet:
        p.setsSeen |= setBit(SetKind::Video);
        beginKeepingSet(c.ch, SetKind::Video, unit);
        break;
    case NalKind::PictureSet:
        putSetsLostBefore(c, codec, SetKind::Picture);
        p.setsSeen |= setBit(SetKind::Picture);
        beginKeepingSet(c.ch, SetKind::Picture, unit);
        break;
    case NalKind::Sei:
        if (const std::optional<uint32_t> frames = codec.recoveryFrames(nal); frames && p.sliceSeen == 0) {
            p.recovery = 1;
            p.recoveryFrames = *frames;
        }
        break;
    default:
        break;
    }
    (void)writeUnit(c, unit);
}

void buildPicture(RtpCall& c, const NalCodec& codec)
{
    RTP_UNPACK_FRAME_INFO& f = c.f;
    AI_DECODE_RTP_PICTURE& p = c.ch.rtpPicture;
    if (f.data == nullptr || f.dataLen > kMaxPiece) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, param %p, pGroup=%p", static_cast<void*>(&f),
               static_cast<void*>(&c.g));
        return;
    }
    if (p.open == 0 || p.finished != 0)
        return;
    const Bytes piece = c.piece();
    if (p.damaged == 0 && !piece.empty()) {
        if (startsWith4ByteStartCode(piece)) {
            endKeepingSet(c.ch);
            p.dropping = 0;
            // An aggregation packet brings several units: each is looked at on its own.
            size_t unitStart = 0;
            forEachStartCode(piece, kStartCodeLen, [&](size_t at) {
                takeUnit(c, codec, piece.subspan(unitStart, at - unitStart));
                unitStart = at;
                return p.damaged == 0;
            });
            if (p.damaged == 0)
                takeUnit(c, codec, piece.subspan(unitStart));
        } else if (p.dropping == 0) {
            if (p.grouped == 0 || !groupOpen(c.g)) {
                damagePicture(c, "it began inside a NAL unit");
            } else {
                keepSetPiece(c.ch, piece);
                addToUnit(c.g, static_cast<uint32_t>(piece.size()));
                (void)writePiece(c, piece, false);
            }
        }
    }
    // A marker ends the picture once a slice of it came (one on a parameter set does not).
    if (f.marker != 0 && (p.sliceSeen != 0 || p.damaged != 0)) {
        endKeepingSet(c.ch);
        (void)keptSetsFit(c, codec, {});
        finishPicture(c);
    }
}

} // namespace

void buildH264(RtpCall& c)
{
    buildPicture(c, kH264);
}

void buildHevc(RtpCall& c)
{
    buildPicture(c, kHevc);
}

void buildSvac(RtpCall& c)
{
    buildPicture(c, kSvac);
}

} // namespace decode::rtp

using namespace decode;
using namespace decode::rtp;

extern "C" int32_t DspAiRtpVideoMakeHEVC(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame)
{
    std::optional<RtpCall> c = builderCall(pGroup, pFrame);
    if (!c)
        return -1;
    buildHevc(*c);
    return 0;
}
