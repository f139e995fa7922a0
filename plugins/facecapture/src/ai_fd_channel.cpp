/* Face capture plugin: the channel's library workspaces (open, close, reconfig), its buffers
 * and records (create, destroy, queue flush). */
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ai_fd_channel.h"
#include "dsputil_sem_lock.h"
#include "dsputil_snapshot.h"
#include "face_detect.h"
#include "face_quality.h"
#include "face_track.h"
#include "vezlog.h"
#include "ai_fd_model.h"

namespace {

// Builds and tears down what a channel needs to run: the detector, tracker and quality workspaces,
// the picture buffers, and the links from queue records to those buffers. Create claims a free
// slot, takes the channel locks, opens the workspaces, allocates the buffers and marks the channel
// open last. A failure after the claim goes through destroy, which therefore has to cope with a
// half-built channel. Reconfig rebuilds workspaces from inside a stage task that already holds its
// own lock. Locks are taken in the order input, detect, track; a new path that breaks this order
// can deadlock.
constexpr uint32_t kBufAlign = 32;
constexpr uint32_t kCopyChromaOffset = AI_FD_COPY_MAX_WIDTH * AI_FD_COPY_MAX_HEIGHT;
// Luma takes width x height bytes and a quarter-size chroma plane a quarter of that, so the third
// plane starts at 5/4.
constexpr uint32_t kCopyThirdOffset = AI_FD_COPY_MAX_WIDTH * AI_FD_COPY_MAX_HEIGHT * 5 / 4;

/* The model block loadModel is given when the host loaded none. */
uint32_t g_zeroModelParam[12];

void* offsetPtr(void* base, uint32_t offset)
{
    return base == nullptr ? nullptr : static_cast<uint8_t*>(base) + offset;
}

bool allocBuf(AI_FD_MEM& mem, uint32_t size, const char* name)
{
    if (DspVcaAllocMem(&mem.pPhy, &mem.pVir, size, kBufAlign, 1, name) != 0) {
        // A cleared record, with pVir null, is how allocChannelBuffers and freeBuf tell that there
        // is no buffer.
        mem = AI_FD_MEM{};
        return false;
    }
    mem.size = size;
    return true;
}

void freeBuf(AI_FD_MEM& mem)
{
    if (mem.pVir != nullptr)
        DspVcaFreeMem(mem.pPhy, mem.pVir);
    mem = AI_FD_MEM{};
}

void logOpenSize(uint32_t chan, uint32_t width, uint32_t height)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan:%d, vcaWidth:%d, vcaHeight:%d", static_cast<int>(chan),
           static_cast<int>(width), static_cast<int>(height));
}

// Brings one stage back to the unopened state. It also runs on a stage that failed half way, where
// the workspace may be null while memory already sits in the table, so the table is freed outside
// the null test.
void releaseStage(AI_FD_CTRL& ctrl, uint32_t stage)
{
    void*& ws = ctrl.pWorkspace[stage];
    if (ws != nullptr) {
        uint32_t rc = DFR_OK;
        if (stage == AI_FD_STAGE_DETECT && (rc = VEZFD_Detect_Release_Workspace_v4(ws)) != DFR_OK)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Detect_Release_Workspace error 0x%x", rc);
        if (stage == AI_FD_STAGE_QUALITY && (rc = VEZFD_Quality_Release_Workspace_v4(ws)) != DFR_OK)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Quality_Release_Workspace error 0x%x", rc);
    }
    DspVcaFreeMemTab(ctrl.workMemTab[stage], DFR_MEM_TAB_COUNT);
    // The zeroed table keeps a second release, as openStages makes after a failure, from freeing
    // the same blocks again.
    std::memset(ctrl.workMemTab[stage], 0, sizeof ctrl.workMemTab[stage]);
    ws = nullptr;
    ctrl.spare0[stage] = 0;
    ctrl.wsWidth[stage] = 0;
    ctrl.wsHeight[stage] = 0;
}

// Works in three steps that the other two open functions share: the library states its memory
// needs in request, ai_fd_allocMemTab provides the memory, and the init call builds the workspace.
// An error can return with memory still in workMemTab; openStages then calls releaseStage.
int ai_fd_open_detect(AI_FD_CTRL& ctrl)
{
    MEM_TAB request[DFR_MEM_TAB_COUNT] = {};
    void* handle = g_aiFd.model[AI_FD_STAGE_DETECT].handle;
    uint32_t rc = VEZFD_Detect_GetWorkSpaceSize_v4(ai_fd_procParam(), handle, request);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Detect_GetWorkSpaceSize failed ret:0x%x", rc);
        return static_cast<int>(rc);
    }
    if (int arc = ai_fd_allocMemTab(ctrl.workMemTab[AI_FD_STAGE_DETECT], request); arc != 0)
        return arc;
    rc = VEZFD_Detect_InitWorkSpace_v4(ai_fd_procParam(), handle, request, &ctrl.pWorkspace[AI_FD_STAGE_DETECT]);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Detect_InitWorkSpace: %x", rc);
        return static_cast<int>(rc);
    }
    return 0;
}

int ai_fd_open_track(AI_FD_CTRL& ctrl)
{
    MEM_TAB request[DFR_MEM_TAB_COUNT] = {};
    void* handle = g_aiFd.model[AI_FD_STAGE_TRACK].handle;
    uint32_t rc = VEZFD_Track_GetWorkSpace_v4(ai_fd_procParam(), handle, request);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Track_GetWorkSpaceSize failed ret:0x%x", rc);
        return static_cast<int>(rc);
    }
    if (int arc = ai_fd_allocMemTab(ctrl.workMemTab[AI_FD_STAGE_TRACK], request); arc != 0)
        return arc;
    rc = VEZFD_Track_InitWorkSpace_v4(ai_fd_procParam(), handle, request, &ctrl.pWorkspace[AI_FD_STAGE_TRACK]);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Track_InitWorkSpace: %x", rc);
        return static_cast<int>(rc);
    }
    ++ctrl.trackOpens;
    AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "pVcaFdCtrl->aiVcaFdProcParam.trackNum: %d",
           static_cast<int>(ctrl.procParam.trackNum));
    const int32_t trackNum = static_cast<int32_t>(ctrl.procParam.trackNum);
    // A fresh workspace has not been given the channel's track limit, so it is set again at each
    // open. An error here counts as a failed open although the workspace exists.
    rc = VEZFD_Track_SetConfig_v4(handle, ctrl.pWorkspace[AI_FD_STAGE_TRACK], FD_TRACK_KEY_TRACK_NUM, &trackNum,
                                  sizeof trackNum);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Track_SetConfig: %x", rc);
        return static_cast<int>(rc);
    }
    return 0;
}

int ai_fd_open_qua(AI_FD_CTRL& ctrl)
{
    MEM_TAB request[DFR_MEM_TAB_COUNT] = {};
    void* handle = g_aiFd.model[AI_FD_STAGE_QUALITY].handle;
    uint32_t rc = VEZFD_Quality_GetWorkSpaceSize_v4(ai_fd_procParam(), handle, request);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Quality_GetWorkSpaceSize failed ret:0x%x", rc);
        return static_cast<int>(rc);
    }
    if (int arc = ai_fd_allocMemTab(ctrl.workMemTab[AI_FD_STAGE_QUALITY], request); arc != 0)
        return arc;
    rc = VEZFD_Quality_InitWorkSpace_v4(ai_fd_procParam(), handle, request, &ctrl.pWorkspace[AI_FD_STAGE_QUALITY]);
    if (rc != DFR_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "VEZFD_Quality_InitWorkSpace: %x", rc);
        return static_cast<int>(rc);
    }
    return 0;
}

/* Opens the workspaces of stages first..last for width x height; a failure closes them again. */
int openStages(uint32_t chan, AI_FD_CTRL& ctrl, uint32_t first, uint32_t last, uint32_t width, uint32_t height)
{
    const char* const failText[AI_FD_STAGES] = {"ai_fd_open_detect", "ai_fd_open_track", "ai_fd_open_qua"};
    int (*const openStage[AI_FD_STAGES])(AI_FD_CTRL&) = {ai_fd_open_detect, ai_fd_open_track, ai_fd_open_qua};
    int rc = 0;
    for (uint32_t stage = first; rc == 0 && stage <= last; ++stage) {
        logOpenSize(chan, width, height);
        // The open functions take no size; width and height serve the log and the record kept
        // below, which builtForDetectorSize compares.
        rc = openStage[stage](ctrl);
        if (rc != 0) {
            releaseStage(ctrl, stage);
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "%s error aiVcaFdChan:%d, vcaWidth:%d, vcaHeight:%d",
                   failText[stage], static_cast<int>(chan), static_cast<int>(width), static_cast<int>(height));
        } else {
            ctrl.wsWidth[stage] = width;
            ctrl.wsHeight[stage] = height;
        }
    }
    // Closes the stages opened before the failing one too: if the detector opens and the tracker
    // fails, the detector is released here. Stages outside first..last are left alone.
    if (rc != 0)
        for (uint32_t stage = first; stage <= last; ++stage)
            releaseStage(ctrl, stage);
    return rc;
}

/* Whether the workspaces of stages first..last all exist at the detector's 960 x 544. */
bool builtForDetectorSize(const AI_FD_CTRL& ctrl, uint32_t first, uint32_t last)
{
    for (uint32_t stage = first; stage <= last; ++stage)
        if (ctrl.pWorkspace[stage] == nullptr || ctrl.wsWidth[stage] != AI_FD_DEFAULT_VCA_WIDTH ||
            ctrl.wsHeight[stage] != AI_FD_DEFAULT_VCA_HEIGHT)
            return false;
    return true;
}

/* The frame records' and scale descriptors' buffers, made once per create. */
int allocChannelBuffers(AI_FD_CTRL& ctrl)
{
    if (ctrl.outMem.pVir == nullptr && !allocBuf(ctrl.outMem, AI_FD_OUT_MEM_SIZE, "fdOutMem")) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaAllocMem fdOutMem failed");
        return AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
    }
    // freeChannelBuffers does not free this one, so the null test is what lets a later create on
    // the same channel reuse it.
    if (ctrl.subFaceBuf.pVir == nullptr && !allocBuf(ctrl.subFaceBuf, AI_FD_COPY_BUF_SIZE, "fdSubFaceMem")) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaAllocMem fdSubFaceMem failed");
        return AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
    }
    for (uint32_t i = 0; i < AI_FD_QUE_RECORDS; ++i) {
        AI_FD_MEM& mem = ctrl.frameBuf[i];
        if (mem.pVir == nullptr && !allocBuf(mem, AI_FD_COPY_BUF_SIZE, "fdvcaBufMem")) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaAllocMem fdvcaBufMem failed");
            return AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
        }
        AI_FD_BUF_INFO& info = ctrl.frames[i];
        // tearDown zeroes the frame records, so the plane pointers must be set at each create.
        info.pVir[0] = mem.pVir;
        info.pVir[1] = offsetPtr(mem.pVir, kCopyChromaOffset);
        info.pVir[2] = offsetPtr(mem.pVir, kCopyThirdOffset);
        info.pPhy[0] = mem.pPhy;
        info.pPhy[1] = offsetPtr(mem.pPhy, kCopyChromaOffset);
        info.pPhy[2] = offsetPtr(mem.pPhy, kCopyThirdOffset);
    }
    const uint32_t w = ctrl.procParam.vcaWidth;
    const uint32_t h = ctrl.procParam.vcaHeight;
    for (uint32_t i = 0; i < AI_FD_QUE_RECORDS; ++i) {
        AI_FD_MEM& mem = ctrl.scaleMem[i];
        // For 960 x 544 this is 522,240 bytes of luma and 261,120 of chroma, 783,360 in all. The
        // planes below then start at 0, 522,240 and 652,800. Create keeps both sides multiples of
        // 16, so the quarter is exact.
        if (mem.pVir == nullptr && !allocBuf(mem, w * h * 3 / 2, "fdvcaScaleBuf")) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaAllocMem fdvcaScaleBuf failed");
            return AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
        }
        DSP_VCA_PROC_BUF& buf = ctrl.scaleBufs[i];
        std::memset(&buf, 0, sizeof buf);
        buf.pDataVir[0] = mem.pVir;
        buf.pDataVir[1] = offsetPtr(mem.pVir, w * h);
        buf.pDataVir[2] = offsetPtr(mem.pVir, w * h * 5 / 4);
        buf.pDataPhy[0] = mem.pPhy;
        buf.pDataPhy[1] = offsetPtr(mem.pPhy, w * h);
        buf.pDataPhy[2] = offsetPtr(mem.pPhy, w * h * 5 / 4);
        buf.width = w;
        buf.height = h;
        buf.stride = w;
    }
    ctrl.scaleWidth = w;
    ctrl.scaleHeight = h;
    return 0;
}

// Also runs on a half-built channel after a failed create: freeBuf skips what was not allocated,
// and the JPEG handle has its own null test.
void freeChannelBuffers(AI_FD_CTRL& ctrl)
{
    freeBuf(ctrl.userMem);
    if (ctrl.jpgHandle != nullptr)
        ai_util_deInitJpgSnap(&ctrl.jpgHandle);
    ctrl.jpgHandle = nullptr;
    freeBuf(ctrl.outMem);
    for (uint32_t i = 0; i < AI_FD_QUE_RECORDS; ++i) {
        freeBuf(ctrl.frameBuf[i]);
        freeBuf(ctrl.scaleMem[i]);
    }
    ctrl.scaleWidth = ctrl.scaleHeight = 0;
}

/* Takes the three channel locks in order and gives them back in reverse. */
class ChannelLocks {
public:
    explicit ChannelLocks(AI_FD_CTRL& ctrl) : input_(ctrl.inputLock), detect_(ctrl.detectLock), track_(ctrl.trackLock)
    {
    }

private:
    // Members are constructed in the order they are declared, whatever the initialiser list says,
    // and destroyed in reverse. The declaration order is therefore the lock order; moving a member
    // could cause a deadlock with ai_fd_reconfig, which takes trackLock while detectLock is held.
    VcaSemLock input_;
    VcaSemLock detect_;
    VcaSemLock track_;
};

/* destroy's work once the channel locks are held. */
void tearDown(uint32_t chan, AI_FD_CTRL& ctrl)
{
    // The flush must come first: it follows the pointers in the records, which are zeroed below,
    // and it puts the queue nodes back into their free queues for the next create.
    ai_fd_flushQue(chan);
    ai_fd_close(chan);
    freeChannelBuffers(ctrl);
    if (ai_util_getCpuId() == 0 && ai_util_getPcie() != 0)
        ai_fd_pcieDestroy(chan);
    // Create reads these fields, and zero makes it choose the defaults, so a reused channel does
    // not inherit the sizes of its last user.
    std::memset(&ctrl.procParam, 0, sizeof ctrl.procParam);
    for (AI_FD_TARGET_NODE& t : ctrl.targets)
        std::memset(&t, 0, sizeof t);
    for (uint32_t i = 0; i < AI_FD_QUE_RECORDS; ++i) {
        AI_FD_BUF_INFO& f = ctrl.frames[i];
        std::memset(&f, 0, sizeof f);
        std::memset(&ctrl.detections[i], 0, sizeof ctrl.detections[i]);
    }
    ctrl.pFuncCallBack = nullptr;
    ai_fd_setOpen(ctrl, false);
}

} // namespace

int ai_fd_open(uint32_t chan, uint32_t width, uint32_t height)
{
    if (!ai_fd_chanValid(chan) || width == 0 || height == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error aiVcaFdChan:%d, vcaWidth:%d, vcaHeight:%d",
               static_cast<int>(chan), static_cast<int>(width), static_cast<int>(height));
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    int rc = 0;
    if (g_aiFd.bModelLoaded == 0) {
        AI_MODEL_PARAM param{};
        param.pVcaModelParam = g_zeroModelParam;
        rc = ai_fd_loadModel(&param);
        if (rc != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_loadModel failed ret %d", rc);
    }
    if (rc != 0) {
        ai_fd_close(chan);
        return rc;
    }
    if ((rc = openStages(chan, ctrl, AI_FD_STAGE_DETECT, AI_FD_STAGE_QUALITY, width, height)) != 0)
        return rc;
    // The atomic stores let a thread without the channel locks read either value whole. They are
    // separate and relaxed, so such a reader may see the new width with the old height.
    std::atomic_ref<uint32_t>(ctrl.openWidth).store(width, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(ctrl.openHeight).store(height, std::memory_order_relaxed);
    AI_LOG(VEZLOG_LEVEL_INFO, kAiFdSource, "aiVcaFdChan:%d ai_fd_open ok", static_cast<int>(chan));
    return 0;
}

// Both stage locks must be held, since the two tasks use these workspaces; create, destroy and
// ai_fd_reconfig hold them when they get here.
void ai_fd_close(uint32_t chan)
{
    if (!ai_fd_chanValid(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error aiVcaFdChan:%d", static_cast<int>(chan));
        return;
    }
    for (uint32_t stage = 0; stage < AI_FD_STAGES; ++stage)
        releaseStage(g_aiFd.pCtrl[chan], stage);
}

// Called from a stage's own task, which already holds the lock of that stage. The given width and
// height are only checked for zero: the rebuild is at 960 x 544 whatever they say.
int ai_fd_reconfig(uint32_t chan, uint32_t stage, uint32_t width, uint32_t height)
{
    if (!ai_fd_chanValid(chan) || stage > 2 || width == 0 || height == 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan:%d  handleIdx:%d error", static_cast<int>(chan),
               static_cast<int>(stage));
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    int rc = 0;
    if (stage == AI_FD_STAGE_DETECT) {
        /* The detection task holds detectLock, which guards its own workspace. Rebuilding all
         * three waits for the tracking task to finish its record. */
        if (builtForDetectorSize(ctrl, AI_FD_STAGE_DETECT, AI_FD_STAGE_DETECT))
            return 0;
        // Taken after detectLock, the same order as in ChannelLocks, so this wait cannot deadlock
        // against create or destroy.
        VcaSemLock track(ctrl.trackLock);
        ai_fd_close(chan);
        rc = ai_fd_open(chan, AI_FD_DEFAULT_VCA_WIDTH, AI_FD_DEFAULT_VCA_HEIGHT);
    } else {
        /* The tracking task holds only trackLock: it rebuilds the tracker and quality
         * workspaces, never the detector's. */
        if (builtForDetectorSize(ctrl, AI_FD_STAGE_TRACK, AI_FD_STAGE_QUALITY))
            return 0;
        releaseStage(ctrl, AI_FD_STAGE_TRACK);
        releaseStage(ctrl, AI_FD_STAGE_QUALITY);
        rc = openStages(chan, ctrl, AI_FD_STAGE_TRACK, AI_FD_STAGE_QUALITY, AI_FD_DEFAULT_VCA_WIDTH,
                        AI_FD_DEFAULT_VCA_HEIGHT);
    }
    if (rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d ai_fd_open failed 0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
    return rc;
}

// The caller must keep both stage tasks out, as ai_fd_destroy does with its locks, since this
// changes records that a running step may be using.
void ai_fd_flushQue(uint32_t chan)
{
    if (!ai_fd_chanValid(chan))
        return;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    /* Live track records: each frame goes back once, however many records held it. */
    while (AI_QUEUE_NODE* node = ai_queue_pop(&ctrl.trackQue.vcaBufQueue)) {
        auto* target = static_cast<AI_FD_TARGET_NODE*>(node->data);
        if (target != nullptr) {
            if (AI_FD_BUF_INFO* frame = target->pBufInfo) {
                ai_fd_giveFrameBack(frame);
                // Several track records can share one frame, so each takes off its own reference;
                // the test keeps the count from going below 0.
                if (frame->refCount != 0)
                    --frame->refCount;
            }
            std::memset(target, 0, sizeof *target);
        }
        ai_queue_push(&ctrl.trackQue.freeQueue, node);
    }
    while (AI_QUEUE_NODE* node = ai_queue_pop(&ctrl.detectQue.vcaBufQueue)) {
        auto* det = static_cast<AI_FD_TRACK_INFO*>(node->data);
        if (det != nullptr) {
            // Only the pointer is dropped. The node of a scale buffer in use is in the data queue
            // of scaleQue, and the last loop returns it.
            if (det->pVcaProcBuf != nullptr)
                det->pVcaProcBuf->pVcaBuf = nullptr;
            ai_fd_giveFrameBack(det->pVcaProcBuf);
            std::memset(det, 0, sizeof *det);
        }
        ai_queue_push(&ctrl.detectQue.freeQueue, node);
    }
    while (AI_QUEUE_NODE* node = ai_queue_pop(&ctrl.frameQue.vcaBufQueue)) {
        if (auto* frame = static_cast<AI_FD_BUF_INFO*>(node->data)) {
            // This node is the frame's own and goes back just below, so the record must not keep a
            // stale reference to it.
            frame->pQueue = nullptr;
            frame->pNode = nullptr;
            frame->pVcaBuf = nullptr;
            std::memset(&frame->param, 0, sizeof frame->param);
        }
        ai_queue_push(&ctrl.frameQue.freeQueue, node);
    }
    while (AI_QUEUE_NODE* node = ai_queue_pop(&ctrl.scaleQue.vcaBufQueue))
        ai_queue_push(&ctrl.scaleQue.freeQueue, node);
}

extern "C" {

void ai_fd_pcieDestroy(uint32_t chan)
{
    if (g_aiFd.pComCtrl == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "fd is not init.");
        return;
    }
    if (!ai_fd_chanValid(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d error.", static_cast<int>(chan));
        return;
    }
    g_aiFd.pCtrl[chan].pcieWord[0] = 0xFFFFFFFFu;
    g_aiFd.pCtrl[chan].pcieWord[1] = 0;
}

int ai_fd_create(uint32_t* handle, AI_VCA_CREATE_PARAM* param)
{
    if (param == nullptr || handle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "param error");
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    if (param->pFuncCallBack == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "pFuncCallBack error");
        return AI_FD_ERR(AI_ERR_INVALID_PARAM);
    }
    if (g_aiFd.pComCtrl == nullptr)
        return AI_FD_ERR(AI_ERR_QUE_CHAN_FAILED);
    uint32_t chan = ai_fd_chanCount();
    {
        // Finding a free slot and marking it used happen under one lock, so two creates cannot
        // claim the same channel. The lock is dropped before the slower opening work.
        VcaSemLock lock(g_aiFd.createLock);
        for (uint32_t i = 0; i < ai_fd_chanCount(); ++i)
            if (g_aiFd.pCtrl[i].bUsed == 0) {
                g_aiFd.pCtrl[i].bUsed = 1;
                chan = i;
                break;
            }
    }
    if (chan >= ai_fd_chanCount())
        return AI_FD_ERR(AI_ERR_QUE_CHAN_FAILED);
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    int rc = 0;
    {
        ChannelLocks locks(ctrl);
        AI_FD_PROC_PARAM& pp = ctrl.procParam;
        uint32_t trackNum = AI_FD_DEFAULT_TRACK_NUM;
        // Only trackNum is taken from the host's block, and only when the stated length is exactly
        // 64 bytes; otherwise the default stays. A host value of 0 becomes 1 in the clamp below,
        // not the default.
        if (param->configParamLen == sizeof(AI_FD_PROC_PARAM) && param->pConfigParam != nullptr)
            trackNum = static_cast<const AI_FD_PROC_PARAM*>(param->pConfigParam)->trackNum;
        /* The tracker's result area holds 64 entries. */
        pp.trackNum = std::clamp<uint32_t>(trackNum, 1, AI_FD_MAX_TRACK_NUM);
        // Zero picks the default. Other values lose their low four bits, so 1000 becomes 992, and
        // anything under 16 becomes 0, which the check below refuses.
        pp.vcaWidth = pp.vcaWidth == 0 ? AI_FD_DEFAULT_VCA_WIDTH : static_cast<uint16_t>(pp.vcaWidth & ~15u);
        pp.vcaHeight = pp.vcaHeight == 0 ? AI_FD_DEFAULT_VCA_HEIGHT : static_cast<uint16_t>(pp.vcaHeight & ~15u);
        if (pp.outPicInterval == 0)
            pp.outPicInterval = 25;
        if (pp.outPicMaxNum == 0)
            pp.outPicMaxNum = 2;
        if (pp.vcaWidth == 0 || pp.vcaHeight == 0)
            rc = AI_FD_ERR(AI_ERR_INVALID_PARAM);
        if (rc == 0)
            rc = ai_fd_open(chan, pp.vcaWidth, pp.vcaHeight);
        if (rc == 0 && param->pUserData != nullptr && param->userDataLen != 0) {
            if (!allocBuf(ctrl.userMem, param->userDataLen, "fdUserMem")) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaAllocMem fdUserMem failed");
                rc = AI_FD_ERR(AI_ERR_MEM_ALLOC_FAILED);
            } else {
                // The channel owns this copy, so the caller's block need not outlive the call.
                std::memcpy(ctrl.userMem.pVir, param->pUserData, param->userDataLen);
            }
        }
        if (rc == 0)
            rc = allocChannelBuffers(ctrl);
        if (rc == 0 && (rc = ai_util_initJpgSnap(&ctrl.jpgHandle)) != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "DspVcaInitJpgSnap failed");
        if (rc == 0) {
            ctrl.pFuncCallBack = param->pFuncCallBack;
            ai_fd_setOpen(ctrl, true);
            *handle = chan;
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "ai_fd_create successful");
            return 0;
        }
    }
    // The block above has ended, so its locks are free again for destroy, which takes the same
    // ones. Destroy also gives the claimed slot back; its own result is dropped, so the caller
    // gets the error that stopped the create.
    ai_fd_destroy(chan);
    return rc;
}

int ai_fd_destroy(uint32_t chan)
{
    if (!ai_fd_chanValid(chan))
        return 0;
    AI_FD_CTRL& ctrl = g_aiFd.pCtrl[chan];
    {
        ChannelLocks locks(ctrl);
        tearDown(chan, ctrl);
    }
    {
        VcaSemLock lock(ctrl.serialLock);
        freeBuf(ctrl.serialMem);
        freeBuf(ctrl.serialTarMem);
    }
    VcaSemLock lock(g_aiFd.createLock);
    if (ctrl.bUsed == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiFdSource, "aiVcaFdChan %d not enable", static_cast<int>(chan));
    // Cleared last and under createLock, so no create can claim the channel while it is still
    // being torn down.
    ctrl.bUsed = 0;
    return 0;
}

} // extern "C"

// Presents the luma plane of a scale buffer as a four-plane image without copying it.
DFR_IMAGE ai_fd_scaledImage(const DSP_VCA_PROC_BUF& buf)
{
    DFR_IMAGE image{};
    image.format = DFR_IMAGE_FORMAT_PLANES4;
    image.width = buf.width;
    image.height = buf.height;
    image.pitch = buf.width;
    // Counts four full planes, 2,088,960 bytes at 960 x 544, although the loop below points each
    // plane at the same 522,240 bytes of luma. Planes have to be read through their pointers;
    // running on from the first one would leave the 783,360-byte buffer.
    image.size = buf.width * buf.height * 4;
    for (uint8_t*& plane : image.plane)
        plane = static_cast<uint8_t*>(buf.pDataVir[0]);
    return image;
}
