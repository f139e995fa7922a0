// Connection roles of the connect plugin: data input, result output, status queries and the
// channel-use query.
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "ai_net_internal.h"
#include "ai_net_roles.h"
#include "dsputil_sem_lock.h"
#include "vezlog.h"
#include "vpr_net.h"

namespace ainet {

namespace {

// Status records by request.
struct StatusRequest {
    // Compared in host byte order, because ai_net_tsk_sendStatus converts the word with ntohl
    // before the lookup.
    uint32_t netCmd;
    // Counted in bytes from the start of the AI_DEBUG_STATUS_INFO block, so one base pointer
    // serves all rows.
    uint32_t offset;
    uint32_t size;
};
// GET_STATUS and GET_CHIP_STATUS name the same record. GET_DEBUG_STATUS_INFO has offset 0 and the
// full size, so its answer contains the records of all other rows. A new request needs only a row
// here.
constexpr StatusRequest kStatusRequests[] = {
    {AI_TRANS_NET_CMD_GET_STATUS, offsetof(AI_DEBUG_STATUS_INFO, chipStatusInfo), sizeof(AI_TRANS_CHIP_STATUS_INFO)},
    {AI_TRANS_NET_CMD_GET_CHIP_STATUS, offsetof(AI_DEBUG_STATUS_INFO, chipStatusInfo),
     sizeof(AI_TRANS_CHIP_STATUS_INFO)},
    {AI_TRANS_NET_CMD_GET_DEBUG_STATUS_INFO, 0, sizeof(AI_DEBUG_STATUS_INFO)},
    {AI_TRANS_NET_CMD_GET_MEM_STATUS_INFO, offsetof(AI_DEBUG_STATUS_INFO, memStatusInfo),
     sizeof(DSP_VCA_MEM_STATUS_INFO)},
    {AI_TRANS_NET_CMD_GET_FUNC_STATUS_INFO, offsetof(AI_DEBUG_STATUS_INFO, funcStatus),
     sizeof(DSP_VCA_FUNC_RUN_STATUS)},
    {AI_TRANS_NET_CMD_GET_TASK_STATUS_INFO, offsetof(AI_DEBUG_STATUS_INFO, tskStatus), sizeof(DSP_VCA_TASK_STATUS)},
    {AI_TRANS_NET_CMD_GET_VCA_STATUS_INFO, offsetof(AI_DEBUG_STATUS_INFO, vcaStatusInfo), sizeof(DSP_VCA_STATUS_INFO)},
};

// Linear search; null means the command has no row, which the caller answers with a failure reply
// and the end of the connection.
const StatusRequest* findStatus(uint32_t netCmd)
{
    for (const StatusRequest& r : kStatusRequests)
        if (r.netCmd == netCmd)
            return &r;
    return nullptr;
}

// Hands one analysis frame to the host process's input function.
void ai_net_inputData(uint8_t* body, uint32_t bodyLength)
{
    AI_NET_INPUT_FRAME frame;
    const int32_t result = ai_net_transToDataInput(body, bodyLength, &frame);
    // The test has to come before frame is used, since frame.chan indexes pNetCtrl below. A
    // rejected frame is only logged: nothing is returned, so the receive loop goes on with the
    // next message.
    if (result != AI_NET_FRAME_OK) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "%s", ai_net_frameResultText(result));
        return;
    }
    // Copied to a local so the null test and the call use the same pointer. A channel without a
    // function drops its frames silently.
    const PFUNC_AI_CONNECT_INPUTDATA input = pNetCtrl[frame.chan].pFuncInputData;
    if (input == nullptr)
        return;
    if (input(frame.chan, &frame.info) != 0)
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pFuncInputData error");
}

} // namespace

// Stays in this loop for the life of the connection. One buffer serves all messages, so frames are
// handled strictly one after the other, and the next receive overwrites the bytes of the last.
void ai_net_tsk_recvData(const NetConn& conn)
{
    if (!conn.sendRet(0, AI_TRANS_RET_OK)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
        return;
    }
    RecvBuffer buffer;
    for (;;) {
        // The idle wait is separate from the head read, so kTransferMs starts to count only once
        // the peer has sent something.
        if (!conn.waitReadable())
            return;
        NetHead head{};
        if (!conn.readHead(&head, kTransferMs, "VPR_Recvn failed"))
            return;
        const uint32_t body = head.bodyLength();
        // The length comes from the peer and is checked before it sizes the buffer. The body stays
        // unread, so the stream is out of step and the connection has to end.
        if (body > AI_NET_DATA_BODY_MAX) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "data too long iRemainLen %u", body);
            return;
        }
        // A message of another kind is not fatal: its body is read past, so that the next read
        // starts at a head again.
        if (head.netCmd != AI_TRANS_NET_CMD_ANALYZE_DATA) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "struSrvCmd.iNetCmd[%8x] error", head.netCmd);
            if (!conn.skip(body))
                return;
            continue;
        }
        // The order matters: ensure must succeed before data() is written to. An empty body skips
        // both and still goes to ai_net_inputData with length 0.
        if (body > 0 && (!buffer.ensure(body) || !conn.recvAll(buffer.data(), body, VPR_INFINITE))) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "VPR_Recvn_WithErr failed errno =%d:%s", errno,
                      std::strerror(errno));
            return;
        }
        ai_net_inputData(buffer.data(), body);
    }
}

// A true result hands the socket over to pNetCtrl[chan]; the connection's thread then must not
// close it. After false it still belongs to that thread.
bool ai_net_setDevSendSocket(const NetConn& conn, uint32_t chan)
{
    // Sent before the channel is checked, so a peer that asks for a channel out of range gets the
    // OK reply and then a close.
    if (!conn.sendRet(0, AI_TRANS_RET_OK)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "DspNetSendRetval error");
        return false;
    }
    if (chan >= AI_NET_CHAN_MAX || pNetCtrl == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
        return false;
    }
    AI_NET_DEV_MODULE_CHAN_CTRL& ctrl = pNetCtrl[chan];
    // Held over both the close and the store, so code that takes the same semaphore finds the old
    // socket or the new one, not a number already closed.
    VcaSemLock lock(ctrl.semSendData);
    // A negative value means no result connection. A channel has one at most, and the newer
    // connection replaces the older.
    if (ctrl.socketSendData >= 0)
        VPR_CloseSocket(ctrl.socketSendData);
    ctrl.socketSendData = conn.fd();
    // Cleared after the store, so a zero here tells that the channel has its socket.
    setChipWord(&AI_TRANS_CHIP_STATUS_INFO::bResetRecvThread, 0);
    AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "chan %d socketResultFd=%d", chan, conn.fd());
    return true;
}

void ai_net_tsk_sendStatus(const NetConn& conn)
{
    AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "ai_net_tsk_sendStatus start");
    if (!conn.sendRet(0, AI_TRANS_RET_OK)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
        return;
    }
    // May be null; that is tested for each request below, so the peer gets a failure reply instead
    // of silence.
    const auto* status = reinterpret_cast<const uint8_t*>(debugStatus());
    for (;;) {
        NetHead head{};
        AI_TRANS_NET_HEAD wire{};
        // A request is a head alone: no length is evaluated and no body is read. The next head is
        // expected right behind this one.
        if (!conn.recvAll(&wire, sizeof wire, VPR_INFINITE)) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_tsk_sendStatus error:%d", errno);
            conn.sendRet(0, AI_TRANS_RET_FAIL);
            return;
        }
        head.magicNum = ntohl(wire.magicNum);
        head.netCmd = ntohl(wire.netCmd);
        // A wrong magic number takes the same path as an unknown command.
        const StatusRequest* request = head.magicNum == AI_TRANS_NET_MAGIC ? findStatus(head.netCmd) : nullptr;
        if (request == nullptr || status == nullptr) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "magicNum %8x netCmd %8x", head.magicNum, head.netCmd);
            if (!conn.sendRet(0, AI_TRANS_RET_FAIL))
                AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
            return;
        }
        // The size goes first so the peer knows how much follows. The reply counts its own 16
        // bytes as well: a 256-byte record is announced as 272.
        if (!conn.sendRet(request->size, AI_TRANS_RET_OK)) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
            return;
        }
        if (!conn.sendAll(status + request->offset, request->size, VPR_INFINITE)) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "VPR_Sendn error");
            return;
        }
    }
}

void ai_net_getDevSendInfo(const NetConn& conn)
{
    // Copied under the semaphore and sent after it is released, so a slow peer cannot hold up the
    // users of the table.
    AI_TRANS_NET_DEV_SEND_INFO copy;
    {
        VcaSemLock lock(semQueNetChan);
        copy = netDevSendInfo;
    }
    if (!conn.sendRet(sizeof copy, AI_TRANS_RET_OK)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
        return;
    }
    if (!conn.sendAll(&copy, sizeof copy, kTransferMs))
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "netDevSendInfo send error %d:%s", errno, std::strerror(errno));
}

} // namespace ainet
