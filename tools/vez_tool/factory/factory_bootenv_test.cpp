// Boot environment, boot-loader password, disk key and work key items against the fake
// /dev/env and /dev/vezded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "factory_fakes.h"
#include "item_runner.h"
#include "scripted_clock.h"
#include "tool_sandbox.h"
#include "vez_factory.h"

namespace fs = std::filesystem;

namespace {

// Each test calls an item's entry function through run_item with a list of words as its arguments,
// then checks the return value, the captured text and what the fake devices recorded. The fixture
// makes one FakeEnv and one FakeDed per test, so what one run stores is still there for the next
// run in the same test, and several expectations depend on that order. The working directory moves
// into the sandbox because the work key item uses the relative file name ded_workkey.
class KeyItems : public testing::Test {
protected:
    KeyItems()
    {
        env_ = std::make_shared<FakeEnv>();
        ded_ = std::make_shared<FakeDed>();
        devices_.add("/dev/env", env_);
        devices_.add("/dev/vezded", ded_);
        // The order of this list matters: it gives the indexes [00] to [03] in the expected
        // print-outs.
        env_->vars = {{"bootdelay", "1"},
                      {"serverip", "10.0.0.2"},
                      {"bootargs", "console=ttyS0,115200n8 mem=512M"},
                      {"ethaddr", "00:1b:2c:3d:4e:5f"}};
        saved_ = fs::current_path();
        fs::current_path(sandbox_.root());
    }
    // The body runs before the members are destroyed, so the process has left the sandbox
    // directory by the time sandbox_ goes.
    ~KeyItems() override { fs::current_path(saved_); }

    ToolSandbox sandbox_;
    FakeDevices devices_;
    ScriptedClock clock_;
    std::shared_ptr<FakeEnv> env_;
    std::shared_ptr<FakeDed> ded_;
    fs::path saved_;
};

// The usage text goes to stderr, so it is captured here and returned, and the item's own result
// comes back through the pointer. The item must have finished before the capture is read.
std::string usageOf(APPLET_HANDLER item, std::vector<std::string> words, int* result)
{
    testing::internal::CaptureStderr();
    *result = run_item(item, std::move(words)).result;
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(KeyItems, BootEnvironmentTest)
{
    auto run = run_item(uboot_env_test, {"ubootenv"});
    EXPECT_EQ(run.result, 0) << run.out;
    EXPECT_TRUE(contains(run.out,
                         "\nUBOOT环境变量模块测试\n[00]: bootdelay: 1\n[01]: serverip: 10.0.0.2\n"
                         "[02]: bootargs: console=ttyS0,115200n8 mem=512M\n[03]: ethaddr: 00:1b:2c:3d:4e:5f\n\n"
                         "test cmd 'UBOOT_ENV_SET':\n[00]: bootdelay: 1\n"
                         "测试设置serverip: '192.168.1.100'\n[01]: serverip: 192.168.1.100\n"
                         "测试设置透传模式: tty1\n"))
        << run.out;
    // The pass-through mode changed bootargs: the set loop ends there.
    EXPECT_FALSE(contains(run.out, "[03]: ethaddr: 00:1b:2c:3d:4e:5f\n\n测试设置透传模式: 'console"));
    EXPECT_TRUE(contains(run.out,
                         "\n测试设置透传模式: 'console=ttyS0,115200n8'\nbootargs:console=ttyS0,115200n8 mem=512M\n"
                         "测试设置透传模式: tty5\nbootargs:console=ttyS3,115200n8 mem=512M\n"));
    EXPECT_EQ(env_->value("serverip"), "192.168.1.100");
    EXPECT_EQ(env_->sets, (std::vector<std::string>{"serverip=192.168.1.100"})); // empty sets all refused
    // Requests are compared in order. The third entry, with 115200 and a last word of 3, goes with
    // the ttyS3 line expected in the text above.
    EXPECT_EQ(env_->transModes,
              (std::vector<std::vector<uint32_t>>{{1, 9600, 0x108, 1}, {0, 115200, 0x108, 0}, {1, 115200, 0x108, 3}}));
}

TEST_F(KeyItems, BootEnvironmentFailures)
{
    env_->acceptEmpty = true; // a driver that takes an empty value fails the test
    auto accepted = run_item(uboot_env_test, {"ubootenv"});
    EXPECT_EQ(accepted.result, -5);
    EXPECT_TRUE(contains(accepted.out, "设置UBOOT_ENV_SET失败!"));

    // Adding the same path again puts a bare FakeDevice in place of env_, so this run is expected
    // to fail at reading the variables, before any set is tried.
    devices_.add("/dev/env", std::make_shared<FakeDevice>());
    auto broken = run_item(uboot_env_test, {"ubootenv"});
    EXPECT_EQ(broken.result, -5);
    EXPECT_TRUE(contains(broken.out, "获取环境变量个数并遍历打印失败!"));
}

TEST_F(KeyItems, PasswordTool)
{
    // The requests field is a running total over the whole table, not a count per case, so the
    // order of the rows matters. 63 characters is the longest password accepted; 64 gives -22
    // (-EINVAL) and leaves the total at 0.
    struct Case {
        std::vector<std::string> words;
        int result;
        std::string out;
        size_t requests;
    } cases[] = {
        {{"encrypto_test", "-"}, 0, "usage: ./encrypto_test [passwd]", 0},
        {{"encrypto_test", "-h"}, 0, "usage: ./encrypto_test [passwd]", 0},
        {{"encrypto_test", std::string(64, 'k')}, -22, "passwd too large\n", 0},
        {{"encrypto_test", std::string(63, 'k')}, 0, "successful!\n", 1},
        {{"encrypto_test"}, 0, "delete the passwd\nsuccessful!\n", 2},
    };
    for (const Case& c : cases) {
        auto run = run_item(uboot_passwd_tool, c.words);
        EXPECT_EQ(run.result, c.result) << c.words.back();
        EXPECT_TRUE(contains(run.out, c.out)) << run.out;
        EXPECT_EQ(env_->passwords.size(), c.requests);
    }
    // The recorded length is 63, so a terminator is not counted. The next entry shows that
    // deleting is a request with length 0, not a separate kind of call.
    EXPECT_EQ(env_->passwords[0], (std::pair<uint32_t, std::string>{63, std::string(63, 'k')}));
    EXPECT_EQ(env_->passwords[1], (std::pair<uint32_t, std::string>{0, ""}));
}

TEST_F(KeyItems, SedKeyTool)
{
    auto set = run_item(sedkey_tool, {"sedkey", "-s", "abcde"});
    EXPECT_EQ(set.result, 0);
    EXPECT_EQ(set.out, "out:abcde\n");
    // The key is padded with zero bytes to a multiple of 8: 5 characters are sent as 8 bytes.
    // Reading it back prints the 5 characters without the padding.
    EXPECT_EQ(ded_->sedKeyLength, 8u);
    EXPECT_EQ(ded_->sedKey, (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 0, 0, 0}));
    EXPECT_EQ(run_item(sedkey_tool, {"sedkey", "-g"}).out, "out:abcde\n");

    // Without an option the item sends a key of length 0, which replaces the one stored above.
    EXPECT_EQ(run_item(sedkey_tool, {"sedkey"}).result, 0);
    EXPECT_EQ(ded_->sedKeyLength, 0u);
    EXPECT_EQ(run_item(sedkey_tool, {"sedkey", "-s", std::string(4096, 'x')}).result, 0);
    EXPECT_EQ(ded_->sedKeyLength, 4096u);
    EXPECT_EQ(run_item(sedkey_tool, {"sedkey", "-s", std::string(4097, 'x')}).result, -22);
    // Still 4096 from the run before: the 4097-character key was refused before it could change
    // what the driver holds.
    EXPECT_EQ(ded_->sedKeyLength, 4096u);

    int result = 0;
    EXPECT_TRUE(contains(usageOf(sedkey_tool, {"sedkey", "-t"}, &result), "Usage: sedkey String [option]"));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(contains(usageOf(sedkey_tool, {"sedkey", "-q"}, &result), "-g         get sedkey and read"));
}

TEST_F(KeyItems, WorkKeyInAFileAndInTheDriver)
{
    EXPECT_EQ(run_item(workkey_tool, {"workkey"}).result, 0);
    struct stat info {};
    ASSERT_EQ(::stat("ded_workkey", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_binary("ded_workkey"), std::string(32, '\0')); // length 0, no bytes

    EXPECT_EQ(run_item(workkey_tool, {"workkey", "-e", "secret1"}).result, 0);
    const std::string file = read_binary("ded_workkey");
    // A 32-byte header comes first, then the padded key: 7 characters become 8 bytes, so 32 + 8 =
    // 40. Byte 0 of the header is the low byte of that length.
    ASSERT_EQ(file.size(), 40u);
    EXPECT_EQ(file[0], 8);
    EXPECT_EQ(file[32], 's' ^ 0x5A); // stored encrypted
    EXPECT_EQ(run_item(workkey_tool, {"workkey", "-d"}).out, "out:secret1\n");

    EXPECT_EQ(run_item(workkey_tool, {"workkey", "-t", "-e", "in-driver"}).result, 0);
    // With -t the driver gets a block of fixed size, 32 + 256 = 288 bytes, whatever the key
    // length, whereas the file ends after the padded key. The 9 characters count as 16.
    ASSERT_EQ(ded_->savedBlob.size(), 288u);
    EXPECT_EQ(ded_->savedBlob[0], 16);
    EXPECT_EQ(run_item(workkey_tool, {"workkey", "-t", "-d"}).out, "out:in-driver\n");

    EXPECT_EQ(run_item(workkey_tool, {"workkey", "-e", std::string(257, 'w')}).result, -22);
    int result = 0;
    EXPECT_TRUE(contains(usageOf(workkey_tool, {"workkey", "-h"}, &result), "-t         workkey read write by vezded"));
    EXPECT_EQ(result, -1);
}

TEST_F(KeyItems, WorkKeyFileWithABadLengthIsRefused)
{
    // Three ways for the length to be wrong: 257 is one over the 256-byte limit, 0xFFFFFFFF would
    // wrap to 31 if 32 were added in 32 bits, and 64 is within the limit but more than the 16
    // bytes the file holds.
    struct Case {
        uint32_t length;
        size_t bytes;
    } cases[] = {{257, 256}, {0xFFFFFFFF, 256}, {64, 16}};
    for (const Case& c : cases) {
        std::string file(32 + c.bytes, 'z');
        // Only the first four bytes become the length, in host byte order; the rest of the header
        // stays filled with 'z'.
        std::memcpy(file.data(), &c.length, 4);
        FILE* out = std::fopen("ded_workkey", "wb");
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
        const size_t before = ded_->requests.size();
        auto run = run_item(workkey_tool, {"workkey", "-d"});
        // The refusal shows in the text alone, as the item still returns 0.
        EXPECT_EQ(run.result, 0);
        EXPECT_TRUE(contains(run.out, "bad length")) << c.length;
        EXPECT_EQ(ded_->requests.size(), before) << c.length; // nothing reaches the driver
    }
}
