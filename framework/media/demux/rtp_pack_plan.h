/* Packet plans of the RTP packer (internal to streamdemux). A plan says what one packet holds
 * (payload type, marker, the payload format's header bytes and the slice of the unit behind
 * them) before anything is written, so that the packet's exact size can be checked against
 * the output room first. */
#ifndef RTP_PACK_PLAN_H
#define RTP_PACK_PLAN_H

#include <array>
#include <cstdint>
#include <span>

#include "demux_bytes.h"
#include "rtp_pack.h"

namespace streamdemux::rtppack {

struct PacketPlan {
    uint32_t payloadType = 0;
    bool marker = false;
    bool extension = false; // the encryption-information extension follows the RTP header
    std::array<uint8_t, 64> prefix{};
    uint32_t prefixLen = 0;
    Bytes body;

    void addPrefix(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes) {
            prefix[prefixLen++] = b;
        }
    }
    void addPrefix(const uint8_t* bytes, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            prefix[prefixLen++] = bytes[i];
        }
    }
    uint32_t rtpLength() const
    {
        return RTPPACK_RTP_HEADER_LEN + (extension ? RTPPACK_EXTENSION_LEN : 0) + prefixLen +
               static_cast<uint32_t>(body.size());
    }
};

/* The unit's bytes that go into payloads, once the headers the packer drops are skipped. */
enum class UnitStatus { Ok, NoScan, TooShort };
struct UnitView {
    UnitStatus status = UnitStatus::Ok;
    Bytes bytes;
};

bool secureInForce(const RTPPACK_HANDLE& h);
uint32_t paddingFor(const RTPPACK_HANDLE& h, uint32_t length);

UnitView unitPayload(const RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame);

/* Each plan of a data packet advances h.packed past the unit bytes it takes. */
PacketPlan planMediaPacket(RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame, Bytes unit);
PacketPlan planPrivatePacket(RTPPACK_HANDLE& h, Bytes unit);
PacketPlan planBasicInfo(const RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame);
PacketPlan planCodecInfo(const RTPPACK_HANDLE& h);

/* H.264/SVAC and H.265 payloads for a given payload room. */
void planAvcPayload(RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame, Bytes unit, uint32_t room, bool startsNal,
                    bool wrapped, PacketPlan& plan);
void planHevcPayload(RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame, Bytes unit, uint32_t room, bool startsNal,
                     PacketPlan& plan);

/* Writes the planned packet at packet (plan.rtpLength() plus up to 3 padding bytes); returns
 * its length with the padding, which *padding receives. */
uint32_t writePacket(uint8_t* packet, RTPPACK_HANDLE& h, const PacketPlan& plan, uint32_t* padding);

} // namespace streamdemux::rtppack

#endif /* RTP_PACK_PLAN_H */
