// Probe input: SendData copies each probe of a batch with its compare request into the ring;
// the model task moves one probe per pass from the ring onto a free node and into the compare
// queue.
#include <cstring>

#include "dsp_os.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "frc_ctrl.h"
#include "vezlog.h"

namespace frc {

namespace {

// Pause while the channel is closed: 30000 against the 10000 of the idle pause below, so a closed
// channel is polled a third as often.
constexpr uint32_t kClosedSleepUs = 30000;
constexpr uint32_t kIdleSleepUs = 10000;
// The compare request up to and including modelLen.
constexpr uint32_t kCmpHeadBytes = offsetof(AI_FRC_CMP_PARAM, libId);

// Where a probe batch lies: the first plane's address, else the face-library word of the frame
// record (byte 44).
const uint8_t* probeBytes(const DSP_VCA_PROC_BUF& frame)
{
    if (frame.pDataVir[0] != nullptr)
        return static_cast<const uint8_t*>(frame.pDataVir[0]);
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(frame.reserved1[4]));
}

// Counts the places from the write index round to the read index. With size 8, write 6 and read 2
// give 8 - 6 + 2 = 4, and write 2 with read 6 also gives 4. Equal indices give the full size,
// because they mean an empty ring.
uint32_t freePlaces(uint32_t write, uint32_t read, uint32_t size)
{
    return write < read ? read - write : size - write + read;
}

int32_t queueProbes(Ctrl& c, const AI_VCA_INPUT_DATA_INFO& info)
{
    const DSP_VCA_PROC_BUF& frame = *info.pInputData;
    const AI_INPUT_DATA_PARAM& param = *info.pParamData;
    const AI_VCA_CONFIG_PARAM& cfg = param.aiVcaParam[0];
    const uint8_t* data = probeBytes(frame);
    uint32_t modelLen = 0;
    // modelLen is read only when the block reaches past it; a shorter or absent block leaves 0,
    // which the range check below refuses.
    if (cfg.pConfigParam != nullptr && cfg.configParamLen >= kCmpHeadBytes)
        modelLen = static_cast<const AI_FRC_CMP_PARAM*>(cfg.pConfigParam)->modelLen;
    // The lower bound lets featureHeaderOk read a whole header inside each probe; the upper one
    // limits the copies into the ring entry and later into the node.
    if (modelLen < AI_FRC_FEATURE_HEADER_BYTES || modelLen > AI_FRC_MAX_FEATURE || data == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaBuf->dataLen %d modelLen %d pVcaBuf->pDataVir[0] %p error",
               static_cast<int>(frame.dataLen), static_cast<int>(modelLen), static_cast<const void*>(data));
        return AI_FRC_ERR_PARAM;
    }
    if (frame.dataLen % modelLen != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaBuf->dataLen %d modelLen %d not times error",
               static_cast<int>(frame.dataLen), static_cast<int>(modelLen));
        return AI_FRC_ERR_PARAM;
    }
    const uint32_t n = frame.dataLen / modelLen;
    // The ring lock is held here, so no other sender moves the write index and relaxed order is
    // enough. The acquire on the read index pairs with the release in moveOneProbe: a place
    // counted as free has been copied out.
    const uint32_t write = c.ringWrite.load(std::memory_order_relaxed);
    const uint32_t read = c.ringRead.load(std::memory_order_acquire);
    const uint32_t places = freePlaces(write, read, c.ringSize);
    // One place must stay unused, or a full ring would have equal indices and look empty. With 4
    // places a batch of 3 goes in and a batch of 4 is refused whole.
    if (n >= places) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "Frc Model Buf is Full left %d but input %d", static_cast<int>(places - 1),
               static_cast<int>(frame.dataLen));
        return AI_FRC_ERR_RING_FULL;
    }
    if (n == 0)
        return 0;
    // Every header is checked before the first copy, so one bad probe refuses the batch with the
    // ring unchanged.
    for (uint32_t k = 0; k < n; ++k)
        if (!featureHeaderOk(data + uint64_t{k} * modelLen)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcModelCheck 0x%x error", static_cast<unsigned>(-1));
            return AI_FRC_ERR_HEADER;
        }
    // The request travels with each probe: the caller's block may be gone before ranking.
    const uint32_t cmpBytes =
        cfg.configParamLen < sizeof(AI_FRC_CMP_PARAM) ? cfg.configParamLen : sizeof(AI_FRC_CMP_PARAM);
    uint32_t at = write;
    for (uint32_t k = 0; k < n; ++k) {
        RingEntry& e = c.ringEntries()[at];
        e.param = param;
        // A request shorter than the structure leaves its tail zero, not filled with what an
        // earlier probe left in this entry.
        std::memset(&e.cmp, 0, sizeof e.cmp);
        std::memcpy(&e.cmp, cfg.pConfigParam, cmpBytes);
        std::memcpy(e.feature, data + uint64_t{k} * modelLen, modelLen);
        at = at + 1 == c.ringSize ? 0 : at + 1;
    }
    // One store publishes the whole batch after all copies are done; the model task cannot see an
    // entry that is half written.
    c.ringWrite.store(at, std::memory_order_release);
    return 0;
}

// One pass of the model task with its lock held: the probe at the read index onto a free
// node; the idle sleep to take after, or 0 after a probe moved.
uint32_t moveOneProbe(Ctrl& c)
{
    // Must come before any use of the ring: closeLocked frees it, and does so under the lock held
    // here.
    if (c.open.load(std::memory_order_acquire) == 0)
        return kClosedSleepUs;
    const uint32_t read = c.ringRead.load(std::memory_order_relaxed);
    if (read == c.ringWrite.load(std::memory_order_acquire))
        return kIdleSleepUs;
    const RingEntry& e = c.ringEntries()[read];
    if (e.cmp.modelLen > AI_FRC_MAX_FEATURE) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
               "pHeadAddr %p pModelAddr %p frcChan %d ModelNum %d modelLen %d pInputParam %p error",
               static_cast<const void*>(&e.head), static_cast<const void*>(e.feature), static_cast<int>(AI_FRC_CHANNEL),
               1, static_cast<int>(e.cmp.modelLen), static_cast<const void*>(&e.param));
        return kIdleSleepUs;
    }
    // Without a free node the read index stays where it is, so the probe waits in the ring for a
    // later pass.
    Node* node = static_cast<Node*>(ai_queue_dataPop(&c.bufSet, &c.bufSet.freeQueue));
    if (node == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Frc freeQueue ai_queue_pop failed");
        return kIdleSleepUs;
    }
    node->param = e.param;
    node->head = e.head;
    node->cmp = e.cmp;
    std::memcpy(node->feature, e.feature, e.cmp.modelLen);
    // A failed push hands the node back to the free queue, otherwise it would be lost to later
    // probes; the probe itself stays in the ring.
    if (const int32_t rc = ai_queue_dataPush(&c.bufSet, &c.bufSet.vcaBufQueue, node); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Frc vcaBufQueue Push failed 0x%x", static_cast<unsigned>(rc));
        ai_queue_dataPush(&c.bufSet, &c.bufSet.freeQueue, node);
        return kIdleSleepUs;
    }
    // Moves last, once nothing reads the entry any more, because this store lets queueProbes
    // overwrite it.
    c.ringRead.store(read + 1 == c.ringSize ? 0 : read + 1, std::memory_order_release);
    return kIdleSleepUs;
}

} // namespace

int32_t sendData(Ctrl& c, uint32_t chan, const AI_VCA_INPUT_DATA_INFO* info)
{
    if (chan != AI_FRC_CHANNEL) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcChan %d is error!", static_cast<int>(chan));
        return AI_FRC_ERR_PARAM;
    }
    // Held from the open check to the last copy. Create and destroy take the same lock, so the
    // ring cannot be freed in between, and two senders cannot fill the same places.
    VcaSemLock lock(c.ringLock);
    if (c.open.load(std::memory_order_acquire) == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcChan %d is not open", static_cast<int>(chan));
        return AI_FRC_ERR_NOT_OPEN;
    }
    // A channel created with bSync has no ring or nodes, so the call has to end before
    // queueProbes.
    if (c.cfg.bSync != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcChan %d is Sync error.", static_cast<int>(chan));
        return AI_FRC_ERR_MODE;
    }
    if (info == nullptr || info->pInputData == nullptr || info->pParamData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pInputData param error");
        return AI_FRC_ERR_PARAM;
    }
    return queueProbes(c, *info);
}

void* modelTask(void* arg)
{
    if (arg != nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d param error", static_cast<int>(reinterpret_cast<uintptr_t>(arg)));
        DspTskDbgSetTskInv(DspTskDbgGetTskIdx("TskVcaFrcModel", 0, 1));
        return nullptr;
    }
    DspSetThreadName("AiVcaFrcModel");
    const int32_t idx = DspTskDbgGetTskIdx("TskVcaFrcModel", 0, 1);
    Ctrl& c = *ctrl();
    for (;;) {
        // The lock is held for one pass and released before the sleep, which gives create, destroy
        // and setWaitPolicy their chance to take it.
        DspVcaSemPend(&c.modelTaskLock, -1);
        const uint32_t sleepUs = moveOneProbe(c);
        DspVcaSemPost(&c.modelTaskLock);
        DspTskDbgCommitJob(idx, 0);
        DspVcaTaskSleep(sleepUs);
    }
}

} // namespace frc
