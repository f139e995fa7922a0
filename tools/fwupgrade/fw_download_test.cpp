// TFTP and FTP downloads against real servers (tftpd-hpa, pyftpdlib) and small fake servers
// for the faults, all on 127.0.0.1 and bounded in time. TFTP runs in-process; FTP through the
// fwfetch test program in a folder of the sandbox.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fw_download.h"
#include "run_program.h"
#include "stdout_capture.h"
#include "test_servers.h"
#include "tool_sandbox.h"

namespace fs = std::filesystem;

namespace {

std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

int exitCode(int result)
{
    return result & 0xFF;
}

// How long a program that should end by itself may run before it counts as hung.
constexpr int kHungSeconds = 120;

// The fake server's report once it holds `part`, waited for with a generous limit (the server
// writes it as soon as the client's packet is in); else what it holds at the limit.
std::string awaitReport(const fs::path& folder, const std::string& part)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text = read_host_file(folder / "report.txt");
    while (text.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        const timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        text = read_host_file(folder / "report.txt");
    }
    return text;
}

long long secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
}

class DownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        served_ = sandbox_.root() / "srv";
        fs::create_directories(served_);
        chmod(served_.c_str(), 0755);
        work_ = sandbox_.root() / "work";
        fs::create_directories(work_);
    }
    void TearDown() override
    {
        for (const char* name : {VEZ_TFTP_PORT_ENV, VEZ_FTP_PORT_ENV, VEZ_FTP_TIME_LIMIT_ENV, VEZ_FTP_USER_ENV,
                                 VEZ_FTP_PASSWORD_ENV, VEZ_DOWNLOAD_LIMIT_ENV})
            unsetenv(name);
    }
    void serve(const std::string& name, const std::string& content)
    {
        const fs::path path = served_ / name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        chmod(path.c_str(), 0644);
    }
    int tftp(const TestServer& server, const std::string& name, std::string* out = nullptr)
    {
        setenv(VEZ_TFTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
        StdoutCapture capture;
        const int result = tftp_download(name.c_str(), "127.0.0.1", "/", 0, 0);
        const std::string text = capture.finish();
        if (out != nullptr)
            *out = text;
        return result;
    }
    ProgramRun ftp(const TestServer& server, const std::string& name)
    {
        setenv(VEZ_FTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
        return run_program({FWFETCH_PATH, "ftp", name, "127.0.0.1"}, work_.string(), {}, kHungSeconds);
    }

    ToolSandbox sandbox_;
    fs::path served_, work_;
};

TEST_F(DownloadTest, TftpdFilesArriveByteForByte)
{
    if (!tftpd_available())
        GTEST_SKIP() << "tftpd-hpa not installed";
    const struct {
        const char* name;
        size_t size;
    } files[] = {{"small.bin", 1000}, {"exact.bin", 3 * 8192}, {"large.bin", 200001}, {"empty.bin", 0}};
    unsigned seed = 1;
    for (const auto& f : files)
        serve(f.name, randomBytes(f.size, seed++));
    TestServer server = TestServer::tftpd(served_.string());
    ASSERT_TRUE(server.running());
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        std::string out;
        EXPECT_EQ(tftp(server, f.name, &out), 0) << out;
        EXPECT_TRUE(sandbox_.readFile(std::string("/") + f.name) == read_host_file(served_ / f.name));
        EXPECT_NE(out.find("tftp transmit over,file size[" + std::to_string(f.size) + "]"), std::string::npos) << out;
    }
}

TEST_F(DownloadTest, TftpdWithoutBlockSizeOptionUses512ByteBlocks)
{
    if (!tftpd_available())
        GTEST_SKIP() << "tftpd-hpa not installed";
    serve("blocks.bin", randomBytes(65536, 7));
    TestServer server = TestServer::tftpd(served_.string(), {"-r", "blksize"});
    ASSERT_TRUE(server.running());
    std::string out;
    ASSERT_EQ(tftp(server, "blocks.bin", &out), 0) << out;
    EXPECT_TRUE(sandbox_.readFile("/blocks.bin") == read_host_file(served_ / "blocks.bin"));
    // A mark every 32 blocks: 128 blocks of 512 bytes give four.
    EXPECT_EQ(countOf(out, "#"), 4u) << out;
}

TEST_F(DownloadTest, TftpdByteRangeOptionsItDoesNotAcknowledge)
{
    if (!tftpd_available())
        GTEST_SKIP() << "tftpd-hpa not installed";
    serve("range.bin", randomBytes(40000, 9));
    TestServer server = TestServer::tftpd(served_.string());
    ASSERT_TRUE(server.running());
    setenv(VEZ_TFTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
    {
        // An offset the server does not acknowledge fails the download.
        StdoutCapture capture;
        EXPECT_EQ(tftp_download("range.bin", "127.0.0.1", "/", 100, 0), -11);
    }
    // A length it does not acknowledge: the client stops once the bytes reach it and keeps
    // exactly those: within the first block, across blocks, at a block's end.
    for (const uint32_t length : {1000u, 10000u, 16384u}) {
        SCOPED_TRACE(length);
        StdoutCapture capture;
        EXPECT_EQ(tftp_download("range.bin", "127.0.0.1", "/", 0, length), 0);
        const std::string out = capture.finish();
        EXPECT_NE(out.find("tftp transmit over,file size[" + std::to_string(length) + "]"), std::string::npos) << out;
        EXPECT_EQ(sandbox_.readFile("/range.bin").size(), length);
        EXPECT_TRUE(sandbox_.readFile("/range.bin") == read_host_file(served_ / "range.bin").substr(0, length));
    }
}

TEST_F(DownloadTest, TftpdMissingFileShowsTheServersMessage)
{
    if (!tftpd_available())
        GTEST_SKIP() << "tftpd-hpa not installed";
    TestServer server = TestServer::tftpd(served_.string());
    ASSERT_TRUE(server.running());
    std::string out;
    EXPECT_EQ(tftp(server, "missing.bin", &out), -11);
    EXPECT_NE(out.find("File not found[-1]\n"), std::string::npos) << out;
}

const std::string kRepeatedBlockThenEnd = std::string(512, 'r') + "end";

// The file of the replaying server: 39 blocks of 512 bytes of one letter each, then "end".
std::string replayedFile()
{
    std::string file;
    for (int block = 1; block < 40; ++block)
        file += std::string(512, static_cast<char>(64 + block % 26));
    return file + "end";
}
const std::string kReplayedFile = replayedFile();

// A client that gives up tells the server with an error packet (RFC 1350), once the server's
// transfer id is known (the silent server has none); one from a stranger is answered with
// "unknown transfer id" and the transfer goes on.
TEST_F(DownloadTest, TftpFaultyServers)
{
    const struct {
        const char* mode;
        int result;
        const char* output;
        const char* content; // expected local file, or null
        const char* report;  // what the server reports of the client, or null
    } cases[] = {
        {"tftp-data-first", -11, "state machine action error[-110]", nullptr, "error 0 transfer timed out"},
        {"tftp-silent", -11, "state machine action error[-110]", nullptr, nullptr},
        {"tftp-late", 0, "tftp transmit over,file size[4]", "late", nullptr}, // the first request goes unanswered
        {"tftp-foreign", 0, "tftp transmit over,file size[7]", "genuine", "stray error 5 Unknown transfer ID"},
        {"tftp-big-block", -11, "blksize 65464 refused", nullptr, "error 8 Option negotiation failed"},
        // Blocks longer than the block size agreed: 9,000 bytes under 8,192 (longer than any
        // packet the client takes) and 600 under 512.
        {"tftp-oversize", -11, "data block 1 of 9000 bytes is longer than the block size 8192", nullptr,
         "error 4 Illegal TFTP operation"},
        {"tftp-long-block", -11, "data block 1 of 600 bytes is longer than the block size 512", nullptr,
         "error 4 Illegal TFTP operation"},
        {"tftp-empty-oack", 0, "tftp transmit over,file size[5]", "plain", nullptr}, // blocks of 512 bytes
        // Copies of a block taken are acknowledged again and cost no retry; a server that only
        // ever repeats one still runs out of them.
        {"tftp-repeat", 0, "tftp transmit over,file size[515]", kRepeatedBlockThenEnd.c_str(), nullptr},
        {"tftp-repeat-forever", -11, "state machine action error[-110]", nullptr, "error 0 transfer timed out"},
        // Copies of older blocks (six after each new one) arrive late: dropped without an
        // answer, so the server gets one acknowledgement a block (41 with block 0's).
        {"tftp-replay-old", 0, "tftp transmit over,file size[19971]", kReplayedFile.c_str(), "acks 41\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(sandbox_.host("/fault.bin"));
        fs::remove(served_ / "report.txt");
        TestServer server = TestServer::fake(c.mode, served_.string());
        ASSERT_TRUE(server.running());
        std::string out;
        EXPECT_EQ(tftp(server, "fault.bin", &out), c.result) << out;
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
        if (c.report != nullptr) {
            const std::string report = awaitReport(served_, c.report);
            EXPECT_NE(report.find(c.report), std::string::npos) << "the server's report: " << report;
        }
        const std::string file = sandbox_.readFile("/fault.bin");
        EXPECT_TRUE(file == (c.content != nullptr ? c.content : "")) << file.size() << " bytes";
        if (c.content != nullptr) { // private to its owner, as every file the tool writes
            EXPECT_EQ(fs::status(sandbox_.host("/fault.bin")).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

TEST_F(DownloadTest, TftpCountsBytesAcrossABlockNumberWrap)
{
    TestServer server = TestServer::fake("tftp-wrap");
    ASSERT_TRUE(server.running());
    std::string out;
    ASSERT_EQ(tftp(server, "wrap.bin", &out), 0) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    const uint64_t size = 65537u * 8u + 3u;
    EXPECT_NE(out.find("tftp transmit over,file size[" + std::to_string(size) + "][ 0.512 MB]"), std::string::npos);
    EXPECT_EQ(countOf(out, " [BlockCounter Reset]\n"), 1u);
    const std::string file = sandbox_.readFile("/wrap.bin");
    ASSERT_EQ(file.size(), size);
    auto indexAt = [&](uint64_t block) { // blocks hold their index from 1, big-endian
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | static_cast<uint8_t>(file[(block - 1) * 8 + static_cast<uint64_t>(i)]);
        return value;
    };
    EXPECT_EQ(indexAt(65535), 65535u);
    EXPECT_EQ(indexAt(65536), 65536u); // block number 0 after the wrap
    EXPECT_EQ(indexAt(65537), 65537u);
}

// Both clients take only one plain file name, which is also the local file's name; nothing is
// asked of a server for any other. A control character (a line end above all) would end the FTP
// command that carries it and start another: names and login words holding one are refused.
TEST_F(DownloadTest, DownloadsRefuseNamesThatAreNotOneFileName)
{
    setenv(VEZ_TFTP_PORT_ENV, "9", 1); // discard: a request that got out would go unanswered
    setenv(VEZ_FTP_PORT_ENV, "9", 1);
    for (const char* name : {"", "a/b", "..", "../x", ".", "0123456789012345678901234567890123", "f.fpk\r\nDELE x",
                             "tab\tname", "del\x7f"}) {
        SCOPED_TRACE(name);
        StdoutCapture capture;
        EXPECT_EQ(tftp_download(name, "127.0.0.1", "/", 0, 0), -22);
        EXPECT_EQ(ftp_download(name, "127.0.0.1", nullptr), -22);
        EXPECT_EQ(countOf(capture.finish(), "file name error!"), 2u);
    }
    for (const char* setting : {VEZ_FTP_USER_ENV, VEZ_FTP_PASSWORD_ENV}) {
        SCOPED_TRACE(setting);
        setenv(setting, "mulvok\r\nDELE x", 1);
        StdoutCapture capture;
        EXPECT_EQ(ftp_download("pkg.bin", "127.0.0.1", nullptr), -22);
        const std::string out = capture.finish();
        EXPECT_NE(out.find("holds a control character, refused"), std::string::npos) << out;
        EXPECT_EQ(out.find("ftp server not exit"), std::string::npos) << out; // no connection tried
        unsetenv(setting);
    }
    StdoutCapture capture;
    EXPECT_EQ(tftp_download("x", "not-an-address", "/", 0, 0), -22);
}

// fwfetch takes a byte range only as two numbers of 32 bits (no sign, nothing after them) and
// its words only in their number: anything else gives the usage before anything is sent.
TEST_F(DownloadTest, FetchProgramRefusesWordsItDoesNotTake)
{
    setenv(VEZ_TFTP_PORT_ENV, "9", 1); // discard: a request that got out would go unanswered
    const std::vector<std::vector<std::string>> refused = {{"tftp", "x.bin", "127.0.0.1", "/", "abc", "0"},
                                                           {"tftp", "x.bin", "127.0.0.1", "/", "0", "-1"},
                                                           {"tftp", "x.bin", "127.0.0.1", "/", "4294967296", "0"},
                                                           {"tftp", "x.bin", "127.0.0.1", "/", "1x", "0"},
                                                           {"tftp", "x.bin", "127.0.0.1", "/", "5"},
                                                           {"ftp", "x.bin", "127.0.0.1", "extra"},
                                                           {"get", "x.bin"}};
    for (std::vector<std::string> words : refused) {
        SCOPED_TRACE(words[4 < words.size() ? 4 : words.size() - 1]);
        words.insert(words.begin(), FWFETCH_PATH);
        const ProgramRun run = run_program(words, work_.string(), {}, kHungSeconds);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.err.find("usage: fwfetch"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

// The local file is the folder and the name joined with one separator.
TEST_F(DownloadTest, TftpJoinsFolderAndName)
{
    fs::create_directories(sandbox_.host("/sub"));
    TestServer server = TestServer::fake("tftp-empty-oack");
    ASSERT_TRUE(server.running());
    setenv(VEZ_TFTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
    for (const char* folder : {"/sub", "/sub/"}) {
        SCOPED_TRACE(folder);
        fs::remove(sandbox_.host("/sub/join.bin"));
        StdoutCapture capture;
        EXPECT_EQ(tftp_download("join.bin", "127.0.0.1", folder, 0, 0), 0) << capture.finish();
        EXPECT_EQ(sandbox_.readFile("/sub/join.bin"), "plain");
        EXPECT_FALSE(fs::exists(sandbox_.host("/subjoin.bin")));
    }
}

// The byte range is acknowledged with the values asked or not at all: a server that answers
// another offset or length is refused as one that does not acknowledge an offset asked, and
// learns why; the same server asked for what it acknowledges is taken.
TEST_F(DownloadTest, TftpRangeAcknowledgedWithOtherValuesIsRefused)
{
    TestServer server = TestServer::fake("tftp-range-0", served_.string());
    ASSERT_TRUE(server.running());
    setenv(VEZ_TFTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
    const struct {
        uint32_t offset, length;
        int result;
        const char* output;
    } cases[] = {
        {1000, 0, -11, "option offset 0 acknowledged for 1000, refused"},
        {0, 5000, -11, "option length 0 acknowledged for 5000, refused"},
        {0, 0, 0, "tftp transmit over,file size[5]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.length);
        fs::remove(served_ / "report.txt");
        StdoutCapture capture;
        EXPECT_EQ(tftp_download("range.bin", "127.0.0.1", "/", c.offset, c.length), c.result);
        const std::string out = capture.finish();
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
        if (c.result == 0) {
            EXPECT_EQ(sandbox_.readFile("/range.bin"), "range");
            continue;
        }
        EXPECT_FALSE(fs::exists(sandbox_.host("/range.bin")));
        const std::string report = awaitReport(served_, "error 8 ");
        EXPECT_NE(report.find("error 8 Option negotiation failed"), std::string::npos) << report;
    }
}

// In a tool root the file lies under the root: a relative folder is taken from the root, and a
// folder whose ".." or link leads out of the root is refused before a request goes out, the
// folder outside untouched.
TEST_F(DownloadTest, TftpFolderStaysWithinTheToolRoot)
{
    TestServer server = TestServer::fake("tftp-empty-oack");
    ASSERT_TRUE(server.running());
    setenv(VEZ_TFTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
    // A folder beside the root, which "/.." reaches from it.
    const fs::path outside = sandbox_.root().string() + "-outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(fs::path("..") / outside.filename(), sandbox_.host("/out"));
    fs::create_directories(sandbox_.host("/sub"));
    fs::create_directories(work_ / "sub");
    for (const std::string folder : {"/../" + outside.filename().string(), std::string("/out"), std::string("/out/")}) {
        SCOPED_TRACE(folder);
        StdoutCapture capture;
        EXPECT_EQ(tftp_download("dir.bin", "127.0.0.1", folder.c_str(), 0, 0), -2);
        const std::string out = capture.finish();
        EXPECT_NE(out.find("leads out of " + sandbox_.root().string()), std::string::npos) << out;
        EXPECT_TRUE(fs::is_empty(outside));
    }
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(work_.c_str()), 0);
    StdoutCapture capture;
    const int relative = tftp_download("dir.bin", "127.0.0.1", "sub", 0, 0);
    const std::string out = capture.finish();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(relative, 0) << out;
    EXPECT_EQ(sandbox_.readFile("/sub/dir.bin"), "plain");
    EXPECT_FALSE(fs::exists(work_ / "sub/dir.bin"));
    fs::remove_all(outside);
}

// A tool started with standard input and output closed (as a daemon may start it) keeps those
// numbers from its sockets and files: the TFTP download arrives byte for byte, not with the
// progress marks written into it, and the FTP server gets only the client's commands, not its
// progress text.
TEST_F(DownloadTest, ClosedStandardDescriptorsTakeNothingOfTheDownload)
{
    if (tftpd_available()) {
        const std::string content = randomBytes(3000000, 21);
        serve("big.bin", content);
        TestServer server = TestServer::tftpd(served_.string());
        ASSERT_TRUE(server.running());
        setenv(VEZ_TFTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
        const ProgramRun run =
            run_program({FWFETCH_PATH, "tftp", "big.bin", "127.0.0.1", "/"}, work_.string(), {}, kHungSeconds, {0, 1});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string file = sandbox_.readFile("/big.bin");
        EXPECT_EQ(file.size(), content.size());
        EXPECT_TRUE(file == content);
    }
    TestServer server = TestServer::fake("ftp-commands", served_.string());
    ASSERT_TRUE(server.running());
    setenv(VEZ_FTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
    for (const std::vector<int>& closed : std::vector<std::vector<int>>{{1}, {0, 1}}) {
        SCOPED_TRACE(closed.size());
        fs::remove(served_ / "report.txt");
        fs::remove(work_ / "fault.bin");
        const ProgramRun run =
            run_program({FWFETCH_PATH, "ftp", "fault.bin", "127.0.0.1"}, work_.string(), {}, kHungSeconds, closed);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(read_host_file(work_ / "fault.bin"), "payload");
        EXPECT_EQ(read_host_file(served_ / "report.txt"), "command USER mulvok\ncommand PASS mulvok\ncommand TYPE I\n"
                                                          "command PASV\ncommand RETR fault.bin\ncommand QUIT\n");
    }
}

// A number setting that is set and not taken falls back to its default and says so, in one
// line on standard error naming the setting, the value and the default.
TEST_F(DownloadTest, NumberSettingsOutOfRangeAreSaid)
{
    const struct {
        const char* name;
        unsigned long long (*read)();
        unsigned long long fallback;
    } settings[] = {
        {VEZ_DOWNLOAD_LIMIT_ENV, [] { return static_cast<unsigned long long>(fw_download_limit()); },
         FW_DOWNLOAD_LIMIT_DEFAULT},
        {VEZ_FTP_TIME_LIMIT_ENV, [] { return static_cast<unsigned long long>(fw_ftp_time_limit()); },
         FTP_TIME_LIMIT_DEFAULT},
    };
    for (const auto& setting : settings) {
        for (const char* value : {"0", "-5", "1e6", "4294967296", " 7", "+7"}) {
            SCOPED_TRACE(std::string(setting.name) + "=" + value);
            setenv(setting.name, value, 1);
            StdoutCapture capture(2);
            EXPECT_EQ(setting.read(), setting.fallback);
            const std::string err = capture.finish();
            EXPECT_EQ(countOf(err, "\n"), 1u) << err;
            EXPECT_NE(err.find(std::string(setting.name) + "=" + value), std::string::npos) << err;
            EXPECT_NE(err.find("the default " + std::to_string(setting.fallback)), std::string::npos) << err;
        }
        setenv(setting.name, "7", 1); // taken silently
        StdoutCapture capture(2);
        EXPECT_EQ(setting.read(), 7u);
        EXPECT_EQ(capture.finish(), "");
        unsetenv(setting.name);
    }
}

// A file system that fills during the last bytes (RLIMIT_FSIZE in a child): neither client
// reports a download whose file is cut as done; the cut file is removed, and the TFTP server
// is told (disk full) in place of the last acknowledgement.
TEST_F(DownloadTest, DownloadsThatCannotWriteTheirLastBytesFail)
{
    const long long room = 8192; // the file holds 8,292 bytes
    {
        TestServer server = TestServer::fake("tftp-two-blocks", served_.string());
        ASSERT_TRUE(server.running());
        setenv(VEZ_TFTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
        const ProgramRun run = run_in_child([] { return tftp_download("full.bin", "127.0.0.1", "/", 0, 0); }, room);
        EXPECT_EQ(run.status, exitCode(-11)) << run.out;
        EXPECT_NE(run.out.find("fatal err:write ti date failed!"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("tftp transmit over"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(sandbox_.host("/full.bin")));
        const std::string report = awaitReport(served_, "error 3 ");
        EXPECT_NE(report.find("error 3 Disk full or allocation exceeded"), std::string::npos) << report;
    }
    if (pyftpdlib_available()) {
        serve("full.bin", randomBytes(8292, 13));
        TestServer server = TestServer::fake("ftp", served_.string());
        ASSERT_TRUE(server.running());
        setenv(VEZ_FTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
        const std::string folder = work_.string();
        const ProgramRun run = run_in_child(
            [&folder] { return chdir(folder.c_str()) == 0 ? ftp_download("full.bin", "127.0.0.1", nullptr) : -1; },
            room);
        EXPECT_EQ(run.status, exitCode(-5)) << run.out;
        EXPECT_NE(run.out.find("write data file error"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(work_ / "full.bin"));
    }
}

// A symbolic link where the download's file goes is not followed (the file it names keeps its
// content) and the download fails before a request goes out.
TEST_F(DownloadTest, TftpDoesNotFollowALinkAtItsLocalFile)
{
    sandbox_.writeFile("/outside.txt", "keep");
    fs::create_symlink(sandbox_.host("/outside.txt"), sandbox_.host("/fault.bin"));
    TestServer server = TestServer::fake("tftp-empty-oack");
    ASSERT_TRUE(server.running());
    std::string out;
    EXPECT_EQ(tftp(server, "fault.bin", &out), -2);
    EXPECT_NE(out.find("create file[/fault.bin] error!"), std::string::npos) << out;
    EXPECT_EQ(sandbox_.readFile("/outside.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(sandbox_.host("/fault.bin")));
}

// VEZ_DOWNLOAD_LIMIT bounds what a download writes: a file of exactly the bound arrives, one
// byte more fails the download with nothing beyond the bound written.
TEST_F(DownloadTest, DownloadsStopAtTheSizeBound)
{
    const size_t bound = 3 * 8192;
    setenv(VEZ_DOWNLOAD_LIMIT_ENV, std::to_string(bound).c_str(), 1);
    serve("fits.bin", randomBytes(bound, 11));
    serve("over.bin", randomBytes(bound + 1, 12));
    const std::string refusal = "download larger than " + std::to_string(bound) + " bytes, given up";
    if (tftpd_available()) {
        TestServer server = TestServer::tftpd(served_.string());
        ASSERT_TRUE(server.running());
        std::string out;
        EXPECT_EQ(tftp(server, "fits.bin", &out), 0) << out;
        EXPECT_TRUE(sandbox_.readFile("/fits.bin") == read_host_file(served_ / "fits.bin"));
        EXPECT_EQ(tftp(server, "over.bin", &out), -11) << out;
        EXPECT_NE(out.find(refusal), std::string::npos) << out;
        EXPECT_LE(sandbox_.readFile("/over.bin").size(), bound);
    }
    if (pyftpdlib_available()) {
        TestServer server = TestServer::fake("ftp", served_.string());
        ASSERT_TRUE(server.running());
        ProgramRun run = ftp(server, "fits.bin");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(read_host_file(work_ / "fits.bin") == read_host_file(served_ / "fits.bin"));
        run = ftp(server, "over.bin");
        EXPECT_EQ(run.status, exitCode(-27)) << run.out;
        EXPECT_NE(run.out.find(refusal), std::string::npos) << run.out;
        EXPECT_LE(read_host_file(work_ / "over.bin").size(), bound);
    }
}

TEST_F(DownloadTest, FtpFromPyftpdlibMatchesCurl)
{
    if (!pyftpdlib_available())
        GTEST_SKIP() << "pyftpdlib not installed";
    serve("pkg.bin", randomBytes(300000, 3));
    serve("empty.bin", "");
    TestServer server = TestServer::fake("ftp", served_.string());
    ASSERT_TRUE(server.running());
    const std::string url = "ftp://mulvok:mulvok@127.0.0.1:" + std::to_string(server.port()) + "/pkg.bin";
    const std::string curl = "curl -s -m 120 -o " + (sandbox_.root() / "curl.bin").string() + " " + url;
    ASSERT_EQ(std::system(curl.c_str()), 0);

    ProgramRun run = ftp(server, "pkg.bin");
    EXPECT_EQ(run.status, 0) << run.out;
    // Byte for byte: a download in the default (ASCII) type would have rewritten line ends.
    EXPECT_TRUE(read_host_file(work_ / "pkg.bin") == read_host_file(sandbox_.root() / "curl.bin"));
    EXPECT_EQ(read_host_file(work_ / "pkg.bin").size(), 300000u);
    EXPECT_NE(run.out.find("ftp download succeed!"), std::string::npos) << run.out;

    run = ftp(server, "empty.bin");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("file size[0][ 0.000 MB]"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::exists(work_ / "empty.bin"));

    run = ftp(server, "absent.bin");
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("ftp transfer refused[550]"), std::string::npos) << run.out;
}

TEST_F(DownloadTest, FtpLoginComesFromTheSettings)
{
    if (!pyftpdlib_available())
        GTEST_SKIP() << "pyftpdlib not installed";
    serve("pkg.bin", "settings");
    setenv(VEZ_FTP_USER_ENV, "builder", 1);
    setenv(VEZ_FTP_PASSWORD_ENV, "s3cret", 1);
    TestServer server = TestServer::fake("ftp", served_.string());
    ASSERT_TRUE(server.running());
    ProgramRun run = ftp(server, "pkg.bin");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(read_host_file(work_ / "pkg.bin"), "settings");
    unsetenv(VEZ_FTP_PASSWORD_ENV); // the default password is refused now
    run = ftp(server, "pkg.bin");
    EXPECT_EQ(run.status, exitCode(-22)) << run.out;
    EXPECT_NE(run.out.find("ftp login error!"), std::string::npos) << run.out;
}

// Faulty servers end the download with their own message. The time limit bounds each wait:
// the silent server's reply, and a connection request that the server's full backlog leaves
// unanswered (for the control and for the data connection); they run into limits of a few
// seconds, which must not wait out a whole 10-s poll period or the system's connect time. A
// download that keeps arriving is not cut however long it takes in all (10 s against 5). The
// others, under the default limit of 120 s, end long before it (a loaded machine may keep the
// emulator seconds). Replies cut anywhere by the segments, and reply lines longer than any
// buffer, are read line by line.
TEST_F(DownloadTest, FtpFaultyServers)
{
    const struct {
        const char* mode;
        int result;
        const char* output;
        const char* limit; // seconds, or null for the default
        int maxSeconds;
        const char* content; // the local file after the download, or null for none
    } cases[] = {
        {"ftp-530", -22, "ftp login error!", nullptr, 60, nullptr},
        {"ftp-550", -5, "ftp transfer refused[550]", nullptr, 60, nullptr},
        {"ftp-silent", -110, "ftp time limit reached", "3", 9, nullptr},
        {"ftp-backlog", -1, "ftp server not exit[-110]!", "2", 15, nullptr},
        {"ftp-data-backlog", -1, "connect to data port error!", "4", 20, nullptr},
        {"ftp-slow", 0, "ftp download succeed!", "5", 60,
         "slowslowslowslowslowslowslowslowslowslow"
         "slowslowslowslowslowslowslowslowslowslow"},
        // The data connection goes to the control peer, not to the address in the 227 reply.
        {"ftp-other-address", 0, "ftp download succeed!", nullptr, 60, "payload"},
        {"ftp-split-replies", 0, "ftp download succeed!", nullptr, 60, "payload"},
        {"ftp-long-lines", 0, "ftp download succeed!", nullptr, 60, "payload"},
        // The 227 reply without parentheses, and in two lines with the address on the first
        // (RFC 1123 4.1.2.6); 202 to PASS: no password needed (RFC 959).
        {"ftp-pasv-bare", 0, "ftp download succeed!", nullptr, 60, "payload"},
        {"ftp-pasv-two-lines", 0, "ftp download succeed!", nullptr, 60, "payload"},
        {"ftp-pass-202", 0, "ftp download succeed!", nullptr, 60, "payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        if (c.limit != nullptr)
            setenv(VEZ_FTP_TIME_LIMIT_ENV, c.limit, 1);
        else
            unsetenv(VEZ_FTP_TIME_LIMIT_ENV);
        fs::remove(work_ / "fault.bin");
        TestServer server = TestServer::fake(c.mode);
        ASSERT_TRUE(server.running());
        const auto start = std::chrono::steady_clock::now();
        ProgramRun run = ftp(server, "fault.bin");
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, exitCode(c.result)) << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
        EXPECT_LE(seconds, c.maxSeconds);
        EXPECT_EQ(fs::exists(work_ / "fault.bin"), c.content != nullptr);
        if (c.content != nullptr) {
            EXPECT_EQ(read_host_file(work_ / "fault.bin"), c.content);
        }
    }
}

// A download killed halfway (SIGKILL: nothing of the program runs after it) leaves no part of
// the file under its name: the bytes that came are in a temporary of the tool's own, which the
// next update clears.
TEST_F(DownloadTest, KilledDownloadLeavesNothingUnderItsName)
{
    setenv(VEZ_FTP_TIME_LIMIT_ENV, "60", 1);
    TestServer server = TestServer::fake("ftp-slow");
    ASSERT_TRUE(server.running());
    setenv(VEZ_FTP_PORT_ENV, std::to_string(server.port()).c_str(), 1);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, 1);
        _exit(chdir(work_.c_str()) == 0 ? ftp_download("slow.bin", "127.0.0.1", nullptr) & 0xFF : 126);
    }
    // Killed once some of the file's bytes are on disk, under whatever name.
    auto bytesOnDisk = [&] {
        uintmax_t total = 0;
        for (const auto& entry : fs::directory_iterator(work_))
            total += entry.is_regular_file() ? entry.file_size() : 0;
        return total;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHungSeconds);
    while (bytesOnDisk() == 0 && std::chrono::steady_clock::now() < deadline) {
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    EXPECT_EQ(wait_child(child, kHungSeconds), 128 + SIGKILL);
    ASSERT_GT(bytesOnDisk(), 0u) << "no byte of the file arrived within " << kHungSeconds << " s";
    EXPECT_FALSE(fs::exists(work_ / "slow.bin"));
}

// The time limit bounds each reply as a whole, however it arrives: a greeting trickled a byte at
// a time without its line end, "220-" lines without end, every reply trickled (each alone longer
// than the limit), and a "150" trickled while no data comes. Replies that each come within the
// limit but together take longer (the dialogue up to the transfer is bounded as a whole). A
// refusal before the transfer ends the download at once with the server's text, under a limit
// far longer than the test's bound, and so does an answer that is not one of its step's: a
// server that answers every command with one code never moves the session on. Each run must end
// within its limit and a slack for a loaded machine (kHungSeconds ends one that hangs).
TEST_F(DownloadTest, FtpServersThatTrickleOrRefuseEndTheDownloadInTime)
{
    const struct {
        const char* mode;
        int limit; // VEZ_FTP_TIME_LIMIT, seconds
        int result;
        const char* output;
        int maxSeconds;
        const char* content; // the local file after the download, or null for none
    } cases[] = {
        {"ftp-drip-greeting", 3, -110, "ftp time limit reached", 15, nullptr},
        {"ftp-endless-lines", 3, -110, "ftp time limit reached", 15, nullptr},
        {"ftp-drip-replies", 3, -110, "ftp time limit reached", 15, nullptr},
        {"ftp-drip-transfer", 3, -110, "ftp time limit reached", 15, nullptr},
        {"ftp-pasv-425", 90, -5, "ftp PASV refused[425]: Can't open data connection.\n", 40, nullptr},
        {"ftp-421", 90, -5, "ftp connection refused[421]: Too many users, try later.\n", 40, nullptr},
        {"ftp-paced-replies", 3, -110, "ftp time limit reached", 15, nullptr},
        {"ftp-same-200", 90, -71, "ftp login unexpected reply[200]: Same answer to USER.\n", 40, nullptr},
        {"ftp-same-331", 90, -71, "ftp login unexpected reply[331]: Same answer to PASS.\n", 40, nullptr},
        {"ftp-same-220", 90, -71, "ftp login unexpected reply[220]: Same answer to USER.\n", 40, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        setenv(VEZ_FTP_TIME_LIMIT_ENV, std::to_string(c.limit).c_str(), 1);
        fs::remove(work_ / "fault.bin");
        TestServer server = TestServer::fake(c.mode);
        ASSERT_TRUE(server.running());
        const auto start = std::chrono::steady_clock::now();
        ProgramRun run = ftp(server, "fault.bin");
        const long long seconds = secondsSince(start);
        EXPECT_FALSE(run.timedOut) << "still running after " << kHungSeconds << " s: " << run.out;
        EXPECT_EQ(run.status, exitCode(c.result)) << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("sock recv error"), std::string::npos) << run.out;
        EXPECT_LE(seconds, c.maxSeconds);
        EXPECT_EQ(fs::exists(work_ / "fault.bin"), c.content != nullptr);
    }
}

// A server that never answers QUIT holds a finished download for the quit wait (10 s) only,
// not for the overall limit (90 s here); one that refuses the binary type ends the download at
// once. The upper bounds leave a loaded machine half a minute and more.
TEST_F(DownloadTest, FtpQuitWaitAndRefusedBinaryTypeEndPromptly)
{
    setenv(VEZ_FTP_TIME_LIMIT_ENV, "90", 1);
    const struct {
        const char* mode;
        int result;
        const char* output;
        int minSeconds, maxSeconds;
    } cases[] = {
        {"ftp-quit-silent", 0, "ftp download succeed!", 9, 50},
        {"ftp-type-504", -5, "ftp binary type refused[504]", 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(work_ / "fault.bin");
        TestServer server = TestServer::fake(c.mode);
        ASSERT_TRUE(server.running());
        const auto start = std::chrono::steady_clock::now();
        ProgramRun run = ftp(server, "fault.bin");
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.status, exitCode(c.result)) << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
        EXPECT_EQ(fs::exists(work_ / "fault.bin"), c.result == 0);
    }
}

} // namespace
