// The bounded cursor: big- and little-endian field reads, skips, sub-cursors and the sticky
// overrun.
#include <gtest/gtest.h>

#include <array>

#include "byte_cursor.h"

namespace {

// Checks a bounded byte cursor against seven fixed bytes: sequential reads, skips, sub-cursors and
// reads at an offset, in both byte orders. The cursor has state, so the expected values depend on
// the order of the calls. A field that doesn't fit whole reads as zero, and on a cursor it also
// sets the overrun flag and leaves nothing to read.
constexpr std::array<uint8_t, 7> kBytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};

TEST(ByteCursor, ReadsBigEndianFieldsInOrder)
{
    media::ByteCursor c(kBytes);
    EXPECT_EQ(c.u8(), 0x12u);
    EXPECT_EQ(c.be16(), 0x3456u);
    EXPECT_EQ(c.be24(), 0x789ABCu);
    EXPECT_EQ(c.offset(), 6u);
    EXPECT_EQ(c.remaining(), 1u);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.begin(), kBytes.data());
    EXPECT_EQ(c.end(), kBytes.data() + kBytes.size());
    EXPECT_EQ(c.cursor(), kBytes.data() + 6);
    EXPECT_EQ(media::ByteCursor(kBytes).be32(), 0x12345678u);
}

TEST(ByteCursor, AReadPastTheEndIsZeroAndTheOverrunSticks)
{
    media::ByteCursor c(kBytes);
    c.skip(5);
    // Needs bytes 5 to 7, but the last index is 6; the two bytes left are given up too, so
    // remaining() drops to 0.
    EXPECT_EQ(c.be24(), 0u) << "only two bytes are left";
    EXPECT_TRUE(c.overrun());
    EXPECT_EQ(c.remaining(), 0u);
    EXPECT_EQ(c.u8(), 0u);
    EXPECT_TRUE(c.overrun());

    media::ByteCursor skipped(kBytes);
    skipped.skip(8);
    EXPECT_TRUE(skipped.overrun());
    EXPECT_EQ(skipped.cursor(), skipped.end());
    EXPECT_TRUE(skipped.bytes(1).empty());
}

TEST(ByteCursor, FieldsAtOffsetsStayInsideTheRange)
{
    const std::span<const uint8_t> bytes(kBytes);
    EXPECT_EQ(media::be16At(bytes, 5), 0xBCDEu);
    EXPECT_EQ(media::be16At(bytes, 6), 0u);
    EXPECT_EQ(media::be24At(bytes, 4), 0x9ABCDEu);
    EXPECT_EQ(media::be32At(bytes, 4), 0u);
    // With this offset, a check written as offset + 4 <= size would wrap around to 3 and pass.
    EXPECT_EQ(media::be32At(bytes, SIZE_MAX), 0u);
    const media::ByteCursor c(kBytes);
    EXPECT_EQ(c.at(3).be16(), 0x789Au);
    EXPECT_EQ(c.offset(), 0u) << "a sub-cursor leaves its origin alone";
    // Offset 8 is one past the end position 7. The overrun belongs to the sub-cursor, and c stays
    // clean.
    EXPECT_TRUE(c.at(8).overrun());
    EXPECT_FALSE(c.overrun());
}

TEST(ByteCursor, AnEmptyOrNullRangeReadsNothing)
{
    // A null pointer cancels the stated length of 16.
    media::ByteCursor none(nullptr, 16);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.be16(), 0u);
    EXPECT_TRUE(none.overrun());
    media::ByteCursor span;
    EXPECT_EQ(span.remaining(), 0u);
    auto piece = media::ByteCursor(kBytes).bytes(3);
    ASSERT_EQ(piece.size(), 3u);
    EXPECT_EQ(piece[2], 0x56u);
}

TEST(ByteCursor, ReadsLittleEndianFieldsByTheSameRule)
{
    vez::ByteCursor c(kBytes);
    EXPECT_EQ(c.le16(), 0x3412u);
    EXPECT_EQ(c.le32(), 0xBC9A7856u);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.le16(), 0u) << "one byte is left";
    EXPECT_TRUE(c.overrun());
    EXPECT_EQ(c.remaining(), 0u);

    // FE FF FF FF is 0xFFFFFFFE, or -2 signed; 00 00 80 3F is 0x3F800000, the IEEE 754 pattern of
    // 1.0f.
    const std::array<uint8_t, 8> words = {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F};
    vez::ByteCursor w(words);
    EXPECT_EQ(w.le32s(), -2);
    EXPECT_EQ(w.leF32(), 1.0f);

    const std::span<const uint8_t> bytes(kBytes);
    EXPECT_EQ(vez::le32At(bytes, 3), 0xDEBC9A78u);
    EXPECT_EQ(vez::le32At(bytes, 4), 0u) << "a field that passes the end reads as zero";
    EXPECT_EQ(vez::le16At(bytes, SIZE_MAX), 0u);
}

} // namespace
