/* The JPEG header writer: layout of the rebuilt header, quantisation tables at the ends of
 * the quality range, the marker writer's limit and the Huffman code tables. The RTP/JPEG
 * round trips through libjpeg are in rtp_jpeg_test.cpp. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "jpeg_header.h"
#include "rtp_test_support.h"

using namespace rtptest;

namespace {

// Checks the JPEG header writer byte for byte, along with the quantisation and Huffman helpers
// that feed it. The header tests fill a zeroed state in two steps, Huffman tables and then
// quality, before writing through a cursor into a buffer prefilled with 0xCC. The distance the
// cursor has moved gives the length written, and a refused call must return 0 and leave the cursor
// where it was. The remaining tests drive the scaling, marker and code-table functions directly at
// their limits.
TEST(JpegHeader, LayoutOfTheRebuiltHeader)
{
    JPEG_HDR_STATE state{};
    ASSERT_EQ(jpg_std_huff_tables(&state), 1);
    ASSERT_EQ(jpg_set_quality(&state, 50), 1);
    // The 16 spare bytes act as a guard: the first one past the header must still be 0xCC after
    // the write.
    ByteVec out(JPEG_HDR_SIZE + 16, 0xCC);
    uint8_t* cursor = out.data();
    ASSERT_EQ(jpg_write_file_hdr(&state, &cursor, 1920, 1080), 1);
    ASSERT_EQ(cursor - out.data(), static_cast<ptrdiff_t>(JPEG_HDR_SIZE));
    EXPECT_EQ(out[JPEG_HDR_SIZE], 0xCC);
    const ByteVec head(out.begin(), out.begin() + 15);
    // The comment segment's length counts its own two bytes: 0x000B is 11, so 2 plus nine
    // characters.
    EXPECT_EQ(head, (ByteVec{0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x0B, 'n', 'o', 'r', 'v', 'a', 'l', 'e', 'n', 't'}));
    const auto segs = jpegSegments(ByteVec(out.begin(), out.begin() + JPEG_HDR_SIZE));
    const auto sof = jpegSegmentsOf(segs, 0xC0);
    ASSERT_EQ(sof.size(), 1u);
    // The frame header stores height before width, the reverse of the call's order: 0x0438 is 1080
    // and 0x0780 is 1920. Luma sampling 0x22 means 2 x 2.
    EXPECT_EQ(sof[0], (ByteVec{0x00, 0x11, 0x08, 0x04, 0x38, 0x07, 0x80, 0x03, 0, 0x22, 0, 1, 0x11, 1, 2, 0x11, 1}));
    EXPECT_EQ(jpegSegmentsOf(segs, 0xDB).size(), 2u);
    EXPECT_EQ(jpegSegmentsOf(segs, 0xC4).size(), 4u);
    // The scan header has to come last because entropy-coded data follows it directly. Its 14
    // bytes are the 2-byte marker plus the 12 counted by 0x000C.
    EXPECT_EQ(ByteVec(out.begin() + JPEG_HDR_SIZE - 14, out.begin() + JPEG_HDR_SIZE),
              (ByteVec{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0, 0x00, 1, 0x11, 2, 0x11, 0x00, 0x3F, 0x00}));
}

// 4:2:2 sampling and a restart interval: the luma sampled 2 x 1 and a DRI segment in front of
// the frame header; a sampling the writer does not declare writes nothing.
TEST(JpegHeader, SamplingAndRestartIntervalAsAsked)
{
    JPEG_HDR_STATE state{};
    ASSERT_EQ(jpg_std_huff_tables(&state), 1);
    ASSERT_EQ(jpg_set_quality(&state, 50), 1);
    ByteVec out(JPEG_HDR_MAX_SIZE + 16, 0xCC);
    uint8_t* cursor = out.data();
    ASSERT_EQ(jpg_write_frame_hdr(&state, &cursor, 64, 48, JPEG_LUMA_422, 0x1234), 1);
    ASSERT_EQ(cursor - out.data(), static_cast<ptrdiff_t>(JPEG_HDR_MAX_SIZE));
    const ByteVec header(out.begin(), out.begin() + JPEG_HDR_MAX_SIZE);
    const auto segs = jpegSegments(header);
    EXPECT_EQ(jpegSegmentsOf(segs, 0xDD), (std::vector<ByteVec>{{0x00, 0x04, 0x12, 0x34}}));
    const auto sof = jpegSegmentsOf(segs, 0xC0);
    ASSERT_EQ(sof.size(), 1u);
    EXPECT_EQ(sof[0], (ByteVec{0x00, 0x11, 0x08, 0x00, 0x30, 0x00, 0x40, 0x03, 0, 0x21, 0, 1, 0x11, 1, 2, 0x11, 1}));
    const ByteVec dri{0xFF, 0xDD};
    const ByteVec sof0{0xFF, 0xC0};
    // Order matters as well as presence: if the DRI marker were absent, the first search would
    // return the end and the comparison would fail.
    EXPECT_LT(std::search(header.begin(), header.end(), dri.begin(), dri.end()),
              std::search(header.begin(), header.end(), sof0.begin(), sof0.end()));

    // The restart interval is 0 here, so only the sampling can cause the refusal. The high digit
    // is the horizontal factor and the low one the vertical: 0x12 is 1 x 2, 0x41 is 4 x 1.
    for (const uint32_t sampling : {0x11u, 0x12u, 0x41u}) {
        uint8_t* at = out.data();
        EXPECT_EQ(jpg_write_frame_hdr(&state, &at, 64, 48, sampling, 0), 0) << sampling;
        EXPECT_EQ(at, out.data());
    }
    uint8_t* at = out.data();
    // The DRI segment holds the interval in 16 bits, so 0x10000 is the first value that cannot be
    // stored.
    EXPECT_EQ(jpg_write_frame_hdr(&state, &at, 64, 48, JPEG_LUMA_420, 0x10000), 0);
    EXPECT_EQ(at, out.data());
}

TEST(JpegHeader, QuantisationTablesAtTheEndsOfTheQualityRange)
{
    JPEG_HDR_STATE state{};
    jpg_set_quality(&state, 1); // scale 5000: every entry clamps to 255
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(state.quantLuma[i], 255);
        EXPECT_EQ(state.quantChroma[i], 255);
    }
    jpg_set_quality(&state, 99); // scale 2: (16 * 2 + 50) / 100 = 0 becomes 1
    EXPECT_EQ(state.quantLuma[0], 1);
    EXPECT_EQ(jpeg_quality_scaling(0), 5000); // no division by zero
    // The setter refuses quality 0, although the scaling helper above accepts it and gives the
    // same 5000 as quality 1.
    EXPECT_EQ(jpg_set_quality(&state, 0), 0);
    uint16_t table[64];
    uint8_t given[64] = {};
    // One non-zero entry among zeros shows both rules: 77 is taken over unscaled, while a 0, which
    // cannot serve as a divisor, is raised to 1.
    given[5] = 77;
    jpeg_add_quant_table_ex(table, given);
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[5], 77);
}

TEST(JpegHeader, MarkerWriterRefusesTooLongSegments)
{
    ByteVec data(JPEG_MAX_MARKER_DATA + 1, 0x11);
    // Marker and length take 4 bytes, so even the oversized segment, at the limit plus 5, would
    // stay within this buffer if it were written.
    ByteVec out(JPEG_MAX_MARKER_DATA + 8, 0xCC);
    uint8_t* cursor = out.data();
    EXPECT_EQ(jpeg_write_marker(&cursor, 0xFE, data.data(), JPEG_MAX_MARKER_DATA + 1), 0);
    EXPECT_EQ(cursor, out.data());
    EXPECT_EQ(out[0], 0xCC);
    EXPECT_EQ(jpeg_write_marker(&cursor, 0xFE, data.data(), JPEG_MAX_MARKER_DATA), 1);
    EXPECT_EQ(cursor - out.data(), static_cast<ptrdiff_t>(JPEG_MAX_MARKER_DATA + 4));
    // The largest segment fills the length field exactly: 0xFFFF is 65535, which is 65533 data
    // bytes plus the field's own two.
    EXPECT_EQ(ByteVec(out.begin(), out.begin() + 4), (ByteVec{0xFF, 0xFE, 0xFF, 0xFF}));
}

TEST(JpegHeader, DerivedCodesAreTheCanonicalOnesAndBadTablesAreRefused)
{
    JPEG_HDR_STATE state{};
    ASSERT_EQ(jpg_std_huff_tables(&state), 1);
    // T.81 K.3 and K.5: DC luminance category 0 is 00, category 11 is 111111110; AC
    // luminance EOB is 1010 and ZRL 11111111001.
    EXPECT_EQ(state.derived[0][0].code, 0b00);
    EXPECT_EQ(state.derived[0][0].size, 2);
    EXPECT_EQ(state.derived[0][11].code, 0b111111110);
    EXPECT_EQ(state.derived[0][11].size, 9);
    EXPECT_EQ(state.derived[1][0x00].code, 0b1010);
    EXPECT_EQ(state.derived[1][0x00].size, 4);
    EXPECT_EQ(state.derived[1][0xF0].code, 0b11111111001);
    EXPECT_EQ(state.derived[1][0xF0].size, 11);
    // The second index is the symbol itself, for AC a zero run in the high digit and a size in the
    // low one. 0x0B would be size 11, and a code size of 0 marks a symbol without a code.
    EXPECT_EQ(state.derived[1][0x0B].size, 0); // not in the table

    struct Bad {
        const char* name;
        std::vector<uint8_t> bits; // bits[1..16]
        std::vector<uint8_t> values;
        int32_t dc;
        const char* message;
    };
    // Each row breaks one rule. Two 1-bit codes would be 0 and 1, and the all-ones code is
    // reserved. Symbol 16 exceeds the DC limit of 15. The duplicate row passes dc as 0, so its
    // symbol 3 is refused for appearing twice, not for its range.
    const std::vector<Bad> bad = {
        {"too_many_symbols", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, std::vector<uint8_t>(1, 0), 1, ""},
        {"all_ones_code", {2}, {0, 1}, 1, "!((int)code >= (1 << si))"},
        {"dc_symbol_above_15", {1}, {16}, 1, "! (i < 0 || i > maxsymbol)"},
        {"duplicate_symbol", {0, 2}, {3, 3}, 0, "! (i < 0 || i > maxsymbol)"},
    };
    for (const Bad& b : bad) {
        uint8_t bits[32] = {};
        for (size_t i = 0; i < b.bits.size(); ++i) {
            // Counts are indexed by code length, so the row's first entry goes to bits[1].
            bits[i + 1] = b.bits[i];
        }
        std::vector<uint8_t> values = b.values;
        values.resize(256, 0);
        if (std::string(b.name) == "too_many_symbols") {
            // 200 + 57 makes 257 symbols, one more than the 256 a table can hold. The sum is split
            // over two lengths because a single byte count stops at 255.
            bits[15] = 200;
            bits[16] = 57;
        }
        JPEG_HUFF_SLOT slot{};
        JPEG_HUFF_CODE derived[256];
        // The reason for a refusal is printed to stdout, so capturing starts before the call.
        // Fetching the text ends the capture, which keeps one row's output out of the next.
        testing::internal::CaptureStdout();
        EXPECT_EQ(add_huff_table(&slot, bits, values.data(), derived, b.dc), 0) << b.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("<DEMUX_ERR>src/JpegMarker: "), std::string::npos) << b.name;
        EXPECT_NE(out.find(b.message), std::string::npos) << b.name << out;
    }
}

} // namespace
