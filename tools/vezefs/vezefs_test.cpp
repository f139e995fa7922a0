// The decrypt tool: plain inputs, the block loop against openssl's AES-128-ECB, key and
// argument errors; in-process and as a program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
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
        StdoutCapture capture;
        const int result = vezefs_main(static_cast<int>(words.size()), argv.data());
        out_ = capture.finish();
        return result;
    }

    ToolSandbox sandbox_;
    std::string out_;
};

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
}

TEST_F(VezefsTest, ArgumentErrors)
{
    EXPECT_EQ(run({file("missing"), file("out")}), -22);
    EXPECT_EQ(out_, "VEZEFS: cannot read in[" + file("missing") + "]: No such file or directory\n");
    EXPECT_EQ(run({file("only")}), -14);
    EXPECT_EQ(out_, "VEZEFS:fin/fout NULL is faild.\n");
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
    EXPECT_EQ(r.err.size(), 81u);
    EXPECT_EQ(r.err, "\nUsage: vezefs [option] file file\n\n    -k         CRYPT key\n    -h         help\n\n");
    EXPECT_EQ(r.out, "VEZEFS:fin/fout NULL is faild.\n");
    // Without any argument: the usage, then the same line.
    r = run_program({VEZEFS_PROGRAM});
    EXPECT_EQ(r.status, 256 - 14);
    EXPECT_EQ(r.err.size(), 81u);
    EXPECT_EQ(r.out, "VEZEFS:fin/fout NULL is faild.\n");
}
