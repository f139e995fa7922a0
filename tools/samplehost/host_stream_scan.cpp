// The sample host's look at a program stream before it is fed.
#include "host_stream_scan.h"

#include <array>
#include <cstdio>

namespace samplehost {
namespace {

constexpr uint8_t kPackHeader = 0xBA;
constexpr uint8_t kStreamMap = 0xBC;
constexpr size_t kMapEntriesAt = 12; // behind the code, length, flags and info length

struct Format {
    const char* name;
    uint8_t streamType;
    uint16_t headCode; // video_format of the media head
};
// The lookups below search this one table by stream type, head code or name, so a new format needs
// just one row here.
constexpr std::array<Format, 7> kFormats = {{{"h264", 0x1B, 0x100},
                                             {"h265", 0x24, 5},
                                             {"mpeg2", 0x02, 2},
                                             {"mpeg4", 0x10, 3},
                                             {"svac", 0x80, 6},
                                             {"mjpeg", 0xB1, 4},
                                             {"own", 0xB0, 1}}};

bool isVideoStreamType(uint8_t t)
{
    for (const Format& f : kFormats)
        if (f.streamType == t)
            return true;
    return false;
}

bool startCodeAt(std::span<const uint8_t> b, size_t i)
{
    // The bound covers four bytes, so after a match the id at i + 3 can be read too.
    return i + 4 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1;
}

// The video stream type of the map at i, if its entries hold one.
std::optional<uint8_t> videoTypeOfMap(std::span<const uint8_t> b, size_t i)
{
    if (i + kMapEntriesAt > b.size())
        return std::nullopt;
    // The map length counts from behind its own field, hence the 6 added below. The entries start
    // behind the info bytes and a two-byte entries length: with infoLen 0 at i + 12, with infoLen
    // 4 at i + 16. A map cut off by the end of the bytes gives nothing.
    const size_t mapLen = (size_t{b[i + 4]} << 8) | b[i + 5];
    const size_t infoLen = (size_t{b[i + 8]} << 8) | b[i + 9];
    const size_t entriesAt = i + 10 + infoLen + 2;
    if (entriesAt > b.size() || 6 + mapLen > b.size() - i)
        return std::nullopt;
    const size_t entriesLen = (size_t{b[entriesAt - 2]} << 8) | b[entriesAt - 1];
    for (size_t e = entriesAt; e + 4 <= entriesAt + entriesLen && e + 4 <= b.size();) {
        if (isVideoStreamType(b[e]))
            return b[e];
        // An entry is four bytes plus the info whose length its last two bytes hold; an info
        // length of 6 moves e on by 10.
        e += 4 + ((size_t{b[e + 2]} << 8) | b[e + 3]);
    }
    return std::nullopt;
}

} // namespace

StreamScan scanProgramStream(std::span<const uint8_t> bytes)
{
    StreamScan scan;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (!startCodeAt(bytes, i))
            continue;
        const uint8_t id = bytes[i + 3];
        if (id == kPackHeader && !scan.firstPack)
            scan.firstPack = i;
        // Start codes ahead of the first pack header are ignored, even maps and video packets.
        if (!scan.firstPack)
            continue;
        // Any map sets the flag, but a later one is searched for the type only while none has been
        // found.
        if (id == kStreamMap && !scan.hasVideo) {
            scan.mapBeforeVideo = true;
            if (!scan.videoStreamType)
                scan.videoStreamType = videoTypeOfMap(bytes, i);
        } else if (id >= 0xE0 && id <= 0xEF) {
            // Ids 0xE0 to 0xEF are the video streams. The first one ends the scan, so a map behind
            // it is not seen and mapBeforeVideo stays false.
            scan.hasVideo = true;
            return scan;
        }
    }
    return scan;
}

uint16_t videoFormatOfStreamType(uint8_t streamType)
{
    for (const Format& f : kFormats)
        if (f.streamType == streamType)
            return f.headCode;
    // The h264 code of the table.
    return 0x100;
}

std::string videoFormatName(uint16_t headCode)
{
    for (const Format& f : kFormats)
        if (f.headCode == headCode)
            return f.name;
    // A code outside the table is shown as hex, 7 as "0x7".
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", headCode);
    return code;
}

std::optional<uint16_t> videoFormatOfName(const std::string& name)
{
    for (const Format& f : kFormats)
        if (name == f.name)
            return f.headCode;
    return std::nullopt;
}

} // namespace samplehost
