// Passive-mode FTP download client: the control replies drive login, PASV and RETR; the file
// arrives on the data connection and counts as done only with the server's completion reply.
// Every wait is bounded by the download's overall time limit.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fw_download.h"

namespace {

constexpr int kWaitPeriodMs = 10000;
constexpr int kTimedOut = -110;

uint64_t monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

uint64_t timeLimitMs()
{
    const char* text = std::getenv(VEZ_FTP_TIME_LIMIT_ENV);
    if (text != nullptr && text[0] != '\0') {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (*end == '\0' && seconds > 0 && seconds <= 86400)
            return static_cast<uint64_t>(seconds) * 1000u;
    }
    return 120000;
}

const char* loginSetting(const char* name)
{
    const char* text = std::getenv(name);
    return (text != nullptr && text[0] != '\0') ? text : FTP_DEFAULT_LOGIN;
}

// Waits until one of the sockets is readable, in periods of at most 10 seconds, for at most
// `limitMs` and never past the overall limit. Returns the poll result (> 0 readable), 0 when
// either limit is reached, < 0 error.
int waitReadable(const FTP_CLIENT* client, pollfd* fds, nfds_t count, uint64_t limitMs = UINT64_MAX)
{
    const uint64_t start = monotonicMs();
    const uint64_t end =
        limitMs < UINT64_MAX - start ? std::min(client->deadlineMs, start + limitMs) : client->deadlineMs;
    for (;;) {
        const uint64_t now = monotonicMs();
        if (now >= end)
            return 0;
        const uint64_t left = end - now;
        const int wait = static_cast<int>(left < static_cast<uint64_t>(kWaitPeriodMs) ? left : kWaitPeriodMs);
        const int ready = poll(fds, count, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0)
            return ready;
    }
}

ssize_t receiveRetrying(int socket, void* buffer, size_t length)
{
    ssize_t n;
    do {
        n = recv(socket, buffer, length, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Reads one block of control replies: 2 when it completes the transfer (2xx), 1 for
// preliminary replies only, the negative failure for 4xx/5xx or a closed connection.
int readControlReply(FTP_CLIENT* client)
{
    std::memset(client->receiveBuffer, 0, FTP_BUFFER_LEN);
    const ssize_t n = receiveRetrying(client->controlSocket, client->receiveBuffer, FTP_BUFFER_LEN - 1);
    if (n <= 0) {
        std::printf("sock recv error[%d],error[%d]\n", static_cast<int>(n), -errno);
        return -121;
    }
    const int code = ftp_final_reply_code(client->receiveBuffer, static_cast<size_t>(n));
    if (code >= 400) {
        std::printf("ftp transfer refused[%d]\n", code);
        return -5;
    }
    return code >= 200 ? 2 : 1;
}

// Waits for the completion reply after the data's end, within the time limit.
int awaitCompletion(FTP_CLIENT* client)
{
    for (;;) {
        pollfd fd{client->controlSocket, POLLIN, 0};
        const int ready = waitReadable(client, &fd, 1);
        if (ready <= 0) {
            std::printf(ready == 0 ? "ftp time limit reached\n" : "select error\n");
            return ready == 0 ? kTimedOut : -5;
        }
        const int reply = readControlReply(client);
        if (reply != 1)
            return reply;
    }
}

} // namespace

extern "C" int ftp_reply_code(const char* reply, size_t length)
{
    if (reply == nullptr || length < 3)
        return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (reply[i] < '0' || reply[i] > '9')
            return -1;
        code = code * 10 + (reply[i] - '0');
    }
    return code;
}

extern "C" int ftp_final_reply_code(const char* text, size_t length)
{
    int last = -1;
    size_t lineStart = 0;
    while (lineStart < length) {
        const char* newline = static_cast<const char*>(std::memchr(text + lineStart, '\n', length - lineStart));
        const size_t lineEnd = newline != nullptr ? static_cast<size_t>(newline - text) : length;
        const int code = ftp_reply_code(text + lineStart, lineEnd - lineStart);
        if (code >= 0 && lineEnd - lineStart > 3 && text[lineStart + 3] == ' ')
            last = code;
        lineStart = lineEnd + 1;
    }
    return last;
}

extern "C" int ftp_parse_pasv(const char* reply)
{
    if (reply == nullptr)
        return -1;
    int a[6];
    if (std::sscanf(reply, "%*[^(](%d,%d,%d,%d,%d,%d)", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) != 6)
        return -1;
    if (a[4] < 0 || a[4] > 255 || a[5] < 0 || a[5] > 255)
        return -1;
    const int port = a[4] * 256 + a[5];
    return (port >= 1 && port <= 65535) ? port : -1;
}

extern "C" int tcp_connect(struct in_addr address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::printf("socket error\n");
        return -1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

extern "C" int ftp_recv_all(int socket, void* buffer, size_t length)
{
    size_t got = 0;
    while (got < length) {
        pollfd fd{socket, POLLIN, 0};
        const int ready = poll(&fd, 1, kWaitPeriodMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -11;
        const ssize_t n = recv(socket, static_cast<char*>(buffer) + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -9;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<int>(got);
}

extern "C" int ftp_send_by_cmd(FTP_CLIENT* client, int number)
{
    int n;
    switch (number) {
    case 1:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "USER %s\r\n", client->user);
        break;
    case 2:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "PASS %s\r\n", client->password);
        break;
    case 3:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "CWD %s\r\n",
                          client->directory != nullptr ? client->directory : "");
        break;
    case 4:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "PASV\r\n");
        break;
    case 6:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "LIST\r\n");
        break;
    case 7:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "RETR %s\r\n", client->path);
        break;
    case 8:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "STOR %s\r\n", client->path);
        break;
    case 9:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "QUIT\r\n");
        break;
    case 10:
        n = std::snprintf(client->sendBuffer, FTP_BUFFER_LEN, "TYPE I\r\n");
        break;
    default:
        std::printf("invalid ftp send command[%d]\n", number);
        return -22;
    }
    if (n < 0 || n >= FTP_BUFFER_LEN)
        return -22;
    const ssize_t sent = send(client->controlSocket, client->sendBuffer, static_cast<size_t>(n), MSG_NOSIGNAL);
    return sent == n ? 0 : -5;
}

extern "C" int ftp_set_user(FTP_CLIENT* client, const char* user)
{
    const int n = std::snprintf(client->user, sizeof client->user, "%s", user);
    return (n >= 0 && static_cast<size_t>(n) < sizeof client->user) ? 0 : -22;
}

extern "C" int ftp_set_password(FTP_CLIENT* client, const char* password)
{
    const int n = std::snprintf(client->password, sizeof client->password, "%s", password);
    return (n >= 0 && static_cast<size_t>(n) < sizeof client->password) ? 0 : -22;
}

extern "C" int ftp_set_path(FTP_CLIENT* client, const char* prefix, const char* name)
{
    const int n = std::snprintf(client->path, FTP_PATH_LEN, "%s%s", prefix, name);
    return (n >= 0 && n < FTP_PATH_LEN) ? 0 : -22;
}

extern "C" int ftp_connect_server(FTP_CLIENT* client, struct in_addr address)
{
    client->server = address;
    client->controlSocket = tcp_connect(address, fw_port_setting(VEZ_FTP_PORT_ENV, 21));
    if (client->controlSocket < 0) {
        std::printf("ftp server not exit[%d]!\n", -errno);
        return client->controlSocket;
    }
    client->receiveBuffer = static_cast<char*>(std::malloc(FTP_BUFFER_LEN));
    client->sendBuffer = static_cast<char*>(std::malloc(FTP_BUFFER_LEN));
    client->path = static_cast<char*>(std::calloc(1, FTP_PATH_LEN));
    if (client->receiveBuffer == nullptr || client->sendBuffer == nullptr || client->path == nullptr) {
        ftp_client_free(client);
        return -12;
    }
    return 0;
}

extern "C" void ftp_client_free(FTP_CLIENT* client)
{
    std::free(client->receiveBuffer);
    std::free(client->sendBuffer);
    std::free(client->path);
    client->receiveBuffer = client->sendBuffer = client->path = nullptr;
    if (client->controlSocket > 0)
        ::close(client->controlSocket);
    if (client->dataSocket > 0)
        ::close(client->dataSocket);
    client->controlSocket = client->dataSocket = 0;
}

extern "C" void ftp_progress(uint64_t total)
{
    const uint64_t k = total >> 10;
    const uint64_t c = k - 1;
    if (c % 1024 == 0)
        std::printf("#");
    if (c % 32768 == 0)
        std::printf("\t[%2llu.%03llu MB]%s", static_cast<unsigned long long>(c >> 10),
                    static_cast<unsigned long long>(c & 1023), k == 1 ? "\t[ Start ]\n" : "\n");
    std::fflush(stdout);
}

extern "C" int ftp_quit(FTP_CLIENT* client)
{
    ftp_send_by_cmd(client, 9);
    pollfd fd{client->controlSocket, POLLIN, 0};
    const int ready = waitReadable(client, &fd, 1, kWaitPeriodMs);
    if (ready < 0) {
        std::printf("select error\n");
        return -101;
    }
    if (ready > 0) {
        std::memset(client->receiveBuffer, 0, FTP_BUFFER_LEN);
        const ssize_t n = receiveRetrying(client->controlSocket, client->receiveBuffer, FTP_BUFFER_LEN - 1);
        if (n < 0)
            std::printf("sock recv error[%d]\n", static_cast<int>(n));
    }
    return 1;
}

// Receives the file from the data connection while watching the control connection: a
// failure reply ends the transfer; success needs the data's end and the completion reply.
extern "C" int ftp_receive_file(FTP_CLIENT* client)
{
    const int file = ::open(client->path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        std::printf("open file[%s] error!\n", client->path);
        return file;
    }
    uint64_t total = 0;
    int completion = 0;
    int result = 0;
    for (;;) {
        pollfd fds[2] = {{client->dataSocket, POLLIN, 0}, {completion ? -1 : client->controlSocket, POLLIN, 0}};
        const int ready = waitReadable(client, fds, 2);
        if (ready <= 0) {
            std::printf(ready == 0 ? "ftp time limit reached\n" : "select error\n");
            result = ready == 0 ? kTimedOut : -5;
            break;
        }
        if (!completion && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const int reply = readControlReply(client);
            if (reply < 0) {
                result = reply;
                break;
            }
            completion = reply == 2;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t n = receiveRetrying(client->dataSocket, client->receiveBuffer, FTP_BUFFER_LEN);
        if (n < 0) {
            std::printf("receive data error, len[%d], error[%d]\n", static_cast<int>(n), -errno);
            result = -121;
            break;
        }
        if (n == 0) {
            if (!completion) {
                const int reply = awaitCompletion(client);
                if (reply < 0) {
                    result = reply;
                    break;
                }
            }
            std::printf("\nftp transmit over,file size[%lld][%2llu.%03llu MB].\n", static_cast<long long>(total),
                        static_cast<unsigned long long>(total >> 20),
                        static_cast<unsigned long long>((total >> 10) & 1023));
            result = ftp_quit(client);
            break;
        }
        if (::write(file, client->receiveBuffer, static_cast<size_t>(n)) != n) {
            std::printf("write data file error[%d]!", -errno);
            result = -5;
            break;
        }
        total += static_cast<uint64_t>(n);
        ftp_progress(total);
    }
    ::close(file);
    return result;
}

extern "C" int ftp_retrieve(FTP_CLIENT* client)
{
    std::printf("ftp start download!\n");
    const int sent = ftp_send_by_cmd(client, 7);
    if (sent != 0)
        return sent;
    return ftp_receive_file(client);
}

extern "C" int ftp_open_data(FTP_CLIENT* client)
{
    client->dataSocket = tcp_connect(client->server, client->dataPort);
    if (client->dataSocket < 0) {
        std::printf("connect to data port error!\n");
        const int failure = client->dataSocket;
        client->dataSocket = 0;
        return failure;
    }
    return 0;
}

extern "C" int ftp_on_reply(FTP_CLIENT* client, int code)
{
    switch (code) {
    case 220:
        return ftp_send_by_cmd(client, 1);
    case 331:
        return ftp_send_by_cmd(client, 2);
    // Binary transfers: the protocol's default type (ASCII) would rewrite line ends, so a
    // server that refuses the binary type ends the download at once (the update then tries TFTP).
    case 230:
        client->typeRequested = 1;
        return ftp_send_by_cmd(client, 10);
    case 200:
        client->typeRequested = 0;
        return ftp_send_by_cmd(client, 4);
    case 227: {
        client->dataPort = ftp_parse_pasv(client->receiveBuffer);
        if (client->dataPort < 0) {
            std::printf("bad passive reply\n");
            return -22;
        }
        const int opened = ftp_open_data(client);
        return opened != 0 ? opened : ftp_retrieve(client);
    }
    case 530:
        std::printf("ftp login error!\n");
        return -22;
    default:
        if (client->typeRequested && code >= 400) {
            std::printf("ftp binary type refused[%d]\n", code);
            return -5;
        }
        return 0;
    }
}

extern "C" int ftp_reply_loop(FTP_CLIENT* client)
{
    int result = 0;
    for (;;) {
        pollfd fd{client->controlSocket, POLLIN, 0};
        const int ready = waitReadable(client, &fd, 1);
        if (ready <= 0) {
            std::printf(ready == 0 ? "ftp time limit reached\n" : "select error\n");
            result = ready == 0 ? kTimedOut : -5;
            break;
        }
        std::memset(client->receiveBuffer, 0, FTP_BUFFER_LEN);
        const ssize_t n = receiveRetrying(client->controlSocket, client->receiveBuffer, FTP_BUFFER_LEN - 1);
        if (n <= 0) {
            std::printf("sock recv error[%d],error[%d]\n", static_cast<int>(n), -errno);
            result = -121;
            break;
        }
        const int code = ftp_reply_code(client->receiveBuffer, static_cast<size_t>(n));
        // The first line of a multi-line reply ("ddd-"): act once its last line ("ddd ") is in.
        if (code >= 0 && n > 3 && client->receiveBuffer[3] == '-' &&
            ftp_final_reply_code(client->receiveBuffer, static_cast<size_t>(n)) != code)
            continue;
        result = ftp_on_reply(client, code);
        if (result != 0)
            break;
    }
    if (result < 0) {
        std::printf("ftp download failed[%d]\n", result);
        return result;
    }
    std::printf("ftp download succeed!\n");
    return 0;
}

extern "C" int ftp_download(const char* name, const char* server, const char* directory)
{
    FTP_CLIENT client;
    std::memset(&client, 0, sizeof client);
    in_addr address{};
    if (server == nullptr || name == nullptr || inet_pton(AF_INET, server, &address) != 1) {
        std::printf("Please using vaild ip ......\n");
        return -22;
    }
    client.directory = directory;
    client.deadlineMs = monotonicMs() + timeLimitMs();
    const int connected = ftp_connect_server(&client, address);
    if (connected != 0)
        return connected;
    int result = ftp_set_user(&client, loginSetting(VEZ_FTP_USER_ENV));
    if (result == 0)
        result = ftp_set_password(&client, loginSetting(VEZ_FTP_PASSWORD_ENV));
    if (result == 0)
        result = ftp_set_path(&client, "", name);
    if (result == 0)
        result = ftp_reply_loop(&client);
    ftp_client_free(&client);
    return result;
}
