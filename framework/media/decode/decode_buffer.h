// The decode buffer of a bit-stream channel: a byte ring of frame groups, written by the
// frame callbacks on the demultiplexing task and read back one group per call. None of
// these functions takes a lock: they run on the channel's demultiplexing task, which holds
// muOnDownloadDecStream.
#pragma once

#include <cstdint>

#include "decode_ctrl.h"
#include "decode_group.h"

extern "C" {

/* Appends len bytes at writeIdx and moves writeIdx and prewriteIdx past them. 0,
 * 0x5000000 (arguments), 0x5000010 (no room: nothing written). */
uint32_t DspAiDecodeWriteData(uint32_t chan, const void* pData, uint32_t len);
/* The same at prewriteIdx, moving only prewriteIdx. */
uint32_t DspAiDecodePreWriteData(uint32_t chan, const void* pData, uint32_t len);
/* Appends the header when its writeIdx is the buffer's writeIdx, otherwise rewrites the
 * header already at its writeIdx (how a writer finishes a group it opened). */
uint32_t DspAiDecodeWriteGroupInfo(uint32_t chan, DEC_GROUP_HEAD* pGroup);
/* The same against prewriteIdx. */
uint32_t DspAiDecodePreWriteGroupInfo(uint32_t chan, DEC_GROUP_HEAD* pGroup);
/* Header (when bWriteGroup) and data at writeIdx, after a check for room for both. */
uint32_t DspAiDecodeCopyDecData(uint32_t chan, uint32_t bWriteGroup, DEC_GROUP_HEAD* pGroup, const void* pData,
                                uint32_t dataLen);
/* The same at prewriteIdx. */
uint32_t DspAiDecodePreCopyDecData(uint32_t chan, uint32_t bWriteGroup, DEC_GROUP_HEAD* pGroup, const void* pData,
                                   uint32_t dataLen);
/* Free bytes at prewriteIdx; 0 for a bad channel. */
uint32_t DspAiDecodeGetEmptyBufLen(uint32_t chan);
/* Reads at most one group and hands a video group to the decoder: 0, or 0x5000000. */
uint32_t DspAiDecodeProcess(uint32_t chan);

} // extern "C"

namespace decode {

/* What the reader logs when it meets bytes that are no group header at its position, before it
 * resyncs: a header not valid, or a header of another position. The writers put a header in
 * front of every group, so these never appear but behind damaged or stale bytes (the grouping
 * fuzz targets fail on them). */
#define DEC_NOT_A_GROUP_HEADER "not a valid group header"
#define DEC_GROUP_NOT_AT_ITS_POSITION "Group found not at it's write pos"

/* Where a writer appends: at writeIdx (moving both indexes) or at prewriteIdx only. */
enum class BufCursor { Write, Prewrite };

/* The writers and the reader above for a resolved channel. */
uint32_t writeData(AI_DECODE_CHAN_CTRL& ch, BufCursor cursor, const void* pData, uint32_t len);
uint32_t writeGroupInfo(AI_DECODE_CHAN_CTRL& ch, BufCursor cursor, DEC_GROUP_HEAD* pGroup);
uint32_t copyDecData(AI_DECODE_CHAN_CTRL& ch, BufCursor cursor, uint32_t bWriteGroup, DEC_GROUP_HEAD* pGroup,
                     const void* pData, uint32_t dataLen);
uint32_t emptyBufLen(const AI_DECODE_CHAN_CTRL& ch);
uint32_t processDecBuf(AI_DECODE_CHAN_CTRL& ch);

/* Room at writeIdx for a group header and len bytes behind it, made by reading the groups
 * that wait in the buffer (they go to the decoder, which may hold the task back): a writer
 * waits for the decoder instead of losing what it writes. False when the reader cannot make
 * that room (it waits at the open group, which fills the buffer itself). */
bool makeRoom(AI_DECODE_CHAN_CTRL& ch, uint32_t len);

/* Bytes written and not yet read: writeIdx minus the reader position. */
uint32_t decBufPending(const AI_DECODE_CHAN_CTRL& ch);

/* Whether groups wait for the reader: more bytes are pending than a group header holds (a group
 * is its header and its data). The demultiplexing task runs the reader only then; fewer bytes,
 * such as a resync leaves, wait for the groups written behind them. */
bool groupsWaitForReader(const AI_DECODE_CHAN_CTRL& ch);

/* The four 2 MB input buffers shared by all channels, for groups that wrap round the ring
 * end. 0, 0x5000002 or 0x5000003 (logged). */
uint32_t initInputPool();

inline constexpr uint32_t kInputBufSize = 2u * 1024 * 1024;
inline constexpr uint32_t kInputBufCount = 4;

/* One pool buffer held for the scope; waits in 1 ms steps while all are lent. */
class BorrowedInputBuffer {
public:
    BorrowedInputBuffer();
    ~BorrowedInputBuffer();
    BorrowedInputBuffer(const BorrowedInputBuffer&) = delete;
    BorrowedInputBuffer& operator=(const BorrowedInputBuffer&) = delete;

    uint8_t* data() const { return data_; }

private:
    uint32_t index_;
    uint8_t* data_;
};

/* Pool entries that are free now (for tests and status). */
uint32_t freeInputBuffers();

} // namespace decode
