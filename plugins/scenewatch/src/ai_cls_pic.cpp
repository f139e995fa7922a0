/* The picture classifier module: channels with their picture nodes, the shared classifier and
 * its model, and the task that classifies the queued pictures of every channel. */
#include "ai_cls_pic.h"

#include <cstring>
#include <memory>

#include "ai_cls_pic_util.h"
#include "ai_vca_model_files.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "dsp_os.h"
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

const char kSource[] = "ai_cls_pic";

constexpr uint32_t kChannels = AI_VCA_CLS_PIC_CHANNELS;
// Picture buffers per channel, and so the most pictures one channel can have queued or in work at
// a time.
constexpr uint32_t kNodes = 10;
// The tables for the handle, the model and the size query share this row count, because the same
// count is passed when they are filled and when they are released.
constexpr uint32_t kTable = 8;
// Given to the classifier as its target limit at creation; classify itself submits one picture per
// call.
constexpr uint16_t kBatchLimit = 64;
constexpr int32_t kTaskPriority = 60;
constexpr uint32_t kTaskStack = 0x9000;

constexpr uint32_t kErrParam = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_INVALID_PARAM);
constexpr uint32_t kErrMem = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_MEM_ALLOC_FAILED);
constexpr uint32_t kErrSem = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_SEM_CREATE_FAILED);
constexpr uint32_t kErrThread = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_THREAD_CREATE_FAILED);
constexpr uint32_t kErrNoChannel = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_QUE_CHAN_FAILED);
constexpr uint32_t kErrNotOpen = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_NOT_OPEN);
constexpr uint32_t kErrConfigType = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
constexpr uint32_t kErrModel = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_MODEL_LOAD_FAILED);

/* One channel. Invariants: pics[i] is the buffer of nodes[i] (both empty outside Create ..
 * Destroy); every node is in the busy queue, the free queue or held by the one caller that
 * popped it; out is allocated exactly while the channel's bit is set in the open mask. */
struct ClsPicChannel {
    uint32_t bUsed;
    // Set last in Create and cleared in Destroy. It is independent of the open mask: a channel can
    // be started before the model is loaded, or be open with no owner.
    uint32_t bStart;
    uint32_t aiVcaType;
    AI_VCA_PIC_BACK_FUNC callback;
    plugin_kit::UserData user;
    uint32_t inWidth, inHeight;
    uint32_t modelWidth, modelHeight;
    AiVcaPicture pics[kNodes];
    AI_VCA_CLS_PIC_NODE nodes[kNodes];
    plugin_kit::RecordQueue<AI_VCA_CLS_PIC_NODE> queue;
    // Written by classify and lent to the callback, so it may be allocated or freed only with
    // muData held.
    void* outVir;
    void* outPhy;
    uint32_t outSize;
    // Handed to the queueing step of SendData and to SetConfig; Destroy resets it so that the next
    // owner of the channel does not inherit it.
    plugin_kit::WaitTime waitBufTime;
    // Held by the task from popping a node until giving it back, so Destroy and unload cannot free
    // pictures or the result buffer in the middle of a classification.
    DSP_VCA_SEM_IDX muData;
    // Guards the channel's set-up against SendData. Where several locks are needed the order is
    // muConfig, muData, processLock; taking them in another order can deadlock.
    DSP_VCA_SEM_IDX muConfig;
};

/* Module-wide: the classifier handle serves every channel whose bit is set in openMask; the
 * model exists exactly while model is set. */
struct ClsPicModule {
    // Null until Init has prepared the queues and locks of the channels; the entry points use it
    // as the sign that the module can be used.
    ClsPicChannel* chans;
    CLS_HANDLE* handle;
    DSP_VCA_MEM_TAB handleTab[kTable];
    // Bit n stands for channel n, so channels 0 and 2 open give 0x5. The shifts need kChannels to
    // be at most 32.
    uint32_t openMask;
    VEZDLA_MODEL* model;
    DSP_VCA_MEM_TAB modelTab[kTable];
    // Guards the handle, the model and changes to openMask, which the channels share.
    DSP_VCA_SEM_IDX processLock;
    DSP_VCA_SEM_IDX allocLock;
};

ClsPicModule g_clsPic;

// Tells only that the module is initialised and the number is in range, not that the channel was
// created or opened.
bool ready(uint32_t chan)
{
    return g_clsPic.chans != nullptr && chan < kChannels;
}

/* Clears a channel's bit: the handle goes when no channel holds it; the result buffer goes. */
void closeChannel(uint32_t chan)
{
    ClsPicChannel& c = g_clsPic.chans[chan];
    VcaSemLock lock(g_clsPic.processLock);
    // With channels 0 and 2 open the mask is 0x5; closing 0 leaves 0x4 and the handle stays,
    // closing 2 leaves 0 and the handle is released.
    g_clsPic.openMask &= ~(1u << chan);
    if (g_clsPic.openMask == 0 && g_clsPic.handle != nullptr)
        AiVcaClsHandleRelease(&g_clsPic.handle, g_clsPic.handleTab, kTable, "aiVcaClsChan", chan, kSource);
    if (c.outVir != nullptr)
        DspVcaFreeMem(c.outPhy, c.outVir);
    c.outVir = c.outPhy = nullptr;
    c.outSize = 0;
}

/* Opens a channel on the shared classifier (creating it for the first channel); false when a
 * step fails (logged, the channel closed again). */
bool openChannel(uint32_t chan)
{
    ClsPicChannel& c = g_clsPic.chans[chan];
    c.modelWidth = c.modelHeight = kAiVcaPicSide;
    CLS_CREATE_PARAM cp{};
    cls_create_set_model(&cp, g_clsPic.model);
    cls_create_set_max_targets(&cp, kBatchLimit);
    cp.bytes[CLS_CREATE_PICTURES_OFFSET] = 1;
    cp.bytes[CLS_CREATE_BATCH_OFFSET] = 1;
    cls_create_set_u32(&cp, CLS_CREATE_MAX_WIDTH_OFFSET, kAiVcaPicSide);
    cls_create_set_u32(&cp, CLS_CREATE_MAX_HEIGHT_OFFSET, kAiVcaPicSide);
    bool ok = true;
    {
        VcaSemLock lock(g_clsPic.processLock);
        // Only the first channel builds the handle; later ones skip this block and merely add
        // their bit to the mask.
        if (g_clsPic.openMask == 0 && g_clsPic.handle == nullptr) {
            MEM_TAB table[kTable] = {};
            // The VEZCLS calls report success as 1, while the allocation helpers report it as 0,
            // so the two kinds of check must not be mixed up.
            int rc = VEZCLS_GetMemSize(&cp, table);
            if (rc != 1) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_GetMemSize error:0x%x",
                       static_cast<int>(chan), static_cast<unsigned>(rc));
                ok = false;
            } else if (plugin_kit::allocMemTab(g_clsPic.handleTab, table, kTable, "AIVcaClsPicMemTab", kSource,
                                               plugin_kit::MemSpaces::AllCached) != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d AiVcaClsAllocMemTab error:0x%x",
                       static_cast<int>(chan), static_cast<unsigned>(-1));
                ok = false;
            } else if ((rc = VEZCLS_Create(&cp, table, &g_clsPic.handle)) != 1) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_Create error:0x%x", static_cast<int>(chan),
                       static_cast<unsigned>(rc));
                g_clsPic.handle = nullptr;
                ok = false;
            } else {
                /* Classes as the network gives them: no replacement of weak ones. */
                CLS_CONFIG_PARAM pair{CLS_KEY_THRESHOLD_SWITCH, 0};
                CLS_CONFIG config{};
                config.type = CLS_CONFIG_TYPE_KEY;
                config.length = sizeof pair;
                config.data = &pair;
                // On failure the handle already exists but no bit is set, so closeChannel below
                // finds the mask at 0 and releases it.
                if ((rc = VEZCLS_SetConfig(g_clsPic.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config)) != 1) {
                    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZCLS_SetConfig failed, err=0x%x", static_cast<unsigned>(rc));
                    ok = false;
                }
            }
        }
        if (ok)
            g_clsPic.openMask |= 1u << chan;
    }
    // Allocated outside processLock because the buffer belongs to this channel alone and muData
    // already protects it.
    if (ok && c.outVir == nullptr) {
        if (DspVcaAllocMem(&c.outPhy, &c.outVir, sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO), 32, 1, "aiPicClsOutMem") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d DspVcaAllocMem error:0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(-1));
            c.outVir = c.outPhy = nullptr;
            ok = false;
        } else {
            c.outSize = sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO);
        }
    }
    // closeChannel takes processLock itself, so it is called after the block above has let go of
    // it. It also takes back the bit if only the result buffer failed.
    if (!ok) {
        closeChannel(chan);
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaClsPicOpen error", static_cast<int>(chan));
    }
    return ok;
}

// Closes the channels first, so that the handle is gone before the model it was created from.
// Taking each muData waits for a picture in work on that channel. A repeated call finds the mask
// empty and the handle null.
void unloadAll()
{
    if (g_clsPic.chans == nullptr)
        return;
    for (uint32_t chan = 0; chan < kChannels; ++chan) {
        ClsPicChannel& c = g_clsPic.chans[chan];
        VcaSemLock config(c.muConfig);
        VcaSemLock data(c.muData);
        closeChannel(chan);
    }
    VcaSemLock lock(g_clsPic.processLock);
    AiVcaPicModelRelease(&g_clsPic.model, g_clsPic.modelTab, kTable, kSource);
}

/* Classifies one node picture of a started channel into its result buffer (the caller holds
 * the channel's data lock). */
void classify(uint32_t chan, AI_VCA_CLS_PIC_NODE& node)
{
    ClsPicChannel& c = g_clsPic.chans[chan];
    auto* result = static_cast<AI_VCA_CLS_FSA_PIC_OUT_INFO*>(c.outVir);
    uint32_t status = 0;
    // The callback is still called in this case, with a null result, so it has to look at the
    // status before reading the result.
    if (c.bStart == 0 || result == nullptr) {
        /* No result buffer before the model is loaded: the picture is reported failed. */
        status = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_NOT_OPEN);
        result = nullptr;
    } else {
        // The buffer is reused for each picture of the channel; without clearing, a failed picture
        // would show the class and score of the one before.
        std::memset(result, 0, sizeof *result);
        AI_VCA_CLS_PIC_OUT_INFO& cls = result->clsPic;
        // Data longer than the result's field is cut to the field's size, and the cut length is
        // what the callback sees.
        const uint32_t privLen =
            node.inputParam.privDataLen < kAiVcaPrivDataMax ? node.inputParam.privDataLen : kAiVcaPrivDataMax;
        std::memcpy(cls.privData, node.inputParam.privData, privLen);
        cls.privDataLen = privLen;
        AiVcaClsInput in;
        in.set(node.frame);
        CLS_PROC_OUTPUT out{};
        int rc;
        {
            // Keeps the handle from being released or replaced by a load or unload during the
            // call. A null handle gives an rc other than 1 and ends in the failure branch.
            VcaSemLock lock(g_clsPic.processLock);
            rc = g_clsPic.handle != nullptr
                     ? VEZCLS_Process(g_clsPic.handle, &in.input, CLS_PROC_RECORD_BYTES, &out, CLS_PROC_RECORD_BYTES)
                     : static_cast<int>(kErrParam);
        }
        // Read after processLock is released. This relies on the caller holding muData: the
        // channel's bit then stays set, so the handle stays, and the single task is the only one
        // here that calls VEZCLS_Process.
        const CLS_RESULT_BLOCK* block = rc == 1 && out.lists != nullptr && out.lists[0].targets != nullptr
                                            ? out.lists[0].targets[0].result
                                            : nullptr;
        if (block != nullptr && block->count >= 1 && block->records != nullptr) {
            const auto& best = *static_cast<const CLS_CLASS_RESULT*>(block->records);
            cls.targetNum = 1;
            // The classifier's score is in thousandths: 873 becomes 0.873.
            cls.score[0] = static_cast<float>(best.bestScore) / 1000.0f;
            cls.cls[0] = best.bestId;
            AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "aiVcaClsChan %d num %d cls %d score %f", static_cast<int>(chan),
                   static_cast<int>(cls.targetNum), static_cast<int>(cls.cls[0]), static_cast<double>(cls.score[0]));
            result->word0 = 0;
            cls.word640 = 0;
        } else {
            // Also reached when rc is 1 but no class record came back. The callback then gets the
            // error status with a non-null result that holds the private data and targetNum 0.
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d VEZCLS_Process failed:0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
            status = kAiVcaPicErrProcess;
        }
    }
    // Runs on the module's task with muData held, so a slow callback delays the other channels as
    // well as Destroy and unload of this one. Result and node are reused afterwards, so the
    // callback must copy what it wants to keep.
    if (c.callback != nullptr)
        c.callback(1, status, result, &node, c.user.data);
}

// One task serves the channels in turn and takes at most one picture from each per round, so a
// busy channel cannot starve the others.
void* taskMain(void*)
{
    DspSetThreadName("TskVcaClsPicProc");
    AiVcaBindTaskToCpu(1, kSource);
    AiVcaTaskStats stats[kChannels];
    for (;;) {
        for (uint32_t chan = 0; chan < kChannels; ++chan) {
            ClsPicChannel& c = g_clsPic.chans[chan];
            {
                VcaSemLock data(c.muData);
                AI_VCA_CLS_PIC_NODE* node = c.queue.popWork();
                if (node != nullptr) {
                    const uint32_t start = DspVcaGetMs();
                    // A node without picture memory is skipped with no callback, but it still goes
                    // back to the queue.
                    if (node->frame.pDataVir[0] != nullptr)
                        classify(chan, *node);
                    // Must follow every successful pop; a node not given back would be lost to
                    // SendData, and there are only kNodes of them.
                    c.queue.giveBack(node);
                    stats[chan].add(DspVcaGetMs() - start, "aiVcaClsChan", chan, kSource);
                }
            }
            // Slept after each channel, busy or idle, with muData released so that Create,
            // Destroy, load and unload can get the lock.
            DspVcaTaskSleep(1000);
        }
    }
}

} // namespace

extern "C" {

int AiVcaClsPicInit(void)
{
    // Makes a repeated Init harmless, including one after DeInit, which leaves the array, the
    // locks and the task in place.
    if (g_clsPic.chans != nullptr)
        return 0;
    auto* chans = plugin_kit::allocRecordArray<ClsPicChannel>(kChannels, "pAiVcaClsPicCtrl");
    if (chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaClsPicCtrl Mem error");
        return static_cast<int>(AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_MEM_ALLOC_FAILED));
    }
    AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "pAiVcaClsPicCtrl %p", static_cast<void*>(chans));
    for (uint32_t chan = 0; chan < kChannels; ++chan) {
        ClsPicChannel& c = chans[chan];
        if (const int32_t rc = c.queue.init(c.nodes, kNodes); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d ai_queue_init error 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
            return static_cast<int>(kAiVcaPicErrQueueInit);
        }
        if (!plugin_kit::createLocks({{&c.muData, "muData error"}, {&c.muConfig, "muConfig error"}}, kSource))
            return static_cast<int>(kErrSem);
    }
    if (!plugin_kit::createLocks({{&g_clsPic.processLock, "process lock error"}}, kSource))
        return static_cast<int>(kErrSem);
    // Set only after the queues and channel locks are ready and before the task starts, because
    // the task uses the array on its first step without a null check.
    g_clsPic.chans = chans;
    if (!plugin_kit::startTasks(taskMain, 1, kTaskPriority, kTaskStack, "TskVcaClsProc", kSource))
        return static_cast<int>(kErrThread);
    if (!plugin_kit::createLocks({{&g_clsPic.allocLock, "alloc lock error"}}, kSource))
        return static_cast<int>(kErrSem);
    return 0;
}

// Only unloads: the task keeps running and finds the channels closed until LoadModel opens them
// again.
int AiVcaClsPicDeInit(void)
{
    return AiVcaClsPicUnLoadModel(nullptr);
}

// The parameter is ignored; the model comes from a fixed path. A second call keeps the loaded
// model and opens only channels that are still closed.
int AiVcaClsPicLoadModel(AI_MODEL_PARAM*)
{
    if (g_clsPic.chans == nullptr)
        return static_cast<int>(kErrParam);
    {
        VcaSemLock lock(g_clsPic.processLock);
        if (g_clsPic.model == nullptr &&
            !AiVcaPicModelCreate(AI_VCA_CLS_PIC_MODEL_PATH, "clsPicModelTab", "AiVcaClsPicAllocMemTab", kSource,
                                 g_clsPic.modelTab, kTable, &g_clsPic.model)) {
            // unloadAll takes the channel locks and then processLock, so holding processLock here
            // would break the lock order and block on itself.
            lock.unlock();
            unloadAll();
            return static_cast<int>(kErrModel);
        }
    }
    // Opens the channels whether or not they have been created, so Create and LoadModel may come
    // in either order.
    for (uint32_t chan = 0; chan < kChannels; ++chan) {
        ClsPicChannel& c = g_clsPic.chans[chan];
        VcaSemLock config(c.muConfig);
        VcaSemLock data(c.muData);
        if ((g_clsPic.openMask & (1u << chan)) == 0)
            openChannel(chan);
    }
    return 0;
}

int AiVcaClsPicUnLoadModel(AI_MODEL_PARAM*)
{
    unloadAll();
    return 0;
}

int AiVcaClsPicCreate(uint32_t* pChan, void* pCreateParam)
{
    auto* cp = static_cast<AI_VCA_MODULE_CREATE_PARAM*>(pCreateParam);
    if (pChan == nullptr || cp == nullptr || g_clsPic.chans == nullptr)
        return static_cast<int>(kErrParam);
    // Returns kChannels when no channel is free, which is why that value is tested before
    // indexing.
    const uint32_t chan = plugin_kit::takeChannel(g_clsPic.allocLock, g_clsPic.chans, kChannels);
    if (chan == kChannels)
        return static_cast<int>(kErrNoChannel);
    ClsPicChannel& c = g_clsPic.chans[chan];
    {
        VcaSemLock config(c.muConfig);
        VcaSemLock data(c.muData);
        if (AiVcaNodePicturesAlloc(c.pics, c.nodes, kNodes, "ClsPicQueueBufMem", chan, kSource) != 0) {
            // Destroy takes both locks itself, so they are released first; it then frees what was
            // allocated and hands the channel back.
            data.unlock();
            config.unlock();
            AiVcaClsPicDestroy(chan);
            return -1;
        }
        c.inWidth = c.inHeight = kAiVcaPicSide;
        if (plugin_kit::copyUserData(c.user, cp->pUserData, cp->userDataLen, "vcaClsPicUser") == 0) {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d clspic init success", static_cast<int>(chan));
            c.callback = cp->callback.pPic;
            c.aiVcaType = cp->aiVcaType;
            // Set after the callback, the user data and the pictures, still under both locks, so
            // SendData and the task see either a complete channel or a stopped one.
            c.bStart = 1;
            *pChan = chan;
            return 0;
        }
    }
    AiVcaClsPicDestroy(chan);
    return static_cast<int>(kErrMem);
}

// Leaves the handle, the open bit and the result buffer alone; those belong to load and unload, so
// the next Create can use the channel without reloading the model.
int AiVcaClsPicDestroy(uint32_t chan)
{
    if (!ready(chan))
        return 0;
    ClsPicChannel& c = g_clsPic.chans[chan];
    {
        VcaSemLock config(c.muConfig);
        VcaSemLock data(c.muData);
        // Emptied before the pictures are freed, so the task cannot pop a node whose buffer is
        // gone.
        c.queue.drain();
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaClsChan %d buf w or h change freeQueue :%d", static_cast<int>(chan),
               static_cast<int>(kNodes));
        AiVcaNodePicturesFree(c.pics, c.nodes, kNodes);
        plugin_kit::releaseUserData(c.user);
        c.callback = nullptr;
        c.bStart = 0;
        c.aiVcaType = 0;
        c.inWidth = c.inHeight = 0;
        c.waitBufTime.set(0);
    }
    // Done last: once released, another Create may take the channel, and clearing it after that
    // would wipe the new owner's settings. An unused channel only logs a warning.
    if (!plugin_kit::releaseChannel(g_clsPic.allocLock, c))
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "aiVcaClsChan %d not enable", static_cast<int>(chan));
    return 0;
}

// Fills a node's picture from the target's rectangle in the source frame; SendData calls it
// through the queueing step and treats anything but 0 as a failed fill.
int AiVcaClsPicVideoData(DSP_VCA_PROC_BUF* pDst, AI_VCA_BUF_DATA* src)
{
    if (!AiVcaNodeInputValid(pDst, src, kSource))
        return -1;
    /* An input without a first block, or of another type, is taken whole. */
    float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    AiVcaTargetRect(src->inputParam, rect);
    const DSP_VCA_PROC_BUF& f = *src->pVcaProcBuf;
    AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "rect %f %f %f %f src %d x %d", static_cast<double>(rect[0]),
           static_cast<double>(rect[1]), static_cast<double>(rect[2]), static_cast<double>(rect[3]),
           static_cast<int>(f.width), static_cast<int>(f.height));
    return AiVcaNodePictureFill(*pDst, f, rect, true, kSource) ? 0 : -1;
}

int AiVcaClsPicSendData(uint32_t chan, void* pSendParam)
{
    auto* p = static_cast<AI_VCA_PIC_SEND_PARAM*>(pSendParam);
    // Must come before the channel is indexed, since it covers the channel number, the parameter
    // and the initialised state.
    if (const uint32_t refusal = AiVcaPicSendRefusal(chan < kChannels, p, g_clsPic.chans != nullptr); refusal != 0)
        return static_cast<int>(refusal);
    AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "aiVcaClsChan %d AiVcaClsSendData start", static_cast<int>(chan));
    ClsPicChannel& c = g_clsPic.chans[chan];
    // Keeps Destroy from freeing the pictures while one is being filled. With this wait mode the
    // lock may not be obtained, and the call then returns busy instead of going on.
    VcaSemLock config(c.muConfig, VcaSemWait::NotFromHostCallback);
    if (!config.locked())
        return static_cast<int>(AI_VCA_ERR_BUSY);
    if (c.bStart == 0)
        return static_cast<int>(kAiVcaPicErrSendNotOpen);
    // muData is not taken here, so the task can go on giving nodes back while this call needs a
    // free one.
    const int rc = AiVcaQueuePicture(
        c.queue, c.waitBufTime, "aiVcaClsChan", chan, kSource, *p->pVcaBufData,
        [&](AI_VCA_CLS_PIC_NODE& node) { return AiVcaClsPicVideoData(&node.frame, p->pVcaBufData) == 0; });
    if (rc != 0)
        return rc;
    AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "aiVcaClsChan %d AiVcaClsSendData success aiVcaType %d", static_cast<int>(chan),
           static_cast<int>(c.aiVcaType));
    return 0;
}

int AiVcaClsPicSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (!ready(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    ClsPicChannel& c = g_clsPic.chans[chan];
    // The lock is passed on rather than taken here. The channel need not be started, but Destroy
    // resets the wait time.
    return AiVcaPicSetConfig(chan, type, pBuf, len, c.muConfig, c.waitBufTime, kErrParam, kErrConfigType, kSource);
}

int AiVcaClsPicGetConfig(uint32_t chan, uint32_t, void*, uint32_t)
{
    if (!ready(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    return 0;
}

// The entries are matched by position, so they must keep the order of the members of
// AI_VCA_MODULE_FUNC.
const AI_VCA_MODULE_FUNC g_aiVcaClsPicRow = {
    AiVcaClsPicInit,    AiVcaClsPicDeInit,   AiVcaClsPicLoadModel, AiVcaClsPicUnLoadModel, AiVcaClsPicCreate,
    AiVcaClsPicDestroy, AiVcaClsPicSendData, AiVcaClsPicSetConfig, AiVcaClsPicGetConfig,   nullptr,
};

} // extern "C"
