// The tools' seams: path root, system actions, the real device table in the sandbox.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tool_env.h"
#include "tool_sandbox.h"

TEST(ToolPath, FixedPathsFollowTheSandboxAndHomeRoots)
{
    ToolSandbox sandbox;
    const std::string root = sandbox.root().string();
    char out[512];
    ::unsetenv("AI_HOME_ROOT");
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/dev/mem")), root + "/dev/mem");
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/home/app/AI_log.properties")),
              root + "/home/app/AI_log.properties");
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "relative/file")), "relative/file");
    ::setenv("AI_HOME_ROOT", "/tmp/other", 1);
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/home/app/x")), "/tmp/other/home/app/x");
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/home/application")), root + "/home/application");
    ::unsetenv("AI_HOME_ROOT");
    EXPECT_EQ(tool_host_path(out, 8, "/dev/mem"), nullptr);
    EXPECT_TRUE(tool_sandboxed());
}

TEST(ToolPath, WithoutRootsPathsStay)
{
    const char* saved = std::getenv(VEZ_TOOL_ROOT_ENV);
    const std::string keep = saved != nullptr ? saved : "";
    ::unsetenv(VEZ_TOOL_ROOT_ENV);
    char out[64];
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/dev/mem")), "/dev/mem");
    EXPECT_FALSE(tool_sandboxed());
    // Outside the sandbox an action is performed; this one harmless.
    int calls = 0;
    EXPECT_EQ(tool_system_action(
                  "count", [](void* c) { return ++*static_cast<int*>(c), 7; }, &calls),
              7);
    EXPECT_EQ(calls, 1);
    if (saved != nullptr)
        ::setenv(VEZ_TOOL_ROOT_ENV, keep.c_str(), 1);
}

TEST(ToolAction, SandboxRecordsAndNeverPerforms)
{
    ToolSandbox sandbox;
    int calls = 0;
    auto perform = [](void* c) { return ++*static_cast<int*>(c), -1; };
    EXPECT_EQ(tool_system_action("reboot", perform, &calls), 0);
    EXPECT_EQ(tool_system_action("mount -o remount,ro /", perform, &calls), 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(sandbox.actions(), (std::vector<std::string>{"reboot", "mount -o remount,ro /"}));
}

TEST(ToolDev, RealTableOpensUnderRootAndRefusesInterfaceRequests)
{
    ToolSandbox sandbox;
    sandbox.writeFile("/proc/cmdline", "console=ttyS0");
    const int fd = tool_dev().open("/proc/cmdline", O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char buf[32] = {};
    EXPECT_EQ(tool_dev().read(fd, buf, sizeof buf), 13);
    tool_dev().close(fd);
    EXPECT_LT(tool_dev().open("/dev/i2c-1", O_RDWR, 0), 0);

    const int sock = tool_dev().socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
    errno = 0;
    EXPECT_EQ(tool_dev().socket_ioctl(sock, SIOCSMIIREG, &req), -1);
    EXPECT_EQ(errno, ENODEV);
    tool_dev().close(sock);
}
