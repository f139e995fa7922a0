// A small TCP client for the connect plugin's tests: 127.0.0.1 only, every receive bounded by
// a time-out so that a fault fails the test instead of hanging it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

class NetTestClient {
public:
    NetTestClient() = default;
    ~NetTestClient() { close(); }
    NetTestClient(const NetTestClient&) = delete;
    NetTestClient& operator=(const NetTestClient&) = delete;

    // Connects to 127.0.0.1:port, retrying while nobody listens yet (at most waitMs).
    bool connect(uint16_t port, int waitMs = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        do {
            close();
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                const int one = 1;
                ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        close();
        return false;
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

    // A 64-byte header; its first five words big-endian.
    bool sendHead(uint32_t netCmd, uint32_t totalLength, uint32_t chan = 0, uint32_t magic = 0x11223344u)
    {
        uint32_t words[16] = {};
        words[0] = htonl(magic);
        words[1] = htonl(1);
        words[2] = htonl(netCmd);
        words[3] = htonl(totalLength);
        words[4] = htonl(chan);
        return sendBytes(words, sizeof words);
    }
    bool sendMessage(uint32_t netCmd, const void* body, size_t length, uint32_t chan = 0)
    {
        return sendHead(netCmd, static_cast<uint32_t>(64 + length), chan) && sendBytes(body, length);
    }
    bool sendBytes(const void* data, size_t length)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        while (length > 0) {
            const ssize_t n = ::send(fd_, p, length, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            p += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    // Exactly length bytes within timeoutMs (generous: a loaded machine runs the emulator slowly).
    bool recvExact(void* data, size_t length, int timeoutMs = 30000)
    {
        auto* p = static_cast<uint8_t*>(data);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (length > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const ssize_t n = ::recv(fd_, p, length, 0);
            if (n <= 0)
                return false;
            p += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    std::vector<uint8_t> recvVector(size_t length, int timeoutMs = 30000)
    {
        std::vector<uint8_t> out(length);
        if (!recvExact(out.data(), length, timeoutMs))
            out.clear();
        return out;
    }
    // The 16-byte reply: {dataLength, retVal}; {0, -99} when none came.
    struct Ret {
        uint32_t dataLength;
        int32_t retVal;
        bool operator==(const Ret&) const = default;
    };
    Ret recvRet(int timeoutMs = 30000)
    {
        uint32_t words[4] = {};
        if (!recvExact(words, sizeof words, timeoutMs))
            return {0, -99};
        return {ntohl(words[0]), static_cast<int32_t>(ntohl(words[1]))};
    }
    // True when the peer closes or resets the connection (nothing more arrives) within timeoutMs.
    bool closedByPeer(int timeoutMs)
    {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) <= 0)
            return false;
        uint8_t byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
};

// A port on 127.0.0.1 that was free a moment ago.
inline uint16_t netTestFreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}
