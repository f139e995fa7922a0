// The descriptor pool of the portable runtime. Each case runs in a fresh process: it sets the
// process's open-file limit before the pool is built.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <set>

#include "vpr_net.h"
#include "vpr_select.h"

namespace {

rlimit currentLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit;
}

// Sets the limit, or skips the case where this process may not.
#define SET_LIMIT_OR_SKIP(soft, hard)                                                                                  \
    do {                                                                                                               \
        const rlimit wanted{(soft), (hard)};                                                                           \
        if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0)                                                                  \
            GTEST_SKIP() << "this process may not set the open-file limit";                                            \
    } while (0)

} // namespace

TEST(VprFdPool, RaisesALowLimitAndHandsOutSocketsInOrder)
{
    SET_LIMIT_OR_SKIP(1024, currentLimit().rlim_max);
    const rlim_t hardBefore = currentLimit().rlim_max;
    ASSERT_EQ(VPR_FdPoolInit(), 0);
    EXPECT_EQ(currentLimit().rlim_cur, 8192u);
    EXPECT_EQ(currentLimit().rlim_max, hardBefore < 8192 ? 8192 : hardBefore);

    const VPR_SOCK_T first = VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0);
    const VPR_SOCK_T second = VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(first, 4501);
    EXPECT_EQ(second, 4502);
    // A closed number goes to the back of the queue.
    ASSERT_EQ(VPR_CloseSocket_Pool(first), 0);
    EXPECT_EQ(VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0), 4503);

    // Files go to their own range, and the old descriptor is closed.
    const int file = ::dup(0);
    VPR_INT32 moved = -1;
    ASSERT_EQ(VPR_FdPoolAlloc(file, VPR_FD_TYPE_FILE, &moved), 0);
    EXPECT_EQ(moved, 1324);
    EXPECT_EQ(::fcntl(file, F_GETFD), -1);
    EXPECT_EQ(VPR_FdPoolFree(moved, VPR_FD_TYPE_FILE), 0);
    ::close(moved);
    EXPECT_EQ(VPR_FdPoolInit(), 0); // once per process
}

TEST(VprFdPool, AHigherHardLimitSurvives)
{
    SET_LIMIT_OR_SKIP(1024, 20000);
    ASSERT_EQ(VPR_FdPoolInit(), 0);
    EXPECT_EQ(currentLimit().rlim_cur, 8192u);
    EXPECT_EQ(currentLimit().rlim_max, 20000u);
}

TEST(VprFdPool, ALargeLimitStays)
{
    // 65,536 where this process may raise its limit that far, else the largest it may have.
    rlim_t large = 65536;
    const rlimit wanted{large, large};
    if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        large = currentLimit().rlim_max;
        if (large <= 8192)
            GTEST_SKIP() << "the hard open-file limit is not above 8,192";
        SET_LIMIT_OR_SKIP(large, large);
    }
    ASSERT_EQ(VPR_FdPoolInit(), 0);
    EXPECT_EQ(currentLimit().rlim_cur, large);
    EXPECT_EQ(currentLimit().rlim_max, large);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    VPR_INT32 moved = -1;
    ASSERT_EQ(VPR_FdPoolAlloc(sock, VPR_FD_TYPE_SOCKET, &moved), 0);
    EXPECT_EQ(moved, 4501);
    ::close(moved);
}

TEST(VprFdPool, RefusesBadArgumentsAndWorksOnlyWhileBuilt)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    VPR_INT32 moved = -1;
    EXPECT_EQ(VPR_FdPoolAlloc(sock, VPR_FD_TYPE_SOCKET, &moved), -1); // not built yet
    ASSERT_EQ(VPR_FdPoolInit(), 0);
    EXPECT_EQ(VPR_FdPoolAlloc(sock, 2, &moved), -1);
    EXPECT_EQ(VPR_FdPoolAlloc(sock, VPR_FD_TYPE_SOCKET, nullptr), -1);
    EXPECT_EQ(VPR_FdPoolAlloc(-1, VPR_FD_TYPE_SOCKET, &moved), -1);
    EXPECT_EQ(VPR_FdPoolFree(4501, 2), -1);
    EXPECT_EQ(VPR_FdPoolFree(-1, VPR_FD_TYPE_SOCKET), -1);
    ::close(sock);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(VPR_CloseSocket_Pool(2), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Err!You close FD is [2]\n");
    EXPECT_EQ(VPR_CloseSocketEx_Pool(0, 1), -1);

    // Taken down, the pool hands out nothing; built again, it starts over.
    EXPECT_EQ(VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0), 4501);
    EXPECT_EQ(VPR_FdPoolFina(), 0);
    EXPECT_EQ(VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0), -1);
    ::close(4501);
    ASSERT_EQ(VPR_FdPoolInit(), 0);
    EXPECT_EQ(VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0), 4501);
}

TEST(VprFdPool, AcceptedSocketsComeFromThePool)
{
    ASSERT_EQ(VPR_FdPoolInit(), 0);
    const VPR_SOCK_T listener = VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(listener, 4501);
    VPR_ADDR_T addr{};
    ASSERT_EQ(VPR_MakeAddrByString(VPR_AF_INET, "127.0.0.1", 0, &addr), 0);
    ASSERT_EQ(VPR_Bind(listener, &addr), 0);
    ASSERT_EQ(VPR_Listen(listener, 1), 0);
    ASSERT_EQ(VPR_GetAddrBySockFd(listener, &addr, nullptr), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(VPR_ConnectWithTimeOut(client, &addr, 2000), 0);
    EXPECT_EQ(VPR_Accept_Pool(listener, nullptr, 2000), 4502);
    EXPECT_EQ(VPR_Accept_Pool(listener, nullptr, 100), -1); // nobody else: time-out
    ::close(client);
}

// A number goes back to its pool once, and only a number the pool handed out: a socket closed
// twice, or a number of another range, would later be handed out over a live descriptor.
TEST(VprFdPool, TakesBackOnlyNumbersItHandedOut)
{
    SET_LIMIT_OR_SKIP(1024, currentLimit().rlim_max); // a socket range of 4,501..8,191
    ASSERT_EQ(VPR_FdPoolInit(), 0);
    const VPR_SOCK_T first = VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0);
    const VPR_SOCK_T second = VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(first, 4501);
    ASSERT_EQ(second, 4502);
    EXPECT_EQ(VPR_CloseSocket_Pool(first), 0);
    EXPECT_EQ(VPR_FdPoolFree(first, VPR_FD_TYPE_SOCKET), -1) << "closed twice";
    EXPECT_EQ(VPR_FdPoolFree(4600, VPR_FD_TYPE_SOCKET), -1) << "never handed out";
    EXPECT_EQ(VPR_FdPoolFree(5, VPR_FD_TYPE_SOCKET), -1) << "below the range";
    EXPECT_EQ(VPR_FdPoolFree(1324, VPR_FD_TYPE_SOCKET), -1) << "the file range";
    EXPECT_EQ(VPR_FdPoolFree(1 << 30, VPR_FD_TYPE_SOCKET), -1) << "above the range";
    EXPECT_EQ(VPR_FdPoolFree(4501, VPR_FD_TYPE_FILE), -1) << "the socket range";

    // Every number the pool holds is handed out once before any comes again.
    std::set<VPR_SOCK_T> seen{second};
    for (;;) {
        const VPR_SOCK_T s = VPR_CreateSocket_Pool(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            break;
        ASSERT_TRUE(seen.insert(s).second) << s << " handed out while in use";
    }
    EXPECT_TRUE(seen.count(first)) << "the number given back comes out again";
    for (const VPR_SOCK_T s : seen)
        ::close(s);
}
