// Private stream descriptors: writer/reader round trips, the area walk and its bounds.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ps_descriptors.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The result is the offset at which the walk ended, which can lie past the end of the area, or -1
// for refused arguments. Callers pass a streamFlag of 0 to have stream descriptors skipped.
int32_t parseArea(const Bytes& area, uint32_t streamFlag, PSDEMUX_STREAM_INFO& info)
{
    return VEZDSC_parse_descriptor_area_dsp(area.data(), static_cast<uint32_t>(area.size()), streamFlag, &info);
}

// The defaults fill all three low bits' worth of basicField with a mixed pattern (5 is 101) and
// give byte 12 a value unlike its neighbours, so a shifted or swapped field shows up in a
// comparison.
Bytes basicDescriptor(const PSDEMUX_DESC_DATE& date, uint32_t field = 5, uint32_t mark = VEZDSC_COMPANY_MARK,
                      uint32_t byte12 = 0xA7)
{
    Bytes out(VEZDSC_BASIC_SIZE);
    EXPECT_EQ(VZDSC_fill_basic_descriptor_dsp(out.data(), &date, field, mark, byte12), VEZDSC_BASIC_SIZE);
    return out;
}

// The values are chosen to reach the awkward bits: month 12 needs the bit stored apart in the
// year's byte, the frame interval fills its 23 bits, and clipSecond has bits in both of its bytes.
// Fields that are not set here stay zero.
PSDEMUX_VIDEO_DESC_INFO sampleVideo()
{
    PSDEMUX_VIDEO_DESC_INFO v{};
    v.descValue = 0xBEEF;
    v.year = 2024;
    v.month = 12;
    v.day = 31;
    v.width = 1920;
    v.height = 1080;
    v.interlace = 1;
    v.groupCode = 2;
    v.flagA = 1;
    v.smartStream = 1;
    v.refFrames = 5;
    v.flagD = 1;
    v.frameInterval = 0x7FFFFF;
    v.codeHigh = 6;
    v.flagC = 1;
    v.codeMid = 2;
    v.codeLow = 1;
    v.clipHorizontal = 0x1234;
    v.clipSecond = 0x0123;
    v.clipWidth = 1916;
    v.clipHeight = 1076;
    return v;
}

TEST(DescriptorRoundTrip, BasicDates)
{
    // The rows cover a leap day, the lowest storable date, the largest year and millisecond (255
    // above 2000 in eight bits, 1023 in ten bits), and a millisecond value with only its top bit
    // set.
    const PSDEMUX_DESC_DATE dates[] = {
        {2024, 2, 29, 23, 59, 58, 999},
        {2000, 1, 1, 0, 0, 0, 0},
        {2255, 12, 31, 23, 59, 59, 1023},
        {2099, 10, 16, 12, 32, 1, 512},
    };
    for (const PSDEMUX_DESC_DATE& date : dates) {
        const Bytes bytes = basicDescriptor(date);
        EXPECT_EQ(bytes[6], date.year - 2000);
        PSDEMUX_STREAM_INFO info{};
        EXPECT_EQ(VEZDSC_parse_vez_basic_descriptor_dsp(bytes.data(), &info), VEZDSC_BASIC_SIZE);
        EXPECT_EQ(info.basicAccepted, 1u);
        // The structure is compared as a whole, so the fields need no separate checks. The year,
        // month and day are printed to show which row failed.
        EXPECT_EQ(std::memcmp(&info.date, &date, sizeof(date)), 0) << date.year << "-" << date.month << "-" << date.day;
        EXPECT_EQ(info.basicField, 5u);
        EXPECT_EQ(info.basicByte12, 0xA7u);
        EXPECT_EQ(info.video.basicVersion, 0x0100u);
        // Writing from the values just read must reproduce the bytes, which also proves that the
        // reader lost nothing the writer stores.
        EXPECT_EQ(basicDescriptor(info.date, info.basicField, VEZDSC_COMPANY_MARK, info.basicByte12), bytes);
    }
    const Bytes leap = basicDescriptor({2024, 2, 29, 23, 59, 58, 999});
    // Fixed bytes catch a mistake made alike in writer and reader, which a round trip would hide.
    // The second byte is 16 - 2 = 14, and the 24 is 2024 - 2000.
    const Bytes expected = {0x40, 14, 0x56, 0x5A, 0x01, 0x00, 24, 0x2E, 0xDF, 0xBE, 0xBF, 0x3D, 0xA7, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(leap, expected);
}

TEST(DescriptorRoundTrip, VideoAudioClipDeviceStream)
{
    PSDEMUX_STREAM_INFO source{};
    source.video = sampleVideo();
    // The first value, 0x0F, is not stored by the audio writer. The stream type read back further
    // down is 0x90, which comes from the stream descriptor.
    source.audio = {0x0F, 0xCAFE, 1, 0x3FFFFF, 64000};
    for (uint8_t i = 0; i < VEZDSC_DEVICE_ID_LEN; ++i)
        source.deviceId[i] = static_cast<uint8_t>(0xF0 + i);

    // The buffer is exactly the sum of the six sizes, so the pointer check after the writers
    // proves that each returned size matches its share of the area.
    Bytes area(VEZDSC_BASIC_SIZE + VEZDSC_DEVICE_SIZE + VEZDSC_VIDEO_SIZE + VEZDSC_AUDIO_SIZE + VEZDSC_VIDEO_CLIP_SIZE +
               VEZDSC_STREAM_SIZE);
    uint8_t* out = area.data();
    const PSDEMUX_DESC_DATE date{2023, 6, 15, 8, 30, 0, 250};
    out += VZDSC_fill_basic_descriptor_dsp(out, &date, 3, VEZDSC_COMPANY_MARK, 1);
    out += VZDSC_fill_device_descriptor_dsp(out, source.deviceId);
    out += VZDSC_fill_video_descriptor_dsp(out, &source.video);
    out += VZDSC_fill_audio_descriptor_dsp(out, &source.audio);
    out += VZDSC_fill_video_clip_descriptor_dsp(out, &source.video);
    out += VZDSC_fill_stream_descriptor_dsp(out, 0x24, 0x90, 0x01020304);
    ASSERT_EQ(out, area.data() + area.size());

    PSDEMUX_STREAM_INFO info{};
    // The flag must be 1 here, or the stream descriptor would be skipped and the stream types and
    // frame number would stay zero.
    ASSERT_EQ(parseArea(area, 1, info), static_cast<int32_t>(area.size()));
    const PSDEMUX_VIDEO_DESC_INFO& v = info.video;
    const PSDEMUX_VIDEO_DESC_INFO& s = source.video;
    EXPECT_EQ(info.devicePresent, 1u);
    EXPECT_EQ(std::memcmp(info.deviceId, source.deviceId, VEZDSC_DEVICE_ID_LEN), 0);
    EXPECT_EQ(v.streamType, 0x24u);
    EXPECT_EQ(v.frameNumber, 0x01020304u);
    EXPECT_EQ(info.audio.streamType, 0x90u);
    for (const auto& [got, want] : {std::pair{v.descValue, s.descValue},
                                    {v.year, s.year},
                                    {v.month, s.month},
                                    {v.width, s.width},
                                    {v.height, s.height},
                                    {v.interlace, s.interlace},
                                    {v.groupCode, s.groupCode},
                                    {v.flagA, s.flagA},
                                    {v.smartStream, s.smartStream},
                                    {v.refFrames, s.refFrames},
                                    {v.flagD, s.flagD},
                                    {v.frameInterval, s.frameInterval},
                                    {v.codeHigh, s.codeHigh},
                                    {v.flagC, s.flagC},
                                    {v.clipHorizontal, s.clipHorizontal},
                                    {v.clipWidth, s.clipWidth},
                                    {v.clipHeight, s.clipHeight}})
        EXPECT_EQ(got, want);
    EXPECT_EQ(v.clipPresent, 1u);
    // The two bytes read as 0x8123; shifted right by one that is 0x4091, and its low 14 bits are
    // 0x0091.
    EXPECT_EQ(v.clipSecond, 0x0091u); // the reader's 14-bit layout over the writer's bytes 0x81 0x23
    EXPECT_EQ(info.audio.descValue, 0xCAFEu);
    EXPECT_EQ(info.audio.flag, 1u);
    EXPECT_EQ(info.audio.sampleRate, 0x3FFFFFu);
    EXPECT_EQ(info.audio.bitRate, 64000u);

    // Writing again from what was read gives the same bytes; the writer-only fields (day and
    // the low byte-11 codes) and the writer's second clip value are carried over.
    PSDEMUX_VIDEO_DESC_INFO again = v;
    // Without these four assignments the second writing would differ from the first in the video
    // and clip descriptors, because the reader does not give the source values back.
    again.day = s.day;
    again.codeMid = s.codeMid;
    again.codeLow = s.codeLow;
    again.clipSecond = s.clipSecond;
    Bytes rewritten(area.size());
    out = rewritten.data();
    out += VZDSC_fill_basic_descriptor_dsp(out, &info.date, info.basicField, VEZDSC_COMPANY_MARK, info.basicByte12);
    out += VZDSC_fill_device_descriptor_dsp(out, info.deviceId);
    out += VZDSC_fill_video_descriptor_dsp(out, &again);
    out += VZDSC_fill_audio_descriptor_dsp(out, &info.audio);
    out += VZDSC_fill_video_clip_descriptor_dsp(out, &again);
    VZDSC_fill_stream_descriptor_dsp(out, v.streamType, info.audio.streamType, v.frameNumber);
    EXPECT_EQ(rewritten, area);

    // The clip descriptor begins at 64, behind 16 basic, 20 device, 16 video and 12 audio bytes,
    // and is 12 bytes long. Changing the order of the writers above moves it.
    const Bytes clipBytes(area.begin() + 64, area.begin() + 76);
    EXPECT_EQ(clipBytes[4], 0x81);
    EXPECT_EQ(clipBytes[5], 0x23);
}

TEST(DescriptorRead, BasicRefusalAndFlagA)
{
    Bytes basic = basicDescriptor({2024, 1, 2, 3, 4, 5, 6});
    basic[2] = basic[3] = 0; // no company mark, version 0x0100: still accepted
    PSDEMUX_STREAM_INFO info{};
    VEZDSC_parse_vez_basic_descriptor_dsp(basic.data(), &info);
    EXPECT_EQ(info.basicAccepted, 1u);

    basic[4] = 0x10; // version 0x1000 without the mark: refused, only the flag changes
    PSDEMUX_STREAM_INFO before{};
    // The fill pattern makes a stray write visible: a field that the reader cleared or set would
    // no longer hold 0x5C bytes.
    std::memset(&before, 0x5C, sizeof(before));
    PSDEMUX_STREAM_INFO after = before;
    EXPECT_EQ(VEZDSC_parse_vez_basic_descriptor_dsp(basic.data(), &after), VEZDSC_BASIC_SIZE);
    EXPECT_EQ(after.basicAccepted, 0u);
    // The accepted flag is the one permitted change, so it is put back before the whole structures
    // are compared.
    after.basicAccepted = before.basicAccepted;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof(before)), 0);

    // Flag A is read only behind a basic descriptor of version 2 or later.
    PSDEMUX_VIDEO_DESC_INFO video = sampleVideo();
    video.flagA = 0;
    Bytes videoBytes(VEZDSC_VIDEO_SIZE);
    VZDSC_fill_video_descriptor_dsp(videoBytes.data(), &video);
    // The written flag is 0 in each row, so a result of 1 for versions 0 and 1 cannot come from
    // the bytes. 0x0100 is 256 and thus counts as later than 2.
    for (const auto& [version, flagA] : {std::pair{0x0100u, 0u}, {0x0000u, 1u}, {0x0001u, 1u}, {0x0002u, 0u}}) {
        Bytes area = basicDescriptor({2024, 1, 2, 3, 4, 5, 6});
        area[4] = static_cast<uint8_t>(version >> 8);
        area[5] = static_cast<uint8_t>(version);
        area.insert(area.end(), videoBytes.begin(), videoBytes.end());
        PSDEMUX_STREAM_INFO read{};
        // 32 is the 16 bytes of the basic descriptor plus the 16 of the video descriptor. The
        // basic one must come first, since its version decides how flag A is treated.
        EXPECT_EQ(parseArea(area, 0, read), 32);
        EXPECT_EQ(read.video.flagA, flagA) << version;
    }
}

TEST(DescriptorRead, DeviceAndStreamRules)
{
    Bytes device(VEZDSC_DEVICE_SIZE);
    const uint8_t id[VEZDSC_DEVICE_ID_LEN] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    VZDSC_fill_device_descriptor_dsp(device.data(), id);
    device[3] = 0x5B; // another mark: nothing is taken
    PSDEMUX_STREAM_INFO info{};
    EXPECT_EQ(VEZDSC_parse_vez_device_descriptor_dsp(device.data(), &info), VEZDSC_DEVICE_SIZE);
    EXPECT_EQ(info.devicePresent, 0u);
    EXPECT_EQ(info.deviceId[0], 0);

    Bytes stream(VEZDSC_STREAM_SIZE);
    VZDSC_fill_stream_descriptor_dsp(stream.data(), 0, 0x0F, 0x12345678);
    // The writer replaces 0x12345678 with zeros because the video type is 0.
    EXPECT_EQ(Bytes(stream.begin() + 4, stream.begin() + 8), Bytes(4, 0));
    stream[4] = 0x77; // a frame number the reader must ignore for video type 0
    // Both fields are preset to tell two rules apart: a video type of 0 leaves the earlier type
    // 0x1B alone, yet the frame number is reset from 99 to 0. The audio type is taken in either
    // case.
    info.video.streamType = 0x1B;
    info.video.frameNumber = 99;
    EXPECT_EQ(VEZDSC_parse_vez_stream_descriptor_dsp(stream.data(), &info), VEZDSC_STREAM_SIZE);
    EXPECT_EQ(info.video.frameNumber, 0u);
    EXPECT_EQ(info.video.streamType, 0x1Bu);
    EXPECT_EQ(info.audio.streamType, 0x0Fu);

    // With the stream-descriptor switch off the descriptor is skipped by its length.
    VZDSC_fill_stream_descriptor_dsp(stream.data(), 0x24, 0, 7);
    PSDEMUX_STREAM_INFO untouched{};
    // The same structure serves both calls. The first must return the full length and leave it
    // zero, so that what the second call finds can be credited to the switch.
    EXPECT_EQ(parseArea(stream, 0, untouched), VEZDSC_STREAM_SIZE);
    EXPECT_EQ(untouched.video.streamType, 0u);
    EXPECT_EQ(parseArea(stream, 1, untouched), VEZDSC_STREAM_SIZE);
    EXPECT_EQ(untouched.video.streamType, 0x24u);
    EXPECT_EQ(untouched.video.frameNumber, 7u);
}

TEST(DescriptorArea, WalkAndBounds)
{
    const Bytes basic = basicDescriptor({2024, 5, 6, 7, 8, 9, 10});
    PSDEMUX_STREAM_INFO info{};

    // An unknown descriptor (tag 0x1C, length 4) is skipped; the basic one is read at 6.
    Bytes area = {0x1C, 4, 1, 2, 3, 4};
    area.insert(area.end(), basic.begin(), basic.end());
    EXPECT_EQ(parseArea(area, 0, info), 22);
    EXPECT_EQ(info.basicAccepted, 1u);
    EXPECT_EQ(info.date.day, 6u);

    // A length of zero gives 0 even when the area pointer is null. With a length above zero, a
    // null area or a null result structure gives -1.
    EXPECT_EQ(VEZDSC_parse_descriptor_area_dsp(area.data(), 0, 0, &info), 0);
    EXPECT_EQ(VEZDSC_parse_descriptor_area_dsp(nullptr, 0, 0, &info), 0);
    EXPECT_EQ(VEZDSC_parse_descriptor_area_dsp(nullptr, 10, 0, &info), -1);
    EXPECT_EQ(VEZDSC_parse_descriptor_area_dsp(area.data(), 10, 0, nullptr), -1);

    // The last descriptor claims more than the area holds: the walk ends past the area and
    // the descriptor is not read.
    PSDEMUX_STREAM_INFO cut{};
    const Bytes cutArea = {0x1C, 0, 0x40, 14, 0x56, 0x5A, 0x01, 0x00, 24};
    // The first descriptor has no payload and takes 2 bytes, the second claims 2 + 14, so the walk
    // ends at 18 although the area has 9 bytes.
    EXPECT_EQ(parseArea(cutArea, 0, cut), 18);
    EXPECT_EQ(cut.basicAccepted, 0u);
    EXPECT_EQ(cut.date.year, 0u);
    const Bytes lonelyTag = {0x1C, 0, 0x42};
    // The tag 0x42 is the last byte and has no length byte behind it, so only an end beyond the
    // three bytes is required, not an exact offset.
    EXPECT_GT(parseArea(lonelyTag, 0, cut), 3);

    // A known tag whose stated length is shorter than its format, at the end of the area, is
    // skipped rather than read.
    const Bytes shortVideo = {0x42, 4, 0, 0, 0x30, 0x20};
    // 2 + 4 = 6 is the end by the stated length. Were byte 4 read as a year, 0x30 >> 1 = 24 would
    // give 2024, so the zero year below proves the skip.
    EXPECT_EQ(parseArea(shortVideo, 0, cut), 6);
    EXPECT_EQ(cut.video.year, 0u);

    // Every prefix of a full area, in a buffer of exactly that size, is walked without reading
    // past it (checked by the sanitizer build) and reports an offset at or past its end.
    PSDEMUX_STREAM_INFO source{};
    source.video = sampleVideo();
    Bytes full = basic;
    Bytes tail(VEZDSC_VIDEO_SIZE + VEZDSC_VIDEO_CLIP_SIZE + VEZDSC_AUDIO_SIZE);
    uint8_t* out = tail.data();
    out += VZDSC_fill_video_descriptor_dsp(out, &source.video);
    out += VZDSC_fill_video_clip_descriptor_dsp(out, &source.video);
    VZDSC_fill_audio_descriptor_dsp(out, &source.audio);
    full.insert(full.end(), tail.begin(), tail.end());
    // The loop starts at 1 because an empty area is a case of its own, checked above. Each prefix
    // gets its own vector, so a read beyond n leaves the allocation.
    for (size_t n = 1; n <= full.size(); ++n) {
        const Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
        PSDEMUX_STREAM_INFO read{};
        EXPECT_GE(parseArea(prefix, 1, read), static_cast<int32_t>(n)) << n;
    }
}

TEST(DescriptorWrite, TimingAndEncryption)
{
    Bytes out(12);
    EXPECT_EQ(VZDSC_fill_timing_hrd_descriptor_dsp(out.data(), 25, 800, -8), VEZDSC_TIMING_HRD_SIZE);
    // The rate field is 0x0708 = 1800 for 25 frames per second. 800 >> 3 gives 100, and -8 >> 3
    // gives -1, which is 0xFF as a byte.
    EXPECT_EQ(out, (Bytes{0x2A, 10, 0x7F, 0xFF, 0x00, 0x00, 0x07, 0x08, 0x1F, 0xFE, 100, 0xFF}));
    // A rate of 0 falls back to 25 and must give the same 0x0708; 30 frames give 0x05DC = 1500.
    VZDSC_fill_timing_hrd_descriptor_dsp(out.data(), 0, 0, 0);
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), (Bytes{0, 0, 0x07, 0x08}));
    VZDSC_fill_timing_hrd_descriptor_dsp(out.data(), 30, 0, 0);
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), (Bytes{0, 0, 0x05, 0xDC}));

    EXPECT_EQ(VZDSC_fill_encrypt_descriptor_dsp(out.data(), 0x3, 0x44, 0x55, 0x6), VEZDSC_ENCRYPT_SIZE);
    // The arguments do not come out in the order passed: the third is byte 8, the first and last
    // share byte 9 as 0x36, and the second is byte 10. The comparison covers the 12 bytes of the
    // reused buffer, so nothing of the timing descriptor may remain.
    EXPECT_EQ(out, (Bytes{0x40, 0x00, 0x00, 0x02, 0x80, 0x06, 0x00, 0x01, 0x55, 0x36, 0x44, 0x01}));

    EXPECT_EQ(VZDSC_fill_video_descriptor_dsp(nullptr, nullptr), 0);
    EXPECT_EQ(VEZDSC_parse_vez_video_descriptor_dsp(out.data(), nullptr), -1);
}

} // namespace
