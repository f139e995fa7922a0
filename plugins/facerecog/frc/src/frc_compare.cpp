// The compare task: every probe of the compare queue is scored against every live slot below
// the high-water mark, with the library lock held, and handed to the sort tasks.
#include <cstring>

#include "dsp_os.h"
#include "dsputil_sys.h"
#include "face_compare.h"
#include "frc_ctrl.h"
#include "vezlog.h"

namespace frc {

namespace {

constexpr uint32_t kClosedSleepUs = 30000;
constexpr uint32_t kIdleSleepUs = 10000;

// One score, or kNotCompared when the comparison fails twice: such a slot is left out of the
// ranking and counted in the result (retrying until it succeeds would stall every probe behind
// one bad stored feature; a made-up score would rank it).
float scoreSlot(const Ctrl& c, const uint8_t* probe, uint32_t len, uint32_t slot)
{
    const uint8_t* stored = c.models()[slot].feature;
    float score = 0.0f;
    uint32_t rc =
        VEZFR_Compare_1v1_CPU(c.compareHandle, probe, static_cast<int>(len), stored, static_cast<int>(len), &score);
    if (rc != DFR_OK)
        rc =
            VEZFR_Compare_1v1_CPU(c.compareHandle, probe, static_cast<int>(len), stored, static_cast<int>(len), &score);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZFR_Compare_1v1_CPU slot %d error 0x%x", static_cast<int>(slot), rc);
        return kNotCompared;
    }
    return score;
}

void scoreNode(Ctrl& c, Node& node)
{
    const uint32_t len = node.cmp.modelLen;
    uint8_t* probe = static_cast<uint8_t*>(c.scratch.vir);
    std::memcpy(probe, node.feature, len);
    const uint32_t mark = c.store.mark.load(std::memory_order_acquire);
    for (uint32_t s = 0; s < mark && s < AI_FRC_MAX_MODEL; ++s)
        node.score[s] = c.store.freed[s] != 0 ? 0.0f : scoreSlot(c, probe, len, s);
}

// One pass with the library lock held: every waiting probe, one after the other, with the
// lock given up between them. The idle sleep to take after.
uint32_t comparePass(Ctrl& c)
{
    for (;;) {
        if (c.open.load(std::memory_order_acquire) == 0)
            return kClosedSleepUs;
        Node* node = static_cast<Node*>(ai_queue_dataPop(&c.bufSet, &c.bufSet.vcaBufQueue));
        if (node == nullptr)
            return kIdleSleepUs;
        scoreNode(c, *node);
        if (const int32_t rc = ai_queue_dataPush(&c.sortSet, &c.sortSet.vcaBufQueue, node); rc != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Frc vcaSortQueueObj Push failed 0x%x", static_cast<unsigned>(rc));
        // A library command waiting for the lock runs between two probes.
        DspVcaSemPost(&c.libLock);
        DspVcaSemPend(&c.libLock, -1);
    }
}

} // namespace

void* compareTask(void* arg)
{
    if (arg != nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d param error", static_cast<int>(reinterpret_cast<uintptr_t>(arg)));
        DspTskDbgSetTskInv(DspTskDbgGetTskIdx("TskVcaFrcCompare", 0, 1));
        return nullptr;
    }
    DspSetThreadName("AiVcaFrcCompare");
    const int32_t idx = DspTskDbgGetTskIdx("TskVcaFrcCompare", 0, 1);
    Ctrl& c = *ctrl();
    for (;;) {
        DspVcaSemPend(&c.libLock, -1);
        const uint32_t sleepUs = comparePass(c);
        DspVcaSemPost(&c.libLock);
        DspTskDbgCommitJob(idx, 0);
        DspVcaTaskSleep(sleepUs);
    }
}

} // namespace frc
