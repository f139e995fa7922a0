// Memory windows and the memory applets over a sparse 4 GiB "/dev/mem" in the sandbox.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"
#include "vez_tool.h"
#include "vez_tool_testing.h"

namespace fs = std::filesystem;

namespace {

// Tests the window functions and the memory applets against a file that plays /dev/mem. The
// fixture clears the window table before and after each test and keeps its own descriptor on the
// file, so bytes are seeded and checked without going through the mapping code under test. A
// derived fixture adds an installed copy of the tool and runs applets as separate processes, which
// is needed where an applet ends the process or reads an answer from standard input. Both kinds of
// run work on the same file, so what a test seeds is what the applet sees.
class MemoryTest : public testing::Test {
protected:
    // The window table outlives a fixture, so it is cleared first; a window left by an earlier
    // test could otherwise be reused here.
    void SetUp() override
    {
        vez_tool_reset_windows();
        mem_ = sandbox_.makeDevMem();
        fd_ = ::open(mem_.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        vez_tool_reset_windows();
        ::close(fd_);
    }
    // The physical address serves directly as the file offset. A failed read is reported with
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<uint8_t> readMem(uint32_t address, size_t n) const
    {
        std::vector<uint8_t> bytes(n);
        EXPECT_EQ(::pread(fd_, bytes.data(), n, address), static_cast<ssize_t>(n));
        return bytes;
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void writeMem(uint32_t address, const std::vector<uint8_t>& bytes) const
    {
        ASSERT_EQ(::pwrite(fd_, bytes.data(), bytes.size(), address), static_cast<ssize_t>(bytes.size()));
    }
    static int runApplet(int32_t (*applet)(int, char**), std::vector<std::string> words)
    {
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        return applet(static_cast<int>(words.size()), argv.data());
    }
    // A copy of one window's start, length and use count, taken at the time of the query.
    struct Window {
        uint32_t phys, length;
        int32_t refs;
    };
    // Asks for index 0, 1, 2 and so on until the call stops returning 0.
    static std::vector<Window> windows()
    {
        std::vector<Window> all;
        Window w{};
        for (int i = 0; vez_tool_window(i, &w.phys, &w.length, &w.refs) == 0; ++i)
            all.push_back(w);
        return all;
    }

    ToolSandbox sandbox_;
    fs::path mem_;
    int fd_ = -1;
};

} // namespace

TEST_F(MemoryTest, WindowsAreReusedOnlyWhenTheyHoldTheWholeRange)
{
    writeMem(0x80040010, {0xA5});
    // The window starts at the page boundary 0x80040000 and is one page long, while the pointer
    // returned is 0x10 into it.
    auto* first = static_cast<uint8_t*>(memmap(0x80040010, 16));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 0xA5);
    // This range ends at 0x80040900, inside the first page, so the same window serves it: back
    // 0x10 to its start, then on by 0x800.
    auto* second = static_cast<uint8_t*>(memmap(0x80040800, 0x100));
    EXPECT_EQ(second, first - 0x10 + 0x800);
    // 0x80040F00 + 0x200 = 0x80041100 runs past the first window's end at 0x80041000. Overlap is
    // not enough for reuse, so a second window of two pages is made from the same start.
    auto* third = static_cast<uint8_t*>(memmap(0x80040F00, 0x200));
    ASSERT_NE(third, nullptr);
    auto all = windows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].phys, 0x80040000u);
    EXPECT_EQ(all[0].length, 4096u);
    EXPECT_EQ(all[0].refs, 2);
    EXPECT_EQ(all[1].phys, 0x80040000u);
    EXPECT_EQ(all[1].length, 8192u);

    // The head window goes at count 0; the later one stays.
    StdoutCapture out;
    // Two mappings share this window, so the first call only lowers the count and the second
    // removes it; the message appears once. An address outside the windows gives -1.
    EXPECT_EQ(memunmap(first), 0);
    EXPECT_EQ(memunmap(first), 0);
    EXPECT_EQ(memunmap(reinterpret_cast<void*>(0x10)), -1);
    EXPECT_EQ(out.finish(), "memunmap(): map node will be remove!\nmemunmap(): address have not been mmaped!\n");
    all = windows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].length, 8192u);
}

TEST_F(MemoryTest, RangesPastFourGigabytesAndZeroSizeAreRefused)
{
    StdoutCapture out;
    ASSERT_NE(memmap(0xFFFFF000, 0x1000), nullptr); // ends exactly at 4 GiB
    EXPECT_EQ(memmap(0xFFFFF800, 0x1000), nullptr); // would wrap to 0x7FF
    // 0x10 + 0xFFFFFFFF is 0x10000000F, past 4 GiB, although a 32-bit sum would come out as a
    // harmless-looking 0xF.
    EXPECT_EQ(memmap(0x10, 0xFFFFFFFF), nullptr);
    EXPECT_EQ(memmap(0x1000, 0), nullptr);
    const std::string text = out.finish();
    EXPECT_NE(text.find("memmap():range 0xfffff800 + 0x1000 passes 4 GiB!\n"), std::string::npos);
    EXPECT_NE(text.find("memmap():size can't be zero!\n"), std::string::npos);
    // Only the first request succeeded; the refused ones must leave no window behind.
    EXPECT_EQ(windows().size(), 1u);
}

TEST_F(MemoryTest, ClearFillsSixteenBitUnitsAndDumps)
{
    StdoutCapture out;
    // The value is stored low byte first, so 0xABCD appears as cd ab, eight times over 0x10 bytes.
    EXPECT_EQ(runApplet(himc_main, {"himc", "0x80040000", "0x10", "0xABCD"}), 0);
    EXPECT_EQ(out.finish(), "====clear memory 0X80040000, length 16====\n"
                            "00000:  cd ab cd ab cd ab cd ab cd ab cd ab cd ab cd ab  |................|\n");
    // Two bytes more than the cleared length are read, so that a fill running too far would show
    // up at index 16.
    const auto bytes = readMem(0x80040000, 18);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bytes[i], i % 2 == 0 ? 0xCD : 0xAB);
    EXPECT_EQ(bytes[16], 0);
}

TEST_F(MemoryTest, DisplayIgnoresALengthAmongThreeArguments)
{
    writeMem(0x2000, {'V', 'E', 'Z'});
    StdoutCapture out;
    // With a third argument the 16 is not used as the length and the default of 256 bytes applies,
    // so the last line starts at 0xf0.
    EXPECT_EQ(runApplet(himd_main, {"himd", "0x2000", "16", "extra"}), 0);
    const std::string text = out.finish();
    EXPECT_EQ(text.rfind("====dump memory 0X00002000====\n00000:  56 45 5a 00", 0), 0u);
    EXPECT_NE(text.find("\n000f0: "), std::string::npos); // 256 bytes: 16 lines
    StdoutCapture hint;
    // A malformed address gets a hint and result 0, not an error.
    EXPECT_EQ(runApplet(himd_main, {"himd", "0x20q0"}), 0);
    EXPECT_EQ(hint.finish(), "Please input address like 0x12345\n");
}

TEST_F(MemoryTest, VideoDumpMatchesThePlaneDeinterleave)
{
    // Each plane takes 288 * 1024 = 0x48000 bytes. The first ends at 0x63058000, below the second
    // at 0x63060000, so the two do not overlap.
    std::vector<uint8_t> y(288 * 1024), c(288 * 1024);
    for (int row = 0; row < 288; ++row)
        for (int col = 0; col < 1024; ++col) {
            // The planes use different factors for row and column, so swapped planes, a wrong
            // stride or shifted columns would change the output. The sums wrap at 256.
            y[row * 1024 + col] = static_cast<uint8_t>(row * 7 + col * 3);
            c[row * 1024 + col] = static_cast<uint8_t>(row * 11 + col * 5 + 1);
        }
    writeMem(0x63010000, y);
    writeMem(0x63060000, c);
    const fs::path saved = fs::current_path();
    // The applet gets no file name here and writes vdump.cif to the current folder. That folder
    // belongs to the whole process, so it is put back before the checks.
    fs::current_path(sandbox_.root());
    StdoutCapture out;
    const int result = runApplet(hivd_main, {"hivd", "0x63010000", "0x63060000"});
    const std::string text = out.finish();
    fs::current_path(saved);
    EXPECT_EQ(result, 0);
    EXPECT_NE(text.find("ulYAddress = 0x63010000\nulCAddress = 0x63060000\n"), std::string::npos);
    EXPECT_NE(text.find("Dump done!"), std::string::npos);
    const std::string dumped = read_host_file(sandbox_.root() / "vdump.cif");
    // 352 * 288 = 101376 bytes of brightness plus half as many, 50688, for the two colour planes.
    EXPECT_EQ(dumped.size(), 152064u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 150 KB of binary data.
    EXPECT_TRUE(dumped == read_host_file(VEZ_TOOL_FIXTURES "/hivd_expected.cif"));
}

TEST_F(MemoryTest, VideoDumpRefusesPlanesPastTheAddressSpaceAndLongNames)
{
    StdoutCapture out;
    // 65536 rows of stride 65536: 4 GiB, computed in 64 bits.
    EXPECT_EQ(runApplet(hivd_main, {"hivd", "0", "0", "65536", "16", "16", "65536"}), -1);
    EXPECT_EQ(runApplet(hivd_main, {"hivd", "0", "0", "16", "16", "16", "16", std::string(300, 'n')}), -1);
    // A height of "1x" is not a number; that gives a hint and result 0, unlike the two refusals
    // above.
    EXPECT_EQ(runApplet(hivd_main, {"hivd", "0", "0", "16", "16", "16", "1x"}), 0);
    const std::string text = out.finish();
    EXPECT_NE(text.find("do not fit the address space"), std::string::npos);
    EXPECT_NE(text.find("file name is too long"), std::string::npos);
    EXPECT_NE(text.find("Please input height like 0x100 or 256\n"), std::string::npos);
}

TEST_F(MemoryTest, BlockToFileAppendsAndRefusesLongNames)
{
    writeMem(0x3000, {1, 2, 3, 4});
    const std::string file = (sandbox_.root() / "block.bin").string();
    StdoutCapture out;
    EXPECT_EQ(runApplet(himdb_main, {"himdb", "0x3000", "4", file}), 0);
    // The second run adds its two bytes after the first four, so the file ends up as 1 2 3 4 1 2.
    // The refused 128-character name adds nothing.
    EXPECT_EQ(runApplet(himdb_main, {"himdb", "0x3000", "2", file}), 0);
    EXPECT_EQ(runApplet(himdb_main, {"himdb", "0x3000", "4", std::string(128, 'f')}), -1);
    out.finish();
    EXPECT_EQ(read_host_file(file), std::string("\1\2\3\4\1\2", 6));
}

TEST_F(MemoryTest, ModifyWritesOneWord)
{
    writeMem(0x4000, {0x78, 0x56, 0x34, 0x12});
    StdoutCapture out;
    EXPECT_EQ(runApplet(himm_main, {"himm", "0x4000", "0xCAFEF00D"}), 0);
    EXPECT_EQ(runApplet(himm_main, {"himm", "0x4002", "1"}), -1); // not word aligned
    // Three arguments match no form of the command: it prints xxx and returns 0.
    EXPECT_EQ(runApplet(himm_main, {"himm", "1", "2", "3"}), 0);
    const std::string text = out.finish();
    // The seeded bytes 78 56 34 12 read as 0x12345678, since words are stored low byte first.
    EXPECT_EQ(text.rfind("0x4000: 0x12345678 --> 0xCAFEF00D \n", 0), 0u);
    EXPECT_NE(text.find("xxx\n"), std::string::npos);
    EXPECT_EQ(readMem(0x4000, 4), (std::vector<uint8_t>{0x0D, 0xF0, 0xFE, 0xCA}));
}

// Applets that end the process themselves, and the prompt of himm, run as programs.
class MemoryProgramTest : public MemoryTest {
protected:
    // The base set-up must come first because it creates the memory file. Installing then makes
    // the links by which the tests start each applet.
    void SetUp() override
    {
        MemoryTest::SetUp();
        bin_ = sandbox_.root() / "bin";
        fs::create_directories(bin_);
        fs::copy_file(VEZ_TOOL_PROGRAM, bin_ / "vez_tool");
        run_program({"./vez_tool", "-i"}, bin_.string());
    }
    // The input text becomes the program's standard input, which the prompt of himm reads.
    ProgramRun run(std::vector<std::string> args, const std::string& input = {})
    {
        return run_program(args, bin_.string(), input);
    }
    fs::path bin_;
};

// The PHY applets' usage shows a sample that the applet itself accepts.
TEST_F(MemoryProgramTest, PhyUsageSamplesAreAccepted)
{
    for (const char* applet : {"./himii.r", "./himii.w"}) {
        SCOPED_TRACE(applet);
        const auto usage = run({applet});
        // An exit status keeps just the low 8 bits, so -1 arrives as 255.
        EXPECT_EQ(usage.status, 255);
        const std::string marker = std::string("sample: ") + applet + " ";
        const size_t at = usage.out.find(marker);
        ASSERT_NE(at, std::string::npos) << usage.out;
        std::vector<std::string> words{applet};
        // Cuts out the text between the marker and the end of its line, then splits it at spaces
        // into the arguments for a second run.
        std::istringstream sample(usage.out.substr(at + marker.size(), usage.out.find('\n', at) - at - marker.size()));
        for (std::string word; sample >> word;)
            words.push_back(word);
        // The sample may still fail on the device; the test only requires that it is not answered
        // with the usage text.
        const auto run2 = run(words);
        EXPECT_EQ(run2.out.find("usage:"), std::string::npos) << run2.out;
        EXPECT_EQ(run2.out.find("{tools/mii:"), std::string::npos) << run2.out; // not ended as a usage error
    }
}

TEST_F(MemoryProgramTest, UsageAndSizeErrorsEndTheProcess)
{
    auto usage = run({"./himd"});
    EXPECT_EQ(usage.status, 255);
    // The tag in braces is part of the expected output and is compared literally, so changing it
    // in the applet breaks this test.
    EXPECT_NE(
        usage.out.find("usage: ./himd <address>. sample: ./himd 0x80040000\n exit:0XFFFFFFFF.{tools/md:90}\n[END]\n"),
        std::string::npos);
    // The fill works in 2-byte units, so an odd length is refused. This path ends with status 1
    // and without the [END] line, unlike the usage error above.
    auto odd = run({"./himc", "0x1000", "3"});
    EXPECT_EQ(odd.status, 1);
    EXPECT_NE(odd.out.find("length 0X3 is invalid.must 2 byte aligned\n"), std::string::npos);
    EXPECT_EQ(odd.out.find("[END]"), std::string::npos);
    auto zero = run({"./himc", "0x1000", "0"});
    EXPECT_EQ(zero.status, 1);
    EXPECT_NE(zero.out.find("length is invalid.\n"), std::string::npos);
    // 0xFFFFFFF0 + 0x20 = 0x100000010 passes 4 GiB, so the mapping is refused.
    auto mapError = run({"./himd.l", "0xFFFFFFF0", "0x20"});
    EXPECT_EQ(mapError.status, 255);
    EXPECT_NE(mapError.out.find("Memory Map error. exit:0XFFFFFFFF.{tools/md:66}\n[END]\n"), std::string::npos);
}

TEST_F(MemoryProgramTest, ModifyAsksForTheNewValue)
{
    writeMem(0x5000, {0x11, 0, 0, 0});
    // No value on the command line makes himm show the old word and wait for a new one, which is
    // supplied here as a line of input.
    auto r = run({"./himm", "0x5000"}, "0x99\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("====dump memory 0X5000====\n0x5000: 0x00000011\nNewValue:"), std::string::npos);
    EXPECT_EQ(readMem(0x5000, 4), (std::vector<uint8_t>{0x99, 0, 0, 0}));
}

// A "/dev/mem" that ends before the asked range (a plain file in the tool root): every applet
// reports its mapping error instead of touching memory past the end.
TEST_F(MemoryProgramTest, RangesPastTheEndOfMemoryAreMapErrors)
{
    // The file now ends at 0x2000. 0x1F00 + 0x100 reaches exactly that and works, while the first
    // case below asks for one byte more and must fail.
    fs::resize_file(mem_, 0x2000);
    writeMem(0x1F00, {'O', 'K'});
    const auto inside = run({"./himd", "0x1F00", "0x100"}); // ends at the last byte
    EXPECT_EQ(inside.status, 0);
    EXPECT_NE(inside.out.find("00000:  4f 4b 00"), std::string::npos) << inside.out;
    const struct {
        std::vector<std::string> args;
        int status;
        std::string tail;
    } cases[] = {
        {{"./himd", "0x1F00", "0x101"}, 255, "Memory Map error. exit:0XFFFFFFFF.{tools/md:123}\n[END]\n"},
        {{"./himd", "0x10000"}, 255, "Memory Map error. exit:0XFFFFFFFF.{tools/md:123}\n[END]\n"},
        {{"./himd.l", "0x10000"}, 255, "Memory Map error. exit:0XFFFFFFFF.{tools/md:66}\n[END]\n"},
        {{"./himc", "0x10000", "0x10"}, 255, "Memory Map error. exit:0XFFFFFFFF.{tools/mc:95}\n[END]\n"},
        {{"./himdb", "0x10000", "4", "block.bin"}, 255, "Memory Map error. exit:0XFFFFFFFF.{tools/md:191}\n[END]\n"},
        {{"./himm", "0x10000", "0x1"}, 0, "memmap failed!\n\ndo errro\n[END]\n"},
        {{"./himm", "0x10000"}, 0, "memmap failed!\n\ndo errro\n[END]\n"},
    };
    // Each run gets an input line, so the himm case without a value has an answer to read should
    // it prompt. himm returns its failure to the dispatcher and so ends with status 0, whereas the
    // other applets end the process with 255.
    for (const auto& c : cases) {
        const auto r = run(c.args, "0x5\n");
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        EXPECT_EQ(r.status, c.status);
        // The length must be checked first, since the subtraction below would wrap around for a
        // shorter output.
        ASSERT_GE(r.out.size(), c.tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.tail.size()), c.tail);
        EXPECT_NE(r.out.find(" lies past the end of /dev/mem!\n"), std::string::npos) << r.out;
    }
    // The failing runs must not have made the file longer, as a write past its end through a
    // descriptor would.
    EXPECT_EQ(fs::file_size(mem_), 0x2000u);
}
