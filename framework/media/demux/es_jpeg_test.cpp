// JPEG size and quality estimate against cjpeg output and hand-made marker sequences.
#include <gtest/gtest.h>

#include "es_parsers.h"
#include "es_test_support.h"

using namespace estest;

namespace {

// The parameter is the quality given to cjpeg; it also picks the fixture file.
class JpegQuality : public ::testing::TestWithParam<int> {};

TEST_P(JpegQuality, MatchesTheCjpegSetting)
{
    const int quality = GetParam();
    const Bytes jpeg = readFixture("jpeg_q" + std::to_string(quality) + "_64x48.jpg");
    const int32_t length = static_cast<int32_t>(jpeg.size());

    JPEG_SIZE size{};
    EXPECT_EQ(DSP_JPEGDEC_Get_Image_Size(jpeg.data(), length, &size), 0);
    EXPECT_EQ(size.width, 64);
    EXPECT_EQ(size.height, 48);

    const int32_t offset = DSP_search_quant_header(jpeg.data(), length);
    ASSERT_GE(offset, 0);
    // The search returns the offset of the first table value, and the estimate indexes from there.
    EXPECT_EQ(DSP_JPEG_quality_calculate(jpeg.data() + offset), quality);
}

// 20 and 21 lie on either side of the switch between the two lookup tables. At 21 the value at
// position 51 is (104 * 238 + 50) / 100 = 248; at 20 it would be 260 and is clamped to 255.
INSTANTIATE_TEST_SUITE_P(Cjpeg, JpegQuality, ::testing::Values(1, 5, 10, 20, 21, 35, 50, 75, 90, 99, 100));

TEST(JpegSize, ProgressiveFrame)
{
    const Bytes jpeg = readFixture("jpeg_q80_64x48_progressive.jpg");
    JPEG_SIZE size{};
    // 2 marks a progressive frame, 0 a baseline or extended one.
    EXPECT_EQ(DSP_JPEGDEC_Get_Image_Size(jpeg.data(), static_cast<int32_t>(jpeg.size()), &size), 2);
    EXPECT_EQ(size.width, 64);
    EXPECT_EQ(size.height, 48);
}

// SOI, then the given segments, then zero padding so that the walk limit lies past them.
Bytes jpegOf(std::initializer_list<Bytes> segments, size_t padding = 200)
{
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : segments)
        out = concat(out, s);
    // The walk stops 128 bytes before the end, so tests that pass less padding can put a frame
    // header out of reach.
    out.resize(out.size() + padding, 0);
    return out;
}

Bytes segment(uint8_t marker, size_t bodyLength)
{
    // The length field counts its own two bytes but not the marker: a body of 65 is written as
    // 0x0043.
    Bytes s = {0xFF, marker, static_cast<uint8_t>((bodyLength + 2) >> 8), static_cast<uint8_t>(bodyLength + 2)};
    // The filler contains no 0xFF that could be taken for a marker.
    s.resize(s.size() + bodyLength, 0x11);
    return s;
}

// Height comes before width: 0x02D0 is 720 and 0x0500 is 1280.
const Bytes kSof1 = {0xFF, 0xC1, 0x00, 0x0B, 0x08, 0x02, 0xD0, 0x05, 0x00, 0x01, 0x01, 0x11, 0x00}; // 1280x720

TEST(JpegSize, MarkerWalk)
{
    struct Case {
        const char* name;
        Bytes data;
        int32_t result;
    };
    // In the case with 100 bytes of padding the data is 2 + 18 + 13 + 100 = 133 bytes long, so the
    // walk ends at 5 while the frame header starts at 20.
    const Case cases[] = {
        {"extended frame after APP0, COM, DQT", jpegOf({segment(0xE0, 14), segment(0xFE, 5), segment(0xDB, 65), kSof1}),
         0},
        {"fill bytes and stuffing", jpegOf({{0xFF, 0xFF, 0xFF, 0x00}, segment(0xE1, 3), {0xFF, 0xFF}, kSof1}), 0},
        {"TEM and restart markers skipped by length", jpegOf({segment(0x01, 2), segment(0xD3, 0), kSof1}), 0},
        {"reserved marker", jpegOf({segment(0xF0, 4), kSof1}), -1},
        {"JPG marker", jpegOf({segment(0xC8, 4), kSof1}), 0},
        {"DHP marker", jpegOf({segment(0xDE, 4), kSof1}), -1},
        {"no frame header", jpegOf({segment(0xE0, 14)}), -1},
        {"frame header within the last 128 bytes", jpegOf({segment(0xE0, 14), kSof1}, 100), -1},
        {"segment length past the walk limit", jpegOf({segment(0xE0, 1000)}, 0), -1},
    };
    for (const Case& c : cases) {
        // Starts at 7 so that a cleared size differs from an untouched one.
        JPEG_SIZE size{7, 7};
        EXPECT_EQ(DSP_JPEGDEC_Get_Image_Size(c.data.data(), static_cast<int32_t>(c.data.size()), &size), c.result)
            << c.name;
        if (c.result == 0) {
            EXPECT_EQ(size.width, 1280) << c.name;
            EXPECT_EQ(size.height, 720) << c.name;
        } else {
            EXPECT_EQ(size.width, 0) << c.name << ": the size is cleared first";
            EXPECT_EQ(size.height, 0) << c.name;
        }
    }

    const Bytes small = readFixture("jpeg_q50_64x48.jpg");
    JPEG_SIZE size{7, 7};
    EXPECT_EQ(DSP_JPEGDEC_Get_Image_Size(small.data(), 100, &size), -1); // walk limit below the start
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(DSP_JPEGDEC_Get_Image_Size(nullptr, 1000, &size), -1);
    EXPECT_EQ(DSP_JPEGDEC_Get_Image_Size(small.data(), static_cast<int32_t>(small.size()), nullptr), -1);
}

TEST(JpegQuant, SearchBounds)
{
    Bytes jpeg = jpegOf({segment(0xE0, 14), segment(0xDB, 65)}, 0); // DQT marker at 20
    const int32_t length = static_cast<int32_t>(jpeg.size());
    // Marker (2), length (2) and the precision/table byte put the first value at 20 + 5 = 25.
    EXPECT_EQ(DSP_search_quant_header(jpeg.data(), length), 25);
    jpeg[24] = 0x08; // precision/table byte with bit 3 set
    EXPECT_EQ(DSP_search_quant_header(jpeg.data(), length), 26);
    jpeg[24] = 0x00;
    // 52 bytes from the first value are required, since the estimate reads up to position 51.
    EXPECT_EQ(DSP_search_quant_header(jpeg.data(), 25 + 52), 25);
    EXPECT_EQ(DSP_search_quant_header(jpeg.data(), 25 + 51), -1); // the table's values run past the end
    jpeg[22] = 0x01;                                              // segment length 0x0143 + 2 exceeds the data
    EXPECT_EQ(DSP_search_quant_header(jpeg.data(), length), -1);
    EXPECT_EQ(DSP_search_quant_header(jpeg.data(), 68), -1);
    // 0xFF is followed by 0xFF throughout, so the search runs to the end without a DQT marker.
    const Bytes noTable(200, 0xFF);
    EXPECT_EQ(DSP_search_quant_header(noTable.data(), 200), -1);
    EXPECT_EQ(DSP_search_quant_header(nullptr, 200), -1);
}

TEST(JpegQuant, QualityTables)
{
    Bytes table(64, 1);
    struct Case {
        uint8_t at5;
        uint8_t at51;
        int32_t quality;
    };
    // 255 at position 51 hands the decision to position 5: 50 there is 10 * 500 / 100, quality 10.
    // In the other rows position 5 is ignored.
    const Case cases[] = {{50, 255, 10}, {25, 255, 20}, {255, 255, 1}, {9, 248, 21},
                          {9, 104, 50},  {9, 52, 75},   {1, 1, 100}};
    for (const Case& c : cases) {
        table[5] = c.at5;
        table[51] = c.at51;
        EXPECT_EQ(DSP_JPEG_quality_calculate(table.data()), c.quality) << int(c.at5) << "/" << int(c.at51);
    }
    testing::internal::CaptureStdout();
    // Scale 2 gives 2 and scale 4 gives 4, with no scale between them, so the entry for 3 stays
    // empty.
    table[51] = 3; // no quality of the common encoder gives 3 there
    EXPECT_EQ(DSP_JPEG_quality_calculate(table.data()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("jpg quality err"), std::string::npos);
    EXPECT_EQ(DSP_JPEG_quality_calculate(nullptr), 0);
}

} // namespace
