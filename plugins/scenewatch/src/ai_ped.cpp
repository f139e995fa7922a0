/* The tracking and event module: channels with their scene-analysis pair and rule engine, the
 * input queue fed by the detector's callback, the eight-frame history, and the two tasks that
 * run the frames. */
#include "ai_ped.h"

#include <cstring>
#include <memory>

#include "ai_ped_cfg.h"
#include "ai_ped_clip.h"
#include "ai_ped_index.h"
#include "ai_ped_pic.h"
#include "ai_ped_result.h"
#include "ai_vca_util.h"
#include "dsp_os.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "kit_channels.h"
#include "kit_mem_tab.h"
#include "kit_queue.h"
#include "kit_task.h"
#include "vezhms.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_ped";

constexpr uint32_t kChannels = AI_VCA_PED_CHANNELS;
constexpr uint32_t kTasks = 2;
constexpr uint32_t kInputNodes = 22;
constexpr uint32_t kHistory = 8;
constexpr uint32_t kHmsTable = 3;
constexpr uint32_t kPedTable = 3;
constexpr uint32_t kBgsW = 192, kBgsH = 112;
constexpr uint32_t kHmsW = 960, kHmsH = 544;
constexpr uint16_t kHmsMaxTargets = 24;
constexpr int32_t kHmsFusionMode = 3;
constexpr uint32_t kRulePitch = 256;
constexpr uint32_t kFrameRate = 12;
constexpr uint32_t kTypeHuman = 64, kTypeVehicle = 32;
constexpr int32_t kTaskPriority = 70;
constexpr uint32_t kTaskStack = 0x300000;
constexpr uint32_t kReportEvery = 500;
constexpr uint32_t kIdleUs = 100000, kBusyUs = 1000;

constexpr uint32_t kErrHms = AI_VCA_ERR(AI_VCA_MOD_HMS, AI_ERR_INVALID_PARAM);
constexpr uint32_t kErrHmsNoChannel = AI_VCA_ERR(AI_VCA_MOD_HMS, AI_ERR_QUE_CHAN_FAILED);
constexpr uint32_t kErrHmsNotOpen = AI_VCA_ERR(AI_VCA_MOD_HMS, AI_ERR_NOT_OPEN);
constexpr uint32_t kErrHmsQueue = AI_VCA_ERR(AI_VCA_MOD_HMS, AI_ERR_QUEUE_OPERATE_FAILED);
constexpr uint32_t kErrPed = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_INVALID_PARAM);
constexpr uint32_t kErrPedMem = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_MEM_ALLOC_FAILED);
constexpr uint32_t kErrPedSem = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_SEM_CREATE_FAILED);
constexpr uint32_t kErrPedThread = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_THREAD_CREATE_FAILED);
constexpr uint32_t kErrPedNotOpen = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_NOT_OPEN);
constexpr uint32_t kErrPedQueueInit = AI_VCA_ERR(AI_VCA_MOD_PED, AI_ERR_QUEUE_INIT_FAILED);
constexpr uint32_t kErrHmsConfigType = AI_VCA_ERR(AI_VCA_MOD_HMS, AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
constexpr uint32_t kErrGetConfigType = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
constexpr uint32_t kErrSharedMem = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_MEM_ALLOC_FAILED);

/* A block of framework memory: {virt, phys, size}. */
struct Block {
    void* pVir;
    void* pPhy;
    uint32_t size;
};

/* One tracking channel.
 * Invariants: the three library handles are set exactly while bOpen is 1 (and their tables
 * hold their memory); every input node and history record is in one of its set's queues or
 * held by the task; a history record holds a manager frame node that is out of the manager's
 * free queue until the record leaves the history.
 * Locks, in the order they are taken: muDelivery, muInput, muProcess, muCls. The task holds
 * muDelivery for a whole visit and muProcess while it works on the frame, but not while a result
 * is with the manager and the host: the host's configuration calls from its callback (shields
 * read back, parameters set) take muProcess. Create, Destroy and the reset of the buffers take
 * muDelivery, so none of them runs in the middle of a frame's work. The detector's task holds
 * muInput while it waits for a free input node, which this task gives back after its delivery:
 * a configuration call from a host's result function takes these locks only when they are free
 * at once (refused with AI_VCA_ERR_BUSY otherwise).
 * Waits: this task may wait, holding muDelivery and muProcess, for a free clip of the video
 * classifier (set-config 13), which the classifier's task gives back once its answer is queued
 * here; so the classifier's answer never waits for room (muCls is held only to queue it, and the
 * queue holds every answer that can come before the next frame, AI_PED_CLIP_ANSWERS). */
struct PedChannel {
    uint32_t bUsed;
    uint32_t bOpen;
    uint32_t aiVcaType;
    void* ped;
    void* hmsA;
    void* hmsB;
    DSP_VCA_MEM_TAB tabA[kHmsTable];
    DSP_VCA_MEM_TAB tabB[kHmsTable];
    DSP_VCA_MEM_TAB tabPed[kPedTable];
    plugin_kit::RecordQueue<AI_VCA_BUF_DATA> history; /* work FIFO: the kept frames, oldest first */
    AI_VCA_BUF_DATA historyRecords[kHistory];
    plugin_kit::RecordQueue<AI_VCA_PED_FRAME> input;
    AI_VCA_PED_FRAME inputNodes[kInputNodes];
    Block out; /* "aiPedOutMem" */
    AiVcaPicture bgsScale;
    AiVcaPicture hmsScale;
    AI_VCA_PED_ALG_PARAM algParam;
    AI_VCA_MODULE_BACK_FUNC callback;
    AI_VCA_CLS_REQUEST_FUNC clsRequest;
    plugin_kit::UserData user;
    uint32_t bGetClsResult;
    uint32_t inputWidth, inputHeight;
    plugin_kit::WaitTime waitBufTime;
    DSP_VCA_SEM_IDX muProcess;
    DSP_VCA_SEM_IDX muInput;
    DSP_VCA_SEM_IDX muCls;
    DSP_VCA_SEM_IDX muDelivery;
    uint32_t analysisWidth, analysisHeight;
    AiPedIndexState index;
    VCA_SHIELD_LIST_8 shields; /* last configured; kept across Destroy */
    PED_RULE_LIST_EX rules;    /* last configured */
    AiPedPicState pic;
    AiPedClip clip;
    /* Per-frame work records of the task. */
    PED_PROC_INPUT ruleInput;
    HMS_PROC_OUTPUT hmsOut;
    VCA_TARGET_LIST lists[HMS_MAX_CLASS_LISTS];
};

PedChannel* g_chans = nullptr;
DSP_VCA_SEM_IDX g_allocLock;

bool ready(uint32_t chan)
{
    return g_chans != nullptr && chan < kChannels;
}

uint8_t* outBytes(PedChannel& c, uint32_t offset)
{
    return static_cast<uint8_t*>(c.out.pVir) + offset;
}

AI_VCA_PED_OUT_INFO& resultOf(PedChannel& c)
{
    return *reinterpret_cast<AI_VCA_PED_OUT_INFO*>(outBytes(c, AI_PED_OUT_RESULT_OFFSET));
}

PED_PROC_OUTPUT& ruleOutOf(PedChannel& c)
{
    return *reinterpret_cast<PED_PROC_OUTPUT*>(outBytes(c, AI_PED_OUT_RULE_OFFSET));
}

/* ---------------------------------------------------------------- create and destroy */

int32_t createHms(uint32_t chan, uint32_t mode, uint32_t width, uint32_t height, DSP_VCA_MEM_TAB* tab, void** handle)
{
    VEZHMS_CREATE_PARAM p{};
    p.mode = mode;
    p.sceneCode = HMS_SCENE_14030000;
    p.width = static_cast<int32_t>(width);
    p.height = static_cast<int32_t>(height);
    p.format = VCA_IMAGE_FORMAT_NV12;
    p.rate = kFrameRate;
    p.maxTargets = kHmsMaxTargets;
    p.fusionMode = kHmsFusionMode;
    MEM_TAB table[kHmsTable] = {};
    int32_t rc = VEZHMS_GetMemSize(&p, table);
    if (rc != HMS_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZHMS_GetMemSize error:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        return static_cast<int32_t>(kErrHms);
    }
    rc = plugin_kit::allocMemTab(tab, table, kHmsTable, "AIVcaHmsMemTab", kSource, plugin_kit::MemSpaces::AllCached);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d AiVcaHmsAllocMemTab error:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        return -1;
    }
    rc = VEZHMS_Create(&p, table, handle);
    if (rc != HMS_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZHMS_Create error:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        *handle = nullptr;
        return static_cast<int32_t>(kErrHms);
    }
    return 0;
}

int32_t openHms(uint32_t chan, PedChannel& c)
{
    if (int32_t rc = createHms(chan, HMS_MODE_BGS, kBgsW, kBgsH, c.tabA, &c.hmsA); rc != 0)
        return rc;
    if (int32_t rc = createHms(chan, HMS_MODE_COMBINE | HMS_MODE_TRACK, kHmsW, kHmsH, c.tabB, &c.hmsB); rc != 0)
        return rc;
    const HMS_CFG_PARAM params[] = {{3, 0},       {0x20005, 2}, {0x20001, 0}, {0x20003, 1},
                                    {0x20002, 1}, {0x20004, 1}, {0x20007, 0}};
    for (HMS_CFG_PARAM p : params) {
        if (const int32_t rc = VEZHMS_SetConfig(c.hmsB, 2, &p, sizeof p); rc != HMS_OK) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZHMS_SetConfig error:0x%x",
                   static_cast<int>(chan), static_cast<unsigned>(rc));
            return static_cast<int32_t>(kErrHms);
        }
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d  AiVcaHmsOpen success", static_cast<int>(chan));
    if (AiVcaPictureAlloc(c.hmsScale, kHmsW, kHmsH, "hmsScaleBufMem") != 0 ||
        AiVcaPictureAlloc(c.bgsScale, kBgsW, kBgsH, "hmsBgsScaleBufMem") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem frcnnBufMem failed");
        return static_cast<int32_t>(kErrSharedMem);
    }
    return 0;
}

int32_t openRules(uint32_t chan, PedChannel& c)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ped Open vcaWidth:%d, vcaHeight %d ", static_cast<int>(kBgsW),
           static_cast<int>(kBgsH));
    PED_CREATE_PARAM p{};
    p.image.kind = kFrameRate;
    p.image.width = kBgsW;
    p.image.height = kBgsH;
    p.image.lumaPitch = p.image.chromaPitch = kRulePitch;
    p.image.format = VCA_IMAGE_FORMAT_NV12;
    p.analysis_width = kHmsW;
    p.analysis_height = kHmsH;
    p.feature_length = 0;
    MEM_TAB table[kPedTable] = {};
    int rc = RAVURO_GetMemSize(&p, table);
    if (rc != PED_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d RAVURO_GetMemSize error:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        return static_cast<int32_t>(kErrPed);
    }
    rc = plugin_kit::allocMemTab(c.tabPed, table, kPedTable, "AIVcaPedMemTab", kSource,
                                 plugin_kit::MemSpaces::AllCached);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d AiVcaPedAllocMemTab error:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        return -1;
    }
    rc = RAVURO_Create(&p, table, &c.ped);
    if (rc != PED_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZIED_Create error:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        c.ped = nullptr;
        return static_cast<int32_t>(kErrPed);
    }
    uint32_t v = 0;
    rc = RAVURO_GetConfig(c.ped, PED_GET_VERSION, &v, sizeof v);
    if (rc != PED_OK)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d RAVURO_GetConfig error:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "PED version: %d", static_cast<int>(v));
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "PED version: %d-%d-%d-20%d-%d-%d", static_cast<int>(v >> 26),
           static_cast<int>((v >> 21) & 31), static_cast<int>((v >> 16) & 31), static_cast<int>((v >> 9) & 127),
           static_cast<int>((v >> 5) & 15), static_cast<int>(v & 31));
    if (c.out.pVir == nullptr) {
        if (DspVcaAllocMem(&c.out.pPhy, &c.out.pVir, AI_PED_OUT_BYTES, 32, 1, "aiPedOutMem") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d DspVcaAllocMem error:0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(kErrPedMem));
            c.out = Block{};
            return static_cast<int32_t>(kErrPedMem);
        }
        c.out.size = AI_PED_OUT_BYTES;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d  aiVcaHmsPedChan success", static_cast<int>(chan));
    return 0;
}

/* Every waiting input and every kept frame gives its manager frame node back. */
void reset(PedChannel& c)
{
    while (AI_VCA_PED_FRAME* n = c.input.popWork()) {
        AiVcaGiveFrameBack(n->pRetQueue, n->pRetNode);
        n->pVcaProcBuf = nullptr;
        n->pRetQueue = n->pRetNode = nullptr;
        c.input.giveBack(n);
    }
    while (AI_VCA_BUF_DATA* h = c.history.popWork()) {
        AiVcaGiveFrameBack(h->pRetQueue, h->pRetNode);
        std::memset(h, 0, sizeof *h);
        c.history.giveBack(h);
    }
}

/* Frees what Create gave the channel (the caller holds its locks), the output block with it:
 * the results in it are read inside the result callback only. The index packet stays for the
 * life of the plugin. */
void releaseChannel(PedChannel& c)
{
    for (DSP_VCA_MEM_TAB* tab : {c.tabA, c.tabB, c.tabPed}) {
        DspVcaFreeMemTab(tab, kHmsTable);
        std::memset(tab, 0, sizeof(DSP_VCA_MEM_TAB) * kHmsTable);
    }
    c.hmsA = c.hmsB = c.ped = nullptr;
    AiPedPicClose(c.pic);
    AiVcaPictureFree(c.hmsScale);
    AiVcaPictureFree(c.bgsScale);
    if (c.out.pVir != nullptr)
        DspVcaFreeMem(c.out.pPhy, c.out.pVir);
    c.out = Block{};
}

AiPedCfgChannel cfgOf(PedChannel& c)
{
    return AiPedCfgChannel{c.ped, c.hmsB, &c.rules, &c.shields};
}

/* ---------------------------------------------------------------- frame run */

/* A picture of the frame at the given size: the frame itself or its copy in pic. */
bool pictureAt(const DSP_VCA_PROC_BUF& f, uint32_t w, uint32_t h, AiVcaPicture& pic, VCA_IMAGE& image)
{
    if (f.width == w && f.height == h) {
        image = AiVcaImageOf(f);
        return true;
    }
    if (AiVcaScaleInto(f, pic) != 0)
        return false;
    image = AiVcaImageOf(pic.frame);
    return true;
}

void addIndexRecord(uint32_t chan, PedChannel& c, const uint8_t* record, const DSP_VCA_PROC_BUF& f)
{
    AiPedIndexState& st = c.index;
    if (st.packet == nullptr) {
        void* vir = nullptr;
        void* phy = nullptr;
        if (DspVcaAllocSyetemMem(&phy, &vir, AI_PED_INDEX_AREA_BYTES, 64, 1, "indexDataMem") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "[indexDataMem] DspVcaAllocSyetemMem memory failed ");
            return;
        }
        st.packet = static_cast<uint8_t*>(vir);
        st.packetPhy = phy;
        st.bNewPacket = 1;
    }
    AiVcaPedIsearchProc(st, record, outBytes(c, AI_PED_OUT_INDEX_OFFSET), resultOf(c), f, chan);
}

void fillRuleInput(PedChannel& c, const HMS_PROC_OUTPUT& o, VCA_IMAGE** source)
{
    PED_PROC_INPUT& in = c.ruleInput;
    std::memset(&in, 0, sizeof in);
    const uint32_t n = o.targets.targets != nullptr ? o.targets.count : 0u;
    for (uint32_t k = 0; k < n && k < PED_MAX_TARGETS; ++k) {
        const VCA_TARGET& v = o.targets.targets[k];
        PED_TARGET& t = in.targets.target[in.targets.count++];
        t.confirmed = v.reserved0[0];
        t.ID = static_cast<int32_t>(v.id);
        t.class_word = v.valid;
        t.type = v.type == 1 ? kTypeHuman : (v.type == 2 ? kTypeVehicle : 0u);
        t.rect = PED_RECT_F{v.x, v.y, v.w, v.h};
        t.confidence = v.confidence;
    }
    in.fg_mask = o.fgMask;
    in.fg_width = o.maskWidth;
    in.fg_height = o.maskHeight;
    in.src_image = source;
    in.region_count = 0;
}

/* Called by the task with muDelivery and muProcess held; muProcess is given back while the
 * result is with the manager and the host. */
void deliver(PedChannel& c, AI_VCA_PED_FRAME& n, uint32_t status)
{
    if (c.callback == nullptr)
        return;
    AI_VCA_BUF_DATA record{};
    std::memcpy(&record, &n, AI_VCA_BUF_COPY_LEN);
    AI_VCA_MODULE_BACK_INFO back{};
    back.aiVcaType = c.aiVcaType;
    back.callBackType = 1;
    back.retValue = status;
    back.pResult = &resultOf(c);
    back.pVcaBufData = &record;
    back.bufDataLen = sizeof record;
    back.pUserData = c.user.data;
    back.userDataLen = c.user.len;
    DspVcaSemPost(&c.muProcess);
    c.callback(&back);
    DspVcaSemPend(&c.muProcess, -1);
}

/* The frame enters the history; with eight kept the object the rule engine chose is sent for
 * classification, then the oldest leaves and its manager node goes back. */
void keepFrame(uint32_t chan, PedChannel& c, const AI_VCA_PED_FRAME& n)
{
    if (n.pRetQueue == nullptr || n.pRetNode == nullptr)
        return;
    AI_VCA_BUF_DATA* h = c.history.popFree();
    if (h == nullptr) {
        AiVcaGiveFrameBack(n.pRetQueue, n.pRetNode);
        return;
    }
    std::memcpy(h, &n, AI_VCA_BUF_COPY_LEN);
    h->pRetQueue = n.pRetQueue;
    h->pRetNode = n.pRetNode;
    c.history.pushWork(h);
    if (ai_queue_getNodeNum(&c.history.set.vcaBufQueue) < static_cast<int32_t>(kHistory))
        return;
    AiPedClipRequest(chan, c.clip, c.history, ruleOutOf(c).request, c.clsRequest, c.user.data);
    if (AI_VCA_BUF_DATA* oldest = c.history.popWork()) {
        AiVcaGiveFrameBack(oldest->pRetQueue, oldest->pRetNode);
        std::memset(oldest, 0, sizeof *oldest);
        c.history.giveBack(oldest);
    }
}

/* The newest kept frame (the last one analysed), or null with none kept; the history keeps its
 * order. */
DSP_VCA_PROC_BUF* newestKept(PedChannel& c)
{
    const int32_t kept = ai_queue_getNodeNum(&c.history.set.vcaBufQueue);
    AI_VCA_BUF_DATA* newest = nullptr;
    for (int32_t i = 0; i < kept; ++i) {
        AI_VCA_BUF_DATA* h = c.history.popWork();
        if (h == nullptr)
            break;
        newest = h;
        c.history.pushWork(h);
    }
    return newest != nullptr ? newest->pVcaProcBuf : nullptr;
}

/* The stream has ended: no frame follows to bring the classification the rule engine's waiting
 * alerts wait for, so they go out now. A result carries one alarm, so each released alert gets a
 * result of its own, a result of the end notice as the end's own result is (its frame fields,
 * state "last", no targets), before that one: a host that stops at the first result of the end
 * has its alarm in hand. The alarm picture is the object's pre-alert picture, else the last
 * analysed frame (the end notice has none). */
void releaseWaitingAlerts(uint32_t chan, PedChannel& c, AI_VCA_PED_FRAME& n)
{
    PED_PROC_OUTPUT& ruleOut = ruleOutOf(c);
    AI_VCA_PED_OUT_INFO& r = resultOf(c);
    DSP_VCA_PROC_BUF* last = newestKept(c);
    DSP_VCA_PROC_BUF& picture = last != nullptr ? *last : *n.pVcaProcBuf;
    for (;;) {
        std::memset(&ruleOut, 0, sizeof ruleOut);
        if (RAVURO_ReleaseAlert(c.ped, &ruleOut.alert) != PED_OK || ruleOut.alert.present == 0)
            return;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d stream end: alert of id %d released",
               static_cast<int>(chan), static_cast<int>(ruleOut.alert.object_ID));
        std::memset(&r, 0, sizeof r);
        AiPedFillFrame(r, *n.pVcaProcBuf);
        AiPedPicFrame(chan, c.pic, ruleOut, picture, n.inputParam);
        deliver(c, n, 0);
    }
}

/* Steps of one frame up to its result; the status. Where a step fails or the frame ends the
 * stream, its manager node goes back at once. */
uint32_t runFrame(uint32_t chan, PedChannel& c, AI_VCA_PED_FRAME& n)
{
    AI_VCA_PED_OUT_INFO& r = resultOf(c);
    PED_PROC_OUTPUT& ruleOut = ruleOutOf(c);
    std::memset(&ruleOut, 0, sizeof ruleOut);
    std::memset(&r, 0, sizeof r);
    if (c.bOpen == 0) {
        AiVcaGiveFrameBack(n.pRetQueue, n.pRetNode);
        return kErrPedNotOpen;
    }
    const DSP_VCA_PROC_BUF& f = *n.pVcaProcBuf;
    if (c.aiVcaType == AI_VCA_PED_CLS_VIDEO && f.bStreamEnd != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d last frame", static_cast<int>(chan));
        releaseWaitingAlerts(chan, c, n);
        std::memset(&ruleOut, 0, sizeof ruleOut);
        std::memset(&r, 0, sizeof r);
        AiPedFillFrame(r, f);
        AiVcaGiveFrameBack(n.pRetQueue, n.pRetNode);
        return 0;
    }
    c.inputWidth = f.width;
    c.inputHeight = f.height;
    VCA_IMAGE imageA{}, imageB{};
    if (!pictureAt(f, kHmsW, kHmsH, c.hmsScale, imageB) || !pictureAt(f, kBgsW, kBgsH, c.bgsScale, imageA)) {
        AiVcaGiveFrameBack(n.pRetQueue, n.pRetNode);
        return kErrHms;
    }
    HMS_PROC_OUTPUT& o = c.hmsOut;
    std::memset(&o, 0, sizeof o);
    HMS_PROC_PARAM param{};
    std::memset(c.lists, 0, sizeof c.lists);
    /* The last list slot is kept for the background blobs. */
    const uint32_t listNum = n.detResult.listNum < AI_VCA_DET_LISTS ? n.detResult.listNum : AI_VCA_DET_LISTS - 1;
    for (uint32_t k = 0; k < AI_VCA_DET_LISTS; ++k) {
        param.lists[k] = &c.lists[k];
        AI_VCA_DET_LIST& l = n.detResult.list[k];
        if (k < listNum && l.targetNum != 0) {
            c.lists[k].count = l.targetNum < AI_VCA_DET_TARGETS ? l.targetNum : AI_VCA_DET_TARGETS;
            c.lists[k].targets = l.target;
        }
    }
    param.mode = HMS_MODE_BGS;
    param.fusionWord = 1;
    int32_t rc = VEZHMS_Process(c.hmsA, &imageA, &param, sizeof param, &o, sizeof o);
    if (rc == HMS_OK) {
        AI_VCA_DET_LIST& blobs = n.detResult.list[listNum];
        const uint32_t count = o.blobTargets.targets != nullptr ? o.blobTargets.count : 0u;
        blobs.targetNum = count < AI_VCA_DET_TARGETS ? count : AI_VCA_DET_TARGETS;
        if (blobs.targetNum != 0)
            std::memcpy(blobs.target, o.blobTargets.targets, blobs.targetNum * sizeof(VCA_TARGET));
        c.lists[listNum].count = blobs.targetNum;
        c.lists[listNum].targets = blobs.target;
        param.mode = HMS_MODE_COMBINE | HMS_MODE_TRACK;
        param.carried = 0;
        param.maskWidth = o.maskWidth;
        param.maskHeight = o.maskHeight;
        rc = VEZHMS_Process(c.hmsB, &imageB, &param, sizeof param, &o, sizeof o);
    }
    if (rc != HMS_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d VEZHMS_Process failed:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        AiVcaGiveFrameBack(n.pRetQueue, n.pRetNode);
        return kErrHms;
    }
    if (f.bStreamStart != 0)
        AiVcaPedIndexStreamStart(c.index, outBytes(c, AI_PED_OUT_INDEX_OFFSET), r, f, chan);
    if (o.indexFlag == 1 && o.indexRecord != nullptr)
        addIndexRecord(chan, c, o.indexRecord, f);
    VCA_IMAGE source = AiVcaImageOf(f);
    VCA_IMAGE* sourcePtr = &source;
    fillRuleInput(c, o, &sourcePtr);
    if (AiPedClipApplyAnswers(chan, c.clip, c.ped) != 0)
        c.bGetClsResult = 1;
    const int prc = RAVURO_Process(c.ped, &imageA, &c.ruleInput, sizeof c.ruleInput, &ruleOut, sizeof ruleOut);
    if (prc != PED_OK) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d RAVURO_Process failed:0x%x", static_cast<int>(chan),
               static_cast<unsigned>(prc));
        std::memset(&r, 0, sizeof r);
        r.status = kErrPed;
        AiVcaGiveFrameBack(n.pRetQueue, n.pRetNode);
        return kErrPed;
    }
    r.status = 0;
    if (c.bGetClsResult != 0) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d frame_num %d bGetClsResult %d", static_cast<int>(chan),
               static_cast<int>(f.frameNum), static_cast<int>(c.bGetClsResult));
        c.bGetClsResult = 0;
    }
    AiPedFillFrame(r, f);
    AiPedPicFrame(chan, c.pic, ruleOut, *n.pVcaProcBuf, n.inputParam);
    if (ruleOut.pos_info != nullptr && ruleOut.pos_info_size > 0) {
        r.pPosInfo = ruleOut.pos_info;
        r.posInfoLen = ruleOut.pos_info_size;
    }
    keepFrame(chan, c, n);
    AiPedFillTargets(r, ruleOut);
    return 0;
}

struct Stats {
    uint32_t frames = 0, sumMs = 0, maxMs = 0, lastMs = 0, fps = 0;
    void add(uint32_t chan, uint32_t tookMs)
    {
        ++frames;
        sumMs += tookMs;
        maxMs = tookMs > maxMs ? tookMs : maxMs;
        if (frames != kReportEvery)
            return;
        const uint32_t now = DspVcaGetMs();
        if (now != lastMs)
            fps = frames * 1000u / (now - lastMs);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan:%d,ped fps:%d average:%d, max:%d", static_cast<int>(chan),
               static_cast<int>(fps), static_cast<int>(sumMs / frames), static_cast<int>(maxMs));
        frames = sumMs = maxMs = 0;
        lastMs = now;
    }
};

/* One visit of a channel; false when it is idle. */
bool visit(uint32_t chan, Stats& stats)
{
    PedChannel& c = g_chans[chan];
    VcaSemLock delivery(c.muDelivery);
    VcaSemLock lock(c.muProcess);
    AI_VCA_PED_FRAME* n = c.input.popWork();
    if (n == nullptr)
        return c.bOpen != 0;
    if (n->pVcaProcBuf != nullptr) {
        const uint32_t start = DspVcaGetMs();
        const uint32_t status = c.out.pVir != nullptr ? runFrame(chan, c, *n) : kErrPedNotOpen;
        if (c.out.pVir != nullptr)
            deliver(c, *n, status);
        else
            AiVcaGiveFrameBack(n->pRetQueue, n->pRetNode);
        stats.add(chan, DspVcaGetMs() - start);
    }
    n->pVcaProcBuf = nullptr;
    n->pRetQueue = n->pRetNode = nullptr;
    std::memset(&n->inputParam, 0, sizeof n->inputParam);
    c.input.giveBack(n);
    return true;
}

void* taskMain(void* arg)
{
    const uint32_t k = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    DspSetThreadName("TskVcaPedProc");
    if (k >= kTasks)
        return nullptr;
    Stats stats[2];
    for (;;) {
        bool busy = false;
        for (uint32_t i = 0; i < 2; ++i)
            busy = visit(2 * k + i, stats[i]) || busy;
        DspVcaTaskSleep(busy ? kBusyUs : kIdleUs);
    }
}

} // namespace

extern "C" {

int AiVcaHmsPedInit(void)
{
    if (g_chans != nullptr)
        return 0;
    auto* chans = plugin_kit::allocRecordArray<PedChannel>(kChannels, "pAiVcaHmsPedCtrl");
    if (chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_VCA_HMS_PED_CTRL Mem error");
        return static_cast<int>(kErrPedMem);
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaHmsPedCtrl %p", static_cast<void*>(chans));
    for (uint32_t chan = 0; chan < kChannels; ++chan) {
        PedChannel& c = chans[chan];
        if (c.input.init(c.inputNodes, kInputNodes) != 0 || c.history.init(c.historyRecords, kHistory) != 0 ||
            AiPedClipInit(c.clip) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaPedInitQueue error", static_cast<int>(chan));
            return static_cast<int>(kErrPedQueueInit);
        }
        if (!plugin_kit::createLocks({{&c.muProcess, "muProcess"},
                                      {&c.muInput, "muInput"},
                                      {&c.muCls, "muCls"},
                                      {&c.muDelivery, "muDelivery"}},
                                     kSource)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaPedInitSem error", static_cast<int>(chan));
            return static_cast<int>(kErrPedSem);
        }
    }
    if (!plugin_kit::createLocks({{&g_allocLock, "alloc lock error"}}, kSource))
        return static_cast<int>(kErrPedSem);
    g_chans = chans;
    if (!plugin_kit::startTasks(taskMain, kTasks, kTaskPriority, kTaskStack, "TskVcaHmsPedProc", kSource))
        return static_cast<int>(kErrPedThread);
    return 0;
}

int AiVcaHmsPedDeInit(void)
{
    return 0;
}

int AiVcaHmsPedCreate(uint32_t* pChan, void* pCreateParam)
{
    auto* cp = static_cast<AI_VCA_MODULE_CREATE_PARAM*>(pCreateParam);
    if (pChan == nullptr || cp == nullptr || g_chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return static_cast<int>(kErrHms);
    }
    const uint32_t chan = plugin_kit::takeChannel(g_allocLock, g_chans, kChannels);
    if (chan == kChannels)
        return static_cast<int>(kErrHmsNoChannel);
    PedChannel& c = g_chans[chan];
    int32_t rc = 0;
    {
        VcaSemLock delivery(c.muDelivery);
        VcaSemLock input(c.muInput);
        VcaSemLock process(c.muProcess);
        VcaSemLock cls(c.muCls);
        if (cp->pAlgParam != nullptr)
            c.algParam = *cp->pAlgParam;
        c.analysisWidth = kHmsW;
        c.analysisHeight = kHmsH;
        rc = openHms(chan, c);
        if (rc == 0) {
            rc = openRules(chan, c);
            if (rc != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaPedChan %d AiVcaPedOpen error ret =0x%x",
                       static_cast<int>(chan), static_cast<unsigned>(rc));
        }
        if (rc == 0)
            rc = AiPedPicOpen(chan, c.pic, &c.algParam, &resultOf(c), outBytes(c, AI_PED_OUT_PIC_OFFSET));
        if (rc == 0 && plugin_kit::copyUserData(c.user, cp->pUserData, cp->userDataLen, "vcaHmsUser") != 0)
            rc = static_cast<int32_t>(kErrPedMem);
        if (rc == 0 && AiPedClipOpen(chan, c.clip) != 0)
            rc = static_cast<int32_t>(kErrSharedMem);
        if (rc == 0) {
            c.inputWidth = kHmsW;
            c.inputHeight = kHmsH;
            c.callback = cp->callback.pBack;
            c.clsRequest = cp->pClsRequest;
            c.aiVcaType = cp->aiVcaType;
            c.bOpen = 1;
            *pChan = chan;
            return 0;
        }
        releaseChannel(c);
    }
    AiVcaHmsPedDestroy(chan);
    return rc;
}

int AiVcaHmsPedDestroy(uint32_t chan)
{
    if (!ready(chan))
        return 0;
    PedChannel& c = g_chans[chan];
    {
        VcaSemLock delivery(c.muDelivery);
        VcaSemLock input(c.muInput);
        VcaSemLock process(c.muProcess);
        VcaSemLock cls(c.muCls);
        reset(c);
        releaseChannel(c);
        AiPedClipClose(c.clip);
        plugin_kit::releaseUserData(c.user);
        c.callback = nullptr;
        c.clsRequest = nullptr;
        c.bOpen = 0;
        c.aiVcaType = 0;
        c.inputWidth = c.inputHeight = 0;
        c.bGetClsResult = 0;
        c.waitBufTime.set(0);
        std::memset(&c.algParam, 0, sizeof c.algParam);
        std::memset(&c.rules, 0, sizeof c.rules);
    }
    if (!plugin_kit::releaseChannel(g_allocLock, c))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d not enable", static_cast<int>(chan));
    return 0;
}

int AiVcaHmsPedSendData(uint32_t chan, void* pSendParam)
{
    auto* p = static_cast<AI_VCA_PED_SEND_PARAM*>(pSendParam);
    if (!ready(chan) || p == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param erroraiVcaHmsPedChan:%d,pSendDataParam:%p", static_cast<int>(chan),
               static_cast<void*>(p));
        return static_cast<int>(kErrHms);
    }
    if (p->pVcaBufData == nullptr || p->bufDataLen < sizeof(AI_VCA_BUF_DATA) || p->pDetResult == nullptr ||
        p->pVcaBufData->pVcaProcBuf == nullptr)
        return static_cast<int>(kErrHms);
    PedChannel& c = g_chans[chan];
    VcaSemLock input(c.muInput);
    if (c.bOpen == 0)
        return static_cast<int>(kErrHmsNotOpen);
    auto* n = static_cast<AI_VCA_PED_FRAME*>(AiVcaWaitFree(c.input.set, c.waitBufTime));
    if (n == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d bufQueue:%d", static_cast<int>(chan),
               static_cast<int>(ai_queue_getNodeNum(&c.input.set.vcaBufQueue)));
        return static_cast<int>(kErrHmsQueue);
    }
    std::memcpy(n, p->pVcaBufData, AI_VCA_BUF_COPY_LEN);
    std::memcpy(&n->detResult, p->pDetResult, sizeof n->detResult);
    n->pRetQueue = p->pVcaBufData->pRetQueue;
    n->pRetNode = p->pVcaBufData->pRetNode;
    c.input.pushWork(n);
    return 0;
}

int AiVcaHmsPedSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (!ready(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrHms);
    }
    PedChannel& c = g_chans[chan];
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM: {
        if (pBuf == nullptr || len < sizeof(AI_VCA_PED_ALG_PARAM))
            return static_cast<int>(kErrPed);
        VcaSemLock input(c.muInput, VcaSemWait::NotFromHostCallback);
        VcaSemLock process(c.muProcess, VcaSemWait::NotFromHostCallback);
        if (!input.locked() || !process.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        std::memcpy(&c.algParam, pBuf, sizeof c.algParam);
        return 0;
    }
    case AI_SET_CONFIG_VCA_SUB_PARAM: {
        if (pBuf == nullptr || len < sizeof(AI_PED_SUB_PARAM)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d param error", static_cast<int>(chan));
            return static_cast<int>(kErrPed);
        }
        VcaSemLock process(c.muProcess, VcaSemWait::NotFromHostCallback);
        if (!process.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        return AiPedCfgSet(chan, cfgOf(c), *static_cast<const AI_PED_SUB_PARAM*>(pBuf));
    }
    case AI_SET_CONFIG_SCHEDULER:
        return 0;
    case AI_SET_CONFIG_RESET_VCA_BUF: {
        /* The task holds muDelivery across a delivery: from the host's result function this is
         * refused, never waited for. */
        VcaSemLock delivery(c.muDelivery, VcaSemWait::NotFromHostCallback);
        VcaSemLock input(c.muInput, VcaSemWait::NotFromHostCallback);
        VcaSemLock process(c.muProcess, VcaSemWait::NotFromHostCallback);
        if (!delivery.locked() || !input.locked() || !process.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        reset(c);
        return 0;
    }
    case AI_SET_CONFIG_WAIT_BUF_TIME: {
        if (pBuf == nullptr || len < sizeof(uint32_t))
            return static_cast<int>(kErrPed);
        /* SendData reads it under the input lock (the classifier's answers never wait). */
        VcaSemLock input(c.muInput, VcaSemWait::NotFromHostCallback);
        VcaSemLock process(c.muProcess, VcaSemWait::NotFromHostCallback);
        if (!input.locked() || !process.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        c.waitBufTime.setFrom(pBuf, len);
        return 0;
    }
    default:
        return static_cast<int>(kErrHmsConfigType);
    }
}

int AiVcaPedSendClsData(uint32_t tag, AI_PED_CLS_ANSWER* pAnswer)
{
    const uint32_t chan = AiVcaTagChannel(tag);
    if (!ready(chan) || pAnswer == nullptr)
        return static_cast<int>(kErrPed);
    PedChannel& c = g_chans[chan];
    VcaSemLock cls(c.muCls);
    /* An answer that comes after the opening that asked for it closed names an object of the
     * rule engine that went with it: the channel's next user must not get it, also when the
     * channel is open again (the same object id names another target there). */
    if (c.bOpen == 0 || !AiPedClipOfOpening(c.clip, tag))
        return static_cast<int>(kErrPedNotOpen);
    return AiPedClipQueueAnswer(chan, c.clip, *pAnswer);
}

int AiVcaHmsPedGetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (!ready(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrHms);
    }
    if (type != AI_GET_CONFIG_VCA_ALGORITHM_PARM)
        return static_cast<int>(kErrGetConfigType);
    if (pBuf == nullptr || len < sizeof(AI_PED_SUB_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaHmsPedChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrHms);
    }
    PedChannel& c = g_chans[chan];
    VcaSemLock process(c.muProcess, VcaSemWait::NotFromHostCallback);
    if (!process.locked())
        return static_cast<int>(AI_VCA_ERR_BUSY);
    return AiPedCfgGet(chan, cfgOf(c), *static_cast<const AI_PED_SUB_PARAM*>(pBuf));
}

int AiVcaHmsPedSceneHandles(uint32_t chan, void** hmsA, void** hmsB)
{
    if (!ready(chan) || hmsA == nullptr || hmsB == nullptr)
        return static_cast<int>(kErrHms);
    *hmsA = g_chans[chan].hmsA;
    *hmsB = g_chans[chan].hmsB;
    return 0;
}

} // extern "C"

AiPedPicState* AiVcaHmsPedPicOf(uint32_t chan)
{
    return ready(chan) && g_chans[chan].pic.open ? &g_chans[chan].pic : nullptr;
}

extern "C" {

const AI_VCA_MODULE_FUNC g_aiVcaHmsPedRow = {
    AiVcaHmsPedInit,
    AiVcaHmsPedDeInit,
    nullptr,
    nullptr,
    AiVcaHmsPedCreate,
    AiVcaHmsPedDestroy,
    AiVcaHmsPedSendData,
    AiVcaHmsPedSetConfig,
    AiVcaHmsPedGetConfig,
    AiVcaPedSendClsData,
};

} // extern "C"
