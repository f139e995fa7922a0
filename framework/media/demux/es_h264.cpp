// H.264 sequence parameter set, slice type and start-code classification.
#include <cstdio>
#include <span>

#include "es_bit_reader.h"
#include "es_parsers.h"
#include "es_set_ids.h"

namespace {

using streamdemux::es::callerBytes;

// Parses H.264 sequence sets, picture set ids and slice starts into sizes, frame rates, sample
// formats and frame classes. Bit-level entry points turn the caller's bytes into an AVC_Bitstream
// and read it through AvcReader; since most fields have variable length, each must be read in
// stream order, even when its value is dropped. readSequenceStart serves both the full interpreter
// and the sample format query. The starting point differs: the DSP_seek functions skip a four-byte
// start code and the NAL header, the slice type function skips nothing, and the streamdemux::es
// functions skip the header byte.
constexpr uint32_t kMaxPocCycle = 128;
// H.264 numbers sequence sets 0 to 31 and picture sets 0 to 255; sets or slices with ids above
// these are refused.
constexpr uint32_t kMaxSequenceSetId = 31;
constexpr uint32_t kMaxPictureSetId = 255;
// Used when timing information is present but its tick count is zero, which would otherwise divide
// by zero.
constexpr float kDefaultFrameRate = 25.0f;

// Field-level reads over a borrowed bitstream. The position lives in the bitstream, so two readers
// on the same one advance each other, and it must outlive the reader.
class AvcReader {
public:
    explicit AvcReader(AVC_Bitstream* bs) : bs_(bs) {}

    uint32_t bits(int32_t n) { return DSP_H264_GetVLCN_x(bs_, n); }
    bool flag() { return bits(1) != 0; }
    uint32_t bits32()
    {
        // The high half is read in its own statement because C++ leaves the order of the two
        // operands of | open.
        const uint32_t high = bits(16);
        return (high << 16) | bits(16);
    }
    uint32_t ue()
    {
        uint32_t info = 0;
        // The symbol reader returns the code length and the trailing bits, and the second call
        // joins them: 00101 has length 5 and info 1, giving (1 << 2) + 1 - 1 = 4. Once the stream
        // has run out, its zero bits make this 65535, which the range checks on ids and counts
        // reject.
        const int32_t length = DSP_H264_GetVLCSymbol_x(bs_, &info);
        return DSP_H264_read_linfo_x(length, info);
    }
    int32_t se()
    {
        // Odd codes are positive and even ones negative: 3 gives 2, 4 gives -2.
        const int64_t v = ue();
        return static_cast<int32_t>((v & 1) ? (v + 1) / 2 : -(v / 2));
    }

private:
    AVC_Bitstream* bs_;
};

// The profiles whose sequence parameter sets carry chroma_format_idc, the bit depths and the
// scaling matrices.
bool hasChromaFormatInfo(uint32_t profile)
{
    return profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44;
}

bool isSupportedProfile(uint32_t profile)
{
    return profile == 66 || profile == 77 || profile == 88 || hasChromaFormatInfo(profile);
}

void skipScalingList(AvcReader& r, int size)
{
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    // A next scale of 0 ends the coded part of the list, so no further deltas may be read; reading
    // on would eat the fields behind it.
    for (int j = 0; j < size && nextScale != 0; ++j) {
        const int64_t delta = r.se();
        // % keeps the sign in C++, so 256 is added before the second modulo: 8 + (-20) = -12
        // becomes 244.
        nextScale = ((lastScale + delta) % 256 + 256) % 256;
        if (nextScale != 0)
            lastScale = nextScale;
    }
}

constexpr uint32_t kMaxChromaFormat = 3;
// Allows sample depths up to 8 + 6 = 14 bits.
constexpr uint32_t kMaxBitDepthMinus8 = 6;

// profile_idc .. qpprime_y_zero_transform_bypass_flag of the high profiles: the sample format the
// set names (8-bit 4:2:0 without bypass for the profiles that name none). False for a set the
// reader does not take; tell logs an unsupported profile.
bool readSequenceStart(AvcReader& r, AVC_SAMPLE_FORMAT& format, bool& chromaFormatInfo, bool tell)
{
    // Set before the first check, so format holds these defaults even when the profile is refused.
    format = AVC_SAMPLE_FORMAT{1, 8, 8, 0, 0};
    const uint32_t profile = r.bits(8);
    if (!isSupportedProfile(profile)) {
        if (tell)
            std::printf("<DEMUX_ERR>AVCDEC_interpret_sps failed: unsupported profile_idc %u\n", profile);
        return false;
    }
    r.bits(4); // constraint_set0..3_flag
    // These are constraint_set4_flag, constraint_set5_flag and two reserved bits; a set with one
    // of them on is refused.
    if (r.bits(4) != 0)
        return false;
    r.bits(8); // level_idc
    r.ue();    // seq_parameter_set_id
    chromaFormatInfo = hasChromaFormatInfo(profile);
    if (!chromaFormatInfo)
        return true;
    const uint32_t chroma = r.ue();
    // Checked before the narrowing to 8 bits, where 257 would turn into a valid-looking 1.
    if (chroma > kMaxChromaFormat)
        return false;
    format.chromaFormat = static_cast<uint8_t>(chroma);
    // The flag is in the stream for 4:4:4 alone; reading it for other formats would shift each
    // later field by one bit.
    if (chroma == 3)
        format.separatePlanes = r.flag() ? 1 : 0;
    const uint32_t lumaDepthMinus8 = r.ue();
    const uint32_t chromaDepthMinus8 = r.ue();
    if (lumaDepthMinus8 > kMaxBitDepthMinus8 || chromaDepthMinus8 > kMaxBitDepthMinus8)
        return false;
    format.lumaBits = static_cast<uint8_t>(8 + lumaDepthMinus8);
    format.chromaBits = static_cast<uint8_t>(8 + chromaDepthMinus8);
    format.transformBypass = r.flag() ? 1 : 0; // qpprime_y_zero_transform_bypass_flag
    return true;
}

// The rest of the high profiles' chroma format information, of a set whose sample format is
// 8-bit 4:2:0 without transform bypass, the only one taken: the scaling matrices (six 4x4 and
// two 8x8 lists, skipped).
bool readEightBit420Rest(AvcReader& r, const AVC_SAMPLE_FORMAT& format)
{
    // Refusing other formats first also keeps the list count below right: H.264 codes 12 lists for
    // 4:4:4, not 8.
    if (format.chromaFormat != 1 || format.lumaBits != 8 || format.chromaBits != 8 || format.transformBypass != 0)
        return false;
    if (r.flag()) { // seq_scaling_matrix_present_flag
        for (int i = 0; i < 8; ++i) {
            // Each list has its own present flag; an absent list takes up no further bits.
            if (r.flag())
                skipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    return true;
}

bool readPicOrderCount(AvcReader& r)
{
    const uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue(); // log2_max_pic_order_cnt_lsb_minus4
        return true;
    }
    if (pocType == 1) {
        r.flag(); // delta_pic_order_always_zero_flag
        r.se();   // offset_for_non_ref_pic
        r.se();   // offset_for_top_to_bottom_field
        const uint32_t cycle = r.ue();
        // Bounds the loop below, whose count comes straight from the stream.
        if (cycle > kMaxPocCycle)
            return false;
        for (uint32_t i = 0; i < cycle; ++i)
            r.se();
        return true;
    }
    if (pocType == 2)
        return true;
    std::printf("<DEMUX_ERR>AVCDEC_interpret_sps failed: invalid  poc type\n");
    return false;
}

void readVui(AvcReader& r, VIDEO_INFO* info)
{
    if (r.flag()) { // aspect_ratio_info_present_flag
        // 255 is Extended_SAR, the one value followed by an explicit 16-bit width and height.
        if (r.bits(8) == 255)
            r.bits32(); // sar_width, sar_height
    }
    if (r.flag()) // overscan_info_present_flag
        r.flag();
    if (r.flag()) { // video_signal_type_present_flag
        r.bits(4);  // video_format, video_full_range_flag
        if (r.flag())
            r.bits(24); // colour primaries, transfer, matrix
    }
    if (r.flag()) { // chroma_loc_info_present_flag
        r.ue();
        r.ue();
    }
    // A VUI without timing information therefore reports 0, not the default rate. Reading stops
    // after the timing fields, as nothing later is needed.
    info->frameRate = 0.0f;
    if (r.flag()) { // timing_info_present_flag
        const uint32_t unitsInTick = r.bits32();
        const uint32_t timeScale = r.bits32();
        r.flag(); // fixed_frame_rate_flag
        // A frame lasts two ticks, hence the factor 2: a time scale of 50 with 1 unit per tick
        // gives 25 frames per second.
        info->frameRate = unitsInTick != 0 ? static_cast<float>(static_cast<double>(timeScale) / (2.0 * unitsInTick))
                                           : kDefaultFrameRate;
    }
}

// The bits of a sequence parameter set in buf, behind its start code (4 bytes) and NAL header.
AVC_Bitstream sequenceBits(const uint8_t* buf, int32_t length)
{
    // The five bytes are skipped without a look at their values, so a three-byte start code would
    // put the reader one byte too far.
    constexpr size_t kPayloadOffset = 5;
    const std::span<const uint8_t> bytes = callerBytes(buf, length);
    const std::span<const uint8_t> payload =
        bytes.size() > kPayloadOffset ? bytes.subspan(kPayloadOffset) : std::span<const uint8_t>{};
    AVC_Bitstream bs;
    // The bitstream keeps pointers into buf, so buf must stay alive while the result is read. With
    // five bytes or fewer the payload is empty, profile_idc reads as 0 and the set is refused.
    DSP_H264_init_bitstream_x(&bs, payload.data(), static_cast<int32_t>(payload.size()));
    return bs;
}

} // namespace

extern "C" {

int32_t video_info_H264_InterpretSPS_x_dsp(AVC_Bitstream* bs, VIDEO_INFO* info)
{
    if (bs == nullptr || info == nullptr)
        return 0;
    AvcReader r(bs);
    AVC_SAMPLE_FORMAT format{};
    bool chromaFormatInfo = false;
    if (!readSequenceStart(r, format, chromaFormatInfo, true))
        return 0;
    // The other profiles carry none of these fields, so the call must be skipped for them or it
    // would consume bits of the frame number field.
    if (chromaFormatInfo && !readEightBit420Rest(r, format))
        return 0;
    r.ue(); // log2_max_frame_num_minus4
    if (!readPicOrderCount(r))
        return 0;

    info->refFrames = static_cast<uint8_t>(r.ue());
    r.flag(); // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthInMbs = r.ue() + 1;
    const uint32_t heightInMapUnits = r.ue() + 1;
    const bool frameMbsOnly = r.flag();
    // With field coding allowed, a map unit covers two macroblock rows: 18 units give 18 * 16 * 2
    // = 576 lines. Width and height are the coded size, before cropping.
    const uint32_t fieldFactor = frameMbsOnly ? 1 : 2;
    info->width = static_cast<uint16_t>(widthInMbs * 16);
    info->height = static_cast<uint16_t>(heightInMapUnits * 16 * fieldFactor);
    info->interlaced = frameMbsOnly ? 0 : 1;
    if (!frameMbsOnly)
        r.flag(); // mb_adaptive_frame_field_flag
    r.flag();     // direct_8x8_inference_flag

    const bool cropping = r.flag();
    info->cropFlag = cropping ? 1 : 0;
    info->cropRight = 0;
    info->cropBottom = 0;
    if (cropping) {
        r.ue(); // frame_crop_left_offset
        // For 4:2:0 an offset counts two luma samples, and vertically twice that with field
        // coding. A 1088-line frame-only stream with a bottom offset of 4 gets cropBottom 8, which
        // leaves 1080.
        info->cropRight = static_cast<uint16_t>(r.ue() * 2);
        r.ue(); // frame_crop_top_offset
        info->cropBottom = static_cast<uint16_t>(r.ue() * 2 * fieldFactor);
    }
    if (r.flag()) // vui_parameters_present_flag
        readVui(r, info);
    return 1;
}

int32_t DSP_seek_video_info_avc(const uint8_t* buf, int32_t length, VIDEO_INFO* info)
{
    if (info == nullptr)
        return 0;
    // Set up front because the interpreter writes frameRate only when the set has a VUI, and
    // doesn't write lowDelay.
    info->frameRate = 0.0f;
    info->lowDelay = 1;
    AVC_Bitstream bs = sequenceBits(buf, length);
    return video_info_H264_InterpretSPS_x_dsp(&bs, info);
}

int32_t DSP_seek_sample_format_avc(const uint8_t* buf, int32_t length, AVC_SAMPLE_FORMAT* format)
{
    if (format == nullptr)
        return 0;
    AVC_Bitstream bs = sequenceBits(buf, length);
    AvcReader r(&bs);
    bool chromaFormatInfo = false;
    // On 0, format may hold defaults or a partly read set, so use it only when the result is 1.
    return readSequenceStart(r, *format, chromaFormatInfo, false) ? 1 : 0;
}

int32_t DSP_get_h264_slice_type_avc(const uint8_t* buf, int32_t length)
{
    // Nothing is skipped here: the first bit of buf is taken as the start of first_mb_in_slice.
    const std::span<const uint8_t> bytes = callerBytes(buf, length);
    AVC_Bitstream bs;
    DSP_H264_init_bitstream_x(&bs, bytes.data(), static_cast<int32_t>(bytes.size()));
    AvcReader r(&bs);
    r.ue(); // first_mb_in_slice
    switch (r.ue()) {
    case 2:
    case 7:
        return 3; // I
    case 1:
    case 6:
        return 0; // B
    default:
        return 1; // P and everything else
    }
}

int32_t DSP_check_frame_head_avc(const uint8_t* buf, int32_t length)
{
    const std::span<const uint8_t> bytes = callerBytes(buf, length);
    // Requires the four-byte start code and a header byte behind it; a three-byte start code gives
    // 0.
    if (bytes.size() <= 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 1)
        return 0;
    const uint8_t header = bytes[4];
    switch (header & 0x1F) {
    case 1:
        // Tests nal_ref_idc: header 0x41 is a reference slice and gives 2, 0x01 is not and gives
        // 1.
        return (header >> 5) & 0x03 ? 2 : 1;
    case 5:
        return 3;
    case 7:
        return 5;
    case 9:
        return 6;
    default:
        return 4;
    }
}

} // extern "C"

namespace streamdemux::es {
namespace {

// A reader of a NAL unit's payload (behind its one-byte header).
AVC_Bitstream payloadBits(std::span<const uint8_t> nal)
{
    // The unit comes without a start code. One of a single byte or none yields an empty stream
    // that reads as zeros.
    AVC_Bitstream bs;
    const std::span<const uint8_t> payload = nal.size() > 1 ? nal.subspan(1) : std::span<const uint8_t>{};
    DSP_H264_init_bitstream_x(&bs, payload.data(), static_cast<int32_t>(payload.size()));
    return bs;
}

} // namespace

std::optional<SequenceSetShape> avcSequenceSetShape(std::span<const uint8_t> nal)
{
    AVC_Bitstream bs = payloadBits(nal);
    AvcReader r(&bs);
    r.bits(8); // profile_idc
    r.bits(8); // constraint flags
    r.bits(8); // level_idc
    const uint32_t id = r.ue();
    VIDEO_INFO info{};
    // A second stream from the beginning, because the interpreter reads the whole set itself and
    // drops the id that was read above.
    AVC_Bitstream whole = payloadBits(nal);
    if (id > kMaxSequenceSetId || video_info_H264_InterpretSPS_x_dsp(&whole, &info) != 1)
        return std::nullopt;
    constexpr uint32_t kMbSize = 16;
    // Macroblocks in the coded picture: 720x576 gives 45 * 36 = 1620.
    return SequenceSetShape{id, 0, uint32_t{info.width} / kMbSize * (uint32_t{info.height} / kMbSize)};
}

std::optional<PictureSetRefs> avcPictureSetRefs(std::span<const uint8_t> nal)
{
    AVC_Bitstream bs = payloadBits(nal);
    AvcReader r(&bs);
    const uint32_t id = r.ue();
    // Both ids open the picture set, so the rest isn't parsed.
    const uint32_t sequenceSetId = r.ue();
    if (id > kMaxPictureSetId || sequenceSetId > kMaxSequenceSetId)
        return std::nullopt;
    return PictureSetRefs{id, sequenceSetId, false};
}

std::optional<SliceStart> avcSliceStart(std::span<const uint8_t> nal)
{
    AVC_Bitstream bs = payloadBits(nal);
    AvcReader r(&bs);
    const uint32_t firstMb = r.ue();
    // The value is dropped, but the code has to be read to find where the picture set id starts.
    r.ue(); // slice_type
    const uint32_t pictureSetId = r.ue();
    if (pictureSetId > kMaxPictureSetId)
        return std::nullopt;
    return SliceStart{pictureSetId, firstMb};
}

} // namespace streamdemux::es
