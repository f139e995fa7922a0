/* The fixed header fields of an RTP packet (bytes, at least 12 of them) read and rewritten, as
 * the tests edit dumps the way senders and networks change streams. No test framework here: the
 * fuzz targets use it too. */
#pragma once

#include <cstdint>
#include <vector>

namespace rtptest {

using Packet = std::vector<uint8_t>;

inline uint32_t seqOf(const Packet& packet)
{
    return (uint32_t{packet[2]} << 8) | packet[3];
}
inline void setSeq(Packet& packet, uint32_t seq)
{
    packet[2] = static_cast<uint8_t>(seq >> 8);
    packet[3] = static_cast<uint8_t>(seq);
}
inline bool markerOf(const Packet& packet)
{
    return (packet[1] & 0x80) != 0;
}
inline void setPayloadType(Packet& packet, uint8_t type)
{
    packet[1] = static_cast<uint8_t>((packet[1] & 0x80) | (type & 0x7F));
}
inline uint32_t stampOf(const Packet& packet)
{
    return uint32_t{packet[4]} << 24 | uint32_t{packet[5]} << 16 | uint32_t{packet[6]} << 8 | packet[7];
}
inline void setStamp(Packet& packet, uint32_t stamp)
{
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = static_cast<uint8_t>(stamp >> (24 - 8 * i));
}
inline uint32_t ssrcOf(const Packet& packet)
{
    return uint32_t{packet[8]} << 24 | uint32_t{packet[9]} << 16 | uint32_t{packet[10]} << 8 | packet[11];
}
inline void setSsrc(Packet& packet, uint32_t ssrc)
{
    for (int i = 0; i < 4; ++i)
        packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
}

} // namespace rtptest
