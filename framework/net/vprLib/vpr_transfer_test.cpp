// Sockets and transfer loops of the portable runtime on loopback TCP pairs (127.0.0.1 only),
// and the time-out handling of VPR_PollEx. Time-outs are a few hundred milliseconds with
// generous tolerances: the tests run under an emulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vpr_net.h"
#include "vpr_select.h"
#include "vpr_sys.h"
#include "vpr_time.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A listening socket on 127.0.0.1 and a connected pair made through the runtime's calls.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        VPR_InitNetwork_Inter();
        listener_ = VPR_CreateSocket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        ASSERT_EQ(VPR_SetReuseAddr(listener_, 1), 0);
        VPR_ADDR_T addr{};
        ASSERT_EQ(VPR_MakeAddrByString(VPR_AF_INET, "127.0.0.1", 0, &addr), 0);
        ASSERT_EQ(VPR_Bind(listener_, &addr), 0);
        ASSERT_EQ(VPR_Listen(listener_, 4), 0);
        ASSERT_EQ(VPR_GetAddrBySockFd(listener_, &listenAddr_, nullptr), 0);

        client_ = VPR_CreateSocket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(client_, 0);
        ASSERT_EQ(VPR_ConnectWithTimeOut(client_, &listenAddr_, 2000), 0);
        VPR_ADDR_T peer{};
        server_ = VPR_Accept(listener_, &peer, 2000);
        ASSERT_GE(server_, 0);
        EXPECT_STREQ(VPR_GetAddrString(&peer), "127.0.0.1");
    }
    void TearDown() override
    {
        for (int fd : {client_, server_, listener_})
            if (fd >= 0)
                ::close(fd);
    }
    void closeClient()
    {
        ::close(client_);
        client_ = -1;
    }

    VPR_SOCK_T listener_ = -1, client_ = -1, server_ = -1;
    VPR_ADDR_T listenAddr_{};
};

std::atomic<int> g_signals{0};
// The timer that signals the poll; it stops itself after kMostSignals.
timer_t g_interrupter{};
constexpr int kMostSignals = 300;
void countSignal(int)
{
    if (g_signals.fetch_add(1) + 1 == kMostSignals) {
        const itimerspec off{};
        ::timer_settime(g_interrupter, 0, &off, nullptr);
    }
}

} // namespace

TEST_F(LoopbackPair, AddressesOfBothEnds)
{
    VPR_ADDR_T local{}, remote{};
    ASSERT_EQ(VPR_GetAddrBySockFd(client_, &local, &remote), 0);
    EXPECT_EQ(VPR_GetAddrPort(&remote), VPR_GetAddrPort(&listenAddr_));
    EXPECT_STREQ(VPR_GetAddrString(&local), "127.0.0.1");
    EXPECT_EQ(VPR_GetAddrBySockFd(client_, nullptr, nullptr), -1);
}

TEST_F(LoopbackPair, RecvnReturnsAllOrWhatCameWithinTheTime)
{
    const std::vector<char> data(64, 'x');
    std::vector<char> buf(64);
    ASSERT_EQ(::send(client_, data.data(), 64, 0), 64);
    EXPECT_EQ(VPR_Recvn(server_, buf.data(), 64, 1000), 64);

    // Ten bytes and then silence: the ten after the time-out.
    ASSERT_EQ(::send(client_, data.data(), 10, 0), 10);
    const auto start = Clock::now();
    EXPECT_EQ(VPR_Recvn(server_, buf.data(), 64, 300), 10);
    EXPECT_GE(msSince(start), 250);
    EXPECT_LT(msSince(start), 3000);

    // Nothing at all within the time: zero.
    EXPECT_EQ(VPR_Recvn(server_, buf.data(), 64, 100), 0);
}

TEST_F(LoopbackPair, RecvnFailsWhenThePeerCloses)
{
    const std::vector<char> data(10, 'y');
    std::vector<char> buf(64);
    ASSERT_EQ(::send(client_, data.data(), 10, 0), 10);
    closeClient();
    const auto start = Clock::now();
    EXPECT_EQ(VPR_Recvn(server_, buf.data(), 64, 30000), -1);
    EXPECT_LT(msSince(start), 10000) << "at the close, not at the time-out";
}

TEST_F(LoopbackPair, SendnIntoAPeerThatStopsReadingReturnsThePartialCount)
{
    VPR_SetBuffSize(client_, 16 * 1024, 0);
    VPR_SetBuffSize(server_, 0, 16 * 1024);
    const int total = 8 * 1024 * 1024;
    const std::vector<char> data(total, 'z');
    const auto start = Clock::now();
    const int sent = VPR_Sendn(client_, data.data(), total, 300);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, total);
    EXPECT_GE(msSince(start), 250);
    EXPECT_LT(msSince(start), 5000);

    // The same through the status form: over time.
    VPR_INT32 status = 99;
    EXPECT_LT(VPR_Sendn_WithErr(client_, data.data(), total, 200, &status), total);
    EXPECT_EQ(status, VPR_SOCKET_STATUS_OVERTIME);
}

TEST_F(LoopbackPair, StatusFormsReportHowTheTransferEnded)
{
    const std::vector<char> data(32, 'a');
    std::vector<char> buf(32);
    VPR_INT32 status = 99;
    EXPECT_EQ(VPR_Sendn_WithErr(client_, data.data(), 32, VPR_INFINITE, &status), 32);
    EXPECT_EQ(status, VPR_SOCKET_STATUS_OK);
    EXPECT_EQ(VPR_Recvn_WithErr(server_, buf.data(), 32, 1000, &status), 32);
    EXPECT_EQ(status, VPR_SOCKET_STATUS_OK);

    EXPECT_EQ(VPR_Recvn_WithErr(server_, buf.data(), 32, 100, &status), 0);
    EXPECT_EQ(status, VPR_SOCKET_STATUS_OVERTIME);

    VPR_UINT32 left = 1000;
    ASSERT_EQ(::send(client_, data.data(), 5, 0), 5);
    EXPECT_EQ(VPR_Recv_WithErr(server_, buf.data(), 32, &left), 5);
    EXPECT_GT(left, 500u);
    left = 100;
    EXPECT_EQ(VPR_Recv_WithErr(server_, buf.data(), 32, &left), 0);
    EXPECT_EQ(left, 0u);

    EXPECT_EQ(VPR_RecvWithTimeOut(server_, buf.data(), 32, 100), 0);
    EXPECT_EQ(VPR_RecvWithTimeOutExt(server_, buf.data(), 32, 100), -1);

    ASSERT_EQ(::send(client_, data.data(), 3, 0), 3);
    closeClient();
    EXPECT_EQ(VPR_Recvn_WithErr(server_, buf.data(), 32, 1000, &status), 3);
    EXPECT_EQ(status, VPR_SOCKET_STATUS_REMOTE_CLOSED);

    // Refused before anything is done.
    EXPECT_EQ(VPR_Recvn_WithErr(server_, nullptr, 32, 100, &status), -1);
    EXPECT_EQ(VPR_Recvn_WithErr(server_, buf.data(), 0, 100, &status), -1);
    EXPECT_EQ(VPR_Send_WithErr(-1, data.data(), 1, 100), -1);
}

TEST_F(LoopbackPair, PollExLeavesTheRestOfTheTime)
{
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::send(client_, "r", 1, 0);
    });
    // A limit far past the writer's pause, so that a loaded machine cannot make the poll time out;
    // what is left is the limit less the time the poll took, which this thread measures from
    // outside (never shorter).
    pollfd entry{server_, POLLRDNORM, 0};
    constexpr VPR_INT32 kLimit = 30000;
    VPR_INT32 left = kLimit;
    const auto start = Clock::now();
    const int ready = VPR_PollEx(&entry, 1, &left);
    const long elapsed = msSince(start);
    writer.join();
    EXPECT_EQ(ready, 1);
    EXPECT_LE(left, kLimit - 180) << "the writer's pause is spent";
    EXPECT_GE(left, kLimit - elapsed - 20) << "no more than the time the poll took is spent";
}

TEST_F(LoopbackPair, PollExInterruptedBySignalsEndsWithinTheFirstTimeOut)
{
    struct sigaction action {};
    action.sa_handler = countSignal; // no SA_RESTART: poll returns EINTR
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    // A kernel timer signals this thread every 100 ms from just before the poll until it ends,
    // however late a loaded machine runs the thread, and stops after 30 s of signals: a poll
    // that began its 600 ms again after each signal would not end before then, far from the
    // right end at 0.6 s.
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGUSR1;
    event._sigev_un._tid = ::gettid(); // the thread to signal (glibc names no field for it)
    ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &event, &g_interrupter), 0);
    constexpr timespec k100ms{0, 100'000'000};
    const itimerspec every100ms{k100ms, k100ms};
    g_signals = 0;
    pollfd entry{server_, POLLRDNORM, 0};
    VPR_INT32 left = 600;
    const auto start = Clock::now();
    ASSERT_EQ(::timer_settime(g_interrupter, 0, &every100ms, nullptr), 0);
    const int ready = VPR_PollEx(&entry, 1, &left);
    const long elapsed = msSince(start);
    ::timer_delete(g_interrupter);
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GE(g_signals.load(), 1);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(left, 0);
    EXPECT_GE(elapsed, 500);
    EXPECT_LT(elapsed, 15000); // not 600 ms again after each signal
}

TEST_F(LoopbackPair, AcceptAndConnectGiveUpWithinTheirTime)
{
    const auto start = Clock::now();
    EXPECT_EQ(VPR_Accept(listener_, nullptr, 200), -1);
    EXPECT_GE(msSince(start), 150);

    // A port nobody listens on: refused at once, and the socket is blocking again.
    VPR_SOCK_T probe = VPR_CreateSocket(AF_INET, SOCK_STREAM, 0);
    VPR_ADDR_T closedAddr{};
    ASSERT_EQ(VPR_MakeAddrByString(VPR_AF_INET, "127.0.0.1", 0, &closedAddr), 0);
    ASSERT_EQ(VPR_Bind(probe, &closedAddr), 0);
    ASSERT_EQ(VPR_GetAddrBySockFd(probe, &closedAddr, nullptr), 0);
    ::close(probe);
    VPR_SOCK_T sock = VPR_CreateSocket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(VPR_ConnectWithTimeOut(sock, &closedAddr, 500), -1);
    EXPECT_EQ(::fcntl(sock, F_GETFL) & O_NONBLOCK, 0);
    ::close(sock);
    EXPECT_EQ(VPR_ConnectWithTimeOut(sock, nullptr, 500), -1);
}

TEST(VprSocket, SetTimeOutSetsOnlyWhatIsGiven)
{
    VPR_SOCK_T sock = VPR_CreateSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(VPR_SetTimeOut(sock, 1500, 0), 0);
    timeval send{}, receive{};
    socklen_t length = sizeof send;
    ASSERT_EQ(::getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &send, &length), 0);
    length = sizeof receive;
    ASSERT_EQ(::getsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &receive, &length), 0);
    EXPECT_EQ(send.tv_sec, 1);
    EXPECT_EQ(send.tv_usec, 500000);
    EXPECT_EQ(receive.tv_sec, 0);
    EXPECT_EQ(receive.tv_usec, 0);

    VPR_INT32 rcv = 0, snd = 0;
    EXPECT_EQ(VPR_GetBuffSize(sock, &snd, &rcv), 0);
    EXPECT_GT(rcv, 0);
    EXPECT_GT(snd, 0);
    EXPECT_EQ(VPR_SetNonBlock(sock, 1), 0);
    EXPECT_NE(::fcntl(sock, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(vpr_set_fd_cloexec(sock), 0);
    EXPECT_NE(::fcntl(sock, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(VPR_CloseSocketEx(sock, 1), 0);
}

TEST(VprSocket, StandardStreamsAreNeverClosed)
{
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VPR_CloseSocket(2), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Err!You close FD is [2]\n");
    EXPECT_NE(::fcntl(2, F_GETFD), -1);
    EXPECT_EQ(VPR_CloseSocketEx(1, 1), -1);
    EXPECT_NE(::fcntl(1, F_GETFD), -1);
}

TEST(VprSelect, SelectKeepsTheCallersTimeOutAndPollExRefusesNothing)
{
    timeval tv{0, 50000};
    EXPECT_EQ(VPR_Select(0, nullptr, nullptr, nullptr, &tv), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 50000);

    ::testing::internal::CaptureStdout();
    VPR_INT32 left = 10;
    EXPECT_EQ(VPR_PollEx(nullptr, 1, &left), -1);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Err!iFds is zero"), std::string::npos);

    fd_set set;
    FD_ZERO(&set);
    FD_SET(3, &set);
    EXPECT_EQ(VPR_FdIsSet(3, &set), 1);
    EXPECT_EQ(VPR_FdIsSet(4, &set), 0);
}
