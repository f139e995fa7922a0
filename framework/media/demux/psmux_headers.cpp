/* Header writers of the program-stream muxer: pack header, system header, program stream
 * map and PES header, and the private header carried in every private packet. */
#include <cstring>

#include "psmux.h"

#include "demux_ids.h"

namespace {

constexpr uint8_t kPackId = PS_ID_PACK;
constexpr uint8_t kSystemHeaderId = PS_ID_SYSTEM_HEADER;
constexpr uint8_t kMapId = PS_ID_MAP;
// The nine bytes are the start code (4), PES_packet_length (2), two flag bytes and
// PES_header_data_length (1). The PTS and the stuffing follow them.
constexpr uint32_t kPesFixedLen = 9;
constexpr uint32_t kPtsLen = 5;
/* need = bytes left + this + the PTS: the fixed header and two stuffing bytes. */
constexpr uint32_t kPesMinOverhead = 11;

// Returns the position after the four bytes, so writePack and writeSystemHeader can index their
// fields from there. The map and PES writers ignore the result and use offsets from the start of
// the packet.
uint8_t* putStartCode(uint8_t* p, uint8_t id)
{
    p[0] = 0x00;
    p[1] = 0x00;
    p[2] = 0x01;
    p[3] = id;
    return p + 4;
}

// Keeps the low 16 bits, so a length passed here must stay below 65536.
void putBe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

/* A pack header with 6 stuffing bytes: FF FF and the last four given. */
uint32_t writePack(uint8_t* buf, uint32_t muxRate, uint32_t scr, uint32_t stuffingWord)
{
    // SCR arrives in 45 kHz ticks. Doubling can need 33 bits, hence the 64-bit type: 0x9ABCDEF1
    // becomes 0x13579BDE2.
    const uint64_t base = uint64_t{scr} * 2; // SCR base at 90 kHz; SCR_extension 0
    // The rate field counts units of 50 bytes per second. Adding 1 keeps it above zero and never
    // below the true rate: 500000 gives 10001.
    const uint32_t rate = muxRate / 50 + 1;
    uint8_t* p = putStartCode(buf, kPackId);
    // The 33-bit base is split as 3, 15 and 15 bits with a marker bit (0x04) after each group.
    // This byte holds bits 32 to 30 and 29 to 28, and 0x40 is the '01' prefix.
    p[0] = static_cast<uint8_t>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
    p[1] = static_cast<uint8_t>(base >> 20);
    p[2] = static_cast<uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    p[3] = static_cast<uint8_t>(base >> 5);
    p[4] = static_cast<uint8_t>(((base << 3) & 0xF8) | 0x04);
    p[5] = 0x01;
    p[6] = static_cast<uint8_t>(rate >> 14);
    p[7] = static_cast<uint8_t>(rate >> 6);
    p[8] = static_cast<uint8_t>(((rate << 2) & 0xFC) | 0x03);
    p[9] = 0xFE; // pack_stuffing_length 6
    p[10] = 0xFF;
    p[11] = 0xFF;
    putBe32(p + 12, stuffingWord);
    return PSMUX_PACK_HEADER_LEN;
}

uint32_t writeSystemHeader(uint8_t* buf, uint32_t muxRate)
{
    const uint32_t rateBound = muxRate / 50 + 1;
    uint8_t* p = putStartCode(buf, kSystemHeaderId);
    // The length field counts what follows it, so the start code and the field itself (6 bytes)
    // are left out.
    putBe16(p, PSMUX_SYSTEM_HEADER_LEN - 6);
    // rate_bound has 22 bits between two marker bits. 10001 is written as 80 4E 23.
    p[2] = static_cast<uint8_t>(0x80 | ((rateBound >> 15) & 0x7F));
    p[3] = static_cast<uint8_t>(rateBound >> 7);
    p[4] = static_cast<uint8_t>(((rateBound << 1) & 0xFE) | 0x01);
    p[5] = 0x04; // audio_bound 1, fixed and CSPS flags 0
    p[6] = 0xE1; // both lock flags, marker, video_bound 1
    p[7] = 0x7F; // packet_rate_restriction 0
    // Stream entries: id, '11', P-STD_buffer_bound_scale, P-STD_buffer_size_bound.
    const uint8_t entries[12] = {PS_ID_VIDEO,   0xE0, 0x80, PS_ID_AUDIO, 0xC0, 0x08,
                                 PS_ID_PRIVATE, 0xE0, 0x80, 0xBF,        0xE0, 0x80};
    // The same four streams are listed in every system header, whatever the handle's streamFlags
    // say. E0 80 means 128 units of 1024 bytes, C0 08 means 8 units of 128 bytes.
    std::memcpy(p + 8, entries, sizeof(entries));
    return PSMUX_SYSTEM_HEADER_LEN;
}

// Inverse of this layout: bits 32 to 30, 29 to 15 and 14 to 0, each group closed by a marker bit.
// The 0x20 prefix says that a PTS stands without a DTS.
void writePts(uint8_t* p, uint32_t pts45k)
{
    const uint64_t v = uint64_t{pts45k} * 2;
    p[0] = static_cast<uint8_t>(0x20 | ((v >> 29) & 0x0E) | 0x01);
    p[1] = static_cast<uint8_t>(v >> 22);
    p[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 0x01);
    p[3] = static_cast<uint8_t>(v >> 7);
    p[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 0x01);
}

/* Stuffing that makes a packet of need bytes (counted with two stuffing bytes) a multiple
 * of 4 long. */
uint32_t stuffingFor(uint32_t need)
{
    // The result lies between 2 and 5. A 10-byte payload with PTS has need 26, remainder 2, so 4
    // stuffing bytes make the packet 26 - 2 + 4 = 28 long.
    return need % 4 == 0 ? 2 : 6 - need % 4;
}

} // namespace

// Writes the pack header alone. The frame number goes into the stuffing here whether or not
// privateMarks is set, unlike in PSMUX_fill_PSH_Global_systemhead.
extern "C" uint32_t PSMUX_fill_PSH_dsp(uint8_t* buf, uint32_t muxRate, uint32_t scr, uint32_t frameNumber)
{
    return writePack(buf, muxRate, scr, frameNumber);
}

extern "C" uint32_t PSMUX_fill_PSH_Global_systemhead(uint8_t* buf, const PSMUX_FRAME_PARAM* frame,
                                                     const PSMUX_HANDLE* handle)
{
    const uint32_t stuffingWord = handle->privateMarks != 0 ? frame->frameNumber : 0xFFFFFFFFu;
    uint32_t len = writePack(buf, handle->muxRate, frame->scr, stuffingWord);
    // A system header accompanies a map unless packMode is 1, which asks for the pack header
    // alone.
    if (frame->withMap != 0 && frame->packMode != 1) {
        len += writeSystemHeader(buf + len, handle->muxRate);
    }
    return len;
}

// Builds the map front to back and fills in each length once the bytes it counts are written. No
// buffer size is passed, so the caller has to make sure of the room beforehand. Each call uses up
// one map version.
extern "C" uint32_t PSMUX_fill_PSM_dsp(uint8_t* buf, PSMUX_HANDLE* handle, const PSMUX_FRAME_PARAM* frame)
{
    const uint32_t flags = handle->descriptorFlags;
    putStartCode(buf, kMapId);
    // The version field has 5 bits. The counter itself runs on and the mask wraps it, so after
    // version 31 comes 0. The 0xE0 sets current_next_indicator and the reserved bits.
    buf[6] = static_cast<uint8_t>(0xE0 | (handle->mapVersion & 0x1F));
    handle->mapVersion += 1;
    buf[7] = 0xFF;
    uint32_t off = 10;
    if ((flags & PSMUX_DESC_BASIC) != 0) {
        off += static_cast<uint32_t>(VZDSC_fill_basic_descriptor_dsp(buf + off, &frame->date, handle->basicInfo,
                                                                     frame->basicMark, frame->basicTrailer));
    }
    if ((flags & PSMUX_DESC_DEVICE) != 0) {
        std::memcpy(buf + off, handle->deviceDesc, sizeof(handle->deviceDesc));
        off += sizeof(handle->deviceDesc);
    }
    const uint8_t* e = frame->encrypt;
    // The encryption descriptor is written only if all four bytes are non-zero; a single zero
    // leaves it out even with the flag set.
    if ((flags & PSMUX_DESC_ENCRYPT) != 0 && e[0] != 0 && e[1] != 0 && e[2] != 0 && e[3] != 0) {
        off += static_cast<uint32_t>(VZDSC_fill_encrypt_descriptor_dsp(buf + off, e[0], e[1], e[2], e[3]));
    }
    putBe16(buf + 8, off - 10); // program_stream_info_length

    const uint32_t esMapLenAt = off;
    off += 2;
    // Leaves the two length bytes of the entry unwritten. The caller keeps the returned offset and
    // stores the length at that offset minus 2 after appending the descriptors.
    auto putEntry = [&](uint32_t streamType, uint32_t streamId) {
        buf[off] = static_cast<uint8_t>(streamType);
        buf[off + 1] = static_cast<uint8_t>(streamId);
        off += 4;
        return off; // where the entry's descriptors begin
    };
    auto append = [&](const uint8_t* desc, uint32_t len) {
        std::memcpy(buf + off, desc, len);
        off += len;
    };
    if ((handle->streamFlags & PSMUX_STREAM_VIDEO) != 0) {
        const uint32_t descAt = putEntry(handle->videoStreamType, handle->videoId);
        if ((flags & PSMUX_DESC_VIDEO) != 0) {
            append(handle->videoDesc, sizeof(handle->videoDesc));
        }
        if (handle->clipAlways != 0 || (flags & PSMUX_DESC_VIDEO_CLIP) != 0) {
            append(handle->clipDesc, sizeof(handle->clipDesc));
        }
        if ((flags & PSMUX_DESC_TIMING_HRD) != 0) {
            append(handle->timingDesc, sizeof(handle->timingDesc));
        }
        putBe16(buf + descAt - 2, off - descAt);
    }
    if ((handle->streamFlags & PSMUX_STREAM_AUDIO) != 0) {
        const uint32_t descAt = putEntry(handle->audioStreamType, handle->audioId);
        if ((flags & PSMUX_DESC_AUDIO) != 0) {
            append(handle->audioDesc, sizeof(handle->audioDesc));
        }
        putBe16(buf + descAt - 2, off - descAt);
    }
    if ((handle->streamFlags & PSMUX_STREAM_PRIVATE) != 0) {
        const uint32_t descAt = putEntry(handle->privateStreamType, handle->privateId);
        putBe16(buf + descAt - 2, 0);
    }
    putBe16(buf + esMapLenAt, off - esMapLenAt - 2); // elementary_stream_map_length
    // Counts from byte 6 to the end of the CRC: with off at 120 the map is 124 bytes long and the
    // field holds 118.
    putBe16(buf + 4, off + 4 - 6);                   // program_stream_map_length
    // The CRC covers everything before it, the lengths included, so it has to be computed after
    // the last of them is stored.
    putBe32(buf + off, PSMUX_mpeg2_crc_dsp(buf, off));
    return off + 4;
}

// Writes the header of the next packet and sets state->payloadLen to the bytes the caller must
// place after it. bytesLeft is read but not reduced here, so the caller has to take payloadLen off
// before the next call.
extern "C" uint32_t PSMUX_create_pes_header_dsp(uint8_t* buf, PSMUX_PES_STATE* state, const PSMUX_FRAME_PARAM* frame,
                                                const PSMUX_HANDLE* handle)
{
    const bool firstPacket = state->bytesLeft == state->frameLen;
    const bool withPts = state->ptsPending != 0;
    const uint32_t limit = handle->packetLimit;
    const uint32_t need = state->bytesLeft + kPesMinOverhead + (withPts ? kPtsLen : 0);
    uint8_t mark = (firstPacket && frame->unitStart != 0) ? 0xFD : 0xFF;
    uint32_t stuffing = 0;
    uint32_t headerDataLen = 0;
    if (need <= limit) { // the last packet of the frame
        // The two stuffing bytes are already in need, so a packet that exactly meets the limit
        // takes just those.
        stuffing = need == limit ? 2 : stuffingFor(need);
        headerDataLen = (withPts ? kPtsLen : 0) + stuffing;
        state->payloadLen = state->bytesLeft;
        if (frame->markEnable != 0) {
            mark &= static_cast<uint8_t>(~0x01u);
            if (frame->frameEnd != 0) {
                mark &= static_cast<uint8_t>(~0x04u);
            }
        }
    } else {
        // With a limit that is a multiple of 4, this leaves a multiple of 4 bytes for the later
        // packets. For 486 bytes with PTS and limit 500, need is 502, stuffing 4 and payload 482,
        // so 4 bytes remain.
        stuffing = stuffingFor(need);
        headerDataLen = (withPts ? kPtsLen : 0) + stuffing;
        state->payloadLen = limit - kPesFixedLen - headerDataLen;
    }

    putStartCode(buf, static_cast<uint8_t>(state->streamId));
    putBe16(buf + 4, headerDataLen + state->payloadLen + 3);
    // The alignment flag follows bit 1 of mark, so it is set on the first packet of a unit even
    // when privateMarks is 0 and the mark itself is not written.
    buf[6] = static_cast<uint8_t>(0x80 | ((frame->encrypt[0] & 0x03) << 4) | (frame->frameType != 0 ? 0x08 : 0) |
                                  ((mark & 0x02) == 0 ? 0x04 : 0));
    buf[7] = withPts ? 0x80 : 0x00;
    buf[8] = static_cast<uint8_t>(headerDataLen);
    uint32_t off = kPesFixedLen;
    if (withPts) {
        writePts(buf + off, frame->pts);
        off += kPtsLen;
        // Cleared once used, so the following packets of the frame go without a PTS.
        state->ptsPending = 0;
    }
    std::memset(buf + off, 0xFF, stuffing);
    off += stuffing;
    if (handle->privateMarks != 0) {
        // The mark replaces the last stuffing byte. There are at least two of them, so it never
        // overwrites the PTS, and the header length already counts it.
        buf[off - 1] = mark;
    }
    return off;
}

// Updates the handle's copy of the private header for the current packet. It needs the payloadLen
// set by PSMUX_create_pes_header_dsp and a bytesLeft not yet reduced, so it belongs between that
// call and the step to the next packet.
extern "C" uint32_t PSMUX_PrivHead_Modify(PSMUX_HANDLE* handle, PSMUX_PES_STATE* state)
{
    uint8_t* header = handle->privateHeader;
    const bool firstPacket = state->bytesLeft == state->frameLen;
    // The unit is the private header and the data this packet carries; in the first packet
    // the header is part of the payload already.
    const uint32_t unitLen = firstPacket ? state->payloadLen : PSMUX_PRIVATE_HEADER_LEN + state->payloadLen;
    // The length is in 4-byte words and leaves out the first four bytes: a unit of 192 bytes is
    // written as 47. A remainder is dropped.
    putBe16(header + 2, (unitLen - 4) / 4);
    if (firstPacket) {
        header[7] = static_cast<uint8_t>(state->frameLen / handle->packetLimit + 1);
        header[8] = 0;
    } else {
        // The packet counter restarts at 0 with each frame and wraps after 255.
        header[8] = static_cast<uint8_t>(header[8] + 1);
    }
    return VEZ_DEMUX_LIB_S_OK;
}
