/* Face capture plugin: the tracking stage's step for one frame. The face tracker under the
 * host's rules and shields, the quality of the live faces, and the best-shot selection that
 * keeps every track's best face (with the frame it was seen in) and decides its snapshots.
 * Runs on the tracking task under the tracking-stage lock. */
#include <algorithm>
#include <cstring>
#include <iterator>

#include "ai_fd_track.h"
#include "ai_fd_geom.h"
#include "dsputil_sem_lock.h"
#include "face_quality.h"
#include "face_track.h"
#include "ai_fd_snap.h"
#include "ai_fd_channel.h"

namespace {

/* At most this many faces of a frame are scored. */
constexpr uint32_t kMaxScored = 16;
/* Frame records that no track may hold, so that held frames never stop the input: the input,
 * detection and tracking stages always have records to work with. */
constexpr uint32_t kUnheldFrames = 3;

/* The tracking stage's view for the testing entry. */
void noteFrame(AI_FD_CTRL& ctrl, const AI_FD_TRACK_INFO& info)
{
    VcaSemLock view(ctrl.viewLock);
    ctrl.lastTrackList = info.faceList;
    AI_FD_TEST_FRAME& last = ctrl.lastTrackFrame;
    last = AI_FD_TEST_FRAME{};
    if (const AI_FD_BUF_INFO* frame = info.pVcaProcBuf) {
        last.copyWidth = frame->width;
        last.copyHeight = frame->height;
        last.copyStride = frame->stride;
        last.bReset = frame->bReset;
        last.vcaWidth = frame->vcaWidth;
        last.vcaHeight = frame->vcaHeight;
        if (const DSP_VCA_PROC_BUF* buf = frame->pVcaBuf) {
            last.scaleLuma = static_cast<const uint8_t*>(buf->pDataVir[0]);
            last.scaleChroma = static_cast<const uint8_t*>(buf->pDataVir[1]);
            last.scaleWidth = buf->width;
            last.scaleHeight = buf->height;
            last.contentWidth = buf->videoRect.width;
            last.contentHeight = buf->videoRect.height;
        }
    }
    ++ctrl.trackedFrames;
}

/* Hands the stored rules and shields to the tracker, scaled to the part of the VCA picture
 * that the frame fills, when they or that part changed. */
void AiVcaFdReSetAlgParam(AI_FD_CTRL& ctrl, const AI_FD_BUF_INFO& frame)
{
    const uint32_t W = frame.vcaWidth, H = frame.vcaHeight;
    const AiFdSize content = ai_fd_contentSize(frame.srcPacket.width, frame.srcPacket.height, W, H);
    if (content.w == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
    const float xScale = W == 0 ? 0.0f : static_cast<float>(content.w) / static_cast<float>(W);
    const float yScale = H == 0 ? 0.0f : static_cast<float>(content.h) / static_cast<float>(H);
    if (ctrl.Xscale == 0.0f || ctrl.Yscale == 0.0f) {
        ctrl.Xscale = xScale;
        ctrl.Yscale = yScale;
        ctrl.bRuleChanged = ctrl.bShieldChanged = 1;
        AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "pVcaFdCtrl->Xscale=%f %f", static_cast<double>(xScale),
               static_cast<double>(yScale));
    } else if ((xScale != ctrl.Xscale || yScale != ctrl.Yscale) && (xScale != 0.0f || yScale != 0.0f)) {
        ctrl.Xscale = xScale;
        ctrl.Yscale = yScale;
        ctrl.bRuleChanged = ctrl.bShieldChanged = 1;
    }
    void* handle = g_aiFd.model[AI_FD_STAGE_TRACK].handle;
    void* ws = ctrl.pWorkspace[AI_FD_STAGE_TRACK];
    /* A tracker workspace made anew (create, reopen) has none of them yet. */
    if (ctrl.ruleOpens != ctrl.trackOpens) {
        ctrl.ruleOpens = ctrl.trackOpens;
        ctrl.bRuleChanged = ctrl.bShieldChanged = 1;
    }
    uint32_t failed = DFR_OK;
    FD_RULE_LIST rules;
    std::memcpy(&rules, ctrl.ruleList, sizeof rules);
    if (rules.count != 0 && ctrl.bRuleChanged != 0) {
        ai_fd_scaleRules(rules, ctrl.Xscale, ctrl.Yscale, W, H);
        const uint32_t rc = VEZFD_Track_SetConfig_v4(handle, ws, FD_TRACK_KEY_RULE_LIST, &rules, sizeof rules);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Track_SetConfig failed:0x%x", rc);
            failed = rc;
        }
        ctrl.bRuleChanged = 0;
    }
    VCA_SHIELD_LIST_4 shields;
    std::memcpy(&shields, ctrl.shieldList, sizeof shields);
    if (shields.count != 0 && ctrl.bShieldChanged != 0) {
        ai_fd_scaleShields(shields, ctrl.Xscale, ctrl.Yscale);
        const uint32_t rc = VEZFD_Track_SetConfig_v4(handle, ws, FD_TRACK_KEY_SHIELD_LIST, &shields, sizeof shields);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Track_SetConfig failed:0x%x", rc);
            failed = rc;
        }
        ctrl.bShieldChanged = 0;
    }
    if (failed != DFR_OK)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "AiVcaFdReSetAlgParam ret:%d", static_cast<int>(failed));
}

/* The frame records that tracks hold. Counted, not the free records: how many frames wait in
 * the queues before tracking depends on how fast the host feeds, and which face a track keeps
 * must not. */
uint32_t heldFrames(const AI_FD_CTRL& ctrl)
{
    return static_cast<uint32_t>(std::count_if(std::begin(ctrl.frames), std::end(ctrl.frames),
                                               [](const AI_FD_BUF_INFO& f) { return f.refCount != 0; }));
}

/* Whether a track may hold the current frame: free when another track holds it already. */
bool mayHold(const AI_FD_CTRL& ctrl, const AI_FD_BUF_INFO& frame)
{
    return frame.refCount != 0 || heldFrames(ctrl) + kUnheldFrames < AI_FD_QUE_RECORDS;
}

/* A track lets go of its frame: the frame goes back once no track holds it. */
void letGo(AI_FD_BUF_INFO* frame)
{
    if (frame == nullptr)
        return;
    if (frame->refCount == 0 || --frame->refCount == 0)
        ai_fd_giveFrameBack(frame);
}

class BestShot {
public:
    BestShot(uint32_t chan, AI_FD_CTRL& ctrl, AI_FD_FRAME_WORK& work, AI_FD_BUF_INFO& frame)
        : chan_(chan), ctrl_(ctrl), work_(work), frame_(frame),
          threshold_(static_cast<float>(ctrl.procParam.qualityThreshold) / 100.0f),
          entries_(std::min(work.track.count, AI_FD_MAX_TRACK_NUM))
    {
    }

    void run()
    {
        ai_fd_clearResultHead(chan_);
        const int32_t live = ai_fd_queueCount(ctrl_.trackQue.vcaBufQueue);
        if (work_.track.count < 1) {
            for (int32_t i = 0; i < live; ++i)
                if (AI_QUEUE_NODE* node = ai_queue_pop(&ctrl_.trackQue.vcaBufQueue))
                    end(*node);
            return;
        }
        bool matched[AI_FD_MAX_TRACK_NUM] = {};
        for (int32_t i = 0; i < live; ++i) {
            AI_QUEUE_NODE* node = ai_queue_pop(&ctrl_.trackQue.vcaBufQueue);
            if (node == nullptr || node->data == nullptr) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pVcaFdCtrl->vcaFdQueueObj.vcaBufQueue not enough.");
                if (node != nullptr)
                    ai_queue_push(&ctrl_.trackQue.freeQueue, node);
                continue;
            }
            auto& target = *static_cast<AI_FD_TARGET_NODE*>(node->data);
            uint32_t m = 0;
            while (m < entries_ && work_.track.face[m].id != target.face.id)
                ++m;
            if (m == entries_) {
                end(*node);
                continue;
            }
            matched[m] = true;
            follow(target, m);
            ai_queue_push(&ctrl_.trackQue.vcaBufQueue, node);
        }
        /* Only a scored face starts a track: an entry past the first 16 live ones, or one
         * the tracker lists without a face this frame, has no quality to keep or to compare
         * a snapshot's threshold with. */
        for (uint32_t j = 0; j < entries_; ++j)
            if (!matched[j] && scored(j))
                ai_fd_newTrack(chan_, &work_.track.face[j], &work_.quality[j], &frame_);
    }

private:
    bool scored(uint32_t m) const { return (work_.scored[m / 32] & (1u << (m % 32))) != 0; }
    bool passes(const AI_FD_TARGET_NODE& target) const { return threshold_ <= target.quality.faceScore; }

    void report(AI_FD_TARGET_NODE& target)
    {
        const int rc = ai_fd_encodeSnap(chan_, &target);
        ai_fd_resultCallBack(chan_, static_cast<uint32_t>(rc), 0, nullptr, target.pBufInfo);
    }

    /* The track's id is gone: its final snapshot, then its record is free. */
    void end(AI_QUEUE_NODE& node)
    {
        auto* target = static_cast<AI_FD_TARGET_NODE*>(node.data);
        if (target != nullptr) {
            ai_fd_clearResultHead(chan_);
            if (target->pBufInfo != nullptr && passes(*target)) {
                target->pBufInfo->bFinalSnap = 1;
                report(*target);
            }
            letGo(target->pBufInfo);
            std::memset(target, 0, sizeof *target);
        }
        ai_queue_push(&ctrl_.trackQue.freeQueue, &node);
    }

    /* The track is present as entry m: keep the better face, send an interim snapshot when
     * one is due. */
    void follow(AI_FD_TARGET_NODE& target, uint32_t m)
    {
        ++target.framesSinceSnap;
        if (work_.track.face[m].state != 0 && scored(m)) {
            uint32_t better = 0;
            const uint32_t rc = VEZFD_Quality_Choose_v4(&target.quality, &work_.quality[m], &better);
            if (rc != DFR_OK)
                AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Quality_Choose error 0x%x", rc);
            else if (better == 1 && target.pBufInfo != &frame_ && mayHold(ctrl_, frame_)) {
                target.face = work_.track.face[m];
                target.quality = work_.quality[m];
                letGo(target.pBufInfo);
                target.pBufInfo = &frame_;
                ++frame_.refCount;
            }
        }
        const AI_FD_PROC_PARAM& pp = ctrl_.procParam;
        if (target.snapsSent + 1 < pp.outPicMaxNum && target.framesSinceSnap >= pp.outPicInterval) {
            ai_fd_clearResultHead(chan_);
            if (target.pBufInfo != nullptr && passes(target)) {
                target.pBufInfo->bFinalSnap = 0;
                report(target);
                target.framesSinceSnap = 0;
                ++target.snapsSent;
            }
        }
    }

    uint32_t chan_;
    AI_FD_CTRL& ctrl_;
    AI_FD_FRAME_WORK& work_;
    AI_FD_BUF_INFO& frame_;
    float threshold_;
    uint32_t entries_;
};

} // namespace

void ai_fd_newTrack(uint32_t chan, const DFR_FACE* face, const DFR_QUALITY_RESULT* quality, AI_FD_BUF_INFO* frame)
{
    if (!ai_fd_chanValid(chan) || face == nullptr || quality == nullptr || frame == nullptr)
        return;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    if (!(face->confidence > static_cast<float>(ctrl.procParam.minConfidence)) || !mayHold(ctrl, *frame))
        return;
    AI_QUEUE_NODE* node = ai_queue_pop(&ctrl.trackQue.freeQueue);
    if (node == nullptr)
        return;
    auto* target = static_cast<AI_FD_TARGET_NODE*>(node->data);
    if (target == nullptr) {
        ai_queue_push(&ctrl.trackQue.freeQueue, node);
        return;
    }
    std::memset(target, 0, sizeof *target);
    target->pBufInfo = frame;
    ++frame->refCount;
    target->face = *face;
    target->quality = *quality;
    if (ai_queue_push(&ctrl.trackQue.vcaBufQueue, node) != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_queue_push error");
}

void ai_fd_selectBestFace(uint32_t chan, AI_FD_FRAME_WORK* work, AI_FD_BUF_INFO* frame)
{
    if (!ai_fd_chanValid(chan) || work == nullptr || frame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d pAiFdOutInfo %p pAiVcaProcBuf %p error!",
               static_cast<int>(chan), static_cast<void*>(work), static_cast<void*>(frame));
        return;
    }
    BestShot(chan, g_aiFd.pCtrl[chan], *work, *frame).run();
    /* The tracking task gives the frame back when no track took it. */
}

int ai_fd_trackQuality(uint32_t chan, AI_FD_TRACK_INFO* info)
{
    if (info == nullptr || !ai_fd_chanValid(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_trackQuality param error chan %d pFdTrackInfo %p",
               static_cast<int>(chan), static_cast<void*>(info));
        return -1;
    }
    AI_FD_BUF_INFO* frame = info->pVcaProcBuf;
    if (frame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_trackQuality param error pFdTrackInfo->pVcaProcBuf %p",
               static_cast<void*>(frame));
        return -1;
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    noteFrame(ctrl, *info);
    AI_FD_FRAME_WORK work{};
    DFR_IMAGE image{};
    if (frame->bReset == 0) {
        if (const int rc = ai_fd_reconfig(chan, AI_FD_STAGE_TRACK, frame->srcPacket.width, frame->srcPacket.height);
            rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d ai_fd_reconfig error", static_cast<int>(chan));
            return rc;
        }
        AiVcaFdReSetAlgParam(ctrl, *frame);
        const DSP_VCA_PROC_BUF* buf = frame->pVcaBuf;
        if (buf == nullptr)
            return -1;
        image = ai_fd_scaledImage(*buf);
        const uint32_t rc =
            VEZFD_Track_Process_v4(g_aiFd.model[AI_FD_STAGE_TRACK].handle, ctrl.pWorkspace[AI_FD_STAGE_TRACK], &image,
                                   &info->faceList, &work.track);
        if (rc != DFR_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Track_Process error 0x%x", rc);
            return static_cast<int>(rc);
        }
    }
    const bool detectInfo = ctrl.procParam.bNeedDetectInfo != 0;
    if (detectInfo)
        ai_fd_resultCallBack(chan, 0, 1, &work, frame);
    /* The first 16 live entries are scored, each into the quality result of its own entry;
     * the tracks of the others stay followed without a score, and they start none. */
    const uint32_t entries = std::min(work.track.count, AI_FD_MAX_TRACK_NUM);
    uint32_t scored[kMaxScored];
    uint32_t live = 0;
    for (uint32_t m = 0; m < entries && live < kMaxScored; ++m)
        if (work.track.face[m].state != 0) {
            scored[live++] = m;
            work.scored[m / 32] |= 1u << (m % 32);
        }
    work.liveCount = live;
    if (live == 0) {
        if (detectInfo)
            ai_fd_resultCallBack(chan, 0, 1, &work, frame);
    } else {
        for (uint32_t j = 0; j < live; ++j) {
            const uint32_t m = scored[j];
            const uint32_t rc = VEZFD_Quality_SingleAnalysis_v4(g_aiFd.model[AI_FD_STAGE_QUALITY].handle,
                                                                ctrl.pWorkspace[AI_FD_STAGE_QUALITY], &image,
                                                                &work.track.face[m], &work.quality[m]);
            if (rc != DFR_OK) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Quality_SingleAnalysis_v4 error 0x%x", rc);
                return static_cast<int>(rc);
            }
        }
    }
    ai_fd_selectBestFace(chan, &work, frame);
    return 0;
}
