/* Face capture plugin: the testing entries, linked into the plugin's testing build only. */
#include <atomic>
#include <cstring>

#include "ai_fd_state.h"
#include "ai_fd_testing.h"
#include "dsputil_sem_lock.h"
#include "face_track.h"

extern "C" {

int ai_fd_testGetState(uint32_t chan, AI_FD_TEST_STATE* state)
{
    if (state == nullptr || !ai_fd_chanValid(chan))
        return -1;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    std::memset(state, 0, sizeof *state);
    AI_QUEUE_SET* const sets[4] = {&ctrl.frameQue, &ctrl.detectQue, &ctrl.trackQue, &ctrl.scaleQue};
    for (int i = 0; i < 4; ++i) {
        state->freeCount[i] = ai_fd_queueCount(sets[i]->freeQueue);
        state->inUseCount[i] = ai_fd_queueCount(sets[i]->vcaBufQueue);
    }
    /* The host's side (sizes, processing parameters) changes only in create, destroy and
     * set-config, which the caller does not run meanwhile; the stages' side is read under its
     * own locks. */
    state->scaleWidth = ctrl.scaleWidth;
    state->scaleHeight = ctrl.scaleHeight;
    state->trackNum = ctrl.procParam.trackNum;
    std::memcpy(state->procParam, &ctrl.procParam, sizeof state->procParam);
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

int ai_fd_testTrackConfig(uint32_t chan, uint32_t key, void* value, uint32_t length)
{
    if (!ai_fd_chanValid(chan) || value == nullptr)
        return -1;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    StageLocks locks(ctrl);
    if (ctrl.pWorkspace[AI_FD_STAGE_TRACK] == nullptr)
        return -1;
    return static_cast<int>(VEZFD_Track_GetConfig_v4(g_aiFd.model[AI_FD_STAGE_TRACK].handle,
                                                     ctrl.pWorkspace[AI_FD_STAGE_TRACK], key, value, length));
}

} // extern "C"
