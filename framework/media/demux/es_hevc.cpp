// H.265 sequence and picture parameter sets, slice type and NAL unit type.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "es_bit_reader.h"
#include "es_parsers.h"
#include "es_set_ids.h"

namespace {

using streamdemux::es::MsbBitReader;

constexpr size_t kNalHeaderSize = 2;
constexpr uint32_t kMaxDecPicBuffering = 16;
constexpr uint32_t kMaxPocLsbBits = 16;
constexpr uint32_t kMaxShortTermRpsSets = 64;
constexpr uint32_t kMaxRpsPics = 15;
constexpr uint32_t kMaxBitDepth = 10;
constexpr int32_t kMaxChromaQpOffset = 12;
// Exclusive bounds: OPENHEVC_GetPicSizeFromPPS_dsp accepts picture set ids 0 to 3 and sequence set
// ids 0 and 1. The functions in streamdemux::es use wider, inclusive limits of their own.
constexpr uint32_t kMaxPpsId = 4;
constexpr uint32_t kMaxSpsIdInPps = 2;

// Removes every 0x03 that follows two zero bytes, moving the rest down; returns the new length.
size_t removeEmulationPrevention(std::span<uint8_t> buf)
{
    // The write position cannot overtake the read position, so working in place is fine. 00 00 03
    // 01 becomes 00 00 01 and returns 3; bytes past the returned length are leftovers. The zero
    // count restarts after a removed byte, so 00 00 03 00 00 03 loses both.
    size_t out = 0;
    int zeros = 0;
    for (const uint8_t byte : buf) {
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        buf[out++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The NAL unit with emulation prevention removed in place, or empty for bad arguments.
std::span<uint8_t> cleanNal(uint8_t* nal, int32_t length)
{
    if (nal == nullptr || length <= 0)
        return {};
    const std::span<uint8_t> whole(nal, static_cast<size_t>(length));
    return whole.first(removeEmulationPrevention(whole));
}

// Positions the reader after the two-byte header. A unit with no payload yields an empty span,
// since subspan with an offset beyond the size is undefined.
MsbBitReader payloadReader(std::span<const uint8_t> nal)
{
    return MsbBitReader(nal.size() > kNalHeaderSize ? nal.subspan(kNalHeaderSize) : std::span<const uint8_t>{});
}

// Nothing here is kept, but the length must be exact, because the sequence set id follows
// directly. maxSubLayersMinus1 comes from three bits, so it is at most 7 and fits the arrays.
void skipProfileTierLevel(MsbBitReader& r, uint32_t maxSubLayersMinus1)
{
    // 88 bits of profile and tier plus 8 of level, the same split as for the sub-layers below.
    r.skip(96); // general profile, tier and level
    if (maxSubLayersMinus1 == 0)
        return;
    // The presence flags of the sub-layers come together before any sub-layer data, so they have
    // to be remembered for the second loop.
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.readFlag();
        levelPresent[i] = r.readFlag();
    }
    // Flags and padding together fill eight pairs: with 2 sub-layers, 4 bits of flags are followed
    // by 12 reserved bits. With no sub-layers there is neither, hence the early return.
    r.skip(2 * (8 - maxSubLayersMinus1)); // reserved_zero_2bits
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.skip(8);
    }
}

// Reads through the lists without storing them, only to find where they end. Returns false when a
// list refers to one before the first.
bool skipScalingListData(MsbBitReader& r)
{
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has just two matrices, numbered 0 and 3, so references count in steps
        // of 3 too.
        const uint32_t step = sizeId == 3 ? 3 : 1;
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += step) {
            if (!r.readFlag()) { // scaling_list_pred_mode_flag
                const uint64_t delta = r.readUe();
                // delta tells how many lists back to copy from. At matrix 3 of the largest size, 1
                // * 3 reaches matrix 0 and passes, while 2 * 3 = 6 is refused. The 64-bit type
                // keeps the product from wrapping.
                if (delta * step > matrixId)
                    return false;
                continue;
            }
            // 16 coefficients for the smallest size and 64 for the others; bigger blocks are
            // scaled up from an 8x8 list and carry a separate DC value.
            const uint32_t coefficients = std::min<uint32_t>(64, 16u << (2 * sizeId));
            if (sizeId > 1)
                r.readSe(); // scaling_list_dc_coef_minus8
            for (uint32_t i = 0; i < coefficients; ++i)
                r.readSe(); // scaling_list_delta_coef
        }
    }
    return true;
}

// Delta picture order counts of one short-term reference picture set.
struct ShortTermRps {
    uint32_t numNegative = 0;
    uint32_t numPositive = 0;
    std::array<int32_t, kMaxRpsPics> negative{};
    std::array<int32_t, kMaxRpsPics> positive{};
};

// Picture order count differences are kept well inside 32 bits whatever the input says.
int32_t clampDelta(int64_t value)
{
    constexpr int64_t kLimit = int64_t{1} << 30;
    return static_cast<int32_t>(std::clamp(value, -kLimit, kLimit));
}

// Fills one list of a set and refuses a sixteenth entry. It writes straight into the caller's
// array and keeps the count itself, so the caller must copy the count over when done.
class RpsBuilder {
public:
    explicit RpsBuilder(std::array<int32_t, kMaxRpsPics>& out) : out_(out) {}
    bool add(int64_t delta)
    {
        if (count_ >= kMaxRpsPics)
            return false;
        out_[count_++] = clampDelta(delta);
        return true;
    }
    uint32_t count() const { return count_; }

private:
    std::array<int32_t, kMaxRpsPics>& out_;
    uint32_t count_ = 0;
};

// A set predicted from the previous one.
bool readPredictedRps(MsbBitReader& r, const ShortTermRps& ref, ShortTermRps& rps)
{
    const bool negativeSign = r.readFlag(); // delta_rps_sign
    const int64_t magnitude = int64_t{r.readUe()} + 1;
    const int64_t deltaRps = negativeSign ? -magnitude : magnitude;

    const uint32_t refCount = ref.numNegative + ref.numPositive;
    // One flag per picture of ref plus one for the picture ref belongs to, which sits at index
    // refCount. Negative entries come first, then positive ones, hence the numNegative + j below.
    std::array<bool, 2 * kMaxRpsPics + 1> useDelta{};
    for (uint32_t j = 0; j <= refCount; ++j) {
        const bool usedByCurrent = r.readFlag();
        // The second flag is coded only when the first is 0; otherwise it counts as set. Reading
        // it regardless would shift the rest of the stream.
        useDelta[j] = usedByCurrent ? true : r.readFlag();
    }

    // Visiting order keeps the list nearest first: positives from the farthest down, since those
    // are closest to zero once shifted below it, then deltaRps itself, then the negatives. A
    // distance of exactly 0 enters neither list.
    RpsBuilder negative(rps.negative);
    for (uint32_t j = ref.numPositive; j-- > 0;) {
        const int64_t dPoc = ref.positive[j] + deltaRps;
        if (dPoc < 0 && useDelta[ref.numNegative + j] && !negative.add(dPoc))
            return false;
    }
    if (deltaRps < 0 && useDelta[refCount] && !negative.add(deltaRps))
        return false;
    for (uint32_t j = 0; j < ref.numNegative; ++j) {
        const int64_t dPoc = ref.negative[j] + deltaRps;
        if (dPoc < 0 && useDelta[j] && !negative.add(dPoc))
            return false;
    }

    // The mirror image: with {-1, -3}, {2} and deltaRps 4, the negatives from the far end give 1
    // and 3, then come 4 and 6.
    RpsBuilder positive(rps.positive);
    for (uint32_t j = ref.numNegative; j-- > 0;) {
        const int64_t dPoc = ref.negative[j] + deltaRps;
        if (dPoc > 0 && useDelta[j] && !positive.add(dPoc))
            return false;
    }
    if (deltaRps > 0 && useDelta[refCount] && !positive.add(deltaRps))
        return false;
    for (uint32_t j = 0; j < ref.numPositive; ++j) {
        const int64_t dPoc = ref.positive[j] + deltaRps;
        if (dPoc > 0 && useDelta[ref.numNegative + j] && !positive.add(dPoc))
            return false;
    }
    // Counts are stored only once both lists are complete, so a refused set keeps its zero counts.
    rps.numNegative = negative.count();
    rps.numPositive = positive.count();
    return true;
}

bool readExplicitRps(MsbBitReader& r, ShortTermRps& rps)
{
    rps.numNegative = r.readUe();
    rps.numPositive = r.readUe();
    // Must come before the loops, as the counts are used to index arrays of 15.
    if (rps.numNegative > kMaxRpsPics || rps.numPositive > kMaxRpsPics)
        return false;
    int64_t poc = 0;
    for (uint32_t i = 0; i < rps.numNegative; ++i) {
        // Each code is the gap to the previous picture minus one, so codes 0 and 1 give -1 and
        // then -3. The positive list starts again from 0 and counts upwards.
        poc = clampDelta(poc - (int64_t{r.readUe()} + 1));
        rps.negative[i] = static_cast<int32_t>(poc);
        r.readFlag(); // used_by_curr_pic_s0_flag
    }
    poc = 0;
    for (uint32_t i = 0; i < rps.numPositive; ++i) {
        poc = clampDelta(poc + (int64_t{r.readUe()} + 1));
        rps.positive[i] = static_cast<int32_t>(poc);
        r.readFlag(); // used_by_curr_pic_s1_flag
    }
    return true;
}

// Goes through the sets only to get past them. Just the last one is kept, because within a
// sequence set prediction refers to the set immediately before.
bool readShortTermRpsSets(MsbBitReader& r)
{
    const uint32_t count = r.readUe();
    if (count > kMaxShortTermRpsSets)
        return false;
    ShortTermRps previous;
    for (uint32_t idx = 0; idx < count; ++idx) {
        ShortTermRps current;
        // The first set has nothing to be predicted from and carries no flag; the order of the &&
        // operands keeps that bit from being read.
        const bool predicted = idx != 0 && r.readFlag(); // inter_ref_pic_set_prediction_flag
        if (!(predicted ? readPredictedRps(r, previous, current) : readExplicitRps(r, current)))
            return false;
        previous = current;
    }
    return true;
}

// The ids a sequence parameter set has and names.
struct SpsIds {
    uint32_t videoSetId = 0;
    uint32_t id = 0;
};

// Reads in syntax order and gives up with false at the first value outside the limits. out is
// written only at the very end, so it stays untouched on failure, whereas ids is filled early and
// may hold values of a refused set. out->spsInfo must not be null.
bool parseSps(MsbBitReader& r, HEVC_PIC_SIZE* out, SpsIds* ids = nullptr)
{
    const uint32_t videoSetId = r.read(4);
    const uint32_t maxSubLayersMinus1 = r.read(3);
    r.skip(1); // sps_temporal_id_nesting_flag
    skipProfileTierLevel(r, maxSubLayersMinus1);

    const uint32_t id = r.readUe();
    if (ids != nullptr)
        *ids = SpsIds{videoSetId, id};
    const uint32_t chromaFormat = r.readUe();
    if (chromaFormat == 3)
        r.skip(1); // separate_colour_plane_flag
    const uint32_t width = r.readUe();
    const uint32_t height = r.readUe();
    // The factor 2 below is right for 4:2:0 only; other chroma formats are refused further down,
    // before the window is used. An offset of 4 means 8 lines, turning 1088 into 1080. 64 bits
    // keep the sums from wrapping.
    uint64_t window[4] = {0, 0, 0, 0}; // left, right, top, bottom in luma samples
    if (r.readFlag()) {
        for (uint64_t& offset : window)
            offset = uint64_t{r.readUe()} * 2;
    }

    const uint32_t lumaDepthMinus8 = r.readUe();
    const uint32_t chromaDepthMinus8 = r.readUe();
    if (lumaDepthMinus8 != chromaDepthMinus8)
        return false;
    const uint64_t bitDepth = uint64_t{lumaDepthMinus8} + 8;
    if (chromaFormat != 1 || bitDepth > kMaxBitDepth)
        return false;

    if (uint64_t{r.readUe()} + 4 > kMaxPocLsbBits)
        return false;
    const bool orderingForAll = r.readFlag();
    uint32_t refFrames = 1;
    // With the flag clear, only the highest sub-layer is coded and the loop runs once. Either way
    // the last pass is the highest sub-layer, and its value is the one left in refFrames.
    for (uint32_t i = orderingForAll ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        const uint64_t decPicBuffering = uint64_t{r.readUe()} + 1;
        const uint32_t numReorder = r.readUe();
        r.readUe(); // sps_max_latency_increase_plus1
        if (decPicBuffering > kMaxDecPicBuffering || numReorder >= decPicBuffering)
            return false;
        // One buffer is taken by the current picture: 5 buffers leave 4 references. The result is
        // at least 1, even for a stream with a single buffer.
        refFrames = std::max<uint32_t>(1, static_cast<uint32_t>(decPicBuffering - 1));
    }

    // Sizes are coded as logarithms: 0 and 3 give a smallest block of 2^3 = 8 and a tree block of
    // 2^(3 + 3) = 64.
    const uint64_t log2MinCb = uint64_t{r.readUe()} + 3;
    const uint64_t log2CtbSize = log2MinCb + r.readUe();
    const uint64_t log2MinTb = uint64_t{r.readUe()} + 2;
    r.readUe(); // log2_diff_max_min_luma_transform_block_size
    if (log2MinTb >= log2MinCb)
        return false;
    r.readUe(); // max_transform_hierarchy_depth_inter
    r.readUe(); // max_transform_hierarchy_depth_intra

    // The second flag exists only if the first is set, and the lists only if both are. The short
    // circuit keeps the reader in step, and only broken lists lead to the return.
    if (r.readFlag() && r.readFlag() && !skipScalingListData(r))
        return false;
    r.skip(2);          // amp_enabled_flag, sample_adaptive_offset_enabled_flag
    if (r.readFlag()) { // pcm_enabled_flag
        const uint32_t pcmLumaDepth = r.read(4) + 1;
        r.skip(4);  // pcm_sample_bit_depth_chroma_minus1
        r.readUe(); // log2_min_pcm_luma_coding_block_size_minus3
        r.readUe(); // log2_diff_max_min_pcm_luma_coding_block_size
        if (pcmLumaDepth > bitDepth)
            return false;
        r.skip(1); // pcm_loop_filter_disabled_flag
    }
    if (!readShortTermRpsSets(r))
        return false;
    // Reading ends here; what follows in the set is not needed for the results.
    if (r.readFlag()) // long_term_ref_pics_present_flag
        r.readUe();   // num_long_term_ref_pics_sps

    // Once this holds, the window offsets are no larger than 32-bit sizes, so the casts below lose
    // nothing.
    if (window[0] + window[1] > width || window[2] + window[3] > height)
        return false;
    out->width = width;
    out->height = height;
    HEVC_SPS_INFO* info = out->spsInfo;
    info->confWinLeft = static_cast<uint32_t>(window[0]);
    info->confWinRight = static_cast<uint32_t>(window[1]);
    info->confWinTop = static_cast<uint32_t>(window[2]);
    info->confWinBottom = static_cast<uint32_t>(window[3]);
    info->log2CtbSize = static_cast<uint32_t>(log2CtbSize);
    info->refFrames = refFrames;
    info->highBitDepth = bitDepth > 8 ? 1 : 0;
    return true;
}

bool isChromaQpOffset(int32_t offset)
{
    return offset >= -kMaxChromaQpOffset && offset <= kMaxChromaQpOffset;
}

} // namespace

extern "C" {

// Returns -1 for bad arguments and 0 otherwise, even if the set was refused. Width and height are
// cleared first, so a refusal shows as a size of 0x0, with spsInfo left as it was.
int32_t OPENHEVC_GetPicSizeFromSPS_dsp(uint8_t* nal, int32_t length, HEVC_PIC_SIZE* out)
{
    if (nal == nullptr || out == nullptr || out->spsInfo == nullptr || length <= 0)
        return -1;
    out->width = 0;
    out->height = 0;
    MsbBitReader r = payloadReader(cleanNal(nal, length));
    parseSps(r, out);
    return 0;
}

// Sets only entropySync. A refused set also returns 0 and leaves the previous value in place, so
// the result does not tell the caller whether it was updated.
int32_t OPENHEVC_GetPicSizeFromPPS_dsp(uint8_t* nal, int32_t length, HEVC_PIC_SIZE* out)
{
    if (nal == nullptr || out == nullptr || out->spsInfo == nullptr || length <= 0)
        return -1;
    MsbBitReader r = payloadReader(cleanNal(nal, length));
    if (r.readUe() >= kMaxPpsId || r.readUe() >= kMaxSpsIdInPps)
        return 0;
    r.skip(7);  // dependent slices .. cabac_init_present_flag
    r.readUe(); // num_ref_idx_l0_default_active_minus1
    r.readUe(); // num_ref_idx_l1_default_active_minus1
    r.readSe(); // init_qp_minus26
    r.skip(2);  // constrained_intra_pred_flag, transform_skip_enabled_flag
    if (r.readFlag())
        r.readUe(); // diff_cu_qp_delta_depth
    if (!isChromaQpOffset(r.readSe()) || !isChromaQpOffset(r.readSe()))
        return 0;
    // Five single-bit flags stand between the chroma offsets and entropy_coding_sync_enabled_flag.
    r.skip(5); // slice chroma qp offsets .. tiles_enabled_flag
    out->spsInfo->entropySync = r.read(1);
    return 0;
}

// Returns 0 for B, 1 for P and 2 for I, -1 for bad arguments, and -2 for units that are not the
// first slice segment of a base-layer picture or whose type is out of range.
int32_t OPENHEVC_GetFrameTypeFromSlice_dsp(uint8_t* nal, int32_t length)
{
    if (nal == nullptr || length <= 0)
        return -1;
    const std::span<const uint8_t> clean = cleanNal(nal, length);
    // Exists because length is positive and the first byte is not subject to removal. A one-byte
    // unit gets 0 as its second header byte.
    const uint8_t first = clean[0];
    const uint8_t second = clean.size() > 1 ? clean[1] : 0;
    const uint32_t nalType = (first >> 1) & 0x3F;
    // The layer id straddles the header bytes: its top bit is the lowest bit of the first, the
    // other five are the top of the second.
    const uint32_t layerId = ((first & 1u) << 5) | (second >> 3);
    const bool sliceType = nalType <= 9 || (nalType >= 16 && nalType <= 21);
    if (layerId != 0 || !sliceType)
        return -2;
    MsbBitReader r = payloadReader(clean);
    // Later segments carry an address before the slice type, and reading it would need both
    // parameter sets, so they are turned away.
    if (!r.readFlag()) // first_slice_segment_in_pic_flag
        return -2;
    if (nalType >= 16)
        r.skip(1); // no_output_of_prior_pics_flag
    r.readUe();    // slice_pic_parameter_set_id
    const uint32_t type = r.readUe();
    return type < 3 ? static_cast<int32_t>(type) : -2;
}

int32_t OPENHEVC_GetNaluType_dsp(const uint8_t* nal, int32_t length)
{
    if (nal == nullptr || length < 2)
        return -1;
    // The type is in bits 1 to 6, so 0x42 gives 33, a sequence parameter set. Two bytes are
    // demanded although one is read, because the header is that long.
    return (nal[0] >> 1) & 0x3F;
}

} // extern "C"

namespace streamdemux::es {
namespace {

constexpr uint32_t kMaxSequenceSetId = 15;
constexpr uint32_t kMaxPictureSetId = 63;
constexpr uint8_t kFirstIrap = 16;
constexpr uint8_t kLastIrap = 23;

// The NAL unit without its emulation-prevention bytes.
std::vector<uint8_t> cleanCopy(std::span<const uint8_t> nal)
{
    std::vector<uint8_t> copy(nal.begin(), nal.end());
    copy.resize(removeEmulationPrevention(copy));
    return copy;
}

// Number of bits needed to tell n values apart: 0 for n of 0 or 1, 9 for 510, 9 for 512 and 10 for
// 513. The shift is done in 64 bits so that large n compare correctly.
uint32_t ceilLog2(uint32_t n)
{
    uint32_t bits = 0;
    while (bits < 32 && (uint64_t{1} << bits) < n)
        ++bits;
    return bits;
}

} // namespace

std::optional<uint32_t> hevcVideoSetId(std::span<const uint8_t> nal)
{
    if (nal.size() <= kNalHeaderSize)
        return std::nullopt;
    // The id is the top four bits of the first payload byte. Cleaning is not needed: an inserted
    // byte could stand there only after two zero header bytes, and a valid header's second byte is
    // not zero.
    return nal[kNalHeaderSize] >> 4;
}

std::optional<SequenceSetShape> hevcSequenceSetShape(std::span<const uint8_t> nal)
{
    const std::vector<uint8_t> clean = cleanCopy(nal);
    MsbBitReader r = payloadReader(clean);
    HEVC_SPS_INFO info{};
    HEVC_PIC_SIZE size{0, 0, &info};
    SpsIds ids;
    // parseSps has to stand first, since it fills the ids and sizes that the other conditions
    // test.
    if (!parseSps(r, &size, &ids) || ids.id > kMaxSequenceSetId || size.width == 0 || size.height == 0)
        return std::nullopt;
    // Partial tree blocks at the right and bottom count as whole ones: 1920x1080 with 64-sample
    // blocks is 30 * 17 = 510 units. The exponent is capped because parseSps does not limit it and
    // a shift of 32 or more is undefined.
    const uint32_t ctb = 1u << std::min<uint32_t>(info.log2CtbSize, 16);
    const uint64_t units = uint64_t{(size.width + ctb - 1) / ctb} * ((size.height + ctb - 1) / ctb);
    return SequenceSetShape{ids.id, ids.videoSetId, static_cast<uint32_t>(std::min<uint64_t>(units, UINT32_MAX))};
}

std::optional<PictureSetRefs> hevcPictureSetRefs(std::span<const uint8_t> nal)
{
    const std::vector<uint8_t> clean = cleanCopy(nal);
    MsbBitReader r = payloadReader(clean);
    const uint32_t id = r.readUe();
    const uint32_t sequenceSetId = r.readUe();
    // Kept because it decides whether slice headers carry an extra bit before the address, which
    // hevcSliceStart must know.
    const bool dependentSlices = r.readFlag();
    if (id > kMaxPictureSetId || sequenceSetId > kMaxSequenceSetId)
        return std::nullopt;
    return PictureSetRefs{id, sequenceSetId, dependentSlices};
}

// The address can be located only with the sets the slice uses. If pictureSet is another one, the
// dependent flag is not skipped and the address is unreliable, so callers should compare the
// returned id with the set they passed.
std::optional<SliceStart> hevcSliceStart(std::span<const uint8_t> nal, const PictureSetRefs& pictureSet,
                                         const SequenceSetShape& sequenceSet)
{
    if (nal.size() <= kNalHeaderSize)
        return std::nullopt;
    const std::vector<uint8_t> clean = cleanCopy(nal);
    MsbBitReader r = payloadReader(clean);
    const uint8_t type = (nal[0] >> 1) & 0x3F;
    const bool first = r.readFlag(); // first_slice_segment_in_pic_flag
    if (type >= kFirstIrap && type <= kLastIrap)
        r.skip(1); // no_output_of_prior_pics_flag
    const uint32_t pictureSetId = r.readUe();
    if (pictureSetId > kMaxPictureSetId)
        return std::nullopt;
    // The first segment starts at unit 0 and has no address field, so neither set matters here.
    if (first)
        return SliceStart{pictureSetId, 0};
    if (pictureSetId == pictureSet.id && pictureSet.dependentSlices)
        r.skip(1); // dependent_slice_segment_flag
    // The field is just wide enough for the picture's unit count: 9 bits for 510 units. A sequence
    // set of another size would therefore read the wrong number of bits.
    const uint32_t address = r.read(ceilLog2(sequenceSet.unitsInPicture));
    return SliceStart{pictureSetId, address};
}

} // namespace streamdemux::es
