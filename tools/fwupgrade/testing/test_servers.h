// Download servers for the tool tests, on 127.0.0.1 only and bounded in time: tftpd-hpa, a
// pyftpdlib server and small fake servers for faults (fake_servers.py). Each runs as a child
// process that is ended when its object goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class TestServer {
public:
    ~TestServer();
    TestServer(TestServer&& other) noexcept;
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // tftpd-hpa serving `folder` (it must be readable by everyone); extra words go before -s.
    static TestServer tftpd(const std::string& folder, const std::vector<std::string>& extra = {});
    // fake_servers.py in one of its modes (see the script); `folder` is served where it matters
    // and holds the server's report.txt. It ends by itself after `lifetimeSeconds` (0: a
    // lifetime past the longest test program).
    static TestServer fake(const std::string& mode, const std::string& folder = ".", int lifetimeSeconds = 0);

    int port() const { return port_; }
    bool running() const { return pid_ > 0 && port_ > 0; }

private:
    TestServer() = default;
    pid_t pid_ = -1;
    int port_ = -1;
};

// True when the servers' programs are installed (tests skip otherwise).
bool tftpd_available();
bool pyftpdlib_available();
