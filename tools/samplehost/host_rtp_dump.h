// RTP dump files: RTP packets each behind a 2-byte big-endian length (RFC 4571 framing, as
// GStreamer's rtpstreampay writes them). The service takes RTP through AI_inputData in its
// own ring framing: every packet behind 0x03 0x00 and its 16-bit big-endian length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace samplehost {

// Whether the bytes begin like an RTP dump: records of an RTP version 2 packet at least 12
// bytes long, eight in a row (or as many as the bytes hold, at least one whole).
bool looksLikeRtpDump(std::span<const uint8_t> head);

inline constexpr uint16_t kH264VideoFormat = 0x100;

// What the dump's packets tell of its video: the media head's video format of its first video
// packet, by its static payload type (26 MJPEG, 32 MPEG-2), else of the first dynamic type whose
// first packets of one source (up to eight among the head's) are all a video payloader's and
// begin a new time stamp only after a marker: H.265 when they are H.265 payloads and one holds parameter sets, an
// aggregation or a fragmentation unit, else H.264 when they are H.264 payloads. Else nothing, and
// the first dynamic type that told nothing (whether its first payload begins with a start code,
// as MPEG-4 Part 2 and MPEG-2 video do).
struct RtpDumpVideo {
    std::optional<uint16_t> format;
    std::optional<uint8_t> untoldType;
    bool startCodes = false;
};
RtpDumpVideo judgeRtpDumpVideo(std::span<const uint8_t> head);
// The format told, or H.264 (for dumps known to hold a format the packets tell).
uint16_t rtpDumpVideoFormat(std::span<const uint8_t> head);

// The Q of the dump's RTP/JPEG packets (payload type 26) when none of them among the head's
// has a Q the service reads (1 to 99: the standard tables; 128 to 255 carry their tables in
// the packet): the service decodes nothing of such a dump. Nothing when the head holds no
// RTP/JPEG packet or one the service reads.
std::optional<uint8_t> unreadJpegQ(std::span<const uint8_t> head);

// Turns the dump, read piece by piece, into the service's ring framing. A record cut by the
// end of the file is dropped. At the end a filler packet of an unused payload type follows,
// so that the service's reader, which waits for more data behind a packet, takes the last one.
class RtpDumpFramer {
public:
    // Appends the framing of the complete records among the bytes taken so far to out.
    void take(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
    // The end of the file: the filler packet.
    void finish(std::vector<uint8_t>& out);
    size_t packets() const { return packets_; }

private:
    std::vector<uint8_t> pending_;
    size_t packets_ = 0;
};

} // namespace samplehost
