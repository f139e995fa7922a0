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
// end of the file is dropped. At the end a filler of an unused payload type follows, so that the
// service's reader, which waits for more data behind a packet, takes the last one; its length
// claims a byte more than it holds, so that it is never taken as a packet itself.
//
// Where the framing breaks (a record whose length word leads to no RTP version 2 packet: a length
// that lands inside a packet, bytes of another kind), the bytes from there on are skipped up to
// the next record that holds an RTP packet and begins four such in a row (or records that end the
// file), and counted: nothing of them is handed on as a packet.
class RtpDumpFramer {
public:
    // Appends the framing of the complete records among the bytes taken so far to out.
    void take(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);
    // The end of the file: the filler packet.
    void finish(std::vector<uint8_t>& out);
    size_t packets() const { return packets_; }
    // Where the framing broke: how often, the file offset of the first break, the bytes skipped.
    size_t breaks() const { return breaks_; }
    uint64_t firstBreakAt() const { return firstBreakAt_; }
    uint64_t skippedBytes() const { return skipped_; }

private:
    enum class Record { Holds, Broken, Unknown };
    // The record at `at` of the bytes pending: an RTP packet, none, or not told by the bytes yet.
    Record recordAt(size_t at) const;
    // Frames the complete records from `at` on, while the framing holds; where it stops.
    size_t frameRecords(size_t at, std::vector<uint8_t>& out);
    // The framing broke at `at`.
    void noteBreak(size_t at);
    // Skips bytes from `at` on up to a record that begins records in a row that hold (or, at the end
    // of the file, end it); where it stops, and whether the framing was found again.
    size_t findFraming(size_t at, bool atEnd, bool& found);

    std::vector<uint8_t> pending_;
    uint64_t pendingAt_ = 0; // the file offset of pending_'s first byte
    bool broken_ = false;    // the framing broke and is not found again yet
    size_t packets_ = 0;
    size_t breaks_ = 0;
    uint64_t firstBreakAt_ = 0;
    uint64_t skipped_ = 0;
};

} // namespace samplehost
