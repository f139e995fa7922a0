// The command role of the connect plugin: host commands run one at a time through the
// host's command table, in the one command buffer that all command connections share.
#include <cerrno>
#include <cstring>

#include "ai_net_internal.h"
#include "ai_net_roles.h"
#include "dsputil_sem_lock.h"
#include "vezlog.h"
#include "vpr_types.h"

namespace ainet {

namespace {

// Also the offset of the data area, which follows the head directly in the command buffer.
constexpr uint32_t kHeadSize = sizeof(AI_TRANS_NET_CMD_SHARE_BUF);
constexpr uint32_t kFirstCmd = AI_TRANS_CMD_INIT;

// Runs one command; its result.
uint32_t ai_net_procHostCmd(AI_TRANS_NET_CMD_SHARE_BUF* cmd, uint8_t* data)
{
    // A zero length is logged but does not stop the command.
    if (cmd->cmdLen == 0)
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pCmdShareBuf->cmdLen %d error", cmd->cmdLen);
    // An index below kFirstCmd wraps to a huge row here, so the test below checks cmdIdx itself as
    // well as the row.
    const uint32_t row = cmd->cmdIdx - kFirstCmd;
    uint32_t ret = static_cast<uint32_t>(kErrPlugin);
    // Read once into a local, because a repeated init can swap the table between the null test and
    // the call.
    AI_TRANS_CMD_DETAIL* table = pTransNetCmdDetail.load();
    if (cmd->cmdIdx >= kFirstCmd && row < AI_TRANS_CMD_TABLE_ROWS && table != nullptr && table[row].pFunc != nullptr)
        ret = table[row].pFunc(cmd->cmdChan, &cmd->param, reinterpret_cast<uint32_t*>(data));
    if (ret != 0)
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "chan=%d,cmdIdx=%d,err=0x%x", cmd->cmdChan, row, ret);
    return ret;
}

// One request: false when the role ends (its closing reply already sent).
bool serveOne(const NetConn& conn, AI_TRANS_NET_CMD_SHARE_BUF* cmd)
{
    uint8_t* data = reinterpret_cast<uint8_t*>(cmd) + kHeadSize;
    if (!conn.waitReadable()) {
        conn.sendRet(0, AI_TRANS_RET_WAIT_FAILED);
        return false;
    }
    NetHead head{};
    // netCmd is looked at once the head has been read. The zeroed head lets the log line print
    // defined values when the receive failed.
    if (!conn.readHead(&head, kTransferMs, "ai_net_tsk_recvHostCmd failed") ||
        head.netCmd != AI_TRANS_NET_CMD_SEND_CMD) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "Error:magicNum 0x%x netCmd 0x%x", head.magicNum, head.netCmd);
        conn.sendRet(0, AI_TRANS_RET_FAIL);
        return false;
    }
    // Taken after the head has arrived, so a connection waiting for its next request does not hold
    // up the others. It is held until the answer is sent, because request and answer use the same
    // shared buffer.
    VcaSemLock lock(semCmdProc);
    const uint32_t body = head.bodyLength();
    // readHead has refused lengths below the header, so body cannot have wrapped. This bound keeps
    // head plus data inside the command buffer.
    if (body > kCmdBufSize) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "command body %u above the command buffer", body);
        conn.sendRet(0, AI_TRANS_RET_FAIL);
        return false;
    }
    if (body > 0) {
        // The head first: a request for more answer than the data area holds is refused
        // before its data are read.
        std::memset(cmd, 0, kHeadSize);
        // A body shorter than the head fills its first bytes and leaves the rest zero; the data
        // part is then 0 bytes, which recvAll accepts at once.
        const uint32_t headPart = body < kHeadSize ? body : kHeadSize;
        bool ok = conn.recvAll(cmd, headPart, VPR_INFINITE);
        if (ok && cmd->cmdLen > AI_NET_CMD_DATA_MAX) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pCmdShareBuf->cmdLen %u error", cmd->cmdLen);
            conn.sendRet(0, AI_TRANS_RET_FAIL);
            return false;
        }
        ok = ok && conn.recvAll(data, body - headPart, VPR_INFINITE);
        if (!ok) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "VPR_Recvn failed errno = %d:%s", errno, std::strerror(errno));
            conn.sendRet(0, AI_TRANS_RET_FAIL);
            return false;
        }
    }
    // Also covers an empty body, where cmdLen is whatever the buffer already held.
    if (cmd->cmdLen > AI_NET_CMD_DATA_MAX) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pCmdShareBuf->cmdLen %u error", cmd->cmdLen);
        conn.sendRet(0, AI_TRANS_RET_FAIL);
        return false;
    }
    cmd->cmdRetLen = 0;
    uint32_t answer = kHeadSize; // a request that runs nothing gets the head alone
    if (cmd->bNewCmd != 0) {
        // Saved before the call, since the handler gets pointers into this same buffer.
        const uint32_t index = cmd->cmdIdx;
        const uint32_t ret = ai_net_procHostCmd(cmd, data);
        // Checked again after the handler: cmdLen now sets how many bytes are sent from the data
        // area.
        if (cmd->cmdLen > AI_NET_CMD_DATA_MAX) {
            AI_LOG_FN(VEZLOG_LEVEL_WARN, kSource, "handler cmdLen %u clamped to %u", cmd->cmdLen, AI_NET_CMD_DATA_MAX);
            cmd->cmdLen = AI_NET_CMD_DATA_MAX;
        }
        cmd->cmdRet = ret;
        cmd->bNewCmd = 0;
        // The answer carries the request's magic with all bits inverted.
        cmd->magic = ~cmd->magic;
        cmd->cmdRetLen = cmd->cmdLen;
        cmd->bCmdOk = 1;
        if (index == AI_TRANS_CMD_LOAD_MODULE)
            setChipWord(&AI_TRANS_CHIP_STATUS_INFO::bAlgResReady, 0);
        answer += cmd->cmdLen;
    }
    // The reply announces the answer's size first; the head and data then follow in one send, as
    // they lie next to each other.
    if (!conn.sendRet(answer, AI_TRANS_RET_OK)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
        conn.sendRet(0, AI_TRANS_RET_FAIL);
        return false;
    }
    if (!conn.sendAll(cmd, answer, VPR_INFINITE)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "VPR_Sendn error errno = %d:%s", errno, std::strerror(errno));
        conn.sendRet(0, AI_TRANS_RET_FAIL);
        return false;
    }
    return true;
}

} // namespace

// Confirms the role with an OK reply, then serves requests until serveOne returns false. The
// connection is not closed here, so that stays with the caller.
void ai_net_tsk_recvHostCmd(const NetConn& conn)
{
    AI_TRANS_NET_CMD_SHARE_BUF* cmd = cmdShareBuf();
    if (cmd == nullptr) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pCmdShareBuf error");
        return;
    }
    if (!conn.sendRet(0, AI_TRANS_RET_OK)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
        return;
    }
    while (serveOne(conn, cmd)) {
    }
}

} // namespace ainet
