// The tools' seams: path root, system actions, the real device table in the sandbox.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "run_program.h"
#include "tool_env.h"
#include "tool_root_path.h"
#include "tool_sandbox.h"
#include "tool_tempfile.h"

namespace fs = std::filesystem;

// With both roots set, the expected strings show which one wins: AI_HOME_ROOT for paths under
// /home/app, the sandbox root for other absolute paths.
TEST(ToolPath, FixedPathsFollowTheSandboxAndHomeRoots)
{
    ToolSandbox sandbox;
    const std::string root = sandbox.root().string();
    char out[512];
    ::unsetenv("AI_HOME_ROOT");
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/dev/mem")), root + "/dev/mem");
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/home/app/AI_log.properties")),
              root + "/home/app/AI_log.properties");
    // A relative path comes back unchanged, without either root in front.
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "relative/file")), "relative/file");
    ::setenv("AI_HOME_ROOT", "/tmp/other", 1);
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/home/app/x")), "/tmp/other/home/app/x");
    // "/home/application" begins with the same nine characters as "/home/app" but is another
    // folder, so the match has to stop at a whole path component.
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/home/application")), root + "/home/application");
    ::unsetenv("AI_HOME_ROOT");
    // "/dev/mem" alone needs 9 bytes with its terminator, so 8 cannot hold any result; the answer
    // is null, not a cut path.
    EXPECT_EQ(tool_host_path(out, 8, "/dev/mem"), nullptr);
    EXPECT_TRUE(tool_sandboxed());
}

TEST(ToolPath, WithoutRootsPathsStay)
{
    const char* saved = std::getenv(VEZ_TOOL_ROOT_ENV);
    // The text is copied because changing the environment may invalidate the pointer from getenv;
    // after this, `saved` only tells whether the variable was set.
    const std::string keep = saved != nullptr ? saved : "";
    ::unsetenv(VEZ_TOOL_ROOT_ENV);
    char out[64];
    EXPECT_EQ(std::string(tool_host_path(out, sizeof out, "/dev/mem")), "/dev/mem");
    EXPECT_FALSE(tool_sandboxed());
    // Outside the sandbox an action is performed; this one harmless.
    int calls = 0;
    // The comma expression counts the call and then yields 7, so the check also proves that the
    // callback's own result is passed back.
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
    // Would return -1 if it ran, so the zeros expected below cannot come from it.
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
    // "console=ttyS0" is 13 characters, written without a line end.
    EXPECT_EQ(tool_dev().read(fd, buf, sizeof buf), 13);
    tool_dev().close(fd);
    // The sandbox was given no such file, so the open fails whatever devices the host has.
    EXPECT_LT(tool_dev().open("/dev/i2c-1", O_RDWR, 0), 0);

    const int sock = tool_dev().socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    ifreq req{};
    std::snprintf(req.ifr_name, sizeof req.ifr_name, "lo");
    // Cleared so that the ENODEV checked below must come from this request. The socket itself did
    // open, so only the interface request is refused.
    errno = 0;
    EXPECT_EQ(tool_dev().socket_ioctl(sock, SIOCSMIIREG, &req), -1);
    EXPECT_EQ(errno, ENODEV);
    tool_dev().close(sock);
}

// A logical path is found within the tool root one name at a time: links are followed within
// it (an absolute one from the root itself), and a ".." or a link that climbs out is refused.
TEST(ToolRootPath, PathsAreFoundWithinTheRoot)
{
    ToolSandbox sandbox;
    // A sibling of the sandbox root, reached from it by a single "..". It lies outside the sandbox
    // and is therefore removed separately at the end.
    const fs::path outside = sandbox.root().string() + "-outside";
    fs::create_directories(outside);
    std::ofstream(outside / "f") << "outside";
    sandbox.writeFile("/a/f", "inside");
    fs::create_directory_symlink("a", sandbox.host("/rel"));                                // within
    fs::create_directory_symlink("/a", sandbox.host("/abs"));                               // from the root
    fs::create_directory_symlink(fs::path("..") / outside.filename(), sandbox.host("/up")); // out
    fs::create_directory_symlink(outside, sandbox.host("/far")); // absolute: read below the root
    fs::create_symlink("f", sandbox.host("/a/link"));
    // Each case gives the path, how a link in last place is treated, the expected result and the
    // name left in the walk. The name is empty where the walk stops before the last component; for
    // a missing file it is kept, as "new" for "/a/new".
    const struct {
        const char* path;
        ToolRootWalk::LastLink last;
        ToolLookup found;
        const char* name;
    } cases[] = {
        {"/a/f", ToolRootWalk::LastLink::Keep, ToolLookup::Found, "f"},
        {"/rel/f", ToolRootWalk::LastLink::Keep, ToolLookup::Found, "f"},
        {"/abs/./f", ToolRootWalk::LastLink::Keep, ToolLookup::Found, "f"},
        {"/a/new", ToolRootWalk::LastLink::Keep, ToolLookup::Missing, "new"},
        {"/a/link", ToolRootWalk::LastLink::Keep, ToolLookup::NotRegular, "link"},
        {"/a/link", ToolRootWalk::LastLink::Follow, ToolLookup::Found, "f"},
        {"/a", ToolRootWalk::LastLink::Keep, ToolLookup::NotRegular, "a"},
        {"/a/../a/f", ToolRootWalk::LastLink::Keep, ToolLookup::Found, "f"},
        {"/../x/f", ToolRootWalk::LastLink::Keep, ToolLookup::LeavesRoot, ""},
        {"/up/f", ToolRootWalk::LastLink::Keep, ToolLookup::LeavesRoot, ""},
        {"/far/f", ToolRootWalk::LastLink::Keep, ToolLookup::Failed, ""},
        {"/none/f", ToolRootWalk::LastLink::Keep, ToolLookup::Failed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ToolRootWalk walk;
        EXPECT_EQ(walk.find(c.path, c.last), c.found);
        EXPECT_EQ(walk.name(), c.name);
        if (c.found == ToolLookup::Found) {
            // The same inode number shows that the folder and name held by the walk lead to /a/f,
            // whichever links the path went through.
            struct stat held {
            }, expected{};
            ASSERT_EQ(::fstatat(walk.folder(), walk.name().c_str(), &held, 0), 0);
            ASSERT_EQ(::stat(sandbox.host("/a/f").c_str(), &expected), 0);
            EXPECT_EQ(held.st_ino, expected.st_ino);
        }
    }
    ToolRootWalk walk;
    errno = 0;
    // openFolder follows a link in last place too: "/up" climbs out and fails with EXDEV, while
    // "/abs" opens the folder /a, where "f" is found.
    EXPECT_EQ(walk.openFolder("/up"), -1);
    EXPECT_EQ(errno, EXDEV);
    const int folder = walk.openFolder("/abs");
    ASSERT_GE(folder, 0);
    EXPECT_EQ(::faccessat(folder, "f", F_OK, 0), 0);
    ::close(folder);
    fs::remove_all(outside);
}

TEST(ToolTempfile, OnlyWholeTemporaryNamesAreTheirs)
{
    // The name between prefix and suffix may hold dots itself, since the suffix is taken from the
    // end: the last six characters, after a dot.
    for (const char* name : {".t-tmp.app.bin.Ab12Cd", ".t-tmp.a.b.x1y2z3", ".t-tmp.x.000000"})
        EXPECT_EQ(tool_temp_name(name, ".t-tmp."), 1) << name;
    // With a 7-character prefix the shortest accepted name has 7 + 1 + 1 + 6 = 15 characters. Four
    // of these are shorter; ".t-tmp.a.Ab12C-" has 15 but ends in a character outside the suffix
    // letters, and the last does not start with the prefix.
    for (const char* name :
         {".t-tmp.keep", ".t-tmp..Ab12Cd", ".t-tmp.a.Ab12C-", ".t-tmp.a.Ab12C", ".t-tmp.aAb12Cd", "x.t-tmp.a.Ab12Cd"})
        EXPECT_EQ(tool_temp_name(name, ".t-tmp."), 0) << name;
}

// A temporary is made beside its name, takes the name only when committed, and a discarded one
// leaves nothing; a link at the name is not replaced.
TEST(ToolTempfile, WrittenBesideAndRenamedWhole)
{
    ToolSandbox sandbox;
    sandbox.writeFile("/d/file", "old");
    fs::create_symlink("file", sandbox.host("/d/link"));
    const int folder = ::open(sandbox.host("/d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    TOOL_TEMP_FILE temp;
    int fd = tool_temp_create(&temp, folder, "file", ".t-tmp.", 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tool_temp_name(temp.temp, ".t-tmp."), 1) << temp.temp;
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    // Until the commit, a reader of the final name still sees the old contents.
    EXPECT_EQ(sandbox.readFile("/d/file"), "old");
    EXPECT_EQ(tool_temp_commit(&temp), 0);
    EXPECT_EQ(sandbox.readFile("/d/file"), "new");
    // The same struct can be used again: the commit closed only its own duplicate of the folder
    // descriptor, so `folder` is still open here.
    fd = tool_temp_create(&temp, folder, "file", ".t-tmp.", 0);
    ASSERT_GE(fd, 0);
    ::close(fd);
    tool_temp_discard(&temp);
    errno = 0;
    // The check looks at the link itself, not at the regular file it points to, and fails before a
    // temporary is made.
    EXPECT_EQ(tool_temp_create(&temp, folder, "link", ".t-tmp.", 0), -1);
    EXPECT_EQ(errno, ELOOP);
    ::close(folder);
    // "file" and "link" remain; a temporary left behind would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.host("/d")), fs::directory_iterator()), 2);
}

// A process started with standard descriptors closed gets /dev/null on them, so the next file it
// opens takes a number of its own.
TEST(ToolStart, ClosedStandardDescriptorsGetDevNull)
{
    // Run in a child because it closes standard descriptors, which the test process needs. Each
    // failed check returns its own number, so the status tells which one it was.
    const ProgramRun run = run_in_child([] {
        ::close(0);
        ::close(2);
        tool_keep_standard_descriptors();
        struct stat null {
        }, standard{};
        if (::stat("/dev/null", &null) != 0)
            return 2;
        // Comparing device numbers proves that the descriptor is the null device and not just
        // open.
        for (const int fd : {0, 2})
            if (::fstat(fd, &standard) != 0 || standard.st_rdev != null.st_rdev)
                return 3;
        // open gives the lowest free number, so a result of 0 or 2 would mean that a gap was left.
        const int next = ::open("/dev/null", O_RDONLY);
        return next > 2 ? 0 : 4;
    });
    EXPECT_EQ(run.status, 0);
}
