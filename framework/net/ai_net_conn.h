// One TCP connection of the connect plugin: header and reply transfer, waits, and the
// receive buffer for message bodies.
#pragma once

#include <cstdint>

#include "ai_net_trans.h"
#include "vpr_types.h"

namespace ainet {

// A message header with its five words in host order.
struct NetHead {
    uint32_t magicNum;
    uint32_t version;
    uint32_t netCmd;
    uint32_t totalLength;
    uint32_t chan;
    uint32_t bodyLength() const { return totalLength - sizeof(AI_TRANS_NET_HEAD); }
};

// A body buffer from system memory ("recvMem"), grown only when a longer body arrives.
class RecvBuffer {
public:
    RecvBuffer() = default;
    ~RecvBuffer() { release(); }
    RecvBuffer(const RecvBuffer&) = delete;
    RecvBuffer& operator=(const RecvBuffer&) = delete;

    // Room for size bytes; false when it cannot be had.
    bool ensure(uint32_t size);
    void release();
    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
};

enum class ReadResult { Ok, Closed, Bad };

class NetConn {
public:
    explicit NetConn(VPR_SOCK_T fd) : fd_(fd) {}
    VPR_SOCK_T fd() const { return fd_; }

    // Sends the reply {16 + extra, ret} within 30 s.
    bool sendRet(uint32_t extra, int32_t ret) const;
    // Sends all bytes within timeOutMs (VPR_INFINITE: no limit).
    bool sendAll(const void* data, uint32_t length, uint32_t timeOutMs) const;
    // Receives exactly length bytes within timeOutMs.
    bool recvAll(void* data, uint32_t length, uint32_t timeOutMs) const;
    // Waits until readable: in 10 s steps without limit; false when the wait fails.
    bool waitReadable() const;
    // Waits up to ms for the first bytes.
    bool waitReadable(uint32_t ms) const;
    // Reads a header within timeOutMs: false when short, late, of a bad magic or of a length
    // below the header's own.
    bool readHead(NetHead* head, uint32_t timeOutMs, const char* failText) const;
    // Reads and drops length bytes.
    bool skip(uint32_t length) const;

private:
    VPR_SOCK_T fd_;
};

// Writes a header of netCmd with totalLength, big-endian.
AI_TRANS_NET_HEAD makeHead(uint32_t netCmd, uint32_t totalLength);

} // namespace ainet
