// The link manager's entry points for the host process: set-up of a connect type, and the
// connection channels whose creation, destruction and result sending go to the plugin.
#include <cstring>

#include "ai_connect_internal.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "vezlog.h"

using namespace hostlink;

namespace {

// Guards each index into aiConnectPluginInfo. Type 0 passes here, whereas prepareQuery refuses it.
bool isTableType(uint32_t connectType)
{
    return connectType < kTypeSlots;
}

// Does not check the index: callers must have passed connectType through isTableType or
// prepareQuery first.
const AI_CONNECT_PLUGIN_FUNC& functionsOf(uint32_t connectType)
{
    return aiConnectPluginInfo[connectType].aiPluginFunc;
}

// Takes the lowest free channel; its number, or -1 when all are in use.
int ai_connect_queChan()
{
    // Testing and setting bUsed must happen under one lock, or two callers could take the same
    // channel. The lock object lets go on either return.
    VcaSemLock lock(semQueConnectChan);
    for (int chan = 0; chan < static_cast<int>(AI_CONNECT_CHAN_MAX); ++chan) {
        if (pConnectCtrl[chan].bUsed == 0) {
            pConnectCtrl[chan].bUsed = 1;
            return chan;
        }
    }
    return -1;
}

// Relies on the caller for a valid channel number and an existing pConnectCtrl. Giving back a
// channel that is already free changes nothing and only logs a warning.
void ai_connect_deQueChan(unsigned int connectChan)
{
    VcaSemLock lock(semQueConnectChan);
    if (pConnectCtrl[connectChan].bUsed != 0)
        pConnectCtrl[connectChan].bUsed = 0;
    else
        AI_LOG_FN(VEZLOG_LEVEL_WARN, kSource, "connectChan %d not enable", connectChan);
}

// Closes the plugin channel of a connection channel with the given type's plugin and frees it.
void releaseChannel(unsigned int connectChan, PFUNC_AI_CONNECT_PLUGIN_DESTROY destroy)
{
    AI_CONNECT_CTRL& ctrl = pConnectCtrl[connectChan];
    {
        // Waits for a send in progress on this channel, so that the plugin handle is not destroyed
        // while the plugin still uses it.
        VcaSemLock lock(ctrl.semSendData);
        // The handle is null when Create failed before setting one or the channel was released
        // earlier; the plugin is then not called.
        if (destroy != nullptr && ctrl.pHandle != nullptr)
            destroy(ctrl.pHandle);
        ctrl.pHandle = nullptr;
        ctrl.devId = 0;
        ctrl.moduleId = 0;
        ctrl.connectType = 0;
    }
    // Comes last: once bUsed is 0 another caller may take the channel, and clearing the fields
    // after that would wipe the new owner's data. By now semSendData is released, so the two locks
    // are not held together here.
    ai_connect_deQueChan(connectChan);
}

// Checks shared by the status and share-memory queries: 0 when the type is set up.
int32_t prepareQuery(uint32_t connectType)
{
    if (connectType < 1 || connectType >= kTypeSlots) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param connectType :%d error", static_cast<int>(connectType));
        return kErrParam;
    }
    // Sets the type up on demand, so a status or share-memory query may come before
    // ai_connect_init.
    return ai_connect_setupType(connectType);
}

} // namespace

// Sets the type up, then calls the plugin's own init with the command table and the host's two
// callbacks. Run it before ai_connect_create, which uses the plugin's functions and pConnectCtrl
// but sets up neither. A failure code from the set-up or from the plugin goes back to the caller
// unchanged.
extern "C" int ai_connect_init(AI_CONNECT_INIT_PARAM* pInitParam)
{
    if (pInitParam == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "AI_init param error");
        return kFailed;
    }
    const uint32_t connectType = pInitParam->connectType;
    if (!isTableType(connectType)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param connectType :%d error", static_cast<int>(connectType));
        return kErrParam;
    }
    const int32_t ret = ai_connect_setupType(connectType);
    if (ret != 0)
        return ret;

    AI_CONNECT_PLUGIN_INIT_PARAM initParam{};
    // The plugin receives a pointer to the shared table, not a copy of it.
    initParam.pTransCmdDetail = aiCmdDetail;
    initParam.pFuncAiInputData = pInitParam->pFuncAiInputData;
    initParam.pFuncAiUnpackModel = pInitParam->pFuncAiUnpackModel;
    const PFUNC_AI_CONNECT_PLUGIN_INIT init = functionsOf(connectType).pFuncAiPluginInit;
    if (init == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "connectType %d pFuncAiPluginInit error", static_cast<int>(connectType));
        return kFailed;
    }
    const int32_t initRet = init(&initParam);
    if (initRet != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginInit failed:0x%x", static_cast<unsigned>(initRet));
        return initRet;
    }
    return 0;
}

// Reserves a channel, lets the plugin open its side into ctrl.pHandle and records the device,
// module and type. *pConnectChan is written only on success; if the plugin refuses, the channel is
// released again and the plugin's code returned.
extern "C" int ai_connect_create(unsigned int* pConnectChan, AI_CONNECT_CREATE_PARAM* pCreateParam)
{
    if (pConnectChan == nullptr || pCreateParam == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrParam;
    }
    const uint32_t connectType = pCreateParam->connectType;
    if (!isTableType(connectType)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param connectType :%d error", static_cast<int>(connectType));
        return kErrParam;
    }
    const AI_CONNECT_PLUGIN_FUNC& functions = functionsOf(connectType);
    if (functions.pFuncAiPluginCreate == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginCreate null");
        return kFailed;
    }
    if (pConnectCtrl == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pConnectCtrl null");
        return kFailed;
    }
    // Done after the checks above, so that their early returns have no channel to give back.
    const int chan = ai_connect_queChan();
    if (chan < 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_connect_queChan error");
        return kFailed;
    }
    AI_CONNECT_CTRL& ctrl = pConnectCtrl[chan];
    int32_t ret;
    {
        VcaSemLock lock(ctrl.semSendData);
        ret = functions.pFuncAiPluginCreate(pCreateParam, &ctrl.pHandle);
        if (ret == 0) {
            // Recorded only after the plugin accepted. The later calls get just a channel number
            // and find the plugin through connectType.
            ctrl.devId = pCreateParam->devId;
            ctrl.moduleId = pCreateParam->moduleId;
            ctrl.connectType = connectType;
            *pConnectChan = static_cast<unsigned int>(chan);
            return 0;
        }
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginCreate error");
    }
    // Stands outside the block because releaseChannel takes semSendData itself. It gets the
    // destroy function so that a handle set by a failed Create is closed too.
    releaseChannel(static_cast<unsigned int>(chan), functions.pFuncAiPluginDestroy);
    return ret;
}

// Closes the plugin's side and frees the channel for the next ai_connect_create. If the type has
// no destroy function, it returns kFailed and leaves the channel as it is.
extern "C" int ai_connect_destroy(unsigned int connectChan)
{
    if (connectChan >= AI_CONNECT_CHAN_MAX) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrParam;
    }
    if (pConnectCtrl == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pConnectCtrl null");
        return kFailed;
    }
    // Read before the release, which resets connectType to 0.
    const uint32_t connectType = pConnectCtrl[connectChan].connectType;
    const PFUNC_AI_CONNECT_PLUGIN_DESTROY destroy =
        isTableType(connectType) ? functionsOf(connectType).pFuncAiPluginDestroy : nullptr;
    if (destroy == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginDestroy null");
        return kFailed;
    }
    releaseChannel(connectChan, destroy);
    return 0;
}

// Hands pInfo to the plugin that opened the channel and returns its code unchanged. waitMs goes to
// the plugin alone: time spent waiting for the channel's lock comes on top of it.
extern "C" int ai_connect_sendData(unsigned int connectChan, AI_CONNECT_INPUT_DATA_INFO* pInfo, unsigned int waitMs)
{
    if (connectChan >= AI_CONNECT_CHAN_MAX || pInfo == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrParam;
    }
    if (pConnectCtrl == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pConnectCtrl null");
        return kFailed;
    }
    AI_CONNECT_CTRL& ctrl = pConnectCtrl[connectChan];
    const uint32_t connectType = ctrl.connectType;
    const PFUNC_AI_CONNECT_PLUGIN_SEND_DATA send =
        isTableType(connectType) ? functionsOf(connectType).pFuncAiPluginSendData : nullptr;
    if (send == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginSendData null");
        return kFailed;
    }
    // Held until the return, so sends on one channel run one after another; the lock belongs to
    // the channel, not to the whole table.
    VcaSemLock lock(ctrl.semSendData);
    const int32_t ret = send(ctrl.pHandle, pInfo, waitMs);
    if (ret != 0)
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginSendData ret:0x%x", static_cast<unsigned>(ret));
    return ret;
}

// Answers per connect type, so no channel is needed. The type is checked and set up first, then
// the plugin's function fills the answer; the first failure on that path ends the call with its
// code.
extern "C" int ai_connect_getStatusMem(AI_CONNECT_STATUS_INPUT* pIn, AI_CONNECT_STATUS_OUTPUT* pOut)
{
    if (pIn == nullptr || pOut == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrParam;
    }
    const int32_t ready = prepareQuery(pIn->connectType);
    if (ready != 0)
        return ready;
    const PFUNC_AI_CONNECT_PLUGIN_GET_STATUS_MEM get = functionsOf(pIn->connectType).pFuncAiPluginGetStatusMem;
    if (get == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginGetStatus null");
        return kFailed;
    }
    const int32_t ret = get(pIn, pOut);
    if (ret != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginGetStatus error:0x%x", static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}

// Follows the same path as ai_connect_getStatusMem, but with one structure: it brings the connect
// type and is then passed whole to the plugin.
extern "C" int ai_connect_getShareMemInfo(AI_CONNECT_SHARE_MEM_INFO* pInfo)
{
    if (pInfo == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrParam;
    }
    const int32_t ready = prepareQuery(pInfo->connectType);
    if (ready != 0)
        return ready;
    // Looked up after prepareQuery, since the set-up is what loads the plugin's function table.
    const PFUNC_AI_CONNECT_PLUGIN_GET_SHARE_MEM get = functionsOf(pInfo->connectType).pFuncAiPluginGetShareMem;
    if (get == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginGetShareMem null");
        return kFailed;
    }
    const int32_t ret = get(pInfo);
    if (ret != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncAiPluginGetShareMem error:0x%x", static_cast<unsigned>(ret));
        return ret;
    }
    return 0;
}
