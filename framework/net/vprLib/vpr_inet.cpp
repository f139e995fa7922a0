// Address text of the portable runtime: dotted-decimal IPv4 and the RFC 4291 IPv6 forms,
// parsed and written without the C library, so every device gives the same text.
#include <arpa/inet.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vpr_net.h"

namespace {

// Converts between address text and network-order bytes. The two _Inter parsers return 1 for good
// text, 0 for bad text and -1 for a null pointer, and they build the result in a local array, so
// the caller's bytes change only on success. The writers also work in a local buffer and hand it
// to copyOut, which checks the caller's room before writing. IPv6 parsing calls the IPv4 parser
// for a dotted tail. VPR_InetAton stands apart, as it uses the C library's looser rules.
constexpr size_t kIn4Size = 4;
constexpr size_t kIn6Size = 16;
constexpr size_t kIn6Words = 8;
constexpr size_t kMaxGroupDigits = 4;
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255" and its terminating zero.
constexpr size_t kIn6TextMax = 46;

int hexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Copies text (with its terminating zero) into dst when it fits in count bytes.
const char* copyOut(const char* text, size_t length, char* dst, VPR_UINT32 count)
{
    if (length + 1 > count) {
        errno = ENOSPC;
        return nullptr;
    }
    std::memcpy(dst, text, length + 1);
    return dst;
}

} // namespace

// Wants exactly four decimal parts of 0 to 255. Leading zeros are accepted and stay decimal, so
// "010" is 10 here, where inet_aton would read it as octal 8.
extern "C" VPR_INT32 VPR_InetPton4_Inter(const char* pSrc, VPR_UINT8* pDst)
{
    if (pSrc == nullptr || pDst == nullptr)
        return -1;
    std::array<VPR_UINT8, kIn4Size> out{};
    size_t parts = 0;
    unsigned value = 0;
    bool sawDigit = false;
    for (const char* p = pSrc; *p != '\0'; ++p) {
        const char ch = *p;
        if (ch >= '0' && ch <= '9') {
            value = value * 10 + static_cast<unsigned>(ch - '0');
            // Tested after each digit, so a long run of digits is refused before value can
            // overflow.
            if (value > 255)
                return 0;
            sawDigit = true;
        } else if (ch == '.' && sawDigit) {
            // A fourth dot would start a fifth part; refusing it also keeps the index inside out.
            if (parts == kIn4Size - 1)
                return 0;
            out[parts++] = static_cast<VPR_UINT8>(value);
            value = 0;
            sawDigit = false;
        } else {
            return 0;
        }
    }
    // The last part has no dot after it and is stored here. "1.2.3" arrives with parts at 2 and
    // "1.2.3." without a digit; both are refused.
    if (!sawDigit || parts != kIn4Size - 1)
        return 0;
    out[parts] = static_cast<VPR_UINT8>(value);
    std::memcpy(pDst, out.data(), out.size());
    return 1;
}

// Groups are stored from the left as they are read, and those after "::" are moved to the end once
// the total is known. For "::1" the gap is 0 and the bytes 00 01 are stored at 0, then moved to 14
// with fourteen zeros before them.
extern "C" VPR_INT32 VPR_InetPton6_Inter(const char* pSrc, VPR_UINT8* pDst)
{
    if (pSrc == nullptr || pDst == nullptr)
        return -1;
    std::array<VPR_UINT8, kIn6Size> out{};
    size_t pos = 0;     // next byte of out
    ptrdiff_t gap = -1; // where "::" stands, as a byte position
    const char* p = pSrc;
    // The first colon of a leading "::" is skipped here; the loop then meets the second with no
    // digits before it and records the gap at 0.
    if (*p == ':' && *++p != ':') // a leading ':' only as part of "::"
        return 0;
    // Kept for a dotted tail: its first number has been read as hex by the time the dot shows up,
    // so the tail is parsed again from here as decimal.
    const char* token = p; // start of the current group
    unsigned value = 0;
    size_t digits = 0;
    bool tailSeen = false;
    while (*p != '\0') {
        const char ch = *p++;
        const int digit = hexValue(ch);
        if (digit >= 0) {
            if (++digits > kMaxGroupDigits)
                return 0;
            value = (value << 4) | static_cast<unsigned>(digit);
            continue;
        }
        if (ch == ':') {
            token = p;
            // A colon with no digits before it is the second of "::". Only one gap is allowed, so
            // "1::2::3" and ":::" are refused.
            if (digits == 0) {
                if (gap >= 0)
                    return 0;
                gap = static_cast<ptrdiff_t>(pos);
                continue;
            }
            // Refuses a single colon at the end, as in "1:", and a group beyond the eighth.
            if (*p == '\0' || pos + 2 > kIn6Size)
                return 0;
            out[pos++] = static_cast<VPR_UINT8>(value >> 8);
            out[pos++] = static_cast<VPR_UINT8>(value);
            value = 0;
            digits = 0;
            continue;
        }
        if (ch == '.' && pos + kIn4Size <= kIn6Size && VPR_InetPton4_Inter(token, out.data() + pos) > 0) {
            pos += kIn4Size;
            digits = 0;
            tailSeen = true;
            break;
        }
        return 0;
    }
    // The last group has no colon after it, so it is stored here.
    if (!tailSeen && digits > 0) {
        if (pos + 2 > kIn6Size)
            return 0;
        out[pos++] = static_cast<VPR_UINT8>(value >> 8);
        out[pos++] = static_cast<VPR_UINT8>(value);
    }
    if (gap >= 0) {
        // "::" must stand for at least one zero group, so eight written groups plus "::" are
        // refused.
        if (pos == kIn6Size)
            return 0;
        // Move the groups after "::" to the end; zeros fill the gap.
        const size_t moved = pos - static_cast<size_t>(gap);
        // The source and target may overlap: with a gap at 2 and 14 bytes read, 12 bytes move from
        // 2 to 4. The zeros must follow the move, or they would wipe groups not yet moved.
        std::memmove(out.data() + kIn6Size - moved, out.data() + gap, moved);
        std::memset(out.data() + gap, 0, kIn6Size - moved - static_cast<size_t>(gap));
        pos = kIn6Size;
    }
    if (pos != kIn6Size)
        return 0;
    std::memcpy(pDst, out.data(), out.size());
    return 1;
}

extern "C" const char* VPR_InetNtop4(const VPR_UINT8* pSrc, char* pDst, VPR_UINT32 iCnt)
{
    if (pSrc == nullptr || pDst == nullptr)
        return nullptr;
    char text[sizeof "255.255.255.255"];
    const int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u", pSrc[0], pSrc[1], pSrc[2], pSrc[3]);
    return copyOut(text, static_cast<size_t>(length), pDst, iCnt);
}

// Writes lower-case hex without leading zeros and shortens one run of zero groups to "::". For
// 2001:db8:0:0:0:0:0:1 the run starts at group 2 and is 5 long, which gives "2001:db8::1".
extern "C" const char* VPR_InetNtop6(const VPR_UINT8* pSrc, char* pDst, VPR_UINT32 iCnt)
{
    if (pSrc == nullptr || pDst == nullptr)
        return nullptr;
    std::array<unsigned, kIn6Words> words{};
    for (size_t i = 0; i < kIn6Words; ++i)
        words[i] = (static_cast<unsigned>(pSrc[2 * i]) << 8) | pSrc[2 * i + 1];

    // The longest run of two or more zero groups; the first of equal runs.
    int bestBase = -1, bestLen = 0;
    for (int i = 0; i < static_cast<int>(kIn6Words);) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int end = i;
        while (end < static_cast<int>(kIn6Words) && words[end] == 0)
            ++end;
        // A lone zero group is written as 0. The strict comparison keeps the first of two equal
        // runs.
        if (end - i >= 2 && end - i > bestLen) {
            bestBase = i;
            bestLen = end - i;
        }
        i = end;
    }

    char text[kIn6TextMax];
    size_t length = 0;
    for (int i = 0; i < static_cast<int>(kIn6Words); ++i) {
        if (bestBase >= 0 && i >= bestBase && i < bestBase + bestLen) {
            // Puts out one colon for the whole run; the second comes from the separator of the
            // next group, or from the check after the loop when the run reaches the end, as in
            // "fe80::".
            if (i == bestBase)
                text[length++] = ':';
            continue;
        }
        if (i != 0)
            text[length++] = ':';
        // An IPv4-compatible or IPv4-mapped address keeps its dotted tail.
        if (i == 6 && bestBase == 0 && (bestLen == 6 || (bestLen == 5 && words[5] == 0xffff))) {
            length += static_cast<size_t>(std::snprintf(text + length, sizeof text - length, "%u.%u.%u.%u", pSrc[12],
                                                        pSrc[13], pSrc[14], pSrc[15]));
            // The dotted tail covers groups 6 and 7 together, so the loop must stop here.
            break;
        }
        length += static_cast<size_t>(std::snprintf(text + length, sizeof text - length, "%x", words[i]));
    }
    if (bestBase >= 0 && bestBase + bestLen == static_cast<int>(kIn6Words))
        text[length++] = ':';
    text[length] = '\0';
    return copyOut(text, length, pDst, iCnt);
}

// IPv4 only, and with other results than the _Inter parser: 0 for success and -1 for bad text or a
// null pointer.
extern "C" VPR_INT32 VPR_InetPton(const char* pSrc, void* pDst)
{
    if (pSrc == nullptr || pDst == nullptr)
        return -1;
    return VPR_InetPton4_Inter(pSrc, static_cast<VPR_UINT8*>(pDst)) == 1 ? 0 : -1;
}

extern "C" VPR_INT32 VPR_InetAton(const char* pSrc, struct in_addr* inp)
{
    if (pSrc == nullptr || inp == nullptr)
        return -1;
    // The C library's result is passed on: nonzero for success, 0 for bad text. Null pointers give
    // -1, so test for a result above 0. Short forms such as "127.1" are accepted here, unlike in
    // VPR_InetPton.
    return ::inet_aton(pSrc, inp);
}

extern "C" const char* VPR_InetNtop(VPR_INT32 iAf, const void* pSrc, char* pDst, VPR_UINT32 iCnt)
{
    if (pSrc == nullptr || pDst == nullptr)
        return nullptr;
    switch (iAf) {
    case VPR_AF_INET:
        return VPR_InetNtop4(static_cast<const VPR_UINT8*>(pSrc), pDst, iCnt);
    case VPR_AF_INET6:
        return VPR_InetNtop6(static_cast<const VPR_UINT8*>(pSrc), pDst, iCnt);
    default:
        // Sets errno for an unknown family, as copyOut does for lack of room; a null pointer
        // returns null with errno unchanged.
        errno = EAFNOSUPPORT;
        return nullptr;
    }
}
