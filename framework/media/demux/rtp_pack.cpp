/* RTP packer: handle, stream information, the RTP header and the unit loop that writes the
 * packets of one call behind their framing headers. */
#include "rtp_pack.h"

#include <cstdlib>
#include <cstring>
#include <span>

#include "demux_log.h"
#include "ps_descriptors.h"
#include "rtp_pack_plan.h"

namespace streamdemux::rtppack {
namespace {

// Enough to lift a length to the next multiple of 4. fullFramedPacket reserves these bytes
// whenever padToWord is set, before the real length is known.
constexpr uint32_t kMaxPadding = 3;
/* An MPEG-2 video or audio payload header comes on top of a packet's payload room. */
constexpr uint32_t kHeaderOnTopOfRoom = 4;

RTPPACK_HANDLE* packHandle(void* handle)
{
    return static_cast<RTPPACK_HANDLE*>(handle);
}

/* A multiple of 4 stays; other values round up into 1,020..8,188 when they round down into
 * it, or become the default. */
uint32_t adjustMaxPacket(uint32_t value)
{
    if (value % 4 == 0) {
        return value;
    }
    // 1,401 rounds down to 1,400, which is in range, so the result is 1,404; 1,019 rounds down to
    // 1,016 and gives the default. At the upper edge 8,189 becomes 8,192.
    const uint32_t down = value & ~3u;
    return down >= 1020 && down <= 8188 ? down + 4 : RTPPACK_DEFAULT_PACKET;
}

// Both bounds are inclusive. This test is still needed after adjustMaxPacket, which lets a
// multiple of 4 through whatever its size, 0 included.
bool maxPacketUsable(uint32_t value)
{
    return value >= RTPPACK_MIN_PACKET && value <= RTPPACK_MAX_PACKET;
}

/* The largest framed packet a data packet of this unit can take. */
uint32_t fullFramedPacket(const RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame)
{
    // The test reads the stream's video type and not the frame's, so a private unit beside video
    // of type 2 also reserves the 4 bytes. That only makes the bound looser: with a maxPacket of
    // 1,400 and padding on, it is the framing length plus 1,407.
    const bool headerOnTop = frame.frameType == RTPPACK_FRAME_AUDIO || h.videoStreamType == 2;
    return RTPPACK_FRAMING_LEN + h.maxPacket + (headerOnTop ? kHeaderOnTopOfRoom : 0) +
           (h.padToWord != 0 ? kMaxPadding : 0);
}

/* Writes framed packets into the caller's output, never past its size. */
class PacketSink {
public:
    explicit PacketSink(std::span<uint8_t> out) : out_(out) {}
    uint32_t written() const { return written_; }
    // write() adds to written_ only after checking the packet against this value, so the
    // subtraction cannot wrap below zero.
    uint32_t room() const { return static_cast<uint32_t>(out_.size()) - written_; }

    // Returns false before touching the output or the handle, so a packet that does not fit uses
    // up no sequence number.
    bool write(RTPPACK_HANDLE& h, const PacketPlan& plan)
    {
        const uint32_t length = plan.rtpLength();
        // The size is computed ahead of writing, so plan.rtpLength() has to agree with what
        // writePacket really puts down: header, extension, prefix and body. If they drift apart,
        // the check below no longer guards the end of the output.
        const uint32_t framed = RTPPACK_FRAMING_LEN + length + paddingFor(h, length);
        if (framed > room()) {
            return false;
        }
        uint8_t* at = out_.data() + written_;
        uint32_t padding = 0;
        const uint32_t packetLen = writePacket(at + RTPPACK_FRAMING_LEN, h, plan, &padding);
        const uint32_t total = RTPPACK_FRAMING_LEN + packetLen;
        at[0] = 0x03;
        at[1] = 0x00;
        // The length is little-endian, unlike the RTP fields behind it, and counts the framing
        // header too: a total of 1,404 (0x057C) is written as 7C 05.
        at[2] = static_cast<uint8_t>(total);
        at[3] = static_cast<uint8_t>(total >> 8);
        written_ += total;
        return true;
    }

private:
    std::span<uint8_t> out_;
    uint32_t written_ = 0;
};

// Packs one unit from its first byte to its last. The planners advance h.packed, the sink appends
// the packets, and frame.outLen and frame.packetCount are set only when the whole unit has been
// written. After RTPPACK_E_OUT_FULL the output may already hold some packets, and their sequence
// numbers are spent.
uint32_t packUnit(RTPPACK_HANDLE& h, RTPPACK_FRAME_PARAM& frame)
{
    if (!maxPacketUsable(h.maxPacket)) {
        demuxError("RTPPACK: max packet %u cannot be used\n", h.maxPacket);
        return VEZ_DEMUX_LIB_E_PARA_BAD;
    }
    if (frame.outSize < h.maxPacket) {
        return RTPPACK_E_OUT_FULL;
    }
    // Per-call state has to be in the handle before the first plan: the header writer takes the
    // timestamp from it, the extension is built from h.secure, and the loop below starts from
    // h.packed.
    h.timestamp = frame.timestamp;
    h.packed = 0;
    h.packets = 0;
    std::memcpy(h.secure, frame.secure, sizeof(h.secure));
    PacketSink sink(std::span<uint8_t>(frame.out, frame.outSize));

    // The two information packets go in front of the first unit of a new frame. The codec
    // information is planned only once the basic information has been written, and both count
    // towards h.packets and the output length.
    if (frame.withInfo != 0 && frame.newFrame != 0 && frame.unitStart != 0 && h.infoEnabled != 0) {
        if (!sink.write(h, planBasicInfo(h, frame)) || !sink.write(h, planCodecInfo(h))) {
            return RTPPACK_E_OUT_FULL;
        }
    }
    const UnitView unit = unitPayload(h, frame);
    if (unit.status == UnitStatus::NoScan) {
        return 0;
    }
    if (unit.status == UnitStatus::TooShort) {
        demuxError("RTPPACK: unit of %u bytes too short\n", frame.dataLen);
        return VEZ_DEMUX_LIB_E_PARA_BAD;
    }
    while (h.packed < unit.bytes.size()) {
        // Room is checked for the largest possible packet before planning, because planning
        // already moves h.packed on. A short last packet can therefore be turned away even though
        // it would have fitted.
        if (sink.room() < fullFramedPacket(h, frame)) {
            return RTPPACK_E_OUT_FULL;
        }
        const uint32_t before = h.packed;
        const PacketPlan plan = frame.frameType == RTPPACK_FRAME_PRIVATE ? planPrivatePacket(h, unit.bytes)
                                                                         : planMediaPacket(h, frame, unit.bytes);
        // Without progress in h.packed the loop would never end, so a plan that takes no bytes
        // stops it before anything is written.
        if (h.packed <= before || !sink.write(h, plan)) {
            return RTPPACK_E_OUT_FULL; // cannot happen with a usable maxPacket
        }
    }
    frame.outLen = sink.written();
    frame.packetCount = h.packets;
    h.privIndex = 0;
    return VEZ_DEMUX_LIB_S_OK;
}

} // namespace

// Writes one RTP packet without framing and returns its length, padding included. The caller must
// provide room for plan.rtpLength() plus the padding, as there is no size to check against here.
// Each call uses up a sequence number through RTPPACK_fill_rtp_header.
uint32_t writePacket(uint8_t* packet, RTPPACK_HANDLE& h, const PacketPlan& plan, uint32_t* padding)
{
    uint32_t unused = 0;
    uint32_t* extra = padding != nullptr ? padding : &unused;
    uint32_t length = RTPPACK_fill_rtp_header(packet, &h, plan.payloadType, plan.marker ? 1 : 0, extra);
    if (plan.extension) {
        length += RTPPACK_fill_rtp_expend(packet + length, &h);
    }
    std::memcpy(packet + length, plan.prefix.data(), plan.prefixLen);
    length += plan.prefixLen;
    // An empty body may have a null data pointer, which memcpy must not be given even for 0 bytes.
    if (!plan.body.empty()) {
        std::memcpy(packet + length, plan.body.data(), plan.body.size());
        length += static_cast<uint32_t>(plan.body.size());
    }
    // Padding depends on the finished length, so it comes last, and the P bit is added to a header
    // already written. The last byte holds the count, itself included: a pad of 3 is 00 00 03.
    const uint32_t pad = paddingFor(h, length);
    if (pad != 0) {
        std::memset(packet + length, 0, pad);
        packet[length + pad - 1] = static_cast<uint8_t>(pad);
        packet[0] |= 0x20;
        length += pad;
    }
    *extra = pad;
    return length;
}

} // namespace streamdemux::rtppack

using namespace streamdemux;
using namespace streamdemux::rtppack;

extern "C" {

// The caller allocates the handle's memory: this is the least memSize that RTPPACK_Create accepts.
uint32_t RTPPACK_GetMemSize(uint32_t* size)
{
    if (size == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    *size = sizeof(RTPPACK_HANDLE);
    return VEZ_DEMUX_LIB_S_OK;
}

// Replaces the stream's settings and descriptors but leaves sequence numbers and timestamp alone,
// so packets keep counting on across a change. The packet size is checked before the first write
// to the handle, so a refused call leaves the old settings in force.
uint32_t RTPPACK_ResetStreamInfo(void* handle, const RTPPACK_STREAM_PARAM* stream)
{
    if (handle == nullptr || stream == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    const uint32_t maxPacket = adjustMaxPacket(stream->maxPacket);
    if (!maxPacketUsable(maxPacket)) {
        demuxError("RTPPACK: max packet %u (from %u) cannot be used\n", maxPacket, stream->maxPacket);
        return VEZ_DEMUX_LIB_E_PARA_BAD;
    }
    RTPPACK_HANDLE& h = *packHandle(handle);
    h.streamFlags = stream->streamFlags;
    h.streamWord = stream->streamWord;
    h.videoStreamType = stream->videoStreamType;
    h.audioStreamType = stream->audioStreamType;
    h.maxPacket = maxPacket;
    h.videoSsrc = stream->videoSsrc;
    h.audioSsrc = stream->audioSsrc;
    h.privateSsrc = stream->privateSsrc;
    // Cut to the 7 bits the RTP header can carry, since RTPPACK_fill_rtp_header compares these
    // values to choose the counter and SSRC.
    h.videoPayloadType = stream->videoPayloadType & 0x7F;
    h.audioPayloadType = stream->audioPayloadType & 0x7F;
    h.infoEnabled = stream->infoEnabled;
    h.padToWord = stream->padToWord;
    h.clipEnabled = stream->video.clipPresent;
    std::memset(h.secure, 0, sizeof(h.secure));
    h.privCount = 0;
    h.privIndex = 0;
    h.audioState = 1;
    std::memset(h.deviceDesc, 0, sizeof(h.deviceDesc));
    std::memset(h.videoDesc, 0, sizeof(h.videoDesc));
    std::memset(h.audioDesc, 0, sizeof(h.audioDesc));
    std::memset(h.clipDesc, 0, sizeof(h.clipDesc));
    VZDSC_fill_device_descriptor_dsp(h.deviceDesc, stream->deviceId);
    // Bit 0 of streamFlags stands for video and bit 1 for audio. A descriptor whose bit is clear
    // stays all zeros, and the clip descriptor needs the video bit as well as clipPresent.
    if ((h.streamFlags & 1) != 0) {
        VZDSC_fill_video_descriptor_dsp(h.videoDesc, &stream->video);
        if (h.clipEnabled != 0) {
            VZDSC_fill_video_clip_descriptor_dsp(h.clipDesc, &stream->video);
        }
    }
    if ((h.streamFlags & 2) != 0) {
        VZDSC_fill_audio_descriptor_dsp(h.audioDesc, &stream->audio);
    }
    return VEZ_DEMUX_LIB_S_OK;
}

// Builds the handle inside the caller's buffer, which must be suitably aligned and outlive it. A
// buffer that is too small gives the same error as a null one, and *handle is set only on success.
uint32_t RTPPACK_Create(RTPPACK_CREATE_PARAM* param, void** handle)
{
    if (param == nullptr || handle == nullptr || param->buffer == nullptr || param->memSize < sizeof(RTPPACK_HANDLE)) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    auto* h = packHandle(param->buffer);
    std::memset(h, 0, sizeof(*h));
    const uint32_t reset = RTPPACK_ResetStreamInfo(h, &param->stream);
    if (reset != VEZ_DEMUX_LIB_S_OK) {
        return reset;
    }
    // Each stream starts at a random 16-bit sequence number, as RTP recommends, and counts
    // independently of the others.
    h->videoSeq = static_cast<uint32_t>(std::rand()) & 0xFFFF;
    h->audioSeq = static_cast<uint32_t>(std::rand()) & 0xFFFF;
    h->privateSeq = static_cast<uint32_t>(std::rand()) & 0xFFFF;
    h->timestamp = 0;
    h->packed = 0;
    *handle = h;
    return VEZ_DEMUX_LIB_S_OK;
}

uint32_t RTPPACK_Process(void* handle, RTPPACK_FRAME_PARAM* frame)
{
    // Null data is accepted together with a dataLen of 0.
    if (handle == nullptr || frame == nullptr || frame->out == nullptr ||
        (frame->data == nullptr && frame->dataLen != 0)) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    return packUnit(*packHandle(handle), *frame);
}

// Secure information travels with each frame instead: packUnit copies it from frame.secure.
uint32_t RTPPACK_SetSecureInfo(void* /*handle*/, void* /*info*/)
{
    return RTPPACK_E_NOT_SUPPORTED;
}

// Writes the fixed header and has side effects: it advances the chosen stream's sequence number
// and h.packets, so call it exactly once for each packet. The P bit stays clear here.
uint32_t RTPPACK_fill_rtp_header(uint8_t* packet, RTPPACK_HANDLE* handle, uint32_t payloadType, uint32_t marker,
                                 uint32_t* extraLen)
{
    if (packet == nullptr || handle == nullptr) {
        return 0;
    }
    RTPPACK_HANDLE& h = *handle;
    // The X bit is decided here from the handle and payload type, independently of plan.extension,
    // so a change to either condition must keep the two in step.
    const bool extension = h.infoEnabled != 0 && (payloadType == RTPPACK_PT_PRIVATE || secureInForce(h));
    uint32_t* seq = &h.videoSeq;
    uint32_t ssrc = h.videoSsrc;
    // Video is tested first and wins if two streams share a payload type. A type that matches none
    // also uses the video counter and SSRC.
    if (payloadType == h.videoPayloadType) {
        // the defaults
    } else if (payloadType == h.audioPayloadType) {
        seq = &h.audioSeq;
        ssrc = h.audioSsrc;
    } else if (payloadType == RTPPACK_PT_PRIVATE) {
        seq = &h.privateSeq;
        ssrc = h.privateSsrc;
    }
    // The counter wraps at 16 bits: 0xFFFF is followed by 0.
    const uint32_t sequence = *seq & 0xFFFF;
    *seq = (sequence + 1) & 0xFFFF;
    const uint8_t header[RTPPACK_RTP_HEADER_LEN] = {
        static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0x00)),
        static_cast<uint8_t>((marker != 0 ? 0x80 : 0x00) | (payloadType & 0x7F)),
        static_cast<uint8_t>(sequence >> 8),
        static_cast<uint8_t>(sequence),
        static_cast<uint8_t>(h.timestamp >> 24),
        static_cast<uint8_t>(h.timestamp >> 16),
        static_cast<uint8_t>(h.timestamp >> 8),
        static_cast<uint8_t>(h.timestamp),
        static_cast<uint8_t>(ssrc >> 24),
        static_cast<uint8_t>(ssrc >> 16),
        static_cast<uint8_t>(ssrc >> 8),
        static_cast<uint8_t>(ssrc)};
    std::memcpy(packet, header, sizeof(header));
    if (extraLen != nullptr) {
        *extraLen = 0;
    }
    h.packets += 1;
    return RTPPACK_RTP_HEADER_LEN;
}

// Returns 0 and writes nothing when no secure information is in force, so the caller can add the
// result to its length either way.
uint32_t RTPPACK_fill_rtp_expend(uint8_t* place, RTPPACK_HANDLE* handle)
{
    if (place == nullptr || handle == nullptr || !secureInForce(*handle)) {
        return 0;
    }
    const uint8_t* e = handle->secure; // e1..e5
    // The fourth byte is the length in 32-bit words behind the 4-byte extension head: 2 words, so
    // 12 bytes in all. Two of the bytes pack a pair of values as nibbles: e[2] = 3 and e[4] = 1
    // give 0x13.
    const uint8_t extension[RTPPACK_EXTENSION_LEN] = {0x40,
                                                      0x00,
                                                      0x00,
                                                      0x02,
                                                      0x80,
                                                      0x06,
                                                      0x00,
                                                      0x01,
                                                      static_cast<uint8_t>(e[2] | (e[4] << 4)),
                                                      static_cast<uint8_t>(e[3] | (e[0] << 4)),
                                                      e[1],
                                                      0x01};
    std::memcpy(place, extension, sizeof(extension));
    return RTPPACK_EXTENSION_LEN;
}

// Writes only the next media packet of a unit, without framing, and returns its length. It
// continues from h.packed and uses the timestamp and secure information already in the handle,
// none of which it takes from the frame. A result of 0 means bad arguments, an unusable unit or
// one already packed to its end.
uint32_t RTPPACK_fill_rtp_pack(uint8_t* packet, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame, uint32_t* extraLen)
{
    if (packet == nullptr || handle == nullptr || frame == nullptr || !maxPacketUsable(handle->maxPacket)) {
        return 0;
    }
    const UnitView unit = unitPayload(*handle, *frame);
    if (unit.status != UnitStatus::Ok || handle->packed >= unit.bytes.size()) {
        return 0;
    }
    const PacketPlan plan = planMediaPacket(*handle, *frame, unit.bytes);
    return writePacket(packet, *handle, plan, extraLen);
}

} // extern "C"
