// The network connect plugin's descriptor and entry points: plugin channels, result frames
// sent on a channel's result connection, and the share buffer with the status memory.
#include <signal.h>

#include <cstring>

#include "ai_net_conn.h"
#include "ai_net_internal.h"
#include "dsputil_sem_lock.h"
#include "dsputil_sys.h"
#include "vezlog.h"
#include "vpr_net.h"

extern "C" {
// Exported under its plain C name. It is null until ai_net_init stores the host's function, and a
// repeated init replaces it.
__attribute__((visibility("default"))) PFUNC_AI_CONNECT_UNPACKMODEL pFuncNetUnpackModel = nullptr;
}

namespace ainet {

// The table of AI_NET_CHAN_MAX channels. Handles from ai_net_create point straight into it, so it
// must not move while a handle is in use.
AI_NET_DEV_MODULE_CHAN_CTRL* pNetCtrl = nullptr;
// Guards claiming and freeing of channels: bUsed in the table and its mirror in netDevSendInfo
// change together under it.
DSP_VCA_SEM_IDX semQueNetChan;
AI_TRANS_NET_DEV_SEND_INFO netDevSendInfo;
// Held by a command connection from reading a request body until its answer is sent.
DSP_VCA_SEM_IDX semCmdProc;
// Atomic because a repeated init may replace the table while command connections read it.
std::atomic<AI_TRANS_CMD_DETAIL*> pTransNetCmdDetail{nullptr};
DSP_VCA_MEM netFileMem;
// Describes the pieces of one allocation; the fields hold usable addresses once bNetShareBufInit
// is true.
AI_NET_DEV_MODULE_SHARE_BUF netShareBufInfo;
bool bNetShareBufInit = false;

namespace {

constexpr uint32_t kAlignment = 128;
constexpr uint32_t kMiB = 1u << 20;
constexpr uint32_t kMaxPriority = 3;
constexpr uint32_t kAcceptPriority = 80;
constexpr uint32_t kAcceptStack = 0x100000;
// Set as the last step of ai_net_init, so a call after a failed one goes through the full setup
// again.
bool g_initDone = false;

// Status records by the status type of GetStatusMem.
struct StatusRecord {
    uint32_t statusType;
    // Counted from the start of AI_DEBUG_STATUS_INFO, which is also the start of the status
    // memory.
    uint32_t offset;
    uint32_t size;
};
// Type 13 covers the whole structure; the other types select one member of it, so their ranges lie
// inside that of type 13.
constexpr StatusRecord kStatusRecords[] = {
    {12, offsetof(AI_DEBUG_STATUS_INFO, chipStatusInfo), sizeof(AI_TRANS_CHIP_STATUS_INFO)},
    {13, 0, sizeof(AI_DEBUG_STATUS_INFO)},
    {14, offsetof(AI_DEBUG_STATUS_INFO, memStatusInfo), sizeof(DSP_VCA_MEM_STATUS_INFO)},
    {15, offsetof(AI_DEBUG_STATUS_INFO, funcStatus), sizeof(DSP_VCA_FUNC_RUN_STATUS)},
    {16, offsetof(AI_DEBUG_STATUS_INFO, tskStatus), sizeof(DSP_VCA_TASK_STATUS)},
    {17, offsetof(AI_DEBUG_STATUS_INFO, vcaStatusInfo), sizeof(DSP_VCA_STATUS_INFO)},
};

// Describes a view into the share buffer. It owns nothing, and the caller must keep offset plus
// size within the allocation.
void describe(DSP_VCA_MEM_INFO* info, uint8_t* base, uint32_t offset, uint32_t size)
{
    info->pPhyAddr = base + offset;
    info->pVirAddr = base + offset;
    info->memSize = size;
}

int32_t ai_net_initShareBuf()
{
    // Init, getShareMem and getStatusMem all come through here, so whichever runs first allocates
    // and the others reuse the buffer.
    if (bNetShareBufInit)
        return 0;
    void* phys = nullptr;
    void* virt = nullptr;
    if (DspVcaAllocSyetemMem(&phys, &virt, kShareBufSize, kAlignment, 1, "ShareBuf") != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ShareBuf Mem error");
        return kFailed;
    }
    // Pieces that are not described below keep null addresses and size 0.
    std::memset(&netShareBufInfo, 0, sizeof netShareBufInfo);
    netShareBufInfo.baseMem.pPhyAddr = phys;
    netShareBufInfo.baseMem.pVirAddr = virt;
    netShareBufInfo.baseMem.memSize = kShareBufSize;
    auto* base = static_cast<uint8_t*>(virt);
    // The command head and data area start at offset 0, and the status memory follows at
    // kCmdBufSize; together they fill kShareBufSize exactly.
    describe(&netShareBufInfo.cmdBufMem, base, 0, kCmdBufSize);
    describe(&netShareBufInfo.statusMem, base, kCmdBufSize, sizeof(AI_DEBUG_STATUS_INFO));
    // Set after the descriptors are filled, because cmdShareBuf and debugStatus hand out their
    // addresses as soon as it is true.
    bNetShareBufInit = true;
    return 0;
}

int32_t ensureShareBuf()
{
    if (ai_net_initShareBuf() != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_initShareBuf error");
        return kFailed;
    }
    return 0;
}

// Fills the staged records of a result frame; the byte count of the records.
uint32_t ai_net_dataInputToTrans(const AI_INPUT_DATA_INFO& in, uint8_t* staging)
{
    // Clearing the first record makes an absent packet or media head read as zeros and leaves
    // bHaveDataParam at 0 on the early returns.
    std::memset(staging, 0, sizeof(AI_TRANS_DATA_INFO));
    auto* rec = reinterpret_cast<AI_TRANS_DATA_INFO*>(staging);
    // The parameter record lies directly behind the data record, so both can be sent as one run of
    // bytes.
    auto* param = reinterpret_cast<AI_TRANS_DATA_PARAM*>(staging + sizeof(AI_TRANS_DATA_INFO));
    if (const AI_INPUT_DATA_PACKET* p = in.pDataPacket) {
        AI_TRANS_DATA_PACKET& out = rec->dataPacket;
        out.dataFormat = p->dataFormat;
        out.dataLen = p->dataLen;
        out.width = p->width;
        out.height = p->height;
        out.stride = p->stride;
        out.frameNum = p->frameNum;
        out.timeStamp = p->timeStamp;
        out.frameType = p->frameType;
        out.dateTime = p->dateTime;
    }
    // Taken from the input itself, so it is set even when there is no packet.
    rec->dataPacket.dataType = in.dataType;
    if (in.pMediaHeadInfo != nullptr)
        std::memcpy(rec->mediaInfo, in.pMediaHeadInfo, sizeof rec->mediaInfo);
    const AI_INPUT_DATA_PARAM* p = in.pParam;
    // Without parameters the frame carries the data record alone, and the smaller return value
    // tells the sender so.
    if (p == nullptr)
        return sizeof(AI_TRANS_DATA_INFO);
    param->aiVcaTypeNum = p->aiVcaTypeNum;
    // The count is copied as given, but the record has room for one type and one configuration, so
    // the first of each is staged.
    param->aiVcaType = p->aiVcaType[0];
    if (p->aiVcaTypeNum != 0) {
        const AI_VCA_CONFIG_PARAM& config = p->aiVcaParam[0];
        // A configuration that does not fit drops the whole parameter record, whereas private data
        // that is too long is cut below and still sent.
        if (config.configParamLen > AI_TRANS_CONFIG_PARAM_MAX) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "config param len %d error", config.configParamLen);
            param->aiVcaTypeNum = 0;
            param->aiVcaType = 0;
            return sizeof(AI_TRANS_DATA_INFO);
        }
        if (config.pConfigParam != nullptr)
            std::memcpy(param->aiVcaParam.configParam, config.pConfigParam, config.configParamLen);
        // The length is 0 when no configuration was given, whatever the input claims, so it
        // matches what was copied.
        param->aiVcaParam.configParamLen = config.pConfigParam != nullptr ? config.configParamLen : 0;
        param->aiVcaParam.bufIdx = config.bufIdx;
    }
    param->bOrderExecute = p->bOrderExecute;
    uint32_t privLen = p->privDataLen;
    // Bounds the copy by the record's array; the clamped length is what the receiver is told.
    if (privLen > AI_TRANS_PRIV_DATA_MAX) {
        AI_LOG_FN(VEZLOG_LEVEL_WARN, kSource, "privDataLen %u clamped to %u", privLen, AI_TRANS_PRIV_DATA_MAX);
        privLen = AI_TRANS_PRIV_DATA_MAX;
    }
    param->privDataLen = privLen;
    std::memcpy(param->privData, p->privData, privLen);
    param->priority = p->priority;
    // Set once the parameter record is complete, and it goes with the larger return value: flag
    // and byte count must agree for the receiver to find the payload.
    rec->bHaveDataParam = 1;
    return kTransRecordsSize;
}

// Call with the channel's semSendData held, since it changes socketSendData. The -1 makes later
// sends fail early, and the status word records that the connection is gone.
void closeResultConnection(AI_NET_DEV_MODULE_CHAN_CTRL& ctrl)
{
    VPR_CloseSocket(ctrl.socketSendData);
    ctrl.socketSendData = -1;
    setChipWord(&AI_TRANS_CHIP_STATUS_INFO::bResetRecvThread, 1);
}

int32_t createChannels()
{
    void* phys = nullptr;
    void* virt = nullptr;
    if (DspVcaAllocSyetemMem(&phys, &virt, sizeof(AI_NET_DEV_MODULE_CHAN_CTRL) * AI_NET_CHAN_MAX, kAlignment, 1,
                             "pPcieDevCtrl") != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "AI_NET_DEV_CTRL Mem error");
        return kFailed;
    }
    auto* table = static_cast<AI_NET_DEV_MODULE_CHAN_CTRL*>(virt);
    // Zero marks each channel as unused and without staging memory. It is no valid "none" for the
    // socket, so ai_net_init sets that to -1.
    std::memset(static_cast<void*>(table), 0, sizeof(AI_NET_DEV_MODULE_CHAN_CTRL) * AI_NET_CHAN_MAX);
    pNetCtrl = table;
    return 0;
}

} // namespace

AI_TRANS_NET_CMD_SHARE_BUF* cmdShareBuf()
{
    return bNetShareBufInit ? static_cast<AI_TRANS_NET_CMD_SHARE_BUF*>(netShareBufInfo.cmdBufMem.pVirAddr) : nullptr;
}

AI_DEBUG_STATUS_INFO* debugStatus()
{
    return bNetShareBufInit ? static_cast<AI_DEBUG_STATUS_INFO*>(netShareBufInfo.statusMem.pVirAddr) : nullptr;
}

// Null as long as the share buffer does not exist, which setChipWord uses to skip the write.
AI_TRANS_CHIP_STATUS_INFO* chipStatus()
{
    AI_DEBUG_STATUS_INFO* status = debugStatus();
    return status != nullptr ? &status->chipStatusInfo : nullptr;
}

// The member pointer selects which word is written, as in
// setChipWord(&AI_TRANS_CHIP_STATUS_INFO::bootInfo, 1). Before the share buffer exists the call
// has no effect.
void setChipWord(uint32_t AI_TRANS_CHIP_STATUS_INFO::*word, uint32_t value)
{
    if (AI_TRANS_CHIP_STATUS_INFO* chip = chipStatus())
        chip->*word = value;
}

} // namespace ainet

using namespace ainet;

namespace {

int32_t ai_net_init(AI_CONNECT_PLUGIN_INIT_PARAM* p)
{
    // The command table is required on a repeated init too; without it nothing is changed.
    if (p == nullptr || p->pTransCmdDetail == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrPlugin;
    }
    if (g_initDone) {
        // Running already: take the new table and functions, keep channels and connections.
        pTransNetCmdDetail = p->pTransCmdDetail;
        pFuncNetUnpackModel = p->pFuncAiUnpackModel;
        for (uint32_t i = 0; i < AI_NET_CHAN_MAX; ++i)
            pNetCtrl[i].pFuncInputData = p->pFuncAiInputData;
        return 0;
    }
    // A table left from an earlier attempt that failed later on is kept.
    if (pNetCtrl == nullptr && createChannels() != 0)
        return kFailed;
    if (ensureShareBuf() != 0)
        return kFailed;
    std::memset(&netDevSendInfo, 0, sizeof netDevSendInfo);
    for (uint32_t i = 0; i < AI_NET_CHAN_MAX; ++i) {
        pNetCtrl[i].chanId = i;
        pNetCtrl[i].pFuncInputData = p->pFuncAiInputData;
        // 0 would be a valid descriptor; ai_net_sendData treats values below 0 as no connection.
        pNetCtrl[i].socketSendData = -1;
        if (DspVcaSemCreate(&pNetCtrl[i].semSendData, 1) != 0) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "semSendData create error");
            return kFailed;
        }
    }
    if (DspVcaSemCreate(&semQueNetChan, 1) != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "semQueNetChan create error");
        return kFailed;
    }
    if (DspVcaSemCreate(&semCmdProc, 1) != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "semCmdProc create error");
        return kFailed;
    }
    // Stored before the accept task starts, so the first command connection already finds the
    // table.
    pTransNetCmdDetail = p->pTransCmdDetail;
    pFuncNetUnpackModel = p->pFuncAiUnpackModel;
    ::signal(SIGPIPE, SIG_IGN);
    // Started last, when channels, semaphores, share buffer and command table are ready. SIGPIPE
    // is ignored by then, so sending to a peer that has closed returns an error instead of ending
    // the process.
    if (DspVcaThreadCreate(ai_net_tsk_service, kAcceptPriority, kAcceptStack, "ai_net_tsk_service", nullptr) != 0)
        return kFailed;
    g_initDone = true;
    return 0;
}

// Leaves everything in place: the accept task, channels and share buffer live on, and a later init
// takes the short path through g_initDone.
void ai_net_deInit() {}

// Claims the first free channel, gives it staging memory for the records of a result frame and
// returns the table entry as the handle. The result connection is not opened here; socketSendData
// stays as it is.
int32_t ai_net_create(AI_CONNECT_CREATE_PARAM* p, AI_CONNECT_HANDLE* ppHandle)
{
    if (p == nullptr || ppHandle == nullptr || pNetCtrl == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrPlugin;
    }
    // The mask is 0xFFFFF, so dataMemSize must be a whole number of MiB: 0x300000 and 0 pass,
    // 0x180000 is refused. Priorities run from 0 to 3.
    if ((p->dataMemSize & (kMiB - 1)) != 0 || p->priority > kMaxPriority) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pInputInfo devId:%d,moduleId:%d", p->devId, p->moduleId);
        return kErrPlugin;
    }
    int chan = -1;
    {
        // Test and claim happen under one lock, so two callers cannot take the same channel. The
        // scope ends before semSendData is taken.
        VcaSemLock lock(semQueNetChan);
        for (uint32_t i = 0; i < AI_NET_CHAN_MAX; ++i) {
            if (pNetCtrl[i].bUsed == 0) {
                pNetCtrl[i].bUsed = 1;
                netDevSendInfo.bUsed[i] = 1;
                chan = static_cast<int>(i);
                break;
            }
        }
    }
    // Reached when all AI_NET_CHAN_MAX channels are in use.
    if (chan < 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kFailed;
    }
    AI_NET_DEV_MODULE_CHAN_CTRL& ctrl = pNetCtrl[chan];
    VcaSemLock lock(ctrl.semSendData);
    if (ctrl.vcaTransMem.pVcaMemVirt == nullptr) {
        void* phys = nullptr;
        void* virt = nullptr;
        if (DspVcaAllocSyetemMem(&phys, &virt, kTransRecordsSize, kAlignment, 1, "vcaTransMem") != 0) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "vcaTransMem Mem error");
            // Undoes the claim, or the channel would stay taken without a handle. This nests
            // semQueNetChan inside semSendData; code that took them the other way round could
            // deadlock with it.
            VcaSemLock queue(semQueNetChan);
            ctrl.bUsed = 0;
            netDevSendInfo.bUsed[chan] = 0;
            return kFailed;
        }
        ctrl.vcaTransMem.pVcaMemVirt = static_cast<uint8_t*>(virt);
        ctrl.vcaTransMem.vcaMemPhy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(phys));
        ctrl.vcaTransMem.memSize = static_cast<int32_t>(kTransRecordsSize);
    }
    ctrl.priority = p->priority;
    *ppHandle = &ctrl;
    return 0;
}

void ai_net_deQueChan(AI_NET_DEV_MODULE_CHAN_CTRL& ctrl)
{
    // chanId is used as an index into netDevSendInfo.bUsed below, so it is checked first.
    if (ctrl.chanId >= AI_NET_CHAN_MAX) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return;
    }
    VcaSemLock lock(semQueNetChan);
    // Destroying a channel that is already free ends here with a warning and changes nothing.
    if (ctrl.bUsed == 0) {
        AI_LOG_FN(VEZLOG_LEVEL_WARN, kSource, "aiNetChan %d not enable", ctrl.chanId);
        return;
    }
    ctrl.bUsed = 0;
    netDevSendInfo.bUsed[ctrl.chanId] = 0;
}

// Frees the staging memory and gives the channel back. The result connection is left open and
// socketSendData unchanged.
void ai_net_destroy(AI_CONNECT_HANDLE handle)
{
    if (handle == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return;
    }
    auto& ctrl = *static_cast<AI_NET_DEV_MODULE_CHAN_CTRL*>(handle);
    {
        // Waits for a send in progress, which reads from the staging memory.
        VcaSemLock lock(ctrl.semSendData);
        if (ctrl.vcaTransMem.pVcaMemVirt != nullptr)
            DspVcaFreeSystemMem(ctrl.vcaTransMem.pVcaMemVirt, ctrl.vcaTransMem.pVcaMemVirt);
        // The null address makes a later ai_net_sendData on this handle return an error, and makes
        // the next create allocate afresh.
        ctrl.vcaTransMem = DSP_VCA_MEM{};
        ctrl.priority = 0;
    }
    // Given back last: if the channel were free earlier, another create could claim it while this
    // call was still releasing its staging memory.
    ai_net_deQueChan(ctrl);
}

// Sends one result frame as header, staged records and payload, in that order. The payload goes
// out straight from the caller's buffer, which must stay valid until the return.
int32_t ai_net_sendData(AI_CONNECT_HANDLE handle, AI_CONNECT_INPUT_DATA_INFO* info, uint32_t /*waitMs*/)
{
    if (handle == nullptr || info == nullptr || info->pDataInfo == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrLinkParam;
    }
    auto& ctrl = *static_cast<AI_NET_DEV_MODULE_CHAN_CTRL*>(handle);
    // Held for the whole frame, so frames from several threads do not mix on the connection and
    // the shared staging memory has one user at a time.
    VcaSemLock lock(ctrl.semSendData);
    if (ctrl.socketSendData < 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "socketSendData %d error ", ctrl.socketSendData);
        // Raises the same status word as closeResultConnection, so a missing connection shows up
        // in the status memory as well.
        setChipWord(&AI_TRANS_CHIP_STATUS_INFO::bResetRecvThread, 1);
        return kErrLinkParam;
    }
    if (ctrl.vcaTransMem.pVcaMemVirt == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrLinkParam;
    }
    const AI_INPUT_DATA_INFO& in = *info->pDataInfo;
    const uint32_t payloadLen = in.pDataPacket != nullptr ? in.pDataPacket->dataLen : 0;
    const void* payload = in.pDataPacket != nullptr ? in.pDataPacket->pDataVir[0] : nullptr;
    // A packet without data may have a null pointer; a length without a pointer is refused before
    // anything is sent.
    if (payloadLen != 0 && payload == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrLinkParam;
    }
    uint8_t* staging = ctrl.vcaTransMem.pVcaMemVirt;
    // Must come before the fields below, because it clears the record they are written to.
    const uint32_t records = ai_net_dataInputToTrans(in, staging);
    auto* rec = reinterpret_cast<AI_TRANS_DATA_INFO*>(staging);
    rec->aiVcaType = info->aiVcaType;
    rec->retValue = info->retValue;
    rec->chan = info->procChan;
    rec->realDatalen = payloadLen;
    // Rounded up to a multiple of 8, so 13 bytes give 16 while realDatalen stays 13. The frame
    // itself carries the 13 bytes without padding.
    rec->dataLen = static_cast<uint32_t>((static_cast<uint64_t>(payloadLen) + 7) / 8 * 8);
    rec->startCode = AI_TRANS_RESULT_START_CODE;

    // NetConn merely borrows the descriptor; it has no destructor that would close it.
    const NetConn conn(ctrl.socketSendData);
    const uint64_t total = sizeof(AI_TRANS_NET_HEAD) + static_cast<uint64_t>(records) + payloadLen;
    const AI_TRANS_NET_HEAD head = makeHead(AI_TRANS_NET_CMD_ANALYZE_RESULT, static_cast<uint32_t>(total));
    if (!conn.sendAll(&head, sizeof head, kTransferMs)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "VPR_Sendn head err,sendLen[%d],needSend[%d]", 0,
                  static_cast<int>(sizeof head));
        // Part of the frame may already be out, and the receiver would take the next header for
        // the rest of it, so the connection cannot be used again.
        closeResultConnection(ctrl);
        return kFailed;
    }
    // The payload is tried only after the records went out completely. It may be null when
    // payloadLen is 0.
    if (!conn.sendAll(staging, records, kTransferMs) || !conn.sendAll(payload, payloadLen, kTransferMs)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "VPR_Sendn param err,sendLen[%d],needSend[%d]", 0,
                  static_cast<int>(records + payloadLen));
        closeResultConnection(ctrl);
        return kFailed;
    }
    return 0;
}

int32_t ai_net_getShareMem(AI_CONNECT_SHARE_MEM_INFO* info)
{
    if (info == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrPlugin;
    }
    // Creates the buffer when needed, so this also works before ai_net_init.
    if (ensureShareBuf() != 0)
        return kFailed;
    info->bStatusInDev = 1;
    info->bLogBufInDev = 1;
    info->statusMem = netShareBufInfo.statusMem;
    info->logBufMem = netShareBufInfo.logBufMem;
    // Has to follow ensureShareBuf, since setChipWord writes nothing without the buffer.
    setChipWord(&AI_TRANS_CHIP_STATUS_INFO::bootInfo, 1);
    return 0;
}

// Returns a pointer into the live status memory, not a copy, so the contents can change while the
// caller reads them.
int32_t ai_net_getStatusMem(AI_CONNECT_STATUS_INPUT* in, AI_CONNECT_STATUS_OUTPUT* out)
{
    if (in == nullptr || out == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return kErrPlugin;
    }
    if (ensureShareBuf() != 0)
        return kFailed;
    auto* status = static_cast<uint8_t*>(netShareBufInfo.statusMem.pVirAddr);
    if (status == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pDebugStatusInfo:%p", static_cast<void*>(status));
        return kErrPlugin;
    }
    // Type 16, for example, yields the address and size of tskStatus. An unlisted type falls
    // through to the error code and leaves out untouched.
    for (const StatusRecord& record : kStatusRecords) {
        if (record.statusType == in->statusType) {
            out->pOutBuf = status + record.offset;
            out->outBufSize = record.size;
            return 0;
        }
    }
    return 0x1000011;
}

int32_t ai_net_getFunc(AI_CONNECT_PLUGIN_FUNC* f)
{
    if (f == nullptr)
        return kFailed;
    f->pFuncAiPluginInit = ai_net_init;
    f->pFuncAiPluginDeInit = ai_net_deInit;
    f->pFuncAiPluginCreate = ai_net_create;
    f->pFuncAiPluginDestroy = ai_net_destroy;
    f->pFuncAiPluginSendData = ai_net_sendData;
    f->pFuncAiPluginGetStatusMem = ai_net_getStatusMem;
    f->pFuncAiPluginGetShareMem = ai_net_getShareMem;
    // The null entries mark calls this plugin does not offer.
    f->pFuncAiPluginSendDataSync = nullptr;
    f->pFuncAiPluginGetConfig = nullptr;
    return 0;
}

} // namespace

extern "C" {
// Exported with C linkage, so it can be looked up by its plain name. A host reaches the entry
// points above through ai_net_getFunc, which fills in its function table.
__attribute__((visibility("default"))) AI_CONNECT_PLUGIN_DESC aiConnectPlugDesc = {
    "net", AI_CONNECT_NET, ai_net_getFunc, "AI NET", {},
};
}
