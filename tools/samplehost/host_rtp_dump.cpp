#include "host_rtp_dump.h"

#include <algorithm>

#include "rtp_unpack.h"

namespace samplehost {
namespace {

constexpr size_t kLengthBytes = 2;
constexpr size_t kRtpHeaderBytes = 12;
constexpr uint8_t kRtpVersion = 2;
constexpr uint8_t kRtpVersion2 = kRtpVersion << 6; // the version bits of a header's first byte
constexpr uint8_t kFillerPayloadType = 127;
constexpr uint8_t kJpegPayloadType = 26;
constexpr size_t kJpegQAt = 5;       // in the RTP/JPEG main header
constexpr size_t kFillerBytes = 300; // more than the reader waits for behind a packet
// The records a dump is judged by: bytes of another kind pass for a record or two by chance.
constexpr size_t kJudgedRecords = 8;
// The packets of a dynamic payload type its video format is judged by.
constexpr size_t kJudgedPackets = 8;

size_t recordLength(std::span<const uint8_t> b, size_t at)
{
    return (size_t{b[at]} << 8) | b[at + 1];
}

// An RTP packet and its header.
struct DumpPacket {
    std::span<const uint8_t> bytes;
    RTP_PACKET_HEADER header;

    std::span<const uint8_t> payload() const
    {
        return header.payloadLen > 0 ? bytes.subspan(header.payloadOffset, static_cast<size_t>(header.payloadLen))
                                     : std::span<const uint8_t>{};
    }
};

// The RTP packet of the record at, if it is a whole and plausible one.
std::optional<DumpPacket> packetAt(std::span<const uint8_t> b, size_t at)
{
    if (at + kLengthBytes > b.size())
        return std::nullopt;
    const size_t len = recordLength(b, at);
    if (len < kRtpHeaderBytes || at + kLengthBytes + len > b.size())
        return std::nullopt;
    DumpPacket packet{b.subspan(at + kLengthBytes, len), {}};
    if (RtpUnpack_ReadHeader(packet.bytes.data(), static_cast<uint32_t>(len), 1, &packet.header) != RTP_HEADER_OK ||
        packet.header.version != kRtpVersion)
        return std::nullopt;
    return packet;
}

void frame(std::span<const uint8_t> packet, std::vector<uint8_t>& out)
{
    out.insert(out.end(), {0x03, 0x00, static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(packet.size())});
    out.insert(out.end(), packet.begin(), packet.end());
}

} // namespace

bool looksLikeRtpDump(std::span<const uint8_t> head)
{
    size_t at = 0;
    for (size_t n = 0; n < kJudgedRecords; ++n) {
        // The head may end at a record or within one, once a whole record came.
        if (at + kLengthBytes > head.size())
            return n != 0;
        const size_t len = recordLength(head, at);
        if (len < kRtpHeaderBytes ||
            (at + kLengthBytes < head.size() && (head[at + kLengthBytes] & 0xC0) != kRtpVersion2))
            return false;
        if (at + kLengthBytes + len > head.size())
            return n != 0;
        at += kLengthBytes + len;
    }
    return true;
}

RtpDumpVideo judgeRtpDumpVideo(std::span<const uint8_t> head)
{
    constexpr uint16_t kH265 = 5, kMpeg2 = 2, kMjpeg = 4;
    RtpDumpVideo video;
    std::vector<std::pair<uint32_t, uint32_t>> judged; // dynamic payload types and sources told of
    for (size_t at = 0;;) {
        const auto packet = packetAt(head, at);
        if (!packet)
            return video;
        at += kLengthBytes + packet->bytes.size();
        const uint32_t type = packet->header.payloadType;
        if (type == kJpegPayloadType) {
            video.format = kMjpeg;
            return video;
        }
        if (type == 32) {
            video.format = kMpeg2;
            return video;
        }
        const std::pair<uint32_t, uint32_t> sent{type, packet->header.ssrc};
        if (type < 96 || std::find(judged.begin(), judged.end(), sent) != judged.end())
            continue; // audio, or told already
        judged.push_back(sent);
        // A dynamic type is judged by a source's first packets in it (an audio packet such as
        // AAC's or Opus's may come first, and may look like a video payload one by one): every
        // one a payload the video payloader writes, and a new time stamp only after a marker (a
        // video picture ends at its marker; audio marks the first packet of a talk spurt).
        bool h264 = true, h265 = true, h265Sets = false, markerBefore = true;
        uint32_t stamp = packet->header.timeStamp;
        size_t seen = 0;
        for (size_t next = at - kLengthBytes - packet->bytes.size(); seen < kJudgedPackets;) {
            const auto p = packetAt(head, next);
            if (!p)
                break;
            next += kLengthBytes + p->bytes.size();
            if (p->header.payloadType != type || p->header.ssrc != sent.second)
                continue;
            ++seen;
            const std::span<const uint8_t> payload = p->payload();
            const auto len = static_cast<uint32_t>(payload.size());
            if (p->header.timeStamp != stamp && !markerBefore)
                h264 = h265 = false;
            stamp = p->header.timeStamp;
            markerBefore = p->header.marker != 0;
            h264 = h264 && RtpUnpack_PayloadFits(RTP_STREAM_H264, payload.data(), len) != 0;
            h265 = h265 && RtpUnpack_PayloadFits(RTP_STREAM_H265, payload.data(), len) != 0;
            // What an H.265 stream's first packets hold: parameter sets (32..34), an aggregation
            // (48) or a fragmentation unit (49).
            const uint8_t h265Type = len != 0 ? (payload[0] >> 1) & 0x3F : 0;
            h265Sets =
                h265Sets ||
                (h265 && (h265Type == 32 || h265Type == 33 || h265Type == 34 || h265Type == 48 || h265Type == 49));
        }
        if (h265 && h265Sets) {
            video.format = kH265;
            return video;
        }
        if (h264) {
            video.format = kH264VideoFormat;
            return video;
        }
        const std::span<const uint8_t> payload = packet->payload();
        if (!video.untoldType) {
            video.untoldType = static_cast<uint8_t>(type);
            video.startCodes = payload.size() >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1;
        }
    }
}

uint16_t rtpDumpVideoFormat(std::span<const uint8_t> head)
{
    return judgeRtpDumpVideo(head).format.value_or(kH264VideoFormat);
}

std::optional<uint8_t> unreadJpegQ(std::span<const uint8_t> head)
{
    std::optional<uint8_t> unread;
    for (size_t at = 0;;) {
        const auto packet = packetAt(head, at);
        if (!packet)
            return unread;
        at += kLengthBytes + packet->bytes.size();
        const std::span<const uint8_t> payload = packet->payload();
        if (packet->header.payloadType != kJpegPayloadType || payload.size() <= kJpegQAt)
            continue;
        const uint8_t q = payload[kJpegQAt];
        if (q != 0 && q <= RTP_UNPACK_JPEG_MAX_Q)
            return std::nullopt;
        unread = q;
    }
}

RtpDumpFramer::Record RtpDumpFramer::recordAt(size_t at) const
{
    if (at + kLengthBytes + 1 > pending_.size())
        return Record::Unknown;
    const size_t len = recordLength(pending_, at);
    return len >= kRtpHeaderBytes && (pending_[at + kLengthBytes] & 0xC0) == kRtpVersion2 ? Record::Holds
                                                                                          : Record::Broken;
}

size_t RtpDumpFramer::frameRecords(size_t at, std::vector<uint8_t>& out)
{
    while (at + kLengthBytes <= pending_.size()) {
        const size_t len = recordLength(pending_, at);
        if (len >= kRtpHeaderBytes) {
            // A length that leads to no RTP packet is told by the packet's first byte, before
            // the record is whole (a length read inside a packet may reach past the file's end).
            const Record here = recordAt(at);
            if (here == Record::Unknown)
                break;
            if (here == Record::Broken) {
                noteBreak(at);
                break;
            }
        }
        if (at + kLengthBytes + len > pending_.size())
            break;
        if (len >= kRtpHeaderBytes) {
            frame(std::span<const uint8_t>(pending_).subspan(at + kLengthBytes, len), out);
            ++packets_;
        }
        at += kLengthBytes + len;
    }
    return at;
}

void RtpDumpFramer::noteBreak(size_t at)
{
    if (breaks_++ == 0)
        firstBreakAt_ = pendingAt_ + at;
    broken_ = true;
}

size_t RtpDumpFramer::findFraming(size_t at, bool atEnd, bool& found)
{
    // Records in a row that tell the framing found again: each an RTP header, and the first one's
    // source again among them. A length read inside a packet leads to an RTP header by chance one
    // time in four or so, and to records in a row now and then; to one whose source comes again,
    // or in the midst of records of its own, hardly ever.
    constexpr size_t kRecordsInARow = 4;
    constexpr size_t kRecordsLookedAt = 8;
    constexpr size_t kSsrcAt = kLengthBytes + 8;
    const auto ssrcAt = [&](size_t record) { return std::span<const uint8_t>(pending_).subspan(record + kSsrcAt, 4); };
    found = false;
    for (; at < pending_.size(); ++at, ++skipped_) {
        const Record here = recordAt(at);
        if (here == Record::Unknown && !atEnd)
            break; // more bytes tell
        if (here != Record::Holds)
            continue;
        size_t next = at;
        size_t inARow = 0;
        bool sourceAgain = false;
        Record r = Record::Holds;
        while (inARow < kRecordsLookedAt && (r = recordAt(next)) == Record::Holds &&
               next + kLengthBytes + kRtpHeaderBytes <= pending_.size()) {
            sourceAgain = sourceAgain || (inARow != 0 && std::ranges::equal(ssrcAt(next), ssrcAt(at)));
            next += kLengthBytes + recordLength(pending_, next);
            ++inARow;
            if (inARow >= kRecordsInARow && sourceAgain)
                break;
        }
        const bool endsTheFile = atEnd && next == pending_.size() && (sourceAgain || inARow == 1);
        if ((inARow >= kRecordsInARow && sourceAgain) || endsTheFile) {
            found = true;
            break;
        }
        if (!atEnd && r != Record::Broken && inARow < kRecordsLookedAt)
            break; // more bytes tell
    }
    return at;
}

void RtpDumpFramer::take(std::span<const uint8_t> bytes, std::vector<uint8_t>& out)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    for (;;) {
        if (broken_) {
            bool found = false;
            at = findFraming(at, false, found);
            if (!found)
                break;
            broken_ = false;
        }
        at = frameRecords(at, out);
        if (!broken_)
            break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    pendingAt_ += at;
}

void RtpDumpFramer::finish(std::vector<uint8_t>& out)
{
    size_t at = 0;
    for (;;) {
        if (!broken_ && at < pending_.size()) {
            // A record the file's end cut: the end of a capture, unless a record that ends the file
            // lies within it (its length led past the end from inside a packet).
            const uint64_t skippedBefore = skipped_;
            bool found = false;
            const size_t from = findFraming(at + 1, true, found);
            skipped_ = skippedBefore;
            if (!found)
                break;
            noteBreak(at);
            skipped_ += from - at;
            at = from;
        }
        if (broken_) {
            bool found = false;
            at = findFraming(at, true, found);
            if (!found) {
                skipped_ += pending_.size() - std::min(at, pending_.size());
                break;
            }
            broken_ = false;
        }
        at = frameRecords(at, out);
        if (!broken_ && at >= pending_.size())
            break;
    }
    pending_.clear();
    // The filler's length claims a byte more than follows: the reader takes the packet before it
    // and waits for the filler's end, so that the filler itself never reaches the stream as a packet.
    std::vector<uint8_t> filler(kFillerBytes, 0x5A);
    filler[0] = kRtpVersion2;
    filler[1] = kFillerPayloadType;
    frame(filler, out);
    const size_t claimed = kFillerBytes + 1;
    out[out.size() - kFillerBytes - 2] = static_cast<uint8_t>(claimed >> 8);
    out[out.size() - kFillerBytes - 1] = static_cast<uint8_t>(claimed);
}

} // namespace samplehost
