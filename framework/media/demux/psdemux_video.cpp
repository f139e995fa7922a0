/* Frame classification of video PES payloads: H.264 NAL types and slice types, SVAC
 * frame classes, MPEG-4 VOP coding types and the recorder's own formats. */
#include "psdemux_video.h"

#include <cstdio>

#include "demux_ids.h"
#include "es_parsers.h"

namespace streamdemux {
namespace {

// Turns the first bytes of a video payload into a frame type and a new-frame flag in ctx.frame.
// classifyVideoPayload picks one classifier by stream type, or decides from PES header bits alone
// for the formats whose payload is not parsed. Fields that a classifier does not set keep the
// values held from earlier packets. The new-frame flag is only raised here, except for an SVAC
// payload that does not open like a start code, which clears it.
constexpr uint32_t kStreamH264 = PS_STREAM_TYPE_H264;
constexpr uint32_t kStreamSvac = PS_STREAM_TYPE_SVAC;
constexpr uint32_t kStreamMpeg4 = PS_STREAM_TYPE_MPEG4_VIDEO;
constexpr uint32_t kStreamOwnVideo = PS_STREAM_TYPE_OWN_VIDEO;
constexpr uint32_t kStreamH265 = PS_STREAM_TYPE_H265;
constexpr uint32_t kStreamOwnMjpeg = PS_STREAM_TYPE_OWN_MJPEG;

constexpr uint8_t kNalSlice = 1;
constexpr uint8_t kNalSei = 6;
constexpr uint8_t kNalAud = 9;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
// Same number as kNalSps, but SVAC holds the type in bits 2 to 5 of the unit's first byte, not in
// the low five.
constexpr uint8_t kSvacNalSequence = 7;
constexpr uint8_t kMpeg4Vop = 0xB6;

bool isFourByteStartCode(Bytes b, size_t i)
{
    return hasPrefix(b, i, {0x00, 0x00, 0x00, 0x01});
}

/* Scans the payload's units (behind 4- or 3-byte start codes: encoders write the short form
 * after an access-unit delimiter); the first slice or sequence parameter set decides, an IDR
 * slice or picture parameter set marks a key frame. */
void classifyH264(PSDEMUX_FRAME_INFO& frame, Bytes payload)
{
    // Only a payload that opens with the long start code is scanned; other payloads, such as the
    // middle of a picture, leave the frame as it was.
    if (!isFourByteStartCode(payload, 0)) {
        return;
    }
    // The bound keeps payload[i + 3] readable. A long code matches one byte in: for 00 00 00 01 67
    // the match is at i = 1, and 0x67 & 0x1F gives 7, a sequence parameter set.
    for (size_t i = 0; i + 4 <= payload.size(); ++i) {
        if (!hasPrefix(payload, i, {0x00, 0x00, 0x01})) {
            continue;
        }
        const uint8_t nalType = payload[i + 3] & 0x1F;
        if (nalType == kNalSlice) {
            const Bytes slice = payload.subspan(i + 4);
            frame.frameType =
                static_cast<uint32_t>(DSP_get_h264_slice_type_avc(slice.data(), static_cast<int32_t>(slice.size())));
            frame.newFrame = 1;
            return;
        }
        if (nalType == kNalSps) {
            frame.frameType = PSDEMUX_FRAME_I;
            frame.newFrame = 1;
            return;
        }
        // Sets the type but not newFrame, so the scan can go on to a slice or sequence parameter
        // set.
        if (nalType == kNalIdr || nalType == kNalPps) {
            frame.frameType = PSDEMUX_FRAME_I;
        }
        if (nalType == kNalAud || nalType == kNalSei) {
            continue; // units in front of a picture say nothing of its type
        }
        // A set flag here dates from before this call, because the branches above that raise it
        // return at once.
        if (frame.newFrame != 0) {
            return;
        }
    }
}

/* SVAC: the payload handed over starts at its first start code. */
void classifySvac(PSDEMUX_FRAME_INFO& frame, PesPacket& pes)
{
    const Bytes payload = pes.bytes.subspan(pes.payloadOff, pes.payloadLen);
    if (payload.size() < 3 || payload[0] != 0 || payload[1] != 0 || payload[2] > 1) {
        frame.newFrame = 0;
        return;
    }
    // Five bytes must remain so that the byte behind a four-byte code can be read. Only the first
    // start code found is looked at; if there is none, neither frame nor pes changes.
    for (size_t i = 0; i + 5 <= payload.size(); ++i) {
        size_t codeLen = 0;
        if (hasPrefix(payload, i, {0x00, 0x00, 0x01})) {
            codeLen = 3;
        } else if (isFourByteStartCode(payload, i)) {
            codeLen = 4;
        } else {
            continue;
        }
        const Bytes unit = payload.subspan(i);
        int32_t svacClass = 0;
        const int32_t ret = DSP_SVAC_GetFrameType(unit.data(), static_cast<int32_t>(unit.size()), &svacClass);
        // A failure is only logged; classification goes on with whatever svacClass holds, which is
        // 0 if the parser did not write it.
        if (ret != 0) {
            std::printf("======ret %d frameType %d  pes_payload_len %d =======\n", ret, svacClass,
                        static_cast<int>(payload.size()));
        }
        const uint8_t nalType = (payload[i + codeLen] >> 2) & 0x0F;
        if (nalType == kSvacNalSequence) {
            frame.frameType = PSDEMUX_FRAME_I;
            frame.newFrame = 1;
        } else {
            // newFrame stays as held: only a sequence unit raises it.
            frame.frameType = svacClass == 2 ? PSDEMUX_FRAME_B : PSDEMUX_FRAME_P;
        }
        // Both fields move by the same amount, so the payload's end stays put. For 00 00 00 00 01
        // and more, the code matches at i = 1 and one zero byte is dropped.
        pes.payloadOff += i;
        pes.payloadLen -= i;
        return;
    }
}

void classifyMpeg4(PSDEMUX_FRAME_INFO& frame, Bytes payload)
{
    const auto vop = findStartCode(payload, kMpeg4Vop);
    if (!vop) {
        return;
    }
    // The coding type is the top two bits behind the start code: 0x50 >> 6 is 1, a P frame. Type 3
    // returns with type and flag untouched.
    switch (payload[*vop + 4] >> 6) {
    case 0:
        frame.frameType = PSDEMUX_FRAME_I;
        break;
    case 1:
        frame.frameType = PSDEMUX_FRAME_P;
        break;
    case 2:
        frame.frameType = PSDEMUX_FRAME_B;
        break;
    default:
        return;
    }
    frame.newFrame = 1;
}

} // namespace

// Needs pes.bytes to hold the whole PES header, since bytes 6 and 8 + headerDataLen are read by
// index.
void classifyVideoPayload(PSDEMUX_CONTEXT& ctx, PesPacket& pes)
{
    PSDEMUX_FRAME_INFO& frame = ctx.frame;
    const bool descriptors = ctx.streamInfo.basicAccepted != 0;
    const uint32_t streamType = ctx.streamInfo.video.streamType;
    const Bytes payload = pes.bytes.subspan(pes.payloadOff, pes.payloadLen);
    // Header data starts at byte 9, so with a length of 5 its last byte is 13; with a length of 0
    // this is byte 8, the length field itself.
    const uint8_t lastHeaderByte = pes.bytes[8 + pes.headerDataLen];

    // Once basic stream information has been accepted, H.264 and SVAC payloads are not parsed and
    // the held frame values stay.
    if (streamType == kStreamH264 && !descriptors) {
        classifyH264(frame, payload);
    } else if (streamType == kStreamSvac && !descriptors) {
        classifySvac(frame, pes);
    } else if (streamType == kStreamMpeg4) {
        classifyMpeg4(frame, payload);
    } else if (streamType == kStreamOwnVideo) {
        if ((pes.bytes[6] & 0x08) == 0) { // PES_priority clear
            frame.frameType = PSDEMUX_FRAME_B;
        }
        if (pes.hasPts) {
            frame.newFrame = 1;
        }
    } else if (streamType == kStreamH265) {
        // The payload is not parsed for H.265: a PTS marks the new frame and frameType is left
        // alone.
        if (pes.hasPts) {
            frame.newFrame = 1;
        }
    } else if (streamType == kStreamOwnMjpeg && descriptors) {
        if ((lastHeaderByte & 0x02) == 0) {
            frame.newFrame = 1;
        }
    }
}

} // namespace streamdemux
