// The audio stock shared by the program-stream and RTP frame callbacks.
#include "decode_audio_stock.h"

#include "decode_buffer.h"

namespace decode {

// A buffer below the full 2,048 bytes counts as none, since the capacity limit assumes that size.
DEC_GROUP_HEAD* audioStockHead(AI_DECODE_CHAN_CTRL& ch)
{
    if (ch.audioBuf.pVirAddr == nullptr || ch.audioBuf.memSize < kAudioStockSize)
        return nullptr;
    return static_cast<DEC_GROUP_HEAD*>(ch.audioBuf.pVirAddr);
}

uint8_t* audioStockData(AI_DECODE_CHAN_CTRL& ch)
{
    DEC_GROUP_HEAD* head = audioStockHead(ch);
    return head == nullptr ? nullptr : reinterpret_cast<uint8_t*>(head) + DEC_GROUP_HEAD_SIZE;
}

uint32_t currentAudioEntry(const DEC_GROUP_HEAD& head)
{
    // A count below the bias wraps to a huge index and so gives 0 as well.
    const uint32_t index = static_cast<uint32_t>(head.nalu_number) - DEC_GROUP_COUNT_BIAS;
    return index < DEC_GROUP_MAX_NALU ? head.nalu_len[index] : 0;
}

bool closeAudioEntry(DEC_GROUP_HEAD& head)
{
    if (head.nalu_number < DEC_GROUP_COUNT_BIAS || head.nalu_number >= DEC_GROUP_COUNT_BIAS + DEC_GROUP_MAX_NALU)
        return false;
    ++head.nalu_number;
    ++head.frame_count;
    const uint32_t next = static_cast<uint32_t>(head.nalu_number) - DEC_GROUP_COUNT_BIAS;
    // Closing the sixteenth entry makes next 16, which has no length field to clear.
    if (next < DEC_GROUP_MAX_NALU)
        head.nalu_len[next] = 0;
    return true;
}

uint32_t writeHeldAudio(AI_DECODE_CHAN_CTRL& ch)
{
    DEC_GROUP_HEAD* head = audioStockHead(ch);
    const uint32_t held = ch.audioStockLen;
    // Cleared ahead of the checks, so a refused group is not tried again.
    ch.audioStockLen = 0;
    if (head == nullptr || held == 0 || held > kAudioStockCapacity)
        return AI_DECODE_ERR_PARAM;
    // With the header's position equal to the write index, writeGroupInfo() appends it there
    // instead of overwriting an earlier header in place.
    head->writeIdx = ch.writeIdx;
    return copyDecData(ch, BufCursor::Write, 1, head, audioStockData(ch), held);
}

} // namespace decode
