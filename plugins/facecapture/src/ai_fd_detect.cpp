/* Face capture plugin: the detection stage (capture detector on the VCA picture) and the
 * hand-over of a frame with its faces to the tracking stage. */
#include <cstring>

#include "ai_fd_detect.h"
#include "kit_wait.h"
#include "dsputil_sys.h"
#include "face_detect.h"
#include "vezlog.h"
#include "ai_fd_channel.h"

namespace {

constexpr uint32_t kHandOverTries = 101;
constexpr uint32_t kHandOverSleepUs = 10000;

/* Queues the frame with its faces for tracking; 0, or -1 when no detection record came. A
 * channel that waits without limit (set-config 13) waits here too rather than drop the frame. */
int ai_fd_sendDataToTrack(AI_FD_CTRL& ctrl, AI_FD_BUF_INFO* info, const DFR_FACE_LIST& list)
{
    const bool forEver = ctrl.waitBufTime.get() == plugin_kit::kWaitForEver;
    for (uint32_t attempt = 0; forEver || attempt < kHandOverTries; ++attempt) {
        if (AI_QUEUE_NODE* node = ai_queue_pop(&ctrl.detectQue.freeQueue)) {
            auto* det = static_cast<AI_FD_TRACK_INFO*>(node->data);
            if (det != nullptr) {
                std::memset(det, 0, sizeof *det);
                det->pVcaProcBuf = info;
                det->faceList = list;
                ai_queue_push(&ctrl.detectQue.vcaBufQueue, node);
                return 0;
            }
            ai_queue_push(&ctrl.detectQue.freeQueue, node);
        }
        DspVcaTaskSleep(kHandOverSleepUs);
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_sendDataToTrack error 0x%x time %d",
           AI_FD_ERR(AI_ERR_QUEUE_OPERATE_FAILED), static_cast<int>(kHandOverTries));
    return -1;
}

} // namespace

int ai_fd_detect(uint32_t chan, AI_FD_BUF_INFO* info)
{
    if (info == nullptr || !ai_fd_chanValid(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
        return -1;
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    DFR_IMAGE image{};
    DFR_FACE_LIST list{};
    if (info->bReset == 0) {
        int rc = ai_fd_reconfig(chan, AI_FD_STAGE_DETECT, info->srcPacket.width, info->srcPacket.height);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d ai_fd_reconfig error", static_cast<int>(chan));
            return rc;
        }
        const DSP_VCA_PROC_BUF* buf = info->pVcaBuf;
        if (buf == nullptr)
            return -1;
        image = ai_fd_scaledImage(*buf);
        const uint32_t drc = VEZFD_Detect_Faces_v4(g_aiFd.model[AI_FD_STAGE_DETECT].handle,
                                                   ctrl.pWorkspace[AI_FD_STAGE_DETECT], &image, &list);
        if (drc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Detect_Process error 0x%x", drc);
            return static_cast<int>(drc);
        }
    }
    return ai_fd_sendDataToTrack(ctrl, info, list);
}
