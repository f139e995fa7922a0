// Address text and address records of the portable runtime, checked against glibc's
// inet_ntop and inet_pton over the documented cases and seeded random input.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vpr_net.h"

namespace {

using Bytes16 = std::array<uint8_t, 16>;

// The reference side of the comparisons; 46 bytes (INET6_ADDRSTRLEN) hold the longest address text
// with its zero, so a failure here is not a lack of room.
std::string glibcNtop(int af, const void* src)
{
    char text[INET6_ADDRSTRLEN];
    return ::inet_ntop(af, src, text, sizeof text) != nullptr ? text : "<null>";
}

std::string vprNtop(int af, const void* src, VPR_UINT32 size = INET6_ADDRSTRLEN)
{
    // The '#' filling means that the terminating zero has to come from the call under test, not
    // from a zeroed buffer. The extra byte keeps the vector non-empty even for size 0.
    std::vector<char> text(size + 1, '#');
    const char* out = VPR_InetNtop(af, src, text.data(), size);
    return out != nullptr ? out : "<null>";
}

// True when some dotted part of the text (an IPv4 address or an IPv6 address's tail) has a
// leading zero: glibc refuses those, the runtime takes them.
bool hasLeadingZeroPart(const std::string& text)
{
    std::string token;
    std::istringstream tokens(text);
    while (std::getline(tokens, token, ':')) {
        // A group without a dot is hexadecimal, where both sides accept leading zeros, as in
        // "0db8".
        if (token.find('.') == std::string::npos)
            continue;
        std::string part;
        std::istringstream parts(token);
        while (std::getline(parts, part, '.'))
            if (part.size() > 1 && part[0] == '0')
                return true;
    }
    return false;
}

// A random IPv6 address with many zero groups, sometimes an IPv4-mapped or -compatible one.
Bytes16 randomIn6(std::mt19937& rng)
{
    Bytes16 a{};
    // One value in four gives a mapped address, one in four a compatible one, and the other two
    // leave the groups as drawn.
    const int shape = static_cast<int>(rng() % 4);
    for (size_t word = 0; word < 8; ++word) {
        uint16_t value = 0;
        // Half the groups stay zero, so runs of zeros of many lengths and positions turn up; a
        // third of the rest are below 16 and print as one digit.
        if (rng() % 2 == 0)
            value = static_cast<uint16_t>(rng() % 3 == 0 ? (rng() & 0xF) : rng());
        a[2 * word] = static_cast<uint8_t>(value >> 8);
        a[2 * word + 1] = static_cast<uint8_t>(value);
    }
    if (shape == 1 || shape == 2) {
        // Clears the first 96 bits and keeps the random last four bytes, which become the dotted
        // tail. Shape 1 then sets bytes 10 and 11 to 0xFF for the "::ffff:" prefix.
        std::fill(a.begin(), a.begin() + 12, 0);
        if (shape == 1)
            a[10] = a[11] = 0xFF;
    }
    return a;
}

} // namespace

// The cases pin down where "::" goes: the first of two equal zero runs, the longer of two unequal
// ones, and not a single zero group. The input is parsed by glibc, so a failure here points at the
// formatter and not at the runtime's own parser.
TEST(VprInetNtop, FormatsTheDocumentedAddresses)
{
    struct Case {
        const char* in;
        const char* out;
    };
    for (const Case c :
         {Case{"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"}, Case{"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
          Case{"0:0:0:0:0:0:0:0", "::"}, Case{"::1", "::1"}, Case{"1::", "1::"}, Case{"::c000:201", "::192.0.2.1"},
          Case{"1:0:0:2:0:0:0:3", "1:0:0:2::3"}, Case{"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
          Case{"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"}}) {
        Bytes16 a{};
        ASSERT_EQ(::inet_pton(AF_INET6, c.in, a.data()), 1) << c.in;
        EXPECT_EQ(vprNtop(VPR_AF_INET6, a.data()), c.out) << c.in;
        EXPECT_EQ(vprNtop(VPR_AF_INET6, a.data()), glibcNtop(AF_INET6, a.data())) << c.in;
    }
}

TEST(VprInetNtop, NeedsRoomForTheTerminatingZero)
{
    const uint8_t a4[4] = {192, 168, 100, 200};
    EXPECT_EQ(vprNtop(VPR_AF_INET, a4, 15), "<null>");
    EXPECT_EQ(vprNtop(VPR_AF_INET, a4, 16), "192.168.100.200");

    Bytes16 a6{};
    ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::1:0:0:1", a6.data()), 1);
    EXPECT_EQ(vprNtop(VPR_AF_INET6, a6.data(), 17), "<null>");
    EXPECT_EQ(vprNtop(VPR_AF_INET6, a6.data(), 18), "2001:db8::1:0:0:1");

    char text[64];
    // An unsupported family and a null address are refused even though the buffer is large enough.
    EXPECT_EQ(VPR_InetNtop(3, a4, text, sizeof text), nullptr);
    EXPECT_EQ(VPR_InetNtop(VPR_AF_INET, nullptr, text, sizeof text), nullptr);
}

TEST(VprInetNtop, AgreesWithGlibcOnRandomAddresses)
{
    // The fixed seed gives the same addresses on each run, so a failure can be repeated.
    std::mt19937 rng(20240209);
    for (int i = 0; i < 20000; ++i) {
        const Bytes16 a6 = randomIn6(rng);
        const std::string expected = glibcNtop(AF_INET6, a6.data());
        ASSERT_EQ(vprNtop(VPR_AF_INET6, a6.data()), expected);
        // Exactly the text and its zero fit; one byte less does not.
        ASSERT_EQ(vprNtop(VPR_AF_INET6, a6.data(), static_cast<VPR_UINT32>(expected.size() + 1)), expected);
        ASSERT_EQ(vprNtop(VPR_AF_INET6, a6.data(), static_cast<VPR_UINT32>(expected.size())), "<null>");

        // Both formatters read the same four bytes of memory, so the host's byte order does not
        // affect the comparison.
        const uint32_t a4 = rng();
        ASSERT_EQ(vprNtop(VPR_AF_INET, &a4), glibcNtop(AF_INET, &a4));
    }
}

// Compares return codes on text that starts valid and is then damaged a little, which reaches
// near-miss input that purely random characters would seldom form. The parsed bytes are compared
// when glibc accepts the text, because a refused text has no defined result.
TEST(VprInetPton, AgreesWithGlibcOnValidAndMangledText)
{
    std::mt19937 rng(7);
    // The separators are repeated to make edits hit the structure of an address more often, and x,
    // g and the space add characters that no address may contain.
    const std::string alphabet6 = "0123456789abcdefABCDEF::::...xg 1";
    const std::string alphabet4 = "0123456789....x 25";
    int compared6 = 0, compared4 = 0;
    for (int i = 0; i < 30000; ++i) {
        const Bytes16 a6 = randomIn6(rng);
        std::string text = glibcNtop(AF_INET6, a6.data());
        uint32_t a4word = rng();
        std::string text4 = glibcNtop(AF_INET, &a4word);
        // Mangle some of them: insert, delete or replace a few characters.
        const int edits = static_cast<int>(rng() % 4);
        // Zero to three edits are made to each text, so about a quarter of the rounds check it
        // unchanged.
        for (int e = 0; e < edits; ++e) {
            for (std::string* t : {&text, &text4}) {
                const std::string& alphabet = t == &text ? alphabet6 : alphabet4;
                // The position may equal the length, which lets an insert append at the end. Erase
                // and replace have nothing to act on there, hence their bounds checks.
                const size_t pos = t->empty() ? 0 : rng() % (t->size() + 1);
                const char ch = alphabet[rng() % alphabet.size()];
                switch (rng() % 3) {
                case 0:
                    t->insert(pos, 1, ch);
                    break;
                case 1:
                    if (pos < t->size())
                        t->erase(pos, 1);
                    break;
                default:
                    if (pos < t->size())
                        (*t)[pos] = ch;
                }
            }
        }
        // Texts on which the two sides differ by design are left out;
        // TakesLeadingZerosInDottedParts covers them.
        if (!hasLeadingZeroPart(text)) {
            Bytes16 mine{}, theirs{};
            const int expected = ::inet_pton(AF_INET6, text.c_str(), theirs.data());
            ASSERT_EQ(VPR_InetPton6_Inter(text.c_str(), mine.data()), expected) << '"' << text << '"';
            if (expected == 1) {
                ASSERT_EQ(mine, theirs) << text;
            }
            ++compared6;
        }
        if (!hasLeadingZeroPart(text4)) {
            uint8_t mine[4] = {}, theirs[4] = {};
            const int expected = ::inet_pton(AF_INET, text4.c_str(), theirs);
            ASSERT_EQ(VPR_InetPton4_Inter(text4.c_str(), mine), expected) << '"' << text4 << '"';
            if (expected == 1) {
                ASSERT_EQ(std::memcmp(mine, theirs, 4), 0) << text4;
            }
            ++compared4;
        }
    }
    // Guards against a test that passes by skipping: of 30000 rounds, more than 20000 must really
    // have been compared for each family.
    EXPECT_GT(compared6, 20000);
    EXPECT_GT(compared4, 20000);
}

TEST(VprInetPton, AgreesWithGlibcOnMalformedText)
{
    for (const char* text : {"",
                             ":",
                             "::",
                             ":::",
                             "1::2::3",
                             "1:2:3:4:5:6:7:8:9",
                             "1:2:3:4:5:6:7:8::",
                             "::1:2:3:4:5:6:7:8",
                             "12345::",
                             "1:",
                             ":1",
                             "1:2:3:4:5:6:7::",
                             "::ffff:1.2.3.4",
                             "::1.2.3.4.5",
                             "::1.2.3",
                             "::256.1.1.1",
                             "1.2.3.4",
                             "1:2:3:4:5:6:1.2.3.4",
                             "1:2:3:4:5:6:7:1.2.3.4",
                             "::1.2.3.4:1",
                             "fe80::1%eth0",
                             "g::",
                             "::1 ",
                             " ::1",
                             "1:2:3:4:5:6:7:8:"}) {
        Bytes16 mine{}, theirs{};
        const int expected = ::inet_pton(AF_INET6, text, theirs.data());
        EXPECT_EQ(VPR_InetPton6_Inter(text, mine.data()), expected) << '"' << text << '"';
        if (expected == 1) {
            EXPECT_EQ(mine, theirs) << text;
        }
    }
    // 4294967297 is 2^32 + 1, which a 32-bit sum would wrap to 1; a parser that checked the range
    // only at the end would take it as 1.1.1.1.
    for (const char* text : {"", ".", "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "256.1.1.1", "1.2.3.4.5", "1.2.3.a",
                             "1.2.3.4 ", "255.255.255.255", "0.0.0.0", "4294967297.1.1.1"}) {
        uint8_t mine[4] = {}, theirs[4] = {};
        const int expected = ::inet_pton(AF_INET, text, theirs);
        EXPECT_EQ(VPR_InetPton4_Inter(text, mine), expected) << '"' << text << '"';
        if (expected == 1) {
            EXPECT_EQ(std::memcmp(mine, theirs, 4), 0) << text;
        }
    }
    uint8_t out[16];
    // Null pointers give -1, apart from the 0 that stands for text that is no address.
    EXPECT_EQ(VPR_InetPton4_Inter(nullptr, out), -1);
    EXPECT_EQ(VPR_InetPton6_Inter("::", nullptr), -1);
}

TEST(VprInetPton, TakesLeadingZerosInDottedParts)
{
    uint8_t a4[4] = {};
    // Leading zeros do not mean octal: "010" must give 10, not 8, and "009" is a valid 9.
    EXPECT_EQ(VPR_InetPton4_Inter("010.001.000.009", a4), 1);
    EXPECT_EQ(a4[0], 10);
    EXPECT_EQ(a4[1], 1);
    EXPECT_EQ(a4[3], 9);
    Bytes16 a6{};
    EXPECT_EQ(VPR_InetPton6_Inter("::ffff:010.0.0.01", a6.data()), 1);
    // The dotted tail fills bytes 12 to 15, so its first part lands in byte 12 and its last in
    // byte 15.
    EXPECT_EQ(a6[12], 10);
    EXPECT_EQ(a6[15], 1);

    uint32_t word = 0;
    // VPR_InetPton reports success as 0, while the _Inter parsers report it as 1. It stores the
    // word in network byte order and refuses IPv6 text.
    EXPECT_EQ(VPR_InetPton("192.168.001.002", &word), 0);
    EXPECT_EQ(ntohl(word), 0xC0A80102u);
    EXPECT_EQ(VPR_InetPton("::1", &word), -1);
}

TEST(VprAddr, MakesAddressesFromText)
{
    VPR_ADDR_T fromZeros{}, fromNull{};
    ASSERT_EQ(VPR_MakeAddrByString(VPR_AF_INET, "0.0.0.0", 8001, &fromZeros), 0);
    // Null text stands for the any-address. Comparing the whole records shows that both ways fill
    // them identically, unused bytes included.
    ASSERT_EQ(VPR_MakeAddrByString(VPR_AF_INET, nullptr, 8001, &fromNull), 0);
    EXPECT_EQ(std::memcmp(&fromZeros, &fromNull, sizeof fromNull), 0);
    EXPECT_EQ(VPR_GetAddrPort(&fromNull), 8001);
    EXPECT_EQ(VPR_GetAddrType(&fromNull), VPR_AF_INET);

    VPR_ADDR_T addr{};
    // The all-ones address is well-formed text but is refused just like text that is no address;
    // an unknown family and a null target fail too.
    EXPECT_EQ(VPR_MakeAddrByString(VPR_AF_INET, "255.255.255.255", 1, &addr), -1);
    EXPECT_EQ(VPR_MakeAddrByString(VPR_AF_INET, "not an address", 1, &addr), -1);
    EXPECT_EQ(VPR_MakeAddrByString(1, "1.2.3.4", 1, &addr), -1);
    EXPECT_EQ(VPR_MakeAddrByString(VPR_AF_INET, "1.2.3.4", 1, nullptr), -1);

    ASSERT_EQ(VPR_MakeAddrByString(VPR_AF_INET6, "2001:db8::7", 554, &addr), 0);
    char text[64];
    EXPECT_STREQ(VPR_GetAddrStringEx(&addr, text, sizeof text), "2001:db8::7");
    EXPECT_STREQ(VPR_GetAddrString(&addr), "2001:db8::7");
    // Five bytes cannot hold the 11 characters of "2001:db8::7", so the result is null, not a cut
    // text.
    EXPECT_EQ(VPR_GetAddrStringEx(&addr, text, 5), nullptr);
    VPR_ADDR_EXP_T parts{};
    ASSERT_EQ(VPR_GetAddrInfo(&addr, &parts), 0);
    EXPECT_EQ(parts.iAf, VPR_AF_INET6);
    // The port comes back in host byte order, as it was given.
    EXPECT_EQ(parts.nPort, 554);
    EXPECT_EQ(parts.ADDR.nAddr6[15], 7);
    uint32_t word = 0;
    // Asking an IPv6 record for an IPv4 number fails, and the next test checks the opposite case
    // with VPR_GetAddr6Int.
    EXPECT_EQ(VPR_GetAddr4Int(&addr, &word), -1);
    EXPECT_EQ(VPR_MakeAddrByString(VPR_AF_INET6, "2001:db8:::7", 554, &addr), -1);
}

TEST(VprAddr, MakesAddressesFromNumbersAndSystemRecords)
{
    VPR_ADDR_T addr{};
    // The number is passed in network byte order, hence htonl, while the port is passed in host
    // order.
    ASSERT_EQ(VPR_MakeAddr4ByInt(htonl(0x7F000001), 80, &addr), 0);
    EXPECT_STREQ(VPR_GetAddrString(&addr), "127.0.0.1");
    ASSERT_EQ(VPR_SetAddrPort(&addr, 81), 0);
    EXPECT_EQ(VPR_GetAddrPort(&addr), 81);
    uint8_t bytes6[16];
    EXPECT_EQ(VPR_GetAddr6Int(&addr, bytes6), -1);

    sockaddr_in6 system6{};
    system6.sin6_family = AF_INET6;
    // A system record carries its port in network byte order, and VPR_GetAddrPort must still
    // report 9.
    system6.sin6_port = htons(9);
    system6.sin6_addr.s6_addr[15] = 1;
    // The record holds 28 bytes: a longer length is refused, and so is none.
    EXPECT_EQ(VPR_MakeAddr(&system6, 29, &addr), -1);
    EXPECT_EQ(VPR_MakeAddr(&system6, 0, &addr), -1);
    ASSERT_EQ(VPR_MakeAddr(&system6, sizeof system6, &addr), 0);
    EXPECT_STREQ(VPR_GetAddrString(&addr), "::1");
    EXPECT_EQ(VPR_GetAddrPort(&addr), 9);

    // Bytes 10 and 11 are 0xFF after ten zeros, which marks an IPv4-mapped address and makes the
    // text end in dotted form.
    const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 1};
    ASSERT_EQ(VPR_MakeAddr6ByInt(mapped, 1, &addr), 0);
    EXPECT_STREQ(VPR_GetAddrString(&addr), "::ffff:192.0.2.1");
    ASSERT_EQ(VPR_GetAddr6Int(&addr, bytes6), 0);
    EXPECT_EQ(std::memcmp(bytes6, mapped, 16), 0);

    // Each getter has its own answer to a null record: -1 for the type, 0 for the port and null
    // for the text.
    EXPECT_EQ(VPR_GetAddrType(nullptr), -1);
    EXPECT_EQ(VPR_GetAddrPort(nullptr), 0);
    EXPECT_EQ(VPR_GetAddrString(nullptr), nullptr);
}
