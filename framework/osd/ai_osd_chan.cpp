// OSD channels: start-up of the library, binding of OSD channels to the host's channels,
// switching drawing on and off, and which channels use a date/time tag.
#include <cstring>

#include "ai_osd.h"
#include "ai_osd_internal.h"
#include "ai_osd_testing.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "vezlog.h"

using namespace ai_osd;

namespace {

// Character size a channel reports until ai_osd_set or ai_osd_recheckParam stores one that suits
// its text.
constexpr uint32_t kDefaultCharSize = 16;

// Non-zero while ai_osd_queChan has handed the channel out. It changes together with
// realChanOfOsdChan, which holds the host channel bound to it.
uint32_t g_chanInUse[AI_OSD_MAX_CHAN] = {};
// Physical side of the channel block. Its virtual address is pVcaOsdParam, and freeing the block
// takes both.
void* g_chanBlockPhys = nullptr;

// The first limit is 0 until ai_osd_init succeeds, so calls made earlier are refused. The second
// keeps the index inside the fixed per-channel arrays.
bool chanInRange(uint32_t osdChan)
{
    return osdChan < maxVcaOsdChanNum && osdChan < AI_OSD_MAX_CHAN;
}

// Clears only the physical handle. The caller still has to null its own virtual pointer, or it
// would keep pointing at freed memory.
void freeBlock(void*& phys, void* virt)
{
    if (virt != nullptr)
        DspVcaFreeMem(phys, virt);
    phys = nullptr;
}

} // namespace

extern "C" {

// Builds the channel block first, then the per-channel state, then the fonts. A return of 0 means
// that the block and the semaphores exist. A font that could not be loaded is only logged, and
// characters of that font then have no glyph.
int32_t ai_osd_init(uint32_t maxChan, const uint8_t* pHzLib, const uint8_t* pAscLib)
{
    if (maxChan > AI_OSD_MAX_CHAN) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s maxChan:%d", "ai_osd_init", static_cast<int>(maxChan));
        return AI_OSD_ERR_CHAN;
    }
    maxVcaOsdChanNum = maxChan;
    void* virt = nullptr;
    const uint32_t bytes = maxChan * static_cast<uint32_t>(sizeof(AI_OSD_CHAN));
    if (DspVcaAllocMem(&g_chanBlockPhys, &virt, bytes, 8, 0, "OSD") != 0 || virt == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s alloc osd param error", "ai_osd_init");
        // Back to 0 so that the range checks refuse channels for which no block exists.
        maxVcaOsdChanNum = 0;
        return -1;
    }
    // Zeroed memory leaves bConfigured at 0, so ai_osd_startOsd refuses a channel until ai_osd_set
    // has laid out its text.
    std::memset(virt, 0, bytes);
    pVcaOsdParam = static_cast<AI_OSD_CHAN*>(virt);
    // Runs over the full arrays and not just maxChan entries, because bOpenOsdChan searches them
    // to the end.
    for (uint32_t chan = 0; chan < AI_OSD_MAX_CHAN; ++chan) {
        g_chanInUse[chan] = 0;
        // The free mark keeps a host channel number such as 0 from matching an unbound entry.
        realChanOfOsdChan[chan] = AI_OSD_FREE_CHAN;
        osdCharSize[chan] = kDefaultCharSize;
        // Created with 1 so that it works as the channel's lock for layout, drawing, starting and
        // stopping.
        const int32_t ret = DspVcaSemCreate(&semOnProcessVcaOsd[chan], 1);
        if (ret != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "func:%s sem semOnProcessVcaOsd create error:0x%x", "ai_osd_init",
                   static_cast<unsigned>(ret));
            return -1;
        }
    }
    ai_osd_initFont(pHzLib, pAscLib);
    return 0;
}

// Takes the lowest free channel: with 0 and 2 in use the host gets 1. When none is free, *pOsdChan
// stays as it was.
int32_t ai_osd_queChan(uint32_t* pOsdChan, uint32_t realChan)
{
    if (pOsdChan == nullptr || maxVcaOsdChanNum > AI_OSD_MAX_CHAN) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s param error", "ai_osd_queChan");
        return -1;
    }
    for (uint32_t chan = 0; chan < maxVcaOsdChanNum; ++chan) {
        if (g_chanInUse[chan] != 0)
            continue;
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d %d\r", static_cast<int>(chan), 0);
        g_chanInUse[chan] = 1;
        realChanOfOsdChan[chan] = realChan;
        *pOsdChan = chan;
        return 0;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_osd_queChan failed");
    return -1;
}

// Undoes only the binding. The laid-out text and the drawing flag stay, so stopping the channel is
// a separate call.
int32_t ai_osd_deQueChan(uint32_t osdChan)
{
    if (!chanInRange(osdChan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "FUNC:%s chan:%d error", "ai_osd_deQueChan", static_cast<int>(osdChan));
        return -1;
    }
    g_chanInUse[osdChan] = 0;
    realChanOfOsdChan[osdChan] = AI_OSD_FREE_CHAN;
    return 0;
}

// Answers 1 for bound and 0 for not bound, unlike the 0 and -1 results of its neighbours. A null
// pOsdChan is allowed when only the answer matters.
int32_t bOpenOsdChan(uint32_t realChan, uint32_t* pOsdChan)
{
    for (uint32_t chan = 0; chan < AI_OSD_MAX_CHAN; ++chan) {
        if (realChanOfOsdChan[chan] == realChan) {
            if (pOsdChan != nullptr)
                *pOsdChan = chan;
            return 1;
        }
    }
    return 0;
}

int32_t ai_osd_getCharSize(uint32_t osdChan, uint32_t* pSize)
{
    if (osdChan >= AI_OSD_MAX_CHAN || pSize == nullptr)
        return -1;
    *pSize = osdCharSize[osdChan];
    return 0;
}

// Needs an earlier successful ai_osd_set, so that drawing is not switched on for a channel without
// a layout.
int32_t ai_osd_startOsd(uint32_t osdChan)
{
    if (!chanInRange(osdChan))
        return AI_OSD_ERR_CHAN;
    if (pVcaOsdParam[osdChan].bConfigured == 0)
        return AI_OSD_ERR_NOT_CONFIGURED;
    VcaSemLock lock(semOnProcessVcaOsd[osdChan]);
    flgVcaOsd[osdChan] = 1;
    return 0;
}

// ai_osd_process holds the same semaphore for its whole pass, so this waits for a running pass to
// end before the flag goes down.
int32_t ai_osd_stopOsd(uint32_t osdChan)
{
    if (!chanInRange(osdChan))
        return AI_OSD_ERR_CHAN;
    VcaSemLock lock(semOnProcessVcaOsd[osdChan]);
    flgVcaOsd[osdChan] = 0;
    return 0;
}

// Works out whether any channel shows the tag but does not store the answer. ai_osd_set writes it
// to the tag's bUsed.
int32_t ai_osd_updateTagParamChan(uint32_t tag, uint32_t* pUsed)
{
    if (tag >= AI_OSD_TAG_COUNT || pUsed == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fuc:%s param error:%d,%p", "ai_osd_updateTagParamChan",
               static_cast<int>(tag), static_cast<void*>(pUsed));
        return -1;
    }
    uint32_t used = 0;
    // Any non-zero mark counts as 1, so the result is 0 or 1 however many channels use the tag.
    for (uint32_t chan = 0; chan < maxVcaOsdChanNum && chan < AI_OSD_MAX_CHAN; ++chan)
        used |= osdTagInfo[tag].bChanUsed[chan] != 0 ? 1u : 0u;
    *pUsed = used;
    return 0;
}

// The channel block has to be freed before pVcaOsdParam is cleared, because freeing needs that
// address.
void ai_osd_testReset(void)
{
    freeBlock(g_chanBlockPhys, pVcaOsdParam);
    pVcaOsdParam = nullptr;
    releaseFonts();
    maxVcaOsdChanNum = 0;
    for (uint32_t chan = 0; chan < AI_OSD_MAX_CHAN; ++chan) {
        g_chanInUse[chan] = 0;
        flgVcaOsd[chan] = 0;
        osdCharSize[chan] = 0;
        realChanOfOsdChan[chan] = 0;
    }
    resetTagUse();
    // Entry 1 is February, which ai_osd_drawOsd sets to 29 for leap years.
    dspVcaDaysInYear[1] = 28;
}

} // extern "C"
