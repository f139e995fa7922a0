/* Face capture plugin: the configuration entries the channel's input side needs (processing
 * parameters, queue reset, scale-buffer wait), the library questions, and the testing entry. */
#include <atomic>
#include <cstring>

#include "ai_fd.h"
#include "ai_fd_testing.h"
#include "dsputil_sem_lock.h"
#include "vezlog.h"

namespace {

constexpr uint32_t kMaxSupportWidth = 3840;
constexpr uint32_t kMaxSupportHeight = 2160;
constexpr uint32_t kVcaFps = 12;
constexpr uint16_t kDecoderBufNum = 32;

int setProcParam(AI_FD_CTRL& ctrl, const void* buf, uint32_t len)
{
    if (buf == nullptr || len < sizeof(AI_FD_PROC_PARAM))
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    VcaSemLock detect(ctrl.detectLock);
    VcaSemLock track(ctrl.trackLock);
    AI_FD_PROC_PARAM next;
    std::memcpy(&next, buf, sizeof next);
    AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "bNeedDetectInfo:%d,bNeedSubFace:%d,picQuality:%d bfastOutPic %d",
           next.bNeedDetectInfo, next.bNeedSubFace, next.picQuality, static_cast<int>(next.bfastOutPic));
    const uint32_t before = ctrl.procParam.trackNum;
    if (next.trackNum == 0 || (before != 0 && next.trackNum > before))
        next.trackNum = before;
    next.vcaWidth = next.vcaWidth == 0 ? AI_FD_DEFAULT_VCA_WIDTH : static_cast<uint16_t>(next.vcaWidth & ~15u);
    next.vcaHeight = next.vcaHeight == 0 ? AI_FD_DEFAULT_VCA_HEIGHT : static_cast<uint16_t>(next.vcaHeight & ~15u);
    if (next.outPicInterval == 0)
        next.outPicInterval = 25;
    if (next.outPicMaxNum == 0)
        next.outPicMaxNum = 2;
    ctrl.procParam = next;
    return 0;
}

/* The nodes of a queue, counted under the queue's own lock. */
int32_t countOf(AI_QUEUE& queue)
{
    VcaSemLock lock(queue.mutex);
    int32_t n = 0;
    for (const AI_QUEUE_NODE* node = queue.head; node != nullptr; node = node->next)
        ++n;
    return n;
}

} // namespace

extern "C" {

int ai_fd_setConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (!ai_fd_chanValid(chan))
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
        return setProcParam(ctrl, buf, len);
    case AI_SET_CONFIG_SCHEDULER:
        return 0;
    case AI_SET_CONFIG_RESET_VCA_BUF: {
        VcaSemLock input(ctrl.inputLock);
        VcaSemLock detect(ctrl.detectLock);
        VcaSemLock track(ctrl.trackLock);
        ai_fd_flushQue(chan);
        return 0;
    }
    case AI_SET_CONFIG_WAIT_BUF_TIME: {
        if (buf == nullptr || len < sizeof(uint32_t)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
            return AI_FD_ERR(AI_ERR_INVALID_PARAM);
        }
        VcaSemLock input(ctrl.inputLock);
        std::memcpy(&ctrl.waitBufTime, buf, sizeof ctrl.waitBufTime);
        return 0;
    }
    default:
        return AI_FD_ERR(AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
    }
}

int ai_fd_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (!ai_fd_chanValid(chan))
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    switch (type) {
    case AI_GET_LIBRARY_SUPPORT_VCA_TYPE: {
        if (buf == nullptr || len < sizeof(AI_VCA_TYPE_INFO))
            return AI_FD_ERR(AI_ERR_INVALID_PARAM);
        std::memset(buf, 0, len);
        auto* info = static_cast<AI_VCA_TYPE_INFO*>(buf);
        info->aiVcaTypeNum = 1;
        info->aiVcaType[0] = AI_VCA_VIDEO_FD;
        return 0;
    }
    case AI_GET_CONFIG_VCA_PROC_PARAM: {
        if (buf == nullptr || len < sizeof(AI_VCA_PROC_PARAM))
            return AI_FD_ERR(AI_ERR_INVALID_PARAM);
        auto* p = static_cast<AI_VCA_PROC_PARAM*>(buf);
        p->maxSupportWidth = kMaxSupportWidth;
        p->maxSupportHeight = kMaxSupportHeight;
        p->vcaFps = kVcaFps;
        p->bufNum = kDecoderBufNum;
        if (p->aiVcaType != AI_VCA_VIDEO_FD)
            return AI_FD_ERR(AI_ERR_TYPE_ERROR);
        p->analyzeDataType = AI_ANALYZE_BIT_STREAM;
        return 0;
    }
    default:
        return AI_FD_ERR(AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
    }
}

int ai_fd_testGetState(uint32_t chan, AI_FD_TEST_STATE* state)
{
    if (state == nullptr || !ai_fd_chanValid(chan))
        return -1;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    std::memset(state, 0, sizeof *state);
    AI_QUEUE_SET* const sets[4] = {&ctrl.frameQue, &ctrl.detectQue, &ctrl.trackQue, &ctrl.scaleQue};
    for (int i = 0; i < 4; ++i) {
        state->freeCount[i] = countOf(sets[i]->freeQueue);
        state->inUseCount[i] = countOf(sets[i]->vcaBufQueue);
    }
    /* The host's side (sizes, trackNum) changes only in create and destroy, which the caller
     * does not run meanwhile; the stages' side is read under its own locks. */
    state->scaleWidth = ctrl.scaleWidth;
    state->scaleHeight = ctrl.scaleHeight;
    state->trackNum = ctrl.procParam.trackNum;
    state->openWidth = std::atomic_ref<uint32_t>(ctrl.openWidth).load(std::memory_order_relaxed);
    state->openHeight = std::atomic_ref<uint32_t>(ctrl.openHeight).load(std::memory_order_relaxed);
    VcaSemLock view(ctrl.viewLock);
    state->trackedFrames = ctrl.trackedFrames;
    state->lastList = ctrl.lastTrackList;
    state->lastFrame = ctrl.lastTrackFrame;
    return 0;
}

int ai_fd_testHoldStage(uint32_t chan, uint32_t stage, uint32_t hold)
{
    if (!ai_fd_chanValid(chan) || stage > 1)
        return -1;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    DSP_VCA_SEM_IDX* lock = stage == 0 ? &ctrl.detectLock : &ctrl.trackLock;
    if (hold != 0)
        return DspVcaSemPend(lock, -1) == 0 ? 0 : -1;
    DspVcaSemPost(lock);
    return 0;
}

} // extern "C"
