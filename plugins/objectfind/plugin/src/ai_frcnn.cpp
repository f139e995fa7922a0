/* Detection channels: each copies or scales the frames of one manager channel to 800 x 480 into
 * a queue of eight frame records, and its task runs the detector on the oldest one and hands a
 * detection result to the channel's callback. */
#include <cstdio>
#include <cstring>
#include <memory>

#include "address_word.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "frcnn_channel.h"
#include "frcnn_lib.h"
#include "frcnn_proc_buf.h"
#include "kit_channels.h"
#include "kit_mem_tab.h"
#include "kit_queue.h"
#include "kit_result.h"
#include "kit_task.h"
#include "objectfind_config.h"
#include "objectfind_model_files.h"
#include "vezlog.h"

namespace {

using plugin_kit::UserData;

// Runs the object detector for a table of channels, each with its own model, detector, record
// queue, locks and task. The table and the tasks come from ai_frcnn_init; a model load gives the
// channels their models, and a channel is created after that because opening its detector uses the
// model. ai_frcnn_sendData fills a free record and queues it, and the channel's task turns it into
// a result that is delivered even when detection failed. muGetData covers senders, muProcess
// covers the task and the configuration calls, and create and destroy take both, muGetData first.
const char kSource[] = "ai_frcnn.c";
constexpr uint32_t kFrameRecords = 8;
constexpr uint32_t kModelTable = 25;
constexpr uint32_t kInstanceTable = 4;
constexpr uint32_t kPathLen = 128;
constexpr char kModelPath[] = OBJECTFIND_DETECTOR_MODEL_PATH;
constexpr uint32_t kTargetHuman = 1;
constexpr uint32_t kTargetVehicle = 2;
// A sender waits at most this long for a free record: 100000 microseconds, a tenth of a second.
constexpr uint32_t kWaitFreeUs = 100000;
constexpr plugin_kit::TaskTimes kTaskTimes{10000, 100000, 10000};
constexpr int32_t kTaskPriority = 70;
constexpr uint32_t kTaskStack = 0x8000;

// Holds one package file in memory. The buffer belongs to the entry until freeModelPackages, and a
// null pVir means there is nothing to free.
struct ModelEntry {
    char path[kPathLen];
    uint32_t words[3];
    void* pVir;
    void* pPhy;
    uint32_t size;
};

// count is fixed at init and bounds every channel number. modelCount tells freeModelPackages how
// many entries to look at.
struct ComCtrl {
    uint32_t count;
    uint32_t modelCount;
    ModelEntry models[1];
};

// A slot stays in place between uses: index, locks and model remain, while the detector, queue,
// frame buffers and sink come and go with create and destroy. bOpen becomes 1 only at the end of a
// successful create.
struct Channel {
    uint32_t bUsed;
    uint32_t bOpen;
    FRCNN_MODEL* model;
    FRCNN_HANDLE* detector;
    uint32_t mgrChan;
    // Only the first kInstanceTable entries are allocated and freed, although the array is as long
    // as the model table.
    DSP_VCA_MEM_TAB instanceTab[kModelTable];
    DSP_VCA_MEM_TAB modelTab[kModelTable];
    plugin_kit::RecordQueue<AI_FRCNN_PROC_BUF> queue;
    // Entry i backs records[i], whose plane pointers lead into it, so the two must be set up and
    // torn down together.
    DSP_VCA_MEM_TAB frameBufs[kFrameRecords];
    AI_FRCNN_PROC_BUF records[kFrameRecords];
    DSP_VCA_SEM_IDX muProcess, muGetData;
    plugin_kit::ResultSink sink;
    uint32_t index;
};

// A null g_com means not initialised, and the entry points test it before they touch g_chans.
ComCtrl* g_com = nullptr;
Channel* g_chans = nullptr;
DSP_VCA_SEM_IDX g_module;

// Needs g_com to be set. Clearing the count and the entries afterwards makes a repeated call find
// nothing to free.
void freeModelPackages()
{
    for (uint32_t i = 0; i < g_com->modelCount; ++i) {
        ModelEntry& e = g_com->models[i];
        if (e.pVir != nullptr)
            DspVcaFreeMem(e.pPhy, e.pVir);
    }
    g_com->modelCount = 0;
    std::memset(g_com->models, 0, sizeof g_com->models);
}

/* Reads one package file whole into framework memory: 0 or the plugin's file error. */
int readPackage(ModelEntry& e)
{
    // The smart pointer closes the file on every return below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(e.path, "rb"), &std::fclose);
    if (!file)
        return AI_FRCNN_ERR_MODEL_OPEN;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return AI_FRCNN_ERR_MODEL_READ;
    const long size = std::ftell(file.get());
    // The size is the position after seeking to the end, so the file must be rewound or the read
    // would start at its end. An empty file and a failed ftell, which gives -1, are both refused
    // here.
    if (size <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return AI_FRCNN_ERR_MODEL_READ;
    if (DspVcaAllocMem(&e.pPhy, &e.pVir, static_cast<uint32_t>(size), 32, 1, "fdModelMem") != 0)
        return AI_FRCNN_ERR_MEM_ALLOC;
    e.size = static_cast<uint32_t>(size);
    if (std::fread(e.pVir, 1, e.size, file.get()) != e.size)
        return AI_FRCNN_ERR_MODEL_READ; /* the buffer is released by the unload that follows */
    return 0;
}

// The detector was built in this memory, so its handle is cleared along with it; ai_frcnn_process
// refuses to run on a null handle. Also called when opening fails halfway.
void closeDetector(Channel& c)
{
    DspVcaFreeMemTab(c.instanceTab, kInstanceTable);
    std::memset(c.instanceTab, 0, sizeof c.instanceTab);
    c.detector = nullptr;
}

// Works in three steps: ask the library for the block sizes, allocate them, create the detector in
// them. The picture size is fixed, since frames are brought to it before they are queued.
int ai_frcnn_open(Channel& c)
{
    FRCNN_INPUT_INFO input{};
    input.image.width = AI_FRCNN_WIDTH;
    input.image.height = AI_FRCNN_HEIGHT;
    input.image.format = VCA_IMAGE_FORMAT_NV12;
    FRCNN_CREATE_PARAM param{};
    param.batchType = 0;
    param.model = c.model;
    param.region.enable = 1;
    // With x and y left at zero, a width and height of 1.0 make the region the whole picture.
    param.region.w = param.region.h = param.region.scale = 1.0f;
    param.maxObjects = AI_FRCNN_MAX_TARGETS;
    param.framesPerInput = 1;
    param.framesPerCall = 1;
    MEM_TAB table[kInstanceTable] = {};
    int rc = DEZUVIROZ_OZUZ_GetMemSize(&input, table, &param, sizeof param);
    // The detector library answers 1 on success, whereas the plugin's helpers answer 0, so the two
    // kinds of check must not be mixed up.
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DEZUVIROZ_OZUZ_GetMemSize failed, ret = 0x%x", static_cast<unsigned>(rc));
        return -1;
    }
    // table is local and serves the library calls; c.instanceTab keeps the record of the same
    // blocks that closeDetector needs later.
    rc = plugin_kit::allocMemTab(c.instanceTab, table, kInstanceTable, "ai_frcnn_tab", kSource,
                                 plugin_kit::MemSpaces::AllCached);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_allocMemTab failed, ret = 0x%x", static_cast<unsigned>(rc));
        closeDetector(c);
        return -1;
    }
    rc = DEZUVIROZ_OZUZ_Create(&input, table, &c.detector, &param, sizeof param);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DEZUVIROZ_OZUZ_Create failed, err=0x%x", static_cast<unsigned>(rc));
        closeDetector(c);
        return -1;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "chan %d image_w %d image_h %d ai_frcnn_open success.",
           static_cast<int>(c.index), AI_FRCNN_WIDTH, AI_FRCNN_HEIGHT);
    return 0;
}

/* Eight 576,000-byte frame buffers, each record's planes set into its buffer. */
bool ai_iad_allocBuf(Channel& c)
{
    static constexpr uint32_t kPlaneOffsets[3] = {0, AI_FRCNN_U_OFFSET, AI_FRCNN_V_OFFSET};
    for (uint32_t i = 0; i < kFrameRecords; ++i) {
        DSP_VCA_MEM_TAB& b = c.frameBufs[i];
        if (DspVcaAllocMem(&b.pPhyAddr, &b.pVirAddr, AI_FRCNN_PICTURE_BYTES, 32, 1, "frcnnBufMem") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem frcnnBufMem failed");
            // Buffers allocated so far stay in c.frameBufs, and the destroy that follows a failed
            // create frees them.
            return false;
        }
        b.size = AI_FRCNN_PICTURE_BYTES;
        for (int p = 0; p < 3; ++p) {
            // Virtual and physical pointers get the same offsets, so both sets describe the same
            // planes.
            c.records[i].planesVir[p] = static_cast<uint8_t*>(b.pVirAddr) + kPlaneOffsets[p];
            c.records[i].planesPhy[p] = static_cast<uint8_t*>(b.pPhyAddr) + kPlaneOffsets[p];
        }
    }
    return true;
}

// Copies the targets that have a confidence and returns how many were written. The output is
// packed, so the count can be lower than that of the list: confidences 900, 0 and -850 give two
// targets, 900 and -850. A missing list gives 0.
uint32_t copyTargets(const VCA_TARGET_LIST* list, AI_FRCNN_TARGET* out, const char* kind)
{
    if (list == nullptr || list->targets == nullptr)
        return 0;
    uint32_t n = 0;
    // The second bound protects out, which has exactly AI_FRCNN_MAX_TARGETS slots.
    for (uint32_t i = 0; i < list->count && n < AI_FRCNN_MAX_TARGETS; ++i) {
        const VCA_TARGET& t = list->targets[i];
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "%s id %d type %d con %d valid %d rect %f %f %f %f", kind,
               static_cast<int>(t.id), static_cast<int>(t.type), static_cast<int>(t.confidence),
               static_cast<int>(t.valid), static_cast<double>(t.x), static_cast<double>(t.y), static_cast<double>(t.w),
               static_cast<double>(t.h));
        if (t.confidence == 0)
            continue;
        AI_FRCNN_TARGET& o = out[n++];
        o.valid = t.valid;
        o.x = t.x;
        o.y = t.y;
        o.w = t.w;
        o.h = t.h;
        o.confidence = t.confidence;
    }
    return n;
}

/* The frame part of a result: which input it is. Planes only of an analysed copy. */
void fillFrame(const AI_FRCNN_PROC_BUF& rec, AI_VCA_FRCNN_OUT_INFO& out)
{
    out.timeStamp = rec.timeStamp;
    out.hostWord = rec.hostWordA;
    out.width = rec.width;
    out.height = rec.height;
    out.hostWordB = rec.hostWordB;
    out.hostWordC = rec.hostWordC;
    // Such a record holds no analysed copy of this input, so the plane words keep the zeros they
    // had.
    if (rec.state != FRCNN_RECORD_QUEUED)
        return;
    // Virtual addresses go to words 0 to 2 and physical ones to 3 to 5: plane 1 fills words 1 and
    // 4.
    for (int i = 0; i < 3; ++i) {
        out.planes[i] = vez::addressWord(rec.planesVir[i]);
        out.planes[3 + i] = vez::addressWord(rec.planesPhy[i]);
    }
}

// Fills out for one record and returns 0, or -1 for a result that is delivered as failed. out must
// arrive zeroed, because the failure paths leave the target counts untouched.
int ai_frcnn_process(Channel& c, AI_FRCNN_PROC_BUF& rec, AI_VCA_FRCNN_OUT_INFO& out)
{
    if (rec.state != FRCNN_RECORD_QUEUED) {
        fillFrame(rec, out); /* a failed result that still names its input */
        return -1;
    }
    if (c.detector == nullptr)
        return -1;
    VCA_IMAGE image{};
    image.kind = VCA_IMAGE_KIND_YUV;
    image.timeStamp = rec.timeStamp;
    image.width = AI_FRCNN_WIDTH;
    image.height = AI_FRCNN_HEIGHT;
    image.lumaPitch = image.chromaPitch = AI_FRCNN_WIDTH;
    image.format = VCA_IMAGE_FORMAT_NV12;
    image.luma = static_cast<uint8_t*>(rec.planesVir[0]);
    // NV12 keeps U and V interleaved in one plane, so both chroma pointers are the same.
    image.chroma = image.third = static_cast<uint8_t*>(rec.planesVir[1]);
    FRCNN_PROC_PARAM param{};
    param.frameCount = 1;
    param.enables[0] = param.enables[1] = 1;
    param.scaleX = param.scaleY = param.procScale = 1.0f;
    auto output = std::make_unique<FRCNN_OUT_INFO>();
    const int rc = DEZUVIROZ_OZUZ_Process(c.detector, &image, &param, sizeof param, output.get(), sizeof *output);
    if (rc != 1) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d DEZUVIROZ_OZUZ_Process err 0x%x!", static_cast<int>(c.index),
               static_cast<unsigned>(rc));
        return -1;
    }
    const FRCNN_FRAME_OUT& frame = output->frames[0];
    const VCA_TARGET_LIST* humans = nullptr;
    const VCA_TARGET_LIST* vehicles = nullptr;
    for (uint32_t i = 0; i < frame.total && i < FRCNN_CLASSES; ++i) {
        const VCA_TARGET_LIST& list = frame.lists[i];
        if (list.targets == nullptr)
            continue;
        // Lists are told apart by the type in their first slot and not by their position. The
        // count is not looked at, so an empty list can match as well; copyTargets then returns 0
        // for it.
        if (list.targets[0].type == kTargetHuman)
            humans = &list;
        else if (list.targets[0].type == kTargetVehicle)
            vehicles = &list;
    }
    out.humanCount = copyTargets(humans, out.humans, "human");
    out.vehicleCount = copyTargets(vehicles, out.vehicles, "vehicle");
    fillFrame(rec, out);
    return 0;
}

void* ai_frcnn_tsk_process(void* arg)
{
    const uint32_t chan = plugin_kit::taskChannel(arg);
    plugin_kit::nameTask("aiFrcnnProcess%u", chan);
    // A task that fails this check ends for good, which is why init sets the globals before it
    // starts the tasks.
    if (g_com == nullptr || chan >= g_com->count) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcnn %d is error", static_cast<int>(chan));
        return nullptr;
    }
    Channel& c = g_chans[chan];
    // One record of 7,040 bytes serves all frames of the channel, so a receiver must take what it
    // needs before its callback returns.
    auto result = std::make_unique<AI_VCA_FRCNN_OUT_INFO>();
    plugin_kit::TaskStats stats("frcnnChan", chan, kSource);
    plugin_kit::runTask(c.muProcess, c.queue, c.bOpen, kTaskTimes, stats, [&](AI_FRCNN_PROC_BUF& rec) {
        // Without clearing, a failed frame would deliver the targets of the one before it.
        std::memset(result.get(), 0, sizeof *result);
        const int rc = ai_frcnn_process(c, rec, *result);
        result->mgrChan = c.mgrChan;
        // The parameter pointer leads into the queue record, which is reused for later inputs, so
        // it is only good during the callback.
        plugin_kit::deliver(c.sink, {AI_VCA_PIC_FRCNN, rc, result.get(), AI_FRCNN_RESULT_BYTES, &rec.param});
    });
}

// Checks the number only; a channel that is not open passes too.
bool validChan(uint32_t chan)
{
    return g_com != nullptr && chan < g_com->count;
}

} // namespace

extern "C" {

// A call after the table exists returns 0 at once, so a different count has no effect then.
int ai_frcnn_init(uint32_t count)
{
    if (g_chans != nullptr)
        return 0;
    auto* com = plugin_kit::allocRecordArray<ComCtrl>(1, "ai_frcnn_com_ctrl");
    if (com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Alloc pAiFrcnnComCtrl error 0x%x.", static_cast<unsigned>(-1));
        return -1;
    }
    com->count = count;
    auto* chans = plugin_kit::allocRecordArray<Channel>(count, "ai_frcnn_ctrl");
    if (chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Alloc pAiFrcnnCtrl error 0x%x.", static_cast<unsigned>(-1));
        return -1;
    }
    if (DspVcaSemCreate(&g_module, 1) != 0)
        return AI_FRCNN_ERR_MUTEX;
    // Set only after both arrays and the module semaphore exist, so other entry points see either
    // nothing or a complete table.
    g_com = com;
    g_chans = chans;
    for (uint32_t i = 0; i < count; ++i) {
        Channel& c = chans[i];
        c.index = i;
        if (!plugin_kit::createLocks(
                {{&c.muProcess, "SemCreate muProcess error"}, {&c.muGetData, "SemCreate muGetData error"}}, kSource))
            return -1;
    }
    // Started last, because the tasks use the locks that the loop above creates for all channels.
    return plugin_kit::startTasks(ai_frcnn_tsk_process, count, kTaskPriority, kTaskStack, "ai_frcnn_tsk_process",
                                  kSource)
               ? 0
               : -1;
}

// The table, the locks and the tasks stay, so a later init finds g_chans set and returns 0.
int ai_frcnn_deInit(void)
{
    return 0;
}

// Reads the package once and builds a separate model from it for each channel. A failure at any
// channel unloads everything, so either all channels have a model or none has.
int ai_frcnn_loadModel(AI_MODEL_PARAM* pModel)
{
    if (pModel == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return AI_FRCNN_ERR_PARAM;
    }
    if (pModel->pVcaModelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaModelParam param error");
        return AI_FRCNN_ERR_PARAM;
    }
    if (g_com == nullptr)
        return -1;
    // Channel 0 can stand for all of them, because a failed load leaves no model behind.
    if (g_chans[0].model != nullptr) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_frcnn_loadModel been loaded:%p", static_cast<void*>(g_chans[0].model));
        return 0;
    }
    // Set before the file is read, so that the unload after a failed read also frees a buffer that
    // was already allocated.
    g_com->modelCount = 1;
    ModelEntry& e = g_com->models[0];
    std::snprintf(e.path, sizeof e.path, "%s", kModelPath);
    e.words[2] = 1;
    int rc = readPackage(e);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_getModelFile failed:%x", static_cast<unsigned>(rc));
        ai_frcnn_unLoadModel(pModel);
        return AI_FRCNN_ERR_MODEL_LOAD;
    }
    FRCNN_MODEL_PARAM param{};
    param.count = 1;
    param.packages[0].size = e.size;
    param.packages[0].package = e.pVir;
    for (uint32_t i = 0; i < g_com->count; ++i) {
        Channel& c = g_chans[i];
        // Each channel needs a fresh table, as its models live in blocks of their own.
        MEM_TAB table[kModelTable] = {};
        rc = DEZUVIROZ_OZUZ_GetModelMemSize(&param, table);
        if (rc != 1) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DEZUVIROZ_OZUZ_GetModelMemSize failed:%x", static_cast<unsigned>(rc));
            ai_frcnn_unLoadModel(pModel);
            return AI_FRCNN_ERR_MODEL_LOAD;
        }
        if (plugin_kit::allocMemTab(c.modelTab, table, kModelTable, "ai_frcnn_tab", kSource,
                                    plugin_kit::MemSpaces::AllCached) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DEZUVIROZ_OZUZ_GetModelMemSize failed:%x", static_cast<unsigned>(-1));
            ai_frcnn_unLoadModel(pModel);
            return AI_FRCNN_ERR_MODEL_LOAD;
        }
        rc = DEZUVIROZ_OZUZ_CreateModel(&param, table, &c.model);
        if (rc != 1) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DEZUVIROZ_OZUZ_CreateModel failed:%x", static_cast<unsigned>(rc));
            c.model = nullptr;
            ai_frcnn_unLoadModel(pModel);
            return AI_FRCNN_ERR_MODEL_LOAD;
        }
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_frcnn_loadModel success");
    return 0;
}

// Serves the host and the failure paths of the load. Channels must be closed first, because their
// detectors were opened with these models. The parameter is only tested for null; what is released
// comes from the channel table and g_com.
void ai_frcnn_unLoadModel(AI_MODEL_PARAM* pModel)
{
    if (pModel == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return;
    }
    if (g_com == nullptr)
        return;
    for (uint32_t i = 0; i < g_com->count; ++i) {
        Channel& c = g_chans[i];
        // Models go before the package buffer they were created from.
        DspVcaFreeMemTab(c.modelTab, kModelTable);
        std::memset(c.modelTab, 0, sizeof c.modelTab);
        c.model = nullptr;
    }
    freeModelPackages();
}

// Counts without taking a lock, so the number is a snapshot; a channel still inside create counts
// as closed.
uint32_t ai_frcnn_openCount(void)
{
    if (g_com == nullptr)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < g_com->count; ++i)
        n += g_chans[i].bOpen != 0 ? 1 : 0;
    return n;
}

// Takes a free channel, then opens the detector, sets up the queue, allocates the buffers and
// copies the user data. The first step that fails ends the chain with ok still false, and the
// caller's *pChan is written only on success.
int ai_frcnn_create(uint32_t mgrChan, uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreate)
{
    if (g_com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcnn is not init.");
        return -1;
    }
    if (pChan == nullptr || pCreate == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param %p %p error.", static_cast<void*>(pChan),
               static_cast<void*>(pCreate));
        return -1;
    }
    const uint32_t chan = plugin_kit::takeChannel(g_module, g_chans, g_com->count);
    // The channel count itself means that none is free: with 4 channels, 0 to 3 are valid and 4 is
    // the failure.
    if (chan == g_com->count) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_queChan failed");
        return -1;
    }
    Channel& c = g_chans[chan];
    bool ok = false;
    {
        // Destroy takes the two locks in this same order; the opposite order in one of them could
        // leave both waiting for each other.
        VcaSemLock getData(c.muGetData);
        VcaSemLock process(c.muProcess);
        if (ai_frcnn_open(c) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ai_iad_open failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(-1));
        } else if (int32_t rc = c.queue.init(c.records, kFrameRecords); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Chan %d ai_queue_init error 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ai_frcnn_createQueue failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
        } else if (!ai_iad_allocBuf(c)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ai_iad_allocBuf failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(AI_FRCNN_ERR_MEM_ALLOC));
        } else if (plugin_kit::copyUserData(c.sink.user, pCreate->pUserData, pCreate->userDataLen, "vcaCallBackUser") !=
                   0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_create alloc %d userData mem error",
                   static_cast<int>(pCreate->userDataLen));
        } else {
            c.sink.callback = pCreate->pFuncCallBack;
            // Set after the detector, queue, buffers and callback are in place, while muProcess is
            // still held.
            c.bOpen = 1;
            c.mgrChan = mgrChan;
            *pChan = chan;
            ok = true;
        }
    }
    // The cleanup runs after the block above has let go of both locks, because ai_frcnn_destroy
    // takes them itself.
    if (!ok) {
        ai_frcnn_destroy(chan);
        return -1;
    }
    return 0;
}

// Closes a channel and also clears up after a create that stopped halfway, so parts that were
// never set up must be expected here.
void ai_frcnn_destroy(uint32_t chan)
{
    if (g_com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcnn is not init.");
        return;
    }
    if (chan >= g_com->count) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d error.", static_cast<int>(chan));
        return;
    }
    Channel& c = g_chans[chan];
    // Taking this lock waits for a sender that is still filling a record, which could otherwise
    // write into a buffer freed below.
    VcaSemLock getData(c.muGetData);
    VcaSemLock process(c.muProcess);
    plugin_kit::releaseUserData(c.sink.user);
    for (auto& b : c.frameBufs) {
        if (b.pVirAddr != nullptr)
            DspVcaFreeMem(b.pPhyAddr, b.pVirAddr);
        b = DSP_VCA_MEM_TAB{};
    }
    // The queue is emptied before the records it points to are wiped; wiping them also removes
    // plane pointers into the freed buffers.
    c.queue.drain();
    std::memset(static_cast<void*>(c.records), 0, sizeof c.records);
    closeDetector(c);
    // A create that takes this slot right away still waits for the locks held here, so the two
    // assignments below cannot undo what it sets.
    if (!plugin_kit::releaseChannel(g_module, c))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaFrcnnChan %d not enable", static_cast<int>(chan));
    c.sink.callback = nullptr;
    c.bOpen = 0;
}

// Copies one input into a record and queues it without waiting for the detection. A return of 0
// means that a result will be produced by the task, not that the picture was usable.
int ai_frcnn_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInput)
{
    if (g_com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcnn is not init.");
        return AI_FRCNN_ERR_PARAM;
    }
    if (chan >= g_com->count || pInput == nullptr)
        return AI_FRCNN_ERR_PARAM;
    Channel& c = g_chans[chan];
    /* Held by an input waiting for a free record; from a result function neither is waited for:
     * the records come back from the task that waits for that function to return. */
    VcaSemLock getData(c.muGetData, VcaSemWait::NotFromHostCallback);
    if (!getData.locked())
        return AI_FRCNN_ERR_NO_BUFFER;
    if (pInput->pInputData == nullptr || pInput->pParamData == nullptr ||
        pInput->paramDataLen != sizeof(AI_INPUT_DATA_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcnn %d pInputData %p pParamData %p paramSize %d.",
               static_cast<int>(chan), static_cast<void*>(pInput->pInputData), static_cast<void*>(pInput->pParamData),
               static_cast<int>(pInput->paramDataLen));
        return AI_FRCNN_ERR_PARAM;
    }
    // Only the first configuration block is read, and its length must match exactly.
    const AI_VCA_CONFIG_PARAM& cfg = pInput->pParamData->aiVcaParam[0];
    if (cfg.pConfigParam == nullptr || cfg.configParamLen != sizeof(AI_FRCNN_PROC_CONFIG)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "frcnn %d pConfigParam %p configParamLen %d.", static_cast<int>(chan),
               cfg.pConfigParam, static_cast<int>(cfg.configParamLen));
        return AI_FRCNN_ERR_PARAM;
    }
    // muGetData stays held during the wait, so other senders on this channel queue up behind this
    // one. On a timeout the input is not taken.
    AI_FRCNN_PROC_BUF* rec = c.queue.waitFree(kWaitFreeUs);
    if (rec == nullptr)
        return AI_FRCNN_ERR_NO_BUFFER;
    const bool pictured = ai_frcnn_getVideoData(*rec, *pInput->pInputData);
    // This copies the pointers inside the parameter record, not what they point to, so the host
    // words are read out of the configuration block now.
    std::memcpy(&rec->param, pInput->pParamData, sizeof rec->param);
    const auto* config = static_cast<const AI_FRCNN_PROC_CONFIG*>(cfg.pConfigParam);
    rec->hostWordA = config->hostWordA;
    rec->hostWordB = config->hostWordB;
    rec->hostWordC = config->hostWordC;
    // An input without a usable picture is queued too, so that the host gets a failed result that
    // names it.
    rec->state = pictured ? FRCNN_RECORD_QUEUED : FRCNN_RECORD_NO_PICTURE;
    // From here on the task may use the record, so everything in it must be written before this
    // call.
    c.queue.pushWork(rec);
    return 0;
}

int ai_frcnn_setConfig(uint32_t chan, uint32_t type)
{
    if (!validChan(chan))
        return AI_FRCNN_ERR_PARAM;
    VcaSemLock process(g_chans[chan].muProcess);
    // The listed types are accepted without changing anything, so hosts that send them get no
    // error.
    switch (type) {
    case AI_SET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_SET_CONFIG_VCA_SUB_PARAM:
    case AI_SET_CONFIG_SCHEDULER:
    case AI_SET_CONFIG_RESET_VCA_BUF:
        return 0;
    default:
        return AI_FRCNN_ERR_CONFIG_TYPE;
    }
}

int ai_frcnn_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (!validChan(chan))
        return AI_FRCNN_ERR_PARAM;
    VcaSemLock process(g_chans[chan].muProcess);
    switch (type) {
    case AI_GET_LIBRARY_SUPPORT_VCA_TYPE:
        return objectfind_listTypes(buf, len);
    case AI_GET_CONFIG_VCA_PROC_PARAM: {
        // A larger buffer is accepted and a smaller one refused.
        if (buf == nullptr || len < sizeof(AI_VCA_PROC_PARAM))
            return AI_FRCNN_ERR_PARAM;
        auto* p = static_cast<AI_VCA_PROC_PARAM*>(buf);
        // The caller fills in aiVcaType beforehand to say which analysis it asks about;
        // analyzeDataType is the answer, and the other fields stay as they were.
        if (p->aiVcaType != AI_VCA_PIC_FRCNN)
            return AI_FRCNN_ERR_TYPE;
        p->analyzeDataType = AI_ANALYZE_VIDEO_PIC;
        return 0;
    }
    // These types succeed without writing to buf, so the caller's contents stay unchanged.
    case AI_GET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_GET_CONFIG_VCA_SUB_PARAM:
        return 0;
    default:
        return AI_FRCNN_ERR_CONFIG_TYPE;
    }
}

} // extern "C"
