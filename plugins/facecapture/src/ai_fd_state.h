/* The face capture plugin's shared records and state: the per-channel control block, the
 * process-wide state and the small steps every file of the plugin uses. One channel (0); two
 * tasks per channel (detection, tracking). */
#ifndef AI_FD_STATE_H
#define AI_FD_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "ai_fd_config.h"
#include "ai_fd_geom.h"
#include "ai_fd_log.h"
#include "ai_fd_proc_param.h"
#include "ai_fd_records.h"
#include "ai_fd_testing.h"
#include "ai_plugin.h"
#include "ai_queue.h"
#include "dfr_quality.h"
#include "dfr_records.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "kit_wait.h"
#include "vzann.h"

#define AI_FD_ERR_BASE 0x6000000u
#define AI_FD_ERR(n) static_cast<int>(AI_FD_ERR_BASE | static_cast<uint32_t>(n))
/* A configuration call from a host's result function found a lock held that a stage may hold
 * while it waits for that function to return (the tracking task delivers holding its stage
 * lock), and did not wait for it. */
#define AI_FD_ERR_BUSY AI_FD_ERR(AI_ERR_ELOG_TAG_SET_ERROR) /* 0x6000012 */

#define AI_FD_CHAN_NUM 1u
#define AI_FD_QUE_RECORDS 17u
#define AI_FD_MAX_TRACK_NUM 64u
#define AI_FD_DEFAULT_TRACK_NUM 16u
#define AI_FD_DEFAULT_VCA_WIDTH 960u
#define AI_FD_DEFAULT_VCA_HEIGHT 544u
#define AI_FD_COPY_BUF_SIZE (AI_FD_COPY_MAX_WIDTH * AI_FD_COPY_MAX_HEIGHT * 3u / 2u)
#define AI_FD_OUT_MEM_SIZE 1055316u
#define AI_FD_FORMAT_SP420 11u
#define AI_FD_FORMAT_SCALE_DST 2u

/* One frame record: the frame's copy (at most 1920 x 1088, format 11) and what came with it.
 * Invariant: a record is in the free frame queue, the frame data queue, a detection record,
 * or held by track records (refCount > 0); pVcaBuf is set exactly while it holds a scale
 * buffer. */
typedef struct AI_FD_BUF_INFO {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t format;
    void* pVir[3];
    void* pPhy[3];
    uint8_t reserved0[24];
    DSP_VCA_DATE_TIME dateTime;
    uint32_t picQuality;
    uint32_t picWidth; /* the top left of the copy that holds the picture (the rest padding) */
    uint32_t picHeight;
    AI_QUEUE* pQueue;
    AI_QUEUE_NODE* pNode;
    uint32_t refCount;
    AI_INPUT_DATA_PACKET srcPacket;
    uint32_t bFinalSnap;
    uint16_t reserved2;
    uint16_t bReset;
    uint32_t ddrId;
    uint32_t arriveMs;
    DSP_VCA_PROC_BUF* pVcaBuf;
    uint8_t reserved3[492];
    uint32_t vcaWidth;
    uint32_t vcaHeight;
    uint32_t bScaled;
    uint32_t bVideoRange; /* the copy's levels: 1 video range (dsp_vca_frame_layout.h) */
    AI_INPUT_DATA_PARAM param;
    uint8_t reserved5[20];
} AI_FD_BUF_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_BUF_INFO) == 1576, "AI_FD_BUF_INFO is 1,576 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_BUF_INFO, dateTime) == 64, "AI_FD_BUF_INFO dateTime at 64");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_BUF_INFO, srcPacket) == 104, "AI_FD_BUF_INFO source packet at 104");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_BUF_INFO, bReset) == 222, "AI_FD_BUF_INFO reset marker at 222");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_BUF_INFO, pVcaBuf) == 232, "AI_FD_BUF_INFO scale link at 232");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_BUF_INFO, vcaWidth) == 728, "AI_FD_BUF_INFO VCA size at 728");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_BUF_INFO, param) == 744, "AI_FD_BUF_INFO parameter copy at 744");

/* A frame with its faces on the way from detection to tracking. */
typedef struct {
    AI_FD_BUF_INFO* pVcaProcBuf;
    DFR_FACE_LIST faceList;
    uint32_t reserved[3];
} AI_FD_TRACK_INFO;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_TRACK_INFO) == 3364, "AI_FD_TRACK_INFO is 3,364 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_FD_TRACK_INFO, faceList) == 4, "AI_FD_TRACK_INFO face list at 4");

/* One live track: the frame and face of its best shot so far (holding one reference on the
 * frame record), that face's quality result and its snapshot counters. */
typedef struct {
    AI_FD_BUF_INFO* pBufInfo;
    DFR_FACE face;
    DFR_QUALITY_RESULT quality;
    uint32_t framesSinceSnap;
    uint32_t snapsSent;
    uint8_t reserved[32];
} AI_FD_TARGET_NODE;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_TARGET_NODE) == 328, "AI_FD_TARGET_NODE is 328 bytes");

/* A platform buffer: addresses and size; both addresses null when not allocated. */
typedef struct {
    void* pVir;
    void* pPhy;
    uint32_t size;
} AI_FD_MEM;

enum { AI_FD_STAGE_DETECT = 0, AI_FD_STAGE_TRACK = 1, AI_FD_STAGE_QUALITY = 2, AI_FD_STAGES = 3 };

/* The per-channel control block.
 * Invariants: every record of the four sets is in exactly one place (a queue of its set, a
 * record of the next stage, or the task working on it); bOpen is set only while the
 * workspaces and every buffer below exist; the scale buffers are openSize-independent and
 * keep the size they were made with (scaleWidth x scaleHeight).
 * Lock order: inputLock, then detectLock, then trackLock; a thread holding a later one never
 * waits for an earlier one. The detector workspace (pWorkspace, workMemTab and wsWidth/
 * wsHeight of stage 0) changes only under detectLock, the tracker and quality workspaces
 * (stages 1 and 2) only under trackLock, and openWidth/openHeight only under both: the
 * detection task rebuilds all three only after taking trackLock as well, the tracking task
 * rebuilds only its own two. */
typedef struct {
    uint32_t bUsed;
    uint32_t bOpen; /* read by the tasks without a lock: atomic access */
    void* pWorkspace[AI_FD_STAGES];
    uint32_t spare0[3];
    void* jpgHandle;
    uint8_t ruleList[1476];
    AI_FD_MEM frameBuf[AI_FD_QUE_RECORDS];
    AI_FD_MEM subFaceBuf;
    uint32_t openWidth; /* written by the detection task too: atomic access */
    uint32_t openHeight;
    DSP_VCA_MEM_TAB workMemTab[AI_FD_STAGES][DFR_MEM_TAB_COUNT];
    AI_QUEUE_SET frameQue;
    AI_FD_BUF_INFO frames[AI_FD_QUE_RECORDS];
    AI_QUEUE_SET detectQue;
    AI_FD_TRACK_INFO detections[AI_FD_QUE_RECORDS];
    AI_QUEUE_SET trackQue;
    AI_FD_TARGET_NODE targets[AI_FD_QUE_RECORDS];
    AI_FD_PROC_PARAM procParam;
    AI_FD_MEM outMem;
    PFUNC_AI_RESULT_CALLBACK pFuncCallBack;
    uint32_t spare1[2];
    AI_FD_MEM userMem;
    DSP_VCA_SEM_IDX spareLock;
    DSP_VCA_SEM_IDX detectLock;
    DSP_VCA_SEM_IDX trackLock;
    DSP_VCA_SEM_IDX inputLock;
    plugin_kit::WaitTime waitBufTime; /* set-config 13 */
    float Xscale;
    float Yscale;
    uint32_t bRuleChanged;
    uint32_t bShieldChanged;
    uint8_t shieldList[356];
    AI_FD_KEY_PARAM_LIST keyParamList;
    uint32_t keyIndex; /* the last key pair of set-config 7 */
    int32_t keyValue;
    uint32_t trackKeySet; /* the tracker key set-config 7 touched last */
    AI_QUEUE_SET scaleQue;
    DSP_VCA_PROC_BUF scaleBufs[AI_FD_QUE_RECORDS];
    AI_FD_MEM scaleMem[AI_FD_QUE_RECORDS];
    uint32_t scaleWidth; /* size the scale buffers were made with */
    uint32_t scaleHeight;
    uint32_t pcieWord[2];
    AI_FD_MEM serialMem;
    AI_FD_MEM serialTarMem;
    DSP_VCA_SEM_IDX serialLock;
    /* What the tracking stage last received (tracking task; read by the testing entry), under
     * viewLock. */
    DSP_VCA_SEM_IDX viewLock;
    DFR_FACE_LIST lastTrackList;
    AI_FD_TEST_FRAME lastTrackFrame;
    uint32_t trackedFrames;
    /* Tracker workspaces made so far, and the one that last received the rules and shields
     * (written with the workspaces; read on the tracking task). */
    uint32_t trackOpens;
    uint32_t ruleOpens;
    /* Size each workspace was opened with (0 while it does not exist). */
    uint32_t wsWidth[AI_FD_STAGES];
    uint32_t wsHeight[AI_FD_STAGES];
} AI_FD_CTRL;

/* Process-wide state. */
struct AiFdModel {
    void* handle;
    DSP_VCA_MEM_TAB memTab[DFR_MEM_TAB_COUNT];
    AI_FD_MEM file;
};

struct AiFdState {
    uint32_t* pComCtrl;
    AI_FD_CTRL* pCtrl;
    AiFdModel model[AI_FD_STAGES];
    uint32_t bModelLoaded;
    DSP_VCA_SEM_IDX createLock;
};

extern AiFdState g_aiFd;

inline uint32_t ai_fd_chanCount()
{
    return g_aiFd.pComCtrl == nullptr ? 0u : g_aiFd.pComCtrl[0];
}
inline bool ai_fd_chanValid(uint32_t chan)
{
    return g_aiFd.pCtrl != nullptr && chan < ai_fd_chanCount();
}
bool ai_fd_isOpen(const AI_FD_CTRL& ctrl);
/* Takes the detection-stage and tracking-stage locks, in that order, for the scope; a
 * configuration call takes them NotFromHostCallback and answers AI_FD_ERR_BUSY unless held(). */
class StageLocks {
public:
    explicit StageLocks(AI_FD_CTRL& ctrl, VcaSemWait wait = VcaSemWait::Always)
        : detect_(ctrl.detectLock, wait), track_(ctrl.trackLock, wait)
    {
    }
    bool held() const { return detect_.locked() && track_.locked(); }

private:
    VcaSemLock detect_;
    VcaSemLock track_;
};
void ai_fd_setOpen(AI_FD_CTRL& ctrl, bool open);
/* A switch of the framework's debug record for this plugin (bAllOpen turns all on). */
bool ai_fd_debugOn(uint32_t index);

/* The processing parameters of every library call. */
DFR_PROC_PARAM ai_fd_procParam();

/* The tracking stage's record of one frame: the tracker's result and the quality of its first
 * 16 live entries, quality[m] belonging to track.face[m] and bit m of scored set (entries not
 * scored stay zero). */
typedef struct {
    DFR_FACE_LIST track;
    uint32_t liveCount;
    uint32_t scored[2];
    uint8_t reserved0[8];
    DFR_QUALITY_RESULT quality[AI_FD_MAX_TRACK_NUM];
    uint8_t reserved1[32];
} AI_FD_FRAME_WORK;
VEZ_DEVICE_ASSERT(sizeof(AI_FD_FRAME_WORK) == 18248, "AI_FD_FRAME_WORK is 18,248 bytes");

/* The nodes of a queue, counted under the queue's own lock. */
int32_t ai_fd_queueCount(AI_QUEUE& queue);
/* Gives a frame record back to the queue it came from (no-op without links). */
void ai_fd_giveFrameBack(AI_FD_BUF_INFO* info);

#endif
