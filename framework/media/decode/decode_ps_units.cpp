// Data units of program-stream video pieces, by codec: where a piece opens a new unit of the
// group, and which picture facts its parameter sets tell.
#include <algorithm>
#include <array>

#include "decode_ps_grouping.h"
#include "decode_sample_format.h"
#include "es_parsers.h"

namespace decode::psgroup {
namespace {

constexpr uint8_t kH264NalSlice = 1;
constexpr uint8_t kH264NalSps = 7;
constexpr uint8_t kH265NalSps = 33;
constexpr size_t kH265SpsCopy = 1024;
constexpr uint16_t kRefIdcBias = 0x80;

bool completesWithMarker(const VideoPiece& piece)
{
    return piece.basicAccepted() && piece.frame.frameEnd != 0;
}

void complete(DEC_GROUP_HEAD& g)
{
    g.group_state = DEC_GROUP_STATE_COMPLETE;
}

// A piece that forms no unit: without units it is reported as such; behind units it is
// left out, since the header could not count it.
UnitOutcome notFormed(const Units& units)
{
    return {units.count() > 0, 0};
}

// A sequence parameter set at the start of a piece, read once per stream.
void takeH264Sps(DEC_GROUP_HEAD& g, const VideoPiece& piece)
{
    const auto d = piece.data;
    if (piece.frame.scrambling == 2 || g.info.video.sps_found != 0 || !startsWith4ByteCode(d) || d.size() < 5 ||
        (d[4] & 0x1F) != kH264NalSps)
        return;
    auto& video = g.info.video;
    takeH264SampleFormat(video, d);
    VIDEO_INFO v{};
    if (DSP_seek_video_info_avc(d.data(), static_cast<int32_t>(d.size()), &v) != 1)
        return;
    video.width = v.width;
    video.height = v.height;
    video.interlace = v.interlaced;
    video.ref_num = v.refFrames;
    if (v.cropFlag != 0) {
        video.crop_width = v.cropRight;
        video.crop_height = v.cropBottom;
        video.crop_flag = 1;
    } else {
        video.crop_flag = 0;
    }
}

// A foreign stream's piece is split at its 4-byte start codes, up to the first non-IDR
// slice (whose payload is not searched) or the last unit a group may hold.
uint32_t splitAtStartCodes(std::span<const uint8_t> d, Units& units)
{
    size_t unitStart = 0;
    bool inUnit = units.count() > 0;
    uint32_t skip = 0;
    for (size_t i = 0; i + 4 <= d.size(); ++i) {
        if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1))
            continue;
        if (inUnit)
            units.append(static_cast<uint32_t>(i - unitStart));
        else
            skip = static_cast<uint32_t>(i); // bytes before the first unit of the group
        if (!units.open()) {
            units.append(static_cast<uint32_t>(d.size() - i)); // no slot left: the rest stays in the last unit
            return skip;
        }
        inUnit = true;
        unitStart = i;
        const bool slice = i + 4 < d.size() && (d[i + 4] & 0x1F) == kH264NalSlice;
        if (slice || units.count() >= kMaxUnits)
            break;
        i += 3;
    }
    if (inUnit)
        units.append(static_cast<uint32_t>(d.size() - unitStart));
    return skip;
}

UnitOutcome unitsOfH264(DEC_GROUP_HEAD& g, const VideoPiece& piece, Units& units)
{
    if (piece.frame.frameType == PSDEMUX_FRAME_B)
        return {true, 0};
    takeH264Sps(g, piece);
    const auto d = piece.data;
    uint32_t skip = 0;
    if (piece.foreign()) {
        skip = splitAtStartCodes(d, units);
    } else {
        if (startsWith4ByteCode(d))
            (void)units.open();
        units.append(static_cast<uint32_t>(d.size()));
    }
    if (startsWith4ByteCode(d) && d.size() >= 5) {
        g.info.video.reserved8[0] = piece.basicAccepted() && piece.info->video.flagA == 0 ? 1 : 0;
        g.info.video.ref_idc = static_cast<uint16_t>((d[4] >> 5) + kRefIdcBias);
    }
    if (completesWithMarker(piece))
        complete(g);
    return {false, skip};
}

UnitOutcome unitsOfH265(DEC_GROUP_HEAD& g, const VideoPiece& piece, Units& units)
{
    if (piece.frame.frameType == PSDEMUX_FRAME_B)
        return {true, 0};
    takeSpsOfH265(g, piece.data);
    if (startsWith3ByteCode(piece.data) || startsWith4ByteCode(piece.data))
        (void)units.open();
    units.append(static_cast<uint32_t>(piece.data.size()));
    if (completesWithMarker(piece))
        complete(g);
    return {false, 0};
}

UnitOutcome unitsOfSvac(DEC_GROUP_HEAD& g, const VideoPiece& piece, Units& units)
{
    if (piece.frame.frameType == PSDEMUX_FRAME_B)
        return {true, 0};
    const auto d = piece.data;
    const bool long4 = startsWith4ByteCode(d);
    const bool opens = piece.foreign() ? startsWith3ByteCode(d) : long4;
    if (opens)
        (void)units.open();
    if (long4) {
        auto& video = g.info.video;
        g.svac_flag = piece.basicAccepted() && piece.info->video.flagA == 0 ? 1 : 0;
        const PSDEMUX_VIDEO_DESC_INFO* desc = piece.info != nullptr ? &piece.info->video : nullptr;
        const bool clip = desc != nullptr && desc->clipPresent != 0 && desc->clipWidth != 0 && desc->clipHeight != 0 &&
                          desc->clipWidth <= video.width && desc->clipHeight <= video.height;
        if (clip) {
            video.crop_width = static_cast<uint16_t>(video.width - desc->clipWidth);
            video.crop_height = static_cast<uint16_t>(video.height - desc->clipHeight);
            video.crop_flag = 1;
        } else {
            video.crop_width = 0;
            video.crop_height = 0;
            video.crop_flag = 0;
        }
        video.ref_idc = kRefIdcBias;
    }
    units.append(static_cast<uint32_t>(d.size()));
    if (completesWithMarker(piece))
        complete(g);
    return {false, 0};
}

UnitOutcome unitsByFrameStart(DEC_GROUP_HEAD& g, const VideoPiece& piece, Units& units)
{
    if (piece.frame.newFrame != 0)
        (void)units.open();
    units.append(static_cast<uint32_t>(piece.data.size()));
    if (completesWithMarker(piece))
        complete(g);
    return {false, 0};
}

// The recorder's own format: units end at the unit marks, the group with its last frame.
// The unit being filled is always counted, so that the header covers every byte written.
UnitOutcome unitsOfOwnFormat(DEC_GROUP_HEAD& g, const VideoPiece& piece, Units& units)
{
    if (piece.info == nullptr)
        return notFormed(units);
    if (units.count() == 0)
        (void)units.open();
    units.append(static_cast<uint32_t>(piece.data.size()));
    if (piece.frame.unitEnd == 0)
        return {false, 0};
    const int finished = units.count();
    if (finished == static_cast<int>(g.frame_count - DEC_GROUP_COUNT_BIAS)) {
        complete(g);
        return {false, 0};
    }
    (void)units.open();
    return {false, 0};
}

} // namespace

void takeSpsOfH265(DEC_GROUP_HEAD& g, std::span<const uint8_t> d)
{
    if (!startsWith4ByteCode(d) || d.size() < 6 || ((d[4] & 0x7E) >> 1) != kH265NalSps)
        return;
    // The reader rewrites the unit in place: it works on a copy.
    std::array<uint8_t, kH265SpsCopy> copy{};
    const size_t len = std::min(kH265SpsCopy, d.size() - 4);
    std::copy_n(d.begin() + 4, len, copy.begin());
    HEVC_SPS_INFO sps{};
    HEVC_PIC_SIZE size{0, 0, &sps};
    if (OPENHEVC_GetPicSizeFromSPS_dsp(copy.data(), static_cast<int32_t>(len), &size) != 0 || size.width == 0 ||
        size.height == 0)
        return;
    auto& video = g.info.video;
    video.width = static_cast<uint16_t>(size.width);
    video.height = static_cast<uint16_t>(size.height);
    video.interlace = 0;
    video.ref_num = static_cast<uint8_t>(sps.refFrames);
    const uint32_t cropWidth = sps.confWinLeft + sps.confWinRight;
    const uint32_t cropHeight = sps.confWinTop + sps.confWinBottom;
    if (cropWidth != 0 || cropHeight != 0) {
        video.crop_width = static_cast<uint16_t>(cropWidth);
        video.crop_height = static_cast<uint16_t>(cropHeight);
        video.crop_flag = 1;
    }
}

UnitOutcome formUnits(AI_DECODE_CHAN_CTRL& ch, const VideoPiece& piece, Units& units)
{
    DEC_GROUP_HEAD& g = ch.curGroup;
    switch (g.video_type) {
    case kCodecH264:
        return unitsOfH264(g, piece, units);
    case kCodecH265:
        return unitsOfH265(g, piece, units);
    case kCodecSvac:
        return unitsOfSvac(g, piece, units);
    case kCodecMpeg4:
    case kCodecMjpeg:
    case kCodecMpeg2:
        return unitsByFrameStart(g, piece, units);
    case kCodecOwn:
        return unitsOfOwnFormat(g, piece, units);
    default:
        return notFormed(units);
    }
}

} // namespace decode::psgroup
