/* The video target classifier: channels with their clip buffers, the shared 3D classifier
 * handle and model, and the task that classifies the queued clips of every channel. */
#include "ai_cls.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "address_word.h"
#include "ai_vca_model_files.h"
#include "ai_vca_records.h"
#include "ai_vca_util.h"
#include "dsp_os.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "kit_channels.h"
#include "kit_mem_tab.h"
#include "kit_queue.h"
#include "kit_task.h"
#include "vez_cls.h"
#include "vezlog.h"

namespace {

// Classifies short clips of tracked targets with one 3D classifier shared by the channels.
// AiVcaClsSendData copies a request's crops into a free clip and queues it; a single task pops
// clips, runs the classifier and answers through the channel's callback. AiVcaClsInit comes first,
// and AiVcaClsLoadModel has to succeed before clips can be classified, though channels can be
// created earlier. Each channel has two locks, taken in the order muConfig, then muData: senders
// hold only the first and the task only the second, so a sender waiting for a free clip does not
// stop the task from returning one. processLock guards the shared handle and model.
const char kSource[] = "ai_cls";

constexpr uint32_t kChannels = AI_VCA_CLS_CHANNELS;
constexpr uint32_t kClips = AI_VCA_CLS_CLIPS;
constexpr uint32_t kFrames = AI_VCA_CLS_FRAMES;
constexpr uint32_t kSide = AI_VCA_CLS_SIDE;
constexpr uint32_t kLuma = kSide * kSide;
// A slot holds one 4:2:0 picture: a luma plane plus two quarter-size chroma planes. With 224-pixel
// sides that is 50,176 x 3 / 2 = 75,264 bytes.
constexpr uint32_t kSlotBytes = kLuma * 3 / 2;
constexpr uint32_t kTable = 8;
// The size of AI_VCA_PED_ALG_PARAM; shorter blocks are refused.
constexpr uint32_t kAlgParamBytes = 1348;
constexpr int32_t kTaskPriority = 60;
constexpr uint32_t kTaskStack = 0x500000;
constexpr uint32_t kReportEvery = 100;

constexpr uint32_t kErrParam = AI_VCA_CLS_ERR_PARAM;
constexpr uint32_t kErrMem = AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_MEM_ALLOC_FAILED);
constexpr uint32_t kErrSem = AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_SEM_CREATE_FAILED);
constexpr uint32_t kErrThread = AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_THREAD_CREATE_FAILED);
constexpr uint32_t kErrNoChannel = AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_QUE_CHAN_FAILED);
constexpr uint32_t kErrNotOpen = AI_VCA_CLS_ERR_NOT_OPEN;
constexpr uint32_t kErrQueueInit = AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_QUEUE_INIT_FAILED);
constexpr uint32_t kErrNoBuffer = AI_VCA_CLS_ERR_NO_BUFFER;
constexpr uint32_t kErrConfigType = AI_VCA_ERR(AI_VCA_MOD_CLS, AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
constexpr uint32_t kErrModel = AI_VCA_CLS_ERR_MODEL;

/* One clip: the target, its tracking channel and up to kFrames crops in the slots. */
struct ClsClip {
    // Copied from the request together with pedChan and handed back in the result, so the tracking
    // side can match an answer to its question.
    int32_t targetId;
    uint32_t pedChan;
    // Slots filled from the front. Zero makes the task return the clip without classifying it or
    // calling back.
    uint32_t frameNum;
    DSP_VCA_PROC_BUF frames[kFrames];
};
VEZ_DEVICE_ASSERT(sizeof(ClsClip) == 12 + 8 * 492, "a clip buffer is 3,948 bytes");
VEZ_DEVICE_ASSERT(offsetof(ClsClip, frames) == 12, "crop slots after target, channel and count");

/* One channel. Invariants: every clip is in the busy queue, the free queue, or held by the one
 * caller that popped it; bStart is 1 only while the crop memory is laid out in the clips. */
struct ClsChannel {
    uint32_t bUsed;
    uint32_t bStart;
    uint32_t aiVcaType;
    // Hands out pointers into clips, so those records must stay in place while the queue is in
    // use.
    plugin_kit::RecordQueue<ClsClip> queue;
    ClsClip clips[kClips];
    // One block for the slots of the channel's clips; the frames in clips point into it. It has to
    // be freed by its physical and virtual address together.
    void* cropVir;
    void* cropPhy;
    uint32_t cropSize;
    AI_VCA_CLS_BACK_FUNC callback;
    plugin_kit::UserData user;
    uint32_t vcaWidth, vcaHeight;
    plugin_kit::WaitTime waitBufTime;
    // Held by the task from popping a clip until it is given back, the callback included. Destroy
    // takes it too, which is why crop memory cannot vanish under a running classification.
    DSP_VCA_SEM_IDX muData;
    // Held by a sender for its whole call, so create and destroy cannot change the channel between
    // its start check and its push.
    DSP_VCA_SEM_IDX muConfig;
};

/* Module state: bit c of openMask is set while channel c holds the shared handle; model is
 * non-null exactly while the model is loaded. */
struct ClsModule {
    ClsChannel* chans;
    CLS_HANDLE* handle;
    // Remembers the framework memory behind the handle so that it can be freed; the library itself
    // gets a separate MEM_TAB view of it.
    DSP_VCA_MEM_TAB handleTab[kTable];
    // One bit a channel in a 32-bit word, so the channel count must not go above 32.
    uint32_t openMask;
    VEZDLA_MODEL* model;
    DSP_VCA_MEM_TAB modelTab[kTable];
    DSP_VCA_SEM_IDX processLock;
    // Guards the claiming and release of channels, and is separate from processLock so that
    // neither has to wait for a running classification.
    DSP_VCA_SEM_IDX allocLock;
};

ClsModule g_cls;

// chans becomes non-null only after the queues and locks exist, so a true result also means the
// channel's locks can be taken.
bool ready(uint32_t chan)
{
    return g_cls.chans != nullptr && chan < kChannels;
}

/* Reads a whole file into framework memory, freed when the reader goes. */
struct ModelFile {
    void* pVir = nullptr;
    void* pPhy = nullptr;
    uint32_t size = 0;
    ~ModelFile()
    {
        if (pVir != nullptr)
            DspVcaFreeMem(pPhy, pVir);
    }
    bool read(const char* path)
    {
        // The smart pointer closes the file on each return path and skips the close when the open
        // failed.
        std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
        if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
            return false;
        const long length = std::ftell(file.get());
        if (length <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
            return false;
        if (DspVcaAllocMem(&pPhy, &pVir, static_cast<uint32_t>(length), 32, 1, "clsModelMem") != 0) {
            // Cleared so that the destructor does not try to free a failed allocation.
            pVir = pPhy = nullptr;
            return false;
        }
        size = static_cast<uint32_t>(length);
        // A short read counts as failure. The buffer is then freed by the destructor, as it is
        // after success.
        return std::fread(pVir, 1, size, file.get()) == size;
    }
};

// The pair and its wrapper live on this stack frame and are passed by pointer. The return value is
// the library's, where 1 means success.
int setKey(int32_t key, int32_t value)
{
    CLS_CONFIG_PARAM pair{static_cast<uint32_t>(key), value};
    CLS_CONFIG config{};
    config.type = CLS_CONFIG_TYPE_KEY;
    config.length = sizeof pair;
    config.data = &pair;
    return VEZCLS_SetConfig(g_cls.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config);
}

// Callers hold processLock. The handle goes before its memory, because it was created in that
// memory, and the cleared pointer and table let this also clean up after a createHandle that
// stopped halfway.
void releaseHandle()
{
    if (g_cls.handle != nullptr) {
        const int rc = VEZCLS_Release(g_cls.handle);
        if (rc != 1)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_Release error:0x%x", 0,
                   static_cast<unsigned>(rc));
    }
    g_cls.handle = nullptr;
    DspVcaFreeMemTab(g_cls.handleTab, kTable);
    std::memset(g_cls.handleTab, 0, sizeof g_cls.handleTab);
}

/* Creates the shared handle on the loaded model; false (logged) when a step fails. */
bool createHandle(uint32_t chan, CLS_CREATE_PARAM& cp)
{
    const int ch = static_cast<int>(chan);
    MEM_TAB table[kTable] = {};
    // The usual library sequence: ask for the sizes, allocate them, create in them. Success is 1
    // for the VEZCLS calls but 0 for allocMemTab, so the checks are not interchangeable.
    int rc = VEZCLS_GetMemSize(&cp, table);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_GetMemSize error:0x%x", ch,
               static_cast<unsigned>(rc));
        return false;
    }
    rc = plugin_kit::allocMemTab(g_cls.handleTab, table, kTable, "aiVcaClsTab", kSource,
                                 plugin_kit::MemSpaces::PlainAsked);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d AiVcaClsAllocMemTab error:0x%x", ch,
               static_cast<unsigned>(rc));
        return false;
    }
    rc = VEZCLS_Create(&cp, table, &g_cls.handle);
    if (rc != 1) {
        // Dropped so that releaseHandle frees only the memory and does not release a handle that
        // was not made.
        g_cls.handle = nullptr;
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_Create error:0x%x", ch, static_cast<unsigned>(rc));
        return false;
    }
    uint32_t version = 0;
    rc = VEZCLS_GetConfig(g_cls.handle, CLS_CONFIG_TYPE_VERSION, &version, sizeof version);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_GetConfig error:0x%x", ch,
               static_cast<unsigned>(rc));
        return false;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "CLS version: %d", static_cast<int>(version));
    // The word is split into fields of 6, 5, 5, 7, 4 and 5 bits from the top. If its upper half is
    // 0x0421, the first three print as 1-1-1.
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "CLS version: %d-%d-%d-20%d-%d-%d", static_cast<int>(version >> 26),
           static_cast<int>((version >> 21) & 0x1F), static_cast<int>((version >> 16) & 0x1F),
           static_cast<int>((version >> 9) & 0x7F), static_cast<int>((version >> 5) & 0xF),
           static_cast<int>(version & 0x1F));
    /* A score under the library's limit gives class 2 ("other"); eight images form a sample. */
    for (const auto& [key, value] :
         {std::pair{CLS_KEY_DEFAULT_CLASS, 2}, std::pair{CLS_KEY_GROUP_SIZE, int(kFrames)}}) {
        rc = setKey(key, value);
        if (rc != 1) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_SetConfig error:0x%x", ch,
                   static_cast<unsigned>(rc));
            return false;
        }
    }
    return true;
}

// Runs for each channel in turn during the model load, under processLock. The first one creates
// the handle and later ones only add their bit; if creation fails the mask stays 0, so the next
// channel tries again.
void openChannel(uint32_t chan)
{
    ClsChannel& c = g_cls.chans[chan];
    c.vcaWidth = c.vcaHeight = kSide;
    CLS_CREATE_PARAM cp{};
    cls_create_set_model(&cp, g_cls.model);
    cls_create_set_max_targets(&cp, 64);
    // Both limits equal one clip, so a call to the classifier handles a single sample of kFrames
    // pictures.
    cp.bytes[CLS_CREATE_PICTURES_OFFSET] = static_cast<uint8_t>(kFrames);
    cp.bytes[CLS_CREATE_BATCH_OFFSET] = static_cast<uint8_t>(kFrames);
    cls_create_set_u32(&cp, CLS_CREATE_MAX_WIDTH_OFFSET, kSide);
    cls_create_set_u32(&cp, CLS_CREATE_MAX_HEIGHT_OFFSET, kSide);
    if (g_cls.openMask == 0) {
        if (!createHandle(chan, cp)) {
            releaseHandle();
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaClsOpen error", static_cast<int>(chan));
            return;
        }
    }
    g_cls.openMask |= 1u << chan;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d  AiVcaClsOpen success", static_cast<int>(chan));
}

/* Lays the crop memory out over the clips: slot k of clip b at (b x 8 + k) x slot bytes. */
void layoutClips(ClsChannel& c)
{
    auto* vir = static_cast<uint8_t*>(c.cropVir);
    auto* phy = static_cast<uint8_t*>(c.cropPhy);
    for (uint32_t b = 0; b < kClips; ++b) {
        ClsClip& clip = c.clips[b];
        std::memset(&clip, 0, sizeof clip);
        clip.frameNum = kFrames;
        for (uint32_t k = 0; k < kFrames; ++k) {
            DSP_VCA_PROC_BUF& f = clip.frames[k];
            const uint32_t at = (b * kFrames + k) * kSlotBytes;
            const uint32_t planes[3] = {0, kLuma, kLuma + kLuma / 4};
            for (uint32_t p = 0; p < 3; ++p) {
                f.pDataVir[p] = vir + at + planes[p];
                f.pDataPhy[p] = phy + at + planes[p];
            }
            // These sizes are also what AiVcaClsSendData compares crops against, so a slot that
            // has not been laid out accepts no crop with real dimensions.
            f.width = f.height = f.stride = kSide;
        }
    }
}

// Can be called on a channel without crop memory; the cleared pointer is what makes the next
// create allocate afresh.
void freeCrops(ClsChannel& c)
{
    if (c.cropVir != nullptr)
        DspVcaFreeMem(c.cropPhy, c.cropVir);
    c.cropVir = c.cropPhy = nullptr;
    c.cropSize = 0;
}

/* Classifies one clip and answers the channel's callback (the caller holds the data lock). */
void classify(uint32_t chan, ClsChannel& c, const ClsClip& clip)
{
    CLS_PROC_INPUT input{};
    CLS_PROC_OUTPUT output{};
    AI_VCA_CLS_RESULT result{};
    // Stands when the channel is not started; the callback is still told.
    uint32_t status = kErrNotOpen;
    if (c.bStart != 0) {
        CLS_TARGET regions[kFrames] = {};
        // One region per picture covering it whole, as position 0,0 with width and height 1, since
        // the crops are already cut to the target. Only the first region carries the target id.
        for (auto& r : regions)
            r.w = r.h = 1.0f;
        regions[0].id = static_cast<uint32_t>(clip.targetId);
        CLS_TARGET_LIST list{};
        list.count = kFrames;
        list.targets = regions;
        CLS_IMAGE images[kFrames] = {};
        uint32_t count = 0;
        for (uint32_t i = 0; i < clip.frameNum && i < kFrames; ++i) {
            const DSP_VCA_PROC_BUF& f = clip.frames[i];
            if (f.width != c.vcaWidth || f.height != c.vcaHeight) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d w:%d,h:%d,vcaW:%d,vcaH:%d", static_cast<int>(chan),
                       static_cast<int>(f.width), static_cast<int>(f.height), static_cast<int>(c.vcaWidth),
                       static_cast<int>(c.vcaHeight));
                continue;
            }
            // count moves only for accepted pictures, so images stays without gaps when one is
            // skipped.
            CLS_IMAGE& image = images[count++];
            image.format = AiVcaClsFormatOf(f);
            image.width = f.width;
            image.height = f.height;
            image.y = static_cast<uint8_t*>(f.pDataVir[0]);
            image.u = static_cast<uint8_t*>(f.pDataVir[1]);
            image.v = static_cast<uint8_t*>(f.pDataVir[2]);
        }
        input.pictureCount = count;
        input.pictures = images;
        input.regions = &list;
        int rc;
        {
            VcaSemLock lock(g_cls.processLock);
            // The handle is tested under the lock because an unload may have released it since the
            // clip was queued. A null handle gives 0, which takes the failure branch below.
            rc = g_cls.handle != nullptr ? VEZCLS_Process(g_cls.handle, &input, sizeof input, &output, sizeof output)
                                         : 0;
        }
        if (rc == 1) {
            // Filled only on success. Otherwise the callback gets a zeroed record, ids included,
            // and has to look at the status before reading it.
            result.targetId = clip.targetId;
            result.pedChan = clip.pedChan;
            result.frameNum = count;
            result.output = output;
            status = 0;
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaClsChan %d VEZCLS_Process success", static_cast<int>(chan));
        } else {
            status = kErrParam;
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_Process failed:0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
        }
    }
    // Runs on the classifier task with muData still held but processLock already free. The result
    // is a local, so the callback must copy what it wants to keep, and waiting for this channel's
    // muData from inside it would never end.
    if (c.callback != nullptr)
        c.callback(1, status, &result, c.user.data);
}

// Timing of one channel, in clips and not in single pictures, reported after each 100 clips. If
// those took 4,000 ms of work within 5,000 ms, the log shows fps 20 and average 40.
struct Stats {
    uint32_t frames = 0, sumMs = 0, maxMs = 0, fps = 0, last = 0;
    void add(uint32_t chan, uint32_t tookMs)
    {
        ++frames;
        sumMs += tookMs;
        if (tookMs > maxMs)
            maxMs = tookMs;
        if (frames < kReportEvery)
            return;
        const uint32_t now = DspVcaGetMs();
        // Avoids a division by zero when two reports fall in the same millisecond; the earlier
        // rate is then kept. The unsigned difference stays right when the counter wraps.
        if (now != last)
            fps = kReportEvery * 1000 / (now - last);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan:%d,detect fps:%d average:%d, max:%d", static_cast<int>(chan),
               static_cast<int>(fps), static_cast<int>(sumMs / kReportEvery), static_cast<int>(maxMs));
        frames = sumMs = maxMs = 0;
        last = now;
    }
};

// Takes at most one clip from a channel before moving to the next, so a busy channel cannot starve
// the others. The loop has no exit, which means the channel array must outlive it.
void* taskMain(void*)
{
    DspSetThreadName("TskVcaClsProc");
    AiVcaBindTaskToCpu(1, kSource);
    DspVcaTaskSleep(1000);
    Stats stats[kChannels];
    for (;;) {
        for (uint32_t chan = 0; chan < kChannels; ++chan) {
            ClsChannel& c = g_cls.chans[chan];
            {
                VcaSemLock lock(c.muData);
                if (ClsClip* clip = c.queue.popWork()) {
                    // A clip whose crops were all skipped arrives here with 0 frames. It goes
                    // straight back to the free queue and its request gets no answer.
                    if (clip->frameNum != 0) {
                        const uint32_t start = DspVcaGetMs();
                        classify(chan, c, *clip);
                        stats[chan].add(chan, DspVcaGetMs() - start);
                    }
                    c.queue.giveBack(clip);
                }
            }
            // Sleeps outside the lock, giving create, destroy and set-config a chance to take
            // muData.
            DspVcaTaskSleep(1000);
        }
    }
}

} // namespace

extern "C" {

int AiVcaClsInit(void)
{
    // A second call changes nothing, so the running task and the existing channels are kept.
    if (g_cls.chans != nullptr)
        return 0;
    std::memset(g_cls.handleTab, 0, sizeof g_cls.handleTab);
    std::memset(g_cls.modelTab, 0, sizeof g_cls.modelTab);
    auto* chans = plugin_kit::allocRecordArray<ClsChannel>(kChannels, "pAiVcaClsCtrl");
    if (chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaClsCtrl Mem error");
        return static_cast<int>(kErrMem);
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaClsCtrl %p", static_cast<void*>(chans));
    for (uint32_t chan = 0; chan < kChannels; ++chan) {
        ClsChannel& c = chans[chan];
        if (c.queue.init(c.clips, kClips) != 0)
            return static_cast<int>(kErrQueueInit);
        if (!plugin_kit::createLocks({{&c.muData, "muData error"}, {&c.muConfig, "muConfig error"}}, kSource))
            return static_cast<int>(kErrSem);
    }
    g_cls.openMask = 0;
    if (!plugin_kit::createLocks({{&g_cls.processLock, "process lock error"}, {&g_cls.allocLock, "alloc lock error"}},
                                 kSource))
        return static_cast<int>(kErrSem);
    // Set before the task starts, because taskMain uses the array without checking it, and after
    // the locks and queues, because ready() relies on them.
    g_cls.chans = chans;
    if (!plugin_kit::startTasks(taskMain, 1, kTaskPriority, kTaskStack, "TskVcaClsProc", kSource))
        return static_cast<int>(kErrThread);
    return 0;
}

// Gives back the model and the handle only. Channels, locks and the task stay, so after another
// AiVcaClsInit, which then returns at once, the model can be loaded again.
int AiVcaClsDeInit(void)
{
    return AiVcaClsUnLoadModel(nullptr);
}

int AiVcaClsUnLoadModel(AI_MODEL_PARAM* /*pModel*/)
{
    if (g_cls.chans == nullptr)
        return 0;
    // Waits for a classification in progress, so the handle is not released while the library is
    // using it.
    VcaSemLock lock(g_cls.processLock);
    for (uint32_t chan = 0; chan < kChannels; ++chan) {
        // The handle is released once the last bit is gone: with bits 0 and 1 set, channel 0
        // leaves it alone and channel 1 frees it. When no bit was set, releaseHandle still runs
        // and skips the null handle.
        g_cls.openMask &= ~(1u << chan);
        if (g_cls.openMask == 0)
            releaseHandle();
    }
    // Comes after the handle, which was created on this model, and before the memory the model
    // lives in.
    if (g_cls.model != nullptr)
        VEZCLS_ReleaseModel(g_cls.model);
    g_cls.model = nullptr;
    DspVcaFreeMemTab(g_cls.modelTab, kTable);
    std::memset(g_cls.modelTab, 0, sizeof g_cls.modelTab);
    return 0;
}

// Reads the model from its fixed path; pModel does not choose it. On success the shared handle is
// opened as well, and a second load returns 0 without touching the first.
int AiVcaClsLoadModel(AI_MODEL_PARAM* pModel)
{
    if (g_cls.chans == nullptr)
        return static_cast<int>(kErrParam);
    if (g_cls.model != nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaClsLoadModel been loaded:%p", static_cast<void*>(g_cls.model));
        return 0;
    }
    int rc = 0;
    {
        VcaSemLock lock(g_cls.processLock);
        ModelFile file;
        // Can return directly, since no model memory has been allocated yet.
        if (!file.read(AI_VCA_CLS_MODEL_PATH))
            return static_cast<int>(kErrModel);
        CLS_MODEL_PARAM param{};
        param.count = 1;
        param.models[0].reserved0 = 0x301;
        param.models[0].length = file.size;
        param.models[0].package = file.pVir;
        param.models[0].modelClass = 3;
        MEM_TAB table[kTable] = {};
        // The chain mixes two conventions: the library calls succeed with 1, the allocation with
        // 0. The first failure logs and falls through to the common cleanup after the block.
        if ((rc = VEZCLS_GetModelMemSize(&param, table)) != 1) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZCLS_GetModelMemSize fail 0x%x", static_cast<unsigned>(rc));
        } else if ((rc = plugin_kit::allocMemTab(g_cls.modelTab, table, kTable, "aiVcaClsTab", kSource,
                                                 plugin_kit::MemSpaces::PlainAsked)) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaClsAllocMemTab fail 0x%x", static_cast<unsigned>(rc));
        } else if ((rc = VEZCLS_CreateModel(&param, table, &g_cls.model)) != 1) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZCLS_CreateModel fail 0x%x", static_cast<unsigned>(rc));
            g_cls.model = nullptr;
        } else {
            for (uint32_t chan = 0; chan < kChannels; ++chan)
                openChannel(chan);
            return 0;
        }
    }
    // Called after the block has let go of processLock, because the unload takes that lock itself.
    // It frees whatever part of the model memory was obtained.
    AiVcaClsUnLoadModel(pModel);
    return static_cast<int>(kErrModel);
}

// Claims a channel, copies the user data, prepares the crop memory and only then marks it started.
// pChan is written only on success. A loaded model is not required; without one, clips are
// answered with an error status.
int AiVcaClsCreate(uint32_t* pChan, void* pCreateParam)
{
    if (pChan == nullptr || pCreateParam == nullptr || g_cls.chans == nullptr)
        return static_cast<int>(kErrParam);
    const auto& p = *static_cast<const AI_VCA_MODULE_CREATE_PARAM*>(pCreateParam);
    const uint32_t chan = plugin_kit::takeChannel(g_cls.allocLock, g_cls.chans, kChannels);
    if (chan >= kChannels)
        return static_cast<int>(kErrNoChannel);
    ClsChannel& c = g_cls.chans[chan];
    {
        VcaSemLock config(c.muConfig);
        VcaSemLock data(c.muData);
        if (const int32_t rc = plugin_kit::copyUserData(c.user, p.pUserData, p.userDataLen, "vcaClsUser"); rc != 0) {
            // Both locks must be let go first, as AiVcaClsDestroy takes them again. It also
            // returns the claimed channel, so a failed create does not use one up.
            data.unlock();
            config.unlock();
            AiVcaClsDestroy(chan);
            return rc;
        }
        if (c.cropVir == nullptr) {
            // With 224-pixel sides, each clip needs 8 x 75,264 = 602,112 bytes.
            const uint32_t size = kClips * kFrames * kSlotBytes;
            if (DspVcaAllocMem(&c.cropPhy, &c.cropVir, size, 32, 1, "vcaClsInBufMem") != 0) {
                c.cropVir = c.cropPhy = nullptr;
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaClsAllocDataBuf Mem error");
                data.unlock();
                config.unlock();
                AiVcaClsDestroy(chan);
                return static_cast<int>(kErrMem);
            }
            c.cropSize = size;
        }
        layoutClips(c);
        c.aiVcaType = p.aiVcaType;
        c.callback = p.callback.pCls;
        // Set last, under both locks, so that a sender sees either a closed channel or one with
        // its clips laid out.
        c.bStart = 1;
    }
    *pChan = chan;
    return 0;
}

// Clips still waiting are dropped without a callback. An index out of range, or a module that is
// not initialised, is accepted and returns 0.
int AiVcaClsDestroy(uint32_t chan)
{
    if (!ready(chan))
        return 0;
    ClsChannel& c = g_cls.chans[chan];
    {
        VcaSemLock config(c.muConfig);
        VcaSemLock data(c.muData);
        // With both locks held, neither a sender nor the task has a clip in hand, so the queues
        // hold them all before the memory behind them goes.
        c.queue.drain();
        plugin_kit::releaseUserData(c.user);
        freeCrops(c);
        std::memset(c.clips, 0, sizeof c.clips);
        c.callback = nullptr;
        c.bStart = 0;
        c.aiVcaType = 0;
        c.waitBufTime.set(0);
    }
    // Done last, after the locks are free, so that a new create cannot claim the channel before it
    // has been emptied.
    if (!plugin_kit::releaseChannel(g_cls.allocLock, c))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d not enable", static_cast<int>(chan));
    return 0;
}

// Copies the crops into the channel's own memory and leaves classification to the task. A return
// of 0 means the clip was queued, not that it will be answered.
int AiVcaClsSendData(uint32_t chan, void* pSendParam)
{
    if (!ready(chan) || pSendParam == nullptr)
        return static_cast<int>(kErrParam);
    const auto& req = *static_cast<const AI_TARGET_CROP_INFO*>(pSendParam);
    ClsChannel& c = g_cls.chans[chan];
    VcaSemLock config(c.muConfig);
    if (c.bStart == 0)
        return static_cast<int>(kErrNotOpen);
    // May wait up to the configured time while holding muConfig. The task needs only muData to
    // return a clip, so it can end this wait.
    auto* clip = static_cast<ClsClip*>(AiVcaWaitFree(c.queue.set, c.waitBufTime));
    if (clip == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d bufQueue:%d", static_cast<int>(chan),
               static_cast<int>(ai_queue_getNodeNum(&c.queue.set.freeQueue)));
        return static_cast<int>(kErrNoBuffer);
    }
    clip->targetId = req.targetId;
    clip->pedChan = req.pedChan;
    clip->frameNum = 0;
    /* At most one clip's worth of crops; a crop of another size does not fit a slot and is
     * skipped without being counted. */
    const uint32_t crops = req.cropNum < kFrames ? req.cropNum : kFrames;
    for (uint32_t i = 0; i < crops; ++i) {
        const DSP_VCA_PROC_BUF* crop = req.pCrop[i];
        // Indexed by the accepted count and not by i, so a skipped crop leaves no gap. If crop 2
        // of eight is null, crop 3 lands in slot 2 and the clip ends with 7 frames.
        DSP_VCA_PROC_BUF& slot = clip->frames[clip->frameNum];
        if (crop == nullptr)
            continue;
        if (crop->width != slot.width || crop->height != slot.height) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d,w:%d,h:%d,w:%d,h:%d", static_cast<int>(chan),
                   static_cast<int>(slot.width), static_cast<int>(slot.height), static_cast<int>(crop->width),
                   static_cast<int>(crop->height));
            continue;
        }
        slot.ddrId = 0;
        slot.pixelFormat = crop->pixelFormat;
        // Kept with the slot because classify derives the image format from the frame record, not
        // from the original crop.
        slot.frameLayout = dsp_vca_frameLayout(crop);
        // The destination stride is kSide, so rows are packed whatever the crop's own stride. A
        // failed copy leaves the count alone and the next crop reuses the slot.
        if (ai_util_dataCopy(vez::addressWord(crop->pDataPhy[0]), crop->width, crop->height, crop->stride, crop->ddrId,
                             vez::addressWord(slot.pDataPhy[0]), kSide, slot.ddrId, 1) != 0)
            continue;
        ++clip->frameNum;
    }
    c.queue.pushWork(clip);
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaClsChan %d AiVcaClsSendData success bufCnt :%d", static_cast<int>(chan),
           static_cast<int>(ai_queue_getNodeNum(&c.queue.set.vcaBufQueue)));
    return 0;
}

int AiVcaClsSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (!ready(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
        // Only presence and length are checked; this module stores nothing from the block.
        return pBuf != nullptr && len >= kAlgParamBytes ? 0 : static_cast<int>(kErrParam);
    // Accepted without effect, so a setting sent along the whole chain does not fail here.
    case AI_SET_CONFIG_VCA_SUB_PARAM:
    case AI_SET_CONFIG_SCHEDULER:
        return 0;
    case AI_SET_CONFIG_WAIT_BUF_TIME: {
        if (pBuf == nullptr || len < sizeof(uint32_t)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
            return static_cast<int>(kErrParam);
        }
        ClsChannel& c = g_cls.chans[chan];
        /* The tracking task holds muConfig while it waits for a free clip. */
        VcaSemLock config(c.muConfig, VcaSemWait::NotFromHostCallback);
        // The task holds muData while the callback runs, so a host calling from its result
        // function gets AI_VCA_ERR_BUSY instead of waiting for itself.
        VcaSemLock data(c.muData, VcaSemWait::NotFromHostCallback);
        if (!config.locked() || !data.locked())
            return static_cast<int>(AI_VCA_ERR_BUSY);
        c.waitBufTime.setFrom(pBuf, len);
        return 0;
    }
    default:
        return static_cast<int>(kErrConfigType);
    }
}

// There is nothing to read back: a valid channel gives 0 and leaves the buffer untouched.
int AiVcaClsGetConfig(uint32_t chan, uint32_t /*type*/, void* /*pBuf*/, uint32_t /*len*/)
{
    if (!ready(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    return 0;
}

// The entries are matched by position, so their order has to follow AI_VCA_MODULE_FUNC. The last
// slot is null because this module offers no function for it.
const AI_VCA_MODULE_FUNC g_aiVcaClsRow = {
    AiVcaClsInit,    AiVcaClsDeInit,   AiVcaClsLoadModel, AiVcaClsUnLoadModel, AiVcaClsCreate,
    AiVcaClsDestroy, AiVcaClsSendData, AiVcaClsSetConfig, AiVcaClsGetConfig,   nullptr,
};

} // extern "C"
