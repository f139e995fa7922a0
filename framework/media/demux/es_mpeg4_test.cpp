// MPEG-4 part 2 readers against ffmpeg and xvid streams (reference: ffprobe and the
// decoder's picture debug) and hand-made video object layers.
#include <gtest/gtest.h>

#include "es_parsers.h"
#include "es_test_support.h"

using namespace estest;

namespace {

// Checks the MPEG-4 readers from two sides: encoder streams compared with recorded decoder
// results, and short layers written bit by bit whose optional fields can be switched. The
// parameterised suite loads a stream and its .ref values, reads the layer once, then walks the
// start codes and matches each VOP with one letter of the reference. The hand-made tests fill a
// VolFields, turn it into bytes with makeVol and pass them through seek to
// DSP_seek_video_info_m4v. Within a test one VIDEO_INFO is often reused, so values left by an
// earlier call matter.
class Mpeg4Stream : public ::testing::TestWithParam<const char*> {};

TEST_P(Mpeg4Stream, AgreesWithTheDecoder)
{
    const std::string file = GetParam();
    const Bytes stream = readFixture(file);
    auto ref = readKeyValues(file + ".ref");

    VIDEO_INFO info{};
    // Preset to 1 so that a progressive stream passes only if the reader really writes 0 here.
    info.interlaced = 1;
    ASSERT_EQ(DSP_seek_video_info_m4v(stream.data(), static_cast<int32_t>(stream.size()), &info), 1);
    EXPECT_EQ(info.width, std::stoi(ref.at("width")));
    EXPECT_EQ(info.height, std::stoi(ref.at("height")));
    EXPECT_EQ(info.interlaced, std::stoi(ref.at("interlaced")));
    EXPECT_EQ(info.lowDelay, std::stoi(ref.at("low_delay")));
    EXPECT_EQ(info.frameRate, std::stof(ref.at("resolution")));

    const std::string& types = ref.at("vop_types");
    size_t vop = 0;
    // The bound leaves at least five bytes from each start code on, because the VOP type sits in
    // the byte after the code and the reader answers 0 for four bytes.
    for (size_t at = 0; at + 4 < stream.size(); ++at) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1)
            continue;
        const int32_t head = DSP_check_frame_head_m4v(stream.data() + at, static_cast<int32_t>(stream.size() - at));
        if (stream[at + 3] == 0xB0) {
            EXPECT_EQ(head, 5);
        } else if (stream[at + 3] == 0xB6) {
            // Must stop the test, not just record a failure, since the next line indexes the
            // string with vop.
            ASSERT_LT(vop, types.size());
            const char type = types[vop++];
            EXPECT_EQ(head, type == 'I' ? 3 : type == 'P' ? 2 : type == 'B' ? 1 : 4) << "VOP " << vop;
            if (vop == 1) { // a buffer that starts with a VOP holds no usable VOL
                EXPECT_EQ(DSP_seek_video_info_m4v(stream.data() + at, static_cast<int32_t>(stream.size() - at), &info),
                          0);
            }
        } else {
            EXPECT_EQ(head, 4);
        }
    }
    // The check inside the loop catches too many VOPs; this one catches too few.
    EXPECT_EQ(vop, types.size());
}

// The name generator is needed because gtest accepts only letters, digits and underscores in test
// names, and these file names contain dots.
INSTANTIATE_TEST_SUITE_P(Encoders, Mpeg4Stream,
                         ::testing::Values("m4v_352x288_low_delay.m4v", "m4v_320x240_bframes.m4v",
                                           "m4v_720x576_interlaced.m4v", "m4v_176x144_xvid.m4v"),
                         [](const auto& info) { return testNameOf(info.param); });

// The defaults give a rectangular 640x480 layer without optional parts. Some fields depend on
// others: vbv is written only with control, and a verid other than 1 needs layerIdentifier, or
// makeVol adds extension bits for shape 3 that the layer never announced.
struct VolFields {
    bool layerIdentifier = false;
    uint32_t verid = 1;
    uint32_t aspect = 1;
    bool control = false;
    bool lowDelay = false;
    bool vbv = false;
    // 0 is rectangular, 2 binary only, 3 grayscale; only 0 makes makeVol write width, height and
    // interlaced.
    uint32_t shape = 0;
    uint32_t resolution = 25;
    bool fixedRate = false;
    uint32_t width = 640;
    uint32_t height = 480;
    bool interlaced = false;
    size_t padding = 8; // bytes after the header fields
};

Bytes makeVol(const VolFields& f)
{
    BitWriter w;
    w.bit(0).bits(1, 8).bit(f.layerIdentifier);
    if (f.layerIdentifier)
        w.bits(f.verid, 4).bits(1, 3);
    w.bits(f.aspect, 4);
    if (f.aspect == 15)
        w.bits(12, 8).bits(11, 8);
    w.bit(f.control);
    if (f.control) {
        w.bits(1, 2).bit(f.lowDelay).bit(f.vbv);
        if (f.vbv)
            w.bits(0x7FFF, 15)
                .bit(1)
                .bits(0x7FFF, 15)
                .bit(1)
                .bits(0x7FFF, 15)
                .bit(1)
                .bits(7, 3)
                .bits(0x7FF, 11)
                .bit(1)
                .bits(0x7FFF, 15)
                .bit(1);
    }
    w.bits(f.shape, 2);
    if (f.verid != 1 && f.shape == 3)
        w.bits(0, 4);
    w.bit(1).bits(f.resolution, 16).bit(1).bit(f.fixedRate);
    // The increment has as many bits as the resolution needs: 30000 lies below 32768, hence 15.
    // Another resolution with fixedRate set needs another width here.
    if (f.fixedRate)
        w.bits(1, 15); // resolution 30000 takes 15 bits
    if (f.shape == 0)
        w.bit(1).bits(f.width, 13).bit(1).bits(f.height, 13).bit(1).bit(f.interlaced);
    w.bit(1);
    // The layer start code 00 00 01 20 sits at offset 14, behind the sequence, visual object and
    // video object codes, so the reader has to search for it. The header bits begin at offset 18.
    Bytes out = concat({0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00, 0, 0, 1, 0x20}, w.bytes());
    if (f.padding > 0)
        out.resize(out.size() + f.padding, 0x5A);
    return out;
}

int32_t seek(const Bytes& b, VIDEO_INFO& info)
{
    return DSP_seek_video_info_m4v(b.data(), static_cast<int32_t>(b.size()), &info);
}

TEST(Mpeg4Vol, OptionalFieldsAreFollowed)
{
    VolFields f;
    f.layerIdentifier = true;
    f.verid = 2;
    f.aspect = 15;
    f.control = true;
    f.lowDelay = false;
    f.vbv = true;
    f.resolution = 30000;
    f.fixedRate = true;
    f.width = 1280;
    f.height = 720;
    f.interlaced = true;
    VIDEO_INFO info{};
    ASSERT_EQ(seek(makeVol(f), info), 1);
    EXPECT_EQ(info.width, 1280);
    EXPECT_EQ(info.height, 720);
    EXPECT_EQ(info.interlaced, 1);
    EXPECT_EQ(info.lowDelay, 0);
    // frameRate carries the raw time resolution, not pictures per second.
    EXPECT_EQ(info.frameRate, 30000.0f);

    // info still holds lowDelay 0 and rate 30000 from the first call, so the expectations below
    // show that both are rewritten: lowDelay falls back to 1 without control parameters, and a
    // resolution of 1 gives rate 0.
    f.control = false;
    f.resolution = 1;
    f.fixedRate = false;
    ASSERT_EQ(seek(makeVol(f), info), 1);
    EXPECT_EQ(info.lowDelay, 1);
    EXPECT_EQ(info.frameRate, 0.0f);
}

TEST(Mpeg4Vol, Refusals)
{
    VIDEO_INFO info{};
    VolFields binaryOnly;
    binaryOnly.shape = 2;
    EXPECT_EQ(seek(makeVol(binaryOnly), info), 0);

    // Sizes just outside the accepted range, plus one far beyond it. The width is stored even when
    // the size is refused, so a caller must look at the return value before using it.
    for (const auto& [w, h] : {std::pair{31u, 480u}, {640u, 2049u}, {4096u, 64u}}) {
        VolFields f;
        f.width = w;
        f.height = h;
        EXPECT_EQ(seek(makeVol(f), info), 0) << w << "x" << h;
        EXPECT_EQ(info.width, w);
    }
    // Both limits themselves are accepted: 32 and 2048.
    for (const auto& [w, h] : {std::pair{32u, 32u}, {2048u, 2048u}}) {
        VolFields f;
        f.width = w;
        f.height = h;
        EXPECT_EQ(seek(makeVol(f), info), 1) << w << "x" << h;
    }

    VolFields cutVbv; // the vbv parameters do not fit in the buffer
    cutVbv.control = true;
    cutVbv.vbv = true;
    cutVbv.padding = 0;
    Bytes cut = makeVol(cutVbv);
    // From the start code on, 4 of the 13 bytes are the code and 9 hold 72 header bits. 19 bits
    // come before the vbv block, which leaves 53 for its 79.
    cut.resize(14 + 13); // passes the 13-byte check, 79 bits short
    EXPECT_EQ(seek(cut, info), 0);

    const Bytes tooShort = {0, 0, 1, 0x20, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(seek(tooShort, info), 0);
    Bytes nearEnd(20, 0x11); // a VOL start code with fewer than 13 bytes from it on
    // The code begins at offset 8 of 20, so 12 bytes remain from it on, one below the minimum.
    nearEnd[8] = 0, nearEnd[9] = 0, nearEnd[10] = 1, nearEnd[11] = 0x21;
    EXPECT_EQ(seek(nearEnd, info), 0);
    const Bytes noStartCode(64, 0x11);
    EXPECT_EQ(seek(noStartCode, info), 0);
    EXPECT_EQ(DSP_seek_video_info_m4v(nullptr, 64, &info), 0);
    EXPECT_EQ(DSP_seek_video_info_m4v(noStartCode.data(), 64, nullptr), 0);
}

TEST(Mpeg4Vol, OtherShapesKeepTheSizeAlreadyKnown)
{
    VolFields f;
    f.layerIdentifier = true;
    f.verid = 2;
    f.shape = 3;
    VIDEO_INFO info{};
    // Preset values tell kept fields from written ones: the size must survive because this shape
    // carries none, while interlaced must be reset to 0.
    info.width = 704;
    info.height = 576;
    info.interlaced = 1;
    EXPECT_EQ(seek(makeVol(f), info), 1);
    EXPECT_EQ(info.width, 704);
    EXPECT_EQ(info.height, 576);
    EXPECT_EQ(info.interlaced, 0);
}

TEST(Mpeg4Head, StartCodeClasses)
{
    struct Case {
        Bytes bytes;
        int32_t expected;
    };
    // The top two bits after 0xB6 select the VOP type: 0x00 is I, 0x40 P, 0x80 B and 0xC0 S. The
    // last two rows fail for lack of a fifth byte and for a broken start code.
    const Case cases[] = {
        {{0, 0, 1, 0xB6, 0x00}, 3}, {{0, 0, 1, 0xB6, 0x40}, 2}, {{0, 0, 1, 0xB6, 0x80}, 1}, {{0, 0, 1, 0xB6, 0xC0}, 4},
        {{0, 0, 1, 0xB0, 0x01}, 5}, {{0, 0, 1, 0x20, 0x00}, 4}, {{0, 0, 1, 0xB6}, 0},       {{0, 1, 1, 0xB6, 0x00}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DSP_check_frame_head_m4v(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.expected);
    EXPECT_EQ(DSP_check_frame_head_m4v(nullptr, 5), 0);
}

} // namespace
