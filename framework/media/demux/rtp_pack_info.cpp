/* RTP packer: private-data packets and the two information packets (payload type 112). */
#include <algorithm>
#include <cstring>

#include "ps_descriptors.h"
#include "rtp_pack.h"
#include "rtp_pack_plan.h"

namespace streamdemux::rtppack {
namespace {

// Plans the packets of payload type RTPPACK_PT_PRIVATE: private data frames, cut into fragments
// when they are long, and two packets that hold only descriptors. The exported functions check
// their arguments, get a PacketPlan from one of the planners and pass it to writePacket. Planning
// a private packet moves packed, privHeader, privCount and privIndex in the handle, so it is
// called again with the same unit until packed reaches the unit's end. The two information
// planners only read the handle.
constexpr uint8_t kBasicInfoTag = 0x01;
constexpr uint8_t kCodecInfoTag = 0x02;
constexpr uint32_t kInfoHeaderLen = 4;

/* Private frames beginning 10 02 carry the packet count and index in their header and the
 * marker on every packet. */
bool isCountedPrivate(Bytes unit)
{
    return unit.size() >= 2 && unit[0] == 0x10 && unit[1] == 0x02;
}

/* Information packet: tag, 16-bit length in words of the descriptors, the descriptors. */
void addInfoHeader(PacketPlan& plan, uint8_t tag, uint32_t descriptorBytes)
{
    // Descriptor sizes must be multiples of 4, since a remainder would be lost here. 48 bytes give
    // 12 words, sent as 00 0C.
    const uint32_t words = descriptorBytes / 4;
    plan.addPrefix({0x00, tag, static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)});
}

} // namespace

PacketPlan planPrivatePacket(RTPPACK_HANDLE& h, Bytes unit)
{
    PacketPlan plan;
    plan.payloadType = RTPPACK_PT_PRIVATE;
    // With maxPacket 100 this leaves 76 bytes (100 - 12 - 12). A maxPacket below both headers
    // would wrap around.
    const uint32_t part = h.maxPacket - RTPPACK_RTP_HEADER_LEN - RTPPACK_PRIVATE_HEADER_LEN;
    const bool counted = isCountedPrivate(unit);
    // The limit is part, not the whole payload room: a 77-byte unit already takes the fragment
    // path and leaves as one packet with its length field filled in.
    if (h.packed == 0 && unit.size() <= part) {
        plan.body = unit; // goes out as it is
        h.packed = static_cast<uint32_t>(unit.size());
        plan.marker = true;
        return plan;
    }
    if (h.packed == 0) {
        // The unit's own first bytes become the template for every fragment's header, so packed
        // starts behind them and they are not sent again as data.
        std::memcpy(h.privHeader, unit.data(), RTPPACK_PRIVATE_HEADER_LEN);
        const size_t data = unit.size() - RTPPACK_PRIVATE_HEADER_LEN;
        // Rounded up: 152 data bytes at 76 each give 2 packets, 153 give 3. It is fixed now
        // because the first fragment already announces it.
        h.privCount = static_cast<uint32_t>((data + part - 1) / part);
        h.privIndex = 0;
        h.packed = RTPPACK_PRIVATE_HEADER_LEN;
    }
    const size_t rest = unit.size() - h.packed;
    const size_t count = std::min<size_t>(rest, part);
    uint8_t header[RTPPACK_PRIVATE_HEADER_LEN];
    std::memcpy(header, h.privHeader, sizeof(header));
    // Counts the 8 header bytes behind the length field plus the data: a full part of 76 gives (76
    // + 8) / 4 = 21.
    const auto words = static_cast<uint32_t>((count + 8) / 4);
    header[2] = static_cast<uint8_t>(words >> 8);
    header[3] = static_cast<uint8_t>(words);
    if (counted) {
        header[7] = static_cast<uint8_t>(h.privCount);
        header[8] = static_cast<uint8_t>(h.privIndex);
    }
    h.privIndex += 1;
    plan.addPrefix(header, sizeof(header));
    plan.body = unit.subspan(h.packed, count);
    h.packed += static_cast<uint32_t>(count);
    // rest was taken before packed moved, so rest <= part means that this fragment reaches the
    // unit's end.
    plan.marker = rest <= part || counted;
    return plan;
}

PacketPlan planBasicInfo(const RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame)
{
    PacketPlan plan;
    plan.payloadType = RTPPACK_PT_PRIVATE;
    plan.marker = true;
    addInfoHeader(plan, kBasicInfoTag, VEZDSC_BASIC_SIZE + VEZDSC_STREAM_SIZE + VEZDSC_DEVICE_SIZE);
    // The descriptors are written straight into the prefix array behind the four header bytes, so
    // prefixLen must be raised by hand afterwards.
    uint8_t* out = plan.prefix.data() + plan.prefixLen;
    out += VZDSC_fill_basic_descriptor_dsp(out, &frame.date, h.secure[1], frame.markWord, frame.trailingByte);
    out += VZDSC_fill_stream_descriptor_dsp(out, h.videoStreamType, h.audioStreamType, frame.streamWord);
    std::memcpy(out, h.deviceDesc, VEZDSC_DEVICE_SIZE);
    plan.prefixLen += VEZDSC_BASIC_SIZE + VEZDSC_STREAM_SIZE + VEZDSC_DEVICE_SIZE;
    return plan;
}

PacketPlan planCodecInfo(const RTPPACK_HANDLE& h)
{
    PacketPlan plan;
    plan.payloadType = RTPPACK_PT_PRIVATE;
    plan.marker = true;
    const bool video = (h.streamFlags & 1) != 0;
    // The same three flags choose the announced length and the copies below; change both together
    // or the length field no longer matches.
    const bool clip = video && h.clipEnabled != 0;
    const bool audio = (h.streamFlags & 2) != 0;
    const uint32_t bytes =
        (video ? VEZDSC_VIDEO_SIZE : 0) + (clip ? VEZDSC_VIDEO_CLIP_SIZE : 0) + (audio ? VEZDSC_AUDIO_SIZE : 0);
    addInfoHeader(plan, kCodecInfoTag, bytes);
    if (video) {
        plan.addPrefix(h.videoDesc, VEZDSC_VIDEO_SIZE);
    }
    if (clip) {
        plan.addPrefix(h.clipDesc, VEZDSC_VIDEO_CLIP_SIZE);
    }
    if (audio) {
        plan.addPrefix(h.audioDesc, VEZDSC_AUDIO_SIZE);
    }
    return plan;
}

} // namespace streamdemux::rtppack

using namespace streamdemux;
using namespace streamdemux::rtppack;

extern "C" {

uint32_t RTPPACK_create_privt_info_rtp(uint8_t* packet, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame,
                                       uint32_t* extraLen)
{
    // packed must lie inside the frame, or the planner's unsigned subtraction would wrap. This
    // also refuses an empty frame.
    if (packet == nullptr || handle == nullptr || frame == nullptr || frame->data == nullptr ||
        handle->maxPacket < RTPPACK_MIN_PACKET || handle->packed >= frame->dataLen) {
        return 0;
    }
    const PacketPlan plan = planPrivatePacket(*handle, Bytes(frame->data, frame->dataLen));
    return writePacket(packet, *handle, plan, extraLen);
}

uint32_t RTPPACK_create_basic_stream_info_rtp(uint8_t* packet, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame,
                                              uint32_t* extraLen)
{
    if (packet == nullptr || handle == nullptr || frame == nullptr) {
        return 0;
    }
    return writePacket(packet, *handle, planBasicInfo(*handle, *frame), extraLen);
}

uint32_t RTPPACK_create_codec_info_rtp(uint8_t* packet, RTPPACK_HANDLE* handle, uint32_t* extraLen)
{
    if (packet == nullptr || handle == nullptr) {
        return 0;
    }
    return writePacket(packet, *handle, planCodecInfo(*handle), extraLen);
}

} // extern "C"
