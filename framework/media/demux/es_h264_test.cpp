// H.264 readers against x264 streams (reference: ffmpeg's trace_headers) and hand-made headers.
#include <cmath>

#include <gtest/gtest.h>

#include "es_parsers.h"
#include "es_set_ids.h"
#include "es_test_support.h"

using namespace estest;

namespace {

// The sizes are what remains after cropping, not the coded size. The 854x480 stream, for instance,
// is coded 54 macroblocks (864 samples) wide and has to report a right crop of 10.
struct H264Fixture {
    const char* file;
    uint16_t displayWidth;
    uint16_t displayHeight;
};

class H264Stream : public ::testing::TestWithParam<H264Fixture> {};

int32_t expectedClass(int64_t sliceType)
{
    switch (sliceType % 5) {
    case 2:
        return 3;
    case 1:
        return 0;
    default:
        return 1;
    }
}

TEST_P(H264Stream, AgreesWithTraceHeaders)
{
    const H264Fixture& fx = GetParam();
    const std::vector<Bytes> units = splitAnnexB(readFixture(fx.file));
    const std::vector<TraceUnit> trace = readTrace(std::string(fx.file) + ".trace");
    // Units and trace entries are paired by index from here on, so a count that differs would make
    // the later comparisons meaningless; ASSERT ends the test before that.
    ASSERT_EQ(units.size(), trace.size());

    int spsSeen = 0;
    int slicesSeen = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const Bytes& nal = units[i];
        const TraceUnit& t = trace[i];
        const int64_t type = t.at("nal_unit_type");
        // The units come without a start code, so byte 0 is the NAL header and its low five bits
        // are the type. A mismatch means the pairing has slipped, hence ASSERT.
        ASSERT_EQ(type, nal[0] & 0x1F) << "unit " << i;
        // The DSP_ head, size and sample format readers expect the four-byte start code in front,
        // while the streamdemux::es functions take the bare unit. Mixing the two shifts the header
        // byte.
        const Bytes coded = withStartCode(nal);

        // 4 is the answer for the remaining types, such as a picture parameter set. An access unit
        // delimiter would not fit, since its head is 6 in FrameHeadAndSliceClasses, so a new
        // fixture must not contain one unless this mapping grows.
        int32_t head = 4;
        if (type == 1)
            head = t.at("nal_ref_idc") != 0 ? 2 : 1;
        else if (type == 5)
            head = 3;
        else if (type == 7)
            head = 5;
        EXPECT_EQ(DSP_check_frame_head_avc(coded.data(), static_cast<int32_t>(coded.size())), head) << "unit " << i;

        if (type == 7) {
            ++spsSeen;
            VIDEO_INFO info{};
            ASSERT_EQ(DSP_seek_video_info_avc(coded.data(), static_cast<int32_t>(coded.size()), &info), 1);
            // 1 for frame-only coding, 2 when fields are possible. In the second case a map unit
            // covers two macroblock rows: 18 map units give 18 * 16 * 2 = 576 lines.
            const int64_t fieldFactor = 2 - t.at("frame_mbs_only_flag");
            EXPECT_EQ(info.width, (t.at("pic_width_in_mbs_minus1") + 1) * 16);
            EXPECT_EQ(info.height, (t.at("pic_height_in_map_units_minus1") + 1) * 16 * fieldFactor);
            EXPECT_EQ(info.interlaced, fieldFactor - 1);
            EXPECT_EQ(info.refFrames, t.at("max_num_ref_frames"));
            EXPECT_EQ(info.cropFlag, t.at("frame_cropping_flag"));
            // The crop offsets exist in the syntax only when the flag is 1, so they are looked up
            // in the trace only then.
            if (info.cropFlag) {
                // Offsets count chroma samples, two luma samples wide in 4:2:0. Vertically the
                // unit doubles again for field coding. An offset of 4 in a frame-only 1088-line
                // picture removes 8 lines and leaves 1080.
                EXPECT_EQ(info.cropRight, t.at("frame_crop_right_offset") * 2);
                EXPECT_EQ(info.cropBottom, t.at("frame_crop_bottom_offset") * 2 * fieldFactor);
            }
            EXPECT_EQ(info.width - info.cropRight, fx.displayWidth);
            EXPECT_EQ(info.height - info.cropBottom, fx.displayHeight);
            EXPECT_EQ(info.lowDelay, 1);
            // The next lines read time_scale and num_units_in_tick, which are coded only if this
            // flag is set.
            ASSERT_EQ(t.at("timing_info_present_flag"), 1);
            // A tick lasts one field, so two ticks make a frame: time_scale 50 with 1 unit per
            // tick is 25 frames a second.
            const double rate =
                static_cast<double>(t.at("time_scale")) / (2.0 * static_cast<double>(t.at("num_units_in_tick")));
            EXPECT_NEAR(info.frameRate, rate, 1e-3);
            const auto shape = streamdemux::es::avcSequenceSetShape(nal);
            ASSERT_TRUE(shape);
            EXPECT_EQ(shape->id, t.at("seq_parameter_set_id"));
            // The unit is the macroblock and the count covers the whole frame, both fields
            // included: 1920x1088 gives 120 * 68 = 8160.
            EXPECT_EQ(shape->unitsInPicture, (t.at("pic_width_in_mbs_minus1") + 1) *
                                                 (t.at("pic_height_in_map_units_minus1") + 1) * fieldFactor);
        }
        if (type == 8) {
            const auto refs = streamdemux::es::avcPictureSetRefs(nal);
            ASSERT_TRUE(refs);
            EXPECT_EQ(refs->id, t.at("pic_parameter_set_id"));
            EXPECT_EQ(refs->sequenceSetId, t.at("seq_parameter_set_id"));
        }
        if (type == 1 || type == 5) {
            const auto start = streamdemux::es::avcSliceStart(nal);
            ASSERT_TRUE(start);
            EXPECT_EQ(start->pictureSetId, t.at("pic_parameter_set_id"));
            EXPECT_EQ(start->firstUnit, t.at("first_mb_in_slice"));
        }
        // Only slices that open a picture are compared. The reader gets the data after the
        // one-byte NAL header, because it starts directly with first_mb_in_slice.
        if ((type == 1 || type == 5) && t.at("first_mb_in_slice") == 0) {
            ++slicesSeen;
            EXPECT_EQ(DSP_get_h264_slice_type_avc(nal.data() + 1, static_cast<int32_t>(nal.size() - 1)),
                      expectedClass(t.at("slice_type")))
                << "unit " << i;
        }
    }
    // The checks above sit behind conditions on the unit type, so these minimum counts stop a
    // fixture without the needed units from passing unnoticed.
    EXPECT_GE(spsSeen, 1);
    EXPECT_GE(slicesSeen, 3);
}

INSTANTIATE_TEST_SUITE_P(X264, H264Stream,
                         ::testing::Values(H264Fixture{"h264_176x144_baseline.h264", 176, 144},
                                           H264Fixture{"h264_320x240_main_b.h264", 320, 240},
                                           H264Fixture{"h264_854x480_high_crop.h264", 854, 480},
                                           H264Fixture{"h264_1920x1080_high.h264", 1920, 1080},
                                           H264Fixture{"h264_720x576_interlaced.h264", 720, 576}),
                         [](const auto& info) { return testNameOf(info.param.file); });

// A main-profile SPS written field by field.
struct SpsFields {
    // The defaults describe a 352x288 frame-coded picture: (21 + 1) * 16 by (17 + 1) * 16. Values
    // are raw syntax elements, so sizes are in macroblocks minus one and crops in chroma units.
    uint32_t profile = 77;
    uint32_t pocType = 0;
    uint32_t refFrames = 2;
    uint32_t widthMbsMinus1 = 21;
    uint32_t heightMapUnitsMinus1 = 17;
    bool frameMbsOnly = true;
    bool crop = false;
    uint32_t cropRight = 0;
    uint32_t cropBottom = 0;
    bool timing = false;
    uint32_t unitsInTick = 0;
    uint32_t timeScale = 0;
};

// Writes the fields strictly in syntax order, because the format has no markers: a field added or
// left out shifts everything after it. The result has a start code and a NAL header, ready for the
// DSP_ readers.
Bytes makeSps(const SpsFields& f)
{
    BitWriter w;
    w.bits(f.profile, 8).bits(0, 8).bits(30, 8).ue(0);
    // Chroma format, bit depths, bypass and scaling flags are written for profile 100 only. Other
    // profiles that carry these fields need their own writer, as the tests below do for 244.
    if (f.profile == 100)
        w.ue(1).ue(0).ue(0).bit(0).bit(0);
    w.ue(0).ue(f.pocType);
    // Type 0 adds the size of the count's low bits. Type 1 adds a flag, two offsets, a cycle
    // length of 3 and then exactly 3 offsets. Other values add nothing, which is what the refusal
    // test with type 3 relies on.
    if (f.pocType == 0)
        w.ue(2);
    else if (f.pocType == 1)
        w.bit(0).se(-1).se(2).ue(3).se(1).se(-2).se(3);
    w.ue(f.refFrames).bit(0).ue(f.widthMbsMinus1).ue(f.heightMapUnitsMinus1).bit(f.frameMbsOnly);
    // mb_adaptive_frame_field_flag is present only when field coding is possible.
    if (!f.frameMbsOnly)
        w.bit(1);
    w.bit(1).bit(f.crop);
    // The order is left, right, top, bottom; left and top stay 0.
    if (f.crop)
        w.ue(0).ue(f.cropRight).ue(0).ue(f.cropBottom);
    // This is the VUI presence flag, so timing also decides whether there is a VUI at all.
    w.bit(f.timing);
    if (f.timing) {
        w.bit(1).bits(255, 8).bits(4, 16).bits(3, 16); // aspect ratio 255 with its 32 bits
        // Overscan is absent; the video signal type follows with its colour description, and then
        // the chroma sample locations. They are there so that the reader must step over optional
        // fields before it reaches the timing.
        w.bit(0).bit(1).bits(5, 3).bit(0).bit(1).bits(0x010203, 24);
        w.bit(1).ue(1).ue(1);
        // The last bit is fixed_frame_rate_flag. The VUI fields after it are not written, so the
        // frame rate must be obtainable from what stands before.
        w.bit(1).bits(f.unitsInTick, 32).bits(f.timeScale, 32).bit(1);
    }
    w.trailing();
    // Only the payload is escaped. Running the start code through the same step would put a 0x03
    // into its zeros.
    return concat({0, 0, 0, 1, 0x67}, addEmulationPrevention(w.bytes()));
}

TEST(H264Sps, HandMadeVariants)
{
    { // The VUI path with every optional block, 29.97 fps.
        SpsFields f;
        f.timing = true;
        f.unitsInTick = 1001;
        // 60000 / (2 * 1001) is about 29.97003, within the tolerance of 29.97.
        f.timeScale = 60000;
        const Bytes sps = makeSps(f);
        VIDEO_INFO info{};
        ASSERT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), 1);
        EXPECT_NEAR(info.frameRate, 29.97f, 1e-3);
        EXPECT_EQ(info.width, 352);
        EXPECT_EQ(info.height, 288);
    }
    { // num_units_in_tick 0 gives 25; 00 00 00 01 inside the SPS needs emulation prevention.
        SpsFields f;
        f.timing = true;
        f.unitsInTick = 0;
        f.timeScale = 1;
        const Bytes sps = makeSps(f);
        VIDEO_INFO info{};
        ASSERT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), 1);
        EXPECT_EQ(info.frameRate, 25.0f);
    }
    { // Field coding with cropping; picture order count type 1.
        SpsFields f;
        f.pocType = 1;
        f.frameMbsOnly = false;
        f.heightMapUnitsMinus1 = 17;
        f.crop = true;
        f.cropRight = 4;
        f.cropBottom = 2;
        const Bytes sps = makeSps(f);
        VIDEO_INFO info{};
        // The value is set beforehand so that the 0 expected below can only come from the reader
        // writing it.
        info.frameRate = 7.0f;
        ASSERT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), 1);
        // (17 + 1) * 16 * 2 = 576, and the crops become 4 * 2 = 8 and 2 * 2 * 2 = 8, the second
        // with the extra factor for fields.
        EXPECT_EQ(info.height, 576);
        EXPECT_EQ(info.interlaced, 1);
        EXPECT_EQ(info.cropRight, 8);
        EXPECT_EQ(info.cropBottom, 8);
        EXPECT_EQ(info.frameRate, 0.0f); // cleared, no VUI
    }
}

TEST(H264Sps, Refusals)
{
    // The reader reports its reason on stdout. A capture has to be fetched before the next one
    // starts, so the two messages are captured separately.
    testing::internal::CaptureStdout();
    SpsFields poc3;
    poc3.pocType = 3;
    Bytes sps = makeSps(poc3);
    VIDEO_INFO info{};
    EXPECT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), 0);
    // The two spaces are part of the message and must match exactly.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("AVCDEC_interpret_sps failed: invalid  poc type"),
              std::string::npos);

    testing::internal::CaptureStdout();
    SpsFields profile;
    profile.profile = 83;
    sps = makeSps(profile);
    EXPECT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unsupported profile_idc 83"), std::string::npos);

    sps = makeSps(SpsFields{});
    // Bytes 0 to 3 are the start code, 4 the NAL header, 5 the profile and 6 the constraint flags,
    // whose two lowest bits are reserved.
    sps[6] |= 0x01; // a reserved constraint bit
    EXPECT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), 0);

    // High profile with 4:2:2 chroma; then chroma_format_idc or a bit depth beyond the standard's.
    for (const auto& [chroma, depthMinus8] : {std::pair{2u, 0u}, std::pair{4u, 0u}, std::pair{1u, 7u}}) {
        BitWriter w;
        // Writing stops after the scaling matrix flag, which is all the sample format needs. So
        // 4:2:2 is refused by the size reader yet told by the format reader, while chroma 4 and
        // depth 7 + 8 = 15 are refused by both.
        w.bits(244, 8).bits(0, 8).bits(40, 8).ue(0).ue(chroma).ue(depthMinus8).ue(0).bit(0).bit(0).trailing();
        sps = concat({0, 0, 0, 1, 0x67}, w.bytes());
        EXPECT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), 0) << chroma;
        AVC_SAMPLE_FORMAT format{};
        EXPECT_EQ(DSP_seek_sample_format_avc(sps.data(), static_cast<int32_t>(sps.size()), &format), chroma == 2)
            << chroma;
    }

    // Three bytes cannot even hold the start code. Null data and a null result are refused with 0
    // as well.
    EXPECT_EQ(DSP_seek_video_info_avc(sps.data(), 3, &info), 0);
    EXPECT_EQ(DSP_seek_video_info_avc(nullptr, 100, &info), 0);
    EXPECT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), nullptr), 0);
}

TEST(H264Sps, ScalingMatricesAreSkipped)
{
    BitWriter w;
    w.bits(100, 8).bits(0, 8).bits(40, 8).ue(0);
    w.ue(1).ue(0).ue(0).bit(0).bit(1); // 4:2:0, 8 bit, scaling matrix present
    // Eight lists exist for 4:2:0, six of 16 coefficients and two of 64. Even ones are present and
    // odd ones absent, so the reader has to handle both flag values in turn.
    for (int list = 0; list < 8; ++list) {
        w.bit(list % 2 == 0);
        if (list % 2 != 0)
            continue;
        const int size = list < 6 ? 16 : 64;
        if (list == 0) {
            // The scale starts at 8, so 8 - 8 = 0 and no further delta is coded for this list.
            w.se(-8); // next scale 0: the list ends at once
            continue;
        }
        // The scale goes 8 + 3 = 11 and then rises by 1, up to 26 in a short list and 74 in a long
        // one. It does not reach 0, so the reader must consume every delta.
        for (int j = 0; j < size; ++j)
            w.se(j == 0 ? 3 : 1);
    }
    // These fields have no protection of their own: one delta too many or too few above would
    // change the reference count or the size. 79 and 44 stand for 80 * 16 = 1280 and 45 * 16 =
    // 720.
    w.ue(0).ue(2).ue(4).bit(0).ue(79).ue(44).bit(1).bit(1).bit(0).bit(0).trailing();
    const Bytes sps = concat({0, 0, 0, 1, 0x67}, addEmulationPrevention(w.bytes()));
    VIDEO_INFO info{};
    ASSERT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), 1);
    EXPECT_EQ(info.refFrames, 4);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
}

// The high profiles' sequence parameter sets of a sample format other than 8-bit 4:2:0 (as
// x264enc writes High 4:4:4 Predictive at 10 bits when its caps name no format) are not read to
// a picture size, but their sample format is told, for the reason their pictures are dropped.
TEST(H264Sps, TheSampleFormatOfEveryHighProfileSetIsTold)
{
    struct Case {
        uint32_t profile;
        uint32_t chroma;
        // Coded only for chroma format 3, so rows with another format must keep it 0 for the
        // comparison at the end to hold.
        uint32_t separatePlanes;
        uint32_t lumaMinus8;
        uint32_t chromaMinus8;
        uint32_t bypass; // qpprime_y_zero_transform_bypass_flag
        bool sized;      // read to its picture size
    };
    const Case cases[] = {
        {244, 3, 0, 2, 2, 0, false}, // High 4:4:4 Predictive, 10 bits
        {244, 3, 1, 0, 0, 0, false}, // 4:4:4 coded as separate planes
        {122, 2, 0, 0, 2, 0, false}, // High 4:2:2, 10-bit chroma
        {110, 1, 0, 2, 2, 0, false}, // High 10
        {100, 0, 0, 0, 0, 0, false}, // monochrome
        {244, 1, 0, 0, 0, 1, false}, // lossless 8-bit 4:2:0, as x264 writes it at -qp 0
        {44, 1, 0, 0, 0, 0, true},   // CAVLC 4:4:4 intra naming 8-bit 4:2:0
        {100, 1, 0, 0, 0, 0, true},  // High
    };
    for (const Case& c : cases) {
        // Names the failing row, for example 2443 for profile 244 with chroma format 3.
        SCOPED_TRACE(c.profile * 10 + c.chroma);
        BitWriter w;
        w.bits(c.profile, 8).bits(0, 8).bits(30, 8).ue(0).ue(c.chroma);
        if (c.chroma == 3)
            w.bit(c.separatePlanes);
        w.ue(c.lumaMinus8).ue(c.chromaMinus8).bit(c.bypass).bit(0);
        // The rest is the same plain set in each case, with 4 by 4 macroblocks, so a refusal can
        // only come from the profile and sample format fields.
        w.ue(0).ue(0).ue(2).ue(1).bit(0).ue(3).ue(3).bit(1).bit(1).bit(0).bit(0).trailing();
        const Bytes sps = concat({0, 0, 0, 1, 0x67}, addEmulationPrevention(w.bytes()));
        VIDEO_INFO info{};
        ASSERT_EQ(DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &info), c.sized ? 1 : 0);
        if (c.sized) {
            EXPECT_EQ(info.width, 64);
            EXPECT_EQ(info.height, 64);
        }
        AVC_SAMPLE_FORMAT format{};
        ASSERT_EQ(DSP_seek_sample_format_avc(sps.data(), static_cast<int32_t>(sps.size()), &format), 1);
        EXPECT_EQ(format.chromaFormat, c.chroma);
        EXPECT_EQ(format.separatePlanes, c.separatePlanes);
        EXPECT_EQ(format.lumaBits, 8 + c.lumaMinus8);
        EXPECT_EQ(format.chromaBits, 8 + c.chromaMinus8);
        EXPECT_EQ(format.transformBypass, c.bypass);
    }
    // A profile without these fields is 8-bit 4:2:0.
    const Bytes main = makeSps(SpsFields{});
    AVC_SAMPLE_FORMAT format{};
    ASSERT_EQ(DSP_seek_sample_format_avc(main.data(), static_cast<int32_t>(main.size()), &format), 1);
    EXPECT_EQ(format.chromaFormat, 1);
    EXPECT_EQ(format.lumaBits, 8);
    EXPECT_EQ(format.chromaBits, 8);
    EXPECT_EQ(format.transformBypass, 0);
    EXPECT_EQ(DSP_seek_sample_format_avc(main.data(), static_cast<int32_t>(main.size()), nullptr), 0);
}

TEST(H264Heads, FrameHeadAndSliceClasses)
{
    struct Case {
        Bytes bytes;
        int32_t head;
    };
    // The header bytes cover a sequence set, an IDR slice, a reference and a non-reference slice,
    // a delimiter and a picture set. The last row gives 0: no header byte, a three-byte start
    // code, and a first byte that is not zero.
    const Case cases[] = {
        {{0, 0, 0, 1, 0x67}, 5}, {{0, 0, 0, 1, 0x65}, 3}, {{0, 0, 0, 1, 0x41}, 2},
        {{0, 0, 0, 1, 0x01}, 1}, {{0, 0, 0, 1, 0x09}, 6}, {{0, 0, 0, 1, 0x68}, 4},
        {{0, 0, 0, 1}, 0},       {{0, 0, 1, 0x67, 0}, 0}, {{1, 0, 0, 1, 0x67}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DSP_check_frame_head_avc(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.head);
    EXPECT_EQ(DSP_check_frame_head_avc(nullptr, 8), 0);

    // Written out instead of using expectedClass, because the two differ past the valid range: 12
    // % 5 is 2, which would give 3, but the reader answers 1 for values above 9.
    const std::pair<uint32_t, int32_t> slices[] = {{0, 1}, {1, 0}, {2, 3}, {3, 1}, {4, 1},
                                                   {5, 1}, {6, 0}, {7, 3}, {8, 1}, {12, 1}};
    for (const auto& [sliceType, expected] : slices) {
        BitWriter w;
        // 37 takes the place of first_mb_in_slice, showing that the reader steps over that code
        // whatever its value.
        w.ue(37).ue(sliceType).trailing();
        const Bytes b = w.bytes();
        EXPECT_EQ(DSP_get_h264_slice_type_avc(b.data(), static_cast<int32_t>(b.size())), expected) << sliceType;
    }
}

TEST(H264Bitstream, ReadsZerosPastTheEndAndCodesOfAnyLength)
{
    const uint8_t bytes[] = {0xA5, 0x00, 0x00, 0x03, 0x01};
    AVC_Bitstream bs;
    DSP_H264_init_bitstream_x(&bs, bytes, 5);
    EXPECT_EQ(DSP_H264_GetVLCN_x(&bs, 8), 0xA5u);
    EXPECT_EQ(DSP_H264_GetVLCN_x(&bs, 24), 0x000001u); // the 0x03 is emulation prevention
    EXPECT_EQ(DSP_H264_GetVLCN_x(&bs, 32), 0u);
    EXPECT_EQ(DSP_H264_GetVLCN_x(&bs, 1), 0u);

    // The same array with a shorter length: had the reader gone past its two bytes, the result
    // would end in 01.
    DSP_H264_init_bitstream_x(&bs, bytes, 2); // only 0xA5 0x00 are the reader's
    EXPECT_EQ(DSP_H264_GetVLCN_x(&bs, 32), 0xA5000000u);

    BitWriter w;
    // The codes take 1, 3, 31 and 7 bits, so the final 32-bit word starts at bit 42 and is spread
    // over five bytes. se(-7) is stored as code number 14, which is what the loop expects.
    w.ue(0).ue(1).ue(65534).se(-7).bits(0xDEADBEEF, 32);
    const Bytes codes = w.bytes();
    DSP_H264_init_bitstream_x(&bs, codes.data(), static_cast<int32_t>(codes.size()));
    uint32_t info = 0;
    for (const uint32_t expected : {0u, 1u, 65534u, 14u}) {
        // The symbol comes back as a code length and its info bits, and read_linfo joins them:
        // 0001111 has length 7 and info 7, giving 8 - 1 + 7 = 14.
        const int32_t length = DSP_H264_GetVLCSymbol_x(&bs, &info);
        EXPECT_EQ(DSP_H264_read_linfo_x(length, info), expected);
    }
    EXPECT_EQ(DSP_H264_GetVLCN_x(&bs, 32), 0xDEADBEEFu);

    testing::internal::CaptureStdout();
    // Without a reader the result is all ones, which no 4-bit read could give, and a message goes
    // to stdout.
    EXPECT_EQ(DSP_H264_GetVLCN_x(nullptr, 4), 0xFFFFFFFFu);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("AVC_Bitstream is NULL"), std::string::npos);
}

// A camera that changed its picture size, 640x360 then 1280x720, in four slices a picture: each
// slice begins within the picture its own sequence parameter set sizes, and some slice of the new
// size begins beyond the old one (what tells that the old size's sets are not its own).
TEST(H264SetIds, SlicesBeginWithinThePictureOfTheirOwnSequenceSet)
{
    const std::vector<Bytes> units = splitAnnexB(readFixture("rtp_ffmpeg_h264_size_change.es"));
    std::vector<uint32_t> sizes;
    uint32_t beyondTheFirst = 0;
    for (const Bytes& nal : units) {
        const uint8_t type = nal[0] & 0x1F;
        if (type == 7) {
            const auto shape = streamdemux::es::avcSequenceSetShape(nal);
            ASSERT_TRUE(shape);
            // A set repeated with the same size adds nothing, so the list holds only the changes,
            // and its last entry is the size that applies to the slices that follow.
            if (sizes.empty() || sizes.back() != shape->unitsInPicture)
                sizes.push_back(shape->unitsInPicture);
        } else if (type == 1 || type == 5) {
            const auto start = streamdemux::es::avcSliceStart(nal);
            ASSERT_TRUE(start);
            // Without this, back() below would be called on an empty vector if a slice came before
            // the first sequence set.
            ASSERT_FALSE(sizes.empty());
            EXPECT_LT(start->firstUnit, sizes.back());
            // Counts slices that the first size could not contain. In the larger picture, a slice
            // starting at macroblock row 12 begins at 12 * 80 = 960, past the 920 macroblocks of
            // the first.
            beyondTheFirst += start->firstUnit >= sizes.front() ? 1 : 0;
        }
    }
    // 360 lines need 22.5 macroblock rows, rounded up to 23, hence 40 * 23 = 920 and 80 * 45 =
    // 3600.
    EXPECT_EQ(sizes, (std::vector<uint32_t>{40 * 23, 80 * 45}));
    EXPECT_GT(beyondTheFirst, 0u);
}

} // namespace
