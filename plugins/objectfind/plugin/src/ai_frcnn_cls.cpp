/* The classification channel: cuts the requested rectangle out of a frame into a 224 x 224
 * slot, and its task classifies the slot and reports the best class to the manager channel
 * that asked. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cls_channel.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "kit_channels.h"
#include "kit_mem_tab.h"
#include "kit_queue.h"
#include "kit_result.h"
#include "kit_task.h"
#include "objectfind_config.h"
#include "objectfind_model_files.h"
#include "vez_cls.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_frcnn_cls.c";
// Number of entries in each memory table, shared by the model and the channels. The same count
// goes to the allocation and the free helpers, so the arrays and the calls have to change
// together.
constexpr uint32_t kTable = 8;
constexpr uint32_t kMaxSlots = 30;
constexpr uint32_t kSide = 224;
constexpr uint32_t kSlotBytes = kSide * kSide * 3 / 2; /* 75,264 */
constexpr char kModelPath[] = OBJECTFIND_CLASSIFIER_MODEL_PATH;
constexpr uint32_t kWaitFreeUs = 100000;
constexpr plugin_kit::TaskTimes kTaskTimes{100000, 100000, 0};
constexpr int32_t kTaskPriority = 80;
constexpr uint32_t kTaskStack = 0x10000;
constexpr uint32_t kMaxRegions = 64;
/* Configuration bytes 12..59 come back in the result block (from its classification mark on). */
constexpr size_t kConfigEchoFrom = offsetof(AI_FRCNN_PROC_CONFIG, bFrcnnCls);
constexpr size_t kConfigEchoBytes = 48;
/* Package tag and model class the classifier library is given for the package. */
constexpr uint32_t kPackageTag = 769;
constexpr uint32_t kModelClass = 3;
/* Slot counts chosen by the first word of the load block. */
constexpr uint32_t kFewSlots = 10;
constexpr uint32_t kFewSlotsUpTo = 4;

// State shared by all channels, published by init through g_com. modelTab records the memory the
// library asked for on behalf of the model, while the package buffer is allocated separately and
// is released after it.
struct ComCtrl {
    uint32_t maxCnt;
    VEZDLA_MODEL* model;
    DSP_VCA_MEM_TAB modelTab[kTable];
    void* pkgVir; /* the package, kept while the model lives and freed on unload */
    void* pkgPhy;
};

// One classification channel, fed by sendData and emptied by its own task. muGetData serialises
// the senders and muProcess belongs to the task. Create and destroy hold both, muGetData first;
// keep that order wherever both are needed, or two callers can block each other.
struct Channel {
    uint32_t bUsed;
    CLS_HANDLE* handle;
    plugin_kit::RecordQueue<AI_CLS_DATA> queue;
    DSP_VCA_MEM_TAB instanceTab[kTable];
    // Sized for the largest choice whatever the channel uses. Only the first slotCount entries are
    // given to the queue and get picture memory.
    AI_CLS_DATA slots[kMaxSlots];
    DSP_VCA_SEM_IDX muProcess, muGetData;
    // The library's view of its memory: GetMemSize fills it with the needs, and Create receives it
    // once they are allocated. instanceTab above is the counterpart that is handed back for
    // freeing.
    MEM_TAB table[kTable];
    CLS_CREATE_PARAM createParam;
    plugin_kit::ResultSink sink;
    void* slotVir;
    void* slotPhy;
    uint32_t slotSize;
    uint32_t slotSelector;
    // Zero means the channel is closed; sendData tests it under muGetData before touching the
    // queue.
    uint32_t slotCount;
};

ComCtrl* g_com = nullptr;
Channel* g_chans = nullptr;
// Held by the channel helpers when a channel is taken or given back, as opposed to the two locks
// inside a channel, which protect its contents.
DSP_VCA_SEM_IDX g_module;

// Guard at the head of the public calls that use g_com. True means init has not published the
// module, and the error is already logged, so the caller just leaves.
bool moduleMissing()
{
    if (g_com != nullptr)
        return false;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "cls is not init.");
    return true;
}

// Gives back the memory of one classifier instance and leaves the shared model alone. It may run
// twice in a row: a failed open calls it and the destroy that follows calls it again, which is why
// the table is zeroed and the handle cleared. A null handle is also what makes
// ai_frcnn_cls_process refuse a slot.
void closeClassifier(Channel& c)
{
    DspVcaFreeMemTab(c.instanceTab, kTable);
    std::memset(c.instanceTab, 0, sizeof c.instanceTab);
    c.handle = nullptr;
}

// Builds the classifier instance in the library's order: ask for memory sizes, allocate, create,
// configure. The instance is made on g_com->model as it stands now, so the model is loaded before
// a channel is created. Used by create and again by runClassifier to rebuild a failed instance, so
// it must not touch the queue, the slots or the sink.
int ai_frcnn_cls_open(uint32_t chan)
{
    if (moduleMissing())
        return -1;
    if (chan >= g_com->maxCnt) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "clsChan %d error.", static_cast<int>(chan));
        return -1;
    }
    Channel& c = g_chans[chan];
    std::memset(&c.createParam, 0, sizeof c.createParam);
    cls_create_set_model(&c.createParam, g_com->model);
    cls_create_set_max_targets(&c.createParam, kMaxRegions);
    // One picture per call and a batch of one, matching the single slot that ai_frcnn_cls_process
    // hands over each time.
    c.createParam.bytes[CLS_CREATE_PICTURES_OFFSET] = 1;
    c.createParam.bytes[CLS_CREATE_BATCH_OFFSET] = 1;
    cls_create_set_u32(&c.createParam, CLS_CREATE_MAX_WIDTH_OFFSET, kSide);
    cls_create_set_u32(&c.createParam, CLS_CREATE_MAX_HEIGHT_OFFSET, kSide);
    std::memset(c.table, 0, sizeof c.table);
    int rc = VEZCLS_GetMemSize(&c.createParam, c.table);
    // The VEZCLS calls report success as 1, the plugin's own helpers as 0. Mixing the two tests up
    // would turn every success into a failure.
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZCLS_GetMemSize failed, ret = 0x%x.", static_cast<unsigned>(rc));
        return -1;
    }
    rc = plugin_kit::allocMemTab(c.instanceTab, c.table, kTable, "ai_cls_tab", kSource,
                                 plugin_kit::MemSpaces::PlainAsked);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_smdLib_allocMemTab failed, ret = 0x%x", static_cast<unsigned>(rc));
        closeClassifier(c);
        return -1;
    }
    rc = VEZCLS_Create(&c.createParam, c.table, &c.handle);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZCLS_Create failed, err=0x%x", static_cast<unsigned>(rc));
        closeClassifier(c);
        return -1;
    }
    // The key and value live on the stack and config only points at them, so both have to stay in
    // scope until SetConfig returns.
    CLS_CONFIG_PARAM pair{CLS_KEY_THRESHOLD_SWITCH, 1};
    CLS_CONFIG config{};
    config.type = CLS_CONFIG_TYPE_KEY;
    config.length = sizeof pair;
    config.data = &pair;
    rc = VEZCLS_SetConfig(c.handle, CLS_CONFIG_TYPE_KEY, &config, sizeof config);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZCLS_SetConfig failed, err=0x%x", static_cast<unsigned>(rc));
        closeClassifier(c);
        return -1;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d ai_frcnn_cls_open success.", static_cast<int>(chan));
    return 0;
}

/* The request's frame as the image services read it: its code, and its layout word when the
 * caller wrote one. */
DSP_VCA_PROC_BUF requestFrame(const AI_CLS_DATA& req)
{
    DSP_VCA_PROC_BUF src{};
    for (int i = 0; i < 3; ++i) {
        src.pDataVir[i] = req.planesVir[i];
        src.pDataPhy[i] = req.planesPhy[i];
    }
    src.width = req.width;
    src.height = req.height;
    src.stride = req.stride;
    src.pixelFormat = req.pixelFormat;
    // The layout word sits inside the request's byte block, so it is copied bytewise instead of
    // being read through a cast pointer.
    std::memcpy(&src.frameLayout, req.result + AI_CLS_REQUEST_LAYOUT, sizeof src.frameLayout);
    src.ddrId = req.ddrId;
    return src;
}

/* Fills the slot's picture from the request by the image services' one reading of a frame: a
 * 224 x 224 frame whole, any other size the request's rectangle of it (a sub-picture), scaled
 * to 224 x 224, NV12. The slot's result block starts from the request's (nothing of an earlier
 * request stays). False when there is no picture to classify (logged with the reason). */
bool ai_frcnn_cls_getVideoData(const AI_CLS_DATA& req, AI_CLS_DATA& slot)
{
    // These fields are set before the picture is attempted, so a request whose picture fails is
    // still reported with its own time and result block.
    slot.pixelFormat = req.pixelFormat;
    slot.dateTime = req.dateTime;
    slot.width = slot.height = slot.stride = kSide;
    std::memcpy(slot.result, req.result, sizeof slot.result);
    // In a request these four bytes carry the frame layout, but the slot's block is later copied
    // into the outgoing result. They are cleared here so the layout does not appear there;
    // requestFrame still reads it from the untouched request.
    std::memset(slot.result + AI_CLS_REQUEST_LAYOUT, 0, sizeof(uint32_t));
    const DSP_VCA_PROC_BUF src = requestFrame(req);
    DSP_VCA_PROC_BUF dst{};
    dst.pDataVir[0] = slot.planesVir[0];
    dst.pDataPhy[0] = slot.planesPhy[0];
    dst.width = dst.height = kSide;
    dst.ddrId = ai_util_getMemDdrId();
    // Starts as the whole frame. A 224 x 224 request keeps {0, 0, 224, 224} and its rect is
    // ignored, while a 1920 x 1080 one has the region worked out from its rect.
    uint32_t region[4] = {0, 0, req.width, req.height};
    if (req.width != kSide || req.height != kSide)
        ai_util_subPicRegion(req.width, req.height, req.rect, region);
    if (const int32_t rc = ai_util_framePicture(&src, region, &dst); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frame w %u h %u stride %u code %u not read %d: %s.", req.width, req.height,
               req.stride, req.pixelFormat, static_cast<int>(rc), ai_util_framePictureRefusal(rc));
        return false;
    }
    return true;
}

// Runs the classifier with one repair attempt. After a failure the instance is freed, rebuilt on
// the same model and given the same input once more. If the rebuild fails the handle stays null
// and later slots are refused; if only the second run fails the new instance is kept for the next
// slot.
int runClassifier(uint32_t chan, Channel& c, const CLS_PROC_INPUT& input, CLS_PROC_OUTPUT& output)
{
    int rc = VEZCLS_Process(c.handle, &input, sizeof input, &output, sizeof output);
    if (rc == 1)
        return 0;
    closeClassifier(c);
    rc = ai_frcnn_cls_open(chan);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ai_frcnn_cls_open err 0x%x!", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        return -1;
    }
    rc = VEZCLS_Process(c.handle, &input, sizeof input, &output, sizeof output);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d VEZCLS_Process err 0x%x!", static_cast<int>(chan),
               static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

// Classifies one filled slot and writes class, score and the configuration echo into slot.result.
// On failure it returns before writing, so the block still holds what the request brought.
int ai_frcnn_cls_process(uint32_t chan, AI_CLS_DATA& slot)
{
    Channel& c = g_chans[chan];
    if (c.handle == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d pClsCtrl->pClsHandle is NULL", static_cast<int>(chan));
        return -1;
    }
    CLS_IMAGE picture{};
    picture.format = 0;
    picture.width = picture.height = kSide;
    picture.y = static_cast<uint8_t*>(slot.planesVir[0]);
    picture.u = picture.v = static_cast<uint8_t*>(slot.planesVir[1]);
    CLS_TARGET region{};
    // The rectangle was already cut out when the slot was filled, so the region is the whole
    // picture, given as fractions: width and height 1.0 from origin 0.
    region.w = region.h = 1.0f;
    CLS_TARGET_LIST regions{};
    regions.count = 1;
    regions.targets = &region;
    CLS_PROC_INPUT input{};
    input.pictureCount = 1;
    input.pictures = &picture;
    input.regions = &regions;
    CLS_PROC_OUTPUT output{};
    if (runClassifier(chan, c, input, output) != 0)
        return -1;
    // Zeroed so that missing results need no special case: with two pairs returned, the other two
    // keep score 0 and cannot win below.
    int16_t pairs[4][2] = {};
    if (output.lists != nullptr && output.lists[0].targets != nullptr) {
        const CLS_RESULT_BLOCK* block = output.lists[0].targets[0].result;
        if (block != nullptr && block->kind == CLS_BLOCK_CLASSES && block->count != 0 && block->records != nullptr) {
            /* The region's ranked pairs: the first four of its one class record. */
            const auto& record = *static_cast<const CLS_CLASS_RESULT*>(block->records);
            for (int r = 0; r < record.pairCount && r < 4; ++r) {
                pairs[r][0] = record.pairs[r].id;
                pairs[r][1] = record.pairs[r].score;
            }
        }
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, " %d -%d, %d- %d, %d- %d, %d -%d", pairs[0][1], pairs[0][0], pairs[1][1],
           pairs[1][0], pairs[2][1], pairs[2][0], pairs[3][1], pairs[3][0]);
    // The best pair needs a score above 0, and the first of equals wins: scores 40, 70, 70, 10
    // give the second pair. With no pairs at all, class 0 and score 0 are reported and the call
    // still succeeds.
    int16_t bestClass = 0;
    int16_t bestScore = 0;
    for (const auto& p : pairs)
        if (p[1] > bestScore) {
            bestScore = p[1];
            bestClass = p[0];
        }
    std::memcpy(slot.result + AI_CLS_RESULT_CONFIG, reinterpret_cast<const uint8_t*>(&slot.config) + kConfigEchoFrom,
                kConfigEchoBytes);
    // The class takes a single byte in the block, so ids 0 to 255 pass unchanged. The score takes
    // two and is copied bytewise, which needs no alignment at that offset.
    slot.result[AI_CLS_RESULT_CLASS] = static_cast<uint8_t>(bestClass & 0xFF);
    std::memcpy(slot.result + AI_CLS_RESULT_SCORE, &bestScore, sizeof bestScore);
    return 0;
}

// Turns a slot into the outgoing result and delivers it, for failures as well, with ret telling
// them apart. The result is built on the heap and freed when this function returns.
void ai_frcnn_cls_callBack(Channel& c, int ret, AI_CLS_DATA& slot)
{
    auto result = std::make_unique<AI_VCA_FRCNN_OUT_INFO>();
    std::memset(result.get(), 0, sizeof *result);
    auto* bytes = reinterpret_cast<uint8_t*>(result.get());
    std::memcpy(bytes + offsetof(AI_VCA_FRCNN_OUT_INFO, mgrChan), slot.result, sizeof slot.result);
    // Has to follow the block copy, which begins at mgrChan and would overwrite it.
    result->mgrChan = slot.mgrChan;
    result->clsMark = 1;
    result->hostWord = slot.config.hostWordD;
    result->dateTime = slot.dateTime;
    plugin_kit::deliver(c.sink, {AI_FRCNN_CLS_RESULT_TYPE, ret, result.get(), AI_FRCNN_RESULT_BYTES, &slot.param});
}

// Body of a channel's task. Init starts one per channel before any channel is created, so the task
// begins with slotCount 0 and an empty channel. It leaves at once if the module is not published
// or its number is out of range.
void* ai_frcnn_cls_tsk_process(void* arg)
{
    const uint32_t chan = plugin_kit::taskChannel(arg);
    plugin_kit::nameTask("aiSmdClsProcess%u", chan);
    if (g_com == nullptr || chan >= g_com->maxCnt)
        return nullptr;
    Channel& c = g_chans[chan];
    plugin_kit::TaskStats stats("ClsChan", chan, kSource);
    plugin_kit::runTask(c.muProcess, c.queue, c.slotCount, kTaskTimes, stats, [&](AI_CLS_DATA& slot) {
        /* A slot without a picture (copy failed) is reported as failed, never classified. */
        const int rc = slot.valid == 1 ? ai_frcnn_cls_process(chan, slot) : -1;
        ai_frcnn_cls_callBack(c, rc, slot);
    });
}

// Frees the model's memory before the package, which has to outlive the model. Everything is
// cleared afterwards, so it also serves a load that stopped halfway. Callers check g_com first.
void releaseModel()
{
    DspVcaFreeMemTab(g_com->modelTab, kTable);
    std::memset(g_com->modelTab, 0, sizeof g_com->modelTab);
    g_com->model = nullptr;
    if (g_com->pkgVir != nullptr)
        DspVcaFreeMem(g_com->pkgPhy, g_com->pkgVir);
    g_com->pkgVir = g_com->pkgPhy = nullptr;
}

/* Reads the package whole: 0 or the plugin's file error (the buffer is released on failure). */
int readPackage(uint32_t& size)
{
    // Closes the file on every return path; the deleter is not run when fopen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(kModelPath, "rb"), &std::fclose);
    if (!file) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fopen modelPath error");
        return AI_FRCNN_ERR_MODEL_OPEN;
    }
    long end = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0)
        end = std::ftell(file.get());
    // An empty file is refused here with the same error as one that cannot be opened.
    if (end <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "fileSize %u error", static_cast<unsigned>(end < 0 ? 0 : end));
        return AI_FRCNN_ERR_MODEL_OPEN;
    }
    size = static_cast<uint32_t>(end);
    if (DspVcaAllocMem(&g_com->pkgPhy, &g_com->pkgVir, size, 32, 1, "clsModelMem") != 0) {
        g_com->pkgVir = g_com->pkgPhy = nullptr;
        return AI_FRCNN_ERR_MEM_ALLOC;
    }
    // A short read counts as a failure, since the library is told the full length. On success the
    // buffer stays in g_com and belongs to releaseModel.
    if (std::fread(g_com->pkgVir, 1, size, file.get()) != size) {
        DspVcaFreeMem(g_com->pkgPhy, g_com->pkgVir);
        g_com->pkgVir = g_com->pkgPhy = nullptr;
        return AI_FRCNN_ERR_MODEL_READ;
    }
    return 0;
}

} // namespace

extern "C" {

// Sets up 1 to 4 channels with their locks and tasks. Once the channel array exists, a further
// call returns 0 and its count is ignored.
int ai_frcnn_cls_init(uint32_t count)
{
    if (g_chans != nullptr) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_frcnn_cls_init successful");
        return 0;
    }
    if (count == 0 || count > 4)
        return -1;
    auto* com = plugin_kit::allocRecordArray<ComCtrl>(1, "ai_cls_com_ctrl");
    if (com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Alloc pAiClsComCtrl error 0x%x.", static_cast<unsigned>(-1));
        return -1;
    }
    auto* chans = plugin_kit::allocRecordArray<Channel>(count, "ai_cls_ctrl");
    if (chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Alloc pAiClsCtrl error 0x%x.", static_cast<unsigned>(-1));
        return -1;
    }
    com->maxCnt = count;
    if (DspVcaSemCreate(&g_module, 1) != 0)
        return AI_FRCNN_ERR_MUTEX;
    // Published before the tasks start, because a task that finds g_com null ends immediately. The
    // locks are created in between for the same reason: the tasks use muProcess.
    g_com = com;
    g_chans = chans;
    for (uint32_t i = 0; i < count; ++i) {
        Channel& c = chans[i];
        if (!plugin_kit::createLocks(
                {{&c.muProcess, "SemCreate muProcess error"}, {&c.muGetData, "SemCreate muGetData error"}}, kSource))
            return -1;
    }
    if (!plugin_kit::startTasks(ai_frcnn_cls_tsk_process, count, kTaskPriority, kTaskStack, "ai_frcnn_cls_tsk_process",
                                kSource))
        return -1;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_frcnn_cls_init successful");
    return 0;
}

int ai_frcnn_cls_deinit(void)
{
    return 0;
}

int ai_frcnn_cls_getConfig(void)
{
    return 0;
}

// Reads the package, then sizes, allocates and creates the model that all channels share. Each
// failure goes through unLoadModel, which drops whatever was obtained so far and lets a later call
// start afresh.
int ai_frcnn_cls_loadModel(AI_MODEL_PARAM* pModel)
{
    (void)pModel;
    if (moduleMissing())
        return -1;
    if (g_com->model != nullptr)
        return 0; /* loaded already: nothing is read again */
    uint32_t size = 0;
    int rc = readPackage(size);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_cls_getModelInfo error 0x%x.", static_cast<unsigned>(rc));
        ai_frcnn_cls_unLoadModel(pModel);
        return rc;
    }
    CLS_MODEL_PARAM param{};
    param.count = 1;
    param.models[0].reserved0 = kPackageTag;
    param.models[0].length = size;
    param.models[0].package = g_com->pkgVir;
    param.models[0].modelClass = kModelClass;
    MEM_TAB table[kTable] = {};
    rc = VEZCLS_GetModelMemSize(&param, table);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZCLS_GetModelMemSize error 0x%x.", static_cast<unsigned>(rc));
        ai_frcnn_cls_unLoadModel(pModel);
        return rc;
    }
    if (plugin_kit::allocMemTab(g_com->modelTab, table, kTable, "ai_cls_tab", kSource,
                                plugin_kit::MemSpaces::PlainAsked) != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_cls_getModelInfo error 0x%x.",
               static_cast<unsigned>(AI_FRCNN_ERR_MEM_ALLOC));
        ai_frcnn_cls_unLoadModel(pModel);
        return AI_FRCNN_ERR_MEM_ALLOC;
    }
    rc = VEZCLS_CreateModel(&param, table, &g_com->model);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "VEZCLS_CreateModel error 0x%x.", static_cast<unsigned>(rc));
        g_com->model = nullptr;
        ai_frcnn_cls_unLoadModel(pModel);
        return rc;
    }
    return 0;
}

void ai_frcnn_cls_unLoadModel(AI_MODEL_PARAM* pModel)
{
    (void)pModel;
    if (moduleMissing())
        return;
    releaseModel();
}

// Takes a free channel and opens it. Steps run in a chain that stops at the first failure; ok then
// stays false, destroy undoes the part that was done, and *pChan is not written.
int ai_frcnn_cls_create(uint32_t* pChan, AI_FRCNN_CLS_CREATE_PARAM* pParam)
{
    if (moduleMissing())
        return -1;
    if (pChan == nullptr || pParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error.");
        return -1;
    }
    const uint32_t chan = plugin_kit::takeChannel(g_module, g_chans, g_com->maxCnt);
    // takeChannel answers with maxCnt, one past the last valid number, when no channel is free.
    if (chan == g_com->maxCnt) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_smdLib_queChan failed");
        return -1;
    }
    Channel& c = g_chans[chan];
    bool ok = false;
    {
        VcaSemLock getData(c.muGetData);
        VcaSemLock process(c.muProcess);
        c.slotSelector = pParam->slotSelector;
        // The limit is inclusive: selector 4 gives 10 slots (752,640 bytes of pictures), selector
        // 5 gives 30 (2,257,920 bytes).
        const uint32_t slots = pParam->slotSelector <= kFewSlotsUpTo ? kFewSlots : kMaxSlots;
        if (ai_frcnn_cls_open(chan) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ai_smdLib_open failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(-1));
        } else if (int32_t rc = c.queue.init(c.slots, slots); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d ai_queue_init error 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ai_smdLib_createQueue failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
        } else if (DspVcaAllocMem(&c.slotPhy, &c.slotVir, slots * kSlotBytes, 128, 1, "ClsQueueBuf") != 0) {
            // Cleared so that the destroy below does not free a buffer that was never obtained.
            c.slotPhy = c.slotVir = nullptr;
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem error 0x%x.", static_cast<unsigned>(-1));
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ai_frcnn_cls_allocBuf failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(-1));
        } else if (plugin_kit::copyUserData(c.sink.user, pParam->pUserData, pParam->userDataLen, "vcaCallBackUser") !=
                   0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_cls_create alloc %d userData mem error",
                   static_cast<int>(pParam->userDataLen));
        } else {
            c.slotSize = slots * kSlotBytes;
            // Offsets 0, 50,176 and 62,720 within a slot. Slot 1, plane 1 therefore lies at 75,264
            // + 50,176 = 125,440 from the start of the buffer.
            static constexpr uint32_t kPlaneOffsets[3] = {0, kSide * kSide, kSide * kSide * 5 / 4};
            for (uint32_t k = 0; k < slots; ++k)
                for (int p = 0; p < 3; ++p) {
                    c.slots[k].planesVir[p] = static_cast<uint8_t*>(c.slotVir) + k * kSlotBytes + kPlaneOffsets[p];
                    c.slots[k].planesPhy[p] = static_cast<uint8_t*>(c.slotPhy) + k * kSlotBytes + kPlaneOffsets[p];
                }
            c.sink.callback = pParam->callback;
            c.slotCount = slots;
            *pChan = chan;
            ok = true;
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_frcnn_cls_create clsChan %d successful ", static_cast<int>(chan));
        }
    }
    // Runs after the inner scope has dropped both locks, since destroy takes them itself.
    if (!ok) {
        ai_frcnn_cls_destroy(chan);
        return -1;
    }
    return 0;
}

// Closes a channel, whether fully or only partly created. Holding both locks keeps senders out and
// waits for the holder of muProcess before the picture memory goes.
void ai_frcnn_cls_destroy(uint32_t chan)
{
    if (moduleMissing())
        return;
    if (chan >= g_com->maxCnt) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "clsChan %d error.", static_cast<int>(chan));
        return;
    }
    Channel& c = g_chans[chan];
    {
        VcaSemLock getData(c.muGetData);
        VcaSemLock process(c.muProcess);
        plugin_kit::releaseUserData(c.sink.user);
        if (c.slotVir != nullptr)
            DspVcaFreeMem(c.slotPhy, c.slotVir);
        c.slotVir = c.slotPhy = nullptr;
        c.slotSize = 0;
        // The queue is emptied before the slots are wiped, because it hands out pointers into that
        // array.
        c.queue.drain();
        std::memset(static_cast<void*>(c.slots), 0, sizeof c.slots);
        closeClassifier(c);
        c.sink.callback = nullptr;
        // A sender that was waiting for muGetData finds 0 here and returns instead of using the
        // freed slots.
        c.slotCount = 0;
    }
    // Comes last: once released, the channel can be taken by another create, so its old state must
    // already be gone.
    if (!plugin_kit::releaseChannel(g_module, c))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiclsChan %d not enable", static_cast<int>(chan));
}

// Copies a request into a free slot and queues it for the channel's task. A return of 0 means
// queued, not classified: a picture that cannot be made still goes through the queue and comes
// back as a failed result.
int ai_frcnn_cls_sendData(uint32_t chan, AI_CLS_DATA* pReq)
{
    if (moduleMissing())
        return -1;
    if (pReq == nullptr || chan >= g_com->maxCnt) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error.clsChan %d pClsData %p pAiClsComCtrl->maxCnt %d",
               static_cast<int>(chan), static_cast<void*>(pReq), static_cast<int>(g_com->maxCnt));
        return -1;
    }
    Channel& c = g_chans[chan];
    /* As detection's input: from a result function neither the lock nor a slot is waited for. */
    VcaSemLock getData(c.muGetData, VcaSemWait::NotFromHostCallback);
    if (!getData.locked())
        return AI_FRCNN_ERR_NO_BUFFER;
    if (c.slotCount == 0)
        return -1; /* closed */
    // Waits with muGetData held, so other senders queue up behind this one. The task is given
    // muProcess and not this lock, so it can go on freeing slots meanwhile.
    AI_CLS_DATA* slot = c.queue.waitFree(kWaitFreeUs);
    if (slot == nullptr)
        return AI_FRCNN_ERR_NO_BUFFER;
    const bool pictured = ai_frcnn_cls_getVideoData(*pReq, *slot);
    /* valid 1 marks a slot whose picture is this request's; 0 reports the request as failed. */
    slot->valid = pictured ? pReq->valid : 0;
    slot->mgrChan = pReq->mgrChan;
    slot->config = pReq->config;
    slot->param = pReq->param;
    // The last step, because from here the task may use the slot; every field has to be in place
    // before it.
    c.queue.pushWork(slot);
    return 0;
}

// Stores nothing: it only answers whether the type is one the plugin accepts. Taking muProcess
// makes the call wait its turn with the channel's processing.
int ai_frcnn_cls_setConfig(uint32_t chan, uint32_t type)
{
    if (moduleMissing())
        return -1;
    if (chan >= g_com->maxCnt) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "clsChan %d error.", static_cast<int>(chan));
        return -1;
    }
    VcaSemLock process(g_chans[chan].muProcess);
    return objectfind_acceptsSetConfig(type) ? 0 : AI_FRCNN_ERR_CONFIG_TYPE;
}

// Gives 0 alike for a closed channel, a number out of range and a module that is not initialised,
// without logging.
uint32_t ai_frcnn_cls_slotCount(uint32_t chan)
{
    return g_com != nullptr && chan < g_com->maxCnt ? g_chans[chan].slotCount : 0;
}

} // extern "C"
