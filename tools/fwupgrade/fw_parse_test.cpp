// TFTP packet and FTP reply parsing, request building and package entry names: pure code that
// also runs natively under the sanitizers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fw_download.h"
#include "fw_factory.h"

namespace {

std::string oack(const std::string& options)
{
    return std::string("\0\6", 2) + options;
}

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
            if (c.hasBlockSize) {
                EXPECT_EQ(out.blockSize, c.blockSize);
            }
            EXPECT_EQ(out.hasOffset, c.hasOffset);
            EXPECT_EQ(out.hasLength, c.hasLength);
        }
    }
    TFTP_OACK out{};
    EXPECT_EQ(tftp_parse_oack(reinterpret_cast<const uint8_t*>("\0"), 1, &out), -1);
}

TEST(TftpParse, ReadRequestCarriesTheFourOptionsInOrder)
{
    uint8_t packet[TFTP_PACKET_LEN];
    const int length = tftp_build_request(packet, sizeof packet, "factory.fpk", 1, 8192, 0, 0);
    using namespace std::string_literals;
    const std::string expected = "\0\1factory.fpk\0octet\0timeout\0"
                                 "1\0blksize\0"
                                 "8192\0offset\0"
                                 "0\0length\0"
                                 "0\0"s;
    ASSERT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(packet), static_cast<size_t>(length)), expected);
    EXPECT_EQ(tftp_build_request(packet, 20, "factory.fpk", 1, 8192, 0, 0), -1);
}

TEST(FtpParse, ReplyCodes)
{
    EXPECT_EQ(ftp_reply_code("220 ready\r\n", 11), 220);
    EXPECT_EQ(ftp_reply_code("220-first\r\n220 last\r\n", 22), 220);
    EXPECT_EQ(ftp_reply_code("22", 2), -1);
    EXPECT_EQ(ftp_reply_code("2x0 ", 4), -1);
    const std::string multi = "150 Opening\r\n226-Stats\r\n 12 bytes\r\n226 Done\r\n";
    EXPECT_EQ(ftp_final_reply_code(multi.data(), multi.size()), 226);
    const std::string refused = "150 Opening\r\n550 No such file\r\n";
    EXPECT_EQ(ftp_final_reply_code(refused.data(), refused.size()), 550);
    const std::string continuation = "226-not the end";
    EXPECT_EQ(ftp_final_reply_code(continuation.data(), continuation.size()), -1);
}

TEST(FtpParse, PassivePortInRange)
{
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
        {"227 Entering Passive Mode 127,0,0,1,4,1", -1},
        {"227 (127,0,0,1,4)", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftp_parse_pasv(c.reply), c.port) << c.reply;
}

TEST(PackageNames, OnlyPlainFileNamesAreSafe)
{
    char unterminated[32];
    std::memset(unterminated, 'n', sizeof unterminated);
    EXPECT_EQ(fw_entry_name_safe(unterminated, sizeof unterminated), 0);
    for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc", "x/"})
        EXPECT_EQ(fw_entry_name_safe(bad, std::strlen(bad) + 1), 0) << bad;
    for (const char* good : {"app.bin", "..hidden", "a..b", "x"})
        EXPECT_EQ(fw_entry_name_safe(good, std::strlen(good) + 1), 1) << good;
}

} // namespace
