// TFTP download client: one read request with option negotiation, then a small state machine
// alternating one action and one receive until the last block is written or the exchange fails.
// The server's first reply fixes its transfer id; a packet from anyone else is answered with an
// error packet (unknown transfer id) and does not touch the transfer. A client that gives up
// tells the server with an error packet. The file is written to its end before the last block
// is acknowledged; one that could not be is removed.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "byte_cursor.h"
#include "fw_download.h"
#include "fw_tempfile.h"
#include "tool_env.h"

namespace {

constexpr uint16_t kOpRead = 1, kOpData = 3, kOpAck = 4, kOpError = 5, kOpOack = 6;
// Error codes of the protocol, with the texts this client sends.
constexpr uint16_t kErrUndefined = 0, kErrDiskFull = 3, kErrIllegal = 4, kErrUnknownTid = 5, kErrOptions = 8;
constexpr const char* kTextTimedOut = "transfer timed out";
constexpr const char* kTextDiskFull = "Disk full or allocation exceeded";
constexpr const char* kTextIllegal = "Illegal TFTP operation";
constexpr const char* kTextUnknownTid = "Unknown transfer ID";
constexpr const char* kTextOptions = "Option negotiation failed";
constexpr uint32_t kDefaultBlock = 512;
constexpr int kReceiveWindowMs = 1000;

// A 16-bit network-order field of the packet received last (zero outside it).
uint16_t packetField(const TFTP_TRANSFER* t, size_t at)
{
    return static_cast<uint16_t>(vez::be16At({t->packet, static_cast<size_t>(t->length)}, at));
}

// A decimal option value: digits only, fitting 32 bits.
bool parseDecimal(const char* text, uint32_t* out)
{
    if (text[0] == '\0')
        return false;
    uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX)
            return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

// How far behind the block taken last a data block is (0: that block itself), in the 16-bit
// numbering that wraps; -1 before the first block is taken (block 0 is none) and for a block
// that is not behind it.
int blocksBehindTaken(const TFTP_TRANSFER* t, uint16_t block)
{
    if (!t->oackHandled || (t->expectedBlock == 1 && t->rollovers == 0))
        return -1;
    const auto behind = static_cast<uint16_t>(static_cast<uint16_t>(t->expectedBlock - 1) - block);
    if (behind >= 0x8000u)
        return -1;
    // Before the numbering first wrapped, nothing lies behind block 1.
    if (t->rollovers == 0 && behind >= static_cast<uint16_t>(t->expectedBlock - 1))
        return -1;
    return behind;
}

bool fromPeer(const TFTP_TRANSFER* t)
{
    if (t->senderAddress.sin_family != AF_INET || t->senderAddress.sin_addr.s_addr != t->server)
        return false;
    return !t->peerFixed || t->senderAddress.sin_port == t->peerPort;
}

// Sends an error packet (opcode, code, text and its NUL) to `to`; errors of the send are not
// reported, as nothing waits for the packet.
void sendErrorTo(const TFTP_TRANSFER* t, const sockaddr_in& to, uint16_t code, const char* text)
{
    uint8_t packet[64] = {0, kOpError, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    const size_t length = std::min(std::strlen(text), sizeof packet - 5);
    std::memcpy(packet + 4, text, length);
    sendto(t->socket, packet, 4 + length + 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

int sendAckOf(TFTP_TRANSFER* t, uint16_t block)
{
    uint8_t ack[4] = {0, kOpAck, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    const ssize_t sent = sendto(t->socket, ack, sizeof ack, 0, reinterpret_cast<const sockaddr*>(&t->senderAddress),
                                sizeof t->senderAddress);
    if (sent != static_cast<ssize_t>(sizeof ack)) {
        std::printf("send block[%d] ack faild[%d]!\n", block, -errno);
        return -5;
    }
    return 0;
}

} // namespace

extern "C" int tftp_parse_oack(const uint8_t* packet, size_t length, TFTP_OACK* out)
{
    if (packet == nullptr || out == nullptr || length < 2)
        return -1;
    *out = TFTP_OACK{};
    const char* p = reinterpret_cast<const char*>(packet) + 2;
    const char* end = reinterpret_cast<const char*>(packet) + length;
    while (p < end) {
        const char* nameEnd = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        if (nameEnd == nullptr)
            return -1;
        const char* value = nameEnd + 1;
        if (value >= end)
            return -1;
        const char* valueEnd = static_cast<const char*>(std::memchr(value, '\0', static_cast<size_t>(end - value)));
        if (valueEnd == nullptr)
            return -1;
        if (strcasecmp(p, "blksize") == 0) {
            if (!parseDecimal(value, &out->blockSize))
                return -1;
            out->hasBlockSize = 1;
        } else if (strcasecmp(p, "offset") == 0) {
            if (!parseDecimal(value, &out->offset))
                return -1;
            out->hasOffset = 1;
        } else if (strcasecmp(p, "length") == 0) {
            if (!parseDecimal(value, &out->length))
                return -1;
            out->hasLength = 1;
        }
        p = valueEnd + 1;
    }
    return 0;
}

extern "C" int tftp_build_request(uint8_t* out, size_t outSize, const char* name, uint32_t timeoutOption,
                                  uint32_t blockSize, uint32_t offsetOption, uint32_t lengthOption)
{
    if (out == nullptr || name == nullptr || outSize < 2)
        return -1;
    size_t at = 0;
    out[at++] = 0;
    out[at++] = kOpRead;
    auto put = [&](const char* text) {
        const size_t n = std::strlen(text) + 1;
        if (at + n > outSize)
            return false;
        std::memcpy(out + at, text, n);
        at += n;
        return true;
    };
    auto putOption = [&](const char* option, uint32_t value) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%u", value);
        return put(option) && put(digits);
    };
    if (!put(name) || !put("octet") || !putOption("timeout", timeoutOption) || !putOption("blksize", blockSize) ||
        !putOption("offset", offsetOption) || !putOption("length", lengthOption))
        return -1;
    return static_cast<int>(at);
}

extern "C" int tftp_info_init(TFTP_TRANSFER* t)
{
    t->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (t->socket < 0) {
        t->socket = 0;
        std::printf("client: socket create error\n");
        return -22;
    }
    timeval timeout{1, 0};
    if (setsockopt(t->socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        std::printf("setsockopt error!\n");
        return -5;
    }
    t->packet = static_cast<uint8_t*>(std::malloc(TFTP_PACKET_LEN));
    if (t->packet == nullptr) {
        std::printf("malloc buf error!\n");
        return -12;
    }
    std::memset(&t->serverAddress, 0, sizeof t->serverAddress);
    t->serverAddress.sin_port = htons(static_cast<uint16_t>(fw_port_setting(VEZ_TFTP_PORT_ENV, 69)));
    t->blockSize = TFTP_MAX_BLOCK;
    t->sizeLimit = fw_download_limit();
    t->timeoutOption = 1;
    t->expectedBlock = 0;
    t->retries = TFTP_RETRIES; // a request unanswered within the window is sent again
    return 0;
}

extern "C" int tftp_send_read_request(TFTP_TRANSFER* t)
{
    t->serverAddress.sin_family = AF_INET; // its port was read with the settings
    t->serverAddress.sin_addr.s_addr = t->server;
    std::memset(t->packet, 0, TFTP_PACKET_LEN);
    const int length = tftp_build_request(t->packet, TFTP_PACKET_LEN, t->name, t->timeoutOption, t->blockSize,
                                          t->offsetOption, t->lengthOption);
    if (length < 0)
        return -100;
    const ssize_t sent = sendto(t->socket, t->packet, static_cast<size_t>(length), 0,
                                reinterpret_cast<const sockaddr*>(&t->serverAddress), sizeof t->serverAddress);
    if (sent < length) {
        std::printf("tftp_send_read_request has returend an error,errno[%d]\n", errno);
        return -100;
    }
    return 0;
}

extern "C" void tftp_print_error(TFTP_TRANSFER* t)
{
    const int code = t->length >= 4 ? packetField(t, 2) : 0;
    const char* text = t->length > 4 ? reinterpret_cast<const char*>(t->packet + 4) : "";
    const int textLength = t->length > 4 ? static_cast<int>(strnlen(text, static_cast<size_t>(t->length - 4))) : 0;
    std::printf("%.*s[%d]\n", textLength, text, -code);
}

// Receives until a packet of the server's transfer arrives or the 1-second window ends. The
// datagram's whole length is learnt (MSG_TRUNC) even where the buffer holds only its start. A
// copy of the block taken last is acknowledged again (the server missed the acknowledgement)
// and costs nothing; a copy of an older block is a late datagram and is dropped without an
// answer (RFC 1350; answering each would multiply the packets of both sides). Neither extends
// the window, so a server that only ever repeats itself still runs out of retries.
extern "C" int tftp_receive(TFTP_TRANSFER* t)
{
    const uint64_t start = tool_monotonic_ms();
    ssize_t n;
    for (;;) {
        std::memset(&t->senderAddress, 0, sizeof t->senderAddress);
        socklen_t addressLength = sizeof t->senderAddress;
        n = recvfrom(t->socket, t->packet, TFTP_PACKET_LEN, MSG_TRUNC, reinterpret_cast<sockaddr*>(&t->senderAddress),
                     &addressLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            std::printf("recv failed,errno[%d]!\n", -errno);
            t->state = TFTP_STATE_RETRANSMIT;
            return -121;
        }
        t->length = static_cast<int>(std::min<ssize_t>(n, TFTP_PACKET_LEN));
        // An option acknowledgement may carry no option at all: its opcode is the whole packet.
        const uint16_t opcode = packetField(t, 0);
        const bool peer = fromPeer(t);
        const int behind = peer && n >= 4 && opcode == kOpData ? blocksBehindTaken(t, packetField(t, 2)) : -1;
        if (behind == 0) {
            const int acknowledged = sendAckOf(t, packetField(t, 2));
            if (acknowledged != 0) {
                t->state = TFTP_STATE_FAILED;
                return acknowledged;
            }
        } else if (behind > 0) {
            // A late copy of an older block: its acknowledgement went out long ago.
        } else if (peer && n >= 2 && (opcode == kOpOack ? !t->oackHandled : n >= 4)) {
            break;
        }
        // A stranger learns that it has no transfer here (an error packet is never answered).
        if (!peer && t->senderAddress.sin_family == AF_INET && opcode != kOpError)
            sendErrorTo(t, t->senderAddress, kErrUnknownTid, kTextUnknownTid);
        if (tool_monotonic_ms() - start >= kReceiveWindowMs) { // only strangers or stray packets
            std::printf("recv failed,errno[%d]!\n", -EAGAIN);
            t->state = TFTP_STATE_RETRANSMIT;
            return -121;
        }
    }
    if (!t->peerFixed) {
        t->peerFixed = 1;
        t->peerPort = t->senderAddress.sin_port;
    }
    t->anyReceived = 1;
    switch (packetField(t, 0)) {
    case kOpError:
        t->retries = TFTP_RETRIES;
        t->state = TFTP_STATE_FAILED;
        tftp_print_error(t);
        return -3;
    case kOpOack:
        t->retries = TFTP_RETRIES;
        t->state = TFTP_STATE_OACK;
        return 0;
    case kOpData:
        if (!t->oackHandled || packetField(t, 2) != t->expectedBlock) {
            t->state = TFTP_STATE_RETRANSMIT;
            return 0;
        }
        if (n - 4 > static_cast<ssize_t>(t->blockSize)) { // more than agreed: no part of it is written
            std::printf("data block %u of %lld bytes is longer than the block size %u\n", t->expectedBlock,
                        static_cast<long long>(n - 4), t->blockSize);
            tftp_abort(t, kErrIllegal, kTextIllegal);
            return -90;
        }
        t->retries = TFTP_RETRIES;
        t->length -= 4;
        t->state = TFTP_STATE_WRITE;
        t->expectedBlock = static_cast<uint16_t>(t->expectedBlock + 1);
        return 0;
    default:
        t->state = TFTP_STATE_RETRANSMIT;
        return 0;
    }
}

extern "C" int tftp_send_ack(TFTP_TRANSFER* t)
{
    const int result = sendAckOf(t, static_cast<uint16_t>(t->expectedBlock - 1));
    if (result == 0 && t->expectedBlock == 0)
        ++t->rollovers;
    return result;
}

extern "C" int tftp_retransmit(TFTP_TRANSFER* t)
{
    if (t->retries <= 0) {
        tftp_abort(t, kErrUndefined, kTextTimedOut);
        return -110;
    }
    --t->retries;
    if (!t->anyReceived)
        return tftp_send_read_request(t);
    std::printf("T ");
    std::fflush(stdout);
    t->senderAddress.sin_family = AF_INET;
    t->senderAddress.sin_addr.s_addr = t->server;
    t->senderAddress.sin_port = t->peerPort;
    return sendAckOf(t, static_cast<uint16_t>(t->expectedBlock - 1));
}

extern "C" int tftp_handle_oack(TFTP_TRANSFER* t)
{
    TFTP_OACK oack{};
    if (tftp_parse_oack(t->packet, static_cast<size_t>(t->length), &oack) != 0) {
        std::printf("bad option acknowledgement\n");
        tftp_abort(t, kErrOptions, kTextOptions);
        return -1;
    }
    // A range option is acknowledged with the value asked or not at all: a server that answers
    // another offset or length would send other bytes than those asked.
    const bool otherOffset = oack.hasOffset && oack.offset != t->offsetOption;
    const bool otherLength = oack.hasLength && oack.length != t->lengthOption;
    if (otherOffset || otherLength) {
        std::printf("option %s %u acknowledged for %u, refused\n", otherOffset ? "offset" : "length",
                    otherOffset ? oack.offset : oack.length, otherOffset ? t->offsetOption : t->lengthOption);
        tftp_abort(t, kErrOptions, kTextOptions);
        return -1;
    }
    if (oack.hasLength)
        t->lengthOption = 0;
    if (t->offsetOption != 0 && !oack.hasOffset) {
        tftp_abort(t, kErrOptions, kTextOptions);
        return -1;
    }
    const uint32_t blockSize = oack.hasBlockSize ? oack.blockSize : kDefaultBlock;
    if (blockSize < TFTP_MIN_BLOCK || blockSize > TFTP_MAX_BLOCK) {
        std::printf("blksize %u refused\n", blockSize);
        tftp_abort(t, kErrOptions, kTextOptions);
        return -1;
    }
    t->blockSize = blockSize;
    t->expectedBlock = 1;
    t->oackHandled = 1;
    return tftp_send_ack(t);
}

extern "C" void tftp_progress(TFTP_TRANSFER* t)
{
    const uint16_t block = static_cast<uint16_t>(t->expectedBlock - 1);
    if (block % 32 == 0)
        std::printf("#");
    if (block % 1024 == 0)
        std::printf("\t[%2u.%03d MB]%s", static_cast<unsigned>(t->received >> 20),
                    static_cast<int>((t->received >> 10) & 1023), block == 0 ? " [BlockCounter Reset]\n" : "\n");
    std::fflush(stdout);
}

// The file's last bytes reach it before the last block is acknowledged: a failure there is
// still the transfer's failure, which the server learns.
// With a length the server did not take on itself, the file keeps exactly the bytes asked for:
// the rest of the block that reaches past them is dropped.
extern "C" int tftp_write_data(TFTP_TRANSFER* t)
{
    const size_t arrived = static_cast<size_t>(t->length);
    size_t payload = arrived;
    if (t->lengthOption != 0)
        payload = static_cast<size_t>(std::min<uint64_t>(payload, t->lengthOption - t->received));
    if (fw_download_check_size(t->received, payload, t->sizeLimit) != 0) {
        tftp_abort(t, kErrDiskFull, kTextDiskFull);
        return -27;
    }
    const bool last =
        arrived < t->blockSize || (t->lengthOption != 0 && t->received + payload >= uint64_t{t->lengthOption});
    if ((payload > 0 && std::fwrite(t->packet + 4, 1, payload, t->file) != payload) ||
        (last && std::fflush(t->file) != 0)) {
        std::printf("fatal err:write ti date failed!\n");
        t->fileFailed = 1;
        tftp_abort(t, kErrDiskFull, kTextDiskFull);
        return -16;
    }
    t->received += payload;
    if (arrived < t->blockSize)
        t->state = TFTP_STATE_DONE;
    tftp_progress(t);
    if (t->lengthOption != 0 && t->received >= t->lengthOption) {
        t->state = TFTP_STATE_DONE;
        return 0;
    }
    return tftp_send_ack(t);
}

extern "C" int tftp_step(TFTP_TRANSFER* t)
{
    int result = 0;
    switch (t->state) {
    case TFTP_STATE_REQUEST:
        result = tftp_send_read_request(t);
        break;
    case TFTP_STATE_WRITE:
        result = tftp_write_data(t);
        break;
    case TFTP_STATE_RETRANSMIT:
        result = tftp_retransmit(t);
        break;
    case TFTP_STATE_OACK:
        result = tftp_handle_oack(t);
        break;
    case TFTP_STATE_ACK:
        result = tftp_send_ack(t);
        break;
    default:
        break;
    }
    if (t->state == TFTP_STATE_DONE)
        return result;
    if (result == 0)
        return tftp_receive(t);
    std::printf("state machine action error[%d] \n", result);
    t->state = TFTP_STATE_FAILED;
    return result;
}

extern "C" void tftp_abort(TFTP_TRANSFER* t, uint16_t code, const char* text)
{
    t->state = TFTP_STATE_FAILED;
    if (!t->peerFixed)
        return; // no transfer of the server's to end
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = t->server;
    peer.sin_port = t->peerPort;
    sendErrorTo(t, peer, code, text);
}

extern "C" void tftp_transfer_close(TFTP_TRANSFER* t)
{
    if (t->socket > 0)
        ::close(t->socket);
    t->socket = 0;
    std::free(t->packet);
    t->packet = nullptr;
}

extern "C" int tftp_download(const char* name, const char* server, const char* directory, uint32_t offset,
                             uint32_t length)
{
    TFTP_TRANSFER t;
    std::memset(&t, 0, sizeof t);
    in_addr address{};
    if (server == nullptr || inet_pton(AF_INET, server, &address) != 1) {
        std::printf("Please using vaild ip ......\n");
        return -22;
    }
    t.server = address.s_addr;
    const int init = tftp_info_init(&t);
    if (init != 0) {
        std::printf("tftp_info_init failed, errno:%d\n", init);
        tftp_transfer_close(&t);
        return init;
    }
    // The name is also the local file's name under the directory: no path of its own.
    if (fw_download_check_name(name) != 0) {
        tftp_transfer_close(&t);
        return -22;
    }
    if (directory != nullptr && std::strlen(directory) >= 96) {
        std::printf("path name is too long\n");
        tftp_transfer_close(&t);
        return -22;
    }
    std::snprintf(t.name, sizeof t.name, "%s", name);
    t.offsetOption = offset;
    t.lengthOption = length;
    t.state = TFTP_STATE_REQUEST;
    // The folder and the name, with one separator between them. In a tool root the file lies
    // under the root, also for a relative folder; it is resolved within the root.
    const char* folder = directory != nullptr ? directory : "";
    const size_t folderLength = std::strlen(folder);
    const char* separator = (folderLength > 0 && folder[folderLength - 1] != '/') ? "/" : "";
    const char* top = (tool_sandboxed() && folder[0] != '/') ? "/" : "";
    char logical[160];
    std::snprintf(logical, sizeof logical, "%s%s%s%s", top, folder, separator, name);
    // The file arrives under a temporary name and takes its own only once whole.
    FW_TEMP_FILE local;
    const int fd = fw_temp_create(&local, logical, 0);
    t.file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (t.file == nullptr) {
        if (fd >= 0) {
            ::close(fd);
            fw_temp_discard(&local);
        }
        std::printf("create file[%s] error!\n", logical);
        tftp_transfer_close(&t);
        return -2;
    }
    while (t.state != TFTP_STATE_FAILED && t.state != TFTP_STATE_DONE)
        tftp_step(&t);
    if (std::fclose(t.file) != 0 && t.state == TFTP_STATE_DONE) {
        std::printf("fatal err:write ti date failed!\n");
        t.fileFailed = 1;
        t.state = TFTP_STATE_FAILED;
    }
    t.file = nullptr;
    if (t.state == TFTP_STATE_DONE && fw_temp_commit(&local) != 0) {
        std::printf("rename to %s failed(%d)\n", logical, errno);
        t.state = TFTP_STATE_FAILED;
    } else if (t.state != TFTP_STATE_DONE) {
        fw_download_discard(&local, logical, t.fileFailed);
    }
    int result = -11;
    if (t.state == TFTP_STATE_DONE) {
        const unsigned long long size = t.received;
        std::printf("\ntftp transmit over,file size[%lld][%2llu.%03llu MB].\n", static_cast<long long>(size),
                    size >> 20, (size >> 10) & 1023);
        result = 0;
    }
    tftp_transfer_close(&t);
    return result;
}
