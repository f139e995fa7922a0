// The factory command end to end: the fwupgrade program in a sandbox root with a package at
// an unaligned place of a sparse /dev/mem, boot arguments, entry names, the link wait, the
// download (FTP first, then TFTP) and the file utilities. The board I/O driver is a sandbox
// answer file; kernel-log, remount and reboot actions are only recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/mii.h>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_records.h"
#include "fake_devices.h"
#include "fw_download.h"
#include "fw_factory.h"
#include "fw_tempfile.h"
#include "package_builder.h"
#include "run_program.h"
#include "scripted_clock.h"
#include "stdout_capture.h"
#include "test_servers.h"
#include "tool_sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kAnswerSlot = 4096; // the sandbox answer file's slot per request number
// How long a tool run that should end by itself may take before it counts as hung.
constexpr int kHungSeconds = 120;

void writeAt(const fs::path& path, uint64_t offset, const std::string& bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class FactoryTest : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(sandbox_.host("/home"));
        // The board I/O driver: the board parameter block and the CPLD block at their
        // requests' slots.
        BOOTPARAM_INFO bootparam{};
        bootparam.Magic = BOARD_MAGIC_TQZV;
        bootparam.language = 1;
        bootparam.devClass = 0x20;
        bootparam.oemCode = 0x77;
        CPLD_INFO cpld{};
        cpld.words[0] = CPLD_MAGIC;
        std::string answers(10 * kAnswerSlot, '\0');
        std::memcpy(&answers[_IOC_NR(VEZIO_GET_BOOTPARAM) * kAnswerSlot], &bootparam, sizeof bootparam);
        std::memcpy(&answers[_IOC_NR(VEZIO_GET_CPLD) * kAnswerSlot], &cpld, sizeof cpld);
        sandbox_.writeFile(BOARD_IO_DEVICE, answers);
        spec_.files = {{"app.bin", std::string(5000, 'a') + "\n\r\n"}, {"conf.txt", "x=1\n"}, {"empty", ""}};
    }
    void TearDown() override
    {
        for (const char* name : {VEZ_TFTP_PORT_ENV, VEZ_FTP_PORT_ENV, VEZ_FTP_TIME_LIMIT_ENV})
            unsetenv(name);
    }
    void cmdline(const std::string& text) { sandbox_.writeFile(FW_CMDLINE_PATH, text); }
    void expectHomeHoldsTheFiles()
    {
        for (const auto& [name, data] : spec_.files)
            EXPECT_TRUE(sandbox_.readFile("/home/" + name) == data) << name;
    }
    size_t homeEntries() const
    {
        const auto it = fs::directory_iterator(sandbox_.host("/home"));
        return static_cast<size_t>(std::distance(fs::begin(it), fs::end(it)));
    }
    ProgramRun runTool(const std::vector<std::string>& args, const std::vector<int>& closed = {})
    {
        std::vector<std::string> argv = {FWUPGRADE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, sandbox_.root().string(), {}, kHungSeconds, closed);
    }

    ToolSandbox sandbox_;
    PackageSpec spec_;
};

TEST_F(FactoryTest, ProgramWritesThePackageFromMemoryAtAnUnalignedAddress)
{
    const std::string package = build_package(spec_);
    const uint64_t address = 0x01234567;
    writeAt(sandbox_.makeDevMem(), address, package);
    char text[128];
    std::snprintf(text, sizeof text, "console=ttyS0 factory=%zx@%llx, root=/dev/ram", package.size(),
                  static_cast<unsigned long long>(address));
    cmdline(text);

    const ProgramRun run = runTool({"-f"});
    EXPECT_EQ(run.status, 0) << run.out;
    expectHomeHoldsTheFiles();
    EXPECT_TRUE(contains(run.out, "do not need download.")) << run.out;
    EXPECT_TRUE(contains(run.out, "Update factory.fpk successfully !")) << run.out;
    const auto actions = sandbox_.actions();
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(actions.front(), "klogctl 6");
    EXPECT_EQ(actions.back(), "klogctl 7");
}

TEST_F(FactoryTest, ProgramReportsBadFactoryArguments)
{
    const struct {
        const char* cmdline;
        int status;
        const char* message;
    } cases[] = {
        {"console=ttyS0 root=/dev/ram", -2, "ERROR: bootargs 'factory' not exist, try to find 'factory' "},
        {"console=ttyS0 factory=100@2000", -22, "ERROR: bootargs 'factory' format error"},
        {"factory=zz@2000,", -14, "can't get bootargs 'factory'"},
    };
    sandbox_.makeDevMem();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdline);
        cmdline(c.cmdline);
        const ProgramRun run = runTool({"-f"});
        EXPECT_EQ(run.status, c.status & 0xFF) << run.out;
        EXPECT_TRUE(contains(run.out, c.message)) << run.out;
        EXPECT_TRUE(contains(run.out, "analysis firmpak argument failed.")) << run.out;
        EXPECT_EQ(homeEntries(), 0u);
    }
}

// Without an option the tool has nothing to do: the usage and a failure, and no download or
// restart even where the boot line asks for a download.
TEST_F(FactoryTest, ProgramWithoutTheOptionGivesItsUsage)
{
    cmdline("factory=0@0, ip=10.1.1.5:127.0.0.1:10.1.1.1:255.255.255.0:Vez-eth0:eth0:off");
    const ProgramRun run = runTool({});
    EXPECT_EQ(run.status, -22 & 0xFF) << run.out;
    EXPECT_EQ(run.out, "usage: fwupgrade [-f [PACKAGE]]\n");
    EXPECT_TRUE(sandbox_.actions().empty());
}

// An option other than -f, or a word in its place, is refused with the usage before anything
// is done.
TEST_F(FactoryTest, ProgramRefusesAnUnknownOption)
{
    sandbox_.writeFile("/pk.fpk", build_package(spec_));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-x"}, {"--help"}, {"-F"}, {"f", "/pk.fpk"}, {"factory", "/pk.fpk"}}) {
        SCOPED_TRACE(args[0]);
        const ProgramRun run = runTool(args);
        EXPECT_EQ(run.status, -22 & 0xFF) << run.out;
        EXPECT_TRUE(contains(run.out, "unknown option " + args[0] + "\nusage: fwupgrade [-f [PACKAGE]]")) << run.out;
        EXPECT_TRUE(sandbox_.actions().empty());
        EXPECT_EQ(homeEntries(), 0u);
    }
}

// A package window that ends past a plain-file /dev/mem (a tool root's) is refused with a
// message, not mapped to die of a bus error on its first read past the end: a package that
// the memory's end cuts, and a window wholly past it.
TEST_F(FactoryTest, PackageWindowPastTheEndOfMemoryIsRefused)
{
    const std::string package = build_package(spec_);
    ASSERT_GT(package.size(), 0x1000u);
    sandbox_.writeFile("/dev/mem", std::string(0x2800, '\0') + package.substr(0, 0x800));
    char cut[64];
    std::snprintf(cut, sizeof cut, "factory=%zx@2800,", package.size());
    for (const std::string& window : {std::string(cut), std::string("factory=100@5000,")}) {
        SCOPED_TRACE(window);
        cmdline(window);
        const ProgramRun run = runTool({"-f"});
        EXPECT_EQ(run.status, -14 & 0xFF) << run.out;
        EXPECT_TRUE(contains(run.out, "lies past the end of /dev/mem.")) << run.out;
        EXPECT_EQ(homeEntries(), 0u);
    }
}

// A package of no bytes, in a file or in memory, is reported as empty.
TEST_F(FactoryTest, EmptyPackageIsReportedAsEmpty)
{
    sandbox_.writeFile("/pkg.fpk", "");
    sandbox_.makeDevMem();
    cmdline("factory=0@1000,");
    for (const char* path : {"/pkg.fpk", "/dev/mem"}) {
        SCOPED_TRACE(path);
        StdoutCapture capture;
        EXPECT_EQ(factory_command(path), -14);
        const std::string out = capture.finish();
        EXPECT_TRUE(contains(out, std::string("package ") + path + " is empty.")) << out;
        EXPECT_FALSE(contains(out, "mmap_size < 0.")) << out;
    }
}

// A package that is no plain file is refused before it is read: a FIFO (whose open would wait
// for a writer for ever) and a folder.
TEST_F(FactoryTest, PackageThatIsNoPlainFileIsRefused)
{
    ASSERT_EQ(mkfifo(sandbox_.host("/pkg.fifo").c_str(), 0600), 0);
    fs::create_directories(sandbox_.host("/pkg.dir"));
    for (const char* path : {"/pkg.fifo", "/pkg.dir"}) {
        SCOPED_TRACE(path);
        const ProgramRun run = runTool({"-f", path});
        ASSERT_FALSE(run.timedOut) << "still running after " << kHungSeconds << " s: " << run.out;
        EXPECT_EQ(run.status, -22 & 0xFF) << run.out;
        EXPECT_TRUE(contains(run.out, std::string("package ") + path + " is not a regular file, refused")) << run.out;
        EXPECT_EQ(homeEntries(), 0u);
    }
}

// Two runs on one root take turns: while one holds the root's lock file, another refuses to
// start and touches nothing; once it is free, a run goes ahead.
TEST_F(FactoryTest, SecondRunOnOneRootIsRefused)
{
    sandbox_.writeFile("/pkg.fpk", build_package(spec_));
    const int held = open(sandbox_.host(FW_LOCK_PATH).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ProgramRun run = runTool({"-f", "/pkg.fpk"});
    EXPECT_EQ(run.status, -16 & 0xFF) << run.out;
    EXPECT_EQ(run.out, "another update is running (/.fwupgrade.lock is locked)\n");
    EXPECT_EQ(homeEntries(), 0u);
    EXPECT_TRUE(sandbox_.actions().empty());
    close(held);
    run = runTool({"-f", "/pkg.fpk"});
    EXPECT_EQ(run.status, 0) << run.out;
    expectHomeHoldsTheFiles();
}

// Temporaries a killed run left (its files' own names: prefix, name, six letters or digits) in
// /home and in the download folders are removed by the next run; a hidden file of another
// program's stays, and so do files whose names only begin like a temporary's (a package may
// install one).
TEST_F(FactoryTest, TemporariesOfAKilledRunAreCleared)
{
    const std::vector<std::string> stale = {"/home/" FW_TEMP_PREFIX "app.bin.Ab12Cd",
                                            "/" FW_TEMP_PREFIX "factory.fpk.x1y2z3"};
    for (const auto& path : stale)
        sandbox_.writeFile(path, std::string(4096, 's'));
    sandbox_.writeFile("/home/.app.bin.Ab12Cd", "someone else's");
    const std::vector<std::string> kept = {"/home/" FW_TEMP_PREFIX "keep", "/home/" FW_TEMP_PREFIX "a.b.c",
                                           "/home/" FW_TEMP_PREFIX ".Ab12Cd", "/home/" FW_TEMP_PREFIX "a.Ab12C-"};
    for (const auto& path : kept)
        sandbox_.writeFile(path, "installed");
    sandbox_.writeFile("/pkg.fpk", build_package(spec_));
    const ProgramRun run = runTool({"-f", "/pkg.fpk"});
    EXPECT_EQ(run.status, 0) << run.out;
    for (const auto& path : stale) {
        EXPECT_FALSE(fs::exists(sandbox_.host(path))) << path;
        EXPECT_TRUE(contains(run.out, "removed " + path)) << run.out;
    }
    EXPECT_EQ(sandbox_.readFile("/home/.app.bin.Ab12Cd"), "someone else's");
    for (const auto& path : kept)
        EXPECT_EQ(sandbox_.readFile(path), "installed") << path;
    expectHomeHoldsTheFiles();
}

// Started with standard output (and input) closed, as a daemon may start it, the tool keeps
// those numbers from its files: nothing it says goes into its lock file or a package's file.
TEST_F(FactoryTest, ClosedStandardDescriptorsTakeNoneOfItsFiles)
{
    sandbox_.writeFile("/pkg.fpk", build_package(spec_));
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1}, {0, 1}}) {
        SCOPED_TRACE(closed.size());
        const ProgramRun run = runTool({"-f", "/pkg.fpk"}, closed);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(sandbox_.readFile(FW_LOCK_PATH), "");
        expectHomeHoldsTheFiles();
    }
}

// /home found within the tool root: a /home that is a link out of the root (climbing out, or
// absolute and so read from the root itself) is refused, and the folder outside keeps its files.
TEST_F(FactoryTest, HomeThatLeadsOutOfTheRootIsRefused)
{
    const fs::path outside = sandbox_.root().string() + "-outside";
    sandbox_.writeFile("/pkg.fpk", build_package(spec_));
    for (const fs::path& target : {fs::path("..") / outside.filename(), outside}) {
        SCOPED_TRACE(target);
        fs::create_directories(outside);
        std::ofstream(outside / "conf.txt") << "keep";
        std::ofstream(outside / (FW_TEMP_PREFIX "conf.txt.Ab12Cd")) << "not ours to clear";
        fs::remove_all(sandbox_.host("/home"));
        fs::create_directory_symlink(target, sandbox_.host("/home"));
        const ProgramRun run = runTool({"-f", "/pkg.fpk"});
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_TRUE(contains(run.out, "Update factory.fpk failed !")) << run.out;
        EXPECT_EQ(read_host_file(outside / "conf.txt"), "keep");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 2);
        fs::remove_all(outside);
    }
}

// A signal that ends the program while a file is written under its temporary name takes the
// temporary with it, and still ends the program as that signal does.
TEST_F(FactoryTest, TemporaryGoesWithTheSignalThatEndsTheProgram)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[0]);
            fw_temp_remove_on_signals();
            FW_TEMP_FILE file;
            const int fd = fw_temp_create(&file, "/home/app.bin", 0);
            if (fd < 0 || write(fd, "partial", 7) != 7 || write(ready[1], "r", 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child did not create its temporary";
        close(ready[0]);
        EXPECT_EQ(homeEntries(), 1u);
        kill(child, signal);
        EXPECT_EQ(wait_child(child, kHungSeconds), 128 + signal);
        EXPECT_EQ(homeEntries(), 0u);
    }
}

TEST_F(FactoryTest, FactoryArgumentsFromBootLineOrFile)
{
    unsigned long address = 1, size = 1;
    EXPECT_EQ(get_factory_argu(nullptr, nullptr, &size), -14);
    cmdline("a=b factory=1f0@80001000,c");
    ASSERT_EQ(get_factory_argu("/dev/mem", &address, &size), 0);
    EXPECT_EQ(size, 0x1f0u);
    EXPECT_EQ(address, 0x80001000u);
    sandbox_.writeFile("/pkg.fpk", std::string(777, 'p'));
    ASSERT_EQ(get_factory_argu("/pkg.fpk", &address, &size), 0);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 777u);
    StdoutCapture capture;
    EXPECT_EQ(factory_in_memory(), 1);
    cmdline("factory=0@0,");
    EXPECT_EQ(factory_in_memory(), 2);
    cmdline("factory=0@0");
    EXPECT_EQ(factory_in_memory(), 0);
}

TEST_F(FactoryTest, UnsafeEntryNamesWriteNothing)
{
    const std::string unterminated(32, 'n');
    for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string(".."), std::string("."),
                                   std::string(""), unterminated}) {
        SCOPED_TRACE(bad);
        PackageSpec spec = spec_;
        spec.files.push_back({bad, "evil"});
        sandbox_.writeFile("/pkg.fpk", build_package(spec));
        StdoutCapture capture;
        EXPECT_NE(factory_command("/pkg.fpk"), 0);
        EXPECT_EQ(homeEntries(), 0u);
        EXPECT_FALSE(fs::exists(sandbox_.root() / "x"));
    }
}

TEST_F(FactoryTest, EntryNamesAreCheckedBeforeTheFirstWrite)
{
    PackageSpec spec = spec_;
    spec.files.push_back({"a/b", "evil"});
    sandbox_.writeFile("/pkg.fpk", build_package(spec));
    StdoutCapture capture;
    EXPECT_EQ(factory_command("/pkg.fpk"), -22);
    EXPECT_TRUE(contains(capture.finish(), "Update factory.fpk failed !"));
    EXPECT_EQ(homeEntries(), 0u); // the good entries before it were not written either
}

TEST_F(FactoryTest, SymbolicLinkInHomeIsNotFollowed)
{
    sandbox_.writeFile("/outside.txt", "keep");
    fs::create_symlink(sandbox_.host("/outside.txt"), sandbox_.host("/home/conf.txt"));
    sandbox_.writeFile("/pkg.fpk", build_package(spec_));
    StdoutCapture capture;
    EXPECT_NE(factory_command("/pkg.fpk"), 0);
    const std::string out = capture.finish();
    EXPECT_TRUE(contains(out, "get min_sys resoure failed")) << out;
    EXPECT_TRUE(contains(out, "Update factory.fpk failed !")) << out;
    EXPECT_EQ(sandbox_.readFile("/outside.txt"), "keep");
}

// /home filling while a file is written (RLIMIT_FSIZE in a child): the file it replaces stays
// whole, nothing half-written is left beside it.
TEST_F(FactoryTest, FullHomeLeavesTheOldFileWhole)
{
    const std::string old(4000, 'o');
    sandbox_.writeFile("/home/app.bin", old);
    PackageSpec spec;
    spec.files = {{"conf.txt", "x=1\n"}, {"app.bin", std::string(10240, 'n')}};
    sandbox_.writeFile("/pkg.fpk", build_package(spec));
    const ProgramRun run = run_in_child([] { return factory_command("/pkg.fpk"); }, 8192);
    EXPECT_EQ(run.status, -5 & 0xFF) << run.out;
    EXPECT_TRUE(contains(run.out, "Update factory.fpk failed !")) << run.out;
    EXPECT_TRUE(sandbox_.readFile("/home/app.bin") == old) << sandbox_.readFile("/home/app.bin").size() << " bytes";
    EXPECT_EQ(sandbox_.readFile("/home/conf.txt"), "x=1\n");
    EXPECT_EQ(homeEntries(), 2u);
}

// A package in /home holding an entry of its own name: the entry replaces the package's file
// without cutting the package being read, so the entries after it arrive whole.
TEST_F(FactoryTest, PackageInHomeWithAnEntryOfItsOwnName)
{
    PackageSpec spec;
    spec.files = {{"a.txt", std::string(9000, 'a')}, {"pk.fpk", "inner"}, {"z.txt", std::string(9000, 'z')}};
    sandbox_.writeFile("/home/pk.fpk", build_package(spec));
    const ProgramRun run = runTool({"-f", "/home/pk.fpk"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "Update factory.fpk successfully !")) << run.out;
    for (const auto& [name, data] : spec.files)
        EXPECT_TRUE(sandbox_.readFile("/home/" + name) == data) << name;
    EXPECT_EQ(homeEntries(), 3u);
}

TEST_F(FactoryTest, LeftoverPackageIsRemovedWhateverTheOutcome)
{
    sandbox_.writeFile(FW_FACTORY_PACKAGE, build_package(spec_));
    StdoutCapture capture;
    EXPECT_EQ(factory_command(FW_FACTORY_PACKAGE), 0);
    expectHomeHoldsTheFiles();
    EXPECT_FALSE(fs::exists(sandbox_.host(FW_FACTORY_PACKAGE)));
    sandbox_.writeFile(FW_FACTORY_PACKAGE, "not a package");
    EXPECT_EQ(factory_command(FW_FACTORY_PACKAGE), -5);
    EXPECT_FALSE(fs::exists(sandbox_.host(FW_FACTORY_PACKAGE)));
}

TEST_F(FactoryTest, ServerAddressFromBootArguments)
{
    const struct {
        const char* cmdline;
        int ipResult;
        int serveripResult;
        const char* server;
    } cases[] = {
        {"ip=10.0.0.2:192.168.100.200:10.0.0.1:255.0.0.0:Vez-eth0:eth0 serverip:1.2.3.4,", 0, 0, "192.168.100.200"},
        {"ip=10.0.0.2:1234567890.1234567:10.0.0.1:255.0.0.0:Vez-eth0", -22, -2, nullptr},
        {"ip=10.0.0.2:1.2.3.4:10.0.0.1:255.0.0.0 serverip:5.6.7.8,", -22, 0, "5.6.7.8"},
        {"root=/dev/ram serverip:5.6.7.8", -2, -22, nullptr},
        {"serverip:1234567890.1234567,", -2, -14, nullptr},
        {"ip=:Vez-eth0", -14, -2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdline);
        cmdline(c.cmdline);
        char ip[16] = {}, serverip[16] = {};
        StdoutCapture capture;
        EXPECT_EQ(get_boot_server_ip(ip), c.ipResult);
        EXPECT_EQ(get_boot_serverip(serverip), c.serveripResult);
        if (c.server != nullptr) {
            EXPECT_STREQ(c.ipResult == 0 ? ip : serverip, c.server);
        }
    }
}

TEST_F(FactoryTest, LinkWaitCountsDownAndGivesUp)
{
    FakeDevices devices;
    ScriptedClock clock;
    StdoutCapture capture;
    EXPECT_EQ(wait_net_link(), -100);
    const std::string out = capture.finish();
    size_t at = 0;
    for (int pass = 10; pass >= 1; --pass) {
        const std::string line = "waiting for net_link [" + std::to_string(pass) + "]...\n";
        at = out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << out;
    }
    EXPECT_TRUE(contains(out, "!!!!network link down please check the Board!!!!!"));
    EXPECT_EQ(clock.sleptUs(), 10000000u);
}

TEST_F(FactoryTest, LinkNeedsRunningInterfaceAndCleanPhyStatus)
{
    FakeDevices devices;
    auto faulty = std::make_shared<FakeMiiPhy>();
    faulty->registers[{1, MII_BMSR}] = BMSR_LSTATUS | BMSR_RFAULT;
    auto down = std::make_shared<FakeMiiPhy>();
    down->registers[{1, MII_BMSR}] = BMSR_LSTATUS;
    down->interfaceFlags = 0x1; // up, not running
    auto good = std::make_shared<FakeMiiPhy>();
    good->registers[{1, MII_BMSR}] = BMSR_LSTATUS;
    devices.addInterface("eth0", faulty);
    devices.addInterface("eth1", down);
    devices.addInterface("eth2", good);
    EXPECT_EQ(net_link_up("eth0"), 0);
    EXPECT_EQ(net_link_up("eth1"), -1);
    EXPECT_EQ(net_link_up("eth2"), 1);
    ScriptedClock clock;
    StdoutCapture capture;
    EXPECT_EQ(wait_net_link(), 0);
    EXPECT_EQ(clock.sleptUs(), 0u);
}

TEST_F(FactoryTest, FilesUtilities)
{
    sandbox_.writeFile("/tree/a.txt", "a");
    sandbox_.writeFile("/tree/sub/deeper/b.txt", "b");
    sandbox_.writeFile("/outside/keep.txt", "keep");
    fs::create_directory_symlink(sandbox_.host("/outside"), sandbox_.host("/tree/link"));
    // An entry whose path does not fit 257 bytes is reported and left alone.
    const std::string longName(253, 'L'); // "/tree/" + 253 needs 260 bytes
    sandbox_.writeFile("/tree/" + longName, "long");
    StdoutCapture capture;
    EXPECT_EQ(remove_path("/tree"), 0);
    EXPECT_TRUE(contains(capture.finish(), "path too long, skipped"));
    EXPECT_TRUE(fs::exists(sandbox_.host("/tree")));
    EXPECT_FALSE(fs::exists(sandbox_.host("/tree/a.txt")));
    EXPECT_FALSE(fs::exists(sandbox_.host("/tree/sub")));
    EXPECT_TRUE(fs::exists(sandbox_.host("/tree/" + longName)));
    EXPECT_EQ(sandbox_.readFile("/outside/keep.txt"), "keep");
    EXPECT_EQ(remove_path("/absent"), -2);

    EXPECT_EQ(write_whole_file("/home/new.bin", "12345", 5), 0);
    EXPECT_EQ(write_whole_file("/home/new.bin", "ab", 2), 0);
    EXPECT_EQ(sandbox_.readFile("/home/new.bin"), "ab");
    EXPECT_EQ(fs::status(sandbox_.host("/home/new.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A file replaced keeps its mode.
    chmod(sandbox_.host("/home/new.bin").c_str(), 0644);
    EXPECT_EQ(write_whole_file("/home/new.bin", "cd", 2), 0);
    EXPECT_EQ(sandbox_.readFile("/home/new.bin"), "cd");
    EXPECT_EQ(fs::status(sandbox_.host("/home/new.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(homeEntries(), 1u);
}

// The whole command with a download: FTP first, TFTP when FTP fails, the package removed.
class FactoryDownloadTest : public FactoryTest {
protected:
    void SetUp() override
    {
        FactoryTest::SetUp();
        cmdline("console=ttyS0 factory=0@0, ip=10.1.1.5:127.0.0.1:10.1.1.1:255.255.255.0:Vez-eth0:eth0:off");
        auto phy = std::make_shared<FakeMiiPhy>();
        phy->registers[{1, MII_BMSR}] = BMSR_LSTATUS;
        devices_.addInterface("eth0", phy);
        served_ = sandbox_.root() / "srv";
        fs::create_directories(served_);
        chmod(served_.c_str(), 0755);
        std::ofstream(served_ / "factory.fpk", std::ios::binary) << build_package(spec_);
        chmod((served_ / "factory.fpk").c_str(), 0644);
        ASSERT_NE(getcwd(previousDir_, sizeof previousDir_), nullptr);
        ASSERT_EQ(chdir(sandbox_.root().c_str()), 0); // the FTP client writes to the working folder
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(previousDir_), 0);
        FactoryTest::TearDown();
    }
    std::string runFactory(int* status)
    {
        char name[] = "fwupgrade";
        char option[] = "-f";
        char* argv[] = {name, option, nullptr};
        StdoutCapture capture;
        *status = fwupgrade_main(2, argv);
        return capture.finish();
    }

    FakeDevices devices_;
    ScriptedClock clock_;
    fs::path served_;
    char previousDir_[4096] = {};
};

// A refusal, a greeting that never ends (trickled a byte at a time) and a server that answers
// every command with 200 all end the FTP download within its limit (3 s, and a slack for a
// loaded machine); TFTP follows. The faulty servers end by themselves after a minute, so a
// client that waited for them would still reach TFTP, late.
TEST_F(FactoryDownloadTest, FtpFailureFallsBackToTftp)
{
    if (!tftpd_available())
        GTEST_SKIP() << "tftpd-hpa not installed";
    setenv(VEZ_FTP_TIME_LIMIT_ENV, "3", 1);
    for (const char* mode : {"ftp-550", "ftp-drip-greeting", "ftp-same-200"}) {
        SCOPED_TRACE(mode);
        TestServer ftp = TestServer::fake(mode, ".", 60);
        TestServer tftp = TestServer::tftpd(served_.string());
        ASSERT_TRUE(ftp.running() && tftp.running());
        setenv(VEZ_FTP_PORT_ENV, std::to_string(ftp.port()).c_str(), 1);
        setenv(VEZ_TFTP_PORT_ENV, std::to_string(tftp.port()).c_str(), 1);
        int status = -1;
        const auto start = std::chrono::steady_clock::now();
        const std::string out = runFactory(&status);
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(status, 0) << out;
        EXPECT_LE(seconds, 30);
        const size_t ftpFailed = out.find("ftp download failed");
        const size_t tftpDone = out.find("tftp transmit over");
        ASSERT_NE(ftpFailed, std::string::npos) << out;
        ASSERT_NE(tftpDone, std::string::npos) << out;
        EXPECT_LT(ftpFailed, tftpDone);
        EXPECT_TRUE(contains(out, "*  ATTENTION!! PLEASE READ THIS NOTICE CAREFULLY!     *"));
        EXPECT_TRUE(contains(out, "Update factory.fpk successfully !")) << out;
        expectHomeHoldsTheFiles();
        EXPECT_FALSE(fs::exists(sandbox_.host(FW_FACTORY_PACKAGE)));
        const auto actions = sandbox_.actions();
        EXPECT_NE(std::find(actions.begin(), actions.end(), "mount -o remount,size=100% /"), actions.end());
    }
}

// A download that fails in a tool root, where the restart it asks for is only recorded, ends the
// run with the download's status as the restart would have: the command is not run on the
// memory device.
TEST_F(FactoryTest, FailedDownloadInAToolRootEndsWithItsStatus)
{
    cmdline("factory=0@0, ip=10.1.1.5:127.0.0.1:10.1.1.1:255.255.255.0:Vez-eth0:eth0:off");
    FakeDevices noLink; // no interface comes up: the link wait gives up (-100)
    ScriptedClock clock;
    sandbox_.makeDevMem();
    const ProgramRun run = run_in_child([] {
        std::FILE* input = std::freopen("/dev/null", "r", stdin); // ENTER for the restart
        char name[] = "fwupgrade";
        char option[] = "-f";
        char* argv[] = {name, option, nullptr};
        return input != nullptr ? fwupgrade_main(2, argv) : 126;
    });
    EXPECT_EQ(run.status, -100 & 0xFF) << run.out;
    EXPECT_TRUE(contains(run.out, "Update factory.fpk faild !\nPress ENTER key to reboot\n")) << run.out;
    EXPECT_FALSE(contains(run.out, "/dev/mem")) << run.out;
    const auto actions = sandbox_.actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "reboot"), actions.end());
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), "klogctl 7");
}

TEST_F(FactoryDownloadTest, FtpDownloadIsUsedFirst)
{
    if (!pyftpdlib_available())
        GTEST_SKIP() << "pyftpdlib not installed";
    TestServer ftp = TestServer::fake("ftp", served_.string());
    ASSERT_TRUE(ftp.running());
    setenv(VEZ_FTP_PORT_ENV, std::to_string(ftp.port()).c_str(), 1);
    setenv(VEZ_TFTP_PORT_ENV, "9", 1); // discard: a TFTP attempt would fail
    int status = -1;
    const std::string out = runFactory(&status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "ftp download succeed!")) << out;
    EXPECT_FALSE(contains(out, "tftp transmit over")) << out;
    expectHomeHoldsTheFiles();
    EXPECT_FALSE(fs::exists(sandbox_.host(FW_FACTORY_PACKAGE)));
}

} // namespace
