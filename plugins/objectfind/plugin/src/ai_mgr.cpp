/* The plugin manager: the exported descriptor and function table, the two manager channels
 * that each wrap a detection channel, and the routing of frames to detection or to the shared
 * classification channel. Result delivery and serialisation live in ai_mgr_result.cpp. */
#include <cstring>
#include <memory>

#include "cls_channel.h"
#include "dsp_vca_frame_layout.h"
#include "dsputil_mem.h"
#include "dsputil_sem_lock.h"
#include "dsputil_snapshot.h"
#include "dsputil_sys.h"
#include "frcnn_channel.h"
#include "kit_channels.h"
#include "kit_plugin_table.h"
#include "mgr_state.h"
#include "objectfind_config.h"
#include "vezlog.h"

namespace {

// Keeps a fixed set of channel records behind a C function table and steers each frame by its
// configuration block: bFrcnnCls 0 leads to the record's own detection channel, another value to
// one classification channel that the records share. Init comes first, since the entries that work
// on models or channels test g_mgrCom and refuse without it. Loading the models opens the
// classification channel, and create opens a detection channel. Both kinds report to
// ai_mgr_callBack, so results return on one path. Nested locks are taken in the order muGetData,
// muProcess, muDelivery, muVglOutMem.
const char kSource[] = "ai_mgr.c";
// Both limits are told to the host through getProcParam; the send path in this file does not
// compare a frame with them.
constexpr uint32_t kMaxSupportWidth = 4096;
constexpr uint32_t kMaxSupportHeight = 2160;

// Passed to takeChannel and releaseChannel, where a channel record changes hands. What is inside a
// record is guarded by that record's own locks.
DSP_VCA_SEM_IDX g_module;

// Fills an empty buffer slot and returns 0, or leaves the slot empty and returns -1. The caller
// holds the lock that guards the slot.
int32_t allocBuffer(MgrBuffer& b, uint32_t size, uint32_t alignment, const char* name)
{
    // A buffer already there is kept without a look at its size, which works because each slot is
    // requested with one fixed size.
    if (b.pVir != nullptr)
        return 0;
    // The reset on failure matters: destroy frees whatever has a non-null pVir, so a half-written
    // slot must not remain.
    if (DspVcaAllocMem(&b.pPhy, &b.pVir, size, alignment, 1, name) != 0) {
        b = MgrBuffer{};
        return -1;
    }
    // addJpeg compares this size with the picture before it writes: an 800 x 480 copy needs 800 *
    // 480 * 3 / 2 = 576000 bytes.
    b.size = size;
    return 0;
}

// Must pass before g_mgrChans is indexed: it proves both that the records exist and that the
// number is in range. A number out of range is refused without a log line.
bool validConfigChan(uint32_t chan)
{
    if (g_mgrCom == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mgr is not init.");
        return false;
    }
    return chan < AI_MGR_CHANNELS;
}

// The host's record is both question and answer: aiVcaType is read, the other fields touched here
// are written in place. A longer buffer than the record is accepted, a shorter one is refused
// untouched.
int getProcParam(void* buf, uint32_t len)
{
    auto* p = static_cast<AI_VCA_PROC_PARAM*>(buf);
    if (p == nullptr || len < sizeof(AI_VCA_PROC_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pAiVcaProcParam->vcaFps %d", 0);
        return AI_FRCNN_ERR_PARAM;
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pAiVcaProcParam->vcaFps %d %d %d", static_cast<int>(p->aiVcaType),
           static_cast<int>(p->analyzeDataType), static_cast<int>(p->vcaFps));
    // For another type the limits and flags are still filled in, analyzeDataType keeps the host's
    // value, and the call ends with AI_FRCNN_ERR_TYPE.
    const bool ours = p->aiVcaType == AI_VCA_PIC_FRCNN;
    if (ours)
        p->analyzeDataType = AI_ANALYZE_VIDEO_PIC;
    p->maxSupportWidth = kMaxSupportWidth;
    p->maxSupportHeight = kMaxSupportHeight;
    p->vcaFps = 0;
    p->bNoNeedBlackSide = 1;
    p->bNoNeedEqualRation = 1;
    p->reserved46 = 0;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "pAiVcaProcParam->vcaFps %d", static_cast<int>(p->vcaFps));
    return ours ? 0 : AI_FRCNN_ERR_TYPE;
}

// Packs the frame, its parameters and its configuration into one request for the shared
// classification channel. The request is freed on return, so the receiver must copy what it needs
// and not keep the pointer. Returns -1 when no classification channel is open.
int sendClassification(MgrChannel& m, uint32_t chan, const DSP_VCA_PROC_BUF& frame, const AI_INPUT_DATA_PARAM& param,
                       const AI_FRCNN_PROC_CONFIG& config)
{
    auto req = std::make_unique<AI_CLS_DATA>();
    std::memset(static_cast<void*>(req.get()), 0, sizeof *req);
    req->width = frame.width;
    req->height = frame.height;
    req->stride = frame.stride;
    /* The frame's code, and its layout word where the code alone does not tell it. */
    req->pixelFormat = frame.pixelFormat;
    // The layout word has no field of its own: it travels at a fixed offset inside the request's
    // result area, which the memset above has cleared.
    const uint32_t layout = dsp_vca_frameLayout(&frame);
    std::memcpy(req->result + AI_CLS_REQUEST_LAYOUT, &layout, sizeof layout);
    // Plane addresses are copied, not pixels, so the request still points into the host's frame.
    for (int i = 0; i < 3; ++i) {
        req->planesVir[i] = frame.pDataVir[i];
        req->planesPhy[i] = frame.pDataPhy[i];
    }
    // The length is taken from the request's array, so config.rect must be at least as large.
    std::memcpy(req->rect, config.rect, sizeof req->rect);
    req->dateTime = frame.dateTime;
    req->ddrId = frame.ddrId;
    req->valid = 1;
    // Several manager channels feed the one classification channel; this number tells whose
    // request it is.
    req->mgrChan = chan;
    req->param = param;
    req->config = config;
    (void)m;
    // Signed, because -1 stands for no channel: it is set by init and by unload, and replaced once
    // a model load has opened the channel.
    const int32_t clsChan = g_mgrCom->clsChan;
    if (clsChan < 0)
        return -1;
    const int rc = ai_frcnn_cls_sendData(static_cast<uint32_t>(clsChan), req.get());
    if (rc != 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_smd_sendData error 0x%x", static_cast<unsigned>(rc));
    return rc;
}

} // namespace

// Doubles as the "initialised" mark: it stays null until the records and their locks exist, and
// the other entries test it before they touch g_mgrChans.
MgrComCtrl* g_mgrCom = nullptr;
MgrChannel* g_mgrChans = nullptr;

extern "C" {

// The host starts here: the descriptor carries ai_frcnn_getFuc, which hands out the remaining
// entries.
AI_VCA_PLUGIN_DESC aiVcaPlugDesc =
    plugin_kit::makeDescriptor("aiVcaFrcnn", AI_FRCNN_LIB_TYPE, ai_frcnn_getFuc, "AI FRCNN");

int ai_frcnn_getFuc(AI_VCA_PLUGIN_FUNC* pFunc)
{
    if (pFunc == nullptr)
        return AI_FRCNN_ERR_PARAM;
    // The list is positional, so its order has to stay that of the table plugin_kit fills;
    // swapping two entries of the same signature would still compile.
    plugin_kit::fillFunctionTable(*pFunc,
                                  {ai_mgr_init, ai_mgr_deInit, ai_mgr_loadModel, ai_mgr_unLoadModel, ai_mgr_create,
                                   ai_mgr_destroy, ai_mgr_sendData, ai_mgr_setConfig, ai_mgr_getConfig});
    return 0;
}

// Builds the records and locks through local pointers and publishes them afterwards, so an entry
// that tests g_mgrCom does not meet a record without its locks. The detection and classification
// modules are started last.
int ai_mgr_init(void)
{
    // A repeated call finds the records and leaves them, with any open channels, as they are.
    if (g_mgrChans != nullptr)
        return 0;
    auto* com = plugin_kit::allocRecordArray<MgrComCtrl>(1, "ai_frcnn_com_ctrl");
    if (com == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Alloc pAiMgrComCtrl error 0x%x.", static_cast<unsigned>(-1));
        return -1;
    }
    com->count = AI_MGR_CHANNELS;
    // The value ai_mgr_loadModel looks for when it decides whether to open the classification
    // channel.
    com->clsChan = -1;
    auto* chans = plugin_kit::allocRecordArray<MgrChannel>(AI_MGR_CHANNELS, "ai_mgr_ctrl");
    if (chans == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "Alloc pAiMgrCtrl error 0x%x.", static_cast<unsigned>(-1));
        return -1;
    }
    if (DspVcaSemCreate(&g_module, 1) != 0)
        return AI_FRCNN_ERR_MUTEX;
    for (uint32_t i = 0; i < AI_MGR_CHANNELS; ++i) {
        MgrChannel& m = chans[i];
        // Destroy compares with this marker before it closes a detection channel, so a record has
        // to carry it from the start.
        m.frcnnChan = kNoFrcnnChan;
        if (!plugin_kit::createLocks({{&m.muProcess, "SemCreate muProcess error"},
                                      {&m.muGetData, "SemCreate muGetData error"},
                                      {&m.muVcaSeralize, "SemCreate muVcaSeralize error"},
                                      {&m.muVglOutMem, "SemCreate muVcaSeralize error"},
                                      {&m.muDelivery, "SemCreate muDelivery error"}},
                                     kSource))
            return -1;
    }
    g_mgrCom = com;
    g_mgrChans = chans;
    if (int rc = ai_frcnn_init(AI_MGR_CHANNELS); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_smdLib_init error 0x%x.", static_cast<unsigned>(rc));
        return rc;
    }
    // One channel is asked for here, against AI_MGR_CHANNELS for detection, because the manager
    // channels share it.
    if (int rc = ai_frcnn_cls_init(1); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_cls_init error 0x%x.", static_cast<unsigned>(rc));
        return rc;
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_init successful 0x%x.", 0u);
    return 0;
}

int ai_mgr_deInit(void)
{
    return 0;
}

// Loads the detector, then the classifier, then opens the classification channel if none is open.
// A failure at any of the three steps goes through ai_mgr_unLoadModel and returns the code of the
// step that failed.
int ai_mgr_loadModel(AI_MODEL_PARAM* pModel)
{
    if (pModel == nullptr || pModel->pVcaModelParam == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaModelParam param error");
        return AI_FRCNN_ERR_PARAM;
    }
    if (g_mgrCom == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mgr is not init.");
        return -1;
    }
    int rc = ai_frcnn_loadModel(pModel);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_loadModel error 0x%x.", static_cast<unsigned>(rc));
        // Works for a partial load too: unload skips the classification channel when clsChan is
        // negative, and keeps the detector while detection channels are open.
        ai_mgr_unLoadModel(pModel);
        return rc;
    }
    rc = ai_frcnn_cls_loadModel(pModel);
    if (rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_cls_loadModel error 0x%x.", static_cast<unsigned>(rc));
        ai_mgr_unLoadModel(pModel);
        return rc;
    }
    // A second load while the channel is open keeps that channel and its number.
    if (g_mgrCom->clsChan == -1) {
        AI_FRCNN_CLS_CREATE_PARAM param{};
        param.callback = ai_mgr_callBack;
        // The selector is the leading bytes of the host's model block, so that block must hold at
        // least sizeof slotSelector bytes.
        std::memcpy(&param.slotSelector, pModel->pVcaModelParam, sizeof param.slotSelector);
        uint32_t clsChan = 0;
        rc = ai_frcnn_cls_create(&clsChan, &param);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_cls_create failed 0x%x", static_cast<unsigned>(rc));
            ai_mgr_unLoadModel(pModel);
            return rc;
        }
        // Stored only after the create succeeded, so sendClassification does not send to a channel
        // that failed to open.
        g_mgrCom->clsChan = static_cast<int32_t>(clsChan);
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_mgr_loadModel ok %d.", static_cast<int>(g_mgrCom->clsChan));
    return 0;
}

// Closes the classification channel before freeing the model it works with. Also serves as the
// rollback of ai_mgr_loadModel.
int ai_mgr_unLoadModel(AI_MODEL_PARAM* pModel)
{
    if (pModel == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return AI_FRCNN_ERR_PARAM;
    }
    if (g_mgrCom == nullptr)
        return -1;
    if (g_mgrCom->clsChan >= 0)
        ai_frcnn_cls_destroy(static_cast<uint32_t>(g_mgrCom->clsChan));
    // From here sendClassification answers -1, and the next load opens a new channel.
    g_mgrCom->clsChan = -1;
    ai_frcnn_cls_unLoadModel(pModel);
    /* Detection channels hold instances made from the detector model: never free it under them. */
    if (ai_frcnn_openCount() != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "detection channels open: the detector model is kept");
        // Still reported as success, although the detector stays loaded; a later unload with no
        // detection channel open frees it.
        return 0;
    }
    ai_frcnn_unLoadModel(pModel);
    return 0;
}

// Takes a free record and equips it step by step: detection channel, user data, JPEG handle,
// buffers, callback. Each step runs only while rc is 0, so the first failure skips the rest and
// its code is returned after the rollback.
int ai_mgr_create(uint32_t* pChan, AI_VCA_CREATE_PARAM* pCreate)
{
    if (g_mgrCom == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mgr is not init.");
        return -1;
    }
    if (pChan == nullptr || pCreate == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "param %p %p error.", static_cast<void*>(pChan),
               static_cast<void*>(pCreate));
        return -1;
    }
    // A return equal to AI_MGR_CHANNELS, one past the last index, means that no record is free.
    const uint32_t chan = plugin_kit::takeChannel(g_module, g_mgrChans, AI_MGR_CHANNELS);
    if (chan == AI_MGR_CHANNELS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_mgr_queChan failed");
        return -1;
    }
    MgrChannel& m = g_mgrChans[chan];
    int rc = 0;
    {
        // Same order as in ai_mgr_destroy; reversing it in one of them could leave two callers
        // waiting for each other.
        VcaSemLock getData(m.muGetData);
        VcaSemLock process(m.muProcess);
        // A copy, so the host's parameters stay unchanged while the detection channel gets the
        // manager's callback. The host's own callback is kept in m.callback and called from
        // ai_mgr_callBack.
        AI_VCA_CREATE_PARAM copy = *pCreate;
        copy.pFuncCallBack = ai_mgr_callBack;
        m.frcnnChan = kNoFrcnnChan; /* set only by a create that succeeds */
        rc = ai_frcnn_create(chan, &m.frcnnChan, &copy);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan %d ai_iad_open failed 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
        }
        // The copy is made outside muDelivery and only the finished value is stored under it,
        // because ai_mgr_callBack reads m.user while holding that lock.
        plugin_kit::UserData user{};
        if (rc == 0 &&
            plugin_kit::copyUserData(user, pCreate->pUserData, pCreate->userDataLen, "vcaCallBackUser") != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_mgr_create alloc %d userData mem error",
                   static_cast<int>(pCreate->userDataLen));
            rc = AI_FRCNN_ERR_MEM_ALLOC;
        }
        if (rc == 0) {
            VcaSemLock delivery(m.muDelivery);
            m.user = user;
        }
        if (rc == 0) {
            rc = ai_util_initJpgSnap(&m.jpgHandle);
            if (rc != 0)
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaInitJpgSnap failed");
        }
        if (rc == 0) {
            // ai_mgr_callBack tests and fills these buffers under the same lock. resultBuf holds
            // the result record with the JPEG right behind it; jpegSrc takes the picture to be
            // encoded.
            VcaSemLock out(m.muVglOutMem);
            if (allocBuffer(m.resultBuf, AI_FRCNN_RESULT_BUF_BYTES, 128, "aiVglOutMem") != 0 ||
                allocBuffer(m.jpegSrc, AI_FRCNN_PICTURE_BYTES, 128, "aiVglOutMem") != 0) {
                AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaVglChan %d DspVcaAllocMem error:0x%x", static_cast<int>(chan),
                       static_cast<unsigned>(AI_FRCNN_ERR_MEM_ALLOC));
                rc = AI_FRCNN_ERR_MEM_ALLOC;
            }
        }
        if (rc == 0) {
            // The callback is set last: until then ai_mgr_callBack finds it null and delivers
            // nothing from a half-built channel. The host's channel number is likewise written
            // only on success.
            VcaSemLock delivery(m.muDelivery);
            m.bOpen = 1;
            m.callback = pCreate->pFuncCallBack;
            *pChan = chan;
        }
    }
    // Outside the block on purpose: destroy takes muGetData and muProcess itself, so they must be
    // released first.
    if (rc != 0)
        ai_mgr_destroy(chan);
    return rc;
}

// Closes an open channel and also undoes a create that stopped halfway, which is why each resource
// is tested before it is released.
int ai_mgr_destroy(uint32_t chan)
{
    if (g_mgrCom == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mgr is not init.");
        return -1;
    }
    if (chan >= AI_MGR_CHANNELS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaMgrChan %d error.", static_cast<int>(chan));
        return -1;
    }
    MgrChannel& m = g_mgrChans[chan];
    {
        // Waits for an input or configuration call in progress and keeps new ones out while the
        // channel is taken down.
        VcaSemLock getData(m.muGetData);
        VcaSemLock process(m.muProcess);
        /* The detection channel goes first: its task finishes the frame in hand, whose result
         * still reaches the host with the user data, and the frames queued behind it are
         * dropped. A classification result of this channel on the shared task is waited for
         * under muDelivery, so it sees the callback and the user data both or neither. */
        if (m.frcnnChan != kNoFrcnnChan)
            ai_frcnn_destroy(m.frcnnChan);
        m.frcnnChan = kNoFrcnnChan;
        // Taken only after ai_frcnn_destroy: the last detection result needs muDelivery inside
        // ai_mgr_callBack, so holding it earlier would leave the task and this call waiting for
        // each other.
        VcaSemLock delivery(m.muDelivery);
        VcaSemLock out(m.muVglOutMem);
        m.callback = nullptr;
        m.bOpen = 0;
        plugin_kit::releaseUserData(m.user);
        if (m.jpgHandle != nullptr) {
            ai_util_deInitJpgSnap(&m.jpgHandle);
            m.jpgHandle = nullptr;
        }
    }
    {
        // A block of its own, after muVglOutMem was released: ai_mgr_serialise takes muVcaSeralize
        // first and muVglOutMem second, and nesting them the other way round here could deadlock.
        VcaSemLock serial(m.muVcaSeralize);
        if (m.serialBuf.pVir != nullptr)
            DspVcaFreeMem(m.serialBuf.pPhy, m.serialBuf.pVir);
        // An empty slot makes the next ai_mgr_serialise on this record allocate again.
        m.serialBuf = MgrBuffer{};
    }
    {
        // A late result either finishes with the buffers before they go or finds resultBuf empty
        // and returns.
        VcaSemLock out(m.muVglOutMem);
        for (MgrBuffer* b : {&m.resultBuf, &m.jpegSrc}) {
            if (b->pVir != nullptr)
                DspVcaFreeMem(b->pPhy, b->pVir);
            *b = MgrBuffer{};
        }
    }
    /* Given back last: a create that takes the record meanwhile would keep the buffers freed
     * above. */
    if (!plugin_kit::releaseChannel(g_module, m))
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "aiVcaMgrChan %d not enable", static_cast<int>(chan));
    return 0;
}

// Checks the input, supplies zero parameters where the host gave none, and routes the frame.
// muGetData is held throughout, so inputs of one channel go one at a time.
int ai_mgr_sendData(uint32_t chan, AI_VCA_INPUT_DATA_INFO* pInput)
{
    if (g_mgrCom == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mgr is not init.");
        return AI_FRCNN_ERR_PARAM;
    }
    if (chan >= AI_MGR_CHANNELS)
        return AI_FRCNN_ERR_PARAM;
    MgrChannel& m = g_mgrChans[chan];
    /* Held by an input that waits for a free record: a result function does not wait for it. */
    VcaSemLock getData(m.muGetData, VcaSemWait::NotFromHostCallback);
    // Reached when a result function sends while another input holds the lock; the frame is not
    // taken.
    if (!getData.locked())
        return AI_FRCNN_ERR_NO_BUFFER;
    // The length must match exactly, and it is tested even when pParamData is null.
    if (pInput == nullptr || pInput->pInputData == nullptr || pInput->paramDataLen != sizeof(AI_INPUT_DATA_PARAM)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mgr %d pInputData %p pParamData %p paramSize %d.", static_cast<int>(chan),
               pInput != nullptr ? static_cast<void*>(pInput->pInputData) : nullptr,
               pInput != nullptr ? static_cast<void*>(pInput->pParamData) : nullptr,
               pInput != nullptr ? static_cast<int>(pInput->paramDataLen) : 0);
        return AI_FRCNN_ERR_PARAM;
    }
    /* A decoded stream frame comes without a parameter record: it is analysed as if an all-zero
     * record with an all-zero configuration block came with it. */
    AI_INPUT_DATA_PARAM zeroParam{};
    // Lives on this stack like zeroParam, so the receiver may use the two only until this call
    // returns.
    AI_FRCNN_PROC_CONFIG zeroConfig{};
    // A shallow copy: pParamData can be redirected below without changing the host's own record.
    AI_VCA_INPUT_DATA_INFO input = *pInput;
    if (pInput->pParamData != nullptr) {
        // Only the first configuration entry is checked and used.
        const AI_VCA_CONFIG_PARAM& cfg = pInput->pParamData->aiVcaParam[0];
        if (cfg.pConfigParam == nullptr || cfg.configParamLen != sizeof(AI_FRCNN_PROC_CONFIG)) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "mgr %d pConfigParam %p configParamLen %d.", static_cast<int>(chan),
                   cfg.pConfigParam, static_cast<int>(cfg.configParamLen));
            return AI_FRCNN_ERR_PARAM;
        }
    } else {
        zeroParam.aiVcaParam[0].pConfigParam = &zeroConfig;
        zeroParam.aiVcaParam[0].configParamLen = sizeof zeroConfig;
        input.pParamData = &zeroParam;
    }
    const auto& config = *static_cast<const AI_FRCNN_PROC_CONFIG*>(input.pParamData->aiVcaParam[0].pConfigParam);
    const DSP_VCA_PROC_BUF& frame = *input.pInputData;
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "bFrcnnCls:%d aiVcaType:%d , wh[%d, %d], %d/%d/%d %d:%d:%d.%d, dataLen %d",
           static_cast<int>(config.bFrcnnCls), static_cast<int>(input.pParamData->aiVcaType[0]),
           static_cast<int>(frame.width), static_cast<int>(frame.height), frame.dateTime.year, frame.dateTime.month,
           frame.dateTime.day, frame.dateTime.hour, frame.dateTime.minute, frame.dateTime.second,
           frame.dateTime.milliSecond, static_cast<int>(frame.dataLen));
    // The zero block has bFrcnnCls 0, so a frame without parameters ends up here, in detection.
    if (config.bFrcnnCls == 0) {
        const int rc = ai_frcnn_sendData(m.frcnnChan, &input);
        if (rc != 0)
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_frcnn_sendData error 0x%x", static_cast<unsigned>(rc));
        return rc;
    }
    return sendClassification(m, chan, frame, *input.pParamData, config);
}

// Answers from the type alone: an accepted type gives 0, another one AI_FRCNN_ERR_CONFIG_TYPE. The
// payload is not read.
int ai_mgr_setConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    (void)buf;
    (void)len;
    if (!validConfigChan(chan))
        return AI_FRCNN_ERR_PARAM;
    /* Held by a destroy that waits for the result in hand: a result function does not wait. */
    VcaSemLock process(g_mgrChans[chan].muProcess, VcaSemWait::NotFromHostCallback);
    if (!process.locked())
        return AI_FRCNN_ERR_BUSY;
    if (objectfind_acceptsSetConfig(type))
        return 0;
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "configType is not support.");
    return AI_FRCNN_ERR_CONFIG_TYPE;
}

// Serialising is answered before any lock is taken here; the other types run under muProcess,
// which keeps them apart from create and destroy.
int ai_mgr_getConfig(uint32_t chan, uint32_t type, void* buf, uint32_t len)
{
    if (!validConfigChan(chan))
        return AI_FRCNN_ERR_PARAM;
    /* Without muProcess: the host serialises the result in hand from its callback, also while
     * a destroy that holds muProcess waits for that result. */
    if (type == AI_GET_CONFIG_SERIALIZ_RESULT_DATA)
        return ai_mgr_serialise(chan, static_cast<AI_SERIAL_RESULT_PARAM*>(buf), len);
    VcaSemLock process(g_mgrChans[chan].muProcess, VcaSemWait::NotFromHostCallback);
    // Happens only to a call from a result function while the lock is held elsewhere; waiting
    // could block the very result a destroy is waiting for.
    if (!process.locked())
        return AI_FRCNN_ERR_BUSY;
    switch (type) {
    case AI_GET_LIBRARY_SUPPORT_VCA_TYPE:
        return objectfind_listTypes(buf, len);
    case AI_GET_CONFIG_VCA_PROC_PARAM:
        return getProcParam(buf, len);
    case AI_GET_CONFIG_VCA_ALGORITHM_PARM:
    case AI_GET_CONFIG_VCA_SUB_PARAM:
    case AI_GET_CONFIG_LIBRARY_INFO:
        return 0;
    default:
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "configType 0x%x error.", static_cast<unsigned>(type));
        return AI_FRCNN_ERR_CONFIG_TYPE;
    }
}

} // extern "C"
