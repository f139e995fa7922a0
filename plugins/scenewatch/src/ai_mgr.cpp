/* The plugin manager's entries: the descriptor and function table, Init and DeInit, model
 * loading by analysis type, and the opening and closing of manager channels. Frames come in
 * through ai_mgr_input.cpp, move along the chains of ai_mgr_chain.cpp and ai_mgr_callback.cpp. */
#include <cstring>

#include "ai_mgr_modules.h"
#include "ai_mgr_state.h"
#include "ai_vca_mgr.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "kit_plugin_table.h"
#include "vezlog.h"

// Brings up the manager's channel array and opens and closes channels on it. AiVcaMgrInit prepares
// the channel records and runs the modules' Init; AiVcaMgrCreate then takes a free channel, stores
// its settings, opens the modules for its analysis type and allocates picture memory for video.
// AiVcaMgrDestroy undoes that and is also Create's way out after a failure, so it must cope with a
// half-built channel. Locks are taken in the order muData, muConfig, muDeliver, with muSerial or
// muSelect innermost. Model loading works from a table and touches no channel.
const char kAiMgrSource[] = "ai_mgr";

AI_VCA_MGR_CTRL* g_aiVcaMgrCtrl = nullptr;

namespace {

constexpr uint16_t kDefaultAlgWord = 50;

bool g_initialised = false;
DSP_VCA_SEM_IDX g_allocLock;

/* One step of model loading: the module and the log text of its failure. */
struct ModelStep {
    uint32_t code;
    const char* failText;
};

// load and unload are separate lists, and neither can be derived from the other:
// AI_VCA_PED_OFG_FSA_VIDEO has no load step yet names two modules to unload. Code 0 fills unused
// places.
struct TypeModels {
    uint32_t aiVcaType;
    ModelStep load[2];
    uint32_t unload[2];
};

/* Models by analysis type (0: no step). */
constexpr TypeModels kTypeModels[] = {
    {AI_VCA_PED_CLS_VIDEO,
     {{AI_VCA_MODULE_FRCNN, "AiVcaFrcnnLoadModel error"}, {AI_VCA_MODULE_CLS, "AiVcaClsLoadModel error"}},
     {AI_VCA_MODULE_FRCNN, AI_VCA_MODULE_CLS}},
    {AI_VCA_PED_OFG_FSA_VIDEO, {{0, nullptr}, {0, nullptr}}, {AI_VCA_MODULE_FRCNN, AI_VCA_MODULE_CLS}},
    {AI_VCA_PED_CLS_PIC,
     {{AI_VCA_MODULE_CLS_PIC, "AiVcaClsPicLoadModel error"}, {0, nullptr}},
     {AI_VCA_MODULE_CLS_PIC, 0}},
    {AI_VCA_PED_CLS_OFG_FSA_PIC,
     {{AI_VCA_MODULE_OFG, "AiVcaOfgLoadModel error"}, {AI_VCA_MODULE_FSA, "AiVcaFsaLoadModel error"}},
     {AI_VCA_MODULE_CLS_PIC, AI_VCA_MODULE_OFG}},
};

const TypeModels* modelsOf(uint32_t aiVcaType)
{
    for (const TypeModels& t : kTypeModels)
        if (t.aiVcaType == aiVcaType)
            return &t;
    return nullptr;
}

/* Init order of the modules and the text logged when one fails. */
struct InitStep {
    uint32_t code;
    // Just the front of the message: Init appends the error code, whereas ModelStep holds the
    // whole text.
    const char* failText;
};
constexpr InitStep kInitSteps[] = {
    {AI_VCA_MODULE_FRCNN, "AiVcaFrcnnInit"}, {AI_VCA_MODULE_HMS_PED, "AiVcaHmsPedInit"},
    {AI_VCA_MODULE_CLS, "AiVcaClsInit"},     {AI_VCA_MODULE_CLS_PIC, "AiVcaClsPicInit"},
    {AI_VCA_MODULE_OFG, "AiVcaOfgInit"},     {AI_VCA_MODULE_FSA, "AiVcaFsaInit"},
};

// Puts the queue nodes on their free queues by their address inside m, so the record has to stay
// where it is. The queues are initialised before the first push.
int32_t initChannel(AI_VCA_MGR_CTRL& m, uint32_t chan)
{
    for (AI_QUEUE_SET* set : {&m.frameQueue, &m.pedOutQueue, &m.clsPicQueue}) {
        const int32_t rc = ai_queue_init(set);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "Chan %d ai_queue_init error 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
            return AI_VCA_MGR_ERR_QUEUE_INIT;
        }
    }
    for (AI_VCA_MGR_FRAME& f : m.frame)
        ai_queue_dataPush(&m.frameQueue, &m.frameQueue.freeQueue, &f);
    for (uint32_t i = 0; i < AI_VCA_MGR_RESULT_COPIES; ++i) {
        ai_queue_dataPush(&m.pedOutQueue, &m.pedOutQueue.freeQueue, &m.pedOut[i]);
        ai_queue_dataPush(&m.clsPicQueue, &m.clsPicQueue.freeQueue, &m.clsPicOut[i]);
    }
    if (!plugin_kit::createLocks({{&m.muConfig, "SemCreate muConfig error"},
                                  {&m.muData, "SemCreate muData error"},
                                  {&m.muSerial, "SemCreate muSerial error"},
                                  {&m.muSelect, "SemCreate muSelect error"},
                                  {&m.muDeliver, "SemCreate muDeliver error"}},
                                 kAiMgrSource))
        return AI_VCA_MGR_ERR_SEM;
    for (int32_t& c : m.algorithmChan)
        c = -1;
    return 0;
}

/* The frame node buffers of a video channel; -1 after freeing what was taken. */
int32_t allocFrames(AI_VCA_MGR_CTRL& m)
{
    for (uint32_t i = 0; i < AI_VCA_MGR_FRAMES; ++i) {
        AI_VCA_MGR_BUF& b = m.frameBuf[i];
        if (DspVcaAllocMem(&b.pPhy, &b.pVir, AI_VCA_MGR_FRAME_BYTES, 32, 1, "MgrQueueBufMem") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "DspVcaAllocMem frcnnBufMem failed");
            // Buffers 0 to i - 1 are the ones held: a failure at i = 2 frees 0 and 1. The clearing
            // afterwards matters because Create then calls Destroy, whose freeFrames would free a
            // buffer with a non-null pVir a second time.
            for (uint32_t k = 0; k < i; ++k)
                DspVcaFreeMem(m.frameBuf[k].pPhy, m.frameBuf[k].pVir);
            for (uint32_t k = 0; k < AI_VCA_MGR_FRAMES; ++k) {
                m.frameBuf[k] = AI_VCA_MGR_BUF{};
                std::memset(static_cast<void*>(&m.frame[k]), 0, sizeof m.frame[k]);
            }
            return -1;
        }
        b.size = AI_VCA_MGR_FRAME_BYTES;
        DSP_VCA_PROC_BUF& f = m.frame[i].frame;
        auto* vir = static_cast<uint8_t*>(b.pVir);
        auto* phy = static_cast<uint8_t*>(b.pPhy);
        /* Luma, then the interleaved chroma plane (U first) of an 800x480 picture; each frame
         * copy places the chroma behind the luma of its own size. */
        f.pDataVir[0] = vir;
        // At one byte a pixel the luma of 800x480 takes 384,000 bytes, so U starts at byte 384,000
        // and V one byte later, and samples of the same kind lie 2 bytes apart.
        f.pDataVir[1] = vir + AI_VCA_MGR_FRAME_LUMA_BYTES;
        f.pDataVir[2] = vir + AI_VCA_MGR_FRAME_LUMA_BYTES + 1;
        f.pDataPhy[0] = phy;
        f.pDataPhy[1] = phy + AI_VCA_MGR_FRAME_LUMA_BYTES;
        f.pDataPhy[2] = phy + AI_VCA_MGR_FRAME_LUMA_BYTES + 1;
    }
    return 0;
}

// Works on a channel of any type: without frame memory pVir is null and nothing is freed. The
// frame records are cleared too, because their plane pointers lead into the released buffers.
void freeFrames(AI_VCA_MGR_CTRL& m)
{
    for (uint32_t i = 0; i < AI_VCA_MGR_FRAMES; ++i) {
        if (m.frameBuf[i].pVir != nullptr)
            DspVcaFreeMem(m.frameBuf[i].pPhy, m.frameBuf[i].pVir);
        m.frameBuf[i] = AI_VCA_MGR_BUF{};
        std::memset(static_cast<void*>(&m.frame[i]), 0, sizeof m.frame[i]);
    }
}

/* The type-20 picture block: slot k belongs to result copy k. */
int32_t allocPictureBlock(AI_VCA_MGR_CTRL& m)
{
    AI_VCA_MGR_BUF& b = m.picBlock;
    if (DspVcaAllocMem(&b.pPhy, &b.pVir, AI_VCA_MGR_SLOT_BYTES * AI_VCA_MGR_RESULT_COPIES, 32, 1, "MgrQueueBufMem") !=
        0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "DspVcaAllocMem frcnnBufMem failed");
        b = AI_VCA_MGR_BUF{};
        return AI_VCA_MGR_ERR_MEM;
    }
    b.size = AI_VCA_MGR_SLOT_BYTES * AI_VCA_MGR_RESULT_COPIES;
    // One allocation serves the copies: copy 0 starts at the base, copy 1 at
    // AI_VCA_MGR_SLOT_BYTES, and the index packet and positions sit at fixed offsets inside the
    // slot. What goes back to DspVcaFreeMem is the base, not a slot address.
    for (uint32_t k = 0; k < AI_VCA_MGR_RESULT_COPIES; ++k) {
        uint8_t* slot = static_cast<uint8_t*>(b.pVir) + k * AI_VCA_MGR_SLOT_BYTES;
        m.pedOut[k].pPicData = slot;
        m.pedOut[k].pIndexPacket = slot + AI_VCA_MGR_SLOT_INDEX_OFFSET;
        m.pedOut[k].pPosInfo = slot + AI_VCA_MGR_SLOT_POS_OFFSET;
    }
    return 0;
}

void freePictureBlock(AI_VCA_MGR_CTRL& m)
{
    if (m.picBlock.pVir != nullptr)
        DspVcaFreeMem(m.picBlock.pPhy, m.picBlock.pVir);
    m.picBlock = AI_VCA_MGR_BUF{};
    for (AI_VCA_PED_OUT_INFO& copy : m.pedOut) {
        copy.pPicData = nullptr;
        copy.pIndexPacket = nullptr;
        copy.pPosInfo = nullptr;
    }
}

bool isVideo(uint32_t aiVcaType)
{
    return aiVcaType == AI_VCA_PED_CLS_VIDEO || aiVcaType == AI_VCA_PED_OFG_FSA_VIDEO;
}

/* Step 4 of Create: the configuration block of the channel's type. */
void keepCreateBlock(AI_VCA_MGR_CTRL& m, const AI_VCA_CREATE_PARAM& cp)
{
    const bool whole = cp.pConfigParam != nullptr;
    switch (cp.aiVcaType) {
    case AI_VCA_PED_CLS_VIDEO:
    case AI_VCA_PED_OFG_FSA_VIDEO:
        // A block that is too short is treated like a missing one, without an error.
        // AI_VCA_PED_CLS_VIDEO then gets the defaults, while AI_VCA_PED_OFG_FSA_VIDEO keeps what
        // the record holds, which is zeros after an earlier forgetSettings.
        if (whole && cp.configParamLen >= sizeof(AI_VCA_PED_ALG_PARAM)) {
            std::memcpy(&m.algParam, cp.pConfigParam, sizeof m.algParam);
        } else if (cp.aiVcaType == AI_VCA_PED_CLS_VIDEO) {
            m.algParam.word0 = kDefaultAlgWord;
            m.algParam.analyzeType = 0;
        }
        break;
    case AI_VCA_PED_CLS_OFG_FSA_PIC:
        if (whole && cp.configParamLen >= sizeof(AI_VCA_FSA_PLUGIN_PARAM))
            std::memcpy(&m.fsa.fsaParam, cp.pConfigParam, sizeof m.fsa.fsaParam);
        break;
    default:
        break;
    }
}

/* What a user of the channel gave it or left in it: the last detections (a skipped frame
 * carries them on), the create block, the library selection and the wait. The next user starts
 * as the first one did. */
void forgetSettings(AI_VCA_MGR_CTRL& m)
{
    std::memset(&m.detResult, 0, sizeof m.detResult);
    std::memset(&m.algParam, 0, sizeof m.algParam);
    {
        // Destroy gets here with muData, muConfig and muDeliver held, so code holding muSelect
        // must not go on to take one of those, or the two could wait for each other.
        VcaSemLock select(m.muSelect);
        std::memset(&m.fsa, 0, sizeof m.fsa);
    }
    m.waitBufTime.set(0);
    m.aiVcaType = 0;
}

} // namespace

extern "C" {

AI_VCA_PLUGIN_DESC aiVcaPlugDesc =
    plugin_kit::makeDescriptor("aiVcaPedVideo", AI_VCA_SCENE_LIB_TYPE, AiVcaMgrGetFunc, "AI PED VIDEO");

int AiVcaMgrGetFunc(AI_VCA_PLUGIN_FUNC* pFunc)
{
    if (pFunc == nullptr)
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    plugin_kit::fillFunctionTable(*pFunc,
                                  {AiVcaMgrInit, AiVcaMgrDeInit, AiVcaMgrLoadModel, AiVcaMgrUnLoadModel, AiVcaMgrCreate,
                                   AiVcaMgrDestroy, AiVcaMgrSendData, AiVcaMgrSetConfig, AiVcaMgrGetConfig});
    return 0;
}

// Works in two stages with separate marks: g_aiVcaMgrCtrl for the channel array, g_initialised for
// the modules. If a module fails, a later call keeps the array and starts again from the first
// module in kInitSteps.
int AiVcaMgrInit(void)
{
    if (g_initialised)
        return 0;
    if (g_aiVcaMgrCtrl == nullptr) {
        auto* ctrl = plugin_kit::allocRecordArray<AI_VCA_MGR_CTRL>(AI_VCA_MGR_CHANNELS, "pAiVcaMgrCtrl");
        if (ctrl == nullptr) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "pAiVcaMgrCtrl Mem error");
            return static_cast<int>(AI_VCA_MGR_ERR_MEM);
        }
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "pAiVcaMgrCtrl %p", static_cast<void*>(ctrl));
        for (uint32_t chan = 0; chan < AI_VCA_MGR_CHANNELS; ++chan)
            if (int32_t rc = initChannel(ctrl[chan], chan); rc != 0)
                return static_cast<int>(rc);
        if (DspVcaSemCreate(&g_allocLock, 1) != 0)
            return static_cast<int>(AI_VCA_MGR_ERR_SEM);
        // Published last, so that code testing the pointer does not find channels without their
        // queues or locks.
        g_aiVcaMgrCtrl = ctrl;
    }
    for (const InitStep& step : kInitSteps) {
        const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(step.code);
        if (row == nullptr || row->Init == nullptr)
            continue;
        if (const int rc = row->Init(); rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "%s error:0x%x", step.failText, static_cast<unsigned>(rc));
            return rc;
        }
    }
    g_initialised = true;
    return 0;
}

int AiVcaMgrDeInit(void)
{
    for (uint32_t code = AI_VCA_MODULE_FRCNN; code <= AI_VCA_MODULE_OFG; ++code) {
        const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
        if (row != nullptr && row->DeInit != nullptr)
            row->DeInit();
    }
    return 0;
}

// Fails on a null pModel alone: an unknown type returns 0 and the modules' own results are
// dropped. AiVcaMgrLoadModel can therefore clean up through it and still return its own error
// code.
int AiVcaMgrUnLoadModel(AI_MODEL_PARAM* pModel)
{
    if (pModel == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error");
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    const TypeModels* models = modelsOf(pModel->aiVcaType);
    if (models == nullptr)
        return 0;
    for (uint32_t code : models->unload) {
        const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
        if (code != 0 && row != nullptr && row->UnLoadModel != nullptr)
            row->UnLoadModel(pModel);
    }
    return 0;
}

// Runs the type's steps in order and stops at the first failure. If AI_VCA_MODULE_CLS fails for
// AI_VCA_PED_CLS_VIDEO, the unload list covers it and AI_VCA_MODULE_FRCNN; the same list is used
// when the first step fails, so UnLoadModel may reach a module that loaded nothing.
int AiVcaMgrLoadModel(AI_MODEL_PARAM* pModel)
{
    if (pModel == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error");
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    const TypeModels* models = modelsOf(pModel->aiVcaType);
    if (models == nullptr)
        return static_cast<int>(AI_VCA_MGR_ERR_TYPE);
    for (const ModelStep& step : models->load) {
        if (step.code == 0)
            continue;
        const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(step.code);
        const int rc = (row != nullptr && row->LoadModel != nullptr) ? row->LoadModel(pModel)
                                                                     : static_cast<int>(AI_VCA_ERR_NO_MODULE);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "%s", step.failText);
            AiVcaMgrUnLoadModel(pModel);
            return rc;
        }
    }
    return 0;
}

int AiVcaMgrCreate(uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreate)
{
    if (pChan == nullptr || pCreate == nullptr || !aiVcaMgrReady(0)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error");
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    if (pCreate->pFuncCallBack == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "pFuncCallBack error");
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    // takeChannel answers with the channel count when none is free. From here on the channel is
    // held, so a failure may no longer return directly but has to pass through AiVcaMgrDestroy.
    const uint32_t chan = plugin_kit::takeChannel(g_allocLock, g_aiVcaMgrCtrl, AI_VCA_MGR_CHANNELS);
    if (chan == AI_VCA_MGR_CHANNELS)
        return static_cast<int>(AI_VCA_MGR_ERR_NO_CHANNEL);
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    int32_t rc = 0;
    {
        VcaSemLock data(m.muData);
        VcaSemLock config(m.muConfig);
        keepCreateBlock(m, *pCreate);
        rc = AiVcaMgrGetProcOrder(chan, pCreate->aiVcaType);
        if (rc == 0)
            rc = AiVcaMgrOpenModules(chan);
        // m.aiVcaType is not assigned in this function or in keepCreateBlock; this allocation and
        // the next count on the calls above having set it.
        if (rc == 0 && isVideo(m.aiVcaType) && allocFrames(m) != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "chan %d aiVcaFrcnnAllocBuf failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(-1));
            rc = -1;
        }
        if (rc == 0 && m.aiVcaType == AI_VCA_PED_OFG_FSA_VIDEO)
            rc = allocPictureBlock(m);
        if (rc == 0) {
            // Under muDeliver the user data, the callback and bOpen change as one for whoever
            // delivers a result under that lock.
            VcaSemLock delivery(m.muDeliver);
            if (plugin_kit::copyUserData(m.user, pCreate->pUserData, pCreate->userDataLen, "vcaMgrUser") != 0) {
                rc = AI_VCA_MGR_ERR_MEM;
            } else {
                m.pFuncCallBack = pCreate->pFuncCallBack;
                // Destroy leaves this count alone, so it runs on from one user of the channel to
                // the next, within the mask.
                m.opening = (m.opening + 1) & AI_VCA_OPENINGS;
                m.bOpen = 1;
                *pChan = chan;
            }
        }
    }
    // Called after the block's locks are gone, because Destroy takes the same ones. *pChan has not
    // been written on this path.
    if (rc != 0)
        AiVcaMgrDestroy(chan);
    return static_cast<int>(rc);
}

// Serves an open channel and one that Create gave up halfway: memory that was never taken has a
// null pVir and is passed over.
int AiVcaMgrDestroy(uint32_t chan)
{
    if (!aiVcaMgrReady(chan)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "frcnnChan %d error.", static_cast<int>(chan));
        return static_cast<int>(AI_VCA_MGR_ERR_PARAM);
    }
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    {
        VcaSemLock data(m.muData);
        VcaSemLock config(m.muConfig);
        AiVcaMgrCloseModules(chan);
        /* A result of the channel on its way from a shared module's task is waited for. */
        VcaSemLock delivery(m.muDeliver);
        // Cleared while muDeliver is held, so a delivery that takes the lock later finds neither
        // the callback nor the data of the former user.
        m.pFuncCallBack = nullptr;
        plugin_kit::releaseUserData(m.user);
        freePictureBlock(m);
        AiVcaMgrDrainBusy(m);
        freeFrames(m);
        {
            VcaSemLock serial(m.muSerial);
            if (m.serialBuf.pVir != nullptr)
                DspVcaFreeMem(m.serialBuf.pPhy, m.serialBuf.pVir);
            m.serialBuf = AI_VCA_MGR_BUF{};
        }
        forgetSettings(m);
        m.bOpen = 0;
    }
    // Comes last and outside the channel's locks: once released, the channel can be taken by
    // another AiVcaMgrCreate at once, so nothing of the old user may remain by now.
    if (!plugin_kit::releaseChannel(g_allocLock, m))
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d not enable", static_cast<int>(chan));
    return 0;
}

} // extern "C"
