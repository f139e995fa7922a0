// Sending input to a decode channel: bit-stream bytes into the input ring, coded pictures
// as picture records (parameter record, group header, picture) into the input ring or the
// priority ring. Every input is copied before the call returns; a refused input leaves the
// rings as they were.
#include <cstring>

#include "decode_input.h"
#include "decode_locks.h"
#include "decode_ring.h"
#include "decode_wake.h"
#include "vezlog.h"

namespace decode {
namespace {

constexpr uint32_t kFormatPicture = AI_VCA_JPEG_DATA;
constexpr uint32_t kFormatStream = AI_VCA_BIT_STREAM_DATA;
constexpr uint32_t kFormatRaw = AI_VCA_VIDEO_STREAM_RAW;

// Packing of a wall-clock time as program-stream groups carry it: a month counts as 32 days
// and a year as 420, modulo 2^32.
uint32_t packProgramStreamTime(const DSP_VCA_DATE_TIME& t)
{
    const auto u = [](int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); };
    return u(t.second) + 60u * u(t.minute) + 3600u * u(t.hour) + 86400u * u(t.day) + 2764800u * u(t.month) +
           36288000u * (u(t.year) - 1970u);
}

// The header of a picture record, made from its packet.
DEC_GROUP_HEAD pictureHeader(const AI_INPUT_DATA_PACKET& packet)
{
    struct Kind {
        uint32_t videoType;
        uint32_t picMode;
    };
    static constexpr Kind kKinds[] = {
        {4, DEC_PIC_MODE_KEY},       {2, DEC_PIC_MODE_KEY},       {10, DEC_PIC_MODE_KEY},
        {11, DEC_PIC_MODE_KEY},      {12, DEC_PIC_MODE_KEY},      {2, DEC_PIC_MODE_NONKEY_1},
        {10, DEC_PIC_MODE_NONKEY_1}, {11, DEC_PIC_MODE_NONKEY_1}, {12, DEC_PIC_MODE_NONKEY_1}};
    const Kind kind = packet.frameType < std::size(kKinds) ? kKinds[packet.frameType] : kKinds[0];
    DEC_GROUP_HEAD g{};
    g.valid = 1;
    g.pic_mode = kind.picMode;
    g.frame_num = packet.frameNum + DEC_GROUP_COUNT_BIAS;
    g.abs_time = packProgramStreamTime(packet.dateTime);
    g.time_ms = static_cast<uint32_t>(static_cast<int32_t>(packet.dateTime.milliSecond));
    g.time_stamp = packet.timeStamp;
    g.video_type = kind.videoType;
    g.info.video.width = static_cast<uint16_t>(packet.width);
    g.info.video.height = static_cast<uint16_t>(packet.height);
    return g;
}

std::span<const uint8_t> bytesOf(const void* p, size_t len)
{
    return {static_cast<const uint8_t*>(p), len};
}

// What goes into the ring: the caller's bytes, and beyond them up to totalDataLen when the
// caller's buffer is padded to 32 bytes.
uint32_t copyLengthOf(const AI_INPUT_DATA_PACKET& packet)
{
    const uint32_t len = packet.dataLen;
    const uint32_t total = packet.totalDataLen;
    if (len % 32 != 0 && total != 0 && total % 32 == 0 && total > len)
        return total;
    return len;
}

uint32_t sendPicture(uint32_t chan, InputRing& ring, const AI_INPUT_DATA_PACKET& packet,
                     const AI_INPUT_DATA_PARAM& param, uint32_t ringBufLen, uint32_t otherBufLen, bool quiet)
{
    const uint32_t copyLen = copyLengthOf(packet);
    // The reader steps over a record by its parameter record's length rounded up to 32: bytes
    // copied beyond that would be met as garbage in front of the next record.
    if (copyLen > roundUp32(packet.dataLen)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d totalDataLen %u beyond the picture's %u bytes", chan,
               packet.totalDataLen, packet.dataLen);
        return AI_DECODE_ERR_PARAM;
    }
    const uint64_t padded = roundUp32(copyLen);
    const uint32_t free = ring.freeSpace();
    if (free <= padded + kPictureRecordHead) {
        if (!quiet)
            AI_LOG(VEZLOG_LEVEL_WARN, kLogSource,
                   "decodeChan %d overflow rIdx:%d,wIdx:%d,len:%d, totalLen:%d, orgPriBufSize:%d,bufLen:%d,cpyLen:%d, "
                   "size:%d",
                   chan, ring.readIndex(), ring.writeIndex(), packet.dataLen, packet.totalDataLen, otherBufLen,
                   ringBufLen, copyLen, static_cast<uint32_t>(padded));
        return AI_DECODE_ERR_OVERFLOW;
    }
    const DEC_GROUP_HEAD head = pictureHeader(packet);
    uint32_t w = ring.writeIndex();
    ring.copyIn(w, bytesOf(&param, kPictureParamLen));
    w = ring.advance(w, kPictureParamLen);
    ring.copyIn(w, bytesOf(&head, DEC_GROUP_HEAD_SIZE));
    w = ring.advance(w, DEC_GROUP_HEAD_SIZE);
    ring.copyIn(w, bytesOf(packet.pDataVir[0], copyLen));
    ring.publishWrite(ring.advance(w, padded));
    wakeTask(chan, ChannelTask::Download);
    return 0;
}

uint32_t sendStream(uint32_t chan, InputRing& ring, const AI_INPUT_DATA_PACKET& packet, bool quiet)
{
    const uint32_t copyLen = copyLengthOf(packet);
    const uint64_t padded = roundUp32(copyLen);
    if (ring.freeSpace() <= padded) {
        if (!quiet)
            AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "decodeChan %d overflow rIdx:%d,wIdx:%d,bufLen:%d dataLen %d", chan,
                   ring.readIndex(), ring.writeIndex(), ring.length(), packet.dataLen);
        return AI_DECODE_ERR_OVERFLOW;
    }
    const uint32_t w = ring.writeIndex();
    ring.copyIn(w, bytesOf(packet.pDataVir[0], copyLen));
    // Bytes copied beyond dataLen are only padding: the next input overwrites them.
    ring.publishWrite(ring.advance(w, packet.dataLen));
    wakeTask(chan, ChannelTask::Download);
    return 0;
}

} // namespace
} // namespace decode

using namespace decode;

extern "C" uint32_t DspAiSendDataToDecode(uint32_t decodeChan, AI_INPUT_DATA_PACKET* pDataInput,
                                          AI_INPUT_DATA_PARAM* pParam, uint32_t paramSize)
{
    AI_DECODE_CHAN_CTRL* ch = channel(decodeChan);
    if (ch == nullptr || pDataInput == nullptr || pParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error chan %d pDataInput:%p,pParam:%p,paramSize:%d", decodeChan,
               static_cast<void*>(pDataInput), static_cast<void*>(pParam), paramSize);
        return AI_DECODE_ERR_PARAM;
    }
    const AI_INPUT_DATA_PACKET& packet = *pDataInput;
    // Open and close take this mutex too: the rings stay as they are for the whole call.
    MutexHold hold(ch->muOnSendData);

    const uint32_t format = packet.dataFormat;
    // Raw streams are not taken: as a frame group they would be written over a group that is
    // still live at ring position 0 of the decode buffer.
    const bool formatTaken = format == kFormatPicture || format == kFormatStream;
    if (!formatTaken) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d dataFormat %d error", decodeChan, format);
        return AI_DECODE_ERR_DATA_FORMAT;
    }
    if (format == kFormatPicture && paramSize < kPictureParamLen) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d param error", decodeChan);
        return AI_DECODE_ERR_PARAM;
    }
    if (packet.dataLen == 0 || packet.pDataVir[0] == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d input addr %p,len:%d error", decodeChan, packet.pDataVir[0],
               packet.dataLen);
        return AI_DECODE_ERR_PARAM;
    }
    // The reader finds a picture record by its magic and steps over it by its parameter
    // record's length: both must describe this picture.
    if (format == kFormatPicture &&
        (pParam->magicNum != AI_DECODE_PICTURE_MAGIC || pParam->dataLen != packet.dataLen)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d picture record magic 0x%x dataLen %d, input len %d error",
               decodeChan, pParam->magicNum, pParam->dataLen, packet.dataLen);
        return AI_DECODE_ERR_PARAM;
    }

    const bool priority = pParam->priority != 0;
    InputRing ring = priority ? priRing(*ch) : orgRing(*ch);
    if (packet.dataLen > ring.length()) {
        if (priority)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d pri input len %d > buflen:%d error", decodeChan,
                   packet.dataLen, ring.length());
        else
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "decodeChan %d input len %d > buflen:%d error", decodeChan,
                   packet.dataLen, ring.length());
        return AI_DECODE_ERR_PARAM;
    }
    // A full ring is an episode: its first refusal is logged, the tries until the ring takes
    // the data again are counted and told once at its end.
    const bool inEpisode = ch->inputFullTries != 0;
    const uint32_t ret = format == kFormatPicture
                             ? sendPicture(decodeChan, ring, packet, *pParam, ring.length(),
                                           priority ? ch->orgBuf.bufLen : ch->decPriBuf.bufLen, inEpisode)
                             : sendStream(decodeChan, ring, packet, inEpisode);
    if (ret == AI_DECODE_ERR_OVERFLOW) {
        ++ch->inputFullTries;
    } else if (inEpisode) {
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "decodeChan %d input ring was full for %u refused tries", decodeChan,
               ch->inputFullTries);
        ch->inputFullTries = 0;
    }
    return ret;
}
