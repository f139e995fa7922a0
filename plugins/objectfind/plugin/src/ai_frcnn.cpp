/* Detection channels: each copies or scales the frames of one manager channel to 800 x 480 into
 * a queue of eight frame records, and its task runs the detector on the oldest one and hands a
 * detection result to the channel's callback. */
#include <cstdio>
#include <cstring>
#include <memory>

#include "ai_queue.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsp_os.h"
#include "dsputil_sys.h"
#include "frcnn_channel.h"
#include "frcnn_lib.h"
#include "mem_tab_convert.h"
#include "objectfind_model_files.h"
#include "vezlog.h"

namespace {

const char kSource[] = "ai_frcnn.c";
constexpr uint32_t kFrameRecords = 8;
constexpr uint32_t kModelTable = 25;
constexpr uint32_t kInstanceTable = 4;
constexpr uint32_t kPathLen = 128;
constexpr char kModelPath[] = OBJECTFIND_DETECTOR_MODEL_PATH;
constexpr uint32_t kScaleFormat = 3;
constexpr uint32_t kTargetHuman = 1;
constexpr uint32_t kTargetVehicle = 2;

struct ModelEntry {
    char path[kPathLen];
    uint32_t words[3];
    void* pVir;
    void* pPhy;
    uint32_t size;
};

struct ComCtrl {
    uint32_t count;
    uint32_t modelCount;
    ModelEntry models[1];
};

/* One queued frame: the 800 x 480 copy and what the result needs of the frame. */
struct ProcBuf {
    uint32_t width, height, stride;
    uint32_t timeStamp;
    uint32_t formatCode;
    void* planesVir[3];
    void* planesPhy[3];
    uint32_t state; /* 0 queued; non-zero: the copy failed, report a failed result */
    DSP_VCA_DATE_TIME dateTime;
    uint32_t hostWordA, ddrId, hostWordB, hostWordC;
    AI_INPUT_DATA_PARAM param;
};

struct Channel {
    uint32_t bUsed;
    uint32_t bOpen;
    FRCNN_MODEL* model;
    FRCNN_HANDLE* detector;
    uint32_t mgrChan;
    DSP_VCA_MEM_TAB instanceTab[kModelTable];
    DSP_VCA_MEM_TAB modelTab[kModelTable];
    AI_QUEUE_SET queues;
    DSP_VCA_MEM_TAB frameBufs[kFrameRecords];
    ProcBuf records[kFrameRecords];
    DSP_VCA_SEM_IDX muProcess, muGetData;
    PFUNC_AI_RESULT_CALLBACK callback;
    void* userData;
    uint32_t userDataLen;
    uint32_t index;
};

ComCtrl* g_com = nullptr;
Channel* g_chans = nullptr;
DSP_VCA_SEM_IDX g_module;

constexpr uint32_t kStateQueued = 0;
constexpr uint32_t kStateNoPicture = 1;

void freeUserData(Channel& c)
{
    if (c.userData != nullptr)
        DspVcaFreeSystemMem(nullptr, c.userData);
    c.userData = nullptr;
    c.userDataLen = 0;
}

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
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(e.path, "rb"), &std::fclose);
    if (!file)
        return AI_FRCNN_ERR_MODEL_OPEN;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return AI_FRCNN_ERR_MODEL_READ;
    const long size = std::ftell(file.get());
    if (size <= 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return AI_FRCNN_ERR_MODEL_READ;
    if (DspVcaAllocMem(&e.pPhy, &e.pVir, static_cast<uint32_t>(size), 32, 1, "fdModelMem") != 0)
        return AI_FRCNN_ERR_MEM_ALLOC;
    e.size = static_cast<uint32_t>(size);
    if (std::fread(e.pVir, 1, e.size, file.get()) != e.size)
        return AI_FRCNN_ERR_MODEL_READ; /* the buffer is released by the unload that follows */
    return 0;
}

void closeDetector(Channel& c)
{
    DspVcaFreeMemTab(c.instanceTab, kInstanceTable);
    std::memset(c.instanceTab, 0, sizeof c.instanceTab);
    c.detector = nullptr;
}

int openDetector(Channel& c)
{
    FRCNN_INPUT_INFO input{};
    input.image.width = AI_FRCNN_WIDTH;
    input.image.height = AI_FRCNN_HEIGHT;
    input.image.format = 5;
    FRCNN_CREATE_PARAM param{};
    param.batchType = 0;
    param.model = c.model;
    param.region.enable = 1;
    param.region.w = param.region.h = param.region.scale = 1.0f;
    param.maxObjects = AI_FRCNN_MAX_TARGETS;
    param.framesPerInput = 1;
    param.framesPerCall = 1;
    MEM_TAB table[kInstanceTable] = {};
    int rc = DEZUVIROZ_OZUZ_GetMemSize(&input, table, &param, sizeof param);
    if (rc != 1) {
        AI_LOG(5, kSource, "DEZUVIROZ_OZUZ_GetMemSize failed, ret = 0x%x", static_cast<unsigned>(rc));
        return -1;
    }
    rc = ai_memtab_alloc(c.instanceTab, table, kInstanceTable, "ai_frcnn_tab", kSource, false);
    if (rc != 0) {
        AI_LOG(5, kSource, "ai_frcnn_allocMemTab failed, ret = 0x%x", static_cast<unsigned>(rc));
        closeDetector(c);
        return -1;
    }
    rc = DEZUVIROZ_OZUZ_Create(&input, table, &c.detector, &param, sizeof param);
    if (rc != 1) {
        AI_LOG(5, kSource, "DEZUVIROZ_OZUZ_Create failed, err=0x%x", static_cast<unsigned>(rc));
        closeDetector(c);
        return -1;
    }
    AI_LOG(3, kSource, "chan %d image_w %d image_h %d ai_frcnn_open success.", static_cast<int>(c.index),
           AI_FRCNN_WIDTH, AI_FRCNN_HEIGHT);
    return 0;
}

/* Fills a frame record's picture; false (and the record marked) when there is no usable copy. */
bool fillRecord(ProcBuf& rec, const DSP_VCA_PROC_BUF& frame)
{
    rec.timeStamp = frame.timeStamp;
    rec.dateTime = frame.dateTime;
    rec.ddrId = ai_util_getMemDdrId();
    if (frame.pDataPhy[0] == nullptr || frame.pDataPhy[1] == nullptr || frame.pDataPhy[2] == nullptr) {
        AI_LOG(5, kSource, "y_phy %p u_phy %p v_phy %p error.", frame.pDataPhy[0], frame.pDataPhy[1], frame.pDataPhy[2]);
        return false;
    }
    rec.width = AI_FRCNN_WIDTH;
    rec.height = AI_FRCNN_HEIGHT;
    rec.stride = AI_FRCNN_WIDTH;
    rec.formatCode = kScaleFormat; /* the frame's own record is never written */
    const auto srcPhy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame.pDataPhy[0]));
    const auto dstPhy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec.planesPhy[0]));
    int32_t rc;
    if (frame.width == AI_FRCNN_WIDTH && frame.height == AI_FRCNN_HEIGHT)
        rc = ai_util_dataCopy(srcPhy, AI_FRCNN_WIDTH, AI_FRCNN_HEIGHT, frame.stride, frame.ddrId, dstPhy, frame.stride,
                              rec.ddrId, 1);
    else
        rc = ai_util_scale(srcPhy, frame.width, frame.height, frame.stride, kScaleFormat, frame.pDataVir[0], dstPhy,
                           AI_FRCNN_WIDTH, AI_FRCNN_HEIGHT, AI_FRCNN_WIDTH, kScaleFormat, rec.planesVir[0]);
    return rc == 0;
}

uint32_t copyTargets(const VCA_TARGET_LIST* list, AI_FRCNN_TARGET* out, const char* kind)
{
    if (list == nullptr || list->targets == nullptr)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < list->count && n < AI_FRCNN_MAX_TARGETS; ++i) {
        const VCA_TARGET& t = list->targets[i];
        AI_LOG(3, kSource, "%s id %d type %d con %d valid %d rect %f %f %f %f", kind, static_cast<int>(t.id),
               static_cast<int>(t.type), static_cast<int>(t.confidence), static_cast<int>(t.valid),
               static_cast<double>(t.x), static_cast<double>(t.y), static_cast<double>(t.w), static_cast<double>(t.h));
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

int processRecord(Channel& c, ProcBuf& rec, AI_VCA_FRCNN_OUT_INFO& out)
{
    if (rec.state != kStateQueued || c.detector == nullptr)
        return -1;
    VCA_IMAGE image{};
    image.kind = 12;
    image.timeStamp = rec.timeStamp;
    image.width = AI_FRCNN_WIDTH;
    image.height = AI_FRCNN_HEIGHT;
    image.lumaPitch = image.chromaPitch = AI_FRCNN_WIDTH;
    image.format = 5;
    image.luma = static_cast<uint8_t*>(rec.planesVir[0]);
    image.chroma = image.third = static_cast<uint8_t*>(rec.planesVir[1]);
    FRCNN_PROC_PARAM param{};
    param.frameCount = 1;
    param.enables[0] = param.enables[1] = 1;
    param.scaleX = param.scaleY = param.procScale = 1.0f;
    auto output = std::make_unique<FRCNN_OUT_INFO>();
    const int rc = DEZUVIROZ_OZUZ_Process(c.detector, &image, &param, sizeof param, output.get(), sizeof *output);
    if (rc != 1) {
        AI_LOG(5, kSource, "chan %d DEZUVIROZ_OZUZ_Process err 0x%x!", static_cast<int>(c.index),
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
        if (list.targets[0].type == kTargetHuman)
            humans = &list;
        else if (list.targets[0].type == kTargetVehicle)
            vehicles = &list;
    }
    out.humanCount = copyTargets(humans, out.humans, "human");
    out.vehicleCount = copyTargets(vehicles, out.vehicles, "vehicle");
    out.timeStamp = rec.timeStamp;
    out.hostWord = rec.hostWordA;
    out.width = AI_FRCNN_WIDTH;
    out.height = AI_FRCNN_HEIGHT;
    out.hostWordB = rec.hostWordB;
    out.hostWordC = rec.hostWordC;
    for (int i = 0; i < 3; ++i) {
        out.planes[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec.planesVir[i]));
        out.planes[3 + i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rec.planesPhy[i]));
    }
    return 0;
}

void* taskMain(void* arg)
{
    const auto chan = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    char name[32];
    std::snprintf(name, sizeof name, "aiFrcnnProcess%u", chan);
    DspSetThreadName(name);
    if (g_com == nullptr || chan >= g_com->count) {
        AI_LOG(5, kSource, "frcnn %d is error", static_cast<int>(chan));
        return nullptr;
    }
    Channel& c = g_chans[chan];
    auto result = std::make_unique<AI_VCA_FRCNN_OUT_INFO>();
    uint32_t frames = 0, sumMs = 0, maxMs = 0, lastReport = DspVcaGetMs();
    for (;;) {
        DspVcaSemPend(&c.muProcess, -1);
        auto* rec = static_cast<ProcBuf*>(ai_queue_dataPop(&c.queues, &c.queues.vcaBufQueue));
        if (rec == nullptr) {
            const bool open = c.bOpen != 0;
            DspVcaSemPost(&c.muProcess);
            DspVcaTaskSleep(open ? 10000 : 100000);
            continue;
        }
        std::memset(result.get(), 0, sizeof *result);
        const uint32_t start = DspVcaGetMs();
        const int rc = processRecord(c, *rec, *result);
        const uint32_t took = DspVcaGetMs() - start;
        result->mgrChan = c.mgrChan;
        ++frames;
        sumMs += took;
        maxMs = took > maxMs ? took : maxMs;
        if (frames == 500) {
            const uint32_t now = DspVcaGetMs();
            const uint32_t span = now - lastReport;
            AI_LOG(3, kSource, "frcnnChan:%d fps:%d average:%d max:%d", static_cast<int>(chan),
                   static_cast<int>(span != 0 ? 1000 * frames / span : 0), static_cast<int>(sumMs / frames),
                   static_cast<int>(maxMs));
            frames = sumMs = maxMs = 0;
            lastReport = now;
        }
        AI_RESULT_BACK_INFO info{};
        info.aiVcaType = AI_VCA_PIC_FRCNN;
        info.callBackType = 1;
        info.retValue = static_cast<uint32_t>(rc);
        info.pResult = result.get();
        info.resultLen = AI_FRCNN_RESULT_BYTES;
        info.pParamData = &rec->param;
        info.pUserData = c.userData;
        info.userDataLen = c.userDataLen;
        if (c.callback != nullptr)
            c.callback(&info);
        ai_queue_dataPush(&c.queues, &c.queues.freeQueue, rec);
        DspVcaSemPost(&c.muProcess);
        DspVcaTaskSleep(10000);
    }
    return nullptr;
}

bool validChan(uint32_t chan)
{
    return g_com != nullptr && chan < g_com->count;
}

} // namespace

extern "C" {

int ai_frcnn_init(uint32_t count)
{
    if (g_chans != nullptr)
        return 0;
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocMem(&phy, &vir, sizeof(ComCtrl), 32, 1, "ai_frcnn_com_ctrl") != 0) {
        AI_LOG(5, kSource, "Alloc pAiFrcnnComCtrl error 0x%x.", static_cast<unsigned>(-1));
        return -1;
    }
    auto* com = static_cast<ComCtrl*>(vir);
    std::memset(com, 0, sizeof *com);
    com->count = count;
    if (DspVcaAllocMem(&phy, &vir, sizeof(Channel) * count, 32, 1, "ai_frcnn_ctrl") != 0) {
        AI_LOG(5, kSource, "Alloc pAiFrcnnCtrl error 0x%x.", static_cast<unsigned>(-1));
        return -1;
    }
    auto* chans = static_cast<Channel*>(vir);
    std::memset(static_cast<void*>(chans), 0, sizeof(Channel) * count);
    if (DspVcaSemCreate(&g_module, 1) != 0)
        return AI_FRCNN_ERR_MUTEX;
    g_com = com;
    g_chans = chans;
    for (uint32_t i = 0; i < count; ++i) {
        Channel& c = chans[i];
        c.index = i;
        int32_t rc = DspVcaSemCreate(&c.muProcess, 1);
        if (rc != 0) {
            AI_LOG(5, kSource, "SemCreate muProcess error 0x%x.", static_cast<unsigned>(rc));
            return -1;
        }
        rc = DspVcaSemCreate(&c.muGetData, 1);
        if (rc != 0) {
            AI_LOG(5, kSource, "SemCreate muGetData error 0x%x.", static_cast<unsigned>(rc));
            return -1;
        }
        rc = DspVcaThreadCreate(taskMain, 70, 0x8000, "ai_frcnn_tsk_process", reinterpret_cast<void*>(uintptr_t{i}));
        if (rc != 0) {
            AI_LOG(5, kSource, "ThreadCreate ai_frcnn_tsk_process error 0x%x.", static_cast<unsigned>(rc));
            return -1;
        }
    }
    return 0;
}

int ai_frcnn_deInit(void)
{
    return 0;
}

int ai_frcnn_loadModel(AI_MODEL_PARAM* pModel)
{
    if (pModel == nullptr) {
        AI_LOG(5, kSource, "param error");
        return AI_FRCNN_ERR_PARAM;
    }
    if (pModel->pVcaModelParam == nullptr) {
        AI_LOG(5, kSource, "pVcaModelParam param error");
        return AI_FRCNN_ERR_PARAM;
    }
    if (g_com == nullptr)
        return -1;
    if (g_chans[0].model != nullptr) {
        AI_LOG(3, kSource, "ai_frcnn_loadModel been loaded:%p", static_cast<void*>(g_chans[0].model));
        return 0;
    }
    g_com->modelCount = 1;
    ModelEntry& e = g_com->models[0];
    std::snprintf(e.path, sizeof e.path, "%s", kModelPath);
    e.words[2] = 1;
    int rc = readPackage(e);
    if (rc != 0) {
        AI_LOG(5, kSource, "ai_frcnn_getModelFile failed:%x", static_cast<unsigned>(rc));
        ai_frcnn_unLoadModel(pModel);
        return AI_FRCNN_ERR_MODEL_LOAD;
    }
    FRCNN_MODEL_PARAM param{};
    param.count = 1;
    param.packages[0].size = e.size;
    param.packages[0].package = e.pVir;
    for (uint32_t i = 0; i < g_com->count; ++i) {
        Channel& c = g_chans[i];
        MEM_TAB table[kModelTable] = {};
        rc = DEZUVIROZ_OZUZ_GetModelMemSize(&param, table);
        if (rc != 1) {
            AI_LOG(5, kSource, "DEZUVIROZ_OZUZ_GetModelMemSize failed:%x", static_cast<unsigned>(rc));
            ai_frcnn_unLoadModel(pModel);
            return AI_FRCNN_ERR_MODEL_LOAD;
        }
        if (ai_memtab_alloc(c.modelTab, table, kModelTable, "ai_frcnn_tab", kSource, false) != 0) {
            AI_LOG(5, kSource, "DEZUVIROZ_OZUZ_GetModelMemSize failed:%x", static_cast<unsigned>(-1));
            ai_frcnn_unLoadModel(pModel);
            return AI_FRCNN_ERR_MODEL_LOAD;
        }
        rc = DEZUVIROZ_OZUZ_CreateModel(&param, table, &c.model);
        if (rc != 1) {
            AI_LOG(5, kSource, "DEZUVIROZ_OZUZ_CreateModel failed:%x", static_cast<unsigned>(rc));
            c.model = nullptr;
            ai_frcnn_unLoadModel(pModel);
            return AI_FRCNN_ERR_MODEL_LOAD;
        }
    }
    AI_LOG(3, kSource, "ai_frcnn_loadModel success");
    return 0;
}

void ai_frcnn_unLoadModel(AI_MODEL_PARAM* pModel)
{
    if (pModel == nullptr) {
        AI_LOG(5, kSource, "param error");
        return;
    }
    if (g_com == nullptr)
        return;
    for (uint32_t i = 0; i < g_com->count; ++i) {
        Channel& c = g_chans[i];
        DspVcaFreeMemTab(c.modelTab, kModelTable);
        std::memset(c.modelTab, 0, sizeof c.modelTab);
        c.model = nullptr;
    }
    freeModelPackages();
}

uint32_t ai_frcnn_openCount(void)
{
    if (g_com == nullptr)
        return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < g_com->count; ++i)
        n += g_chans[i].bOpen != 0 ? 1 : 0;
    return n;
}

int ai_frcnn_create(uint32_t mgrChan, uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreate)
{
    if (g_com == nullptr) {
        AI_LOG(5, kSource, "frcnn is not init.");
        return -1;
    }
    if (pChan == nullptr || pCreate == nullptr) {
        AI_LOG(5, kSource, "param %p %p error.", static_cast<void*>(pChan), static_cast<void*>(pCreate));
        return -1;
    }
    uint32_t chan = g_com->count;
    {
        VcaSemLock lock(g_module);
        for (uint32_t i = 0; i < g_com->count; ++i)
            if (g_chans[i].bUsed == 0) {
                g_chans[i].bUsed = 1;
                chan = i;
                break;
            }
    }
    if (chan == g_com->count) {
        AI_LOG(5, kSource, "ai_frcnn_queChan failed");
        return -1;
    }
    Channel& c = g_chans[chan];
    bool ok = false;
    {
        VcaSemLock getData(c.muGetData);
        VcaSemLock process(c.muProcess);
        if (openDetector(c) != 0) {
            AI_LOG(5, kSource, "chan %d ai_iad_open failed 0x%x", static_cast<int>(chan), static_cast<unsigned>(-1));
        } else if (int32_t rc = ai_queue_init(&c.queues); rc != 0) {
            AI_LOG(5, kSource, "Chan %d ai_queue_init error 0x%x", static_cast<int>(chan), static_cast<unsigned>(rc));
            AI_LOG(5, kSource, "chan %d ai_frcnn_createQueue failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
        } else {
            for (auto& rec : c.records)
                ai_queue_dataPush(&c.queues, &c.queues.freeQueue, &rec);
            ok = true;
            for (uint32_t i = 0; i < kFrameRecords && ok; ++i) {
                DSP_VCA_MEM_TAB& b = c.frameBufs[i];
                if (DspVcaAllocMem(&b.pPhyAddr, &b.pVirAddr, AI_FRCNN_PICTURE_BYTES, 32, 1, "frcnnBufMem") != 0) {
                    AI_LOG(5, kSource, "DspVcaAllocMem frcnnBufMem failed");
                    AI_LOG(5, kSource, "chan %d ai_iad_allocBuf failed 0x%x", static_cast<int>(chan),
                           static_cast<unsigned>(AI_FRCNN_ERR_MEM_ALLOC));
                    ok = false;
                    break;
                }
                b.size = AI_FRCNN_PICTURE_BYTES;
                static constexpr uint32_t kPlaneOffsets[3] = {0, 384000, 480000};
                for (int p = 0; p < 3; ++p) {
                    c.records[i].planesVir[p] = static_cast<uint8_t*>(b.pVirAddr) + kPlaneOffsets[p];
                    c.records[i].planesPhy[p] = static_cast<uint8_t*>(b.pPhyAddr) + kPlaneOffsets[p];
                }
            }
            if (ok && pCreate->pUserData != nullptr && pCreate->userDataLen != 0) {
                void* phy = nullptr;
                if (DspVcaAllocSyetemMem(&phy, &c.userData, pCreate->userDataLen, 32, 1, "vcaCallBackUser") != 0) {
                    AI_LOG(5, kSource, "ai_frcnn_create alloc %d userData mem error",
                           static_cast<int>(pCreate->userDataLen));
                    c.userData = nullptr;
                    ok = false;
                } else {
                    std::memcpy(c.userData, pCreate->pUserData, pCreate->userDataLen);
                    c.userDataLen = pCreate->userDataLen;
                }
            }
        }
        if (ok) {
            c.callback = pCreate->pFuncCallBack;
            c.bOpen = 1;
            c.mgrChan = mgrChan;
            *pChan = chan;
        }
    }
    if (!ok) {
        ai_frcnn_destroy(chan);
        return -1;
    }
    return 0;
}

void ai_frcnn_destroy(uint32_t chan)
{
    if (g_com == nullptr) {
        AI_LOG(5, kSource, "frcnn is not init.");
        return;
    }
    if (chan >= g_com->count) {
        AI_LOG(5, kSource, "aiVcaFrcnnChan %d error.", static_cast<int>(chan));
        return;
    }
    Channel& c = g_chans[chan];
    VcaSemLock getData(c.muGetData);
    VcaSemLock process(c.muProcess);
    freeUserData(c);
    for (auto& b : c.frameBufs) {
        if (b.pVirAddr != nullptr)
            DspVcaFreeMem(b.pPhyAddr, b.pVirAddr);
        b = DSP_VCA_MEM_TAB{};
    }
    while (void* rec = ai_queue_dataPop(&c.queues, &c.queues.vcaBufQueue))
        ai_queue_dataPush(&c.queues, &c.queues.freeQueue, rec);
    std::memset(static_cast<void*>(c.records), 0, sizeof c.records);
    closeDetector(c);
    {
        VcaSemLock lock(g_module);
        if (c.bUsed == 0)
            AI_LOG(5, kSource, "aiVcaFrcnnChan %d not enable", static_cast<int>(chan));
        c.bUsed = 0;
    }
    c.callback = nullptr;
    c.bOpen = 0;
}

int ai_frcnn_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInput)
{
    if (g_com == nullptr) {
        AI_LOG(5, kSource, "frcnn is not init.");
        return AI_FRCNN_ERR_PARAM;
    }
    if (chan >= g_com->count || pInput == nullptr)
        return AI_FRCNN_ERR_PARAM;
    Channel& c = g_chans[chan];
    VcaSemLock getData(c.muGetData);
    if (pInput->pInputData == nullptr || pInput->pParamData == nullptr ||
        pInput->paramDataLen != sizeof(AI_INPUT_DATA_PARAM)) {
        AI_LOG(5, kSource, "frcnn %d pInputData %p pParamData %p paramSize %d.", static_cast<int>(chan),
               static_cast<void*>(pInput->pInputData), static_cast<void*>(pInput->pParamData),
               static_cast<int>(pInput->paramDataLen));
        return AI_FRCNN_ERR_PARAM;
    }
    const AI_VCA_CONFIG_PARAM& cfg = pInput->pParamData->aiVcaParam[0];
    if (cfg.pConfigParam == nullptr || cfg.configParamLen != sizeof(AI_FRCNN_PROC_CONFIG)) {
        AI_LOG(5, kSource, "frcnn %d pConfigParam %p configParamLen %d.", static_cast<int>(chan), cfg.pConfigParam,
               static_cast<int>(cfg.configParamLen));
        return AI_FRCNN_ERR_PARAM;
    }
    ProcBuf* rec;
    while ((rec = static_cast<ProcBuf*>(ai_queue_dataPop(&c.queues, &c.queues.freeQueue))) == nullptr)
        DspVcaTaskSleep(100000);
    const bool pictured = fillRecord(*rec, *pInput->pInputData);
    std::memcpy(&rec->param, pInput->pParamData, sizeof rec->param);
    const auto* config = static_cast<const AI_FRCNN_PROC_CONFIG*>(cfg.pConfigParam);
    rec->hostWordA = config->hostWordA;
    rec->hostWordB = config->hostWordB;
    rec->hostWordC = config->hostWordC;
    rec->state = pictured ? kStateQueued : kStateNoPicture;
    ai_queue_dataPush(&c.queues, &c.queues.vcaBufQueue, rec);
    return 0;
}

int ai_frcnn_setConfig(uint32_t chan, uint32_t type)
{
    if (!validChan(chan))
        return AI_FRCNN_ERR_PARAM;
    VcaSemLock process(g_chans[chan].muProcess);
    return type == 6 || type == 7 || type == 11 || type == 12 ? 0 : AI_FRCNN_ERR_CONFIG_TYPE;
}

int ai_frcnn_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (!validChan(chan))
        return AI_FRCNN_ERR_PARAM;
    VcaSemLock process(g_chans[chan].muProcess);
    switch (type) {
    case 2: {
        if (buf == nullptr || len < sizeof(AI_VCA_TYPE_INFO))
            return AI_FRCNN_ERR_PARAM;
        std::memset(buf, 0, len);
        auto* info = static_cast<AI_VCA_TYPE_INFO*>(buf);
        info->aiVcaTypeNum = 1;
        info->aiVcaType[0] = AI_VCA_PIC_FRCNN;
        return 0;
    }
    case 4: {
        if (buf == nullptr || len < sizeof(AI_VCA_PROC_PARAM))
            return AI_FRCNN_ERR_PARAM;
        auto* p = static_cast<AI_VCA_PROC_PARAM*>(buf);
        if (p->aiVcaType != AI_VCA_PIC_FRCNN)
            return AI_FRCNN_ERR_TYPE;
        p->analyzeDataType = 3;
        return 0;
    }
    case 6:
    case 10:
        return 0;
    default:
        return AI_FRCNN_ERR_CONFIG_TYPE;
    }
}

} // extern "C"
