/* Get-config 20: a host result record and the parts it points to in one block, the head by
 * the channel's analysis type and the parts behind it. A part that does not fit is left out
 * and its length in the head is 0, so readers find the parts by the head's lengths. */
#include <cstring>
#include <new>

#include "ai_mgr_state.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "vezlog.h"

namespace {

// The result pointer is null, the record is shorter than the channel's type needs, or the type has
// no result length.
constexpr int kErrRequest = 0xf000000;
// The channel's block could not be allocated.
constexpr int kErrBuffer = 0xf000002;

/* Appends parts behind the head; each goes in whole or not at all. */
class PartWriter {
public:
    // used starts at the head's size, so the first part lies directly behind the head. It must not
    // exceed AI_VCA_SERIAL_BUF_SIZE, or the unsigned remainder would wrap to a huge value.
    PartWriter(uint8_t* buf, uint32_t used) : buf_(buf), used_(used) {}

    /* The length written: len, or 0 when the part is absent or does not fit. */
    uint32_t append(const void* data, uint32_t len)
    {
        if (data == nullptr || len == 0)
            return 0;
        // The length is compared with the room left instead of adding it to used_: with used_ at
        // 1000 and len at 0xFFFFFFFF the sum would wrap to 999 and seem to fit.
        const uint32_t remain = AI_VCA_SERIAL_BUF_SIZE - used_;
        if (len > remain) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "remainBufLen %d vcaDataLen %d bufSize %d ",
                   static_cast<int>(remain), static_cast<int>(used_), static_cast<int>(AI_VCA_SERIAL_BUF_SIZE));
            // used_ is unchanged, so a smaller part that comes later can still go in.
            return 0;
        }
        // No padding is added: a part starts at the head's size plus the lengths written so far,
        // which need not be an aligned offset.
        std::memcpy(buf_ + used_, data, len);
        used_ += len;
        return len;
    }
    uint32_t used() const { return used_; }
    uint32_t remain() const { return AI_VCA_SERIAL_BUF_SIZE - used_; }

private:
    // Borrowed from the channel's serial buffer; the writer never frees it.
    uint8_t* buf_;
    uint32_t used_;
};

// Expects a zeroed head, since the alarm fields are left alone when there is no alarm. The part
// lengths are set later by appendPedParts.
void fillPedHead(AI_VCA_SERIAL_PED_HEAD& h, const AI_VCA_PED_OUT_INFO& r)
{
    h.status = r.status;
    // A count above the array size is cut down, so the loop stays inside the target array and the
    // head names no target that was not copied.
    const uint32_t count = r.targetNum < AI_VCA_PED_TARGETS ? r.targetNum : AI_VCA_PED_TARGETS;
    h.targetNum = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        h.target[i] = r.target[i];
        h.target[i].reserved[0] = h.target[i].reserved[1] = 0;
    }
    h.bAlarm = r.bAlarm;
    if (r.bAlarm != 0) {
        h.alarmLevel = r.alarmLevel;
        h.ruleId = r.ruleId;
        h.ruleType = r.ruleType;
        h.eventType = r.eventType;
        // The count is capped, while the point array is copied whole; points from vertexNum on
        // carry no meaning for a reader.
        h.vertexNum = r.rule.vertexNum < AI_VCA_RULE_POINTS ? r.rule.vertexNum : AI_VCA_RULE_POINTS;
        std::memcpy(h.point, r.rule.point, sizeof h.point);
        h.alarmId = r.alarmId;
        h.alarmClass = r.alarmClass;
        h.alertMarker = r.alertMarker;
        std::memcpy(h.alarmRect, r.alarmRect, sizeof h.alarmRect);
    }
    h.word0 = r.reserved0;
    h.word36 = r.reserved2[1];
    h.width = r.width;
    h.height = r.height;
    h.stride = r.stride;
    h.frameNum = r.frameNum;
    h.timeStamp = r.timeStamp;
    h.word60 = r.reserved3;
    h.dateTime = r.dateTime;
    h.frameState = r.frameState;
    // Provisional: appendPedParts clears both sizes when no picture gets into the block, so it has
    // to run after this function.
    h.picWidth = r.picWidth;
    h.picHeight = r.picHeight;
}

/* The parts of a tracking result in their order; their lengths go into the head. */
void appendPedParts(PartWriter& w, AI_VCA_SERIAL_PED_HEAD& h, const AI_VCA_PED_OUT_INFO& r)
{
    AI_LOG(VEZLOG_LEVEL_INFO, kAiMgrSource, "out %d target %d alert %d image %d pos %d", 2432, 2064, 176, 32, 32);
    // The order of position, index and picture is part of the format. With lengths 32, 0 and 500
    // the picture starts 32 bytes behind the head, as the missing index takes no room.
    h.posInfoLen = w.append(r.pPosInfo, r.posInfoLen);
    h.indexLen = 0;
    // An index marked ready but without a packet is logged and keeps length 0; the parts after it
    // are still written.
    if (r.bIndexReady != 0) {
        if (r.pIndexPacket == nullptr)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "pMetadataIndex %p vcaDataLen %d bufSize %d pedIndexSize %d",
                   r.pIndexPacket, static_cast<int>(w.used()), static_cast<int>(AI_VCA_SERIAL_BUF_SIZE),
                   static_cast<int>(r.indexLen));
        else
            h.indexLen = w.append(r.pIndexPacket, r.indexLen);
    }
    // The picture goes out with an alarm only. The size is cleared below whenever it is left out,
    // so a head never gives dimensions for a picture that is not there.
    h.picLen = r.bAlarm != 0 ? w.append(r.pPicData, r.picLen) : 0u;
    if (h.picLen == 0)
        h.picWidth = h.picHeight = 0;
    AI_LOG(VEZLOG_LEVEL_INFO, kAiMgrSource, "remainBufLen %d vcaDataLen %d bufSize %d ", static_cast<int>(w.remain()),
           static_cast<int>(w.used()), static_cast<int>(AI_VCA_SERIAL_BUF_SIZE));
}

// Of the scores and classes only the first of each goes out. The private data is copied at the
// head's full array size, so privDataLen does not set how much is copied.
void fillClsPicHead(AI_VCA_SERIAL_CLS_PIC_HEAD& h, const AI_VCA_CLS_PIC_OUT_INFO& r)
{
    h.word640 = r.word640;
    h.targetNum = r.targetNum;
    h.score0 = r.score[0];
    h.cls0 = r.cls[0];
    h.privDataLen = r.privDataLen;
    if (r.privDataLen != 0)
        std::memcpy(h.privData, r.privData, sizeof h.privData);
}

/* Head and parts of a result of the channel's type; the bytes used. */
uint32_t serialise(uint32_t aiVcaType, const void* result, uint8_t* buf)
{
    switch (aiVcaType) {
    case AI_VCA_PED_CLS_VIDEO: {
        // The block is reused from one request to the next; building the head in place with {}
        // zeroes what the previous result left there. Nothing is deleted, as the memory belongs to
        // the channel.
        auto* h = new (buf) AI_VCA_SERIAL_PED_HEAD{};
        const auto& r = *static_cast<const AI_VCA_PED_OUT_INFO*>(result);
        fillPedHead(*h, r);
        PartWriter w(buf, sizeof *h);
        appendPedParts(w, *h, r);
        return w.used();
    }
    case AI_VCA_PED_OFG_FSA_VIDEO: {
        auto* h = new (buf) AI_VCA_SERIAL_PED_FSA_HEAD{};
        const auto& r = *static_cast<const AI_VCA_PED_FSA_OUT_INFO*>(result);
        h->word0 = r.word0;
        h->compare = r.compare;
        fillPedHead(h->ped, r.ped);
        // The parts start behind the whole outer head, not behind the tracking head inside it,
        // though their lengths are stored in that inner head.
        PartWriter w(buf, sizeof *h);
        appendPedParts(w, h->ped, r.ped);
        return w.used();
    }
    case AI_VCA_PED_CLS_PIC: {
        auto* h = new (buf) AI_VCA_SERIAL_CLS_PIC_HEAD{};
        fillClsPicHead(*h, *static_cast<const AI_VCA_CLS_PIC_OUT_INFO*>(result));
        return sizeof *h;
    }
    case AI_VCA_PED_CLS_OFG_FSA_PIC: {
        auto* h = new (buf) AI_VCA_SERIAL_CLS_FSA_PIC_HEAD{};
        const auto& s = *static_cast<const AI_VCA_CLS_FSA_PIC_OUT_INFO*>(result);
        h->word0 = s.word0;
        h->word4 = s.word4;
        if (s.word4 != 0)
            std::memcpy(h->data8, s.data8, sizeof h->data8);
        h->featLen = s.featLen;
        std::memcpy(h->feature, s.feature, sizeof h->feature);
        fillClsPicHead(h->clsPic, s.clsPic);
        h->compare = s.compare;
        PartWriter w(buf, sizeof *h);
        // The size fields are filled only once the picture is in the block; otherwise they keep
        // their 0 from the zeroed head.
        h->jpgLen = s.pJpg != nullptr ? w.append(s.pJpg, s.jpgLen) : 0u;
        if (h->jpgLen != 0) {
            h->jpgWidth = s.jpgWidth;
            h->jpgHeight = s.jpgHeight;
        }
        return w.used();
    }
    default:
        // The caller has already refused a type without a result length, so this is a fallback
        // that writes nothing.
        return 0;
    }
}

} // namespace

// The host gets pointers into the channel's own block, not a copy. The lock ends on return and the
// next request on the channel overwrites the block, so the host must use or copy the data before
// asking again, and must not free it.
int32_t AiVcaSerialStructChange(uint32_t chan, void* pBuf, uint32_t len)
{
    auto* p = static_cast<AI_VCA_SERIAL_PARAM*>(pBuf);
    if (p == nullptr || len < sizeof(AI_VCA_SERIAL_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "!!!chn: %d pResultInfo:%p unBufSize: %d", static_cast<int>(chan),
               pBuf, static_cast<int>(len));
        return -1;
    }
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    // The channel's type decides which record pResult is cast to, so resultLen must cover that
    // record before any field is read.
    const uint32_t needed = AiVcaMgrResultLen(m.aiVcaType);
    if (p->pResult == nullptr || needed == 0 || p->resultLen < needed) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d aiVcaType %d param error", static_cast<int>(chan),
               static_cast<int>(m.aiVcaType));
        return kErrRequest;
    }
    VcaSemLock serial(m.muSerial);
    AI_VCA_MGR_BUF& b = m.serialBuf;
    // Allocated at the first request and then kept, so later requests need no allocation.
    if (b.pVir == nullptr) {
        if (DspVcaAllocMem(&b.pPhy, &b.pVir, AI_VCA_SERIAL_BUF_SIZE, 32, 1, "seralizeDataMem") != 0) {
            // Cleared so that the next request sees a null pVir and tries the allocation again.
            b = AI_VCA_MGR_BUF{};
            return kErrBuffer;
        }
        b.size = AI_VCA_SERIAL_BUF_SIZE;
    }
    p->serialLen = serialise(m.aiVcaType, p->pResult, static_cast<uint8_t*>(b.pVir));
    p->pSerial = b.pVir;
    p->pSerialPhy = b.pPhy;
    p->serialBufSize = AI_VCA_SERIAL_BUF_SIZE;
    return 0;
}
