/* Search-index packets: flush, head and record append. */
#include "ai_ped_index.h"

#include <cstring>

#include "dsputil_sys.h"
#include "vezlog.h"

namespace {

// Collects a channel's index records behind a 24-byte head in system memory and hands the packet
// out through a frame's result. For each record AiVcaPedIsearchProc first decides, by stream time
// and fill, whether the packet so far has to leave, and only then appends the record.
// AiVcaPedIndexStreamStart sends off what an earlier stream left, so it has to run before the new
// stream's first record. Both go through flush, which completes the head, copies the packet into
// the output area and empties the state.
const char kSource[] = "ai_ped";

constexpr uint32_t kHeadBytes = sizeof(PED_METADATA_INDEX_HEAD);

uint32_t roundUp4(uint32_t n)
{
    return (n + 3u) & ~3u;
}

uint16_t readU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void flush(AiPedIndexState& st, uint8_t* area, AI_VCA_PED_OUT_INFO& out, const DSP_VCA_PROC_BUF& frame, uint32_t chan)
{
    uint32_t sec = 0, ms = 0;
    ai_util_convertAbsTime(frame.dateTime, &sec, &ms);
    if (sec < st.minTimeSec || (sec == st.minTimeSec && ms < st.minTimeMs)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "timeSecond=%u timeMs=%u minTimeSec=%u minTimeMilSec=%u", sec, ms,
               st.minTimeSec, st.minTimeMs);
    } else {
        const uint32_t p = roundUp4(st.packedLen);
        // Zeroes the gap up to the next multiple of 4: with packedLen 101, p is 104 and three zero
        // bytes follow the records.
        std::memset(st.packet + kHeadBytes + st.packedLen, 0, p - st.packedLen);
        PED_METADATA_INDEX_HEAD head;
        std::memcpy(&head, st.packet, sizeof head);
        head.length = kHeadBytes + p;
        head.flushSeconds = sec;
        head.flushMilliseconds = static_cast<uint16_t>(ms);
        head.reserved = 0;
        // The check above keeps this from going below zero. A flush at 10 s 100 ms with the
        // earliest start at 8 s 900 ms gives 2000 + 100 - 900 = 1200.
        head.spanMs = (sec - st.minTimeSec) * 1000u + ms - st.minTimeMs;
        std::memcpy(st.packet, &head, sizeof head);
        std::memcpy(area + AI_PED_INDEX_LEAD, st.packet, kHeadBytes + p);
        out.indexLen = AI_PED_INDEX_LEAD + kHeadBytes + p;
        out.bIndexReady = 1;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaHmsPedChan %d pedIndexLen:%d", static_cast<int>(chan),
               static_cast<int>(out.indexLen));
    }
    /* A dropped packet starts afresh as well: its earliest start must not outlive it. */
    st.bNewPacket = 1;
    st.packedLen = 0;
    st.packNum = 0;
    st.lastFlushStamp = st.curStamp;
}

} // namespace

void AiVcaPedIsearchProc(AiPedIndexState& st, const uint8_t* record, uint8_t* area, AI_VCA_PED_OUT_INFO& out,
                         const DSP_VCA_PROC_BUF& frame, uint32_t chan)
{
    out.pIndexPacket = area;
    st.curStamp = frame.timeStamp;
    // Unsigned, so a stamp that wrapped past 32 bits still gives the right distance; a stamp that
    // steps back gives a huge one and counts as a full period.
    const uint32_t dist = st.curStamp - st.lastFlushStamp;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaHmsPedChan %d dist:%d curTimeStamp %ld lastTimeStamp %ld",
           static_cast<int>(chan), static_cast<int>(dist), static_cast<long>(st.curStamp),
           static_cast<long>(st.lastFlushStamp));
    const uint32_t len = readU16(record + 4);
    // A length of 0 wraps to the largest value, so this one comparison rejects it as well as
    // lengths above 799.
    const bool lenOk = len - 1u < AI_PED_INDEX_RECORD_MAX;
    /* The packet and its lead must stay inside the area: a record that would carry them past
     * its end flushes the packet first. */
    const bool noRoom =
        lenOk && AI_PED_INDEX_LEAD + kHeadBytes + roundUp4(st.packedLen + len) > AI_PED_INDEX_AREA_BYTES;
    // An empty packet is not flushed and lastFlushStamp stays. Below the full mark noRoom still
    // decides: 408775 bytes plus a record of 799 round up to 409576, over the 409528 that lead and
    // head leave.
    if ((dist < AI_PED_INDEX_PERIOD_MS && (st.packedLen >= AI_PED_INDEX_FULL || (noRoom && st.packedLen > 0))) ||
        (dist >= AI_PED_INDEX_PERIOD_MS && st.packedLen > 0))
        flush(st, area, out, frame, chan);
    // Read before the length is checked, so a record needs 32 readable bytes whatever length it
    // states.
    const uint32_t startSec = readU32(record + 26);
    const uint32_t startMs = readU16(record + 30);
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "minTimeSec:%u,start_timestamp_ms:%u", startSec, startMs);
    if (!lenOk) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "smd data len error!!!! len=%d", static_cast<int>(len));
        return;
    }
    if (st.bNewPacket != 0) {
        const PED_METADATA_INDEX_HEAD head{AI_PED_INDEX_MAGIC, AI_PED_INDEX_VERSION, 0, 0, 0, 0, 0};
        std::memcpy(st.packet, &head, sizeof head);
        st.bNewPacket = 0;
        st.minTimeSec = startSec;
        st.minTimeMs = startMs;
    } else if (startSec < st.minTimeSec || (startSec == st.minTimeSec && startMs < st.minTimeMs)) {
        st.minTimeSec = startSec;
        st.minTimeMs = startMs;
    }
    std::memcpy(st.packet + kHeadBytes + st.packedLen, record, len);
    st.packedLen += len;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "packedLen:%d,*pLenTag:%d,packNum:%d", static_cast<int>(st.packedLen),
           static_cast<int>(len), static_cast<int>(st.packNum));
    st.packNum += 1;
}

void AiVcaPedIndexStreamStart(AiPedIndexState& st, uint8_t* area, AI_VCA_PED_OUT_INFO& out,
                              const DSP_VCA_PROC_BUF& frame, uint32_t chan)
{
    if (st.packet != nullptr && st.packedLen > 0) {
        out.pIndexPacket = area;
        st.curStamp = frame.timeStamp;
        flush(st, area, out, frame, chan);
    }
    // Replaces the stamp that flush has just stored, so the next record's distance is its frame's
    // own stamp.
    st.curStamp = 0;
    st.lastFlushStamp = 0;
}
