/* The detector module: channels, the two detector instances and their models, and the two
 * tasks that detect on every second frame of their channels. */
#include "ai_frcnn.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ai_vca_model_files.h"
#include "ai_vca_records.h"
#include "ai_vca_util.h"
#include "dsp_os.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "frcnn_lib.h"
#include "kit_channels.h"
#include "kit_mem_tab.h"
#include "kit_queue.h"
#include "kit_task.h"
#include "vezlog.h"

namespace {

// Detects objects in queued video frames and hands each outcome to the channel's callback.
// AiVcaFrcnnSendData queues a frame, a task visits its channels in turn, and detectStep brings the
// frame to 800 x 480 and runs the library. The last channel has its own detector instance and
// task; the others share instance 0. Create and Destroy manage a channel's user, while LoadModel
// and UnLoadModel open and close its detector, so either can exist without the other.
// AiVcaFrcnnInit must come first. Nested locks are taken in the order muInput, muProcess,
// handleLock.
const char kSource[] = "ai_frcnn";

constexpr uint32_t kChannels = AI_VCA_FRCNN_CHANNELS;
constexpr uint32_t kHandles = 2;
constexpr uint32_t kSlots = 3;
// Bounds the frames that can wait on one channel; when all nodes are taken, AiVcaFrcnnSendData has
// to wait for one or refuse.
constexpr uint32_t kNodes = 22;
constexpr uint32_t kModelTable = 25;
constexpr uint32_t kHandleTable = 4;
constexpr uint32_t kModelW = 800, kModelH = 480;
constexpr int32_t kMaxObjects = 64;
constexpr int32_t kTaskPriority = 70;
constexpr uint32_t kTaskStack = 0x100000;
constexpr uint32_t kReportEvery = 500;
// Task sleep after a round without work and after a round with work; an open channel counts as
// work even when its queue is empty.
constexpr uint32_t kIdleUs = 100000, kBusyUs = 1000;

constexpr uint32_t kErrParam = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_INVALID_PARAM);
constexpr uint32_t kErrMem = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_MEM_ALLOC_FAILED);
constexpr uint32_t kErrSem = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_SEM_CREATE_FAILED);
constexpr uint32_t kErrNoChannel = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_QUE_CHAN_FAILED);
constexpr uint32_t kErrNotOpen = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_NOT_OPEN);
constexpr uint32_t kErrQueueInit = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_QUEUE_INIT_FAILED);
constexpr uint32_t kErrQueue = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_QUEUE_OPERATE_FAILED);
constexpr uint32_t kErrConfigType = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
constexpr uint32_t kErrModelOpen = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_MODEL_OPEN_FAILED);
constexpr uint32_t kErrModelRead = AI_VCA_ERR(AI_VCA_MOD_FRCNN, AI_ERR_MODEL_READ_FAILED);
// These two codes carry the manager's module number, not the detector's, so a caller sorting
// errors by module finds them there.
constexpr uint32_t kErrThread = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_THREAD_CREATE_FAILED);
constexpr uint32_t kErrSharedMem = AI_VCA_ERR(AI_VCA_MOD_MGR, AI_ERR_MEM_ALLOC_FAILED);

// Indexed by model set, which is the same number as the detector instance that uses the model.
const char* const kModelFiles[kHandles] = {AI_VCA_FRCNN_MODEL_PATH_0, AI_VCA_FRCNN_MODEL_PATH_1};

/* One detector channel.
 * Invariants: every node is in the waiting queue, the free queue, or held by the one caller
 * that popped it; createParam.framesPerCall is 1 exactly while the channel's detector is open
 * (its bit set in the handle's mask and the scale picture allocated). */
struct FrcnnChannel {
    uint32_t bUsed;
    // Set by Create and cleared by Destroy. It says that the channel has a user, not that its
    // detector is open.
    uint32_t bOpen;
    // The user's analysis type; it decides how the end of a stream is reported and whether an
    // unload leaves this channel's detector alone.
    uint32_t aiVcaType;
    plugin_kit::RecordQueue<AI_VCA_BUF_DATA> queue;
    AI_VCA_BUF_DATA nodes[kNodes];
    // The latest algorithm block. Its region takes effect only when AiVcaFrcnnOpen or renewRegion
    // reads it, both reached through LoadModel.
    AI_VCA_PED_ALG_PARAM algParam;
    // Written together with createParam.region on open, renewal and destroy; detectStep works from
    // the copy in createParam.
    FRCNN_ROI region;
    FRCNN_CREATE_PARAM createParam;
    AI_VCA_MODULE_BACK_FUNC callback;
    // An 800 x 480 buffer for frames of another size.
    AiVcaPicture scale;
    plugin_kit::UserData user;
    uint32_t lastWidth, lastHeight;
    // Size a frame must have to be used without scaling; 0 while the detector is closed.
    uint32_t modelWidth, modelHeight;
    // The detection beat: 0 means that the next frame is carried over, 1 that it is detected. It
    // stays 1 after a failed detection, so the following frame is tried.
    uint32_t bDetectNext;
    uint32_t bDetected;
    uint32_t reserved;
    // How AiVcaFrcnnSendData waits for a free node; Destroy sets it back to 0 for the next user.
    plugin_kit::WaitTime waitBufTime;
    // Guards the detector settings, the scale picture and the beat. The task holds it for a whole
    // visit, callback included.
    DSP_VCA_SEM_IDX muProcess;
    // Held by a sender even while it waits for a free node. The task does not take it, and so can
    // go on freeing nodes meanwhile.
    DSP_VCA_SEM_IDX muInput;
};
VEZ_DEVICE_ASSERT(sizeof(FRCNN_ROI) == 32, "the detection region in use is 32 bytes");

/* Module-wide state: handle h serves channels 0..2 (h 0) or channel 3 (h 1); bit c of
 * usedMask[h] is set while channel c's detector is open on it. Model set s holds the model of
 * handle s in slot 0 (the other slots are never loaded). */
struct FrcnnModule {
    // Null until AiVcaFrcnnInit has made the channels and locks; the entry points use it as the
    // sign that the module exists.
    FrcnnChannel* chans;
    FRCNN_HANDLE* handle[kHandles];
    DSP_VCA_MEM_TAB handleTab[kHandles][kHandleTable];
    uint32_t usedMask[kHandles];
    FRCNN_MODEL* model[kHandles][kSlots];
    DSP_VCA_MEM_TAB modelTab[kHandles][kSlots][kModelTable];
    // Serialises the library calls of channels sharing an instance, and keeps the instance from
    // being released during one.
    DSP_VCA_SEM_IDX handleLock[kHandles];
    // Guards loading and freeing of a model set. It is not held together with the other locks
    // here.
    DSP_VCA_SEM_IDX modelLock[kHandles];
    DSP_VCA_SEM_IDX allocLock;
};

FrcnnModule g_frcnn;

uint32_t handleIndexOf(uint32_t chan)
{
    // Has to agree with the channel ranges in taskMain, so that each instance is run by one task.
    // With four channels, 0 to 2 give 0 and 3 gives 1.
    return chan == kChannels - 1 ? 1u : 0u;
}

bool ready(uint32_t chan)
{
    return g_frcnn.chans != nullptr && chan < kChannels;
}

/* Frees a model set's slot 0 and its table (the caller holds the set's model lock). */
void freeModel(uint32_t set)
{
    for (uint32_t k = 0; k < kSlots; ++k) {
        // The model is released before its table, because it was created in that memory.
        if (g_frcnn.model[set][k] != nullptr)
            DEZUVIROZ_OZUZ_ReleaseModel(g_frcnn.model[set][k]);
        DspVcaFreeMemTab(g_frcnn.modelTab[set][k], kModelTable);
        std::memset(g_frcnn.modelTab[set][k], 0, sizeof g_frcnn.modelTab[set][k]);
        g_frcnn.model[set][k] = nullptr;
    }
}

/* Reads a model file whole into framework memory. */
struct ModelFile {
    void* pVir = nullptr;
    void* pPhy = nullptr;
    uint32_t size = 0;
    ~ModelFile()
    {
        if (pVir != nullptr)
            DspVcaFreeMem(pPhy, pVir);
    }
};

// Tells the causes apart: a file that cannot be opened, one that is empty or cannot be read in
// full, and memory that cannot be had. The buffer belongs to out, whose destructor frees it after
// a failed read as well.
uint32_t readModelFile(const char* path, ModelFile& out)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file)
        return kErrModelOpen;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return kErrModelRead;
    const long size = std::ftell(file.get());
    if (size <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return kErrModelRead;
    if (DspVcaAllocMem(&out.pPhy, &out.pVir, static_cast<uint32_t>(size), 32, 1, "FrcnnModelMem") != 0) {
        // Cleared so that the destructor has nothing to free after a failed allocation.
        out.pVir = out.pPhy = nullptr;
        return kErrMem;
    }
    out.size = static_cast<uint32_t>(size);
    if (std::fread(out.pVir, 1, out.size, file.get()) != out.size)
        return kErrModelRead;
    return 0;
}

/* Loads slot 0 of a model set (the caller holds its model lock); 0 or the code. */
uint32_t loadModelSet(uint32_t set)
{
    // An already loaded set counts as success, which lets AiVcaFrcnnOpen call this each time
    // without loading twice.
    if (g_frcnn.model[set][0] != nullptr)
        return 0;
    ModelFile file;
    if (const uint32_t rc = readModelFile(kModelFiles[set], file); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcnnGetModelFile error:%d", static_cast<int>(rc));
        return rc;
    }
    FRCNN_MODEL_PARAM param{};
    param.count = 1;
    param.packages[0].size = file.size;
    param.packages[0].package = file.pVir;
    MEM_TAB table[kModelTable] = {};
    int rc = DEZUVIROZ_OZUZ_GetModelMemSize(&param, table);
    // The detector library returns 1 for success, so 0 is a failure here, unlike with the helpers
    // around it.
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DEZUVIROZ_OZUZ_GetModelMemSize fail 0x%x", static_cast<unsigned>(rc));
        return kErrParam;
    }
    if (plugin_kit::allocMemTab(g_frcnn.modelTab[set][0], table, kModelTable, "FrcnnModelTab", kSource,
                                plugin_kit::MemSpaces::AllCached) != 0)
        return static_cast<uint32_t>(-1);
    rc = DEZUVIROZ_OZUZ_CreateModel(&param, table, &g_frcnn.model[set][0]);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DEZUVIROZ_OZUZ_CreateModel fail 0x%x", static_cast<unsigned>(rc));
        // A non-null pointer would make the next call take this set as loaded.
        g_frcnn.model[set][0] = nullptr;
        return kErrParam;
    }
    return 0;
}

/* Closes a channel's detector: its bit, the instance when it was the last user (under the
 * instance's process lock, so no detection runs on it meanwhile), the scale picture and the
 * create record. */
void AiVcaFrcnnClose(uint32_t chan)
{
    FrcnnChannel& c = g_frcnn.chans[chan];
    const uint32_t h = handleIndexOf(chan);
    {
        // Taking this lock waits for a detection that is running on the instance to finish.
        VcaSemLock lock(g_frcnn.handleLock[h]);
        g_frcnn.usedMask[h] &= ~(1u << chan);
        // With channels 0 and 2 open the mask is 0x5. Closing channel 2 leaves 0x1 and the
        // instance stays; closing channel 0 gives 0 and the instance is released.
        if (g_frcnn.usedMask[h] == 0 && g_frcnn.handle[h] != nullptr) {
            DEZUVIROZ_OZUZ_Release(g_frcnn.handle[h]);
            DspVcaFreeMemTab(g_frcnn.handleTab[h], kHandleTable);
            std::memset(g_frcnn.handleTab[h], 0, sizeof g_frcnn.handleTab[h]);
            g_frcnn.handle[h] = nullptr;
        }
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d handleIdx %d ppHandle:%p handleUsedFlg:0x%x",
               static_cast<int>(chan), static_cast<int>(h), static_cast<void*>(g_frcnn.handle[h]),
               static_cast<unsigned>(g_frcnn.usedMask[h]));
    }
    // Taken only after handleLock has been let go: detectStep takes handleLock while muProcess is
    // held, so nesting them the other way round here could deadlock.
    VcaSemLock lock(c.muProcess);
    AiVcaPictureFree(c.scale);
    c.modelWidth = c.modelHeight = 0;
    // This sets framesPerCall to 0, from which visit knows that the channel has no detector and
    // reports its frames as failed.
    std::memset(&c.createParam, 0, sizeof c.createParam);
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d  AiVcaFrcnnClose success", static_cast<int>(chan));
}

/* The detection region of an algorithm block: its own when it names one, else the whole
 * frame. */
FRCNN_ROI regionOf(const AI_VCA_PED_ALG_PARAM& alg)
{
    FRCNN_ROI region{};
    region.enable = 1;
    region.w = region.h = region.scale = 1.0f;
    // Without a region of its own the block gives x = y = 0 and w = h = 1, the whole frame. A
    // named region replaces these four values, while scale stays 1.
    if (alg.bRegion != 0) {
        region.enable = static_cast<uint8_t>(alg.bRegion);
        region.x = alg.regionRect[0];
        region.y = alg.regionRect[1];
        region.w = alg.regionRect[2];
        region.h = alg.regionRect[3];
    }
    return region;
}

/* An open channel takes the region of its algorithm block as it stands now (given by Create
 * or set-config 6 since its detector was opened); its detector and scale picture stay. */
void renewRegion(FrcnnChannel& c)
{
    // Keeps the task from reading a region of which only a part has been replaced.
    VcaSemLock lock(c.muProcess);
    c.createParam.region = regionOf(c.algParam);
    std::memcpy(&c.region, &c.createParam.region, sizeof c.region);
}

/* Opens a channel's detector on its instance; 0 or the code. */
uint32_t AiVcaFrcnnOpen(uint32_t chan)
{
    FrcnnChannel& c = g_frcnn.chans[chan];
    const uint32_t h = handleIndexOf(chan);
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d vcaWidth:%d, vcaHeight:%d,detectMode:%d",
           static_cast<int>(chan), static_cast<int>(kModelW), static_cast<int>(kModelH), 0);
    {
        VcaSemLock lock(g_frcnn.modelLock[h]);
        if (const uint32_t rc = loadModelSet(h); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "detectMode %d AiVcaFrcnnLoadModel error:0x%x", 0,
                   static_cast<unsigned>(rc));
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d AiVcaFrcnnReloadModel error",
                   static_cast<int>(chan));
            // The loader's own code appears only in the log; the caller gets the parameter code.
            return kErrParam;
        }
    }
    FRCNN_CREATE_PARAM cp{};
    cp.batchType = 0;
    cp.maxObjects = kMaxObjects;
    cp.noStitch = 0;
    // Set in the local record only. The channel counts as open once the record is copied into it
    // at the end of this function.
    cp.framesPerInput = cp.framesPerCall = 1;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d analyzeType %d W H %d %d", static_cast<int>(chan),
           static_cast<int>(c.algParam.analyzeType), static_cast<int>(kModelW), static_cast<int>(kModelH));
    {
        // AiVcaFrcnnSetConfig may replace algParam at any moment, so the region is read under the
        // same lock and kept in cp.
        VcaSemLock lock(c.muProcess);
        cp.region = regionOf(c.algParam);
    }
    {
        VcaSemLock lock(g_frcnn.handleLock[h]);
        cp.model = g_frcnn.model[h][0];
        // The first channel to open makes the instance and later ones only add their bit. It is
        // created with the first channel's region, so detectStep passes each channel's own region
        // with every call.
        if (g_frcnn.handle[h] == nullptr) {
            FRCNN_INPUT_INFO input{};
            input.image.width = kModelW;
            input.image.height = kModelH;
            input.image.format = VCA_IMAGE_FORMAT_NV12;
            MEM_TAB table[kHandleTable] = {};
            int rc = DEZUVIROZ_OZUZ_GetMemSize(&input, table, &cp, sizeof cp);
            if (rc != 1) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d DEZUVIROZ_OZUZ_GetMemSize error:0x%x",
                       static_cast<int>(chan), static_cast<unsigned>(rc));
                return kErrParam;
            }
            if (plugin_kit::allocMemTab(g_frcnn.handleTab[h], table, kHandleTable, "AIVcaFrcnnMemTab", kSource,
                                        plugin_kit::MemSpaces::AllCached) != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d ai_frcnn_allocMemTab error:0x%x",
                       static_cast<int>(chan), static_cast<unsigned>(-1));
                return static_cast<uint32_t>(-1);
            }
            rc = DEZUVIROZ_OZUZ_Create(&input, table, &g_frcnn.handle[h], &cp, sizeof cp);
            if (rc != 1) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d DEZUVIROZ_OZUZ_Create error:0x%x",
                       static_cast<int>(chan), static_cast<unsigned>(rc));
                // Pointer and table are given up together, so the next open finds no instance and
                // starts again from the memory query.
                g_frcnn.handle[h] = nullptr;
                DspVcaFreeMemTab(g_frcnn.handleTab[h], kHandleTable);
                return kErrParam;
            }
        }
        // Set only once the instance exists; from here AiVcaFrcnnClose has to undo it.
        g_frcnn.usedMask[h] |= 1u << chan;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource,
               "aiVcaFrcnnChan %d handleIdx %d pHandle 0x%p handleUsedFlg 0x%x pFrcnnHandle 0x%p",
               static_cast<int>(chan), static_cast<int>(h), static_cast<void*>(&g_frcnn.handle[h]),
               static_cast<unsigned>(g_frcnn.usedMask[h]), static_cast<void*>(g_frcnn.handle[h]));
    }
    VcaSemLock lock(c.muProcess);
    if (AiVcaPictureAlloc(c.scale, kModelW, kModelH, "frcnnScaleBufMem") != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem frcnnScaleBufMem failed");
        // AiVcaFrcnnClose takes this lock itself, so it must be free by now. Close also drops the
        // bit set above and, if this was the only user, the instance.
        lock.unlock();
        AiVcaFrcnnClose(chan);
        return kErrSharedMem;
    }
    c.modelWidth = kModelW;
    c.modelHeight = kModelH;
    std::memcpy(&c.region, &cp.region, sizeof c.region);
    // Copied last: framesPerCall becomes 1 only when the instance and the scale picture are both
    // there.
    c.createParam = cp;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d  AiVcaFrcnnOpen success", static_cast<int>(chan));
    return 0;
}

/* Every waiting frame gives its manager node back; its node is cleared and freed. */
void dropWaiting(FrcnnChannel& c)
{
    while (AI_VCA_BUF_DATA* n = c.queue.popWork()) {
        // Must come before the clearing, which wipes pRetQueue and pRetNode. No callback is made
        // for a dropped frame.
        AiVcaGiveFrameBack(n->pRetQueue, n->pRetNode);
        std::memset(n, 0, sizeof *n);
        c.queue.giveBack(n);
    }
}

void report(FrcnnChannel& c, uint32_t retValue, AI_VCA_FRCNN_FRAME_OUT* out, AI_VCA_BUF_DATA& node, uint32_t bDetected)
{
    if (c.callback == nullptr)
        return;
    AI_VCA_MODULE_BACK_INFO back{};
    back.aiVcaType = c.aiVcaType;
    back.callBackType = 1;
    back.retValue = retValue;
    // Null for a failed or carried-over frame. Otherwise it points into a record that is reused or
    // goes out of scope, so the callback must copy what it wants to keep.
    back.pResult = out;
    back.pVcaBufData = &node;
    back.bufDataLen = sizeof(AI_VCA_BUF_DATA);
    back.pUserData = c.user.data;
    back.userDataLen = c.user.len;
    back.bDetected = bDetected;
    // Runs while visit holds muProcess. A callback that turns to AiVcaFrcnnSetConfig can therefore
    // meet a lock that is taken, for which that function has its busy answer.
    c.callback(&back);
}

/* One frame of a channel whose detector is open (the caller holds its process lock). */
void detectStep(uint32_t chan, AI_VCA_BUF_DATA& node, FRCNN_OUT_INFO& out)
{
    FrcnnChannel& c = g_frcnn.chans[chan];
    const DSP_VCA_PROC_BUF& f = *node.pVcaProcBuf;
    uint32_t retValue = 0;
    AI_VCA_FRCNN_FRAME_OUT* result = nullptr;
    // A carried-over frame is still reported, with code 0 and no result. Starting from 0, frames 1
    // and 3 are carried over and frames 2 and 4 detected, as long as each detection succeeds.
    if (c.bDetectNext == 0) {
        c.bDetected = 0;
        c.bDetectNext = 1;
        report(c, 0, nullptr, node, 0);
        return;
    }
    c.lastWidth = f.width;
    c.lastHeight = f.height;
    VCA_IMAGE image{};
    // An 800 x 480 frame goes to the library from its own buffer; one of 1920 x 1080, say, is
    // first scaled into the channel's scale picture.
    if (f.width == c.modelWidth && f.height == c.modelHeight) {
        image = AiVcaImageOf(f);
    } else if (AiVcaScaleInto(f, c.scale) == 0) {
        image = AiVcaImageOf(c.scale.frame);
    } else {
        // The library is not called for a frame that cannot be scaled, but the frame is still
        // reported.
        retValue = kErrParam;
    }
    if (retValue == 0) {
        FRCNN_PROC_PARAM param{};
        param.frameCount = 1;
        param.enables[0] = 1;
        param.offsetX = c.createParam.region.x;
        param.offsetY = c.createParam.region.y;
        param.scaleX = c.createParam.region.w;
        param.scaleY = c.createParam.region.h;
        param.procScale = c.createParam.region.scale;
        const uint32_t h = handleIndexOf(chan);
        // The record is shared by the channels of this task, so results of an earlier frame must
        // not remain in it.
        std::memset(&out, 0, sizeof out);
        // Held for the library call and the handling of its return only; the report below is made
        // after it has been let go.
        VcaSemLock lock(g_frcnn.handleLock[h]);
        if (g_frcnn.handle[h] == nullptr) {
            /* Released since the channel's detector was opened. */
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d ai_frcnn_getHandle error:0x%x",
                   static_cast<int>(chan), static_cast<unsigned>(kErrParam));
            retValue = kErrParam;
        } else if (const int rc =
                       DEZUVIROZ_OZUZ_Process(g_frcnn.handle[h], &image, &param, sizeof param, &out, sizeof out);
                   rc != 1) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d DEZUVIROZ_OZUZ_Process failed:0x%x",
                   static_cast<int>(chan), static_cast<unsigned>(rc));
            retValue = kErrParam;
        } else {
            c.bDetected = 1;
            // The beat moves on only after success; the failure branches leave bDetectNext at 1.
            c.bDetectNext = 0;
            static_assert(sizeof(AI_VCA_FRCNN_FRAME_OUT) == sizeof(FRCNN_FRAME_OUT), "one frame of output");
            // No copy is made, so the result lives in out until the task's next detection.
            result = reinterpret_cast<AI_VCA_FRCNN_FRAME_OUT*>(&out.frames[0]);
        }
    }
    report(c, retValue, result, node, retValue == 0 ? c.bDetected : 0u);
}

/* Rate report of a channel every 500 detected frames. */
struct Stats {
    // visit raises frames for frames due to be detected, while add runs for carried-over ones too;
    // their time therefore goes into the sum as well.
    uint32_t frames = 0, sumMs = 0, maxMs = 0, lastMs = 0;
    float fps = 0.0f;
    void add(uint32_t chan, uint32_t tookMs)
    {
        sumMs += tookMs;
        maxMs = tookMs > maxMs ? tookMs : maxMs;
        // 0 % 500 is also 0, so without the first test a carried-over frame arriving right after a
        // report would lead to a division by zero below.
        if (frames == 0 || frames % kReportEvery != 0)
            return;
        const uint32_t now = DspVcaGetMs();
        // 500 frames in 40000 ms give 12.5 fps. When no time has passed, the former rate is kept.
        if (now != lastMs)
            fps = static_cast<float>(frames) * 1000.0f / static_cast<float>(now - lastMs);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan:%d,frcnn fps:%f average:%d, max:%d", static_cast<int>(chan),
               static_cast<double>(fps), static_cast<int>(sumMs / frames), static_cast<int>(maxMs));
        frames = sumMs = maxMs = 0;
        lastMs = now;
    }
};

/* One visit of a channel; false when it is idle. */
bool visit(uint32_t chan, Stats& stats, FRCNN_OUT_INFO& out)
{
    FrcnnChannel& c = g_frcnn.chans[chan];
    // Held until the frame is reported and its node returned, so Destroy and AiVcaFrcnnClose
    // cannot change the channel in the middle of a frame.
    VcaSemLock lock(c.muProcess);
    AI_VCA_BUF_DATA* node = c.queue.popWork();
    if (node == nullptr || node->pVcaProcBuf == nullptr) {
        if (node != nullptr)
            c.queue.giveBack(node);
        // An open channel with nothing waiting still counts as busy, so its next frame does not
        // have to sit out the long sleep.
        return c.bOpen != 0;
    }
    const DSP_VCA_PROC_BUF& f = *node->pVcaProcBuf;
    // The end of a stream is reported with an empty result instead of none. It does not touch the
    // detection beat and needs no detector.
    if (c.aiVcaType == AI_VCA_PED_CLS_VIDEO && f.bStreamEnd != 0) {
        AI_VCA_FRCNN_FRAME_OUT empty{};
        report(c, 0, &empty, *node, 0);
    } else if (c.createParam.framesPerCall != 1) {
        /* No detector for this channel: the frame is reported as failed, so that its manager
         * node comes back. */
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d detector not open", static_cast<int>(chan));
        report(c, kErrParam, nullptr, *node, 0);
    } else {
        // Counted before the call because detectStep changes bDetectNext.
        if (c.bDetectNext == 1)
            ++stats.frames;
        const uint32_t start = DspVcaGetMs();
        detectStep(chan, *node, out);
        stats.add(chan, DspVcaGetMs() - start);
    }
    // Only after the report, since the callback is given this very node, with the return queue and
    // manager node in it.
    std::memset(node, 0, sizeof *node);
    c.queue.giveBack(node);
    return true;
}

void bindToCpu0()
{
    AiVcaBindTaskToCpu(0, kSource);
    DspVcaTaskSleep(1000);
}

void* taskMain(void* arg)
{
    // The task's number travels in the pointer itself; no memory stands behind it.
    const uint32_t k = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    DspSetThreadName("TskVcaFrcnnProc");
    if (k >= kHandles)
        return nullptr;
    if (k == 0)
        bindToCpu0(); /* a task that cannot bind runs unbound */
    // With four channels task 0 serves 0 to 2 and task 1 serves 3, the same split as in
    // handleIndexOf.
    const uint32_t first = k == 0 ? 0u : kChannels - 1;
    const uint32_t last = k == 0 ? kChannels - 2 : kChannels - 1;
    Stats stats[kChannels];
    // One record is enough for the whole task, as its channels are visited one after another.
    auto out = std::make_unique<FRCNN_OUT_INFO>();
    for (;;) {
        bool busy = false;
        for (uint32_t chan = first; chan <= last; ++chan)
            busy = visit(chan, stats[chan], *out) || busy;
        DspVcaTaskSleep(busy ? kBusyUs : kIdleUs);
    }
}

int32_t initChannel(FrcnnChannel& c, uint32_t chan)
{
    if (c.queue.init(c.nodes, kNodes) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaFrcnnInitQueue error", static_cast<int>(chan));
        return static_cast<int32_t>(kErrQueueInit);
    }
    // Both locks have to exist before the channel array is published, because the entry points
    // take them without a further check.
    if (!plugin_kit::createLocks({{&c.muProcess, "muProcess error"}, {&c.muInput, "muInput error"}}, kSource))
        return static_cast<int32_t>(kErrSem);
    return 0;
}

// Closes detectors and then frees unused models. keepType is the type being unloaded: channels in
// use for a different type are the ones kept, and 0 keeps none.
int closeAll(uint32_t keepType)
{
    if (g_frcnn.chans == nullptr)
        return 0;
    for (uint32_t chan = 0; chan < kChannels; ++chan) {
        const FrcnnChannel& c = g_frcnn.chans[chan];
        if (keepType != 0 && c.bOpen != 0 && c.aiVcaType != keepType) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d kept for type %d", static_cast<int>(chan),
                   static_cast<int>(c.aiVcaType));
            continue;
        }
        // Either sign is enough, so a channel whose bit is set but whose create record is not yet
        // filled is closed as well.
        if (c.createParam.framesPerCall != 0 || (g_frcnn.usedMask[handleIndexOf(chan)] & (1u << chan)) != 0)
            AiVcaFrcnnClose(chan);
    }
    for (uint32_t set = 0; set < kHandles; ++set) {
        VcaSemLock lock(g_frcnn.modelLock[set]);
        // The instance was created from this model, so the model has to outlive every channel that
        // still has its bit set.
        if (g_frcnn.usedMask[set] == 0)
            freeModel(set);
    }
    return 0;
}

} // namespace

extern "C" {

int AiVcaFrcnnInit(void)
{
    // A second call does nothing and succeeds.
    if (g_frcnn.chans != nullptr)
        return 0;
    auto* chans = plugin_kit::allocRecordArray<FrcnnChannel>(kChannels, "pAiVcaFrcnnCtrl");
    if (chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_VCA_FRCNN_CTRL Mem error");
        return static_cast<int>(kErrMem);
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaFrcnnCtrl %p", static_cast<void*>(chans));
    for (uint32_t chan = 0; chan < kChannels; ++chan)
        if (const int32_t rc = initChannel(chans[chan], chan); rc != 0)
            return rc;
    for (uint32_t h = 0; h < kHandles; ++h)
        if (!plugin_kit::createLocks(
                {{&g_frcnn.handleLock[h], "handle lock error"}, {&g_frcnn.modelLock[h], "model lock error"}}, kSource))
            return static_cast<int>(kErrSem);
    if (!plugin_kit::createLocks({{&g_frcnn.allocLock, "alloc lock error"}}, kSource))
        return static_cast<int>(kErrSem);
    // Published after the locks are made and before the tasks start, because visit uses the array
    // without a null check.
    g_frcnn.chans = chans;
    if (!plugin_kit::startTasks(taskMain, kHandles, kTaskPriority, kTaskStack, "TskVcaFrcnnProc", kSource))
        return static_cast<int>(kErrThread);
    return 0;
}

int AiVcaFrcnnDeInit(void)
{
    // Detectors and models go, while the tasks, locks and channel array stay. A later
    // AiVcaFrcnnInit therefore returns at once, and models can be loaded again.
    return closeAll(0);
}

int AiVcaFrcnnLoadModel(AI_MODEL_PARAM* p)
{
    if (p == nullptr || g_frcnn.chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return static_cast<int>(kErrParam);
    }
    // Bit k asks for slot k in both sets, and without a parameter slot 0 is loaded. A mask of 3
    // also asks for slot 1, which fails the load with the parameter code.
    uint32_t mask = 1;
    if (p->pVcaModelParam != nullptr && p->vcaModelParamLen != 0)
        std::memcpy(&mask, p->pVcaModelParam, sizeof mask);
    for (uint32_t set = 0; set < kHandles; ++set) {
        VcaSemLock lock(g_frcnn.modelLock[set]);
        for (uint32_t k = 0; k < kSlots; ++k) {
            if ((mask & (1u << k)) == 0 || g_frcnn.model[set][k] != nullptr)
                continue;
            uint32_t rc = kErrParam;
            if (k != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcnnGetModelInfo error:%d", static_cast<int>(k));
            else
                rc = loadModelSet(set);
            if (rc != 0) {
                // AiVcaFrcnnUnLoadModel takes this set's lock again, so it must be released before
                // the load is rolled back.
                lock.unlock();
                AiVcaFrcnnUnLoadModel(p);
                return static_cast<int>(rc);
            }
        }
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DEZUVIROZ_OZUZ_CreateModel load success");
    for (uint32_t chan = 0; chan < kChannels; ++chan) {
        if (g_frcnn.chans[chan].createParam.framesPerCall == 1) {
            /* Opened by an earlier load: only the region is taken anew. */
            renewRegion(g_frcnn.chans[chan]);
            continue;
        }
        // A channel that fails to open does not fail the load. Its frames are reported as failed
        // until a later load, which tries it again because its framesPerCall is still 0.
        if (const uint32_t rc = AiVcaFrcnnOpen(chan); rc != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcnnOpen fail 0x%x", static_cast<unsigned>(rc));
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcnnLoadModel success");
    return 0;
}

int AiVcaFrcnnUnLoadModel(AI_MODEL_PARAM* p)
{
    /* Channels of the other video type keep their detector and its model. */
    const uint32_t type = p != nullptr ? p->aiVcaType : 0u;
    // Another type, or no parameter at all, becomes 0 and closes every channel.
    return closeAll(type == AI_VCA_PED_CLS_VIDEO || type == AI_VCA_PED_OFG_FSA_VIDEO ? type : 0u);
}

// Gives a free channel to a new user. It does not open the detector: that is done by
// AiVcaFrcnnLoadModel, and a detector left open by an earlier user is kept. When the user data
// cannot be copied, the channel is handed back through AiVcaFrcnnDestroy.
int AiVcaFrcnnCreate(uint32_t* pChan, void* pCreateParam)
{
    auto* cp = static_cast<AI_VCA_MODULE_CREATE_PARAM*>(pCreateParam);
    if (pChan == nullptr || cp == nullptr || g_frcnn.chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return static_cast<int>(kErrParam);
    }
    const uint32_t chan = plugin_kit::takeChannel(g_frcnn.allocLock, g_frcnn.chans, kChannels);
    // kChannels is no valid index and stands for no free channel.
    if (chan == kChannels) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcnnQueChan error 0x%x", static_cast<unsigned>(-1));
        return static_cast<int>(kErrNoChannel);
    }
    FrcnnChannel& c = g_frcnn.chans[chan];
    {
        VcaSemLock input(c.muInput);
        VcaSemLock process(c.muProcess);
        c.aiVcaType = cp->aiVcaType;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pCreateParam->aiVcaType %d", static_cast<int>(cp->aiVcaType));
        // Without a block algParam keeps what Destroy left there, zeros, which regionOf reads as
        // the whole frame.
        if (cp->pAlgParam != nullptr)
            c.algParam = *cp->pAlgParam;
        c.lastWidth = kModelW;
        c.lastHeight = kModelH;
        /* A new user of the channel starts the detection beat as the first one did: its first
         * frame is carried over (with nothing to carry), its second detected. */
        c.bDetectNext = 0;
        c.bDetected = 0;
        if (plugin_kit::copyUserData(c.user, cp->pUserData, cp->userDataLen, "vcaFrcnnUser") == 0) {
            c.callback = cp->callback.pBack;
            c.bOpen = 1;
            *pChan = chan;
            return 0;
        }
    }
    // Both locks have been released at the end of the block above, as Destroy takes them itself.
    AiVcaFrcnnDestroy(chan);
    return static_cast<int>(kErrMem);
}

int AiVcaFrcnnDestroy(uint32_t chan)
{
    if (!ready(chan))
        return 0;
    FrcnnChannel& c = g_frcnn.chans[chan];
    {
        // The two locks wait out a sender and the frame being processed, so nothing can use the
        // callback or user data after they are removed.
        VcaSemLock input(c.muInput);
        VcaSemLock process(c.muProcess);
        dropWaiting(c);
        plugin_kit::releaseUserData(c.user);
        c.callback = nullptr;
        c.bOpen = 0;
        c.lastWidth = c.lastHeight = 0;
        c.aiVcaType = 0;
        c.waitBufTime.set(0);
        std::memset(&c.algParam, 0, sizeof c.algParam);
        /* The region in use was this user's: the next one searches whole frames until a load
         * takes its own block's region. */
        if (c.createParam.framesPerCall == 1) {
            // algParam has just been zeroed, so this yields the whole frame.
            c.createParam.region = regionOf(c.algParam);
            std::memcpy(&c.region, &c.createParam.region, sizeof c.region);
        }
    }
    // Released last, so that takeChannel cannot give the channel to a new user while the old one's
    // state is still being cleared.
    if (!plugin_kit::releaseChannel(g_frcnn.allocLock, c))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d not enable", static_cast<int>(chan));
    return 0;
}

int AiVcaFrcnnSendData(uint32_t chan, void* pSendParam)
{
    auto* p = static_cast<AI_VCA_FRCNN_SEND_PARAM*>(pSendParam);
    if (!ready(chan) || p == nullptr || p->pFrame == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return static_cast<int>(kErrParam);
    }
    FrcnnChannel& c = g_frcnn.chans[chan];
    VcaSemLock input(c.muInput);
    // Tested under muInput, which Destroy also holds while it clears the flag, so no frame can be
    // queued on a channel already emptied.
    if (c.bOpen == 0)
        return static_cast<int>(kErrNotOpen);
    auto* node = static_cast<AI_VCA_BUF_DATA*>(AiVcaWaitFree(c.queue.set, c.waitBufTime));
    if (node == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d bufQueue:%d", static_cast<int>(chan),
               static_cast<int>(ai_queue_getNodeNum(&c.queue.set.freeQueue)));
        // Nothing has been queued and the manager node is not given back here; it remains with the
        // caller.
        return static_cast<int>(kErrQueue);
    }
    // Only the pointer is kept, so the picture has to stay valid until the frame has been reported
    // or dropped.
    node->pVcaProcBuf = p->pFrame;
    if (p->pInputParam != nullptr)
        node->inputParam = *p->pInputParam;
    else
        std::memset(&node->inputParam, 0, sizeof node->inputParam);
    node->pRetQueue = p->pRetQueue;
    node->pRetNode = p->pRetNode;
    // Pushed only when completely filled, because the task may take the node at once.
    c.queue.pushWork(node);
    return 0;
}

int AiVcaFrcnnSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (!ready(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    FrcnnChannel& c = g_frcnn.chans[chan];
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM: {
        if (pBuf == nullptr || len < sizeof(AI_VCA_PED_ALG_PARAM))
            return static_cast<int>(kErrParam);
        VcaSemLock process(c.muProcess, VcaSemWait::NotFromHostCallback);
        if (!process.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        // Stored for later: an open detector goes on with its present region until the next
        // AiVcaFrcnnLoadModel.
        std::memcpy(&c.algParam, pBuf, sizeof c.algParam);
        return 0;
    }
    case AI_SET_CONFIG_VCA_SUB_PARAM:
    case AI_SET_CONFIG_SCHEDULER:
        return 0;
    case AI_SET_CONFIG_RESET_VCA_BUF: {
        VcaSemLock input(c.muInput, VcaSemWait::NotFromHostCallback);
        VcaSemLock process(c.muProcess, VcaSemWait::NotFromHostCallback);
        // Both locks are needed, against senders and against the task. If only one was obtained,
        // it is released on return and the queue is left as it was.
        if (!input.locked() || !process.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        dropWaiting(c);
        return 0;
    }
    case AI_SET_CONFIG_WAIT_BUF_TIME: {
        if (pBuf == nullptr || len < sizeof(uint32_t)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
            return static_cast<int>(kErrParam);
        }
        VcaSemLock input(c.muInput, VcaSemWait::NotFromHostCallback);
        VcaSemLock process(c.muProcess, VcaSemWait::NotFromHostCallback);
        if (!input.locked() || !process.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        c.waitBufTime.setFrom(pBuf, len);
        return 0;
    }
    default:
        return static_cast<int>(kErrConfigType);
    }
}

// Only the channel number is checked; nothing is written to the caller's buffer, even though 0 is
// returned.
int AiVcaFrcnnGetConfig(uint32_t chan, uint32_t, void*, uint32_t)
{
    if (chan >= kChannels) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    return 0;
}

int AiVcaFrcnnGetHandle(uint32_t chan, void** ppHandle, uint32_t* pHandleIdx)
{
    if (chan >= kChannels || ppHandle == nullptr || pHandleIdx == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaFrcnnChan  %d pHandleIdx %p ppHandle:%p", static_cast<int>(chan),
               static_cast<void*>(pHandleIdx), static_cast<void*>(ppHandle));
        return static_cast<int>(kErrParam);
    }
    *pHandleIdx = handleIndexOf(chan);
    *ppHandle = g_frcnn.handle[*pHandleIdx];
    return 0;
}

// Filled by position, so the order has to follow the fields of AI_VCA_MODULE_FUNC; the last entry
// is left null.
const AI_VCA_MODULE_FUNC g_aiVcaFrcnnRow = {
    AiVcaFrcnnInit,    AiVcaFrcnnDeInit,   AiVcaFrcnnLoadModel, AiVcaFrcnnUnLoadModel, AiVcaFrcnnCreate,
    AiVcaFrcnnDestroy, AiVcaFrcnnSendData, AiVcaFrcnnSetConfig, AiVcaFrcnnGetConfig,   nullptr,
};

} // extern "C"
