/* The module chains of the analysis types: building and opening a channel's chain, closing
 * it, and the two ways a result reaches the host (a result record or an error report). */
#include <cstring>

#include "ai_mgr_modules.h"
#include "ai_mgr_state.h"
#include "dsputil_sem_lock.h"
#include "kit_result.h"
#include "vezlog.h"

namespace {

// One analysis type: its modules in the order they are opened, and the size of the record the host
// receives. num counts the codes in use; the rest of the array stays 0.
struct Chain {
    uint32_t aiVcaType;
    uint32_t resultLen;
    uint32_t num;
    uint32_t codes[5];
};

// Neighbours matter when a row is changed: the detector expects tracking right behind it, the
// picture classifier expects the feature module and the feature module expects the comparison. In
// the video row the classifier sits between tracking and feature, which is why the tracking
// callback searches the whole chain for the feature link. resultLen must match the record the
// callbacks deliver for the type.
constexpr Chain kChains[] = {
    {AI_VCA_PED_CLS_VIDEO,
     sizeof(AI_VCA_PED_OUT_INFO),
     3,
     {AI_VCA_MODULE_FRCNN, AI_VCA_MODULE_HMS_PED, AI_VCA_MODULE_CLS}},
    {AI_VCA_PED_OFG_FSA_VIDEO,
     sizeof(AI_VCA_PED_FSA_OUT_INFO),
     5,
     {AI_VCA_MODULE_FRCNN, AI_VCA_MODULE_HMS_PED, AI_VCA_MODULE_CLS, AI_VCA_MODULE_OFG, AI_VCA_MODULE_FSA}},
    {AI_VCA_PED_CLS_PIC, sizeof(AI_VCA_CLS_PIC_OUT_INFO), 1, {AI_VCA_MODULE_CLS_PIC}},
    {AI_VCA_PED_CLS_OFG_FSA_PIC,
     sizeof(AI_VCA_CLS_FSA_PIC_OUT_INFO),
     3,
     {AI_VCA_MODULE_CLS_PIC, AI_VCA_MODULE_OFG, AI_VCA_MODULE_FSA}},
};

const Chain* chainOf(uint32_t aiVcaType)
{
    for (const Chain& c : kChains)
        if (c.aiVcaType == aiVcaType)
            return &c;
    return nullptr;
}

/* The manager channel numbers the modules' user data point at. */
const uint32_t kChannelNumbers[AI_VCA_MGR_CHANNELS] = {0, 1, 2, 3, 4, 5, 6, 7};

// Creates one link and stores its module channel through pModuleChan. The compare module takes a
// parameter block of its own; the others share one and differ in the callback they are given.
int32_t createModule(uint32_t chan, AI_VCA_MGR_CTRL& m, uint32_t code, uint32_t* pModuleChan)
{
    const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
    if (row == nullptr || row->Create == nullptr)
        return AI_VCA_ERR_NO_MODULE;
    // The modules keep this address for their callbacks, so it points into a static array and not
    // at a local. The const_cast only fits the parameter's type; the number must not be written. A
    // channel count above eight needs more entries, as missing ones would read 0.
    void* userData = const_cast<uint32_t*>(&kChannelNumbers[chan]);
    if (code == AI_VCA_MODULE_FSA) {
        AI_VCA_FSA_PLUGIN_PARAM p{};
        p.bFaceIdCheck = 0;
        p.maxLibIdLen = AI_VCA_FSA_ID_LEN;
        p.maxFaceIdLen = AI_VCA_FSA_ID_LEN;
        // One library is enough because AiVcaMgrOfgCallBack sends at most one per request. The id
        // lengths above likewise match the number of bytes it copies.
        p.maxLibNum = 1;
        p.maxModelNum = 1000;
        p.pFuncCallBack = AiVcaMgrFsaCallBack;
        p.pUserData = userData;
        p.userDataLen = sizeof(uint32_t);
        return row->Create(pModuleChan, &p);
    }
    AI_VCA_MODULE_CREATE_PARAM p{};
    p.aiVcaType = m.aiVcaType;
    p.pAlgParam = &m.algParam;
    p.pUserData = userData;
    p.userDataLen = sizeof(uint32_t);
    switch (code) {
    case AI_VCA_MODULE_FRCNN:
        p.callback.pBack = AiVcaMgrFrcnnCallBack;
        break;
    case AI_VCA_MODULE_HMS_PED:
        p.callback.pBack = AiVcaMgrHmsPedCallBack;
        // The tracker gets two ways back: its results through pBack and its requests to classify
        // an object through pClsRequest.
        p.pClsRequest = AiVcaMgrPedClsCallBack;
        break;
    case AI_VCA_MODULE_CLS:
        p.callback.pCls = AiVcaMgrClsCallBack;
        break;
    case AI_VCA_MODULE_CLS_PIC:
        p.callback.pPic = AiVcaMgrClsPicCallBack;
        break;
    case AI_VCA_MODULE_OFG:
        p.callback.pPic = AiVcaMgrOfgCallBack;
        break;
    default:
        // A code without a case stops before Create, so no module is opened without its callback.
        return AI_VCA_ERR_NO_MODULE;
    }
    return row->Create(pModuleChan, &p);
}

} // namespace

// Only writes the plan into the channel; AiVcaMgrOpenModules then opens what it lists, so this has
// to run first. An unknown type leaves the channel's previous type and chain as they were.
int32_t AiVcaMgrGetProcOrder(uint32_t chan, uint32_t aiVcaType)
{
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    const Chain* c = chainOf(aiVcaType);
    if (c == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d,AiVcaMgrGetProcOrder error", static_cast<int>(chan));
        return AI_VCA_MGR_ERR_TYPE;
    }
    m.aiVcaType = aiVcaType;
    m.algorithmNum = c->num;
    // The places behind the last link are cleared too, so a one-link chain set after a five-link
    // one does not keep four old codes.
    for (uint32_t i = 0; i < AI_VCA_MGR_CHAIN_MAX; ++i)
        m.algorithmType[i] = i < c->num ? c->codes[i] : 0u;
    return 0;
}

// Opens the links in chain order and stops at the first failure. The channel numbers must be -1 on
// entry, as AiVcaMgrCloseModules leaves them, because cleanup tells opened links from unopened
// ones by that value.
int32_t AiVcaMgrOpenModules(uint32_t chan)
{
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    for (uint32_t i = 0; i < m.algorithmNum; ++i) {
        uint32_t moduleChan = 0;
        const int32_t rc = createModule(chan, m, m.algorithmType[i], &moduleChan);
        if (rc != 0) {
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d  algorithmType %d error 0x%x",
                   static_cast<int>(chan), static_cast<int>(m.algorithmType[i]), static_cast<unsigned>(rc));
            AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d  open error 0x%x", static_cast<int>(chan),
                   static_cast<unsigned>(rc));
            // Undoes a partial opening. If the third link fails, the first two have channel
            // numbers and are handled by the close, while the third is still -1 and is skipped.
            AiVcaMgrCloseModules(chan);
            return rc;
        }
        m.algorithmChan[i] = static_cast<int32_t>(moduleChan);
    }
    AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan:%d  open success", static_cast<int>(chan));
    return 0;
}

// Walks all the places and not just algorithmNum, and marks each -1, so a second call finds
// nothing left to destroy.
void AiVcaMgrCloseModules(uint32_t chan)
{
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    for (uint32_t i = 0; i < AI_VCA_MGR_CHAIN_MAX; ++i) {
        const uint32_t code = m.algorithmType[i];
        /* The compare module's one channel stays open for the next chain that needs it. */
        if (m.algorithmChan[i] != -1 && code >= AI_VCA_MODULE_FRCNN && code <= AI_VCA_MODULE_OFG) {
            const AI_VCA_MODULE_FUNC* row = AiVcaMgrModule(code);
            if (row != nullptr && row->Destroy != nullptr)
                row->Destroy(static_cast<uint32_t>(m.algorithmChan[i]));
        }
        m.algorithmChan[i] = -1;
    }
    // With the count at 0 AiVcaMgrFindLink finds no link, so a callback arriving later cannot send
    // into a destroyed module.
    m.algorithmNum = 0;
}

// Searches the places after from for an open link and returns its place, or -1; pModuleChan is
// written only on success. Passing -1 starts at place 0. In the open five-link video chain the
// feature module is found at 3 from -1, and tracking at 1 from 0.
int32_t AiVcaMgrFindLink(const AI_VCA_MGR_CTRL& m, uint32_t code, int32_t from, uint32_t* pModuleChan)
{
    for (uint32_t i = static_cast<uint32_t>(from + 1); i < m.algorithmNum && i < AI_VCA_MGR_CHAIN_MAX; ++i)
        if (m.algorithmType[i] == code && m.algorithmChan[i] != -1) {
            if (pModuleChan != nullptr)
                *pModuleChan = static_cast<uint32_t>(m.algorithmChan[i]);
            return static_cast<int32_t>(i);
        }
    return -1;
}

uint32_t AiVcaMgrResultLen(uint32_t aiVcaType)
{
    const Chain* c = chainOf(aiVcaType);
    return c != nullptr ? c->resultLen : 0u;
}

namespace {

/* Called under muDeliver. */
bool inOpening(const AI_VCA_MGR_CTRL& m, uint32_t opening)
{
    // AI_VCA_MGR_ANY_OPENING passes even on a closed channel. Otherwise the number has to match:
    // when opening 4 is closed and the channel is reopened as 5, a late result of 4 is refused
    // although the channel is open.
    return opening == AI_VCA_MGR_ANY_OPENING || (m.bOpen != 0 && m.opening == opening);
}

void logLate(uint32_t chan, uint32_t opening)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d: a result of its opening %d, closed since, dropped",
           static_cast<int>(chan), static_cast<int>(opening));
}

} // namespace

bool AiVcaMgrInOpening(AI_VCA_MGR_CTRL& m, uint32_t opening)
{
    // The lock is released on return, so the answer can be out of date at once. It serves for
    // dropping work early; delivery repeats the test under its own hold of the lock.
    VcaSemLock delivery(m.muDeliver);
    return inOpening(m, opening);
}

void AiVcaMgrOutputResult(uint32_t chan, uint32_t retValue, void* pResult, AI_VCA_BUF_DATA* pVcaBufData,
                          uint32_t opening)
{
    if (!aiVcaMgrReady(chan) || pResult == nullptr || pVcaBufData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error pVcaResult:%p,pVcaBufData:%p", pResult,
               static_cast<void*>(pVcaBufData));
        return;
    }
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    // One hold of muDeliver covers both the opening check and the host call, so results and error
    // reports of a channel reach the host one at a time.
    VcaSemLock delivery(m.muDeliver);
    if (!inOpening(m, opening)) {
        logLate(chan, opening);
        return;
    }
    const uint32_t len = AiVcaMgrResultLen(m.aiVcaType);
    if (len == 0)
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "aiVcaMgrChan %d aiVcaType 0x%x error", static_cast<int>(chan),
               static_cast<unsigned>(m.aiVcaType));
    // Several callers pass a local as pResult, so the host has to copy whatever it wants to keep
    // before its callback returns.
    plugin_kit::deliver({m.pFuncCallBack, m.user},
                        {m.aiVcaType, static_cast<int32_t>(retValue), pResult, len, &pVcaBufData->inputParam});
}

// Passes the same gate as a result but delivers a null record of length 0. The status may be 0:
// the picture chain uses that to answer a picture that came without a selection.
void AiVcaMgrReportError(uint32_t chan, uint32_t retValue, AI_VCA_BUF_DATA* pVcaBufData, uint32_t opening)
{
    if (!aiVcaMgrReady(chan) || pVcaBufData == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kAiMgrSource, "param error pVcaBufData:%p", static_cast<void*>(pVcaBufData));
        return;
    }
    AI_VCA_MGR_CTRL& m = g_aiVcaMgrCtrl[chan];
    VcaSemLock delivery(m.muDeliver);
    if (!inOpening(m, opening)) {
        logLate(chan, opening);
        return;
    }
    plugin_kit::deliver({m.pFuncCallBack, m.user},
                        {m.aiVcaType, static_cast<int32_t>(retValue), nullptr, 0, &pVcaBufData->inputParam});
}

void AiVcaMgrReturnFrame(AI_VCA_BUF_DATA* pVcaBufData)
{
    // A buffer without a return queue or node has nothing to give back. Both fields are cleared
    // below, so a second call on the same buffer does nothing.
    if (pVcaBufData == nullptr || pVcaBufData->pRetQueue == nullptr || pVcaBufData->pRetNode == nullptr)
        return;
    auto* node = static_cast<AI_QUEUE_NODE*>(pVcaBufData->pRetNode);
    // The frame's own fields are cleared before the push, because once the node is in the queue
    // another task may already have taken it.
    if (auto* f = static_cast<AI_VCA_MGR_FRAME*>(node->data); f != nullptr) {
        f->pRetQueue = nullptr;
        f->pRetNode = nullptr;
    }
    ai_queue_push(static_cast<AI_QUEUE*>(pVcaBufData->pRetQueue), node);
    pVcaBufData->pRetQueue = nullptr;
    pVcaBufData->pRetNode = nullptr;
}

// Moves the waiting frames to the free queue and returns how many nodes are free afterwards.
int32_t AiVcaMgrDrainBusy(AI_VCA_MGR_CTRL& m)
{
    while (AI_QUEUE_NODE* node = ai_queue_pop(&m.frameQueue.vcaBufQueue)) {
        if (auto* f = static_cast<AI_VCA_MGR_FRAME*>(node->data); f != nullptr) {
            f->pRetQueue = nullptr;
            f->pRetNode = nullptr;
            // The old input parameters are wiped so that the frame's next use does not start with
            // those of a request that was never processed.
            std::memset(&f->inputParam, 0, sizeof f->inputParam);
        }
        ai_queue_push(&m.frameQueue.freeQueue, node);
    }
    return ai_queue_getNodeNum(&m.frameQueue.freeQueue);
}

std::optional<AI_VCA_FSA_LIB_SELECT> AiVcaMgrPictureSelect(const AI_INPUT_DATA_PARAM& param)
{
    AI_VCA_FSA_LIB_SELECT select{};
    const AI_VCA_CONFIG_PARAM& block = param.aiVcaParam[0];
    // A block too short to hold a mode counts as no selection, which the callers answer without a
    // record.
    if (block.pConfigParam == nullptr || block.configParamLen < sizeof select.mode)
        return std::nullopt;
    // Copies the shorter of block and structure. A short block leaves the fields it does not reach
    // at 0, and the bytes of a longer one past the structure are ignored.
    const uint32_t len = block.configParamLen < sizeof select ? block.configParamLen : sizeof select;
    std::memcpy(&select, block.pConfigParam, len);
    return select;
}
