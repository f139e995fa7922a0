/* Face capture plugin: descriptor, function table, process-wide initialisation and the two
 * task loops of a channel. */
#include "ai_fd.h"

#include <cstring>
#include <initializer_list>

#include "ai_api.h"
#include "ai_fd_channel.h"
#include "ai_fd_detect.h"
#include "ai_fd_input.h"
#include "ai_fd_model.h"
#include "ai_fd_settings.h"
#include "ai_fd_state.h"
#include "ai_fd_track.h"
#include "dsp_os.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "kit_plugin_table.h"
#include "kit_task.h"
#include "vezlog.h"

namespace {

// Starts the plugin once per process and runs two threads for each channel. Initialisation
// allocates the shared control blocks, then gives each channel its filled queues, its locks and
// its detection and tracking tasks. The detection task pops the frame queue and the tracking task
// pops the detection queue; once tracking is done, scale buffers and frame records return for
// reuse. A step runs under the lock of its stage, so whoever holds that lock finds the stage
// stopped between two records.
constexpr int32_t kTaskPriority = 80;
constexpr uint32_t kTaskStack = 0x40000;
constexpr uint32_t kIdleClosedUs = 100000;
constexpr uint32_t kIdleOpenUs = 1000;
constexpr uint32_t kReportEvery = 500;

/* Counts one stage's records and reports its rate, mean and longest step every 500. */
class StageStats {
public:
    StageStats(const char* label, uint32_t chan) : label_(label), chan_(chan), last_(DspVcaGetMs()) {}
    void add(uint32_t ms)
    {
        ++count_;
        sum_ += ms;
        if (ms > max_)
            max_ = ms;
        if (count_ < kReportEvery)
            return;
        const uint32_t now = DspVcaGetMs();
        const uint32_t span = now - last_;
        // 500 records in 20,000 ms give 500 * 1000 / 20000 = 25. A span of 0 ms reports -1 instead
        // of dividing by zero.
        const int fps = span == 0 ? -1 : static_cast<int>(count_ * 1000u / span);
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "fdChan:%d,%s fps:%d average:%d, max:%d", static_cast<int>(chan_),
               label_, fps, static_cast<int>(sum_ / count_), static_cast<int>(max_));
        count_ = sum_ = max_ = 0;
        last_ = now;
    }

private:
    const char* label_;
    uint32_t chan_;
    uint32_t last_;
    uint32_t count_ = 0, sum_ = 0, max_ = 0;
};

/* One stage loop: pop from the stage's data queue under the stage lock, run the step, pause. */
template <typename Step>
[[noreturn]] void runStage(AI_FD_CTRL& ctrl, DSP_VCA_SEM_IDX& lock, AI_QUEUE& input, StageStats& stats, Step&& step)
{
    for (;;) {
        uint32_t pauseUs = kIdleOpenUs;
        DspVcaSemPend(&lock, -1);
        AI_QUEUE_NODE* node = ai_queue_pop(&input);
        if (node == nullptr) {
            // With nothing to do, a closed channel looks again after 100 ms and an open one after
            // 1 ms.
            pauseUs = ai_fd_isOpen(ctrl) ? kIdleOpenUs : kIdleClosedUs;
        } else {
            const uint32_t start = DspVcaGetMs();
            step(*node);
            stats.add(DspVcaGetMs() - start);
        }
        // The lock goes back before the pause, which gives create, destroy and reconfig a gap
        // between two records to take it in.
        DspVcaSemPost(&lock);
        DspVcaTaskSleep(pauseUs);
    }
}

void* ai_fd_tsk_detect(void* arg)
{
    const uint32_t chan = plugin_kit::taskChannel(arg);
    plugin_kit::nameTask("aiFdDetect%d", chan);
    if (chan >= ai_fd_chanCount())
        return nullptr;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    StageStats stats("detect", chan);
    runStage(ctrl, ctrl.detectLock, ctrl.frameQue.vcaBufQueue, stats, [&](AI_QUEUE_NODE& node) {
        auto* info = static_cast<AI_FD_BUF_INFO*>(node.data);
        if (info == nullptr) {
            // A node without a record still returns to the free queue, or the queue set would have
            // one node fewer for good.
            ai_queue_push(&ctrl.frameQue.freeQueue, &node);
            return;
        }
        // The popped node sits in no queue now, so the record notes the node and its home queue
        // for whoever gives the frame back, which may be the tracking task.
        info->pNode = &node;
        info->pQueue = &ctrl.frameQue.freeQueue;
        // After a success the frame and its scale buffer are left to the tracking stage. After a
        // failure nothing downstream will return them, so both go back here.
        if (ai_fd_detect(chan, info) != 0) {
            if (info->pVcaBuf != nullptr)
                ai_fd_releaseScaleBuf(chan, info);
            info->pVcaBuf = nullptr;
            ai_fd_giveFrameBack(info);
        }
    });
}

void* ai_fd_tsk_trackQuality(void* arg)
{
    const uint32_t chan = plugin_kit::taskChannel(arg);
    plugin_kit::nameTask("aiFdTrack%d", chan);
    if (chan >= ai_fd_chanCount())
        return nullptr;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    StageStats stats("trackQuality", chan);
    runStage(ctrl, ctrl.trackLock, ctrl.detectQue.vcaBufQueue, stats, [&](AI_QUEUE_NODE& node) {
        auto* track = static_cast<AI_FD_TRACK_INFO*>(node.data);
        if (track != nullptr) {
            AI_FD_BUF_INFO* info = track->pVcaProcBuf;
            const int rc = ai_fd_trackQuality(chan, track);
            if (info != nullptr) {
                /* The scale buffer goes back before the frame record can be reused. */
                if (info->pVcaBuf != nullptr)
                    ai_fd_releaseScaleBuf(chan, info);
                info->pVcaBuf = nullptr;
                // A frame with a refCount above 0 is still held by track records and stays out
                // after a successful step; a failed step gives it back at once.
                if (rc != 0 || info->refCount == 0)
                    ai_fd_giveFrameBack(info);
            }
        }
        ai_queue_push(&ctrl.detectQue.freeQueue, &node);
    });
}

template <typename Record>
int ai_fd_initQue(AI_QUEUE_SET& set, Record* records)
{
    if (ai_queue_init(&set) != 0)
        return -1;
    for (uint32_t i = 0; i < AI_FD_QUE_RECORDS; ++i)
        if (ai_queue_dataPush(&set, &set.freeQueue, &records[i]) != 0)
            return -1;
    return 0;
}

int initQueues(AI_FD_CTRL& ctrl)
{
    if (ai_fd_initQue(ctrl.frameQue, ctrl.frames) != 0 || ai_fd_initQue(ctrl.detectQue, ctrl.detections) != 0 ||
        ai_fd_initQue(ctrl.trackQue, ctrl.targets) != 0 || ai_fd_initQue(ctrl.scaleQue, ctrl.scaleBufs) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_initQue error 0x%x.", AI_FD_ERR(AI_ERR_QUEUE_INIT_FAILED));
        return AI_FD_ERR(AI_ERR_QUEUE_INIT_FAILED);
    }
    return 0;
}

void* allocBlock(uint32_t bytes, const char* name)
{
    void* phys = nullptr;
    void* virt = nullptr;
    // Only the virtual address is kept, so a block from here is freed with a null physical
    // address, as ai_fd_init does.
    if (DspVcaAllocMem(&phys, &virt, bytes, 128, 1, name) != 0)
        return nullptr;
    return virt;
}

} // namespace

extern "C" {

int ai_fd_init(void)
{
    if (g_aiFd.pComCtrl != nullptr)
        return 0;
    auto* com = static_cast<uint32_t*>(allocBlock(128, "ai_fd_com_ctrl"));
    if (com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "AI_FD_CTRL Mem error");
        return AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
    }
    auto* ctrls = static_cast<AI_FD_CTRL*>(allocBlock(sizeof(AI_FD_CTRL) * AI_FD_CHAN_NUM, "ai_fd_ctrl"));
    if (ctrls == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "AI_FD_CTRL Mem error");
        DspVcaFreeMem(nullptr, com);
        return AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
    }
    com[0] = AI_FD_CHAN_NUM;
    // The tasks index g_aiFd.pCtrl as soon as they start, so it must be set before the first
    // thread is created.
    g_aiFd.pCtrl = ctrls;
    /* From here on a later init returns at once, whatever fails below. */
    g_aiFd.pComCtrl = com;
    for (uint32_t chan = 0; chan < AI_FD_CHAN_NUM; ++chan) {
        AI_FD_CTRL& ctrl = ctrls[chan];
        // Queues and locks come before the threads, because a new task takes its lock and pops its
        // queue at once.
        if (int rc = initQueues(ctrl); rc != 0)
            return rc;
        for (DSP_VCA_SEM_IDX* lock :
             {&ctrl.detectLock, &ctrl.trackLock, &ctrl.spareLock, &ctrl.inputLock, &ctrl.serialLock})
            if (DspVcaSemCreate(lock, 1) != 0)
                return AI_FD_ERR(AI_ERR_SEM_CREATE_FAILED);
        // The channel number travels as the pointer value itself, so no argument memory has to
        // outlive this loop.
        if (int rc = DspVcaThreadCreate(ai_fd_tsk_detect, kTaskPriority, kTaskStack, "ai_fd_tsk_detect",
                                        reinterpret_cast<void*>(static_cast<uintptr_t>(chan)));
            rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaThreadCreate ai_fd_tsk_detect error 0x%x.", rc);
            return AI_FD_ERR(AI_ERR_THREAD_CREATE_FAILED);
        }
        if (int rc = DspVcaThreadCreate(ai_fd_tsk_trackQuality, kTaskPriority, kTaskStack, "ai_fd_tsk_trackQuality",
                                        reinterpret_cast<void*>(static_cast<uintptr_t>(chan)));
            rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaThreadCreate ai_fd_tsk_track error 0x%x.", rc);
            return AI_FD_ERR(AI_ERR_THREAD_CREATE_FAILED);
        }
    }
    if (DspVcaSemCreate(&g_aiFd.createLock, 1) != 0)
        return AI_FD_ERR(AI_ERR_SEM_CREATE_FAILED);
    return 0;
}

int ai_fd_deInit(void)
{
    // Nothing is torn down: the task loops never end and go on using the control blocks, and a
    // later ai_fd_init finds the blocks and returns 0.
    return 0;
}

int ai_fd_getFuc(AI_VCA_PLUGIN_FUNC* table)
{
    if (table == nullptr)
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    // The host must go through ai_fd_init before ai_fd_create, which refuses to make a channel
    // while pComCtrl is null.
    plugin_kit::fillFunctionTable(*table, {ai_fd_init, ai_fd_deInit, ai_fd_loadModel, ai_fd_unloadModel, ai_fd_create,
                                           ai_fd_destroy, ai_fd_sendData, ai_fd_setConfig, ai_fd_getConfig});
    return 0;
}

__attribute__((visibility("default"))) AI_VCA_PLUGIN_DESC aiVcaPlugDesc =
    plugin_kit::makeDescriptor("aiVcaFd", AI_VCA_LIB_FACE_CAPTURE, ai_fd_getFuc, "AI FD");

} // extern "C"
