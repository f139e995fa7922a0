// The demultiplexing task's work on the input ring of a bit-stream channel: a program stream
// goes through the program-stream demultiplexer, an RTP stream through the RTP unpacker, and
// the bytes of stream types that are not demultiplexed are drained slowly.
#include <algorithm>

#include "decode_buffer.h"
#include "decode_media.h"
#include "decode_ring.h"
#include "vezlog.h"

namespace decode {
namespace {

constexpr uint32_t kStreamTypeNone = 0;
constexpr uint32_t kStreamTypePs = 4;
constexpr uint32_t kStreamTypeRtp = 16;
constexpr uint32_t kDrainStep = 4;
// The most bytes one demultiplexer call is offered. The read index moves only when a call
// returns, and a call runs as long as the decoder takes for the frames in what it was
// offered: offered the whole ring (as at the wrap, where the writer waits at position 0 for
// the reader to leave the ring's first bytes), the writer saw none of the room the reader
// made for seconds. Two of the largest packets (a PES packet or an RTP packet of 64 KiB)
// always fit, so every call can make progress.
constexpr uint32_t kMaxOfferedBytes = 2 * LIBDEMUX_RING_SPARE;

// The ring as one demultiplexer call sees it: from the read index, at most
// kMaxOfferedBytes of what is pending.
LIBDEMUX_RING ringRecord(AI_DECODE_CHAN_CTRL& ch, const InputRing& ring)
{
    LIBDEMUX_RING rec{};
    rec.readIdx = ring.readIndex();
    rec.writeIdx = ring.advance(rec.readIdx, std::min(ring.pending(), kMaxOfferedBytes));
    rec.ringLen = ring.length();
    rec.buf = static_cast<uint8_t*>(ch.orgBuf.mem.pVirAddr);
    rec.userArg = &ch.curGroup;
    return rec;
}

} // namespace

uint32_t demuxInputRound(AI_DECODE_CHAN_CTRL& ch)
{
    const uint32_t chan = chanNumber(ch);
    InputRing ring = orgRing(ch);
    const uint32_t pending = ring.pending();
    ch.bRecordRefused = 0;
    // After the end mark the tail of a program stream is taken however short it is, and
    // the frame that was being collected is finished: nothing will follow to close it.
    const bool psTail = ch.bMediaEnd != 0 && ch.streamType == kStreamTypePs;
    if (pending < LIBDEMUX_MIN_WAITING && !(psTail && pending != 0)) {
        if (psTail)
            finishPsGroup(ch);
        return 0;
    }
    switch (ch.streamType) {
    case kStreamTypePs: {
        LIBDEMUX_RING rec = ringRecord(ch, ring);
        const uint32_t before = rec.readIdx;
        if (LibDemux_PsProcess(ch.psDemux, &rec) != 1)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d LibDemux_PsProcess error", chan);
        ring.publishRead(rec.readIdx);
        // Bytes the demultiplexer keeps after the end mark are never completed; a record the
        // frame callback refused (no room yet) is offered again in the next round.
        if (psTail && rec.readIdx == before && ch.bRecordRefused == 0)
            finishPsGroup(ch);
        break;
    }
    case kStreamTypeRtp: {
        LIBDEMUX_RING rec = ringRecord(ch, ring);
        if (LibDemux_RtpProcess(ch.rtpDemux, &rec) != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kLogSource, "chan %d LibDemux_RtpProcess error", chan);
        ring.publishRead(rec.readIdx);
        break;
    }
    default:
        AI_LOG(VEZLOG_LEVEL_WARN, kLogSource, "chan:%d streamType:%d", chan, ch.streamType);
        if (ch.streamType != kStreamTypeNone)
            ring.publishRead(ring.advance(ring.readIndex(), kDrainStep));
        break;
    }
    return 0;
}

} // namespace decode
