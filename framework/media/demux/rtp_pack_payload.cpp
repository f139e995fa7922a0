/* RTP packer: payload formats of video and audio packets. */
#include <algorithm>
#include <cstring>

#include "rtp_pack.h"
#include "rtp_pack_plan.h"

namespace streamdemux::rtppack {
namespace {

// Turns units of audio and video data into RTP payloads, one packet per call. unitPayload first
// drops bytes that do not travel, such as start codes; planMediaPacket then chooses the format by
// stream type, puts its header into the plan's prefix and lets take cut the body. The position is
// kept in the handle's packed, counted from the start of the stripped payload, so the same frame
// settings must be passed until the unit is used up. The exported H.264 and H.265 functions reach
// the same planners through writePayload, with the caller choosing the room and whether a NAL unit
// starts.
constexpr uint32_t kAdtsHeaderLen = 7;
constexpr uint8_t kAvcFuA = 28;
constexpr uint8_t kHevcFragment = 49;
constexpr uint32_t kAvcFuHeaderLen = 2;
constexpr uint32_t kHevcFuHeaderLen = 3;
constexpr uint32_t kJpegMainHeaderLen = 8;
constexpr uint32_t kMpeg4ExtensionLen = 2;

enum : uint32_t {
    kVideoMpeg2 = 2,
    kVideoMpeg4 = 16,
    kVideoH264 = 27,
    kVideoH265 = 36,
    kVideoSvac = 128,
    kVideoMjpeg = 177,
    kAudioMpeg1 = 3,
    kAudioMpeg2 = 4,
    kAudioAac = 15,
    kAudioNibbleA = 154,
    kAudioNibbleB = 155,
};

// Decides for which types unitPayload removes a start code and asks for a NAL header.
bool carriesNalUnits(uint32_t videoStreamType)
{
    return videoStreamType == kVideoH264 || videoStreamType == kVideoSvac || videoStreamType == kVideoH265;
}

/* The scan data of a whole JPEG file: everything behind its first start-of-scan segment. */
UnitView jpegScan(Bytes data)
{
    // Written as i + 1 < size because size - 1 would wrap for empty data.
    for (size_t i = 0; i + 1 < data.size(); ++i) {
        if (data[i] != 0xFF || data[i + 1] != 0xDA) {
            continue;
        }
        // The segment's length field must be present and the segment must end inside the data.
        if (i + 4 > data.size()) {
            return {UnitStatus::NoScan, {}};
        }
        // The length field counts its own two bytes, so it is added to the position right behind
        // the marker: a marker at 2 with length 12 puts the scan at 4 + 12 = 16.
        const size_t scanStart = i + 2 + be16At(data, i + 2);
        // A segment that ends exactly at the end of the data passes and gives an empty payload
        // with status Ok.
        if (scanStart > data.size()) {
            return {UnitStatus::NoScan, {}};
        }
        return {UnitStatus::Ok, data.subspan(scanStart)};
    }
    return {UnitStatus::NoScan, {}};
}

/* Audio types 154 and 155: the marker follows bits 3..6 of the unit's first byte and the
 * audio state flag. */
bool nibbleAudioMarker(RTPPACK_HANDLE& h, uint8_t firstByte)
{
    // The top bit is dropped: 0x48 gives 9, 0x58 gives 11.
    const uint32_t v = (firstByte >> 3) & 0x0F;
    const uint32_t limit = h.audioStreamType == kAudioNibbleA ? 8 : 9;
    bool marker = false;
    // The flag is used up by the first low value, so the low values after it get no marker until
    // the flag is set again.
    if (v < limit && h.audioState != 0) {
        marker = true;
        h.audioState = 0;
    }
    // Type 154 sets the flag for 9 to 11, type 155 only for 9. The remaining values, such as 8 for
    // type 154, change nothing.
    if (h.audioStreamType == kAudioNibbleA ? (v >= 9 && v <= 11) : v == 9) {
        h.audioState = 1;
    }
    return marker;
}

// Cuts the next slice of at most room bytes and moves packed behind it, so 1000 bytes with room
// 488 come out as 488, 488 and 24. packed must not exceed the unit's size. Header fields that need
// the old position have to be read before the call.
Bytes take(RTPPACK_HANDLE& h, Bytes unit, uint32_t room)
{
    const size_t count = std::min<size_t>(unit.size() - h.packed, room);
    const Bytes part = unit.subspan(h.packed, count);
    h.packed += static_cast<uint32_t>(count);
    return part;
}

// room leaves out the header bytes added here, so they come on top of maxPacket: MPEG audio with
// maxPacket 500 gives full packets of 504 bytes.
void planAudio(RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame, Bytes unit, uint32_t room, PacketPlan& plan)
{
    const bool first = h.packed == 0;
    plan.payloadType = h.audioPayloadType;
    switch (h.audioStreamType) {
    case kAudioNibbleA:
    case kAudioNibbleB:
        plan.addPrefix({static_cast<uint8_t>(frame.audioNibble << 4)});
        break;
    case kAudioAac: {
        // AU-header section: 16 bits of header length, then the 13-bit AU size and index 0.
        const auto size = static_cast<uint32_t>(unit.size());
        // 293 bytes give 293 >> 5 = 0x09 and (293 & 31) << 3 = 0x28. The size is that of the whole
        // unit, in every fragment too, and 13 bits hold at most 8191.
        plan.addPrefix({0x00, 0x10, static_cast<uint8_t>(size >> 5), static_cast<uint8_t>((size & 0x1F) << 3)});
        break;
    }
    case kAudioMpeg1:
    case kAudioMpeg2:
        // Built before take moves packed, so it holds the offset of this packet's first byte; 488
        // becomes 01 E8.
        plan.addPrefix({0x00, 0x00, static_cast<uint8_t>(h.packed >> 8), static_cast<uint8_t>(h.packed)});
        break;
    default:
        break;
    }
    plan.body = take(h, unit, room);
    if (h.audioStreamType == kAudioNibbleA || h.audioStreamType == kAudioNibbleB) {
        // Only the first packet of a unit consults the state. Later ones stop at first, so they
        // neither carry the marker nor change the flag.
        plan.marker = first && !unit.empty() && nibbleAudioMarker(h, unit[0]);
    } else {
        plan.marker = frame.frameEnd != 0 && h.packed == unit.size();
    }
}

/* RFC 2250 video-specific header. */
void planMpeg2Video(RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame, Bytes unit, uint32_t room, PacketPlan& plan)
{
    const bool first = h.packed == 0;
    // Taken before the header is built, because the end bit needs the new position. The whole room
    // goes to data, and the four header bytes come on top: maxPacket 600 gives packets of 604.
    plan.body = take(h, unit, room);
    const bool last = h.packed == unit.size();
    const uint32_t tr = frame.temporalReference & 0x3FF;
    const uint32_t sequenceHeader = first && frame.unitStart != 0 && frame.withInfo != 0 ? 1 : 0;
    const uint32_t begin = first && frame.unitStart != 0 ? 1 : 0;
    const uint32_t end = last && frame.unitEnd != 0 ? 1 : 0;
    const uint32_t pictureType = frame.frameType == RTPPACK_FRAME_VIDEO_I ? 1 : 2;
    plan.addPrefix({static_cast<uint8_t>(tr >> 8), static_cast<uint8_t>(tr),
                    static_cast<uint8_t>((sequenceHeader << 5) | (begin << 4) | (end << 3) | pictureType),
                    static_cast<uint8_t>(frame.withInfo != 0 ? 0x00 : 0x0F)});
}

} // namespace

// In planMediaPacket this decides both whether the extension is added and whether H.264 and SVAC
// units are wrapped. Four non-zero values are not enough: the fifth must be exactly 1.
bool secureInForce(const RTPPACK_HANDLE& h)
{
    return h.infoEnabled != 0 && h.secure[0] != 0 && h.secure[1] != 0 && h.secure[2] != 0 && h.secure[3] != 0 &&
           h.secure[4] == 1;
}

uint32_t paddingFor(const RTPPACK_HANDLE& h, uint32_t length)
{
    // A length of 13 needs 3 bytes, a length of 16 none.
    return h.padToWord != 0 && length % 4 != 0 ? 4 - length % 4 : 0;
}

UnitView unitPayload(const RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame)
{
    // A null pointer gives an empty view, whatever dataLen says.
    const Bytes data(frame.data, frame.data != nullptr ? frame.dataLen : 0);
    if (frame.frameType == RTPPACK_FRAME_PRIVATE) {
        return {UnitStatus::Ok, data};
    }
    if (frame.frameType == RTPPACK_FRAME_AUDIO) {
        if (h.audioStreamType != kAudioAac) {
            return {UnitStatus::Ok, data};
        }
        // The header is removed by length alone. Exactly 7 bytes pass and leave an empty payload.
        if (data.size() < kAdtsHeaderLen) {
            return {UnitStatus::TooShort, {}};
        }
        return {UnitStatus::Ok, data.subspan(kAdtsHeaderLen)};
    }
    if (h.videoStreamType == kVideoMjpeg && frame.stripJpegHeaders != 0) {
        return jpegScan(data);
    }
    if (!carriesNalUnits(h.videoStreamType)) {
        return {UnitStatus::Ok, data};
    }
    Bytes nal = data;
    // At most one start code is removed. Data without one is kept whole, as in a later piece of a
    // NAL unit.
    if (hasPrefix(data, 0, {0x00, 0x00, 0x00, 0x01})) {
        nal = data.subspan(4);
    } else if (hasPrefix(data, 0, {0x00, 0x00, 0x01})) {
        nal = data.subspan(3);
    }
    const size_t headerLen = h.videoStreamType == kVideoH265 ? 2 : 1;
    // The planners read the header bytes without a check of their own, so a starting piece must
    // hold them: two for H.265, one otherwise. A continuing piece may be shorter.
    if (frame.unitStart != 0 && nal.size() < headerLen) {
        return {UnitStatus::TooShort, {}};
    }
    return {UnitStatus::Ok, nal};
}

// Sends a NAL unit whole if it fits and ends in this piece, otherwise as FU-A fragments. The
// header byte is kept in nalHeader0 because later fragments, also those from a later piece, no
// longer have it in their data. room must be larger than the two FU bytes.
void planAvcPayload(RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame, Bytes unit, uint32_t room, bool startsNal,
                    bool wrapped, PacketPlan& plan)
{
    if (startsNal) {
        // The wrapped form sends the whole NAL unit, its own header included, behind
        // wrapNalHeader.
        const uint8_t header = wrapped ? frame.wrapNalHeader : unit[0];
        h.nalHeader0 = header;
        // The wrapping header costs one byte: with room 100, a wrapped unit of 100 bytes is
        // already split.
        const size_t singleLen = unit.size() + (wrapped ? 1 : 0);
        if (singleLen <= room && frame.unitEnd != 0) {
            if (wrapped) {
                plan.addPrefix({header});
            }
            plan.body = take(h, unit, static_cast<uint32_t>(unit.size()));
            return;
        }
        // Header 0x65 becomes 7C 85. No end bit is needed here: a unit that ends in this piece was
        // longer than the room, so bytes are left over.
        plan.addPrefix({static_cast<uint8_t>((header & 0xE0) | kAvcFuA), static_cast<uint8_t>(0x80 | (header & 0x1F))});
        if (!wrapped) {
            h.packed += 1; // the NAL header travels in the FU bytes
        }
        plan.body = take(h, unit, room - kAvcFuHeaderLen);
        return;
    }
    const auto header = static_cast<uint8_t>(h.nalHeader0);
    const size_t rest = unit.size() - h.packed;
    // Reaching the end of the piece is not enough; without unitEnd the next piece goes on with the
    // same NAL unit.
    const bool end = rest <= room - kAvcFuHeaderLen && frame.unitEnd != 0;
    // The mask 0x60 clears the header's top bit, which the first fragment keeps with 0xE0.
    plan.addPrefix(
        {static_cast<uint8_t>((header & 0x60) | kAvcFuA), static_cast<uint8_t>((header & 0x1F) | (end ? 0x40 : 0x00))});
    plan.body = take(h, unit, room - kAvcFuHeaderLen);
}

void planHevcPayload(RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame, Bytes unit, uint32_t room, bool startsNal,
                     PacketPlan& plan)
{
    // Both header bytes are kept in the handle, since each fragment's payload header is built from
    // them.
    if (startsNal) {
        h.nalHeader0 = unit[0];
        h.nalHeader1 = unit[1];
        if (unit.size() <= room && frame.unitEnd != 0) {
            plan.body = take(h, unit, static_cast<uint32_t>(unit.size()));
            return;
        }
    }
    const auto header0 = static_cast<uint8_t>(h.nalHeader0);
    // The type sits in bits 1 to 6: 0x26 gives 19 (0x13), so the FU headers are 0x93 first, 0x13
    // between and 0x53 last.
    const uint8_t type = (header0 >> 1) & 0x3F;
    uint8_t fuHeader = type;
    if (startsNal) {
        fuHeader |= 0x80;
        h.packed += 2; // the NAL header is rebuilt from the payload header and the FU header
    } else {
        const size_t rest = unit.size() - h.packed;
        if (rest <= room - kHevcFuHeaderLen && frame.unitEnd != 0) {
            fuHeader |= 0x40;
        }
    }
    // Only the type field is replaced, by 49; the bits outside it and the second byte stay: 0x26
    // 0x01 becomes 0x62 0x01.
    plan.addPrefix(
        {static_cast<uint8_t>((header0 & 0x81) | (kHevcFragment << 1)), static_cast<uint8_t>(h.nalHeader1), fuHeader});
    plan.body = take(h, unit, room - kHevcFuHeaderLen);
}

PacketPlan planMediaPacket(RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& frame, Bytes unit)
{
    PacketPlan plan;
    plan.extension = secureInForce(h);
    // extension must be set before this line. The plan has no prefix or body yet, so 1400 leaves
    // 1388 bytes, or 1376 with the 12-byte extension.
    const uint32_t room = h.maxPacket - plan.rtpLength();
    if (frame.frameType == RTPPACK_FRAME_AUDIO) {
        planAudio(h, frame, unit, room, plan);
        return plan;
    }
    plan.payloadType = h.videoPayloadType;
    const bool startsUnit = h.packed == 0 && frame.unitStart != 0;
    switch (h.videoStreamType) {
    case kVideoH264:
    case kVideoSvac:
        planAvcPayload(h, frame, unit, room, startsUnit, plan.extension, plan);
        break;
    case kVideoH265:
        planHevcPayload(h, frame, unit, room, startsUnit, plan);
        break;
    case kVideoMpeg2:
        planMpeg2Video(h, frame, unit, room, plan);
        break;
    case kVideoMpeg4:
        // Only the first packet of a unit carries the two extra bytes, and these are taken out of
        // the room.
        if (plan.extension && startsUnit) {
            plan.addPrefix({frame.wrapNalHeader, frame.mpeg4Ext2});
            plan.body = take(h, unit, room - kMpeg4ExtensionLen);
        } else {
            plan.body = take(h, unit, room);
        }
        break;
    case kVideoMjpeg: {
        uint8_t header[kJpegMainHeaderLen];
        std::memcpy(header, frame.jpegHeader, sizeof(header));
        // The 24-bit offset replaces whatever jpegHeader holds in these bytes, and is written
        // before take moves packed. With maxPacket 400 each packet takes 380 bytes, so the second
        // one has 00 01 7C.
        header[1] = static_cast<uint8_t>(h.packed >> 16);
        header[2] = static_cast<uint8_t>(h.packed >> 8);
        header[3] = static_cast<uint8_t>(h.packed);
        plan.addPrefix(header, sizeof(header));
        plan.body = take(h, unit, room - kJpegMainHeaderLen);
        break;
    }
    default:
        plan.body = take(h, unit, room);
        break;
    }
    // A piece that leaves its NAL unit open gets no marker, even if frameEnd is set.
    plan.marker = h.packed == unit.size() && frame.frameEnd != 0 && frame.unitEnd != 0;
    return plan;
}

} // namespace streamdemux::rtppack

using namespace streamdemux;
using namespace streamdemux::rtppack;

namespace {

/* The payload writers: plan the next H.26x payload and copy it to place. A writer that
 * starts a NAL unit needs the unit's first bytes (minUnit of them) still unpacked. */
template <typename Planner>
uint32_t writePayload(uint8_t* place, uint32_t room, uint32_t fuHeaderLen, RTPPACK_HANDLE* handle,
                      RTPPACK_FRAME_PARAM* frame, bool starts, size_t minUnit, Planner planner)
{
    // room must exceed the FU header because the planners subtract it without a check.
    if (place == nullptr || handle == nullptr || frame == nullptr || room <= fuHeaderLen) {
        return 0;
    }
    const UnitView unit = unitPayload(*handle, *frame);
    if (unit.status != UnitStatus::Ok || handle->packed >= unit.bytes.size() ||
        (starts && (handle->packed != 0 || unit.bytes.size() < minUnit))) {
        return 0;
    }
    PacketPlan plan;
    planner(*handle, *frame, unit.bytes, plan);
    std::memcpy(place, plan.prefix.data(), plan.prefixLen);
    // The body can be empty: a one-byte H.264 piece without unitEnd is used up by the FU bytes.
    if (!plan.body.empty()) {
        std::memcpy(place + plan.prefixLen, plan.body.data(), plan.body.size());
    }
    return plan.prefixLen + static_cast<uint32_t>(plan.body.size());
}

} // namespace

extern "C" {

uint32_t RTPPACK_start_new_nalu_h264(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame)
{
    return writePayload(place, room, kAvcFuHeaderLen, handle, frame, true, 1,
                        [room](RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& f, Bytes u, PacketPlan& p) {
                            planAvcPayload(h, f, u, room, true, false, p);
                        });
}

uint32_t RTPPACK_start_new_nalu_h264_encrypt(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle,
                                             RTPPACK_FRAME_PARAM* frame)
{
    return writePayload(place, room, kAvcFuHeaderLen, handle, frame, true, 1,
                        [room](RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& f, Bytes u, PacketPlan& p) {
                            planAvcPayload(h, f, u, room, true, true, p);
                        });
}

// Needs an earlier start call on the same handle, since the FU bytes come from the nalHeader0 it
// stored.
uint32_t RTPPACK_continue_fragment_nalu_h264(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle,
                                             RTPPACK_FRAME_PARAM* frame)
{
    return writePayload(place, room, kAvcFuHeaderLen, handle, frame, false, 0,
                        [room](RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& f, Bytes u, PacketPlan& p) {
                            planAvcPayload(h, f, u, room, false, false, p);
                        });
}

uint32_t RTPPACK_start_new_nalu_h265(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle, RTPPACK_FRAME_PARAM* frame)
{
    return writePayload(place, room, kHevcFuHeaderLen, handle, frame, true, 2,
                        [room](RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& f, Bytes u, PacketPlan& p) {
                            planHevcPayload(h, f, u, room, true, p);
                        });
}

// Depends on the two header bytes that the start call stored in the handle.
uint32_t RTPPACK_continue_fragment_nalu_h265(uint8_t* place, uint32_t room, RTPPACK_HANDLE* handle,
                                             RTPPACK_FRAME_PARAM* frame)
{
    return writePayload(place, room, kHevcFuHeaderLen, handle, frame, false, 0,
                        [room](RTPPACK_HANDLE& h, const RTPPACK_FRAME_PARAM& f, Bytes u, PacketPlan& p) {
                            planHevcPayload(h, f, u, room, false, p);
                        });
}

} // extern "C"
