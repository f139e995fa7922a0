/* The header of an RTP packet (RFC 3550, section 5.1), read in one place for the unpacker,
 * its driver, decode control and the hosts' dump readers. */
#include <cstring>

#include "byte_cursor.h"
#include "rtp_unpack.h"

namespace {

constexpr uint32_t kCsrcBytes = 4;
constexpr uint32_t kExtensionHeadBytes = 4; // profile-defined word, length in words

uint32_t read(std::span<const uint8_t> pkt, bool readExtension, RTP_PACKET_HEADER& h)
{
    media::ByteCursor c(pkt);
    const uint8_t b0 = c.u8();
    const uint8_t b1 = c.u8();
    h.version = b0 >> 6;
    h.padding = (b0 >> 5) & 1;
    h.extension = (b0 >> 4) & 1;
    h.csrcCount = b0 & 0x0F;
    h.marker = b1 >> 7;
    h.payloadType = b1 & 0x7F;
    h.sequence = c.be16();
    h.timeStamp = c.be32();
    h.ssrc = c.be32();
    c.skip(size_t{kCsrcBytes} * h.csrcCount);
    if (readExtension && h.extension != 0) {
        c.skip(2); // profile-defined
        const uint32_t words = c.be16();
        c.skip(size_t{4} * words);
        h.extensionLen = kExtensionHeadBytes + 4 * words;
    }
    if (!c.ok())
        return RTP_HEADER_E_SHORT;
    h.payloadOffset = static_cast<uint32_t>(c.offset());
    int64_t payload = static_cast<int64_t>(c.remaining());
    if (h.padding != 0) {
        if (pkt.back() == 0)
            return RTP_HEADER_E_PADDING; // the count includes itself: never 0
        payload -= pkt.back();
    }
    h.payloadLen = static_cast<int32_t>(payload);
    return RTP_HEADER_OK;
}

} // namespace

extern "C" uint32_t RtpUnpack_ReadHeader(const uint8_t* pkt, uint32_t len, uint32_t readExtension,
                                         RTP_PACKET_HEADER* header)
{
    if (header == nullptr)
        return RTP_HEADER_E_SHORT;
    std::memset(header, 0, sizeof *header);
    if (pkt == nullptr || len < RTP_UNPACK_HEADER_LEN)
        return RTP_HEADER_E_SHORT;
    return read({pkt, len}, readExtension != 0, *header);
}
