// Picture order counts of H.264 (order type 0) and H.265 slices, and the time they give.
#include "decode_ps_picture_order.h"

#include <algorithm>
#include <cstdlib>

#include "decode_display_time.h"
#include "demux_ids.h"
#include "es_parsers.h"

namespace decode::psgroup {
namespace {

// Exp-Golomb and fixed-length fields over the project's bit reader, which drops
// emulation-prevention bytes and reads zeros past the end.
class Bits {
public:
    explicit Bits(std::span<const uint8_t> bytes)
    {
        DSP_H264_init_bitstream_x(&bs_, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    uint32_t u(int32_t n) { return n == 0 ? 0 : DSP_H264_GetVLCN_x(&bs_, n); }
    bool flag() { return u(1) != 0; }
    uint32_t ue()
    {
        uint32_t info = 0;
        const int32_t len = DSP_H264_GetVLCSymbol_x(&bs_, &info);
        return DSP_H264_read_linfo_x(len, info);
    }
    int32_t se()
    {
        const uint32_t k = ue();
        return (k & 1) != 0 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    void skip(uint32_t n)
    {
        for (; n > 24; n -= 24)
            (void)u(24);
        (void)u(static_cast<int32_t>(n));
    }

private:
    AVC_Bitstream bs_{};
};

constexpr uint32_t kMaxLog2 = 16;
constexpr int64_t kMaxFrameTicks = int64_t{kMaxFrameMs} * PS_HALF_CLOCK_TICKS_PER_MS;
constexpr int32_t kMaxOrderCount = int32_t{1} << 28;

bool hasChromaInfo(uint32_t profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

void skipScalingList(Bits& r, int size)
{
    int32_t last = 8;
    int32_t next = 8;
    for (int j = 0; j < size && next != 0; ++j) {
        next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void takeSps264(AI_DECODE_POC_STATE& s, Bits r)
{
    s.usable = 0;
    const uint32_t profile = r.u(8);
    r.skip(16);   // constraint flags, level_idc
    (void)r.ue(); // seq_parameter_set_id
    s.separateColourPlane = 0;
    if (hasChromaInfo(profile)) {
        const uint32_t chroma = r.ue();
        if (chroma == 3)
            s.separateColourPlane = r.flag() ? 1 : 0;
        (void)r.ue();   // bit_depth_luma_minus8
        (void)r.ue();   // bit_depth_chroma_minus8
        (void)r.flag(); // qpprime_y_zero_transform_bypass_flag
        if (r.flag()) { // seq_scaling_matrix_present_flag
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i)
                if (r.flag())
                    skipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    const uint32_t log2FrameNum = r.ue() + 4;
    const uint32_t pocType = r.ue();
    if (pocType != 0 || log2FrameNum > kMaxLog2)
        return;
    const uint32_t log2Lsb = r.ue() + 4;
    (void)r.ue();   // max_num_ref_frames
    (void)r.flag(); // gaps_in_frame_num_value_allowed_flag
    (void)r.ue();   // pic_width_in_mbs_minus1
    (void)r.ue();   // pic_height_in_map_units_minus1
    s.frameMbsOnly = r.flag() ? 1 : 0;
    if (log2Lsb > kMaxLog2)
        return;
    s.log2MaxFrameNum = static_cast<uint8_t>(log2FrameNum);
    s.log2MaxPocLsb = static_cast<uint8_t>(log2Lsb);
    s.usable = 1;
}

void skipProfileTierLevel(Bits& r, uint32_t maxSubLayersMinus1)
{
    r.skip(88); // general profile space .. general constraint flags
    r.skip(8);  // general_level_idc
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.flag();
        levelPresent[i] = r.flag();
    }
    if (maxSubLayersMinus1 > 0)
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
            r.skip(2);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.skip(8);
    }
}

void takeSps265(AI_DECODE_POC_STATE& s, Bits r)
{
    s.usable = 0;
    r.skip(16); // NAL header
    r.skip(4);  // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = r.u(3);
    r.skip(1); // sps_temporal_id_nesting_flag
    if (maxSubLayersMinus1 > 6)
        return;
    skipProfileTierLevel(r, maxSubLayersMinus1);
    (void)r.ue(); // sps_seq_parameter_set_id
    s.separateColourPlane = 0;
    if (r.ue() == 3) // chroma_format_idc
        s.separateColourPlane = r.flag() ? 1 : 0;
    (void)r.ue(); // pic_width_in_luma_samples
    (void)r.ue(); // pic_height_in_luma_samples
    if (r.flag()) // conformance_window_flag
        for (int i = 0; i < 4; ++i)
            (void)r.ue();
    (void)r.ue(); // bit_depth_luma_minus8
    (void)r.ue(); // bit_depth_chroma_minus8
    const uint32_t log2Lsb = r.ue() + 4;
    if (log2Lsb > kMaxLog2)
        return;
    s.log2MaxPocLsb = static_cast<uint8_t>(log2Lsb);
    s.usable = 1;
}

// The order count of a slice order lsb, as both codecs derive it from the previous
// reference picture's.
int32_t orderFromLsb(AI_DECODE_POC_STATE& s, int32_t lsb, bool reset, bool reference)
{
    const int32_t maxLsb = int32_t{1} << s.log2MaxPocLsb;
    if (reset) {
        s.prevMsb = 0;
        s.prevLsb = 0;
    }
    int32_t msb = s.prevMsb;
    if (lsb < s.prevLsb && s.prevLsb - lsb >= maxLsb / 2)
        msb += maxLsb;
    else if (lsb > s.prevLsb && lsb - s.prevLsb > maxLsb / 2)
        msb -= maxLsb;
    // A count that runs this far without a new sequence is no stream's: it starts again
    // rather than overflow.
    if (msb > kMaxOrderCount || msb < -kMaxOrderCount)
        msb = 0;
    if (reference) {
        s.prevMsb = msb;
        s.prevLsb = lsb;
    }
    return msb + lsb;
}

std::optional<int32_t> order264(AI_DECODE_POC_STATE& s, std::span<const uint8_t> slice)
{
    const uint8_t header = slice[0];
    const bool idr = (header & 0x1F) == 5;
    const bool reference = (header & 0x60) != 0;
    Bits r(slice.subspan(1));
    (void)r.ue(); // first_mb_in_slice
    (void)r.ue(); // slice_type
    (void)r.ue(); // pic_parameter_set_id
    if (s.separateColourPlane != 0)
        r.skip(2);
    r.skip(s.log2MaxFrameNum);           // frame_num
    if (s.frameMbsOnly == 0 && r.flag()) // field_pic_flag
        r.skip(1);                       // bottom_field_flag
    if (idr)
        (void)r.ue(); // idr_pic_id
    const auto lsb = static_cast<int32_t>(r.u(s.log2MaxPocLsb));
    return orderFromLsb(s, lsb, idr, reference);
}

std::optional<int32_t> order265(AI_DECODE_POC_STATE& s, std::span<const uint8_t> slice)
{
    if (slice.size() < 3)
        return std::nullopt;
    const uint32_t type = (slice[0] >> 1) & 0x3F;
    const uint32_t temporalId = (slice[1] & 7u) - 1u;
    const bool idr = type == 19 || type == 20;
    const bool irapReset = idr || (type >= 16 && type <= 18);
    // Pictures that later ones count from: temporal layer 0, not a leading picture, not a
    // sub-layer non-reference picture.
    const bool reference = temporalId == 0 && !(type >= 6 && type <= 9) && !(type <= 14 && type % 2 == 0);
    Bits r(slice.subspan(2));
    if (!r.flag()) // first_slice_segment_in_pic_flag
        return std::nullopt;
    if (type >= 16 && type <= 23)
        r.skip(1); // no_output_of_prior_pics_flag
    (void)r.ue();  // slice_pic_parameter_set_id
    r.skip(s.extraSliceHeaderBits);
    (void)r.ue(); // slice_type
    if (s.outputFlagPresent != 0)
        r.skip(1);
    if (s.separateColourPlane != 0)
        r.skip(2);
    const int32_t lsb = idr ? 0 : static_cast<int32_t>(r.u(s.log2MaxPocLsb));
    return orderFromLsb(s, lsb, irapReset, reference);
}

// Order count steps counted on from a picture with a PTS of its own: a count longer than any
// stream's is cut short here, and teaches nothing.
constexpr int64_t kMaxCountedSteps = int64_t{1} << 30;

int32_t stepsBetween(int64_t steps)
{
    return static_cast<int32_t>(std::clamp(steps, -kMaxCountedSteps, kMaxCountedSteps));
}

// The time of a picture `steps` order count steps after one of the given time.
AI_DECODE_ORDER_TIME countedOn(const AI_DECODE_ORDER_TIME& from, int64_t steps, int64_t ticksPerPoc)
{
    return {static_cast<uint32_t>(from.pts + static_cast<uint32_t>(steps * ticksPerPoc)), from.fromPts,
            stepsBetween(from.steps + steps)};
}

// A picture of order count poc with a PTS of its own: the time of one count step is what lies
// between it and the PTS of its own the anchor was counted from, unless the stream's clock
// jumped between them: further from where the step learnt, else the frame the stream tells,
// puts it than the longest reorder of a stream, or a frame longer than any stream's.
void learnStep(AI_DECODE_POC_STATE& s, int32_t poc, uint32_t pts, uint32_t stepsPerFrame, OrderFrame frame)
{
    if (s.anchorValid == 0)
        return;
    const int64_t steps = int64_t{s.anchor.steps} + poc - s.anchorPoc;
    const auto ticks = static_cast<int64_t>(static_cast<int32_t>(pts - s.anchor.fromPts));
    if (steps == 0 || ticks == 0 || (ticks > 0) != (steps > 0) || std::abs(steps) >= kMaxCountedSteps)
        return;
    const int64_t perPoc = ticks / steps;
    const int64_t knownPerPoc = s.ticksPerPoc != 0 ? s.ticksPerPoc : frame.told ? frame.ticks / stepsPerFrame : 0;
    const bool jump = perPoc * stepsPerFrame > kMaxFrameTicks ||
                      (knownPerPoc != 0 &&
                       isClockJump(ticks - steps * knownPerPoc, static_cast<uint64_t>(knownPerPoc) * stepsPerFrame));
    if (!jump && perPoc > 0)
        s.ticksPerPoc = static_cast<uint32_t>(perPoc);
}

std::optional<AI_DECODE_ORDER_TIME> timeOfOrder(AI_DECODE_POC_STATE& s, OrderCodec codec, int32_t poc,
                                                bool sequenceStart, OrderFrame frame)
{
    // One count step: learnt from the PTS, else the frame over the codec's usual step (two
    // per frame in H.264, one in H.265).
    const uint32_t step = codec == OrderCodec::H264 ? 2 : 1;
    const int64_t perPoc = s.ticksPerPoc != 0 ? s.ticksPerPoc : frame.ticks / step;
    if (sequenceStart) {
        // Every picture of the sequence before is shown before this one: it comes one frame
        // after the latest of them, and the pictures of its own sequence count on from there.
        s.anchorValid = s.latestValid;
        s.anchorPoc = poc;
        s.anchor = countedOn(s.latest, step, perPoc);
        s.latestValid = 0;
    }
    if (s.unitHasPts != 0) {
        learnStep(s, poc, s.unitPts, step, frame);
        s.anchorValid = 1;
        s.anchorPoc = poc;
        s.anchor = {s.unitPts, s.unitPts, 0};
        return s.anchor;
    }
    if (s.anchorValid == 0)
        return std::nullopt;
    return countedOn(s.anchor, int64_t{poc} - s.anchorPoc, perPoc);
}

} // namespace

void takeOrderSps(AI_DECODE_POC_STATE& s, OrderCodec codec, std::span<const uint8_t> nal)
{
    if (nal.empty())
        return;
    if (codec == OrderCodec::H264)
        takeSps264(s, Bits(nal.subspan(1)));
    else
        takeSps265(s, Bits(nal));
}

void takeOrderPps(AI_DECODE_POC_STATE& s, OrderCodec codec, std::span<const uint8_t> nal)
{
    if (codec != OrderCodec::H265 || nal.size() < 3)
        return;
    Bits r(nal.subspan(2));
    (void)r.ue(); // pps_pic_parameter_set_id
    (void)r.ue(); // pps_seq_parameter_set_id
    r.skip(1);    // dependent_slice_segments_enabled_flag
    s.outputFlagPresent = r.flag() ? 1 : 0;
    s.extraSliceHeaderBits = static_cast<uint8_t>(r.u(3));
}

std::optional<int32_t> pictureOrderOf(AI_DECODE_POC_STATE& s, OrderCodec codec, std::span<const uint8_t> slice)
{
    if (s.usable == 0 || slice.size() < 2)
        return std::nullopt;
    return codec == OrderCodec::H264 ? order264(s, slice) : order265(s, slice);
}

std::optional<uint32_t> ptsOfOrder(AI_DECODE_POC_STATE& s, OrderCodec codec, int32_t poc, bool sequenceStart,
                                   OrderFrame frame)
{
    const std::optional<AI_DECODE_ORDER_TIME> time = timeOfOrder(s, codec, poc, sequenceStart, frame);
    if (!time)
        return std::nullopt;
    if (s.latestValid == 0 || static_cast<int32_t>(time->pts - s.latest.pts) > 0) {
        s.latestValid = 1;
        s.latest = *time;
    }
    return time->pts;
}

} // namespace decode::psgroup
