// TFTP packet and FTP reply parsing, request building and package entry names: pure code that
// also runs natively under the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fw_download.h"
#include "fw_factory.h"
#include "fw_package.h"

namespace {

// The packet starts with opcode 6 as two bytes, high byte first. The explicit length 2 is needed
// because a plain C string would end at the leading zero and the opcode would be lost.
std::string oack(const std::string& options)
{
    return std::string("\0\6", 2) + options;
}

// The fields after result are compared only when result is 0, so the zeros in the failing rows say
// nothing about what the parser leaves in its output. For offset and length only presence is
// checked, not the value.
struct OackCase {
    const char* label;
    std::string packet;
    int result;
    int hasBlockSize;
    uint32_t blockSize;
    int hasOffset, hasLength;
};

TEST(TftpParse, OptionAcknowledgementStaysInsideThePacket)
{
    using namespace std::string_literals;
    // The s suffix keeps the embedded zeros, which a conversion from a C string would cut off.
    // Names and values sit in separate literals because "\0" directly followed by a digit such as
    // 1 would be read as one octal escape. The row for a name without terminator leaves the suffix
    // out, so its packet ends right after the last letter.
    const OackCase cases[] = {
        {"blksize and timeout",
         oack("timeout\0"
              "1\0"
              "blksize\0"
              "8192\0"s),
         0, 1, 8192, 0, 0},
        {"case-insensitive names",
         oack("BLKSIZE\0"
              "512\0"
              "Offset\0"
              "0\0"
              "length\0"
              "9\0"s),
         0, 1, 512, 1, 1},
        {"no options at all", oack(""), 0, 0, 0, 0, 0},
        {"huge block size still read",
         oack("blksize\0"
              "65464\0"s),
         0, 1, 65464, 0, 0},
        {"value without terminator",
         oack("blksize\0"
              "8192"s),
         -1, 0, 0, 0, 0},
        {"name without value", oack("blksize\0"s), -1, 0, 0, 0, 0},
        {"name without terminator", oack("blksize"), -1, 0, 0, 0, 0},
        {"value not a number",
         oack("blksize\0"
              "8k\0"s),
         -1, 0, 0, 0, 0},
        {"value beyond 32 bits",
         oack("blksize\0"
              "99999999999\0"s),
         -1, 0, 0, 0, 0},
        {"empty value", oack("blksize\0\0"s), -1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A heap copy of exactly the packet's size lets the sanitizer catch a read beyond it.
        std::unique_ptr<uint8_t[]> packet(new uint8_t[c.packet.size()]);
        std::memcpy(packet.get(), c.packet.data(), c.packet.size());
        TFTP_OACK out{};
        EXPECT_EQ(tftp_parse_oack(packet.get(), c.packet.size(), &out), c.result);
        if (c.result == 0) {
            EXPECT_EQ(out.hasBlockSize, c.hasBlockSize);
            // The size has a meaning only when the option was present; without it only the flag is
            // checked.
            if (c.hasBlockSize) {
                EXPECT_EQ(out.blockSize, c.blockSize);
            }
            EXPECT_EQ(out.hasOffset, c.hasOffset);
            EXPECT_EQ(out.hasLength, c.hasLength);
        }
    }
    // One byte cannot hold the two-byte opcode, so the parser must refuse it before looking for
    // options.
    TFTP_OACK out{};
    EXPECT_EQ(tftp_parse_oack(reinterpret_cast<const uint8_t*>("\0"), 1, &out), -1);
}

TEST(TftpParse, ReadRequestCarriesTheFourOptionsInOrder)
{
    uint8_t packet[TFTP_PACKET_LEN];
    // The last four arguments come back as decimal text after the option names: 1 for timeout,
    // 8192 for blksize, then 0 for both offset and length.
    const int length = tftp_build_request(packet, sizeof packet, "factory.fpk", 1, 8192, 0, 0);
    using namespace std::string_literals;
    const std::string expected = "\0\1factory.fpk\0octet\0timeout\0"
                                 "1\0blksize\0"
                                 "8192\0offset\0"
                                 "0\0length\0"
                                 "0\0"s;
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet), static_cast<size_t>(length)), expected);
    // Opcode (2 bytes), file name with its zero (12) and mode with its zero (6) fill exactly 20
    // bytes, so it is the first option that no longer fits. The builder must then fail rather than
    // send a request without its options.
    EXPECT_EQ(tftp_build_request(packet, 20, "factory.fpk", 1, 8192, 0, 0), -1);
}

TEST(FtpParse, ReplyCodes)
{
    EXPECT_EQ(ftp_reply_code("220 ready\r\n", 11), 220);
    EXPECT_EQ(ftp_reply_code("220-first\r\n220 last\r\n", 22), 220);
    // A code needs three digits: two characters are too few, and a letter among the digits is
    // refused as well.
    EXPECT_EQ(ftp_reply_code("22", 2), -1);
    EXPECT_EQ(ftp_reply_code("2x0 ", 4), -1);
}

// The replies in a stream of control bytes given in pieces of every size: each reply's code and
// last line, whatever the pieces cut.
std::vector<std::pair<int, std::string>> repliesIn(const std::string& stream, size_t piece)
{
    std::vector<std::pair<int, std::string>> replies;
    // The reply lives across all pieces, since a line or a multi-line reply may begin in one piece
    // and end in a later one.
    FTP_REPLY reply{};
    for (size_t at = 0; at < stream.size(); at += piece) {
        // A heap copy of exactly the piece lets the sanitizer catch a read beyond it.
        const size_t n = std::min(piece, stream.size() - at);
        std::unique_ptr<char[]> bytes(new char[n]);
        std::memcpy(bytes.get(), stream.data() + at, n);
        // One piece can hold several replies, so the rest is offered again from where the last
        // call stopped. The loop ends only if each call takes at least one byte. A reply still
        // open when the stream ends is not added.
        for (size_t used = 0; used < n;) {
            used += ftp_reply_take(&reply, bytes.get() + used, n - used);
            if (reply.complete)
                replies.emplace_back(reply.code, reply.line);
        }
    }
    return replies;
}

TEST(FtpParse, RepliesAreReadLineByLine)
{
    using Replies = std::vector<std::pair<int, std::string>>;
    // Long enough to overflow the line buffer in both the first and the last line of a reply. The
    // expected line has FTP_BUFFER_LEN - 1 characters, which leaves room for the terminating zero.
    const std::string longText(3000, 'x');
    // Inside a reply opened by "220-", a line with another code such as 230 does not end it, nor
    // does "220-more"; only 220 followed by a blank does. The final "226 Done" has no line feed
    // and so gives no reply.
    const struct {
        const char* label;
        std::string stream;
        Replies replies;
    } cases[] = {
        {"one line each", "220 ready\r\n331 Password\r\n", {{220, "220 ready"}, {331, "331 Password"}}},
        {"several lines up to the same code and a blank",
         "220-first\r\n230 not the end\r\n220-more\r\n220 last\r\n227 Entering Passive Mode (1,2,3,4,5,6)\r\n",
         {{220, "220 last"}, {227, "227 Entering Passive Mode (1,2,3,4,5,6)"}}},
        {"a line longer than the buffer is cut",
         "220-" + longText + "\r\n220 " + longText + "\r\n230 in\r\n",
         {{220, ("220 " + longText).substr(0, FTP_BUFFER_LEN - 1)}, {230, "230 in"}}},
        {"lines without a code outside a reply are skipped; bare line feeds end lines",
         "hello\n\r\n150 Opening\n226 Done",
         {{150, "150 Opening"}}},
        {"a code alone is a reply", "221\r\n", {{221, "221"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Size 1 separates each carriage return from its line feed and splits the codes, while the
        // stream's full size hands over all replies at once. The result must be the same for each
        // size.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{FTP_BUFFER_LEN}, c.stream.size()}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(repliesIn(c.stream, piece), c.replies);
        }
    }
}

TEST(FtpParse, PassivePortInRange)
{
    // The port is the fifth number times 256 plus the sixth: 195 and 80 give 49920 + 80 = 50000.
    // Port 0, a number outside 0 to 255 and fewer than six numbers give -1.
    const struct {
        const char* reply;
        int port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,195,80).", 195 * 256 + 80},
        {"227 Entering Passive Mode (10,9,8,7,0,21)", 21},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", -1},
        {"227 Entering Passive Mode (127,0,0,1,256,1)", -1},
        {"227 Entering Passive Mode (127,0,0,1,-1,80)", -1},
        {"227 Entering Passive Mode (127,0,0,1,1000000,80)", -1},
        {"227 (127,0,0,1,4)", -1},
        // Wherever the six numbers stand after the code (RFC 1123 4.1.2.6).
        {"227 Entering Passive Mode 127,0,0,1,4,1", 4 * 256 + 1},
        {"227 =127,0,0,1,4,2", 4 * 256 + 2},
        {"227 Mode v2: 127,0,0,1,4,3", 4 * 256 + 3},
        {"227-Entering Passive Mode (127,0,0,1,4,4)\n227 Data port open.\n", 4 * 256 + 4},
        {"227-Entering Passive Mode\n227 127,0,0,1,4,5\n", 4 * 256 + 5},
        {"227 127,0,0,1", -1},
        {"227", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp_parse_pasv(c.reply), c.port) << c.reply;
}

// A reply's text holds all its lines: the 227 of two lines keeps its address line.
TEST(FtpParse, ReplyTextHoldsEveryLine)
{
    const std::string stream = "stray\r\n227-Entering Passive Mode (127,0,0,1,4,4)\r\n227 Data port open.\r\n";
    FTP_REPLY reply{};
    // A single call takes the stray line and both reply lines, because it stops only once the
    // reply is complete, here at the end of the stream.
    EXPECT_EQ(ftp_reply_take(&reply, stream.data(), stream.size()), stream.size());
    ASSERT_TRUE(reply.complete);
    // Lines are joined with a bare line feed, the carriage return is dropped and the stray line is
    // left out.
    EXPECT_STREQ(reply.text, "227-Entering Passive Mode (127,0,0,1,4,4)\n227 Data port open.\n");
    EXPECT_EQ(ftp_parse_pasv(reply.text), 4 * 256 + 4);
}

TEST(PackageNames, OnlyPlainFileNamesAreSafe)
{
    // With no zero byte in the whole field the name has no end, so it must be refused by its size
    // alone.
    char unterminated[32];
    std::memset(unterminated, 'n', sizeof unterminated);
    EXPECT_EQ(fw_entry_name_safe(unterminated, sizeof unterminated), 0);
    // The length passed counts the terminating zero, as the function looks for it within the given
    // size. The bad names are empty, stand for a directory or contain a slash.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc", "x/"})
        EXPECT_EQ(fw_entry_name_safe(bad, std::strlen(bad) + 1), 0) << bad;
    // Dots are allowed as part of a longer name; only the complete names "." and ".." are refused.
    for (const char* good : {"app.bin", "..hidden", "a..b", "x"})
        EXPECT_EQ(fw_entry_name_safe(good, std::strlen(good) + 1), 1) << good;
}

} // namespace
