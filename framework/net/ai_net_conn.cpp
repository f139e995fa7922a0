// Transfers on one connection of the connect plugin.
#include "ai_net_conn.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include "ai_net_internal.h"
#include "dsputil_mem.h"
#include "vezlog.h"
#include "vpr_net.h"
#include "vpr_select.h"

namespace ainet {

namespace {

constexpr uint32_t kRecvAlignment = 128;
constexpr uint32_t kRoundTo = 32;

} // namespace

// Grows by freeing first and allocating afterwards, so earlier contents are lost on growth and the
// buffer is left empty when the allocation fails.
bool RecvBuffer::ensure(uint32_t size)
{
    // Rounded up to 32 in 64 bits: 33 gives 64, and 0xFFFFFFFF gives 0x100000000, which is refused
    // below instead of wrapping to 0.
    const uint64_t rounded = (static_cast<uint64_t>(size) + kRoundTo - 1) / kRoundTo * kRoundTo;
    if (data_ != nullptr && rounded <= size_)
        return true;
    release();
    void* phys = nullptr;
    void* virt = nullptr;
    if (rounded == 0 || rounded > UINT32_MAX ||
        DspVcaAllocSyetemMem(&phys, &virt, static_cast<uint32_t>(rounded), kRecvAlignment, 1, "recvMem") != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "recvMem error");
        return false;
    }
    data_ = static_cast<uint8_t*>(virt);
    size_ = static_cast<uint32_t>(rounded);
    return true;
}

// Clearing both fields lets ensure and the destructor call this again without a second free.
void RecvBuffer::release()
{
    if (data_ != nullptr)
        DspVcaFreeSystemMem(data_, data_);
    data_ = nullptr;
    size_ = 0;
}

// totalLength counts the header itself, as readHead and bodyLength expect. A chan of 0 needs no
// byte swap.
AI_TRANS_NET_HEAD makeHead(uint32_t netCmd, uint32_t totalLength)
{
    AI_TRANS_NET_HEAD head{};
    head.magicNum = htonl(AI_TRANS_NET_MAGIC);
    head.version = htonl(AI_TRANS_NET_VERSION);
    head.netCmd = htonl(netCmd);
    head.totalLength = htonl(totalLength);
    head.chan = 0;
    return head;
}

// The announced length includes the reply itself: with extra 100 and the 16-byte reply it is 116.
// The cast through unsigned keeps the bits of negative results for htonl.
bool NetConn::sendRet(uint32_t extra, int32_t ret) const
{
    AI_TRANS_NET_RETURN reply{};
    reply.dataLength = htonl(static_cast<uint32_t>(sizeof reply) + extra);
    reply.retVal = static_cast<int32_t>(htonl(static_cast<uint32_t>(ret)));
    if (!sendAll(&reply, sizeof reply, kTransferMs)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "send transRet error:%d", errno);
        return false;
    }
    return true;
}

bool NetConn::sendAll(const void* data, uint32_t length, uint32_t timeOutMs) const
{
    // Returns before data is touched, so a null pointer with length 0 is accepted; ai_net_sendData
    // relies on this for frames without payload.
    if (length == 0)
        return true;
    return VPR_Sendn(fd_, data, static_cast<VPR_INT32>(length), timeOutMs) == static_cast<VPR_INT32>(length);
}

bool NetConn::recvAll(void* data, uint32_t length, uint32_t timeOutMs) const
{
    if (length == 0)
        return true;
    auto* out = static_cast<uint8_t*>(data);
    // VPR_Recvn counts in signed words: large bodies go in pieces.
    constexpr uint32_t kPiece = 1u << 30;
    // A length of 2.5 GiB takes three pieces, and each gets the full timeOutMs. After a failure an
    // unknown part of the buffer may already be written.
    while (length > 0) {
        const uint32_t piece = length < kPiece ? length : kPiece;
        if (VPR_Recvn(fd_, out, static_cast<VPR_INT32>(piece), timeOutMs) != static_cast<VPR_INT32>(piece))
            return false;
        out += piece;
        length -= piece;
    }
    return true;
}

bool NetConn::waitReadable() const
{
    for (;;) {
        // Entry and time are set anew each round, so no round depends on what the previous call
        // left in them. A result of 0 is a step that ran out and simply starts the next.
        pollfd entry{fd_, POLLIN | POLLRDNORM, 0};
        VPR_INT32 left = kPollStepMs;
        const int ret = VPR_PollEx(&entry, 1, &left);
        if (ret > 0)
            return true;
        if (ret < 0) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "select error:iSelectRet = %d, errno=0x%x", ret, errno);
            return false;
        }
    }
}

bool NetConn::waitReadable(uint32_t ms) const
{
    pollfd entry{fd_, POLLIN | POLLRDNORM, 0};
    VPR_INT32 left = static_cast<VPR_INT32>(ms);
    // Running out of time and a failed poll both give false here, without a log line.
    return VPR_PollEx(&entry, 1, &left) > 0;
}

bool NetConn::readHead(NetHead* head, uint32_t timeOutMs, const char* failText) const
{
    AI_TRANS_NET_HEAD wire{};
    if (!recvAll(&wire, sizeof wire, timeOutMs)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "%s errno:%d:%s", failText, errno, std::strerror(errno));
        return false;
    }
    // All words are converted before the checks, so callers can log them after a refusal. When the
    // receive fails, head is left as the caller set it.
    head->magicNum = ntohl(wire.magicNum);
    head->version = ntohl(wire.version);
    head->netCmd = ntohl(wire.netCmd);
    head->totalLength = ntohl(wire.totalLength);
    head->chan = ntohl(wire.chan);
    if (head->magicNum != AI_TRANS_NET_MAGIC) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "MagicNum %x,netCmd:0x%x", head->magicNum, head->netCmd);
        return false;
    }
    // bodyLength subtracts the header size unsigned; a smaller total would wrap to a huge body.
    if (head->totalLength < sizeof(AI_TRANS_NET_HEAD)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "totalLength %u below the header", head->totalLength);
        return false;
    }
    return true;
}

// Consuming the bytes puts the stream at the next header. A length of 10000 is read as 4096, 4096
// and 1808 bytes.
bool NetConn::skip(uint32_t length) const
{
    uint8_t scratch[4096];
    while (length > 0) {
        const uint32_t piece = length < sizeof scratch ? length : static_cast<uint32_t>(sizeof scratch);
        if (!recvAll(scratch, piece, VPR_INFINITE))
            return false;
        length -= piece;
    }
    return true;
}

} // namespace ainet
