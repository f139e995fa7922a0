// Starts the test servers as child processes in their own process group and ends them.
#include "test_servers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs download servers as child processes for tests and reports the port each one listens on. A
// start picks or learns a port, waits until the server is ready or the start limit passes, and
// hands back an object that owns the process. A failed start still returns an object, with no
// usable port, so callers must check running() first. Destroying the object ends the server's
// whole process group and reaps the child.
constexpr const char* kTftpd = "/usr/sbin/in.tftpd";
constexpr const char* kPython = "/usr/bin/python3";
// A server ends with its object; the lifetime only bounds one left behind by a crashed test,
// and lies past the longest time a test program may run.
constexpr int kLifetimeSeconds = 600;
// How long a server may take to start: generous, as a loaded machine starts python slowly.
constexpr auto kStartLimit = std::chrono::seconds(120);

pid_t spawn(const std::vector<std::string>& argv, int stdoutFd)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leads a group numbered like its own pid, so a kill of the negative pid also
        // reaches processes it starts.
        setpgid(0, 0);
        if (stdoutFd >= 0)
            dup2(stdoutFd, 1);
        std::vector<char*> args;
        for (const auto& word : argv)
            args.push_back(const_cast<char*>(word.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied
        // from the test program.
        _exit(127);
    }
    return pid;
}

// Binds with port 0 so that the kernel chooses a free one, then reads it back. The port is free
// again after the close, so another process may take it before the server does. Returns -1 on
// failure.
int freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Whether a UDP socket is bound to 127.0.0.1:port, from the kernel's socket table (probing
// with a bind of our own could take the port from the server at the wrong moment).
bool udpPortBound(int port)
{
    std::FILE* table = std::fopen("/proc/net/udp", "r");
    if (table == nullptr)
        return false;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X ", port);
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, table) != nullptr)
        found = std::strstr(line, wanted) != nullptr;
    std::fclose(table);
    return found;
}

void pauseMs(int ms)
{
    // Split because the nanosecond field must stay below one second: 1500 ms becomes 1 s and
    // 500,000,000 ns.
    timespec request{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&request, nullptr);
}

int msUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Clamped at 0, since poll would take a negative timeout as waiting forever.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

bool tftpd_available()
{
    return access(kTftpd, X_OK) == 0;
}

bool pyftpdlib_available()
{
    const std::string command = std::string(kPython) + " -c 'import pyftpdlib' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

TestServer::~TestServer()
{
    // Without this return, a pid of -1 would turn the kill below into a signal to process 1, and 0
    // would signal the test's own group.
    if (pid_ <= 0)
        return;
    kill(-pid_, SIGTERM);
    // Grants about one second, 50 rounds of 20 ms, for a normal end before SIGKILL; the last
    // waitpid blocks so that no zombie stays.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        pauseMs(20);
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

TestServer::TestServer(TestServer&& other) noexcept : pid_(other.pid_), port_(other.port_)
{
    // Ownership moves with the pid; otherwise the destructor of the emptied object would end the
    // server.
    other.pid_ = -1;
}

TestServer TestServer::tftpd(const std::string& folder, const std::vector<std::string>& extra)
{
    TestServer server;
    for (int attempt = 0; attempt < 3 && server.port_ < 0; ++attempt) { // a port taken meanwhile: again
        const int port = freeUdpPort();
        std::vector<std::string> argv = {kTftpd, "-L", "-a", "127.0.0.1:" + std::to_string(port)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"-s", folder});
        server.pid_ = spawn(argv, -1);
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (server.pid_ > 0 && msUntil(deadline) > 0) {
            if (udpPortBound(port)) {
                server.port_ = port;
                break;
            }
            // The server exited before binding. This waitpid has reaped it, so the pid is cleared
            // lest a later kill hit a process that reuses the number.
            if (waitpid(server.pid_, nullptr, WNOHANG) == server.pid_) {
                server.pid_ = -1;
                break;
            }
            pauseMs(20);
        }
        // Still running at the deadline without its port: it is ended here, before the next
        // attempt overwrites the pid.
        if (server.port_ < 0 && server.pid_ > 0) {
            kill(-server.pid_, SIGKILL);
            waitpid(server.pid_, nullptr, 0);
            server.pid_ = -1;
        }
    }
    if (server.port_ < 0)
        std::fprintf(stderr, "in.tftpd did not bind a port of 127.0.0.1 within %lld s\n",
                     static_cast<long long>(kStartLimit.count()));
    return server;
}

TestServer TestServer::fake(const std::string& mode, const std::string& folder, int lifetimeSeconds)
{
    TestServer server;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return server;
    server.pid_ = spawn({kPython, std::string(FW_TEST_SCRIPTS) + "/fake_servers.py", mode, folder,
                         std::to_string(lifetimeSeconds > 0 ? lifetimeSeconds : kLifetimeSeconds)},
                        pipeFds[1]);
    // With the parent's write end closed, a server that dies early gives end of file on the read
    // instead of holding the loop until the deadline.
    close(pipeFds[1]);
    // Its first line names its port.
    std::string line;
    pollfd fd{pipeFds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    // The line may arrive in pieces, so reading goes on until a newline, end of file, an error or
    // the deadline.
    while (line.find('\n') == std::string::npos && poll(&fd, 1, msUntil(deadline)) > 0) {
        char buffer[64];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    // Empty or non-numeric text gives 0, which running() treats as not started; the pid is kept so
    // that the destructor still ends the child.
    server.port_ = std::atoi(line.c_str());
    if (server.port_ <= 0)
        std::fprintf(stderr, "fake_servers.py %s did not name its port within %lld s\n", mode.c_str(),
                     static_cast<long long>(kStartLimit.count()));
    return server;
}
