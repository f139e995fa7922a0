// The decrypt tool: plain inputs, the block loop against openssl's AES-128-ECB, pipes and
// FIFOs as input, an output whose file system fills, key and argument errors; in-process and
// as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"
#include "vezefs.h"

namespace fs = std::filesystem;

namespace {

class VezefsTest : public testing::Test {
protected:
    void SetUp() override { ::unsetenv(VEZEFS_KEY_ID_ENV); }
    std::string file(const std::string& name) const { return (sandbox_.root() / name).string(); }
    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    int run(std::vector<std::string> words)
    {
        words.insert(words.begin(), "vezefs");
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        StdoutCapture capture(2); // the tool says everything on standard error: its output may be standard output
        const int result = vezefs_main(static_cast<int>(words.size()), argv.data());
        out_ = capture.finish();
        return result;
    }

    ToolSandbox sandbox_;
    std::string out_;
};

// The tool run in a child process, with `prepare` run in the child first; its standard output
// and error go to a pipe (a file would share the limits the child may set).
struct ToolChild {
    pid_t pid = -1;
    int out = -1;

    // Waits for the child's end (at most `limitSeconds`, see wait_child) and reads what it said.
    int finish(int limitSeconds, std::string& said)
    {
        const int status = wait_child(pid, limitSeconds);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out, buffer, sizeof buffer)) > 0)
            said.append(buffer, static_cast<size_t>(n));
        ::close(out);
        return status;
    }
};

template <typename Prepare>
ToolChild startTool(std::vector<std::string> words, Prepare prepare)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(fds[1]);
        return {child, fds[0]};
    }
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    prepare();
    words.insert(words.begin(), "vezefs");
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int result = vezefs_main(static_cast<int>(words.size()), argv.data());
    std::fflush(stdout);
    ::_exit(result & 0xFF);
}

} // namespace

TEST_F(VezefsTest, PlainInputWritesNothing)
{
    write("plain.lzma", std::string("\x5D\x00\x00\x80\x00", 5));
    EXPECT_EQ(run({"-k", "0", file("plain.lzma"), file("out")}), 0); // plain before the key check
    EXPECT_FALSE(fs::exists(file("out")));
    EXPECT_EQ(out_,
              "VEZEFS: in[" + file("plain.lzma") + "] is already plain LZMA, out[" + file("out") + "] not written.\n");
}

TEST_F(VezefsTest, BlocksMatchOpensslOfTheZeroPaddedInput)
{
    const std::string input = read_host_file(VEZEFS_FIXTURES "/input65.bin");
    ASSERT_EQ(input.size(), 65u);
    write("in.bin", input);
    write("out.bin", std::string(500, 'z')); // emptied first
    EXPECT_EQ(run({"-k", "7", file("in.bin"), file("out.bin")}), 0);
    const std::string output = read_host_file(file("out.bin"));
    EXPECT_EQ(output.size(), 128u);
    EXPECT_TRUE(output == read_host_file(VEZEFS_FIXTURES "/expected128.bin"));
    struct stat st {};
    ASSERT_EQ(::stat(file("out.bin").c_str(), &st), 0);
    fs::remove(file("out.bin"));
    EXPECT_EQ(run({"-k", "7", file("in.bin"), file("new.bin")}), 0);
    ASSERT_EQ(::stat(file("new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u); // created 0644, never executable
    EXPECT_EQ(st.st_mode & 0022, 0u);
}

// An input read through a pipe (standard input, a process substitution) or a FIFO gives the
// whole output: the first block the plain-input check read is decrypted too.
TEST_F(VezefsTest, PipeAndFifoInputsAreReadOnce)
{
    const std::string input = read_host_file(VEZEFS_FIXTURES "/input65.bin");
    const std::string expected = read_host_file(VEZEFS_FIXTURES "/expected128.bin");
    {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(fds[1]);
        const int savedStdin = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        const int result = run({"-k", "7", "/dev/stdin", file("piped.bin")});
        ::dup2(savedStdin, 0);
        ::close(savedStdin);
        EXPECT_EQ(result, 0) << out_;
        EXPECT_EQ(read_host_file(file("piped.bin")).size(), 128u);
        EXPECT_TRUE(read_host_file(file("piped.bin")) == expected);
    }
    // A FIFO whose writer hands over the input in pieces and then goes away.
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    std::fflush(stdout);
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(file("fifo").c_str(), O_WRONLY);
        for (size_t at = 0; fd >= 0 && at < input.size(); at += 10)
            if (::write(fd, input.data() + at, std::min<size_t>(10, input.size() - at)) <= 0)
                ::_exit(1);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    ToolChild tool = startTool({"-k", "7", file("fifo"), file("fifo.bin")}, [] {});
    std::string said;
    const int toolStatus = tool.finish(120, said);
    const int writerStatus = wait_child(writer, 120);
    ASSERT_NE(toolStatus, -1) << "vezefs did not end within 120 s with a FIFO as its input";
    EXPECT_EQ(toolStatus, 0) << said;
    EXPECT_EQ(writerStatus, 0);
    EXPECT_TRUE(read_host_file(file("fifo.bin")) == expected);
}

// An output pipe or FIFO whose reader takes a little and leaves ends the run with a failure:
// killed by SIGPIPE as cat is, or, where the signal is ignored, the write's failure reported.
// The input is larger than a pipe holds, so a tool that kept a read end of its own output would
// wait for ever.
TEST_F(VezefsTest, OutputWhoseReaderLeavesEndsTheRun)
{
    std::string input(256 * 1024, '\0');
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>(i * 7 + 1); // not plain: the first bytes are no LZMA header
    write("big.bin", input);
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    const std::string brokenPipe =
        "Write BUF_LEN[-1] data to out file error.\nVEZEFS: out[%s] not written: " + std::string(std::strerror(EPIPE)) +
        "\n";
    for (const bool throughFifo : {false, true}) {
        for (const bool ignoreSigpipe : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (throughFifo ? "FIFO" : "/dev/stdout") << (ignoreSigpipe ? ", SIGPIPE ignored" : ""));
            int fds[2] = {-1, -1};
            if (!throughFifo)
                ASSERT_EQ(::pipe(fds), 0);
            const std::string out = throughFifo ? file("fifo") : "/dev/stdout";
            // The tool's messages go to their own pipe.
            ToolChild tool = startTool({"-k", "7", file("big.bin"), out}, [&] {
                if (ignoreSigpipe)
                    ::signal(SIGPIPE, SIG_IGN);
                if (!throughFifo) {
                    ::dup2(fds[1], 1);
                    ::close(fds[0]);
                    ::close(fds[1]);
                }
            });
            if (throughFifo)
                fds[0] = ::open(file("fifo").c_str(), O_RDONLY); // waits for the tool's open
            else
                ::close(fds[1]);
            ASSERT_GE(fds[0], 0);
            char taken[1000];
            size_t got = 0;
            while (got < sizeof taken) {
                const ssize_t n = ::read(fds[0], taken + got, sizeof taken - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            EXPECT_EQ(got, sizeof taken);
            ::close(fds[0]); // the reader leaves
            std::string said;
            const int status = tool.finish(120, said);
            ASSERT_NE(status, -1) << "vezefs did not end within 120 s after its reader left";
            EXPECT_EQ(status, ignoreSigpipe ? (-1 & 0xFF) : 128 + SIGPIPE) << said; // the failed write's result
            if (ignoreSigpipe && throughFifo) {
                char expected[512];
                std::snprintf(expected, sizeof expected, brokenPipe.c_str(), out.c_str());
                EXPECT_EQ(said, expected);
            }
        }
    }
}

// A file system that fills while the output is written (a file size limit in a child process,
// its signal ignored): within a block or at a block's end, for a new output and one that was
// there. The failure is reported, and no output that looks whole stays: an output that was
// there keeps what it held (the new one was written beside it), and nothing else is left.
TEST_F(VezefsTest, OutputThatCannotBeWrittenWholeFailsAndIsTakenBack)
{
    write("in.bin", read_host_file(VEZEFS_FIXTURES "/input65.bin"));
    const struct {
        rlim_t limit;
        bool existed;
    } cases[] = {
        {100, false}, // 36 bytes of the second block fit
        {64, false},  // the first block fits exactly
        {100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << (c.existed ? ", output there before" : ""));
        fs::remove(file("out.bin"));
        if (c.existed)
            write("out.bin", "old");
        ToolChild tool = startTool({"-k", "7", file("in.bin"), file("out.bin")}, [&c] {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit {
                c.limit, c.limit
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        std::string said;
        const int status = tool.finish(120, said);
        ASSERT_NE(status, -1) << "vezefs did not end within 120 s";
        EXPECT_NE(status, 0) << said;
        EXPECT_EQ(said, "Write BUF_LEN[-1] data to out file error.\nVEZEFS: out[" + file("out.bin") +
                            "] not written: " + std::strerror(EFBIG) + "\n");
        if (c.existed)
            EXPECT_EQ(read_host_file(file("out.bin")), "old");
        else
            EXPECT_FALSE(fs::exists(file("out.bin")));
        EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_.root()), fs::directory_iterator()),
                  c.existed ? 3 : 2); // dev/, in.bin and the old output
    }
}

// An output that is a plain file is replaced whole: it keeps its mode, a symbolic link to one
// stays a link and its target gets the output, and no temporary is left beside them.
TEST_F(VezefsTest, PlainOutputIsReplacedWhole)
{
    write("in.bin", read_host_file(VEZEFS_FIXTURES "/input65.bin"));
    const std::string expected = read_host_file(VEZEFS_FIXTURES "/expected128.bin");
    write("out.bin", "old");
    ASSERT_EQ(::chmod(file("out.bin").c_str(), 0640), 0);
    write("target.bin", "old");
    fs::create_symlink("target.bin", file("link.bin"));
    EXPECT_EQ(run({"-k", "7", file("in.bin"), file("out.bin")}), 0) << out_;
    EXPECT_EQ(run({"-k", "7", file("in.bin"), file("link.bin")}), 0) << out_;
    EXPECT_TRUE(read_host_file(file("out.bin")) == expected);
    EXPECT_EQ(fs::status(file("out.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file("link.bin"))));
    EXPECT_TRUE(read_host_file(file("target.bin")) == expected);
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_.root()), fs::directory_iterator()), 5);
}

TEST_F(VezefsTest, KeyIdentifierErrorsAndTheDefaultSetting)
{
    write("in.bin", read_host_file(VEZEFS_FIXTURES "/input65.bin"));
    EXPECT_EQ(run({"-k", "0", file("in.bin"), file("out.bin")}), -22);
    EXPECT_EQ(out_, "VEZEFS: KID input err.\n");
    EXPECT_EQ(run({"-k", "99", file("in.bin"), file("out.bin")}), -2);
    EXPECT_EQ(out_, "VEZEFS: KID match failed.\n");
    EXPECT_FALSE(fs::exists(file("out.bin")));
    EXPECT_EQ(run({file("in.bin"), file("out.bin")}), 0); // built-in default identifier
    ::setenv(VEZEFS_KEY_ID_ENV, "7", 1);
    EXPECT_EQ(run({file("in.bin"), file("out.bin")}), 0);
    EXPECT_TRUE(read_host_file(file("out.bin")) == read_host_file(VEZEFS_FIXTURES "/expected128.bin"));
    ::setenv(VEZEFS_KEY_ID_ENV, "55", 1);
    EXPECT_EQ(run({file("in.bin"), file("out.bin")}), -2);
}

// The output named by the input's own path, a symbolic link to it or a hard link to it:
// refused before the output is emptied, the input left as it was.
TEST_F(VezefsTest, OutputThatIsTheInputIsRefused)
{
    const std::string input = read_host_file(VEZEFS_FIXTURES "/input65.bin");
    write("in.bin", input);
    fs::create_symlink(file("in.bin"), file("soft.bin"));
    fs::create_hard_link(file("in.bin"), file("hard.bin"));
    for (const char* out : {"in.bin", "soft.bin", "hard.bin"}) {
        SCOPED_TRACE(out);
        write("in.bin", input); // the same file for all three names
        EXPECT_EQ(run({"-k", "7", file("in.bin"), file(out)}), -22);
        EXPECT_EQ(out_, "VEZEFS: out[" + file(out) + "] is the in file [" + file("in.bin") + "], not written.\n");
        EXPECT_TRUE(read_host_file(file("in.bin")) == input);
    }
    // Standard output appended to the input, as "vezefs in.bin /dev/stdout >> in.bin" does: the
    // refusal goes to standard error, so the input does not grow by it.
    const std::string path = file("in.bin");
    const ProgramRun run = run_in_child([&path] {
        const int appended = ::open(path.c_str(), O_WRONLY | O_APPEND);
        if (appended < 0 || ::dup2(appended, 1) != 1)
            return 126;
        char name[] = "vezefs", key[] = "-k", id[] = "7", out[] = "/dev/stdout";
        std::string in = path;
        char* argv[] = {name, key, id, in.data(), out, nullptr};
        return vezefs_main(5, argv);
    });
    EXPECT_EQ(run.status, -22 & 0xFF) << run.err;
    EXPECT_EQ(run.err, "VEZEFS: out[/dev/stdout] is the in file [" + path + "], not written.\n");
    EXPECT_TRUE(read_host_file(path) == input) << read_host_file(path).size() << " bytes";
}

TEST_F(VezefsTest, ArgumentErrors)
{
    const std::string usage = "\nUsage: vezefs [option] file file\n\n    -k         CRYPT key\n    -h         help\n\n";
    EXPECT_EQ(run({file("missing"), file("out")}), -22);
    EXPECT_EQ(out_, "VEZEFS: cannot read in[" + file("missing") + "]: No such file or directory\n" + usage);
    EXPECT_EQ(run({file("only")}), -14);
    EXPECT_EQ(out_, usage + "VEZEFS:fin/fout NULL is faild.\n");
    write("empty", "");
    EXPECT_EQ(run({file("empty"), file("out")}), -2);
    EXPECT_EQ(out_, "Read BUF_LEN[0] data from in file error.\n");
    write("in.bin", "x");
    EXPECT_EQ(run({"-k", "7", file("in.bin"), file("out"), "extra", "more"}), -22);
}

TEST_F(VezefsTest, ProgramHelpPrintsTheUsageThenFails)
{
    auto r = run_program({VEZEFS_PROGRAM, "-h"});
    EXPECT_EQ(r.status, 256 - 14);
    const std::string usage = "\nUsage: vezefs [option] file file\n\n    -k         CRYPT key\n    -h         help\n\n";
    EXPECT_EQ(usage.size(), 81u);
    EXPECT_EQ(r.err, usage + "VEZEFS:fin/fout NULL is faild.\n");
    EXPECT_EQ(r.out, "");
    // Without any argument: the usage, then the same line.
    r = run_program({VEZEFS_PROGRAM});
    EXPECT_EQ(r.status, 256 - 14);
    EXPECT_EQ(r.err, usage + "VEZEFS:fin/fout NULL is faild.\n");
    EXPECT_EQ(r.out, "");
}
