// Audio frames and private data of a program stream: each becomes a group of its own,
// written at the decode buffer's write index at once.
#include <cstring>

#include "decode_audio_stock.h"
#include "decode_buffer.h"
#include "decode_ps_grouping.h"
#include "demux_ids.h"
#include "vezlog.h"

namespace decode::psgroup {
namespace {

// The privType values that groupPrivate writes out; data of other types is dropped there.
constexpr uint32_t kPrivTypeClock = 11;
constexpr uint32_t kPrivTypeA = 3;
constexpr uint32_t kPrivTypeB = 5;

// The audio format code of an audio stream type; 0 when it is not supported.
uint32_t audioFormatOf(uint32_t streamType)
{
    // MPEG-1 and MPEG-2 audio share one code. The 0 of an unlisted type is what makes groupAudio
    // drop the frame.
    switch (streamType) {
    case PS_STREAM_TYPE_MPEG1_AUDIO:
    case PS_STREAM_TYPE_MPEG2_AUDIO:
        return 0x2000;
    case PS_STREAM_TYPE_AAC:
        return 0x2001;
    case PS_STREAM_TYPE_G711A:
        return 0x7111;
    case PS_STREAM_TYPE_G711U:
        return 0x7110;
    case PS_STREAM_TYPE_G7221:
        return 0x7221;
    case 0x96:
        return 0x7261;
    case 0x98:
        return 0x7262;
    case 0x9C:
        return 0x7001;
    default:
        return 0;
    }
}

// Each path through groupAudio and groupPrivate ends in exactly one call of this, so decoding is
// stepped even when the frame was dropped.
void decodeStep(AI_DECODE_CHAN_CTRL& ch)
{
    (void)processDecBuf(ch);
}

} // namespace

void groupAudio(AI_DECODE_CHAN_CTRL& ch, PSDEMUX_FRAME_INFO& frame)
{
    const uint32_t chan = chanNumber(ch);
    const PSDEMUX_STREAM_INFO* info = frame.streamInfo;
    DEC_GROUP_HEAD* held = audioStockHead(ch);
    if (held == nullptr) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "Invalid param ,chan %d frame %p", chan, static_cast<void*>(&frame));
        decodeStep(ch);
        return;
    }
    // This close runs before the format and size checks, so it happens even if the audio frame is
    // then dropped.
    if (info != nullptr && info->basicAccepted != 0 && closeVideoGroup(ch)) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "chan %d no end video data", chan);
        ++ch.forceCloseCount;
    }
    uint8_t* stock = audioStockData(ch);
    DEC_GROUP_HEAD head{};
    head.pic_mode = DEC_PIC_MODE_AUDIO;
    head.valid = 1;
    // Counts are stored with a bias: the bare bias means zero units, and bias + 1, set below,
    // means one.
    head.frame_count = DEC_GROUP_COUNT_BIAS;
    head.nalu_number = DEC_GROUP_COUNT_BIAS;
    head.group_state = DEC_GROUP_STATE_OPEN;
    head.time_stamp = millisecondsOf(frame.pts);
    if (info != nullptr) {
        head.frame_num = info->video.frameNumber;
        head.info.audio.bit_rate = info->audio.bitRate;
        head.info.audio.sample_rate = info->audio.sampleRate;
        head.video_type = audioFormatOf(info->audio.streamType);
    }
    // A frame without stream info also ends here, as its zeroed head never got a format. The held
    // head is replaced, but the stock and its length stay as they were.
    if (head.video_type == 0) {
        *held = head;
        decodeStep(ch);
        return;
    }
    head.scrambling = static_cast<uint16_t>(frame.scrambling);

    const uint32_t len = frame.data != nullptr ? frame.dataLen : 0;
    // The sum is taken in 64 bits so that a huge len cannot wrap past the check. Room for a group
    // head is counted in, and a sum equal to the stock size is already refused.
    if (static_cast<uint64_t>(len) + DEC_GROUP_HEAD_SIZE + ch.audioStockLen >= kAudioStockSize) {
        // Muxers that pack several audio frames into one PES packet do so throughout a stream:
        // the first drop is a warning, the others are information.
        AI_LOG(ch.audioTooLargeSeen++ == 0 ? VEZLOG_LEVEL_WARN : VEZLOG_LEVEL_INFO, kSource,
               "chan %d audio frame too large:stock=%d new=%d", chan, ch.audioStockLen, len);
        // Drops the bytes already in stock along with the new frame, so the next frame starts at
        // offset 0.
        ch.audioStockLen = 0;
        *held = head;
        decodeStep(ch);
        return;
    }
    std::memcpy(stock + ch.audioStockLen, frame.data, len);
    head.nalu_len[0] = len;
    head.nalu_number = DEC_GROUP_COUNT_BIAS + 1;
    head.frame_count = DEC_GROUP_COUNT_BIAS + 1;
    head.nalu_len[1] = 0;
    ch.audioStockLen += len;

    // An open video group that has units is closed before the audio is written; an open one
    // without units is left open.
    if (isOpen(ch.curGroup) && hasUnits(ch.curGroup) && closeVideoGroup(ch))
        ++ch.forceCloseCount;
    *held = head;
    (void)writeHeldAudio(ch);
    decodeStep(ch);
}

void groupPrivate(AI_DECODE_CHAN_CTRL& ch, PSDEMUX_FRAME_INFO& frame)
{
    bool take = false;
    if (frame.privType == kPrivTypeClock) {
        // Repeated within one pack: written once.
        if (frame.privLen == 1 && frame.scr != ch.privtLastClock) {
            ch.privtLastClock = frame.scr;
            take = true;
        }
    } else {
        take = frame.privType == kPrivTypeA || frame.privType == kPrivTypeB;
    }
    const uint32_t len = frame.data != nullptr ? frame.dataLen : 0;
    // Private data is written only between groups: while one is open it is dropped, not kept for
    // later.
    if (take && !isOpen(ch.curGroup) && len != 0 && ch.privtBuf.pVirAddr != nullptr) {
        DEC_GROUP_HEAD head{};
        head.video_type = frame.privType;
        // The head has no fields of its own for private data, so privType travels in video_type
        // and privLen in the audio bit rate.
        head.info.audio.bit_rate = frame.privLen;
        head.valid = 1;
        head.nalu_len[0] = len;
        head.writeIdx = ch.writeIdx;
        head.pic_mode = DEC_PIC_MODE_PRIVATE;
        head.time_stamp = millisecondsOf(frame.pts);
        head.nalu_number = DEC_GROUP_COUNT_BIAS + 1;
        head.group_state = DEC_GROUP_STATE_COMPLETE;
        std::memcpy(ch.privtBuf.pVirAddr, &head, sizeof head);
        // Non-zero only while copyDecData runs; it is cleared whatever that call returns.
        ch.privtPendingLen = len;
        (void)copyDecData(ch, BufCursor::Write, 1, &head, frame.data, len);
        ch.privtPendingLen = 0;
    }
    decodeStep(ch);
}

} // namespace decode::psgroup
