// Writing frame groups into the decode buffer and reading them back.
#include "decode_buffer.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "decode_drops.h"
#include "decode_output.h"
#include "decode_video.h"
#include "vezlog.h"

namespace decode {
namespace {

// Room left between the write position of a copy and the reader, below which a group is
// refused.
constexpr uint32_t kWriteMargin = 4;
constexpr uint32_t kCopyMargin = 300;
constexpr uint32_t kResyncStep = 4;
// The largest piece a frame grouping appends to a group at once.
constexpr uint32_t kLargestPiece = 0x10000;

std::span<uint8_t> ringOf(AI_DECODE_CHAN_CTRL& ch)
{
    return {static_cast<uint8_t*>(ch.decBuf.pVirAddr), ch.decBuf.memSize};
}

// Free bytes for a writer at w; the writer never lets w reach the reader's r.
uint32_t freeSpace(uint32_t w, uint32_t r, uint32_t size)
{
    return w < r ? r - w : size - w + r;
}

bool fits(uint32_t len, uint32_t margin, uint32_t free)
{
    return static_cast<uint64_t>(len) + margin <= free;
}

// Copies src into the ring at pos, continuing at the ring start past its end.
void ringWrite(std::span<uint8_t> ring, uint32_t pos, std::span<const uint8_t> src)
{
    const size_t first = std::min(src.size(), ring.size() - pos);
    std::memcpy(ring.data() + pos, src.data(), first);
    std::memcpy(ring.data(), src.data() + first, src.size() - first);
}

void ringRead(std::span<const uint8_t> ring, uint32_t pos, std::span<uint8_t> dst)
{
    const size_t first = std::min(dst.size(), ring.size() - pos);
    std::memcpy(dst.data(), ring.data() + pos, first);
    std::memcpy(dst.data() + first, ring.data(), dst.size() - first);
}

std::span<const uint8_t> bytesOf(const void* p, uint32_t len)
{
    return {static_cast<const uint8_t*>(p), len};
}

// A writing call on the channel: its decode buffer present, and the arguments.
bool writerUsable(const AI_DECODE_CHAN_CTRL& ch, const void* p, uint32_t len, const char* what)
{
    if (p == nullptr || len == 0 || ch.decBuf.pVirAddr == nullptr || ch.decBuf.memSize == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error chan:%d,%s:%p", chanNumber(ch), what, p);
        return false;
    }
    return true;
}

using Cursor = BufCursor;

uint32_t appendAt(AI_DECODE_CHAN_CTRL& ch, Cursor cursor, std::span<const uint8_t> data)
{
    const uint32_t size = ch.decBuf.memSize;
    const uint32_t at = cursor == Cursor::Write ? ch.writeIdx : ch.prewriteIdx;
    const uint32_t len = static_cast<uint32_t>(data.size());
    if (!fits(len, kWriteMargin, freeSpace(at, ch.readIdx, size)))
        return AI_DECODE_ERR_OVERFLOW;
    ringWrite(ringOf(ch), at, data);
    const uint32_t end = static_cast<uint32_t>((static_cast<uint64_t>(at) + len) % size);
    ch.prewriteIdx = end;
    if (cursor == Cursor::Write)
        ch.writeIdx = end;
    return 0;
}

} // namespace

uint32_t writeGroupInfo(AI_DECODE_CHAN_CTRL& channelRecord, BufCursor cursor, DEC_GROUP_HEAD* pGroup)
{
    if (!writerUsable(channelRecord, pGroup, DEC_GROUP_HEAD_SIZE, "pGroup"))
        return AI_DECODE_ERR_PARAM;
    AI_DECODE_CHAN_CTRL* ch = &channelRecord;
    const uint32_t chan = chanNumber(channelRecord);
    const uint32_t at = cursor == Cursor::Write ? ch->writeIdx : ch->prewriteIdx;
    const auto header = bytesOf(pGroup, DEC_GROUP_HEAD_SIZE);
    if (pGroup->writeIdx == at) {
        if (appendAt(*ch, cursor, header) != 0) {
            if (cursor == Cursor::Write)
                AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "WriteGroupInfo:pgroup->writeIdx=%d,frame_num=%d,pic_mode=0x%x",
                       pGroup->writeIdx, pGroup->frame_num, pGroup->pic_mode);
            else
                AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "pGroup->writeIdx=%d,frame_num=%d,pic_mode=0x%x",
                       pGroup->writeIdx, pGroup->frame_num, pGroup->pic_mode);
        }
        return 0;
    }
    // A header opened earlier is finished in place; its position must lie in the ring.
    if (pGroup->writeIdx >= ch->decBuf.memSize) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d group write pos %d outside the buffer", chan, pGroup->writeIdx);
        return AI_DECODE_ERR_PARAM;
    }
    ringWrite(ringOf(*ch), pGroup->writeIdx, header);
    return 0;
}

uint32_t copyDecData(AI_DECODE_CHAN_CTRL& channelRecord, BufCursor cursor, uint32_t bWriteGroup, DEC_GROUP_HEAD* pGroup,
                     const void* pData, uint32_t dataLen)
{
    AI_DECODE_CHAN_CTRL* ch = &channelRecord;
    const uint32_t chan = chanNumber(channelRecord);
    if (!writerUsable(channelRecord, pData, dataLen, "pSrc"))
        return AI_DECODE_ERR_PARAM;
    if (bWriteGroup != 0 && pGroup == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error chan:%d,pGroup:%p", chan, static_cast<void*>(pGroup));
        return AI_DECODE_ERR_PARAM;
    }
    const uint32_t size = ch->decBuf.memSize;
    const bool write = cursor == Cursor::Write;
    const uint32_t at = write ? ch->writeIdx : ch->prewriteIdx;
    if (dataLen >= size) {
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "dataLen:%d bufLen:%d", dataLen, size);
        return AI_DECODE_ERR_OVERFLOW;
    }
    if (!fits(dataLen, kCopyMargin, freeSpace(at, ch->readIdx, size))) {
        if (write)
            AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "decbuf overflow!frameLen=%d,readIdx=%d,writeIdx=%d", dataLen,
                   ch->readIdx, at);
        else
            AI_LOG(VEZLOG_LEVEL_WARN, kLogSource,
                   "chan %d PreCopyDemuxDataToBuf,DecBuf over flow!frameLen=%d,readIdx=%d,prewriteIdx=%d", chan,
                   dataLen, ch->readIdx, at);
        return AI_DECODE_ERR_OVERFLOW;
    }
    if (bWriteGroup != 0)
        (void)writeGroupInfo(channelRecord, cursor, pGroup);
    if (appendAt(*ch, cursor, bytesOf(pData, dataLen)) != 0) {
        if (write)
            AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "DspAiDecodeWriteData failed,frameLen=%d,readIdx=%d,writeIdx=%d",
                   dataLen, ch->readIdx, ch->writeIdx);
        else
            AI_LOG(VEZLOG_LEVEL_WARN, kLogSource,
                   "chan %d DspAiDecodePreWriteData,failed!frameLen=%d,readIdx=%d,prewriteIdx=%d", chan, dataLen,
                   ch->readIdx, ch->prewriteIdx);
    }
    return 0;
}

namespace {

bool headerIsValid(const DEC_GROUP_HEAD& head, uint32_t size)
{
    return head.valid == 1 && head.writeIdx < size && head.nalu_number >= DEC_GROUP_COUNT_BIAS &&
           head.nalu_number <= DEC_GROUP_COUNT_BIAS + DEC_GROUP_MAX_NALU && head.pic_mode >= DEC_PIC_MODE_KEY &&
           head.pic_mode <= DEC_PIC_MODE_PRIVATE;
}

// Sum of the data-unit lengths, wide enough that no sum of stored lengths wraps.
uint64_t groupDataLength(const DEC_GROUP_HEAD& head)
{
    uint64_t sum = 0;
    for (uint32_t i = 0; i < head.nalu_number - DEC_GROUP_COUNT_BIAS; ++i)
        sum += head.nalu_len[i];
    return sum;
}

// Bytes waiting at an open group from which on it cannot be finished: the writers need room
// for a whole piece and their margin behind it, and no group is longer than maxGroupLen.
uint64_t growthLimit(const AI_DECODE_CHAN_CTRL& ch)
{
    constexpr uint64_t kGrowthRoom = uint64_t{kLargestPiece} + kCopyMargin + DEC_GROUP_HEAD_SIZE;
    const uint64_t size = ch.decBuf.memSize;
    const uint64_t ringLimit = size > kGrowthRoom ? size - kGrowthRoom : 0;
    return std::min<uint64_t>(uint64_t{ch.maxGroupLen} + DEC_GROUP_HEAD_SIZE, ringLimit);
}

// A group of video frames (the reader decodes these).
bool isVideo(const DEC_GROUP_HEAD& head)
{
    return head.pic_mode != DEC_PIC_MODE_NOT_DECODED && head.pic_mode != DEC_PIC_MODE_AUDIO &&
           head.pic_mode != DEC_PIC_MODE_PRIVATE;
}

bool isDecodeEvent(uint32_t ret)
{
    return ret == AI_DECODE_ERR_OVER_MAX_SUPPORT || ret == AI_DECODE_ERR_TYPE_NOT_SUPPORT ||
           ret == AI_DECODE_ERR_NO_RESOURCE || ret == AI_DECODE_ERR_INTERLACE;
}

// Bytes from pos to the first group header at its own position that lies whole before the
// write index; all bytes up to the write index when there is none (a header is always written
// whole, so the next one begins there or later).
uint32_t bytesBeforeNextGroup(std::span<const uint8_t> ring, uint32_t pos, uint32_t writeIdx)
{
    const uint32_t size = static_cast<uint32_t>(ring.size());
    const uint32_t avail = static_cast<uint32_t>((uint64_t{writeIdx} + size - pos) % size);
    for (uint32_t skip = 0; skip + DEC_GROUP_HEAD_SIZE <= avail; ++skip) {
        const uint32_t at = static_cast<uint32_t>((uint64_t{pos} + skip) % size);
        uint32_t valid = 0;
        ringRead(ring, at, {reinterpret_cast<uint8_t*>(&valid), sizeof valid});
        if (valid != 1)
            continue;
        DEC_GROUP_HEAD head;
        ringRead(ring, at, {reinterpret_cast<uint8_t*>(&head), DEC_GROUP_HEAD_SIZE});
        if (headerIsValid(head, size) && head.writeIdx == at)
            return skip;
    }
    return avail;
}

void decodeGroup(AI_DECODE_CHAN_CTRL& ch, DEC_GROUP_HEAD& head, uint8_t* data, uint32_t len)
{
    AI_DECODE_INPUT input{};
    input.pData = data;
    input.dataLen = len;
    const uint32_t ret = decodeVideoGroup(ch, head, input);
    if (isDecodeEvent(ret) && ret != ch.lastDecodeRet)
        (void)outputFrame(ch, ret, nullptr, nullptr, nullptr);
    ch.lastDecodeRet = ret;
}

} // namespace

uint32_t decBufPending(const AI_DECODE_CHAN_CTRL& ch)
{
    const uint32_t size = ch.decBuf.memSize;
    if (size == 0)
        return 0;
    return static_cast<uint32_t>((static_cast<uint64_t>(ch.writeIdx) + size - ch.readerPos) % size);
}

bool groupsWaitForReader(const AI_DECODE_CHAN_CTRL& ch)
{
    return decBufPending(ch) > DEC_GROUP_HEAD_SIZE;
}

uint32_t writeData(AI_DECODE_CHAN_CTRL& ch, BufCursor cursor, const void* pData, uint32_t len)
{
    if (!writerUsable(ch, pData, len, "pSrc"))
        return AI_DECODE_ERR_PARAM;
    const uint32_t ret = appendAt(ch, cursor, bytesOf(pData, len));
    if (ret != 0 && cursor == Cursor::Write)
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "WriteStream,DecBuf overflow!len=%d,readIdx=%d,writeIdx=%d", len,
               ch.readIdx, ch.writeIdx);
    else if (ret != 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "%d PreWriteStream,DecBuf over flow!len=%d,readIdx=%d,prewriteIdx=%d",
               chanNumber(ch), len, ch.readIdx, ch.prewriteIdx);
    return ret;
}

uint32_t emptyBufLen(const AI_DECODE_CHAN_CTRL& ch)
{
    if (ch.decBuf.memSize == 0)
        return 0;
    return freeSpace(ch.prewriteIdx, ch.readIdx, ch.decBuf.memSize);
}

uint32_t processDecBuf(AI_DECODE_CHAN_CTRL& channelRecord)
{
    AI_DECODE_CHAN_CTRL* ch = &channelRecord;
    const uint32_t chan = chanNumber(channelRecord);
    if (ch->decBuf.pVirAddr == nullptr || ch->decBuf.memSize == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error chan:%d error", chan);
        return AI_DECODE_ERR_PARAM;
    }
    const std::span<uint8_t> ring = ringOf(*ch);
    const uint32_t size = ch->decBuf.memSize;
    auto moveReader = [&](uint64_t by) {
        ch->readerPos = static_cast<uint32_t>((ch->readerPos + by) % size);
        ch->readIdx = ch->readerPos;
    };
    // A group given up is stepped over with its bytes, whatever its header counts (a writer
    // that gave it up may have counted bytes it never wrote, or padded them): the reader goes
    // on at the next group header, as its writer put it behind.
    auto skipGroup = [&] {
        const uint32_t dataPos = (ch->readerPos + DEC_GROUP_HEAD_SIZE) % size;
        moveReader(uint64_t{DEC_GROUP_HEAD_SIZE} + bytesBeforeNextGroup(ring, dataPos, ch->writeIdx));
    };

    // The groups left in the buffer of a channel being closed go with it, undecoded.
    if (closing(*ch))
        return 0;
    const uint32_t pending = decBufPending(*ch);
    ch->decPending = pending;
    if (pending < DEC_GROUP_HEAD_SIZE) {
        ch->readIdx = ch->readerPos;
        return 0;
    }
    DEC_GROUP_HEAD head;
    ringRead(ring, ch->readerPos, {reinterpret_cast<uint8_t*>(&head), DEC_GROUP_HEAD_SIZE});

    if (!headerIsValid(head, size)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource,
               "chan %d " DEC_NOT_A_GROUP_HEADER "!!!,r=%d,w=%d,naluNum=0x%x,pic_mode=0x%x, video_type=%x group w %d",
               chan, ch->readerPos, ch->writeIdx, head.nalu_number, head.pic_mode, head.video_type, head.writeIdx);
        moveReader(kResyncStep);
        return 0;
    }
    if (head.writeIdx != ch->readerPos) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d " DEC_GROUP_NOT_AT_ITS_POSITION "!!!,read pos=%d,write pos=%d",
               chan, ch->readerPos, head.writeIdx);
        moveReader(kResyncStep);
        return 0;
    }
    if (head.pic_mode != DEC_PIC_MODE_AUDIO) {
        if (head.group_state == DEC_GROUP_STATE_DISCARDED) {
            skipGroup();
            return 0;
        }
        if (head.group_state <= DEC_GROUP_STATE_OPEN) {
            // Still being written. A group that can grow no more (a lost end of frame) is
            // given up before the ring fills, and the reader resyncs behind its header.
            if (static_cast<uint64_t>(pending) >= growthLimit(*ch)) {
                AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan %d open group at %d can grow no more (%d bytes): dropped",
                       chan, ch->readerPos, pending);
                if (ch->curGroup.writeIdx == ch->readerPos && ch->curGroup.group_state <= DEC_GROUP_STATE_OPEN)
                    ch->curGroup.group_state = DEC_GROUP_STATE_DISCARDED;
                receiveAndDrop(*ch, head, "its group could grow no more (its end was lost)");
                skipGroup();
            } else {
                ch->readIdx = ch->readerPos;
            }
            return 0;
        }
    }

    const uint64_t dataLen = groupDataLength(head);
    if (dataLen > ch->maxGroupLen) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d got you! nalu total len error, %x %x", chan, head.nalu_number,
               static_cast<uint32_t>(std::min<uint64_t>(dataLen, UINT32_MAX)));
        if (isVideo(head))
            receiveAndDrop(*ch, head, "its group counts more bytes than a group holds");
        skipGroup();
        return 0;
    }
    if (DEC_GROUP_HEAD_SIZE + dataLen > size) {
        // Such a group can never lie whole in the buffer; waiting for it would stall the channel.
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d group data not enought:%d %d %d %d", chan, DEC_GROUP_HEAD_SIZE,
               static_cast<uint32_t>(dataLen), pending, pending);
        if (isVideo(head))
            receiveAndDrop(*ch, head, "its group counts more bytes than the buffer holds");
        skipGroup();
        return 0;
    }

    const uint32_t len = static_cast<uint32_t>(dataLen);
    const uint32_t dataPos = (ch->readerPos + DEC_GROUP_HEAD_SIZE) % size;
    const bool decode = isVideo(head);
    if (decode && static_cast<uint64_t>(dataPos) + len <= size) {
        decodeGroup(*ch, head, ring.data() + dataPos, len);
    } else if (decode) {
        // The data wraps round the ring end: the decoder gets it in one piece from the pool.
        BorrowedInputBuffer copy;
        ringRead(ring, dataPos, {copy.data(), len});
        decodeGroup(*ch, head, copy.data(), len);
    }
    moveReader(static_cast<uint64_t>(DEC_GROUP_HEAD_SIZE) + len);
    return 0;
}

bool makeRoom(AI_DECODE_CHAN_CTRL& ch, uint32_t len)
{
    const uint32_t size = ch.decBuf.memSize;
    if (size == 0)
        return false;
    const uint64_t need = uint64_t{len} + kCopyMargin + DEC_GROUP_HEAD_SIZE + kWriteMargin;
    while (freeSpace(ch.writeIdx, ch.readIdx, size) < need) {
        const uint32_t before = ch.readerPos;
        (void)processDecBuf(ch);
        if (ch.readerPos == before)
            return false;
    }
    return true;
}

} // namespace decode

using namespace decode;

namespace {

// The channel of an exported writing call; the wrong number is logged.
AI_DECODE_CHAN_CTRL* writerChannel(uint32_t chan, const void* p, const char* what)
{
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr)
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error chan:%d,%s:%p", chan, what, p);
    return ch;
}

} // namespace

extern "C" uint32_t DspAiDecodeWriteData(uint32_t chan, const void* pData, uint32_t len)
{
    AI_DECODE_CHAN_CTRL* ch = writerChannel(chan, pData, "pSrc");
    return ch == nullptr ? AI_DECODE_ERR_PARAM : writeData(*ch, BufCursor::Write, pData, len);
}

extern "C" uint32_t DspAiDecodePreWriteData(uint32_t chan, const void* pData, uint32_t len)
{
    AI_DECODE_CHAN_CTRL* ch = writerChannel(chan, pData, "pSrc");
    return ch == nullptr ? AI_DECODE_ERR_PARAM : writeData(*ch, BufCursor::Prewrite, pData, len);
}

extern "C" uint32_t DspAiDecodeWriteGroupInfo(uint32_t chan, DEC_GROUP_HEAD* pGroup)
{
    AI_DECODE_CHAN_CTRL* ch = writerChannel(chan, pGroup, "pGroup");
    return ch == nullptr ? AI_DECODE_ERR_PARAM : writeGroupInfo(*ch, BufCursor::Write, pGroup);
}

extern "C" uint32_t DspAiDecodePreWriteGroupInfo(uint32_t chan, DEC_GROUP_HEAD* pGroup)
{
    AI_DECODE_CHAN_CTRL* ch = writerChannel(chan, pGroup, "pGroup");
    return ch == nullptr ? AI_DECODE_ERR_PARAM : writeGroupInfo(*ch, BufCursor::Prewrite, pGroup);
}

extern "C" uint32_t DspAiDecodeCopyDecData(uint32_t chan, uint32_t bWriteGroup, DEC_GROUP_HEAD* pGroup,
                                           const void* pData, uint32_t dataLen)
{
    AI_DECODE_CHAN_CTRL* ch = writerChannel(chan, pData, "pSrc");
    return ch == nullptr ? AI_DECODE_ERR_PARAM
                         : copyDecData(*ch, BufCursor::Write, bWriteGroup, pGroup, pData, dataLen);
}

extern "C" uint32_t DspAiDecodePreCopyDecData(uint32_t chan, uint32_t bWriteGroup, DEC_GROUP_HEAD* pGroup,
                                              const void* pData, uint32_t dataLen)
{
    AI_DECODE_CHAN_CTRL* ch = writerChannel(chan, pData, "pSrc");
    return ch == nullptr ? AI_DECODE_ERR_PARAM
                         : copyDecData(*ch, BufCursor::Prewrite, bWriteGroup, pGroup, pData, dataLen);
}

extern "C" uint32_t DspAiDecodeGetEmptyBufLen(uint32_t chan)
{
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    return ch == nullptr ? 0 : emptyBufLen(*ch);
}

extern "C" uint32_t DspAiDecodeProcess(uint32_t chan)
{
    AI_DECODE_CHAN_CTRL* ch = channel(chan);
    if (ch == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "param error chan:%d error", chan);
        return AI_DECODE_ERR_PARAM;
    }
    return processDecBuf(*ch);
}
