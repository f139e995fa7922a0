// The connect plugin's TCP server: the accept task, and one detached thread per connection
// that reads the first message and runs the role it selects.
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ai_net_conn.h"
#include "ai_net_internal.h"
#include "ai_net_roles.h"
#include "dsputil_sys.h"
#include "vezlog.h"
#include "vpr_net.h"
#include "vpr_sys.h"

namespace ainet {

namespace {

constexpr VPR_UINT16 kDefaultPort = 8001;
constexpr VPR_INT32 kBacklog = 20;
// Pause after a failed accept, so that a lasting error does not turn the accept loop into a busy
// loop.
constexpr uint32_t kAcceptRetryMs = 500;
constexpr uint32_t kThreadRetryMs = 1000;

// AI_NET_PORT, when it holds a port number; else 8001.
VPR_UINT16 listenPort()
{
    const char* text = std::getenv("AI_NET_PORT");
    if (text == nullptr || *text == '\0')
        return kDefaultPort;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The first test refuses trailing characters, as in "80a", and text without digits. The range
    // test must precede the cast to 16 bits: 70000 would otherwise become port 4464.
    if (*end != '\0' || value == 0 || value > 65535) {
        AI_LOG_FN(VEZLOG_LEVEL_WARN, kSource, "AI_NET_PORT %s ignored", text);
        return kDefaultPort;
    }
    return static_cast<VPR_UINT16>(value);
}

// AI_NET_ADDR, an IPv4 address to listen on; null (every local address) when not set.
const char* listenAddress()
{
    const char* text = std::getenv("AI_NET_ADDR");
    // An empty variable counts as not set.
    return text != nullptr && *text != '\0' ? text : nullptr;
}

// Runs the role of a connection's first message; true when the role keeps the socket.
bool runRole(const NetConn& conn, const NetHead& head, RecvBuffer& first)
{
    // The role runs on the calling thread, so this returns only when the role is over. False makes
    // ai_net_serviceProc close the socket.
    switch (head.netCmd) {
    case AI_TRANS_NET_CMD_START_SEND_THREAD:
        ai_net_tsk_recvData(conn);
        return false;
    case AI_TRANS_NET_CMD_START_RECV_THREAD:
        // The channel comes from the head, so the body of the first message is no longer needed.
        first.release();
        return ai_net_setDevSendSocket(conn, head.chan);
    case AI_TRANS_NET_CMD_START_STATUS_THREAD:
        ai_net_tsk_sendStatus(conn);
        return false;
    case AI_TRANS_NET_CMD_START_CMD_THREAD:
        ai_net_tsk_recvHostCmd(conn);
        return false;
    case AI_TRANS_NET_CMD_GET_DEV_SEND_INFO:
        ai_net_getDevSendInfo(conn);
        return false;
    case AI_TRANS_NET_CMD_LOAD_MODEL_INFO:
        // The one role that reads the body of the first message; first must stay allocated until
        // it returns.
        ai_net_progAlgData(conn, first.data(), head.bodyLength());
        return false;
    // An unknown command gets no reply, only the close that follows false.
    default:
        return false;
    }
}

// Owns the socket from the start of the thread until it is closed here or kept by a role. All
// failures before the role lead to the same close at the end.
void* ai_net_serviceProc(void* arg)
{
    // The descriptor travels as the pointer value itself, so there is no argument block to free.
    const auto fd = static_cast<VPR_SOCK_T>(reinterpret_cast<intptr_t>(arg));
    const NetConn conn(fd);
    RecvBuffer first;
    bool kept = false;
    NetHead head{};
    // A limited wait, so a client that connects and stays silent does not hold a thread for ever.
    if (!conn.waitReadable(kFirstHeadWaitMs)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_serviceProc selectRet error:%d", 0);
    } else if (conn.readHead(&head, kTransferMs, "PR_Recvn error")) {
        AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "magicNum 0x%x netCmd 0x%x", head.magicNum, head.netCmd);
        const uint32_t body = head.bodyLength();
        bool ok = true;
        // Checked before ensure, since the peer chooses the length and it decides how much memory
        // is asked for.
        if (body > AI_NET_DATA_BODY_MAX) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "data too long iRemainLen %u", body);
            ok = false;
        } else if (body > 0) {
            ok = first.ensure(body) && conn.recvAll(first.data(), body, kTransferMs);
            if (!ok)
                AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "VPR_Recvn_WithErr failed errno =%d:%s", errno,
                          std::strerror(errno));
        }
        if (ok)
            kept = runRole(conn, head, first);
    }
    // A kept socket now belongs to its channel; closing it here would cut off the results sent
    // over it.
    if (!kept) {
        // Freed before the pause, so connections waiting for their close do not hold on to their
        // buffers.
        first.release();
        VPR_Sleep(kClosePauseMs);
        VPR_CloseSocket(fd);
    }
    return nullptr;
}

} // namespace

// Returns only when setup fails; afterwards the accept loop runs without an end. Each failure once
// the socket exists closes it before returning.
void* ai_net_tsk_service(void* /*arg*/)
{
    VPR_InitNetwork_Inter();
    const VPR_SOCK_T listener = VPR_CreateSocket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_tsk_service error");
        return nullptr;
    }
    VPR_INT32 sendBuf = 0, recvBuf = 0;
    if (VPR_GetBuffSize(listener, &sendBuf, &recvBuf) != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "TskNetService:VPR_GetBuffSize failed errno =%d:%s", errno,
                  std::strerror(errno));
        VPR_CloseSocket(listener);
        return nullptr;
    }
    AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "TskNetService:VPR_GetBuffSize sendBufSize:%u recevBufSize:%u",
              static_cast<unsigned>(sendBuf), static_cast<unsigned>(recvBuf));
    VPR_ADDR_T addr{};
    // The order is required: address reuse only affects a bind that comes after it, and listening
    // needs the bound address. The chain stops at the first failure, which ends the task without a
    // server.
    if (VPR_MakeAddrByString(VPR_AF_INET, listenAddress(), listenPort(), &addr) != 0 ||
        VPR_SetReuseAddr(listener, 1) != 0 || VPR_Bind(listener, &addr) != 0 || VPR_Listen(listener, kBacklog) != 0) {
        VPR_CloseSocket(listener);
        return nullptr;
    }
    for (;;) {
        const VPR_SOCK_T conn = VPR_Accept(listener, nullptr, VPR_INFINITE);
        if (conn < 0) {
            VPR_Sleep(kAcceptRetryMs);
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "Accept() failed errno.");
            continue;
        }
        AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "VPR_Accept start sockFd = %d connFd=%d", listener, conn);
        // Without Nagle's algorithm small replies leave at once. A failure costs only delay, so
        // the connection is served anyway.
        if (VPR_SetNoDelay(conn, 1) != 0)
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "Prohibit Nagle algorithm failed !");
        AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "VPR_Accept end connFd = %d", conn);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nobody joins these threads; detached, they give back their resources when they end.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        // On success the new thread owns the descriptor, and this loop must not touch it again.
        const int ret = pthread_create(&thread, &attr, ai_net_serviceProc, reinterpret_cast<void*>(intptr_t{conn}));
        pthread_attr_destroy(&attr);
        // No thread was started, so the socket is still this loop's to close. The pause gives
        // running threads time to end before the next attempt.
        if (ret != 0) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pthread_create ai_net_serviceProc failed");
            VPR_CloseSocket(conn);
            VPR_Sleep(kThreadRetryMs);
        }
    }
    return nullptr;
}

} // namespace ainet
