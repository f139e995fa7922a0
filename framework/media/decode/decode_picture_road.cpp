// The picture road of a picture channel: picture records are taken from the priority ring
// first, then from the input ring, and each picture is handed to the decoder, which delivers
// the decoded picture with the record's parameter record before it returns. A channel being
// closed takes no further record.
#include <span>

#include "decode_drops.h"
#include "decode_input.h"
#include "decode_output.h"
#include "decode_ring.h"
#include "decode_video.h"
#include "dsputil_mem.h"
#include "es_parsers.h"
#include "vezlog.h"

namespace decode {
namespace {

constexpr uint32_t kVideoTypeJpeg = 4;

bool isCodedVideo(uint32_t videoType)
{
    return videoType == 1 || videoType == 2 || videoType == 10 || videoType == 11 || videoType == 12;
}

// The ring to read next: the priority ring whenever it holds a record head.
InputRing* chooseRing(InputRing& pri, InputRing& org)
{
    if (pri.pending() >= kPictureRecordHead)
        return &pri;
    if (org.pending() >= kPictureRecordHead)
        return &org;
    return nullptr;
}

// Whether the picture's frame header names a coding the decoder does not take: lossless,
// hierarchical or arithmetic (start-of-frame markers other than baseline, extended and
// progressive Huffman coding, which have no size for the size reader either).
bool codingNotDecoded(std::span<const uint8_t> jpeg)
{
    size_t pos = 2; // behind the start-of-image marker
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF)
            return false;
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader)
            return marker > 0xC2;
        if (marker == 0xDA) // start of scan before any frame header
            return false;
        pos += 2 + ((size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
    }
    return false;
}

void flushRing(const AI_DECODE_RING& ring)
{
    if (ring.mem.pVirAddr != nullptr)
        (void)DspVcaFlushCache(ring.mem.pPhyAddr, ring.mem.pVirAddr, ring.mem.memSize);
}

void decodePicture(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& head, uint8_t* picture, uint32_t len,
                   AI_INPUT_DATA_PARAM& param)
{
    const uint32_t chan = chanNumber(ch);
    AI_DECODE_INPUT input{};
    input.pData = picture;
    input.dataLen = len;
    input.pParam = &param;
    input.paramLen = kPictureParamLen;
    if (isCodedVideo(head.video_type)) {
        if (picture == nullptr || len == 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource,
                   "invalid chan:%d pData %p dataLen %d pAiInputParam %p pAiInputPacket %p", chan,
                   static_cast<void*>(picture), len, static_cast<void*>(&param), static_cast<void*>(&head));
            return;
        }
        if (decodeVideoGroup(ch, head, input) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan:%d DspAiDecodeVideoGroup failed", chan);
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspAiDecodeIFrame error", chan);
        }
        return;
    }
    if (picture == nullptr || len == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "invalid chan:%d pData %p dataLen %d pAiInputParam %p", chan,
               static_cast<void*>(picture), len, static_cast<void*>(&param));
        return;
    }
    // A JPEG is sized by its own start-of-frame marker, whatever the packet said.
    JPEG_SIZE size{};
    (void)DSP_JPEGDEC_Get_Image_Size(picture, static_cast<int32_t>(len), &size);
    DEC_GROUP_HEAD jpeg{};
    jpeg.frame_num = head.frame_num;
    if ((size.width == 0 || size.height == 0) && codingNotDecoded({picture, len})) {
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d picture of a JPEG coding not decoded (lossless or arithmetic)",
               chan);
        receiveAndDrop(ch, jpeg, "a JPEG coding the decoder does not take");
        (void)outputFrame(ch, AI_DECODE_ERR_TYPE_NOT_SUPPORT, nullptr, nullptr, &param);
        return;
    }
    jpeg.pic_mode = DEC_PIC_MODE_KEY;
    jpeg.video_type = kVideoTypeJpeg;
    jpeg.info.video.width = size.width;
    jpeg.info.video.height = size.height;
    if (decodeVideoGroup(ch, jpeg, input) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan:%d DspAiDecodeVideoGroup failed", chan);
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d DspAiDecodeJpeg error", chan);
    }
}

enum class Step { Next, Wait };

// Takes one record (or one byte of a broken one) from the ring.
Step takeRecord(AI_DECODE_CHAN_CTRL& ch, InputRing& ring)
{
    const uint32_t r = ring.readIndex();
    uint32_t magic = 0;
    ring.copyOut(r, {reinterpret_cast<uint8_t*>(&magic), sizeof magic});
    if (magic != AI_DECODE_PICTURE_MAGIC) {
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "DSP_VCA_DATA_INFO magic r 0x%x", r);
        ring.publishRead(ring.advance(r, 1));
        return Step::Next;
    }
    AI_INPUT_DATA_PARAM param{};
    DEC_GROUP_HEAD head{};
    ring.copyOut(r, {reinterpret_cast<uint8_t*>(&param), kPictureParamLen});
    ring.copyOut(ring.advance(r, kPictureParamLen), {reinterpret_cast<uint8_t*>(&head), DEC_GROUP_HEAD_SIZE});
    const uint32_t tempSize = ch.decTempBuf.pVirAddr != nullptr ? ch.decTempBuf.memSize : 0;
    if (param.dataLen > tempSize) {
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "aiInputDataParam.dataLen %d r %d", param.dataLen, r);
        receiveAndDrop(ch, head, "larger than the channel's picture buffer");
        ring.publishRead(ring.advance(r, kPictureRecordHead));
        return Step::Next;
    }
    // The writer puts a whole record in place before it moves its index: a record that is
    // not all there yet is waited for in the next round.
    if (ring.pending() < static_cast<uint64_t>(kPictureRecordHead) + param.dataLen)
        return Step::Wait;

    const uint64_t padded = roundUp32(param.dataLen);
    // The picture is handed on with its padding, as far as the bytes of the record go.
    const uint32_t len = padded <= ring.pending() - kPictureRecordHead && padded <= tempSize
                             ? static_cast<uint32_t>(padded)
                             : param.dataLen;
    const uint32_t at = ring.advance(r, kPictureRecordHead);
    std::span<uint8_t> picture = ring.inPlace(at, len);
    if (picture.empty()) {
        auto* temp = static_cast<uint8_t*>(ch.decTempBuf.pVirAddr);
        ring.copyOut(at, {temp, len});
        picture = {temp, len};
    }
    decodePicture(ch, head, picture.data(), len, param);
    ring.publishRead(ring.advance(r, kPictureRecordHead + padded));
    return Step::Next;
}

} // namespace

uint32_t takePictures(AI_DECODE_CHAN_CTRL& channelRecord)
{
    AI_DECODE_CHAN_CTRL* ch = &channelRecord;
    if (ch->bOpen == 0 || ch->bDecodePic == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "DspAiDecodeGetJpegData bOpen:%d,bDecodePic:%d", ch->bOpen,
               ch->bDecodePic);
        return 0xFFFFFFFFu;
    }
    InputRing pri = priRing(*ch);
    InputRing org = orgRing(*ch);
    for (;;) {
        // A channel being closed keeps what is left for the close to drop.
        if (closing(*ch))
            return 0;
        InputRing* ring = chooseRing(pri, org);
        if (ring == nullptr)
            return 0;
        flushRing(ring == &pri ? ch->decPriBuf : ch->orgBuf);
        if (takeRecord(*ch, *ring) == Step::Wait)
            return 0;
    }
}

} // namespace decode

extern "C" uint32_t DspAiDecodeGetJpegData(uint32_t chan)
{
    AI_DECODE_CHAN_CTRL* ch = decode::channel(chan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, decode::kLogSource, "param error chan:%d error", chan);
        return AI_DECODE_ERR_PARAM;
    }
    return decode::takePictures(*ch);
}
