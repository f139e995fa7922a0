// Scripted modules of the manager's table (see scripted_modules.h).
#include "scripted_modules.h"

#include <cstring>
#include <deque>

#include "ai_queue.h"

namespace scripted {

namespace {

// One row of entries per module code reads its return codes and outputs from a shared script and
// records there what it was asked. Create stores the caller's callback and user data in a channel
// slot; a send that gives a result calls that callback before it returns, so create has to come
// first. Frames sent to tracking wait in a list until the hold limit, a destroy or a reset gives
// them back. The script and that list have no lock of their own.
Script g_script;
// First word of each channel's user data, copied at create. Most callbacks hand out its address,
// so it must outlive the call.
uint32_t g_user[AI_VCA_MODULE_CODES][kChannels];
// Records of the frames tracking still keeps, oldest first; each names the queue and node its
// frame goes back through.
std::deque<AI_VCA_BUF_DATA> g_held;

Module& mod(uint32_t code)
{
    return g_script.module[code];
}

template <uint32_t Code>
int init()
{
    ++mod(Code).inits;
    return mod(Code).initRc;
}

template <uint32_t Code>
int deInit()
{
    return 0;
}

template <uint32_t Code>
int load(AI_MODEL_PARAM*)
{
    ++mod(Code).loads;
    return mod(Code).loadRc;
}

template <uint32_t Code>
int unload(AI_MODEL_PARAM*)
{
    ++mod(Code).unloads;
    return 0;
}

template <uint32_t Code>
int create(uint32_t* pChan, void* param)
{
    Module& m = mod(Code);
    ++m.creates;
    // Noted before createRc is looked at, so refused creates appear in the order too.
    g_script.createOrder.push_back(Code);
    if (m.createRc != 0)
        return m.createRc;
    // The compare module takes another parameter record and has a single channel: a second create
    // overwrites the first record and gets channel 0 again.
    if (Code == AI_VCA_MODULE_FSA) {
        m.fsaCreate = *static_cast<AI_VCA_FSA_PLUGIN_PARAM*>(param);
        std::memcpy(&g_user[Code][0], m.fsaCreate.pUserData, sizeof(uint32_t));
        m.used[0] = true;
        *pChan = 0;
        return 0;
    }
    for (uint32_t c = 0; c < kChannels; ++c)
        if (!m.used[c]) {
            m.used[c] = true;
            m.create[c] = *static_cast<AI_VCA_MODULE_CREATE_PARAM*>(param);
            // The copied record still points at the caller's parameters, so these are copied by
            // value to stay readable after create returns.
            m.algAtCreate[c] = *m.create[c].pAlgParam;
            std::memcpy(&g_user[Code][c], m.create[c].pUserData, sizeof(uint32_t));
            *pChan = c;
            return 0;
        }
    // Reached only with all eight channels in use; *pChan is then left as it was.
    return 0x23000005;
}

template <uint32_t Code>
int destroy(uint32_t chan)
{
    Module& m = mod(Code);
    ++m.destroys;
    if (chan < kChannels)
        m.used[chan] = false;
    // The kept frames are not sorted by channel, so destroying one tracking channel gives back
    // those of all.
    if (Code == AI_VCA_MODULE_HMS_PED)
        releaseFrames();
    return 0;
}

template <uint32_t Code>
int setConfig(uint32_t, uint32_t type, void*, uint32_t)
{
    mod(Code).setConfigTypes.push_back(type);
    return mod(Code).setConfigRc;
}

template <uint32_t Code>
int getConfig(uint32_t, uint32_t type, void*, uint32_t)
{
    mod(Code).getConfigTypes.push_back(type);
    return mod(Code).getConfigRc;
}

// Fills the record from the channel's create data and the script. It stores result and bufData as
// pointers, so both must live until the callback has returned.
AI_VCA_MODULE_BACK_INFO backInfo(uint32_t code, uint32_t chan, void* result, AI_VCA_BUF_DATA* bufData)
{
    AI_VCA_MODULE_BACK_INFO b{};
    b.aiVcaType = mod(code).create[chan].aiVcaType;
    b.callBackType = 1;
    b.retValue = mod(code).backRet;
    b.pResult = result;
    b.pVcaBufData = bufData;
    b.bufDataLen = sizeof(AI_VCA_BUF_DATA);
    b.pUserData = &g_user[code][chan];
    b.userDataLen = sizeof(uint32_t);
    return b;
}

int frcnnSend(uint32_t chan, void* param)
{
    Module& m = mod(AI_VCA_MODULE_FRCNN);
    ++m.sends;
    if (m.sendRc != 0)
        return m.sendRc;
    const auto& p = *static_cast<AI_VCA_FRCNN_SEND_PARAM*>(param);
    AI_VCA_BUF_DATA bufData{};
    bufData.pVcaProcBuf = p.pFrame;
    bufData.inputParam = *p.pInputParam;
    // The return queue and node travel on with the record, so the receiver of the result can pass
    // them to tracking.
    bufData.pRetQueue = p.pRetQueue;
    bufData.pRetNode = p.pRetNode;
    AI_VCA_MODULE_BACK_INFO b = backInfo(AI_VCA_MODULE_FRCNN, chan, &g_script.detOut, &bufData);
    b.bDetected = g_script.detected ? 1u : 0u;
    // Flipped after b took the value: starting from true, three frames report 1, 0, 1.
    if (g_script.alternate)
        g_script.detected = !g_script.detected;
    m.create[chan].callback.pBack(&b);
    return 0;
}

int pedSend(uint32_t chan, void* param)
{
    Module& m = mod(AI_VCA_MODULE_HMS_PED);
    ++m.sends;
    if (m.sendRc != 0)
        return m.sendRc;
    const auto& p = *static_cast<AI_VCA_PED_SEND_PARAM*>(param);
    g_script.detSeen.push_back(*p.pDetResult);
    g_held.push_back(*p.pVcaBufData);
    // With holdFrames 2 the third send makes three, and the oldest goes back. With 0 the frame
    // just sent goes back here, before the result callback; this happens even when no result
    // follows.
    while (g_held.size() > g_script.holdFrames) {
        AI_VCA_BUF_DATA& old = g_held.front();
        ai_queue_push(static_cast<AI_QUEUE*>(old.pRetQueue), static_cast<AI_QUEUE_NODE*>(old.pRetNode));
        g_held.pop_front();
    }
    if (!m.callBack)
        return 0;
    /* Tracking gives its frames back itself: the record it hands on names none. */
    AI_VCA_BUF_DATA frame = *p.pVcaBufData;
    frame.pRetQueue = frame.pRetNode = nullptr;
    AI_VCA_MODULE_BACK_INFO b = backInfo(AI_VCA_MODULE_HMS_PED, chan, &g_script.pedOut, &frame);
    m.create[chan].callback.pBack(&b);
    return 0;
}

int pedAnswer(uint32_t, AI_PED_CLS_ANSWER* a)
{
    g_script.answers.push_back(*a);
    return g_script.answerRc;
}

// Gives no result: the request is only recorded, even when sendRc refuses it.
int clsSend(uint32_t, void* param)
{
    Module& m = mod(AI_VCA_MODULE_CLS);
    ++m.sends;
    g_script.crops.push_back(*static_cast<AI_TARGET_CROP_INFO*>(param));
    return m.sendRc;
}

template <uint32_t Code>
int pictureSend(uint32_t chan, void* param)
{
    Module& m = mod(Code);
    ++m.sends;
    const auto& p = *static_cast<AI_VCA_PIC_SEND_PARAM*>(param);
    (Code == AI_VCA_MODULE_CLS_PIC ? g_script.picSends : g_script.featSends).push_back(p);
    if (m.sendRc != 0)
        return m.sendRc;
    if (!m.callBack)
        return 0;
    // Both nodes are filled, but only the one belonging to Code is handed on. Without a buffer
    // record its frame and input parameters stay zero.
    AI_VCA_OFG_NODE featNode{};
    AI_VCA_CLS_PIC_NODE picNode{};
    if (p.pVcaBufData != nullptr) {
        if (p.pVcaBufData->pVcaProcBuf != nullptr)
            featNode.frame = picNode.frame = *p.pVcaBufData->pVcaProcBuf;
        featNode.inputParam = picNode.inputParam = p.pVcaBufData->inputParam;
    }
    featNode.mgrChan = p.mgrChan;
    featNode.pExtra = p.pExtra;
    featNode.extraLen = p.extraLen;
    if (Code == AI_VCA_MODULE_CLS_PIC)
        m.create[chan].callback.pPic(1, m.backRet, &g_script.picOut, &picNode, &g_user[Code][chan]);
    else /* as the feature model does: the node, whose first word is the request's manager channel word */
        m.create[chan].callback.pPic(1, m.backRet, &g_script.featOut, &featNode, &featNode);
    return 0;
}

int fsaSend(uint32_t, void* param)
{
    Module& m = mod(AI_VCA_MODULE_FSA);
    ++m.sends;
    const auto& p = *static_cast<AI_VCA_FSA_SEND_PARAM*>(param);
    g_script.fsaSends.push_back(p);
    if (m.sendRc != 0)
        return m.sendRc;
    if (!m.callBack)
        return 0;
    AI_VCA_FSA_SEND_PARAM sendCopy = p;
    // The result names copies of the request and picture, not the caller's own. Only the first
    // AI_VCA_BUF_COPY_LEN bytes are taken; the rest stays zero.
    AI_VCA_BUF_DATA picCopy{};
    if (p.pPicData != nullptr)
        std::memcpy(&picCopy, p.pPicData, AI_VCA_BUF_COPY_LEN);
    AI_VCA_FSA_COMPARE_RESULT compare = g_script.compare;
    // The request's feature and library ids replace the scripted ones, so that the result matches
    // its request.
    compare.featId = p.featId;
    std::memcpy(compare.libId, p.libId, sizeof compare.libId);
    uint32_t requestNode[4] = {p.mgrChan, 0, 0, 0};
    AI_VCA_FSA_RESULT_INFO info{};
    info.callBackType = 1;
    info.retValue = m.backRet;
    info.pResult = &compare;
    info.pVcaBufData = &picCopy;
    info.resultLen = sizeof compare;
    info.pSendParam = &sendCopy;
    info.pUserData = requestNode;
    info.userDataLen = sizeof(uint32_t);
    m.fsaCreate.pFuncCallBack(&info);
    return 0;
}

template <uint32_t Code>
constexpr AI_VCA_MODULE_FUNC row(int (*send)(uint32_t, void*))
{
    return AI_VCA_MODULE_FUNC{init<Code>,
                              deInit<Code>,
                              load<Code>,
                              unload<Code>,
                              create<Code>,
                              destroy<Code>,
                              send,
                              setConfig<Code>,
                              getConfig<Code>,
                              Code == AI_VCA_MODULE_HMS_PED ? pedAnswer : nullptr};
}

// The position is the module code, as install() pairs them by index: rows must keep the order of
// the codes, and row 0 stays empty.
const AI_VCA_MODULE_FUNC kRows[AI_VCA_MODULE_CODES] = {
    {},
    row<AI_VCA_MODULE_FRCNN>(frcnnSend),
    row<AI_VCA_MODULE_HMS_PED>(pedSend),
    row<AI_VCA_MODULE_CLS>(clsSend),
    row<AI_VCA_MODULE_CLS_PIC>(pictureSend<AI_VCA_MODULE_CLS_PIC>),
    row<AI_VCA_MODULE_OFG>(pictureSend<AI_VCA_MODULE_OFG>),
    row<AI_VCA_MODULE_FSA>(fsaSend),
};

} // namespace

Script& script()
{
    return g_script;
}

void install()
{
    for (uint32_t code = 1; code < AI_VCA_MODULE_CODES; ++code)
        AiVcaMgrSetModule(code, &kRows[code]);
}

void reset()
{
    // Must run before the script is replaced, so that frames kept under the old holdFrames do not
    // linger into the next case.
    releaseFrames();
    Script fresh;
    for (uint32_t code = 0; code < AI_VCA_MODULE_CODES; ++code) {
        // Open channels still need their callbacks, so the slots and create records carry over, as
        // does the init count. Return codes, outputs and the other records start afresh.
        std::memcpy(fresh.module[code].used, g_script.module[code].used, sizeof fresh.module[code].used);
        std::memcpy(fresh.module[code].create, g_script.module[code].create, sizeof fresh.module[code].create);
        fresh.module[code].fsaCreate = g_script.module[code].fsaCreate;
        fresh.module[code].inits = g_script.module[code].inits;
    }
    g_script = fresh;
}

void releaseFrames()
{
    for (AI_VCA_BUF_DATA& old : g_held)
        ai_queue_push(static_cast<AI_QUEUE*>(old.pRetQueue), static_cast<AI_QUEUE_NODE*>(old.pRetNode));
    // Emptied so that a later destroy or reset does not push the same node twice.
    g_held.clear();
}

void setDetections(const std::vector<uint32_t>& counts)
{
    g_script.detOut = AI_VCA_FRCNN_FRAME_OUT{};
    // Each list owns a block of 80 targets, which bounds a count at 80. Counts {2, 1} give 160
    // targets: list 0 starts at 0 with confidences 900 and 901, list 1 at 80 with 900. Sized
    // before pointers are taken, since growing the vector later would leave them dangling.
    g_script.detTargets.assign(counts.size() * 80, VCA_TARGET{});
    g_script.detOut.listNum = static_cast<uint32_t>(counts.size());
    for (size_t l = 0; l < counts.size() && l < AI_VCA_DET_LISTS; ++l) {
        VCA_TARGET* targets = &g_script.detTargets[l * 80];
        for (uint32_t t = 0; t < counts[l]; ++t) {
            targets[t].id = t;
            targets[t].confidence = static_cast<int32_t>(900 + t);
        }
        g_script.detOut.list[l].count = counts[l];
        g_script.detOut.list[l].targets = targets;
    }
}

} // namespace scripted
