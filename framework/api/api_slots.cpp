// Parameter slots: the buffers that keep each pending input's per-type configuration alive
// until the plugin's result for that type comes back, and the hand-over of a frame with its
// parameter record to analysis-channel control.
#include <cstdio>
#include <cstring>

#include "api_internal.h"
#include "dsputil_mem.h"
#include "vezlog.h"

namespace aiapi {

namespace {

// Each processing channel owns an array of slots, each with a buffer, a free flag and a ticket
// counter. AI_allocVcaParamMem fills the array, ai_getVcaParamBuf copies each configuration of an
// input into a free slot and points the entry at that copy, and the giveBack functions free the
// slot again. The entry carries its slot index and ticket, so the record alone is enough to return
// what it holds. sendFrameWithRecord passes the frame on and reports, as a bit mask, the list
// positions that failed.
constexpr uint32_t kSlotAlignment = 128;
constexpr uint32_t kCached = 1;

// The ticket of a slot travels in the first reserved word of the record's entry.
uint32_t& entryTicket(AI_VCA_CONFIG_PARAM& entry)
{
    return entry.reserved[0];
}
uint32_t entryTicket(const AI_VCA_CONFIG_PARAM& entry)
{
    return entry.reserved[0];
}

void slotName(char (&name)[16], uint32_t index)
{
    // The eleven letters, up to four digits and the terminator exactly fill the 16 bytes; a longer
    // index would be cut off.
    std::snprintf(name, sizeof name, "vcaParamMem%u", index);
}

int32_t allocSlotBuffer(ParamSlot& slot, uint32_t index, uint32_t size)
{
    char name[16];
    slotName(name, index);
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocSyetemMem(&phy, &vir, size, kSlotAlignment, kCached, name) != 0 || vir == nullptr)
        return -1;
    // The address and size are written before the release store of pVirAddr, so a thread that
    // loads a non-null pointer with acquire also sees them.
    slot.pPhyAddr = phy;
    slot.memSize = size;
    slot.pVirAddr.store(vir, std::memory_order_release);
    return 0;
}

void freeSlotBuffer(ParamSlot& slot)
{
    // The exchange leaves null behind, so a second call, or a slot that never had a buffer, frees
    // nothing.
    void* vir = slot.pVirAddr.exchange(nullptr);
    if (vir != nullptr)
        DspVcaFreeSystemMem(slot.pPhyAddr, vir);
    slot.pPhyAddr = nullptr;
    slot.memSize = 0;
}

// Marks one slot free again when the entry names it and it still belongs to that input.
void giveBack(uint32_t chanNo, const AI_VCA_CONFIG_PARAM& entry)
{
    if (entry.pConfigParam == nullptr || entry.bufIdx >= kSlotCount)
        return;
    ParamSlot& slot = state().chan[chanNo].slots[entry.bufIdx];
    if (slot.pVirAddr.load(std::memory_order_acquire) != entry.pConfigParam) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan:%d,index:%d,%p,%p", chanNo, entry.bufIdx, slot.pVirAddr.load(),
               entry.pConfigParam);
        return;
    }
    // Example: an input takes a slot with ticket 7 and returns it, then a later input takes it
    // with ticket 8. A repeated return by the first input finds 7 against 8 and leaves the slot
    // alone.
    if (slot.bFree.load(std::memory_order_acquire) != 0 || slot.ticket.load() != entryTicket(entry))
        return; // already given back, or taken again by a later input
    slot.bFree.store(1, std::memory_order_release);
}

} // namespace

int32_t AI_allocVcaParamMem(uint32_t chanNo)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        ParamSlot& slot = chan.slots[i];
        slot.bFree = 1;
        // A buffer that already exists is kept, so calling this again only fills the gaps.
        if (slot.pVirAddr.load() == nullptr && allocSlotBuffer(slot, i, AI_PROC_PARAM_SLOT_SIZE) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d AI_allocVcaParamMem failed", chanNo);
            freeSlots(chan);
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_allocVcaParamMem error");
            return kErrMem;
        }
    }
    return 0;
}

void freeSlots(AI_PROC_CHAN_CTRL& chan)
{
    for (ParamSlot& slot : chan.slots) {
        freeSlotBuffer(slot);
        slot.bFree = 1;
    }
}

// Calls for one channel must not overlap: a slot is found free here but marked as taken only at
// the end of the loop body.
int32_t ai_getVcaParamBuf(uint32_t chanNo, AI_INPUT_DATA_PARAM& param)
{
    AI_PROC_CHAN_CTRL& chan = state().chan[chanNo];
    const uint32_t count = std::min<uint32_t>(param.aiVcaTypeNum, AI_INPUT_PARAM_MAX_TYPES);
    for (uint32_t i = 0; i < count; ++i) {
        AI_VCA_CONFIG_PARAM& entry = param.aiVcaParam[i];
        if (entry.pConfigParam == nullptr || entry.configParamLen == 0) {
            entry.pConfigParam = nullptr;
            entry.configParamLen = 0;
            // UINT32_MAX lies outside the slot range, so giving back skips this entry.
            entry.bufIdx = UINT32_MAX;
            continue;
        }
        uint32_t next = 0;
        while (next < kSlotCount && chan.slots[next].bFree.load(std::memory_order_acquire) == 0)
            ++next;
        if (next == kSlotCount) {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, " error aiProcChan:%d", chanNo);
            // Only the entries before i hold slots: with i = 3 the mask is binary 111, positions 0
            // to 2.
            giveBackSlots(chanNo, param, (1u << i) - 1);
            AI_LOG(VEZLOG_LEVEL_WARN, kSource, "ai_getVcaParamBuf aiProcChan %d error", chanNo);
            return kErrNoSlot;
        }
        ParamSlot& slot = chan.slots[next];
        // A buffer that is too small is replaced by one of exactly the needed length. If that
        // allocation fails, the slot stays free without a buffer and the next taker tries again.
        if (slot.pVirAddr.load() != nullptr && slot.memSize < entry.configParamLen)
            freeSlotBuffer(slot);
        if (slot.pVirAddr.load() == nullptr && allocSlotBuffer(slot, next, entry.configParamLen) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiProcChan %d DspVcaAllocSyetemMem failed", chanNo);
            giveBackSlots(chanNo, param, (1u << i) - 1);
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_getVcaParamBuf aiProcChan %d error", chanNo);
            return kErrMem;
        }
        void* buffer = slot.pVirAddr.load();
        std::memcpy(buffer, entry.pConfigParam, entry.configParamLen);
        const uint32_t ticket = slot.ticket.load() + 1;
        slot.ticket.store(ticket);
        entry.pConfigParam = buffer;
        entry.bufIdx = next;
        entryTicket(entry) = ticket;
        // Marked as taken last, when the copy, the ticket and the entry are complete.
        slot.bFree.store(0, std::memory_order_release);
    }
    return 0;
}

void giveBackSlotAt(uint32_t chanNo, const AI_INPUT_DATA_PARAM& param, uint32_t position)
{
    if (chanNo < kChanCount && position < listedTypes(param).size())
        giveBack(chanNo, param.aiVcaParam[position]);
}

// Only the first position listing the type is returned.
void giveBackSlotOfType(uint32_t chanNo, const AI_INPUT_DATA_PARAM& param, uint32_t type)
{
    const auto types = listedTypes(param);
    for (uint32_t i = 0; i < types.size(); ++i) {
        if (types[i] == type) {
            giveBackSlotAt(chanNo, param, i);
            return;
        }
    }
}

// Bit i of positions stands for list entry i: the value 5 returns entries 0 and 2.
void giveBackSlots(uint32_t chanNo, const AI_INPUT_DATA_PARAM& param, uint32_t positions)
{
    for (uint32_t i = 0; i < listedTypes(param).size(); ++i)
        if ((positions >> i) & 1u)
            giveBackSlotAt(chanNo, param, i);
}

int32_t sendFrameWithRecord(int32_t analysisChan, DSP_VCA_PROC_BUF& frame, AI_INPUT_DATA_PARAM& param,
                            uint32_t& failedPositions)
{
    const uint32_t listed = static_cast<uint32_t>(listedTypes(param).size());
    const uint32_t allListed = (1u << listed) - 1;
    const auto chan = static_cast<uint32_t>(analysisChan);
    failedPositions = 0;
    const int32_t ret = ai_ctrl_sendDataToQueTypes(chan, &frame, &param, &failedPositions);
    // Drops bits beyond the list, so three listed types keep at most binary 111. The result has
    // the form giveBackSlots takes; no slot is returned here.
    failedPositions &= allListed;
    return ret;
}

} // namespace aiapi
