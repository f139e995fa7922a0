// Passive-mode FTP download client: the control replies, read line by line, drive login, PASV
// and RETR; the file arrives on the data connection and counts as done only with the server's
// completion reply. Each step takes only its own answers (RFC 959); any other ends the download
// at once with the server's own text, so a server whose replies never move the session on
// cannot hold the client. The time limit bounds every wait on its own: a connection, the whole
// answer to a command (however many lines, replies or segments it comes in), the next piece of
// data; and the dialogue from the connection up to the transfer as a whole. So a download that
// keeps arriving is never cut, and a server that trickles replies cannot hold the client; the
// size bound ends a download that grows too large.
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fw_download.h"
#include "fw_tempfile.h"
#include "tool_env.h"

namespace {

constexpr int kWaitPeriodMs = 10000;
constexpr int kTimedOut = -110;
constexpr int kUnexpectedReply = -71; // a protocol error: the server's answer fits no step

// Command numbers of ftp_send_by_cmd.
constexpr int kGreeting = 0, kUser = 1, kPass = 2, kPasv = 4, kRetr = 7, kTypeBinary = 10;
// The data connection and RETR, in place of a command to send.
constexpr int kRetrieve = -1;

// The answers each step of the dialogue takes (RFC 959), and what follows them. Binary
// transfers: the protocol's default type (ASCII) would rewrite line ends, so TYPE I comes before
// PASV; a server that refuses it ends the download at once (the update then tries TFTP).
constexpr struct {
    int after; // the command answered (kGreeting: the connection)
    int code;
    int next; // the command to send next, or kRetrieve
} kDialogue[] = {
    {kGreeting, 220, kUser},   {kUser, 331, kPass},       {kUser, 230, kTypeBinary}, // logged in without a password
    {kPass, 230, kTypeBinary}, {kPass, 202, kTypeBinary}, // a password the server does not need
    {kTypeBinary, 200, kPasv}, {kPasv, 227, kRetrieve},
};
// "Service ready in nnn minutes": the greeting follows.
constexpr int kGreetingDelayed = 120;

const char* loginSetting(const char* name)
{
    const char* text = std::getenv(name);
    return (text != nullptr && text[0] != '\0') ? text : FTP_DEFAULT_LOGIN;
}

// Waits until one of the descriptors is ready, in periods of at most 10 seconds, for at most
// `limitMs`. Returns the poll result (> 0 ready), 0 when the limit is reached, < 0 error.
int waitReady(pollfd* fds, nfds_t count, uint64_t limitMs)
{
    const uint64_t start = tool_monotonic_ms();
    for (;;) {
        const uint64_t waited = tool_monotonic_ms() - start;
        if (waited >= limitMs)
            return 0;
        const uint64_t left = limitMs - waited;
        const int wait = static_cast<int>(std::min<uint64_t>(left, kWaitPeriodMs));
        const int ready = poll(fds, count, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0)
            return ready;
    }
}

// Waits for the descriptors until the monotonic time `deadlineMs`; as waitReady.
int waitUntil(pollfd* fds, nfds_t count, uint64_t deadlineMs)
{
    const uint64_t now = tool_monotonic_ms();
    return now >= deadlineMs ? 0 : waitReady(fds, count, deadlineMs - now);
}

// The answer to what was just sent (or the greeting) must be complete within the time limit.
void startAnswerWait(FTP_CLIENT* client)
{
    client->answerDeadlineMs = tool_monotonic_ms() + client->timeLimitMs;
}

// The step the last command (or the connection) belongs to.
const char* stepName(const FTP_CLIENT* client)
{
    switch (client->lastCommand) {
    case kGreeting:
        return "connection";
    case kUser:
    case kPass:
        return "login";
    case kPasv:
        return "PASV";
    case kRetr:
        return "transfer";
    case kTypeBinary:
        return "binary type";
    default:
        return "command";
    }
}

// Prints a reply that ends the download: the step, how it ended it, the code and the text of the
// reply's last line after its code, control characters shown as '?'.
void printEndingReply(const FTP_CLIENT* client, const char* how, int code)
{
    char text[128] = {};
    const char* line = client->reply.line;
    const size_t length = strnlen(line, sizeof client->reply.line);
    size_t at = length > 4 ? 4 : length;
    size_t n = 0;
    for (; at < length && n + 1 < sizeof text; ++at, ++n) {
        const auto c = static_cast<unsigned char>(line[at]);
        text[n] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    std::printf("ftp %s %s[%d]: %s\n", stepName(client), how, code, text);
}

// A reply that fits no step ends the download: a refusal (4xx, 5xx) with -5, anything else as
// a protocol error.
int endOnReply(const FTP_CLIENT* client, int code)
{
    if (code >= 400) {
        printEndingReply(client, "refused", code);
        return -5;
    }
    printEndingReply(client, "unexpected reply", code);
    return kUnexpectedReply;
}

ssize_t receiveRetrying(int socket, void* buffer, size_t length)
{
    ssize_t n;
    do {
        n = recv(socket, buffer, length, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Takes the control bytes already received into the reply; true once the reply is complete.
bool takeReceivedReply(FTP_CLIENT* client)
{
    const size_t taken = ftp_reply_take(&client->reply, client->control + client->controlStart,
                                        client->controlEnd - client->controlStart);
    client->controlStart += taken;
    if (client->controlStart == client->controlEnd)
        client->controlStart = client->controlEnd = 0;
    return client->reply.complete != 0;
}

// One receive on the control connection behind the bytes not yet taken (at most a buffer less
// one byte: a complete reply took at least one); 0, or -121 when the connection failed or was
// closed.
int receiveControl(FTP_CLIENT* client)
{
    if (client->controlStart > 0) {
        std::memmove(client->control, client->control + client->controlStart,
                     client->controlEnd - client->controlStart);
        client->controlEnd -= client->controlStart;
        client->controlStart = 0;
    }
    errno = 0; // a closed connection sets none
    const ssize_t n = receiveRetrying(client->controlSocket, client->control + client->controlEnd,
                                      sizeof client->control - client->controlEnd);
    if (n <= 0) {
        std::printf("sock recv error[%d],error[%d]\n", static_cast<int>(n), -errno);
        return -121;
    }
    client->controlEnd += static_cast<size_t>(n);
    return 0;
}

// The next whole reply, complete by the answer's deadline (its lines and segments do not
// extend it): its code, or the negative failure.
int nextReply(FTP_CLIENT* client)
{
    while (!takeReceivedReply(client)) {
        pollfd fd{client->controlSocket, POLLIN, 0};
        const int ready = waitUntil(&fd, 1, client->answerDeadlineMs);
        if (ready <= 0) {
            std::printf(ready == 0 ? "ftp time limit reached\n" : "select error\n");
            return ready == 0 ? kTimedOut : -5;
        }
        const int received = receiveControl(client);
        if (received != 0)
            return received;
    }
    return client->reply.code;
}

// A reply during the transfer: 1 for the preliminary one (125, 150), 2 for the completion (226,
// 250); any other ends the transfer (see endOnReply).
int transferReply(const FTP_CLIENT* client, int code)
{
    if (code == 125 || code == 150)
        return 1;
    if (code == 226 || code == 250)
        return 2;
    return endOnReply(client, code);
}

// Waits for the completion reply after the data's end, within the time limit.
int awaitCompletion(FTP_CLIENT* client)
{
    startAnswerWait(client);
    for (;;) {
        const int code = nextReply(client);
        if (code < 0)
            return code;
        const int reply = transferReply(client, code);
        if (reply != 1)
            return reply;
    }
}

// A login word goes into its command line: one that does not fit, or that holds a control
// character (a line end would start a command of its own), is refused.
int setLoginWord(char* out, size_t capacity, const char* word, const char* what)
{
    if (!fw_text_plain(word)) {
        std::printf("ftp %s holds a control character, refused\n", what);
        return -22;
    }
    const int n = std::snprintf(out, capacity, "%s", word);
    if (n < 0 || static_cast<size_t>(n) >= capacity) {
        std::printf("ftp %s too long, refused\n", what);
        return -22;
    }
    return 0;
}

} // namespace

extern "C" size_t ftp_reply_take(FTP_REPLY* reply, const char* bytes, size_t length)
{
    if (reply == nullptr || bytes == nullptr)
        return 0;
    if (reply->complete)
        *reply = FTP_REPLY{};
    for (size_t at = 0; at < length; ++at) {
        const char c = bytes[at];
        if (c != '\n') {
            if (reply->lineLength + 1 < sizeof reply->line)
                reply->line[reply->lineLength++] = c;
            else
                reply->lineCut = 1;
            continue;
        }
        size_t end = reply->lineLength;
        if (end > 0 && reply->line[end - 1] == '\r' && !reply->lineCut)
            --end;
        reply->line[end] = '\0';
        const int code = ftp_reply_code(reply->line, end);
        if (!reply->multiLine && code >= 0) { // the reply's first line
            reply->code = code;
            reply->multiLine = end > 3 && reply->line[3] == '-';
            reply->complete = !reply->multiLine;
        } else if (reply->multiLine && code == reply->code && (end == 3 || reply->line[3] == ' ')) { // its last
            reply->multiLine = 0;
            reply->complete = 1;
        }
        if (reply->multiLine || reply->complete) { // a line of the reply: kept in its text
            const int n = std::snprintf(reply->text + reply->textLength, sizeof reply->text - reply->textLength, "%s\n",
                                        reply->line);
            reply->textLength =
                std::min(reply->textLength + static_cast<size_t>(std::max(n, 0)), sizeof reply->text - 1);
        }
        if (reply->complete)
            return at + 1;
        reply->lineLength = 0;
        reply->lineCut = 0;
    }
    return length;
}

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

extern "C" int ftp_parse_pasv(const char* reply)
{
    if (reply == nullptr || std::strlen(reply) < 3)
        return -1;
    // Six numbers of 0..255 joined by commas, starting at `p`: the port from the last two.
    auto sixNumbers = [](const char* p) {
        int numbers[6];
        for (int i = 0; i < 6; ++i) {
            if (i > 0 && *p++ != ',')
                return -1;
            if (!std::isdigit(static_cast<unsigned char>(*p)))
                return -1;
            int value = 0;
            for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
                value = value * 10 + (*p - '0');
                if (value > 255)
                    return -1;
            }
            numbers[i] = value;
        }
        return numbers[4] * 256 + numbers[5];
    };
    for (const char* p = reply + 3; *p != '\0'; ++p) { // after the code
        if (!std::isdigit(static_cast<unsigned char>(*p)) || std::isdigit(static_cast<unsigned char>(p[-1])))
            continue;
        const int port = sixNumbers(p);
        if (port >= 0)
            return (port >= 1 && port <= 65535) ? port : -1;
    }
    return -1;
}

// The connection is made without blocking, so that its wait is bounded like every other.
extern "C" int tcp_connect(struct in_addr address, int port, uint64_t limitMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::printf("socket error\n");
        return -1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    int error = connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 ? 0 : errno;
    if (error == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        const int ready = waitReady(&wait, 1, limitMs);
        socklen_t length = sizeof error;
        if (ready == 0)
            error = ETIMEDOUT;
        else if (ready < 0)
            error = errno;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
    }
    if (error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        errno = error;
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
    if (sent != n)
        return -5;
    client->lastCommand = number;
    startAnswerWait(client);
    return 0;
}

extern "C" int ftp_set_user(FTP_CLIENT* client, const char* user)
{
    return setLoginWord(client->user, sizeof client->user, user, "user");
}

extern "C" int ftp_set_password(FTP_CLIENT* client, const char* password)
{
    return setLoginWord(client->password, sizeof client->password, password, "password");
}

extern "C" int ftp_set_path(FTP_CLIENT* client, const char* prefix, const char* name)
{
    const int n = std::snprintf(client->path, FTP_PATH_LEN, "%s%s", prefix, name);
    return (n >= 0 && n < FTP_PATH_LEN) ? 0 : -22;
}

extern "C" int ftp_connect_server(FTP_CLIENT* client, struct in_addr address)
{
    client->server = address;
    client->controlSocket = tcp_connect(address, fw_port_setting(VEZ_FTP_PORT_ENV, 21), client->timeLimitMs);
    if (client->controlSocket < 0) {
        std::printf("ftp server not exit[%d]!\n", -errno);
        return client->controlSocket;
    }
    startAnswerWait(client); // for the greeting
    client->dialogueDeadlineMs = client->answerDeadlineMs;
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
    const int ready = waitReady(&fd, 1, std::min<uint64_t>(client->timeLimitMs, kWaitPeriodMs));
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
// failure reply ends the transfer; success needs the data's end, the file written to its end
// and the completion reply. The time limit bounds the wait for the next piece of data: control
// bytes do not extend it. The file arrives under a temporary name and takes its own only once
// whole: a download that fails, or is killed, never leaves a part of it under its name.
extern "C" int ftp_receive_file(FTP_CLIENT* client)
{
    FW_TEMP_FILE local;
    int file = fw_temp_create(&local, client->path, 0);
    if (file < 0) {
        std::printf("open file[%s] error!\n", client->path);
        return file;
    }
    uint64_t total = 0;
    int completion = 0;
    int result = 0;
    bool writeFailed = false;
    bool whole = false;
    uint64_t lastData = tool_monotonic_ms();
    for (;;) {
        pollfd fds[2] = {{client->dataSocket, POLLIN, 0}, {completion ? -1 : client->controlSocket, POLLIN, 0}};
        const int ready = waitUntil(fds, 2, lastData + client->timeLimitMs);
        if (ready <= 0) {
            std::printf(ready == 0 ? "ftp time limit reached\n" : "select error\n");
            result = ready == 0 ? kTimedOut : -5;
            break;
        }
        if (!completion && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            result = receiveControl(client);
            while (result == 0 && !completion && takeReceivedReply(client)) {
                const int reply = transferReply(client, client->reply.code);
                result = reply < 0 ? reply : 0;
                completion = reply == 2;
            }
            if (result != 0)
                break;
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
            const int closed = ::close(file);
            file = -1;
            if (closed != 0) {
                std::printf("write data file error[%d]!", -errno);
                writeFailed = true;
                result = -5;
                break;
            }
            whole = true;
            if (fw_temp_commit(&local) != 0) {
                std::printf("rename to %s failed(%d)\n", client->path, errno);
                result = -5;
                break;
            }
            std::printf("\nftp transmit over,file size[%lld][%2llu.%03llu MB].\n", static_cast<long long>(total),
                        static_cast<unsigned long long>(total >> 20),
                        static_cast<unsigned long long>((total >> 10) & 1023));
            result = ftp_quit(client);
            break;
        }
        lastData = tool_monotonic_ms();
        result = fw_download_check_size(total, static_cast<uint64_t>(n), client->sizeLimit);
        if (result != 0)
            break;
        if (::write(file, client->receiveBuffer, static_cast<size_t>(n)) != n) {
            std::printf("write data file error[%d]!", -errno);
            writeFailed = true;
            result = -5;
            break;
        }
        total += static_cast<uint64_t>(n);
        ftp_progress(total);
    }
    if (file >= 0)
        ::close(file);
    if (!whole)
        fw_download_discard(&local, client->path, writeFailed);
    return result;
}

extern "C" int ftp_retrieve(FTP_CLIENT* client)
{
    std::printf("ftp start download!\n");
    const int sent = ftp_send_by_cmd(client, kRetr);
    if (sent != 0)
        return sent;
    return ftp_receive_file(client);
}

extern "C" int ftp_open_data(FTP_CLIENT* client)
{
    client->dataSocket = tcp_connect(client->server, client->dataPort, client->timeLimitMs);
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
    for (const auto& step : kDialogue) {
        if (step.after != client->lastCommand || step.code != code)
            continue;
        if (step.next != kRetrieve)
            return ftp_send_by_cmd(client, step.next);
        client->dataPort = ftp_parse_pasv(client->reply.text);
        if (client->dataPort < 0) {
            std::printf("bad passive reply\n");
            return -22;
        }
        const int opened = ftp_open_data(client);
        return opened != 0 ? opened : ftp_retrieve(client);
    }
    if (code == kGreetingDelayed && client->lastCommand == kGreeting)
        return 0; // the greeting is still to come, within the same deadline
    if (code == 530) {
        std::printf("ftp login error!\n");
        return -22;
    }
    return endOnReply(client, code);
}

extern "C" int ftp_reply_loop(FTP_CLIENT* client)
{
    int result = 0;
    for (;;) {
        // The dialogue as a whole, however its steps move on, ends by its own deadline.
        client->answerDeadlineMs = std::min(client->answerDeadlineMs, client->dialogueDeadlineMs);
        const int code = nextReply(client);
        if (code < 0) {
            result = code;
            break;
        }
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
    if (server == nullptr || inet_pton(AF_INET, server, &address) != 1) {
        std::printf("Please using vaild ip ......\n");
        return -22;
    }
    // The name is also the local file's name in the working folder: no path of its own. It and
    // the login words are checked before anything goes to the server.
    if (fw_download_check_name(name) != 0)
        return -22;
    if (ftp_set_user(&client, loginSetting(VEZ_FTP_USER_ENV)) != 0 ||
        ftp_set_password(&client, loginSetting(VEZ_FTP_PASSWORD_ENV)) != 0)
        return -22;
    client.directory = directory;
    client.timeLimitMs = uint64_t{fw_ftp_time_limit()} * 1000u;
    client.sizeLimit = fw_download_limit();
    const int connected = ftp_connect_server(&client, address);
    if (connected != 0)
        return connected;
    int result = ftp_set_path(&client, "", name);
    if (result == 0)
        result = ftp_reply_loop(&client);
    ftp_client_free(&client);
    return result;
}
