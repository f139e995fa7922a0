// Frame grouping for program streams: the demultiplexer's frame callback. Video pieces are
// collected into one group per frame at the decode buffer's pre-write index, out of the
// reader's sight, and published when the group is complete or the next frame begins; audio
// frames and private data become groups of their own.
#include <cstring>
#include <optional>
#include <vector>

#include "decode_audio_stock.h"
#include "decode_buffer.h"
#include "decode_drops.h"
#include "decode_media.h"
#include "byte_cursor.h"
#include "decode_ps_grouping.h"
#include "decode_sample_format.h"
#include "demux_ids.h"
#include "es_parsers.h"
#include "vezlog.h"

namespace decode::psgroup {
namespace {

constexpr uint32_t kRoomMargin = 428;
constexpr uint32_t kMaxPieceLen = 0x10000;
constexpr uint64_t kMaxGroupData = 0x400000;

constexpr uint16_t kMjpegDefaultWidth = 1920;
constexpr uint16_t kMjpegDefaultHeight = 1080;

} // namespace

uint32_t codecOf(uint32_t streamType)
{
    switch (streamType) {
    case PS_STREAM_TYPE_H264:
        return kCodecH264;
    case PS_STREAM_TYPE_OWN_VIDEO:
        return kCodecOwn;
    case PS_STREAM_TYPE_MPEG4_VIDEO:
        return kCodecMpeg4;
    case PS_STREAM_TYPE_MPEG2_VIDEO:
        return kCodecMpeg2;
    case PS_STREAM_TYPE_OWN_MJPEG:
        return kCodecMjpeg;
    case PS_STREAM_TYPE_SVAC:
        return kCodecSvac;
    case PS_STREAM_TYPE_H265:
        return kCodecH265;
    default:
        return 0;
    }
}

// The descriptor date packed as program-stream groups carry it (a month of 32 days, a year
// of 420), modulo 2^32.
uint32_t packedDate(const PSDEMUX_DESC_DATE& d)
{
    return d.second + 60u * d.minute + 3600u * d.hour + 86400u * d.day + 2764800u * d.month +
           36288000u * (d.year - 1970u);
}

namespace {

enum class Room {
    Enough,
    Later, // the groups that wait for the reader hold it
    Never, // the record is larger than the buffer can hold
};

// The video frame being collected, which fills the buffer with nothing before it for the reader,
// can grow no more and would hold the room for ever: it is given up (its frames dropped and
// told), and its bytes leave the pre-write area. False when no frame is being collected.
bool giveUpFullFrame(AI_DECODE_CHAN_CTRL& ch)
{
    if (!isOpen(ch.curGroup) || ch.prewriteIdx == ch.writeIdx)
        return false;
    giveUpVideoGroup(ch, "its frame filled the decode buffer");
    return true;
}

// Room for the record in the decode buffer. Only this task reads the buffer, so waiting here
// would bring none: when the groups waiting for the reader hold the room, the record is
// refused, and the demultiplexer offers it again once the reader has handed them to the
// decoder (meanwhile the input ring holds the stream, and the host waits). Bytes too few for a
// group, which the reader does not read, make no room later; a frame being collected that holds
// the room itself is given up.
Room roomFor(AI_DECODE_CHAN_CTRL& ch, uint32_t dataLen)
{
    const auto fits = [&] { return emptyBufLen(ch) >= static_cast<uint64_t>(dataLen) + kRoomMargin; };
    if (fits())
        return Room::Enough;
    if (groupsWaitForReader(ch))
        return Room::Later;
    return giveUpFullFrame(ch) && fits() ? Room::Enough : Room::Never;
}

void decodeStep(AI_DECODE_CHAN_CTRL& ch)
{
    (void)processDecBuf(ch);
}

} // namespace

// Audio that a frame callback held back is written before a new video frame begins.
void flushHeldAudio(AI_DECODE_CHAN_CTRL& ch)
{
    constexpr uint32_t kStockLimit = 1877;
    if (ch.audioStockLen == 0)
        return;
    if (ch.audioStockLen < kStockLimit) {
        (void)writeHeldAudio(ch);
    } else {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pDecOrg->audioStockLen=%d", ch.audioStockLen);
        ch.audioStockLen = 0;
    }
}

namespace {

// Where the first sequence parameter set among the units of a key frame begins (which may
// follow an access-unit delimiter or SEI): the offset of its 3-byte start code 00 00 01.
std::optional<size_t> firstSpsAt(std::span<const uint8_t> data)
{
    constexpr uint8_t kNalSps = 7;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == kNalSps)
            return i;
    }
    return std::nullopt;
}

} // namespace

double takeSpsOfH264(DEC_GROUP_HEAD& g, std::span<const uint8_t> data)
{
    // The reader takes the set behind a 4-byte start code.
    constexpr size_t kSpsBytes = 512;
    g.info.video.sps_found = 0;
    const std::optional<size_t> at = firstSpsAt(data);
    if (!at)
        return 0;
    std::vector<uint8_t> sps{0};
    const std::span<const uint8_t> rest = data.subspan(*at);
    sps.insert(sps.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(std::min(rest.size(), kSpsBytes)));
    takeH264SampleFormat(g.info.video, sps);
    VIDEO_INFO v{};
    if (DSP_seek_video_info_avc(sps.data(), static_cast<int32_t>(sps.size()), &v) != 1)
        return 0;
    g.info.video.width = v.width;
    g.info.video.height = v.height;
    g.info.video.crop_width = v.cropRight;
    g.info.video.crop_height = v.cropBottom;
    g.info.video.crop_flag = v.cropFlag;
    g.info.video.interlace = v.interlaced;
    g.info.video.ref_num = v.refFrames;
    g.info.video.sps_found = 1;
    return v.frameRate;
}

namespace {

void sizeKeyFrame(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& g, const PSDEMUX_STREAM_INFO& info,
                  std::span<const uint8_t> data)
{
    const PSDEMUX_VIDEO_DESC_INFO& video = info.video;
    auto& v = g.info.video;
    if (video.width != 0 && video.height != 0) {
        v.width = static_cast<uint16_t>(video.width);
        v.height = static_cast<uint16_t>(video.height);
        v.interlace = static_cast<uint16_t>(video.interlace);
        v.ref_num = static_cast<uint8_t>(video.refFrames);
    } else {
        v.width = 0;
        v.height = 0;
    }
    v.crop_flag = 0;
    v.crop_width = 0;
    v.crop_height = 0;
    switch (video.streamType) {
    case PS_STREAM_TYPE_H264:
        takeSpsOfH264(g, data);
        break;
    case PS_STREAM_TYPE_MPEG4_VIDEO: {
        VIDEO_INFO m{};
        if (DSP_seek_video_info_m4v(data.data(), static_cast<int32_t>(data.size()), &m) != 0) {
            v.width = m.width;
            v.height = m.height;
            v.interlace = m.interlaced;
            v.ref_num = 0;
        }
        break;
    }
    case PS_STREAM_TYPE_MPEG2_VIDEO:
        // Every sequence header in the piece sets the size; the last one counts.
        for (size_t i = 0; data.size() >= 8 && i + 8 <= data.size(); ++i) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) {
                // horizontal_size_value and vertical_size_value: 12 bits each.
                const uint32_t sizes = media::be24At(data, i + 4);
                v.width = static_cast<uint16_t>(sizes >> 12);
                v.height = static_cast<uint16_t>(sizes & 0xFFF);
            }
        }
        break;
    case PS_STREAM_TYPE_OWN_MJPEG: {
        if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
            JPEG_SIZE size{};
            (void)DSP_JPEGDEC_Get_Image_Size(data.data(), static_cast<int32_t>(data.size()), &size);
            v.width = size.width;
            v.height = size.height;
        }
        if (v.width == 0 || v.height == 0) {
            v.width = kMjpegDefaultWidth;
            v.height = kMjpegDefaultHeight;
        }
        v.interlace = 0;
        v.ref_num = 1;
        break;
    }
    case PS_STREAM_TYPE_OWN_VIDEO:
    case PS_STREAM_TYPE_H265:
    case PS_STREAM_TYPE_SVAC:
        break;
    default:
        v.width = static_cast<uint16_t>(ch.lastGroupWidth);
        v.height = static_cast<uint16_t>(ch.lastGroupHeight);
        v.interlace = static_cast<uint16_t>(video.interlace);
        v.ref_num = 1;
        break;
    }
}

void startNonKeyGroup(DEC_GROUP_HEAD& g, const PSDEMUX_FRAME_INFO& frame, const PSDEMUX_STREAM_INFO& info,
                      std::span<const uint8_t> data)
{
    switch (info.video.groupCode) {
    case 0:
        g.pic_mode = DEC_PIC_MODE_NONKEY_1;
        g.frame_count = DEC_GROUP_COUNT_BIAS + 1;
        break;
    case 1:
        g.pic_mode = DEC_PIC_MODE_NONKEY_2;
        g.frame_count = DEC_GROUP_COUNT_BIAS + 2;
        break;
    default:
        g.pic_mode = DEC_PIC_MODE_NONKEY_3;
        g.frame_count = DEC_GROUP_COUNT_BIAS + 3;
        break;
    }
    const bool referenceStart =
        startsWith4ByteCode(data) && data.size() >= 6 && (data[4] == 0x41 || (data[4] == 0x02 && data[5] == 0x02));
    if (!referenceStart)
        g.ref_flag = 0;
    else if (info.video.smartStream != 0)
        g.ref_flag = 1;
    const uint32_t now = millisecondsOf(frame.pts);
    g.time_ms += now - g.time_stamp;
    g.time_stamp = now;
    if (g.video_type == kCodecOwn)
        g.time_stamp = now - g.frame_interval * (g.frame_count - (DEC_GROUP_COUNT_BIAS + 1));
    if (g.video_type != kCodecSvac)
        g.svac_flag = 0;
}

void startKeyGroup(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& g, const PSDEMUX_FRAME_INFO& frame,
                   const PSDEMUX_STREAM_INFO& info, std::span<const uint8_t> data)
{
    g.video_type = codecOf(info.video.streamType);
    sizeKeyFrame(ch, g, info, data);
    g.pic_mode = DEC_PIC_MODE_KEY;
    g.frame_count = DEC_GROUP_COUNT_BIAS + 1;
    g.frame_interval = info.video.frameInterval / PS_CLOCK_TICKS_PER_MS;
    g.abs_time = packedDate(info.date);
    g.time_ms = info.date.millisecond;
    g.time_stamp = millisecondsOf(frame.pts);
    if (g.video_type != kCodecSvac)
        g.svac_flag = 0;
    ch.lastKeyFrameTime = g.time_stamp;
}

// A piece that begins a frame: the group before it is published and a new one opened at
// the write index. False when the piece itself is given up.
bool startGroup(AI_DECODE_CHAN_CTRL& ch, const VideoPiece& piece)
{
    DEC_GROUP_HEAD& g = ch.curGroup;
    if (closeVideoGroup(ch))
        ++ch.forceCloseCount;
    flushHeldAudio(ch);
    if (piece.info == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " Invalid param!!!");
    } else {
        if (piece.frame.frameType == PSDEMUX_FRAME_I)
            startKeyGroup(ch, g, piece.frame, *piece.info, piece.data);
        else
            startNonKeyGroup(g, piece.frame, *piece.info, piece.data);
        g.frame_num = piece.info->video.frameNumber + DEC_GROUP_COUNT_BIAS;
        g.valid = 1;
        g.stream_word = static_cast<uint16_t>(piece.info->video.day);
        g.scrambling = static_cast<uint16_t>(piece.frame.scrambling);
    }
    ch.prewriteIdx = ch.writeIdx;
    g.writeIdx = ch.writeIdx;
    decodeStep(ch);
    g.nalu_len[0] = 0;
    g.group_state = DEC_GROUP_STATE_OPEN;
    g.nalu_number = DEC_GROUP_COUNT_BIAS;
    if (piece.data.size() > kMaxPieceLen) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "PS error, data_len=%d", static_cast<uint32_t>(piece.data.size()));
        return false;
    }
    return true;
}

// A piece inside a frame must fit the group being collected.
bool acceptContinuation(uint32_t chan, const DEC_GROUP_HEAD& g, const VideoPiece& piece)
{
    const int units = static_cast<int>(g.nalu_number) - static_cast<int>(DEC_GROUP_COUNT_BIAS);
    const auto len = static_cast<uint32_t>(piece.data.size());
    if (len > kMaxPieceLen) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "PS error, data_len=%d", len);
        return false;
    }
    if (units > kMaxUnits - 1) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "PS error, naluNum=%d data_len %d ", units, len);
        return false;
    }
    if (piece.frame.newFrame == 0 && !isOpen(g)) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "chan %d found invalid ps packet", chan);
        return false;
    }
    return true;
}

void groupVideo(AI_DECODE_CHAN_CTRL& ch, PSDEMUX_FRAME_INFO& frame)
{
    if (groupsByAccessUnit(frame)) {
        groupAccessUnits(ch, frame);
        return;
    }
    const uint32_t chan = chanNumber(ch);
    DEC_GROUP_HEAD& g = ch.curGroup;
    const VideoPiece piece{frame, frame.streamInfo, {frame.data, frame.data != nullptr ? frame.dataLen : 0}};
    const bool starts = frame.newFrame != 0 && frame.frameType != PSDEMUX_FRAME_B;
    if (starts) {
        if (!startGroup(ch, piece))
            return;
    } else if (!acceptContinuation(chan, g, piece)) {
        return;
    }
    if (piece.info != nullptr && piece.info->video.smartStream == 1) {
        g.smart_flag = 1;
        g.privt_word = piece.info->psFlag;
    } else {
        g.smart_flag = 0;
    }

    const bool wasOpen = isOpen(g);
    const DEC_GROUP_HEAD before = g;
    Units units(g);
    const UnitOutcome outcome = formUnits(ch, piece, units);
    if (outcome.ignored) {
        g = before;
        return;
    }
    // Data never goes behind a group that is already published.
    if (!starts && !wasOpen) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "chan %d found invalid ps packet", chan);
        g = before;
        return;
    }
    if (units.count() == 0) {
        const auto byteAt = [&](size_t i) { return i < piece.data.size() ? piece.data[i] : 0; };
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan:%d isNew:%d,type:%d,num:%d,data:%d,%d,%d,%d", chan, frame.newFrame,
               frame.frameType, g.frame_num, byteAt(0), byteAt(1), byteAt(2), byteAt(3));
        g = before;
        return;
    }
    const bool tooLarge = units.totalLength() > kMaxGroupData && g.group_state != DEC_GROUP_STATE_COMPLETE;
    if (tooLarge)
        g.group_state = DEC_GROUP_STATE_DISCARDED;
    units.store();
    const std::span<const uint8_t> written = piece.data.subspan(std::min<size_t>(outcome.skip, piece.data.size()));
    // The header goes in with the group's first bytes, and is rewritten in place when the group
    // ends with this piece.
    const bool writeHeader = groupHeaderDue(ch) || !isOpen(g);
    uint32_t ret = 0;
    if (!written.empty())
        ret = copyDecData(ch, BufCursor::Prewrite, writeHeader ? 1 : 0, &g, written.data(),
                          static_cast<uint32_t>(written.size()));
    else if (writeHeader)
        ret = writeGroupInfo(ch, BufCursor::Prewrite, &g);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "!!!!!!!!!!!!!!!!!");
        // The same packet is offered again: the group is left as it was before it.
        g = before;
        frame.dataLen = 0;
        return;
    }
    if (tooLarge)
        receiveAndDrop(ch, g, "its frame is larger than a group holds");
    if (!isOpen(g))
        ch.writeIdx = ch.prewriteIdx;
}

} // namespace

bool groupHeaderDue(AI_DECODE_CHAN_CTRL& ch)
{
    if (ch.prewriteIdx != ch.writeIdx)
        return false;
    ch.curGroup.writeIdx = ch.writeIdx;
    return true;
}

void giveUpVideoGroup(AI_DECODE_CHAN_CTRL& ch, const char* reason)
{
    DEC_GROUP_HEAD& g = ch.curGroup;
    if (!isOpen(g))
        return;
    receiveAndDrop(ch, g, reason);
    g.group_state = DEC_GROUP_STATE_DISCARDED;
    ch.prewriteIdx = ch.writeIdx; // its bytes were never published
}

bool closeVideoGroup(AI_DECODE_CHAN_CTRL& ch)
{
    DEC_GROUP_HEAD& g = ch.curGroup;
    if (!hasUnits(g) || !isOpen(g))
        return false;
    g.group_state = DEC_GROUP_STATE_COMPLETE;
    (void)writeGroupInfo(ch, BufCursor::Prewrite, &g);
    ch.writeIdx = ch.prewriteIdx;
    return true;
}

} // namespace decode::psgroup

namespace decode {

void finishPsGroup(AI_DECODE_CHAN_CTRL& ch)
{
    psgroup::settleAccessUnit(ch);
    (void)psgroup::closeVideoGroup(ch);
}

} // namespace decode

using namespace decode;
using namespace decode::psgroup;

extern "C" int32_t DspAiPsFrameCallBack(PSDEMUX_FRAME_INFO* pFrame)
{
    if (pFrame == nullptr)
        return 0;
    const uint32_t chan = pFrame->channel;
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    const uint32_t type = pFrame->frameType;
    if (ch == nullptr) {
        if (type <= PSDEMUX_FRAME_I)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, " Invalid param!!!");
        else if (type == PSDEMUX_FRAME_AUDIO)
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "Invalid param ,chan %d frame %p", chan, static_cast<void*>(pFrame));
        return -1;
    }
    // Nothing more of the stream of a channel being closed is grouped for the decoder.
    if (type > PSDEMUX_FRAME_PRIVATE || closing(*ch))
        return 0;
    switch (roomFor(*ch, pFrame->dataLen)) {
    case Room::Enough:
        break;
    case Room::Later:
        pFrame->dataLen = 0;
        ch->bRecordRefused = 1;
        return 0;
    case Room::Never:
        // Every dropped record is told; the video frame it belonged to goes with it, counted.
        AI_LOG(VEZLOG_LEVEL_WARN, kSource,
               "chan %d decode buffer full with the frame being collected: a record of %d "
               "bytes (type %d) dropped",
               chan, pFrame->dataLen, type);
        if (type <= PSDEMUX_FRAME_I)
            giveUpVideoGroup(*ch, "the decode buffer cannot hold it whole");
        return 0;
    }
    const bool offered = pFrame->dataLen != 0;
    if (type <= PSDEMUX_FRAME_I)
        groupVideo(*ch, *pFrame);
    else if (type == PSDEMUX_FRAME_AUDIO)
        groupAudio(*ch, *pFrame);
    else
        groupPrivate(*ch, *pFrame);
    // A record the grouping could not write is offered again, as above.
    if (offered && pFrame->dataLen == 0)
        ch->bRecordRefused = 1;
    return 0;
}
