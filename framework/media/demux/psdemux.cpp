/* MPEG-2 program-stream demultiplexer: pack headers, program stream maps and PES packets
 * of one contiguous input block, one frame callback per elementary PES packet. */
#include "psdemux.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "demux_bytes.h"
#include "demux_ids.h"
#include "demux_log.h"
#include "ps_descriptors.h"
#include "psdemux_video.h"

namespace streamdemux {
namespace {

// The three default ids are written to the context by PSDEMUX_Create_dsp and hold until a map
// names other streams. The pack, end and map ids are fixed.
constexpr uint8_t kPackId = PS_ID_PACK;
constexpr uint8_t kProgramEndId = PS_ID_PROGRAM_END;
constexpr uint8_t kMapId = PS_ID_MAP;
constexpr uint16_t kDefaultVideoId = PS_ID_VIDEO;
constexpr uint16_t kDefaultAudioId = PS_ID_AUDIO;
constexpr uint32_t kDefaultPrivateId = PS_ID_PRIVATE;

constexpr size_t kPackHeaderLen = 14;
constexpr size_t kPackMinBytes = 22; // a pack header with the largest stuffing, plus one
constexpr size_t kPesFixedHeaderLen = 9;
constexpr size_t kPrivateHeaderLen = 12;

/* Below these many bytes an input is offered again whole (in sync / after a sync loss). */
constexpr size_t kMinInSync = 8;
constexpr size_t kMinLostSync = 19;

/* How the walk over one packet ends. */
struct Step {
    // Advance alone keeps mainLoop going. NeedMore ends the call with success, Resync with the
    // sync-lost code and Fail with the code carried in the step.
    enum Kind { Advance, NeedMore, Resync, Fail } kind;
    size_t length = 0; // Advance: bytes to step over
    uint32_t code = 0; // Fail: the result to return
};

// Callers pass at least 4 bytes and no more than the input still holds. That makes mainLoop
// terminate and keeps pos_ inside the block.
Step advance(size_t length)
{
    return {Step::Advance, length, 0};
}
Step needMore()
{
    return {Step::NeedMore, 0, 0};
}
Step resync()
{
    return {Step::Resync, 0, 0};
}
Step fail(uint32_t code)
{
    return {Step::Fail, 0, code};
}

bool isVideoStreamType(uint8_t t)
{
    switch (t) {
    case PS_STREAM_TYPE_MPEG1_VIDEO:
    case PS_STREAM_TYPE_MPEG2_VIDEO:
    case PS_STREAM_TYPE_MPEG4_VIDEO:
    case PS_STREAM_TYPE_H264:
    case PS_STREAM_TYPE_H265:
    case PS_STREAM_TYPE_SVAC:
    case PS_STREAM_TYPE_OWN_VIDEO:
    case PS_STREAM_TYPE_OWN_MJPEG:
        return true;
    default:
        return false;
    }
}

// Both ranges include their ends, so 0x93 and 0xA3 are audio. parseMap asks for video first, so a
// type accepted by both tests would count as video.
bool isAudioStreamType(uint8_t t)
{
    return t == PS_STREAM_TYPE_MPEG1_AUDIO || t == PS_STREAM_TYPE_MPEG2_AUDIO || t == PS_STREAM_TYPE_AAC ||
           (t >= PS_STREAM_TYPE_G711A && t <= 0x93) || t == 0x96 || (t >= 0x98 && t <= 0xA3);
}

/* The 33-bit time stamp of a PES header (marker bits ignored), halved to 45 kHz. */
uint32_t readPts45k(Bytes b, size_t off)
{
    // The bytes 21 00 01 01 91, for example, give (1 << 7) + 72 = 200 at 90 kHz, which is 100
    // after halving. Five bytes are read from off; parseElementary makes sure beforehand that the
    // header data has room for them.
    const uint64_t pts = (uint64_t{(b[off] >> 1) & 0x07u} << 30) | (uint64_t{b[off + 1]} << 22) |
                         (static_cast<uint64_t>(b[off + 2] >> 1) << 15) | (uint64_t{b[off + 3]} << 7) |
                         (b[off + 4] >> 1);
    // Halving fits the 33-bit value into 32 bits and drops its lowest bit, so 200 and 201 both
    // come out as 100.
    return static_cast<uint32_t>(pts >> 1);
}

/* The descriptor area length when every length of the map stays inside the map: the
 * program_stream_info area with the elementary_stream_map_length after it, and each
 * elementary stream entry with its descriptors. */
std::optional<size_t> checkMapLayout(Bytes map)
{
    // The 12 bytes are start code and length (6), two flag bytes, the program_stream_info length
    // (2) and the elementary_stream_map_length (2). A smaller map cannot hold the fields read
    // below.
    if (map.size() < 12) {
        return std::nullopt;
    }
    const size_t infoLen = be16At(map, 8);
    if (12 + infoLen > map.size()) {
        return std::nullopt;
    }
    const size_t lastEntry = map.size() - 5; // program_stream_map_length + 1
    // The last 4 bytes are the CRC, so an entry has to begin before them. A 24-byte map with two
    // bare entries has lastEntry 19: entries at 12 and 16, then off is 20 and the walk ends. The
    // elementary_stream_map_length itself is not consulted.
    for (size_t off = infoLen + 12; off <= lastEntry;) {
        const size_t entryInfoLen = be16At(map, off + 2);
        if (off + 4 + entryInfoLen > map.size()) {
            return std::nullopt;
        }
        off += 4 + entryInfoLen;
    }
    return infoLen;
}

// Walks one input block and lives for one PSDEMUX_Process_dsp call. Whatever must survive between
// calls is in the context: the stream ids, the map count, the last time stamp, the sync state and
// the frame record. That record also holds the frame type set by the last pack header, map or
// packet, and a later packet inherits it. The parse functions return a Step and leave pos_ alone,
// because parseElementary derives its output pointers from it.
class PsParser {
public:
    PsParser(PSDEMUX_CONTEXT& ctx, PSDEMUX_INPUT& input, std::span<uint8_t> ps, bool rtp)
        : ctx_(ctx), frame_(ctx.frame), input_(input), ps_(ps), rtp_(rtp)
    {
    }

    uint32_t run();

private:
    size_t remaining() const { return ps_.size() - pos_; }
    Bytes here() const { return Bytes(ps_).subspan(pos_); }

    // Ends the call early with the last count bytes of the input to be offered again. It is used
    // before the packet walk starts and adds no RTP slot.
    uint32_t keep(size_t count)
    {
        input_.unconsumed = static_cast<uint32_t>(count);
        return VEZ_DEMUX_LIB_S_OK;
    }
    uint32_t mainLoop();
    uint32_t offerAgain();
    uint32_t loseSync();

    Step parsePacket();
    Step parsePack(Bytes pack);
    Step parseMap(Bytes map);
    Step parseElementary(Bytes pkt, uint8_t id);
    void clearPacketFlags();

    PSDEMUX_CONTEXT& ctx_;
    PSDEMUX_FRAME_INFO& frame_;
    PSDEMUX_INPUT& input_;
    // Borrowed from the caller and writable, since the frame record hands out non-const pointers
    // into it.
    std::span<uint8_t> ps_;
    bool rtp_;
    size_t pos_ = 0;
};

// Chooses where the walk starts. The map search comes first and the pack search continues from the
// position it found, so a pack header already selected there is found again at offset 0.
uint32_t PsParser::run()
{
    input_.unconsumed = 0;
    const size_t n = ps_.size();
    if (n <= (ctx_.lostSync ? kMinLostSync : kMinInSync)) {
        return keep(n);
    }
    if (ctx_.psmCount == 0) {
        // Nothing is handed over before the first map; start at the pack header in front
        // of it when there is one at least 8 bytes before it.
        const auto map = findStartCode(ps_, kMapId);
        if (!map) {
            // Four bytes are kept so that a start code split between two inputs is whole in the
            // next one.
            return keep(4);
        }
        pos_ = *map;
        if (*map >= 8) {
            if (const auto pack = findStartCodeBackwards(ps_, kPackId, *map - 8)) {
                pos_ = *pack;
            }
        }
    }
    if (ctx_.lostSync) {
        const auto pack = findStartCode(here(), kPackId);
        if (!pack) {
            return keep(4);
        }
        pos_ += *pack;
        ctx_.lostSync = 0;
    }
    return mainLoop();
}

// Running out of input is also reported as NeedMore, so a normal call ends through offerAgain,
// with a rest of zero bytes if the last packet ended the block.
uint32_t PsParser::mainLoop()
{
    for (;;) {
        const Step step = parsePacket();
        switch (step.kind) {
        case Step::Advance:
            pos_ += step.length;
            break;
        case Step::NeedMore:
            return offerAgain();
        case Step::Resync:
            return loseSync();
        case Step::Fail:
            // pos_ still points at the packet that failed, so that packet is part of what is
            // reported as unconsumed.
            input_.unconsumed = static_cast<uint32_t>(remaining());
            return step.code;
        }
    }
}

/* The rest of the input, from the packet that could not be finished, is offered again. In
 * RTP mode a 12-byte slot for the next packet's RTP header is counted in front of it. */
uint32_t PsParser::offerAgain()
{
    const size_t n = remaining();
    input_.unconsumed = static_cast<uint32_t>(n);
    if (rtp_ && n != 0) {
        input_.unconsumed += PSDEMUX_RTP_HEADER_LEN;
        // The length grows by the same 12 bytes as unconsumed, so length minus unconsumed still
        // gives the offset of the first waiting byte.
        input_.length += PSDEMUX_RTP_HEADER_LEN;
    }
    return VEZ_DEMUX_LIB_S_OK;
}

/* Skips the broken start and resumes at the next pack header, or 4 bytes before the end. */
uint32_t PsParser::loseSync()
{
    const size_t before = remaining();
    ctx_.lostSync = 1;
    // Stepping over 4 bytes keeps the search from finding the start code of a rejected pack header
    // again. parsePacket returns Resync only with more than 8 bytes left, so this cannot pass the
    // end.
    pos_ += 4;
    const size_t n = remaining();
    if (const auto pack = findStartCode(here(), kPackId)) {
        // With a pack header in hand the next call can start in sync, although this call still
        // reports the loss. The map count is untouched, so no new map is needed.
        input_.unconsumed = static_cast<uint32_t>(n - *pack);
        ctx_.lostSync = 0;
    } else {
        input_.unconsumed = static_cast<uint32_t>(std::min<size_t>(before, 4));
    }
    return VEZ_PSDEMUX_LIB_E_SYNC_LOST;
}

// Pack header and end code are handled before the length is read, because they have no PES length
// field in bytes 4 and 5. The length limit is checked before waiting for more data, so an
// oversized length counts as damage.
Step PsParser::parsePacket()
{
    const Bytes p = here();
    if (p.size() <= kMinInSync) {
        return needMore();
    }
    if (!hasPrefix(p, 0, {0x00, 0x00, 0x01})) {
        demuxError("PSDEMUX_parse_PES_StartCode_Error!!buf=%x %x %x %x\n", p[0], p[1], p[2], p[3]);
        return resync();
    }
    const uint8_t id = p[3];
    if (id == kPackId) {
        return parsePack(p);
    }
    if (id == kProgramEndId) { // MPEG_program_end_code: a bare start code
        return advance(4);
    }
    // The length field counts what follows it; the 6 added bytes are the start code and the field
    // itself.
    const size_t len = be16At(p, 4) + 6;
    if (len > PSDEMUX_MAX_PES_PACKET_LEN) {
        demuxError("PSDEMUX_parse_PES: pes_len =%d>MAX_PES_PACKET_LEN!!\n", static_cast<int>(len));
        return resync();
    }
    // A video packet cut short (a stream cut in a picture and continued by another) ends
    // where the next pack header begins inside it: video never holds a pack start code.
    if (id == ctx_.videoId && len > kPesFixedHeaderLen) {
        // The search covers only bytes that are both declared and present. At least 9 bytes are
        // there at this point, so the subspan is valid. This runs before the wait below, otherwise
        // a cut packet would hold up the pack that follows it.
        const Bytes declared = p.first(std::min(len, p.size()));
        if (const auto pack = findStartCode(declared.subspan(kPesFixedHeaderLen), kPackId)) {
            const size_t cutLen = kPesFixedHeaderLen + *pack;
            demuxError("PSDEMUX_parse_PES: video packet cut at %d of %d bytes by a pack header\n",
                       static_cast<int>(cutLen), static_cast<int>(len));
            return parseElementary(p.first(cutLen), id);
        }
    }
    if (len > p.size()) {
        return needMore();
    }
    const Bytes pkt = p.first(len);
    if (id == ctx_.videoId || id == ctx_.audioId || id == ctx_.privateId) {
        return parseElementary(pkt, id);
    }
    if (id == kMapId) {
        return parseMap(pkt);
    }
    return advance(len); // system header, padding and other streams
}

Step PsParser::parsePack(Bytes p)
{
    // The minimum covers the 14 fixed bytes, up to 7 stuffing bytes and the stuffing fields read
    // up to byte 19.
    if (p.size() < kPackMinBytes) {
        return needMore();
    }
    if ((p[4] >> 6) != 0x01) { // an MPEG-1 pack header
        return resync();
    }
    // The 33-bit base is split around marker bits into 3, 2 + 8 + 5 and 2 + 8 + 5 bits, highest
    // first. The clock extension is not read.
    const uint64_t scrBase = (uint64_t{(p[4] >> 3) & 0x07u} << 30) | (uint64_t{p[4] & 0x03u} << 28) |
                             (uint64_t{p[5]} << 20) | (static_cast<uint64_t>(p[6] >> 3) << 15) |
                             (uint64_t{p[6] & 0x03u} << 13) | (uint64_t{p[7]} << 5) | (p[8] >> 3);
    frame_.frameType = PSDEMUX_FRAME_P;
    frame_.scr = static_cast<uint32_t>(scrBase >> 1);
    // Keeps the bit lost by halving, so scr * 2 + psFlag is the full base.
    ctx_.streamInfo.psFlag = static_cast<uint32_t>(scrBase & 1);
    frame_.scrambling = 0;
    frame_.dataLen = 0;
    frame_.extFlag = 0;
    frame_.extPtr = nullptr;
    const size_t stuffing = p[13] & 0x07;
    if (stuffing == 6) {
        // The recorder's packs carry the frame number in their stuffing.
        ctx_.streamInfo.video.frameNumber = be32At(p, 16);
        // The high half comes from header bytes 11 and 12, the low half from the first two
        // stuffing bytes.
        ctx_.streamInfo.video.day = (be16At(p, 11) << 16) | be16At(p, 14);
    }
    return advance(kPackHeaderLen + stuffing);
}

// The layout is checked before any state changes, so a map with broken lengths leaves the ids and
// the map count as they were.
Step PsParser::parseMap(Bytes map)
{
    const auto infoLen = checkMapLayout(map);
    if (!infoLen) {
        demuxError("PSDEMUX_parse_PSM: map lengths run past the map (%u bytes)\n", static_cast<unsigned>(map.size()));
        return resync();
    }
    PSDEMUX_STREAM_INFO& info = ctx_.streamInfo;
    ctx_.streamFlags = 0;
    // The program area is parsed before the entries because it can set basicAccepted, which
    // decides whether entry descriptors are read.
    if (*infoLen != 0 &&
        VEZDSC_parse_descriptor_area_dsp(map.data() + 10, static_cast<uint32_t>(*infoLen), 0, &info) < 0) {
        return fail(VEZ_PSDEMUX_LIB_E_DESCRIPTOR);
    }
    const size_t lastEntry = map.size() - 5;
    // Repeats the walk of checkMapLayout and relies on its bounds, so the two loops must stay in
    // step. If several entries are of one kind, the last one sets the id.
    for (size_t off = *infoLen + 12; off <= lastEntry;) {
        const uint8_t streamType = map[off];
        const uint8_t streamId = map[off + 1];
        const size_t entryInfoLen = be16At(map, off + 2);
        if (info.basicAccepted != 0 && entryInfoLen != 0 &&
            VEZDSC_parse_descriptor_area_dsp(map.data() + off + 4, static_cast<uint32_t>(entryInfoLen), 0, &info) < 0) {
            return fail(VEZ_PSDEMUX_LIB_E_DESCRIPTOR);
        }
        if (isVideoStreamType(streamType)) {
            ctx_.streamFlags |= PSDEMUX_STREAM_VIDEO;
            info.video.streamType = streamType;
            ctx_.videoId =
                (streamType == PS_STREAM_TYPE_SVAC && streamId == PS_ID_SVAC_ALIAS) ? kDefaultVideoId : streamId;
        } else if (isAudioStreamType(streamType)) {
            ctx_.streamFlags |= PSDEMUX_STREAM_AUDIO;
            info.audio.streamType = streamType;
            ctx_.audioId = streamId;
        } else if (streamType == kDefaultPrivateId) {
            ctx_.streamFlags |= PSDEMUX_STREAM_PRIVATE;
            info.privateStreamType = kDefaultPrivateId;
            ctx_.privateId = streamId;
        }
        off += 4 + entryInfoLen;
    }
    // Zero means that no map has been seen, so a wrapping counter goes on at 1.
    if (++ctx_.psmCount == 0) {
        ctx_.psmCount = 1;
    }
    frame_.frameType = PSDEMUX_FRAME_I;
    frame_.newFrame = 1;
    return advance(map.size());
}

// Clears what belongs to a single packet. pts and frameType stay, so a packet without a time stamp
// carries the previous one.
void PsParser::clearPacketFlags()
{
    frame_.newFrame = 0;
    frame_.frameEnd = 0;
    frame_.unitEnd = 0;
    frame_.extFlag = 0;
    frame_.scrambling = 0;
}

// Checks the PES header, fills the frame record, settles type and payload range, then calls back.
// pkt must start at pos_, since base is computed from there.
Step PsParser::parseElementary(Bytes pkt, uint8_t id)
{
    const size_t len = pkt.size();
    if (len < kPesFixedHeaderLen) { // no room for its own header: nothing to deliver
        return advance(len);
    }
    const uint8_t flags = pkt[6];
    if ((flags & 0x80) == 0) {
        demuxError("PSDEMUX_parse_elementary_PES error: buf[6]=%x\n", flags);
        return resync();
    }
    const size_t pesLen = len - 6;
    const size_t headerDataLen = pkt[8];
    // The 3 bytes are the two flag bytes and the header length byte. Without this test the payload
    // length below would wrap around.
    if (pesLen < headerDataLen + 3) {
        return resync();
    }
    if (pesLen == headerDataLen + 3) {
        return advance(len); // no payload
    }
    const bool hasPts = (pkt[7] >> 6) != 0;
    if (hasPts && headerDataLen < 5) { // the header cannot hold the time stamp it announces
        return resync();
    }
    // The type tested is the held one, not that of this packet, whose payload has not been looked
    // at yet.
    if (ctx_.skipP != 0 && frame_.frameType <= 2) {
        return advance(len);
    }

    const bool descriptors = ctx_.streamInfo.basicAccepted != 0;
    const uint32_t lastPtsBefore = ctx_.lastPts;
    uint8_t* const base = ps_.data() + pos_;
    clearPacketFlags();
    if (hasPts) {
        frame_.pts = readPts45k(pkt, 9);
        if (descriptors) {
            frame_.newFrame = 1;
        } else {
            // lastPts is shared by the streams, so an audio packet with the time stamp of the
            // video before it does not start a frame.
            frame_.newFrame = frame_.pts != ctx_.lastPts ? 1 : 0;
            ctx_.lastPts = frame_.pts;
        }
    }
    frame_.scrambling = (flags >> 4) & 0x03;
    if (descriptors) {
        // The last header byte carries the unit and frame end marks of the recorder.
        const uint8_t marks = pkt[8 + headerDataLen];
        // Marks are active when clear: 0xFE ends a unit, 0xFA ends unit and frame, 0xFF ends
        // neither.
        if ((marks & 0x01) == 0) {
            frame_.unitEnd = 1;
            if ((marks & 0x04) == 0) {
                frame_.frameEnd = 1;
            }
        }
        // The extension byte follows the 5 time stamp bytes at offset 9, or takes their place.
        const size_t extOff = hasPts ? 14 : 9;
        if ((pkt[extOff] & 0x80) != 0) {
            frame_.extFlag = 1;
            frame_.extPtr = base + extOff + 1;
        }
    }

    PesPacket pes{pkt, headerDataLen, hasPts, kPesFixedHeaderLen + headerDataLen,
                  len - kPesFixedHeaderLen - headerDataLen};
    // The whole payload is measured, before any private header is taken off it. A payload of
    // exactly maxFrame bytes passes.
    if (pes.payloadLen > ctx_.maxFrame) {
        demuxError("VEZ_PSDEMUX_LIB_E_MEM_OVER data_len %d pes_payload_len %d max_frame_size %d \n",
                   static_cast<int>(frame_.dataLen), static_cast<int>(pes.payloadLen), static_cast<int>(ctx_.maxFrame));
        return fail(VEZ_PSDEMUX_LIB_E_MEM_OVER);
    }

    if (id == ctx_.audioId) {
        frame_.frameType = PSDEMUX_FRAME_AUDIO;
    } else if (id == ctx_.privateId) {
        if (pes.payloadLen < kPrivateHeaderLen) { // too short for the private fields
            clearPacketFlags();
            return advance(len);
        }
        const Bytes priv = pkt.subspan(pes.payloadOff, kPrivateHeaderLen);
        frame_.frameType = PSDEMUX_FRAME_PRIVATE;
        frame_.privType = be16At(priv, 0);
        frame_.privLen = be16At(priv, 4);
        frame_.privValue = (be16At(priv, 7) << 16) | be16At(priv, 10);
        // For types 3 and 5 the 12 private bytes are taken off; other types are delivered with
        // them.
        if (frame_.privType == 3 || frame_.privType == 5) {
            pes.payloadOff += kPrivateHeaderLen;
            pes.payloadLen -= kPrivateHeaderLen;
            if (pes.payloadLen == 0) {
                clearPacketFlags();
                return advance(len);
            }
        }
    } else {
        // This can move the payload start, so the data pointer is taken from pes afterwards.
        classifyVideoPayload(ctx_, pes);
    }

    frame_.data = base + pes.payloadOff;
    frame_.dataLen = static_cast<uint32_t>(pes.payloadLen);
    if (ctx_.callback != nullptr) {
        // The callback refuses a packet by setting dataLen to 0. The data pointer leads into the
        // caller's input block, not to a copy.
        ctx_.callback(&frame_);
    }
    clearPacketFlags();
    // Stored after the callback, so a delivery carries the value left by the packet before it.
    frame_.streamFlagsSeen = ctx_.streamFlags;
    if (frame_.dataLen == 0) {
        // Refused: the packet is the first one offered on the next call, and is then seen
        // as the start of a frame again.
        ctx_.lastPts = lastPtsBefore;
        return needMore();
    }
    frame_.dataLen = 0;
    return advance(len);
}

void initStreamInfo(PSDEMUX_STREAM_INFO& info)
{
    std::memset(&info, 0, sizeof(info));
    info.video.year = 2000;
    info.video.month = 1;
    info.video.day = 1;
    info.video.frameInterval = 3600;
    info.audio.sampleRate = 16000;
    info.audio.bitRate = 16000;
    info.date.year = 2000;
    info.date.month = 1;
    info.date.day = 1;
}

} // namespace
} // namespace streamdemux

using namespace streamdemux;

extern "C" uint32_t PSDEMUX_GetMemSize_dsp(PSDEMUX_CREATE_PARAM* param)
{
    if (param == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    param->memSize = sizeof(PSDEMUX_CONTEXT);
    return VEZ_DEMUX_LIB_S_OK;
}

// Builds the context inside the caller's buffer and returns that buffer as the handle, so it has
// to outlive the handle. On an error the handle is not written.
extern "C" uint32_t PSDEMUX_Create_dsp(PSDEMUX_CREATE_PARAM* param, void** handle)
{
    if (param == nullptr || handle == nullptr || param->buffer == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    if (param->memSize < sizeof(PSDEMUX_CONTEXT)) {
        return VEZ_PSDEMUX_LIB_E_MEM_OVER;
    }
    auto* ctx = static_cast<PSDEMUX_CONTEXT*>(param->buffer);
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->mode = param->mode;
    ctx->maxFrame = param->maxFrame;
    ctx->callback = param->callback;
    ctx->videoId = kDefaultVideoId;
    ctx->audioId = kDefaultAudioId;
    ctx->privateId = kDefaultPrivateId;
    ctx->frame.channel = param->channel;
    ctx->frame.userWord = param->userWord;
    ctx->frame.frameType = PSDEMUX_FRAME_B;
    ctx->frame.newFrame = 1;
    // Points into the same context, so the context must not be copied to another address.
    ctx->frame.streamInfo = &ctx->streamInfo;
    initStreamInfo(ctx->streamInfo);
    *handle = ctx;
    return VEZ_DEMUX_LIB_S_OK;
}

// Makes the next call wait for a map again. The stream ids, the sync state and the other stream
// information stay.
extern "C" uint32_t PSDEMUX_Reset_dsp(void* handle)
{
    if (handle == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    auto* ctx = static_cast<PSDEMUX_CONTEXT*>(handle);
    ctx->lastPts = 0;
    ctx->psmCount = 0;
    ctx->streamInfo.basicAccepted = 0;
    return VEZ_DEMUX_LIB_S_OK;
}

extern "C" uint32_t PSDEMUX_Process_dsp(PSDEMUX_INPUT* input, void* handle)
{
    if (input == nullptr || handle == nullptr || input->data == nullptr) {
        return VEZ_DEMUX_LIB_E_PARA_NULL;
    }
    auto* ctx = static_cast<PSDEMUX_CONTEXT*>(handle);
    const bool rtp = ctx->mode == PSDEMUX_MODE_RTP;
    std::span<uint8_t> all(input->data, input->length);
    if (rtp) {
        if (all.size() <= PSDEMUX_RTP_HEADER_LEN) {
            // Nothing follows the RTP header; the input record is left untouched.
            return 0;
        }
        all = all.subspan(PSDEMUX_RTP_HEADER_LEN);
    }
    PsParser parser(*ctx, *input, all, rtp);
    return parser.run();
}
