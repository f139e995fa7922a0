#include "host_rtp_dump.h"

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

uint16_t rtpDumpVideoFormat(std::span<const uint8_t> head)
{
    constexpr uint16_t kH264 = 0x100, kH265 = 5, kMpeg2 = 2, kMjpeg = 4;
    for (size_t at = 0;;) {
        const auto packet = packetAt(head, at);
        if (!packet)
            return kH264;
        at += kLengthBytes + packet->bytes.size();
        const uint32_t type = packet->header.payloadType;
        if (type == kJpegPayloadType)
            return kMjpeg;
        if (type == 32)
            return kMpeg2;
        if (type < 96) // audio
            continue;
        // Judged by the packets that carry video (an AAC packet may come first): H.265 when it
        // begins with what an H.265 stream's first packets hold, parameter sets (32..34), an
        // aggregation (48) or a fragmentation unit (49); else H.264 when it is an H.264 payload.
        const std::span<const uint8_t> payload = packet->payload();
        const auto len = static_cast<uint32_t>(payload.size());
        if (RtpUnpack_PayloadFits(RTP_STREAM_H265, payload.data(), len) != 0) {
            const uint8_t h265Type = (payload[0] >> 1) & 0x3F;
            if (h265Type == 32 || h265Type == 33 || h265Type == 34 || h265Type == 48 || h265Type == 49)
                return kH265;
        }
        if (RtpUnpack_PayloadFits(RTP_STREAM_H264, payload.data(), len) != 0)
            return kH264;
    }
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

void RtpDumpFramer::take(std::span<const uint8_t> bytes, std::vector<uint8_t>& out)
{
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    while (at + kLengthBytes <= pending_.size()) {
        const size_t len = recordLength(pending_, at);
        if (at + kLengthBytes + len > pending_.size())
            break;
        if (len >= kRtpHeaderBytes) {
            frame(std::span<const uint8_t>(pending_).subspan(at + kLengthBytes, len), out);
            ++packets_;
        }
        at += kLengthBytes + len;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void RtpDumpFramer::finish(std::vector<uint8_t>& out)
{
    pending_.clear();
    std::vector<uint8_t> filler(kFillerBytes, 0x5A);
    filler[0] = kRtpVersion2;
    filler[1] = kFillerPayloadType;
    frame(filler, out);
}

} // namespace samplehost
