// H.265 readers against x265 streams (reference: ffmpeg's trace_headers) and hand-made SPSs.
#include <algorithm>

#include <gtest/gtest.h>

#include "es_parsers.h"
#include "es_set_ids.h"
#include "es_test_support.h"

using namespace estest;

namespace {

// The bytes a decoder reads: emulation prevention removed.
Bytes rbspOf(const Bytes& nal)
{
    // The run of zeros starts again after a dropped 03, so 00 00 03 00 00 03 01 loses both 03
    // bytes and becomes 00 00 00 00 01.
    Bytes out;
    int zeros = 0;
    for (const uint8_t b : nal) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// One stream, with its trace in a file of the same name plus ".trace". The display size is what
// remains of the coded size after the conformance window is cut off.
struct HevcFixture {
    const char* file;
    uint32_t displayWidth; // 0: the SPS is refused
    uint32_t displayHeight;
};

class HevcStream : public ::testing::TestWithParam<HevcFixture> {};

// For syntax elements that a unit may lack, such as the window offsets when the window flag is
// off. Elements that have to be present are read with at(), so a gap in the trace fails the test
// instead of reading as 0.
int64_t field(const TraceUnit& t, const std::string& name, int64_t otherwise = 0)
{
    const auto it = t.find(name);
    return it == t.end() ? otherwise : it->second;
}

TEST_P(HevcStream, AgreesWithTraceHeaders)
{
    const HevcFixture& fx = GetParam();
    const std::vector<Bytes> units = splitAnnexB(readFixture(fx.file));
    const std::vector<TraceUnit> trace = readTrace(std::string(fx.file) + ".trace");
    // Units and trace entries are paired by index from here on, so unequal counts have to stop the
    // test.
    ASSERT_EQ(units.size(), trace.size());

    int spsSeen = 0;
    int ppsSeen = 0;
    int firstSlices = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        // A mutable copy, because the SPS reader rewrites its input. units[i] keeps the bytes as
        // they stand in the stream for the calls further down.
        Bytes nal = units[i];
        const TraceUnit& t = trace[i];
        const int64_t type = t.at("nal_unit_type");
        EXPECT_EQ(OPENHEVC_GetNaluType_dsp(nal.data(), static_cast<int32_t>(nal.size())), type) << "unit " << i;

        if (type == 33) {
            ++spsSeen;
            const Bytes rbsp = rbspOf(nal);
            // Without at least one removed byte, the in-place comparison below would hold even if
            // the reader changed nothing.
            ASSERT_LT(rbsp.size(), nal.size()) << "x265 parameter sets carry emulation prevention";
            HEVC_SPS_INFO sps{};
            // The size starts at 99 so that the zeros expected for a refused SPS must have been
            // written by the reader.
            HEVC_PIC_SIZE pic{99, 99, &sps};
            ASSERT_EQ(OPENHEVC_GetPicSizeFromSPS_dsp(nal.data(), static_cast<int32_t>(nal.size()), &pic), 0);
            // Covers the first rbsp.size() bytes; what is left in the tail of the buffer is not
            // compared.
            EXPECT_TRUE(std::equal(rbsp.begin(), rbsp.end(), nal.begin())) << "the 0x03 bytes are removed in place";
            // A refused SPS still returns 0; the zero size is what tells the caller. Nothing else
            // in sps is checked then.
            if (fx.displayWidth == 0) {
                EXPECT_EQ(pic.width, 0u);
                EXPECT_EQ(pic.height, 0u);
                continue;
            }
            EXPECT_EQ(pic.width, t.at("pic_width_in_luma_samples"));
            EXPECT_EQ(pic.height, t.at("pic_height_in_luma_samples"));
            // The stream counts window offsets in chroma samples, which in 4:2:0 are two luma
            // samples in both directions: an offset of 4 is reported as 8.
            EXPECT_EQ(sps.confWinLeft, 2 * field(t, "conf_win_left_offset"));
            EXPECT_EQ(sps.confWinRight, 2 * field(t, "conf_win_right_offset"));
            EXPECT_EQ(sps.confWinTop, 2 * field(t, "conf_win_top_offset"));
            EXPECT_EQ(sps.confWinBottom, 2 * field(t, "conf_win_bottom_offset"));
            EXPECT_EQ(pic.width - sps.confWinLeft - sps.confWinRight, fx.displayWidth);
            EXPECT_EQ(pic.height - sps.confWinTop - sps.confWinBottom, fx.displayHeight);
            // Buffering is coded per sub-layer and the highest one counts. With
            // sps_max_sub_layers_minus1 at 0 the trace key ends in "[0]".
            const std::string highest = "[" + std::to_string(t.at("sps_max_sub_layers_minus1")) + "]";
            // A stream without references codes 0 here, and the reader raises that to 1.
            EXPECT_EQ(sps.refFrames, std::max<int64_t>(1, t.at("sps_max_dec_pic_buffering_minus1" + highest)));
            EXPECT_EQ(sps.highBitDepth, t.at("bit_depth_luma_minus8") > 0 ? 1u : 0u);
            EXPECT_EQ(sps.log2CtbSize, t.at("log2_min_luma_coding_block_size_minus3") + 3 +
                                           t.at("log2_diff_max_min_luma_coding_block_size"));
            // This reader gets the untouched unit, with its emulation prevention bytes still in
            // place.
            const auto shape = streamdemux::es::hevcSequenceSetShape(units[i]);
            ASSERT_TRUE(shape);
            const uint32_t ctb = 1u << sps.log2CtbSize;
            EXPECT_EQ(shape->id, t.at("sps_seq_parameter_set_id"));
            EXPECT_EQ(shape->videoSetId, t.at("sps_video_parameter_set_id"));
            // Partial blocks at the right and bottom edges count as whole ones: 176x144 with
            // 64-sample blocks gives 3 * 3 = 9.
            EXPECT_EQ(shape->unitsInPicture, ((pic.width + ctb - 1) / ctb) * ((pic.height + ctb - 1) / ctb));
        } else if (type == 34) {
            ++ppsSeen;
            HEVC_SPS_INFO sps{};
            // A flag can be 0 or 1 but not 7, so the comparison with the trace also proves that
            // the reader stored it.
            sps.entropySync = 7;
            HEVC_PIC_SIZE pic{0, 0, &sps};
            // Reads units[i] before the PPS reader below is handed the mutable copy.
            const auto refs = streamdemux::es::hevcPictureSetRefs(units[i]);
            ASSERT_TRUE(refs);
            EXPECT_EQ(refs->id, t.at("pps_pic_parameter_set_id"));
            EXPECT_EQ(refs->sequenceSetId, t.at("pps_seq_parameter_set_id"));
            EXPECT_EQ(refs->dependentSlices, t.at("dependent_slice_segments_enabled_flag") != 0);
            ASSERT_EQ(OPENHEVC_GetPicSizeFromPPS_dsp(nal.data(), static_cast<int32_t>(nal.size()), &pic), 0);
            EXPECT_EQ(sps.entropySync, t.at("entropy_coding_sync_enabled_flag"));
        }

        // Types 0 to 9 and 16 to 21 carry slice segments; the ranges between and above them are
        // reserved or hold other data.
        const bool slice = type <= 9 || (type >= 16 && type <= 21);
        // -2 is the answer for a unit that is not the first slice segment of a picture, parameter
        // sets included.
        int32_t expected = -2;
        if (slice) {
            const auto start = streamdemux::es::hevcSliceStart(units[i], {0, 0, false}, {0, 0, 1});
            ASSERT_TRUE(start);
            EXPECT_EQ(start->pictureSetId, t.at("slice_pic_parameter_set_id"));
            // The address is coded for later segments of a picture and absent from the first,
            // where it counts as 0.
            EXPECT_EQ(start->firstUnit, field(t, "slice_segment_address"));
        }
        // The flag is tested before slice_type is looked up, since a dependent segment has no
        // slice_type and at() would throw. A first segment cannot be dependent.
        if (slice && t.at("first_slice_segment_in_pic_flag") == 1) {
            ++firstSlices;
            expected = static_cast<int32_t>(t.at("slice_type"));
        }
        // A fresh copy, as nal may have been rewritten by the parameter set readers above.
        Bytes copy = units[i];
        EXPECT_EQ(OPENHEVC_GetFrameTypeFromSlice_dsp(copy.data(), static_cast<int32_t>(copy.size())), expected)
            << "unit " << i;
    }
    // The checks above sit behind conditions, so these counts keep a stream without such units
    // from passing unnoticed.
    EXPECT_GE(spsSeen, 1);
    EXPECT_GE(ppsSeen, 1);
    EXPECT_GE(firstSlices, 2);
}

INSTANTIATE_TEST_SUITE_P(X265, HevcStream,
                         ::testing::Values(HevcFixture{"h265_176x144.h265", 176, 144},
                                           HevcFixture{"h265_1920x1080_cu16.h265", 1920, 1080},
                                           HevcFixture{"h265_854x480_10bit.h265", 854, 480},
                                           HevcFixture{"h265_320x240_scaling.h265", 320, 240},
                                           HevcFixture{"h265_320x240_422.h265", 0, 0}),
                         [](const auto& info) { return testNameOf(info.param.file); });

// ---- Hand-made sequence parameter sets ----

struct RpsSet {
    // Member order matters: the tests fill this by position, so RpsSet{true, 0, 0, -2, 5} is a
    // predicted set with deltaRps -2 and five flags.
    bool predicted = false;
    // Explicit sets.
    uint32_t negative = 0;
    uint32_t positive = 0;
    // Predicted sets: the sign and magnitude of deltaRps, and one flag per picture of the
    // previous set plus one.
    int32_t deltaRps = 1;
    uint32_t flags = 0;
};

// The defaults describe an SPS the reader accepts. Tests change single fields from there, so a
// refusal can be traced to the change.
struct HevcSpsFields {
    uint32_t maxSubLayersMinus1 = 0;
    uint32_t chromaFormat = 1;
    uint32_t width = 640;
    uint32_t height = 360;
    bool conformance = false;
    // Left, right, top, bottom, in chroma samples: conf[1] = 4 takes 8 luma columns off the right.
    uint32_t conf[4] = {0, 0, 0, 0};
    uint32_t lumaDepthMinus8 = 0;
    uint32_t chromaDepthMinus8 = 0;
    uint32_t pocLsbMinus4 = 4;
    uint32_t decBufferingMinus1 = 3;
    uint32_t reorder = 1;
    uint32_t minTbMinus2 = 0;
    bool pcm = false;
    uint32_t pcmLumaDepth = 8;
    std::vector<RpsSet> rps;
    bool longTerm = false;
};

Bytes makeHevcSps(const HevcSpsFields& f)
{
    // Writes the fields in bitstream order. Each write fixes the position of all later ones, so a
    // field added or dropped here has to match the H.265 syntax exactly.
    BitWriter w;
    w.bits(0, 4).bits(f.maxSubLayersMinus1, 3).bit(1);
    // The general profile takes 88 bits (8 + 32 + 4 + 43 + 1), followed by the 8-bit level.
    w.bits(0x01, 8).bits(0x60000000, 32).bits(0x9, 4).bits(0, 43).bit(0).bits(93, 8);
    if (f.maxSubLayersMinus1 > 0) {
        for (uint32_t i = 0; i < f.maxSubLayersMinus1; ++i)
            w.bit(1).bit(i % 2); // profile present, level present on odd layers
        // The presence flags are padded to eight pairs: with three sub-layers, 6 flag bits and 10
        // filler bits make 16. With no sub-layers the padding is absent too.
        w.bits(0, 2 * (8 - f.maxSubLayersMinus1));
        for (uint32_t i = 0; i < f.maxSubLayersMinus1; ++i) {
            w.bits(0x0160000000ull, 40).bits(0xFFFFFFFFFFFull, 48); // 88 bits
            if (i % 2)
                w.bits(0xFF, 8);
        }
    }
    w.ue(0).ue(f.chromaFormat);
    // separate_colour_plane_flag exists for 4:4:4 alone.
    if (f.chromaFormat == 3)
        w.bit(0);
    w.ue(f.width).ue(f.height).bit(f.conformance);
    if (f.conformance) {
        for (const uint32_t c : f.conf)
            w.ue(c);
    }
    w.ue(f.lumaDepthMinus8).ue(f.chromaDepthMinus8).ue(f.pocLsbMinus4).bit(1);
    // The flag written just before says that values follow for each sub-layer. Lower layers get
    // fixed small values, so a reader that took the first layer instead of the highest would
    // report the wrong refFrames.
    for (uint32_t i = 0; i <= f.maxSubLayersMinus1; ++i)
        w.ue(i == f.maxSubLayersMinus1 ? f.decBufferingMinus1 : 1).ue(i == f.maxSubLayersMinus1 ? f.reorder : 0).ue(0);
    // The smallest coding block is 2^(0 + 3) = 8 samples and the difference of 2 makes the tree
    // block 2^5 = 32, the log2CtbSize of 5 that the tests expect.
    w.ue(0).ue(2).ue(f.minTbMinus2).ue(3).ue(1).ue(1);
    w.bit(0);        // scaling_list_enabled_flag
    w.bit(1).bit(1); // amp, sao
    w.bit(f.pcm);
    if (f.pcm)
        w.bits(f.pcmLumaDepth - 1, 4).bits(7, 4).ue(0).ue(1).bit(1);
    w.ue(f.rps.size());
    for (size_t idx = 0; idx < f.rps.size(); ++idx) {
        const RpsSet& s = f.rps[idx];
        // The first set has no predecessor and so no prediction flag; rps[0] must be an explicit
        // set or the bits no longer fit the syntax.
        if (idx != 0)
            w.bit(s.predicted);
        if (s.predicted) {
            // Sign and magnitude minus one, so deltaRps must not be 0: the subtraction would wrap.
            w.bit(s.deltaRps < 0).ue(static_cast<uint64_t>(std::abs(s.deltaRps)) - 1);
            // A set used flag is not followed by use_delta_flag, so one bit per entry is enough.
            for (uint32_t j = 0; j < s.flags; ++j)
                w.bit(1); // used_by_curr_pic_flag
            continue;
        }
        w.ue(s.negative).ue(s.positive);
        // The index runs on over both lists and codes each distance minus one. With two and two,
        // steps of 1 and 2 give -1 and -3, then steps of 3 and 4 give +3 and +7.
        for (uint32_t i = 0; i < s.negative + s.positive; ++i)
            w.ue(i).bit(i % 2);
    }
    w.bit(f.longTerm);
    if (f.longTerm)
        w.ue(2);
    w.bit(1).bit(1).bit(0).trailing();
    // 0x42 0x01 is the NAL header: type 0x42 >> 1 = 33, layer 0. It goes on after the escaping.
    return concat({0x42, 0x01}, addEmulationPrevention(w.bytes()));
}

struct SpsResult {
    uint32_t width;
    uint32_t height;
    HEVC_SPS_INFO info;
};

// Takes the unit by value because the reader changes its buffer. The return value is 0 for
// accepted and refused sets alike; callers judge by the size.
SpsResult readSps(Bytes nal)
{
    SpsResult r{};
    // The reader fills r.info through this pointer, so only the size has to be copied afterwards.
    HEVC_PIC_SIZE pic{0, 0, &r.info};
    EXPECT_EQ(OPENHEVC_GetPicSizeFromSPS_dsp(nal.data(), static_cast<int32_t>(nal.size()), &pic), 0);
    r.width = pic.width;
    r.height = pic.height;
    return r;
}

TEST(HevcSps, AcceptedVariants)
{
    HevcSpsFields base;
    const SpsResult plain = readSps(makeHevcSps(base));
    EXPECT_EQ(plain.width, 640u);
    EXPECT_EQ(plain.height, 360u);
    EXPECT_EQ(plain.info.refFrames, 3u);
    EXPECT_EQ(plain.info.log2CtbSize, 5u);

    // Turns on the optional parts together, so that a miscounted bit in one of them disturbs the
    // values read after it.
    HevcSpsFields layered = base;
    layered.maxSubLayersMinus1 = 3;
    layered.decBufferingMinus1 = 5;
    layered.conformance = true;
    layered.conf[1] = 4;
    layered.conf[3] = 1;
    layered.pcm = true;
    layered.longTerm = true;
    const SpsResult r = readSps(makeHevcSps(layered));
    // The coded width is reported; the window of 8 columns is passed on separately and not
    // subtracted.
    EXPECT_EQ(r.width, 640u);
    EXPECT_EQ(r.info.refFrames, 5u);
    EXPECT_EQ(r.info.confWinRight, 8u);
    EXPECT_EQ(r.info.confWinBottom, 2u);

    HevcSpsFields oneRef = base;
    oneRef.decBufferingMinus1 = 0;
    // Reordering must not exceed the buffering value, which is 0 here.
    oneRef.reorder = 0;
    EXPECT_EQ(readSps(makeHevcSps(oneRef)).info.refFrames, 1u);

    HevcSpsFields tenBit = base;
    tenBit.lumaDepthMinus8 = 2;
    tenBit.chromaDepthMinus8 = 2;
    EXPECT_EQ(readSps(makeHevcSps(tenBit)).info.highBitDepth, 1u);
}

TEST(HevcSps, RefusedVariantsLeaveTheSizeAtZero)
{
    const HevcSpsFields base;
    std::vector<std::pair<const char*, HevcSpsFields>> cases;
    // Each case starts from the accepted defaults again, so changes do not pile up.
    auto add = [&](const char* name, auto change) {
        HevcSpsFields f = base;
        change(f);
        cases.emplace_back(name, f);
    };
    add("4:2:2", [](HevcSpsFields& f) { f.chromaFormat = 2; });
    add("4:4:4", [](HevcSpsFields& f) { f.chromaFormat = 3; });
    add("unequal depths", [](HevcSpsFields& f) { f.chromaDepthMinus8 = 1; });
    // Both depths change together, otherwise the set would be refused for unequal depths.
    add("12 bit", [](HevcSpsFields& f) { f.lumaDepthMinus8 = f.chromaDepthMinus8 = 4; });
    // 13 + 4 = 17 bits, one above the limit of 16.
    add("poc lsb 17 bits", [](HevcSpsFields& f) { f.pocLsbMinus4 = 13; });
    add("17 pictures", [](HevcSpsFields& f) { f.decBufferingMinus1 = 16; });
    add("reorder not below buffering", [](HevcSpsFields& f) { f.reorder = 4; });
    // Makes the smallest transform 2^3 = 8 samples, equal to the smallest coding block, where it
    // has to be smaller.
    add("transform not below coding block", [](HevcSpsFields& f) { f.minTbMinus2 = 1; });
    add("pcm deeper than the picture", [](HevcSpsFields& f) {
        f.pcm = true;
        f.pcmLumaDepth = 9;
    });
    add("window wider than the picture", [](HevcSpsFields& f) {
        f.conformance = true;
        // (200 + 121) * 2 = 642 luma columns, more than the 640 of the picture.
        f.conf[0] = 200;
        f.conf[1] = 121;
    });
    // The sets are empty, so their number alone is out of range.
    add("65 reference picture sets", [](HevcSpsFields& f) { f.rps.assign(65, RpsSet{}); });
    add("16 negative pictures", [](HevcSpsFields& f) { f.rps = {RpsSet{false, 16, 0}}; });
    for (const auto& [name, fields] : cases) {
        const SpsResult r = readSps(makeHevcSps(fields));
        EXPECT_EQ(r.width, 0u) << name;
        EXPECT_EQ(r.height, 0u) << name;
    }
}

TEST(HevcSps, ShortTermSetsPredictedFromTheirPredecessor)
{
    // Set 0: -1, -3 and +3, +7. Set 1, deltaRps +1 over those four pictures (five flags):
    // -2 and +1, +4, +8. Set 2, deltaRps -2 over those four (five flags): -1, -2, -4 and
    // +2, +6. Set 3 is explicit and decides the result; a wrong count of pictures in set 1
    // would shift it.
    auto fields = [](uint32_t lastNegative) {
        HevcSpsFields f;
        // Five flags belong to four pictures because deltaRps itself is an entry. In set 1 the
        // picture at -1 moves to 0, the current picture, and drops out, while +1 joins: four
        // pictures again.
        f.rps = {RpsSet{false, 2, 2}, RpsSet{true, 0, 0, 1, 5}, RpsSet{true, 0, 0, -2, 5},
                 RpsSet{false, lastNegative, 15}};
        f.longTerm = true;
        return f;
    };
    // 15 and 16 lie on either side of the limit, so this pair shows that the reader arrives at set
    // 3 on the right bit.
    EXPECT_EQ(readSps(makeHevcSps(fields(15))).width, 640u);
    EXPECT_EQ(readSps(makeHevcSps(fields(16))).width, 0u);
}

TEST(HevcSps, ScalingListPredictionFromAMissingMatrixIsRefused)
{
    // Written out by hand because makeHevcSps leaves scaling lists off.
    BitWriter w;
    w.bits(0, 8).bits(0x01, 8).bits(0x60000000, 32).bits(0x9, 4).bits(0, 43).bit(0).bits(93, 8);
    w.ue(0).ue(1).ue(64).ue(64).bit(0).ue(0).ue(0).ue(4).bit(1).ue(3).ue(1).ue(0);
    w.ue(0).ue(2).ue(0).ue(3).ue(1).ue(1);
    w.bit(1).bit(1); // scaling lists with data
    w.bit(0).ue(0);  // 4x4 matrix 0 copies the default
    w.bit(0).ue(2);  // 4x4 matrix 1 from matrix -1
    w.trailing();
    const SpsResult r = readSps(concat({0x42, 0x01}, addEmulationPrevention(w.bytes())));
    EXPECT_EQ(r.width, 0u);
}

TEST(HevcNal, ArgumentChecksAndSliceRules)
{
    HEVC_SPS_INFO sps{};
    HEVC_PIC_SIZE pic{1, 1, &sps};
    HEVC_PIC_SIZE noInfo{1, 1, nullptr};
    uint8_t nal[] = {0x42, 0x01, 0x01};
    EXPECT_EQ(OPENHEVC_GetPicSizeFromSPS_dsp(nullptr, 3, &pic), -1);
    EXPECT_EQ(OPENHEVC_GetPicSizeFromSPS_dsp(nal, 0, &pic), -1);
    EXPECT_EQ(OPENHEVC_GetPicSizeFromSPS_dsp(nal, 3, nullptr), -1);
    EXPECT_EQ(OPENHEVC_GetPicSizeFromSPS_dsp(nal, 3, &noInfo), -1);
    // Refused arguments return -1 and leave the size alone, unlike a unit that cannot be parsed,
    // which returns 0 and clears it.
    EXPECT_EQ(pic.width, 1u);
    EXPECT_EQ(OPENHEVC_GetPicSizeFromSPS_dsp(nal, 1, &pic), 0); // a header byte only
    EXPECT_EQ(pic.width, 0u);
    EXPECT_EQ(OPENHEVC_GetPicSizeFromPPS_dsp(nal, -4, &pic), -1);
    EXPECT_EQ(OPENHEVC_GetPicSizeFromPPS_dsp(nal, 3, &noInfo), -1);
    EXPECT_EQ(OPENHEVC_GetFrameTypeFromSlice_dsp(nullptr, 3), -1);
    EXPECT_EQ(OPENHEVC_GetFrameTypeFromSlice_dsp(nal, 0), -1);
    // The NAL header is two bytes long, so one byte is not enough for a type.
    EXPECT_EQ(OPENHEVC_GetNaluType_dsp(nal, 1), -1);
    EXPECT_EQ(OPENHEVC_GetNaluType_dsp(nullptr, 2), -1);

    // Slice headers: NAL header, first_slice_segment_in_pic_flag, [no_output_of_prior_pics],
    // slice_pic_parameter_set_id, slice_type.
    struct Case {
        uint8_t type;
        uint8_t layer;
        bool first;
        uint32_t sliceType;
        int32_t expected;
    };
    // The result equals slice_type for a first segment in layer 0. The -2 rows are a later
    // segment, layer 1, the non-slice types 10 and 22, and a slice_type above 2.
    const Case cases[] = {
        {1, 0, true, 0, 0},   {1, 0, true, 1, 1},  {19, 0, true, 2, 2},  {21, 0, true, 1, 1},  {9, 0, true, 2, 2},
        {1, 0, false, 1, -2}, {1, 1, true, 1, -2}, {10, 0, true, 1, -2}, {22, 0, true, 2, -2}, {1, 0, true, 3, -2},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.bit(0).bits(c.type, 6).bits(c.layer, 6).bits(1, 3);
        w.bit(c.first);
        // Types from 16 up carry no_output_of_prior_pics_flag before the parameter set id; leaving
        // it out would shift both values that follow.
        if (c.type >= 16)
            w.bit(1);
        w.ue(3).ue(c.sliceType).trailing();
        Bytes b = w.bytes();
        EXPECT_EQ(OPENHEVC_GetFrameTypeFromSlice_dsp(b.data(), static_cast<int32_t>(b.size())), c.expected)
            << int(c.type) << " " << c.sliceType;
    }
}

TEST(HevcPps, ChecksBeforeTheEntropySyncFlag)
{
    // The arguments are the fields that the reader checks on its way to the sync flag; the rest is
    // fixed filler that keeps the flag at its place in the syntax.
    auto pps = [](uint32_t ppsId, uint32_t spsId, int32_t cbOffset, bool sync) {
        BitWriter w;
        w.ue(ppsId).ue(spsId).bits(0, 7).ue(2).ue(0).se(-3).bits(0, 2).bit(1).ue(1);
        w.se(cbOffset).se(-2).bits(0, 5).bit(sync).bit(1).trailing();
        return concat({0x44, 0x01}, addEmulationPrevention(w.bytes()));
    };
    struct Case {
        Bytes nal;
        uint32_t expected;
    };
    // The limits are tested from both sides: PPS id 3 against 4, SPS id 1 against 2, offsets of 12
    // against 13 with either sign. An expected 9 means the flag was left untouched.
    const Case cases[] = {
        {pps(0, 0, 0, true), 1}, {pps(3, 1, 12, true), 1}, {pps(1, 0, -12, false), 0}, {pps(4, 0, 0, true), 9},
        {pps(0, 2, 0, true), 9}, {pps(0, 0, 13, true), 9}, {pps(0, 0, -13, true), 9},
    };
    for (const Case& c : cases) {
        HEVC_SPS_INFO sps{};
        sps.entropySync = 9;
        HEVC_PIC_SIZE pic{0, 0, &sps};
        Bytes nal = c.nal;
        // A refused PPS returns 0 as well, so entropySync is the only sign of it here.
        EXPECT_EQ(OPENHEVC_GetPicSizeFromPPS_dsp(nal.data(), static_cast<int32_t>(nal.size()), &pic), 0);
        EXPECT_EQ(sps.entropySync, c.expected);
    }
}

} // namespace
