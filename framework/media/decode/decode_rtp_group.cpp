// The video group of an RTP channel: opening, closing, giving up and writing it piece by
// piece into the decode buffer, and the picture information it carries.
#include <algorithm>

#include "decode_audio_stock.h"
#include "decode_buffer.h"
#include "decode_drops.h"
#include "decode_rtp.h"
#include "vezlog.h"

namespace decode::rtp {
namespace {

constexpr uint32_t kDefaultIntervalMs = 40;
constexpr uint32_t kMinIntervalMs = 8;
constexpr uint32_t kMaxIntervalMs = 16000;
constexpr uint32_t kIntervalTolerance = 5;
constexpr uint32_t kTicksPerMs = 90;

// Bytes written behind a header that is still at its place in the decode buffer.
uint32_t bytesBehindHeader(const AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g)
{
    const uint64_t size = ch.decBuf.memSize;
    if (size == 0)
        return 0;
    const uint64_t end = (static_cast<uint64_t>(g.writeIdx) + DEC_GROUP_HEAD_SIZE) % size;
    return static_cast<uint32_t>((ch.writeIdx + size - end) % size);
}

// The reader steps over a discarded group to the next header, whatever its length; filler up
// to the next multiple of four also puts that header where a search in steps of four from the
// end of the discarded header looks.
void padDiscardedGroup(AI_DECODE_CHAN_CTRL& ch, const DEC_GROUP_HEAD& g)
{
    static constexpr uint8_t kFiller[4] = {};
    const uint32_t pad = (4 - bytesBehindHeader(ch, g) % 4) % 4;
    if (pad != 0)
        (void)writeData(ch, BufCursor::Write, kFiller, pad);
}

// A group still open in the decode buffer when the next one starts: finished with what it
// holds, so that the reader is never left waiting at it.
void closeByForce(RtpCall& c)
{
    DEC_GROUP_HEAD& g = c.g;
    if (!groupOpen(g) || !headerWritten(c.ch, g))
        return;
    if (!groupHasData(g)) {
        discardGroup(c);
        return;
    }
    g.group_state = DEC_GROUP_STATE_COMPLETE;
    countCurrentUnit(g);
    (void)writeGroupInfo(c.ch, BufCursor::Write, &g);
    ++c.ch.forceCloseCount;
}

void writeHeldAudioBeforeVideo(AI_DECODE_CHAN_CTRL& ch)
{
    const uint32_t chan = chanNumber(ch);
    DEC_GROUP_HEAD* audio = audioStockHead(ch);
    if (audio == nullptr || ch.audioStockLen == 0)
        return;
    if (ch.audioStockLen > kAudioStockCapacity) {
        AI_LOG(VEZLOG_LEVEL_WARN, kRtpLogSource, "chan %d RTPUnpack error: pOrgBufCtrl->audioStockLen=%d", chan,
               ch.audioStockLen);
        return;
    }
    if (currentAudioEntry(*audio) != 0)
        (void)closeAudioEntry(*audio);
    (void)writeHeldAudio(ch);
}

} // namespace

bool startsWith4ByteStartCode(Bytes b)
{
    return b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1;
}

bool startsWith3ByteStartCode(Bytes b)
{
    return b.size() >= 3 && b[0] == 0 && b[1] == 0 && b[2] == 1;
}

bool groupHasData(const DEC_GROUP_HEAD& g)
{
    const uint32_t units = std::min(unitIndex(g) + 1, DEC_GROUP_MAX_NALU);
    return std::any_of(g.nalu_len, g.nalu_len + units, [](uint32_t len) { return len != 0; });
}

void addToUnit(DEC_GROUP_HEAD& g, uint32_t len)
{
    if (unitIndex(g) < DEC_GROUP_MAX_NALU)
        g.nalu_len[unitIndex(g)] += len;
}

void startUnit(DEC_GROUP_HEAD& g)
{
    const uint32_t at = unitIndex(g);
    if (at + 1 >= DEC_GROUP_MAX_NALU || g.nalu_len[at] == 0)
        return; // the last unit takes the rest, start codes between them
    ++g.nalu_number;
    g.nalu_len[at + 1] = 0;
}

void countCurrentUnit(DEC_GROUP_HEAD& g)
{
    if (unitIndex(g) >= DEC_GROUP_MAX_NALU)
        return;
    ++g.nalu_number;
    if (unitIndex(g) < DEC_GROUP_MAX_NALU)
        g.nalu_len[unitIndex(g)] = 0;
}

void clearUnits(DEC_GROUP_HEAD& g)
{
    g.nalu_number = DEC_GROUP_COUNT_BIAS;
    std::fill(std::begin(g.nalu_len), std::end(g.nalu_len), 0u);
}

void discardGroup(RtpCall& c)
{
    DEC_GROUP_HEAD& g = c.g;
    if (headerWritten(c.ch, g) && g.group_state != DEC_GROUP_STATE_DISCARDED) {
        g.group_state = DEC_GROUP_STATE_DISCARDED;
        (void)writeGroupInfo(c.ch, BufCursor::Write, &g);
        padDiscardedGroup(c.ch, g);
        ++c.ch.forceCloseCount;
    }
    g.group_state = DEC_GROUP_STATE_DISCARDED;
}

bool writePiece(RtpCall& c, Bytes piece, bool complete)
{
    DEC_GROUP_HEAD& g = c.g;
    if (c.ch.rtpPicture.damaged != 0)
        return false;
    // One round of the unpacker brings many frames, the reader takes one a round: the frames
    // before this one go to the decoder first when the buffer has no room left for the piece.
    (void)makeRoom(c.ch, static_cast<uint32_t>(piece.size()));
    if (!groupOpen(g)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d)--Frm group err!!!end %#x", c.chan, g.group_state);
        c.f.is_new_frame = 1;
        return false;
    }
    uint32_t ret = 0;
    if (!piece.empty())
        ret = copyDecData(c.ch, BufCursor::Write, 1, &g, piece.data(), static_cast<uint32_t>(piece.size()));
    else if (headerWritten(c.ch, g) || groupHasData(g))
        ret = writeGroupInfo(c.ch, BufCursor::Write, &g);
    if (ret != 0) {
        // What the header counts must be in the buffer: a picture that lost a piece is dropped.
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "chan(%d) frame group lost a piece of %d bytes, ret %#x", c.chan,
               static_cast<uint32_t>(piece.size()), ret);
        damagePicture(c, "a piece of it could not be written");
        c.f.is_new_frame = 1;
        return false;
    }
    if (complete) {
        c.f.is_new_frame = 1;
        finishPicture(c);
    }
    return true;
}

std::optional<RtpCall> builderCall(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame)
{
    if (pGroup == nullptr || pFrame == nullptr || pFrame->data == nullptr || pFrame->dataLen > kMaxPiece) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, param %p, pGroup=%p", static_cast<void*>(pFrame),
               static_cast<void*>(pGroup));
        return std::nullopt;
    }
    AI_DECODE_CHAN_CTRL* ch = channelOf(*pFrame);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, chan %d", pFrame->chan);
        return std::nullopt;
    }
    return RtpCall{pFrame->chan, *ch, *pFrame, *pGroup};
}

} // namespace decode::rtp

using namespace decode;
using namespace decode::rtp;

extern "C" int32_t DspAiRtpStartNewGroup(DEC_GROUP_HEAD* pGroup, RTP_UNPACK_FRAME_INFO* pFrame)
{
    if (pGroup == nullptr || pFrame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "param error:%p", static_cast<void*>(pGroup));
        return -1;
    }
    AI_DECODE_CHAN_CTRL* ch = channelOf(*pFrame);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param, chan %d", pFrame->chan);
        return -1;
    }
    RtpCall c{pFrame->chan, *ch, *pFrame, *pGroup};
    closeByForce(c);
    writeHeldAudioBeforeVideo(*ch);

    DEC_GROUP_HEAD& g = *pGroup;
    clearUnits(g);
    g.writeIdx = ch->writeIdx;
    g.valid = 1;
    g.frame_num = pictureNumber(*ch, *pFrame);
    g.frame_count = DEC_GROUP_COUNT_BIAS + 1;
    g.group_state = DEC_GROUP_STATE_OPEN;
    g.decode_flags = 0;
    g.smart_flag = smartStreamFlag(*pFrame);
    return DspAiRtpUpdateFrmTime(pGroup, pFrame);
}

extern "C" int32_t DspAiRtpSetEsInfo(RTP_UNPACK_FRAME_INFO* pFrame, const VIDEO_INFO* pEsInfo, DEC_GROUP_HEAD* pGroup)
{
    if (pFrame == nullptr || pEsInfo == nullptr || pGroup == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kRtpLogSource, "Invalid param param %p, pEsInfo %p, pGroup %p",
               static_cast<void*>(pFrame), static_cast<const void*>(pEsInfo), static_cast<void*>(pGroup));
        return -1;
    }
    DEC_GROUP_VIDEO_INFO& v = pGroup->info.video;
    v.crop_flag = pEsInfo->cropFlag;
    v.crop_width = pEsInfo->cropFlag != 0 ? pEsInfo->cropRight : 0;
    v.crop_height = pEsInfo->cropFlag != 0 ? pEsInfo->cropBottom : 0;
    v.width = pEsInfo->width;
    v.height = pEsInfo->height;
    v.interlace = pEsInfo->interlaced;
    v.ref_num = pEsInfo->refFrames;

    uint32_t interval = pGroup->frame_interval;
    if (basicDescriptorAccepted(*pFrame)) {
        interval = pFrame->stream_info->video.frameInterval / kTicksPerMs;
    } else if (pFrame->intervalCount != 0) {
        const uint32_t average = pFrame->intervalSum / pFrame->intervalCount;
        const uint32_t diff = average > interval ? average - interval : interval - average;
        if (average <= kMaxIntervalMs && diff > kIntervalTolerance)
            interval = average;
        pFrame->intervalSum = 0;
        pFrame->intervalCount = 0;
    } else {
        interval = kDefaultIntervalMs;
    }
    pGroup->frame_interval = std::clamp(interval, kMinIntervalMs, kMaxIntervalMs);
    return 0;
}
