/* The feature model module: its one shared channel with the picture nodes, the feature network
 * on the classification library, the JPEG of the picture, and the task. */
#include "ai_ofg.h"

#include <cstring>

#include "address_word.h"
#include "ai_cls_pic_util.h"
#include "ai_vca_fsa_records.h"
#include "ai_vca_model_files.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "dsp_os.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_snapshot.h"
#include "dsputil_sys.h"
#include "kit_channels.h"
#include "kit_mem_tab.h"
#include "kit_queue.h"
#include "kit_task.h"
#include "vez_cls.h"
#include "vezlog.h"

namespace {

// Turns pictures into feature vectors on one channel that every chain shares. Init starts a task
// that runs until the process ends, loading the model opens the classifier and its output buffer,
// and the first Create builds the picture nodes. AiVcaOfgSendData scales a picture into a free
// node and queues it; the task takes one node at a time, runs the network, adds a JPEG if asked,
// calls the callback and gives the node back. The locks nest as allocLock, muConfig, muData,
// processLock. Model and nodes come and go independently, so both are checked at run time.
const char kSource[] = "ai_ofg";

constexpr uint32_t kNodes = 10;
constexpr uint32_t kTable = 8;
constexpr int32_t kTaskPriority = 60;
constexpr uint32_t kTaskStack = 0x9000;
constexpr uint32_t kJpgBytes = 0x80000;
constexpr uint32_t kJpgQuality = 90;
constexpr uint32_t kJpgFormat = 11;
// One allocation holds the result record and, straight behind it, the 512 KB JPEG area; extract
// finds the area by adding the record's size to outVir.
constexpr uint32_t kOutBytes = sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO) + kJpgBytes;
/* The longest feature taken: the compare side reads at most this many bytes. */
constexpr uint32_t kFeatureMax = 10240;
constexpr uint32_t kFloatBlob = 0x20000003u;

constexpr uint32_t kErrParam = AI_VCA_ERR(AI_VCA_MOD_OFG, AI_ERR_INVALID_PARAM);
constexpr uint32_t kErrMem = AI_VCA_ERR(AI_VCA_MOD_OFG, AI_ERR_MEM_ALLOC_FAILED);
constexpr uint32_t kErrSem = AI_VCA_ERR(AI_VCA_MOD_OFG, AI_ERR_SEM_CREATE_FAILED);
constexpr uint32_t kErrThread = AI_VCA_ERR(AI_VCA_MOD_OFG, AI_ERR_THREAD_CREATE_FAILED);
constexpr uint32_t kErrUsed = AI_VCA_ERR(AI_VCA_MOD_OFG, AI_ERR_QUE_CHAN_FAILED);
constexpr uint32_t kErrConfigType = AI_VCA_ERR(AI_VCA_MOD_OFG, AI_ERR_NOT_SUPPORT_CONFIG_TYPE);
// Carries the module number of CLS_PIC, unlike the codes above, so a failed load is not reported
// under the OFG number.
constexpr uint32_t kErrModel = AI_VCA_ERR(AI_VCA_MOD_CLS_PIC, AI_ERR_MODEL_LOAD_FAILED);

/* The module. Invariants: pics[i] is the buffer of nodes[i], both set exactly while bStart is
 * (from the first Create to the last Destroy); ofgUsedFlg counts the chains that hold the
 * channel and changes only under allocLock, which also covers building and tearing the channel
 * down; out and scale exist exactly while bit 0 of openMask is set. */
struct OfgModule {
    // Claims the channel at the start of Create, before anything is built; bStart follows only
    // when the nodes, the user data and the JPEG encoder are all there, and it is bStart that
    // admits pictures.
    uint32_t bUsed;
    uint32_t bStart;
    void* jpgHandle;
    AiVcaPicture scale;
    // Taken from the first Create alone. Later holders share the channel without replacing it, so
    // every chain has to be content with the same callback.
    AI_VCA_PIC_BACK_FUNC callback;
    plugin_kit::UserData user;
    AiVcaPicture pics[kNodes];
    AI_VCA_OFG_NODE nodes[kNodes];
    plugin_kit::RecordQueue<AI_VCA_OFG_NODE> queue;
    // Rewritten for each picture: a result handed to the callback, with the JPEG it points to,
    // holds only until the callback returns.
    void* outVir;
    void* outPhy;
    uint32_t outSize;
    // Used by senders under muConfig; teardown sets it back to 0, so a setting does not outlive
    // the last holder.
    plugin_kit::WaitTime waitBufTime;
    // Held by the task through a whole picture, callback included. Whoever takes it therefore
    // knows that no extraction is running.
    DSP_VCA_SEM_IDX muData;
    // Held while a node is filled and queued, and by everything that builds or frees nodes, so the
    // pictures cannot vanish under a sender.
    DSP_VCA_SEM_IDX muConfig;
    CLS_HANDLE* handle;
    DSP_VCA_MEM_TAB handleTab[kTable];
    uint32_t openMask;
    // Belongs to load and unload, not to Create and Destroy: it stays loaded when the last chain
    // leaves and serves the next Create. The handle is created on it, so it has to be released
    // after the handle.
    VEZDLA_MODEL* model;
    DSP_VCA_MEM_TAB modelTab[kTable];
    // Covers the use of the classifier handle and is the innermost lock; extract takes it while it
    // already holds muData.
    DSP_VCA_SEM_IDX processLock;
    // The outermost lock: Create and Destroy take it before muConfig and muData.
    DSP_VCA_SEM_IDX allocLock;
    uint32_t ofgUsedFlg;
};

OfgModule* g_ofg = nullptr;

/* Channel 0 off the classifier: its bit, the handle when no bit remains, the scale picture
 * and the output buffer (the caller holds the process lock). */
void closeChannel()
{
    // Also the undo of a half-finished openChannel, so each piece is released only as far as it
    // exists. The handle goes when the mask is empty, whether or not bit 0 had been set yet.
    OfgModule& m = *g_ofg;
    m.openMask &= ~1u;
    if (m.openMask == 0 && m.handle != nullptr)
        AiVcaClsHandleRelease(&m.handle, m.handleTab, kTable, "aiVcaOfgChan", 0, kSource);
    AiVcaPictureFree(m.scale);
    // extract writes this buffer without the process lock, so the caller needs muData as well;
    // both unloadAll and AiVcaOfgLoadModel hold it.
    if (m.outVir != nullptr)
        DspVcaFreeMem(m.outPhy, m.outVir);
    m.outVir = m.outPhy = nullptr;
    m.outSize = 0;
}

bool setKey(uint32_t key, int32_t value)
{
    CLS_CONFIG_PARAM pair{key, value};
    CLS_CONFIG config{};
    config.type = CLS_CONFIG_TYPE_KEY;
    config.length = sizeof pair;
    config.data = &pair;
    // The classifier library answers 1 for success, whereas the module's own functions answer 0;
    // the comparison turns that into a plain bool.
    return VEZCLS_SetConfig(g_ofg->handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config) == 1;
}

/* Opens channel 0 on the feature network (the caller holds the process lock); logged and
 * closed again when a step fails. */
void openChannel()
{
    OfgModule& m = *g_ofg;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ofg Open vcaWidth:%d, vcaHeight %d", static_cast<int>(kAiVcaPicSide),
           static_cast<int>(kAiVcaPicSide));
    CLS_CREATE_PARAM cp{};
    cls_create_set_model(&cp, m.model);
    // One target and one picture per run: extract relies on this when it reads just the first list
    // and its first target.
    cls_create_set_max_targets(&cp, 1);
    cp.bytes[CLS_CREATE_PICTURES_OFFSET] = 1;
    cp.bytes[CLS_CREATE_BATCH_OFFSET] = 1;
    cls_create_set_u32(&cp, CLS_CREATE_MAX_WIDTH_OFFSET, kAiVcaPicSide);
    cls_create_set_u32(&cp, CLS_CREATE_MAX_HEIGHT_OFFSET, kAiVcaPicSide);
    bool ok = true;
    if (m.openMask == 0 && m.handle == nullptr) {
        // The library's table passes through three steps: GetMemSize states the needs, allocMemTab
        // supplies the memory and Create uses it. The table is local, so handleTab keeps the
        // record needed to release the memory later.
        MEM_TAB table[kTable] = {};
        int rc = VEZCLS_GetMemSize(&cp, table);
        if (rc != 1) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaOfgChan %d VEZCLS_GetMemSize error:0x%x", 0,
                   static_cast<unsigned>(rc));
            ok = false;
        } else if (plugin_kit::allocMemTab(m.handleTab, table, kTable, "AIVcaOfgMemTab", kSource,
                                           plugin_kit::MemSpaces::AllCached) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d AiVcaOfgAllocMemTab error:0x%x", 0,
                   static_cast<unsigned>(-1));
            ok = false;
        } else if ((rc = VEZCLS_Create(&cp, table, &m.handle)) != 1) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaOfgChan %d VEZCLS_Create error:0x%x", 0,
                   static_cast<unsigned>(rc));
            m.handle = nullptr;
            ok = false;
        } else if (!setKey(CLS_KEY_THRESHOLD_SWITCH, 0)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaOfgChan %d VEZCLS_ENABLE_CONF_FILTER error:0x%x", 0, 0u);
            // The handle exists by now although bit 0 is not set; closeChannel at the end releases
            // it because openMask is still 0.
            ok = false;
        } else if (!setKey(DLA_KEY_FEATURE_HEAD, 1)) {
            /* Every feature carries its head. */
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaOfgChan %d VEZDLA_B_ADD_FEAT_HEAD error:0x%x", 0, 0u);
            ok = false;
        } else {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "OFG aiVcaOfgChan %d  success", 0);
        }
    }
    if (ok) {
        // Set before the two buffers are allocated; if one of them fails, closeChannel clears the
        // bit again and frees the other.
        m.openMask |= 1u;
        if (m.outVir == nullptr) {
            if (DspVcaAllocMem(&m.outPhy, &m.outVir, kOutBytes, 32, 1, "aiPicOfgOutMem") != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaOfgChan %d DspVcaAllocMem error:0x%x", 0,
                       static_cast<unsigned>(-1));
                m.outVir = m.outPhy = nullptr;
                ok = false;
            } else {
                m.outSize = kOutBytes;
            }
        }
        if (ok && m.scale.pVir == nullptr &&
            AiVcaPictureAlloc(m.scale, kAiVcaPicSide, kAiVcaPicSide, "ofgScaleBufMem") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem ofgScaleBufMem failed");
            ok = false;
        }
    }
    if (ok) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "OFG aiVcaOfgChan %d  open success", 0);
    } else {
        closeChannel();
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d AiVcaClsPicOpen error", 0);
    }
}

void unloadAll()
{
    if (g_ofg == nullptr)
        return;
    OfgModule& m = *g_ofg;
    // All three locks in the usual order: muConfig keeps senders out, muData waits for the picture
    // in progress and processLock frees the handle from use. Only then may the channel close, and
    // the model goes last because the handle was created on it.
    VcaSemLock config(m.muConfig);
    VcaSemLock data(m.muData);
    VcaSemLock lock(m.processLock);
    closeChannel();
    AiVcaPicModelRelease(&m.model, m.modelTab, kTable, kSource);
}

/* The JPEG of a node picture into the area behind the result; its length (0 when the
 * encoder failed). */
uint32_t encodePicture(const AI_VCA_OFG_NODE& node, uint8_t* area)
{
    // Works in two steps through the module's scale picture: the node picture is converted to the
    // encoder's pixel format, then encoded. The scale picture is shared, which is fine because the
    // one task is its only user.
    OfgModule& m = *g_ofg;
    std::memset(area, 0, kJpgBytes);
    DSP_VCA_PROC_BUF& s = m.scale.frame;
    s.pixelFormat = kJpgFormat;
    s.timeStamp = node.frame.timeStamp;
    s.frameNum = node.frame.frameNum;
    s.width = s.height = s.stride = kAiVcaPicSide;
    s.ddrId = ai_util_getMemDdrId();
    uint32_t len = 0;
    // Source and destination are normally both kAiVcaPicSide square, so this call is there for the
    // change of pixel format rather than of size.
    int32_t rc = ai_util_scale(vez::addressWord(node.frame.pDataPhy[0]), node.frame.width, node.frame.height,
                               node.frame.stride, DSP_VCA_PIXEL_FORMAT_STREAM, node.frame.pDataVir[0],
                               vez::addressWord(s.pDataPhy[0]), s.width, s.height, s.stride, kJpgFormat, s.pDataVir[0]);
    if (rc == 0)
        rc = ai_util_encodeJpg(m.jpgHandle, s.pDataVir, s.width, s.height, area, kJpgBytes, &len, kJpgQuality, s.ddrId);
    // Reached by a failure of either step, since encoding is skipped when scaling fails; the log
    // line is the same for both.
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d fd Jpeg compress error!", 0);
        return 0;
    }
    // Rounds up to a multiple of 4: 1001 becomes 1004, while 1000 stays. The area size is itself a
    // multiple of 4, so a length that fits still fits after rounding.
    len = (len + 3u) & ~3u;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "alert Pic  W H %d %d dataLenth %d", static_cast<int>(s.width),
           static_cast<int>(s.height), static_cast<int>(len));
    return len;
}

/* The feature of one node picture into the result, and its JPEG when the picture's selection
 * asks for the feature alone (the caller holds the data lock). */
void extract(AI_VCA_OFG_NODE& node)
{
    OfgModule& m = *g_ofg;
    auto* result = static_cast<AI_VCA_CLS_FSA_PIC_OUT_INFO*>(m.outVir);
    uint32_t status = 0;
    if (result == nullptr) {
        /* No output buffer before the model is loaded. */
        status = AI_VCA_ERR(AI_VCA_MOD_OFG, AI_ERR_NOT_OPEN);
    } else {
        // Clears the record alone, so no length or pointer of the previous picture is left;
        // encodePicture clears the JPEG area itself when it is used.
        std::memset(result, 0, sizeof *result);
        AiVcaClsInput in;
        in.set(node.frame);
        if (node.frame.width != kAiVcaPicSide || node.frame.height != kAiVcaPicSide) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ofg aiVcaOfgChan %d scale error w =%d h=%dn", 0,
                   static_cast<int>(node.frame.width), static_cast<int>(node.frame.height));
            // The channel was created for one fixed size, so a picture of another size is not
            // handed over: the library gets null planes instead.
            in.image.y = in.image.u = in.image.v = nullptr;
        }
        CLS_PROC_OUTPUT out{};
        int rc;
        {
            VcaSemLock lock(m.processLock);
            // Without a handle the error code stands in for the library's answer; it only reaches
            // the log, and the callback gets kAiVcaPicErrProcess as for other failed runs.
            rc = m.handle != nullptr
                     ? VEZCLS_Process(m.handle, &in.input, CLS_PROC_RECORD_BYTES, &out, CLS_PROC_RECORD_BYTES)
                     : static_cast<int>(kErrParam);
        }
        // Read after processLock is released. The data lock, still held by the task, keeps
        // unloadAll from releasing the handle in the meantime.
        const CLS_RESULT_BLOCK* block = rc == 1 && out.lists != nullptr && out.lists[0].targets != nullptr
                                            ? out.lists[0].targets[0].result
                                            : nullptr;
        const auto* blob =
            block != nullptr && block->count >= 1 ? static_cast<const CLS_BLOB*>(block->records) : nullptr;
        if (blob == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaOfgChan %d VEZCLS_Process failed:0x%x", 0,
                   static_cast<unsigned>(rc));
            status = kAiVcaPicErrProcess;
        } else {
            // The number of floats, not bytes; the length in bytes is four times this.
            const uint32_t count = blob->dims[0];
            if (count != 0)
                AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "ofg chan %d data_type:0x%x modelLen %d", 0,
                       static_cast<unsigned>(blob->dataType), static_cast<int>(count));
            if (blob->dataType == kFloatBlob) {
                // Compares the count, not count * 4, so a huge count cannot overflow past the
                // check. The limit is 2560 floats: 2560 gives 10240 bytes and is taken, 2561 is
                // refused.
                if (count > kFeatureMax / 4) {
                    /* Longer than the result holds: refused, nothing copied. */
                    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaOfgChan %d feature length %d error", 0,
                           static_cast<int>(count * 4));
                    status = kAiVcaPicErrProcess;
                } else {
                    // Without this step featLen stays 0 from the clearing above, so a receiver
                    // should look at the length as well as the status.
                    result->featLen = count * 4;
                    std::memcpy(result->feature, blob->data, result->featLen);
                }
            }
            if (status == 0 && AiVcaBlockMode(node.inputParam, 0) == AI_VCA_FSA_MODE_FEATURE_ONLY) {
                uint8_t* area = static_cast<uint8_t*>(m.outVir) + sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO);
                // A failed JPEG does not spoil the feature: the status stays 0 and pJpg is set all
                // the same, so jpgLen 0 is the sign that there is no picture.
                result->jpgLen = encodePicture(node, area);
                result->jpgWidth = kAiVcaPicSide;
                result->jpgHeight = kAiVcaPicSide;
                result->pJpg = area;
            }
        }
    }
    // Called for failures too, with a null result when there is no output buffer. The node also
    // serves as the user data: the channel is shared, so who asked is known from the node's
    // mgrChan, not from the module.
    if (m.callback != nullptr)
        m.callback(1, status, result, &node, &node);
}

void* taskMain(void*)
{
    DspSetThreadName("TskVcaOfgProc");
    AiVcaBindTaskToCpu(1, kSource);
    OfgModule& m = *g_ofg;
    AiVcaTaskStats stats;
    stats.since = DspVcaGetMs();
    for (;;) {
        {
            // Taken before the node leaves the queue and kept until it is given back, so teardown
            // never frees a picture that is being worked on. The inner block ends before the
            // sleep, which lets waiting threads in.
            VcaSemLock data(m.muData);
            AI_VCA_OFG_NODE* node = m.queue.popWork();
            if (node != nullptr) {
                const uint32_t start = DspVcaGetMs();
                // A node without a picture address goes straight back to the free queue, with no
                // callback.
                if (node->frame.pDataVir[0] != nullptr)
                    extract(*node);
                m.queue.giveBack(node);
                // The time includes the callback. The unsigned difference stays right when the
                // clock wraps: from 0xFFFFFFF0 to 0x10 gives 32.
                stats.add(DspVcaGetMs() - start, "aiVcaOfgChan", 0, kSource);
            }
        }
        DspVcaTaskSleep(1000);
    }
}

/* Tears channel 0 down (the caller holds the allocation lock). */
void teardown()
{
    OfgModule& m = *g_ofg;
    {
        // With muConfig no sender is filling a node, and with muData the task is between pictures;
        // only then can the nodes lose their buffers. The classifier and the model are left as
        // they are.
        VcaSemLock config(m.muConfig);
        VcaSemLock data(m.muData);
        // Comes before the pictures are freed, so no queued node is left for the task to pick up
        // with a buffer that is gone.
        m.queue.drain();
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "aiVcaOfgChan %d buf w or h change freeQueue :%d", 0,
               static_cast<int>(kNodes));
        AiVcaNodePicturesFree(m.pics, m.nodes, kNodes);
        plugin_kit::releaseUserData(m.user);
        if (m.jpgHandle != nullptr)
            ai_util_deInitJpgSnap(&m.jpgHandle);
        m.jpgHandle = nullptr;
        // Cleared under the data lock, so after the last Destroy returns the task does not call it
        // again.
        m.callback = nullptr;
        m.bStart = 0;
        m.waitBufTime.set(0);
    }
    if (m.bUsed == 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "aiVcaClsChan %d not enable", 0);
    m.bUsed = 0;
}

} // namespace

extern "C" {

int AiVcaOfgInit(void)
{
    // A repeated Init changes nothing; the record and the task exist once per process.
    if (g_ofg != nullptr)
        return 0;
    auto* m = plugin_kit::allocRecordArray<OfgModule>(1, "pAiVcaOfgCtrl");
    if (m == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaOfgCtrl Mem error");
        return static_cast<int>(kErrMem);
    }
    AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "pAiVcaOfgCtrl %p", static_cast<void*>(m));
    if (const int32_t rc = m->queue.init(m->nodes, kNodes); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d ai_queue_init error 0x%x", 0, static_cast<unsigned>(rc));
        return static_cast<int>(kAiVcaPicErrQueueInit);
    }
    if (!plugin_kit::createLocks({{&m->muData, "muData error"},
                                  {&m->muConfig, "muConfig error"},
                                  {&m->processLock, "process lock error"},
                                  {&m->allocLock, "alloc lock error"}},
                                 kSource))
        return static_cast<int>(kErrSem);
    // Set before the task starts, because taskMain dereferences it at once.
    g_ofg = m;
    if (!plugin_kit::startTasks(taskMain, 1, kTaskPriority, kTaskStack, "TskVcaOFGProc", kSource))
        return static_cast<int>(kErrThread);
    return 0;
}

int AiVcaOfgDeInit(void)
{
    // The record, its locks and the task stay: the task never ends and goes on using them. A later
    // Init therefore returns at once, and only the model has to be loaded again.
    return AiVcaOfgUnLoadModel(nullptr);
}

int AiVcaOfgLoadModel(AI_MODEL_PARAM*)
{
    if (g_ofg == nullptr)
        return static_cast<int>(kErrParam);
    OfgModule& m = *g_ofg;
    {
        VcaSemLock config(m.muConfig);
        VcaSemLock data(m.muData);
        VcaSemLock lock(m.processLock);
        // Loading twice is not an error; the open channel is kept as it is.
        if (m.model != nullptr) {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AiVcaClsPicLoadModel been loaded:%p", static_cast<void*>(m.model));
            return 0;
        }
        if (AiVcaPicModelCreate(AI_VCA_OFG_MODEL_PATH, "ofgModelTab", "AiVcaClsAllocMemTab", kSource, m.modelTab,
                                kTable, &m.model)) {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ofg load module success");
            // Does its own logging and clean-up and returns nothing. Without an output buffer,
            // pictures are answered through the callback with the not-open code.
            openChannel();
            return 0;
        }
    }
    // Called after the block above has let go of its locks, since unloadAll takes the same three
    // itself.
    unloadAll();
    return static_cast<int>(kErrModel);
}

int AiVcaOfgUnLoadModel(AI_MODEL_PARAM*)
{
    unloadAll();
    return 0;
}

uint32_t AiVcaOfgUseCount(void)
{
    if (g_ofg == nullptr)
        return 0;
    // Waits for a Create or Destroy in progress, so the count is never one from the middle of
    // building or tearing down.
    VcaSemLock lock(g_ofg->allocLock);
    return g_ofg->ofgUsedFlg;
}

int AiVcaOfgCreate(uint32_t* pChan, void* pCreateParam)
{
    auto* cp = static_cast<AI_VCA_MODULE_CREATE_PARAM*>(pCreateParam);
    if (pChan == nullptr || cp == nullptr || g_ofg == nullptr)
        return static_cast<int>(kErrParam);
    OfgModule& m = *g_ofg;
    VcaSemLock alloc(m.allocLock);
    // Only the step from 0 to 1 builds the channel. A second chain just raises the count to 2 and
    // gets channel 0; its own callback and user data are not looked at.
    if (++m.ofgUsedFlg > 1) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AiVcaOfgCreate ofgUsedFlg %d", static_cast<int>(m.ofgUsedFlg));
        *pChan = 0;
        return 0;
    }
    if (m.bUsed != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaOfgQueChan aiVcaOfgChan %d ofgUsedFlg=%d", 0,
               static_cast<int>(m.ofgUsedFlg));
        // Takes back the increment above, so a refused Create leaves the count as it found it.
        --m.ofgUsedFlg;
        return static_cast<int>(kErrUsed);
    }
    m.bUsed = 1;
    int32_t rc = 0;
    {
        VcaSemLock config(m.muConfig);
        VcaSemLock data(m.muData);
        // From here each step runs only while rc is 0, so the first failure is the code returned
        // and teardown undoes whatever had been built.
        rc = AiVcaNodePicturesAlloc(m.pics, m.nodes, kNodes, "OFGQueueBufMem", 0, kSource);
        if (rc == 0 && plugin_kit::copyUserData(m.user, cp->pUserData, cp->userDataLen, "vcaOfgUser") != 0)
            rc = static_cast<int32_t>(kErrMem);
        if (rc == 0 && (rc = ai_util_initJpgSnap(&m.jpgHandle)) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_util_initJpgSnap failed");
            m.jpgHandle = nullptr;
        }
        if (rc == 0) {
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d ofgpic init success", 0);
            // Set last, with both locks held: a sender that sees it set finds the nodes, their
            // pictures and the encoder complete.
            m.bStart = 1;
            m.callback = cp->callback.pPic;
            *pChan = 0;
            return 0;
        }
    }
    // Outside the block because teardown takes muConfig and muData itself; allocLock is still
    // held, so no other Create sees the half-built channel.
    teardown();
    m.ofgUsedFlg = 0;
    return rc;
}

int AiVcaOfgDestroy(uint32_t chan)
{
    if (chan != 0 || g_ofg == nullptr)
        return 0;
    OfgModule& m = *g_ofg;
    VcaSemLock alloc(m.allocLock);
    // Only the last holder tears the channel down, and it waits for the task to finish its current
    // picture; the others merely lower the count.
    if (--m.ofgUsedFlg == 0) {
        teardown();
        return 0;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "AiVcaOfgDestroy ofgUsedFlg %d", static_cast<int>(m.ofgUsedFlg));
    if (m.ofgUsedFlg > 4) /* a Destroy without a Create */
        m.ofgUsedFlg = 0;
    return 0;
}

int AiVcaOfgVideoData(DSP_VCA_PROC_BUF* pDst, AI_VCA_BUF_DATA* src, float* pRect)
{
    if (!AiVcaNodeInputValid(pDst, src, kSource))
        return -1;
    // Stands for the whole picture and stays in force when neither a target nor a rectangle is
    // given.
    float rect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    bool cut = true;
    // For this type the picture's own selection decides and pRect is ignored: the target is cut
    // out only in feature-only mode with a usable rectangle. For other types the cut is always on,
    // with pRect or, if that is null, the whole picture.
    if (src->inputParam.aiVcaType[0] == AI_VCA_PED_CLS_OFG_FSA_PIC) {
        /* A picture without a selection is compared, whole. */
        cut = AiVcaBlockMode(src->inputParam, 1) == AI_VCA_FSA_MODE_FEATURE_ONLY &&
              AiVcaTargetRect(src->inputParam, rect);
    } else if (pRect != nullptr) {
        std::memcpy(rect, pRect, sizeof rect);
    }
    const DSP_VCA_PROC_BUF& f = *src->pVcaProcBuf;
    if (f.width == kAiVcaPicSide && f.height == kAiVcaPicSide)
        AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "no need exchange");
    const bool filled = AiVcaNodePictureFill(*pDst, f, rect, cut, kSource);
    AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "bNeedSubPic %d src %d x %d dst %d x %d rect %f %f %f %f", cut ? 1 : 0,
           static_cast<int>(f.width), static_cast<int>(f.height), static_cast<int>(pDst->width),
           static_cast<int>(pDst->height), static_cast<double>(rect[0]), static_cast<double>(rect[1]),
           static_cast<double>(rect[2]), static_cast<double>(rect[3]));
    return filled ? 0 : -1;
}

int AiVcaOfgSendData(uint32_t chan, void* pSendParam)
{
    auto* p = static_cast<AI_VCA_PIC_SEND_PARAM*>(pSendParam);
    // Checked before any lock, because without the module's record there is no lock to take.
    if (const uint32_t refusal = AiVcaPicSendRefusal(chan == 0, p, g_ofg != nullptr); refusal != 0)
        return static_cast<int>(refusal);
    OfgModule& m = *g_ofg;
    /* Every channel's pictures come here: a sender may hold the lock while it waits for a node
     * that the task gives back once its result is delivered. */
    VcaSemLock config(m.muConfig, VcaSemWait::NotFromHostCallback);
    if (!config.locked())
        return static_cast<int>(AI_VCA_ERR_BUSY);
    // Tested under muConfig, which teardown holds while it clears the flag; the channel then
    // cannot close before this picture is queued.
    if (m.bStart == 0)
        return static_cast<int>(kAiVcaPicErrSendNotOpen);
    // muData is not taken here: the task needs it to finish a picture and give its node back,
    // which is what a sender waiting for a free node depends on.
    const int rc = AiVcaQueuePicture(m.queue, m.waitBufTime, "aiVcaOfgChan", 0, kSource, *p->pVcaBufData,
                                     [&](AI_VCA_OFG_NODE& node) {
                                         node.mgrChan = p->mgrChan;
                                         const bool extra = p->pExtra != nullptr && p->extraLen != 0;
                                         // Pointer and length are set together or cleared
                                         // together, so a reused node keeps nothing of its last
                                         // picture. Only the pointer is stored: the sender's data
                                         // has to last until the callback has run.
                                         node.pExtra = extra ? p->pExtra : nullptr;
                                         node.extraLen = extra ? p->extraLen : 0;
                                         return AiVcaOfgVideoData(&node.frame, p->pVcaBufData, p->pTargetRect) == 0;
                                     });
    if (rc != 0)
        return rc;
    AI_LOG(VEZLOG_LEVEL_DEBUG, kSource, "aiVcaOfgChan %d AiVcaOfgsSendData success", 0);
    return 0;
}

int AiVcaOfgSetConfig(uint32_t chan, uint32_t type, void* pBuf, uint32_t len)
{
    if (chan != 0 || g_ofg == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    // The lock and the wait time are handed over, so the change is made by the helper shared with
    // other picture modules; the two codes make its errors carry this module's number.
    return AiVcaPicSetConfig(chan, type, pBuf, len, g_ofg->muConfig, g_ofg->waitBufTime, kErrParam, kErrConfigType,
                             kSource);
}

int AiVcaOfgGetConfig(uint32_t chan, uint32_t, void*, uint32_t)
{
    if (chan != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaClsChan %d param error", static_cast<int>(chan));
        return static_cast<int>(kErrParam);
    }
    // There is nothing to read back: the call succeeds for channel 0 and leaves the caller's
    // buffer untouched.
    return 0;
}

// The entries are matched by position, so their order has to follow AI_VCA_MODULE_FUNC. The last
// slot is null because this module offers no function for it; a caller has to test it first.
const AI_VCA_MODULE_FUNC g_aiVcaOfgRow = {
    AiVcaOfgInit,    AiVcaOfgDeInit,   AiVcaOfgLoadModel, AiVcaOfgUnLoadModel, AiVcaOfgCreate,
    AiVcaOfgDestroy, AiVcaOfgSendData, AiVcaOfgSetConfig, AiVcaOfgGetConfig,   nullptr,
};

} // extern "C"
