// The factory harness: name check, options, prefix dispatch, links, the menu on a terminal,
// the help and version lines, and the GBK message table.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "factory_fakes.h"
#include "factory_internal.h"
#include "run_program.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"
#include "vez_factory.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> g_calls;

int32_t recordItem(int argc, char** argv)
{
    std::string call = argv[0];
    for (int i = 1; i < argc; ++i)
        call += std::string(" ") + argv[i];
    g_calls.push_back(call);
    return 7;
}

// An item that scans its own options, as the board's tools do (from the start of its own
// argument vector).
int32_t scanningItem(int argc, char** argv)
{
    optind = 0;
    while (::getopt(argc, argv, "ab:") != -1) {
    }
    g_calls.push_back(argv[0]);
    return 0;
}

const APPLET_ENTRY kTable[] = {
    {"first", 1, recordItem, "first row"},          {"alpha", 1, recordItem, "alpha row"},
    {"alphabet", 1, recordItem, "alphabet row"},    {"hidden", 0, recordItem, "hidden row"},
    {"empty", 1, nullptr, "row without a handler"}, {"last", 1, recordItem, "last row"},
    {"scanner", 1, scanningItem, "scanning row"},   {"", 0, nullptr, ""},
};

struct Args {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w))
    {
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
};

int harness(std::vector<std::string> words, std::string* out = nullptr)
{
    Args args(std::move(words));
    StdoutCapture capture;
    const int result = test_harness(args.argc(), args.argv.data(), "factest", kTable);
    if (out != nullptr)
        *out = gbk_to_utf8(capture.finish());
    return result;
}

// A terminal on standard input whose keys the test types in advance.
class TerminalInput {
public:
    explicit TerminalInput(const std::string& keys)
    {
        ::openpty(&master_, &slave_, nullptr, nullptr, nullptr);
        struct termios tio {};
        ::tcgetattr(slave_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave_, TCSANOW, &tio);
        (void)!::write(master_, keys.data(), keys.size());
        saved_ = ::dup(0);
        ::dup2(slave_, 0);
    }
    ~TerminalInput()
    {
        ::dup2(saved_, 0);
        ::close(saved_);
        ::close(slave_);
        ::close(master_);
    }

private:
    int master_ = -1, slave_ = -1, saved_ = -1;
};

size_t countMenus(const std::string& out)
{
    size_t menus = 0;
    for (size_t at = out.find("请选择测试选项(默认值=0):"); at != std::string::npos;
         at = out.find("请选择测试选项(默认值=0):", at + 1))
        ++menus;
    return menus;
}

// "factest -m" in a child process whose standard input is `input` on a pipe (closed after the
// text), or /dev/null for no input, or a terminal on which `input` was typed. A menu that goes
// on showing itself after its input ended is stopped once it has printed 1 MiB or after 60 s
// (on a terminal it waits for more keys).
struct MenuRun {
    bool ended = false;
    int status = -1;
    std::string out; // UTF-8
    std::vector<std::string> calls;
};

MenuRun runMenuInChild(const std::string& input, bool terminal)
{
    constexpr char kCallsMark[] = "\n[calls]";
    int outPipe[2];
    if (::pipe(outPipe) != 0)
        return {};
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(outPipe[1], 1);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        std::unique_ptr<TerminalInput> keys;
        std::unique_ptr<StdinFeed> feed;
        if (terminal)
            keys = std::make_unique<TerminalInput>(input);
        else if (input.empty())
            ::dup2(::open("/dev/null", O_RDONLY), 0);
        else
            feed = std::make_unique<StdinFeed>(input);
        char name[] = "factest", menu[] = "-m";
        char* argv[] = {name, menu, nullptr};
        const int result = test_harness(2, argv, "factest", kTable);
        std::printf("%s", kCallsMark);
        for (const auto& call : g_calls)
            std::printf("%s;", call.c_str());
        std::fflush(stdout);
        ::_exit(result & 0xFF);
    }
    ::close(outPipe[1]);
    MenuRun run;
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (raw.size() < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p {
            outPipe[0], POLLIN, 0
        };
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(outPipe[0], buffer, sizeof buffer);
        if (n <= 0) {
            run.ended = true;
            break;
        }
        raw.append(buffer, static_cast<size_t>(n));
    }
    ::close(outPipe[0]);
    if (!run.ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (run.ended && WIFEXITED(status))
        run.status = static_cast<int8_t>(WEXITSTATUS(status));
    const size_t mark = raw.rfind(kCallsMark);
    if (mark != std::string::npos) {
        const std::string calls = raw.substr(mark + sizeof kCallsMark - 1);
        for (size_t at = 0, end; (end = calls.find(';', at)) != std::string::npos; at = end + 1)
            run.calls.push_back(calls.substr(at, end - at));
        raw.resize(mark);
    }
    run.out = gbk_to_utf8(raw);
    return run;
}

class Harness : public testing::Test {
protected:
    void SetUp() override { g_calls.clear(); }
    ScaledClock clock_{1000};
};

} // namespace

TEST_F(Harness, ForeignNameDoesNothing)
{
    std::string out;
    EXPECT_EQ(harness({"/usr/bin/other", "alpha"}, &out), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(out, "");
    // The base name only has to begin with the program name.
    EXPECT_EQ(harness({"/opt/factest_v2", "alpha", "x"}), 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"alpha x"}));
}

TEST_F(Harness, PrefixMatchTakesTheFirstRowAndPassesTheArguments)
{
    EXPECT_EQ(harness({"factest", "alphabet", "1", "-r", "2"}), 7);
    EXPECT_EQ(harness({"factest", "lastword"}), 7);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"alphabet 1 -r 2", "lastword"}));
}

TEST_F(Harness, UnknownItemPrintsTheHelpAndFails)
{
    std::string out;
    EXPECT_EQ(harness({"factest", "zzz"}, &out), -1);
    EXPECT_EQ(out.rfind("输入参数 zzz 有误!\n\r\n./factest\t--help:\n", 0), 0u) << out;
    EXPECT_NE(out.find("用法:   ./factest [-m][-i][-u][-V][测试项][参数][...][-c测试次数]\n"), std::string::npos);
    EXPECT_NE(out.find("\t-m\t\t查看可测试选项(菜单式)\n"), std::string::npos);
    EXPECT_NE(out.find("\t-c\t\t删除软连接\n"), std::string::npos);
    EXPECT_NE(out.find("测试项:\r\n\tfirst               \r\n\talpha"), std::string::npos);
    EXPECT_EQ(out.find("hidden"), std::string::npos);
    EXPECT_TRUE(g_calls.empty());
    // A row without a handler is never run.
    EXPECT_EQ(harness({"factest", "empty"}), -1);
}

TEST_F(Harness, OptionsBeforeNoItemReturnZero)
{
    std::string out;
    EXPECT_EQ(harness({"factest", "-c", "0x10", "-v", "--bogus"}, &out), 0);
    EXPECT_EQ(factory_repeat_count(), 16);
    EXPECT_EQ(out.rfind("*** factest 1.1.0 ", 0), 0u);
    // "*** NAME 1.1.0 Mmm dd yyyy hh:mm:ss ***"
    ASSERT_EQ(out.size(), std::string("*** factest 1.1.0 Dec 14 2026 12:00:00 ***\n").size()) << out;
    EXPECT_EQ(out.substr(out.size() - 5), " ***\n");
    EXPECT_EQ(out[out.size() - 8], ':');
    EXPECT_EQ(harness({"factest", "-c", "010"}), 0);
    EXPECT_EQ(factory_repeat_count(), 8);
}

TEST_F(Harness, InstallTwiceAndUninstall)
{
    ToolSandbox sandbox;
    const fs::path saved = fs::current_path();
    fs::current_path(sandbox.root());
    std::string out;
    EXPECT_EQ(harness({"factest", "-i"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(fs::read_symlink("alpha"), "factest");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("hidden")));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status("empty")));
    EXPECT_EQ(harness({"factest", "-i"}, &out), 0);
    EXPECT_EQ(out, "");
    fs::remove("last");
    fs::create_symlink("elsewhere", "last");
    EXPECT_EQ(harness({"factest", "-u"}, &out), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status("alpha")));
    EXPECT_EQ(fs::read_symlink("last"), "elsewhere"); // not ours: kept
    fs::current_path(saved);
}

TEST_F(Harness, MenuChoices)
{
    struct Case {
        std::string keys;
        std::vector<std::string> calls;
        std::string expect;
        int menus;
    } cases[] = {
        // Enter shows the menu again; "q" leaves.
        {"\nq\n", {}, "退出测试", 2},
        // "0" and "x" run every listed row after the first that has a handler.
        {"0\n", {"alpha", "alphabet", "last", "scanner"}, "", 1},
        {"x\n", {"alpha", "alphabet", "last", "scanner"}, "", 1},
        // The whole answer counts: "0001" is row 1; what names no row is refused.
        {"0001\nq\n", {"alpha"}, "退出测试", 2},
        {"xx\nH\n1x\nhelp\nq\n", {}, "输入有误！请重新选择测试", 5},
        {std::string(40, '0') + "1\nq\n", {}, "输入有误！请重新选择测试", 2},
        // A row number runs that row and shows the menu again; too large a number complains.
        {"3\n9\nq\n", {"hidden"}, "输入有误！请重新选择测试", 3},
        // A row without a handler is skipped; backspace edits the answer.
        {"4\n2\b5\nh\n", {"last"}, "./factest\t--help:", 3},
        {"-\nq\n", {}, "退出测试", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        const MenuRun run = runMenuInChild(c.keys, true);
        ASSERT_TRUE(run.ended) << "the harness did not end; the menu was shown " << countMenus(run.out) << " times";
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.calls, c.calls);
        EXPECT_NE(run.out.find(c.expect), std::string::npos) << run.out;
        EXPECT_EQ(countMenus(run.out), static_cast<size_t>(c.menus));
        EXPECT_NE(run.out.find("\t[0] first row\n\t[1] alpha row\n"), std::string::npos);
        EXPECT_NE(run.out.find("\t[h] 打印帮助信息\n\t[q] 退出测试\n"), std::string::npos);
    }
}

// Without a terminal the answers are read as lines; the end of the input ends the menu with
// -1, where "q" and the run-all choice end it with 0.
TEST_F(Harness, MenuWithoutTerminalReadsLinesUntilItsInputEnds)
{
    const struct {
        std::string input; // empty: /dev/null
        std::vector<std::string> calls;
        int status;
        size_t menus;
    } cases[] = {
        {"", {}, -1, 1},
        {"1\n", {"alpha"}, -1, 2},
        {"12345\n5", {"last"}, -1, 3}, // too large a number; the last line has no line end
        {"\n3\nq\n1\n", {"hidden"}, 0, 3},
        {"0001\n", {"alpha"}, -1, 2},
        {"x\n", {"alpha", "alphabet", "last", "scanner"}, 0, 1},
        {"x1\n", {}, -1, 2},
        {std::string(40, '0') + "1\nq\n", {}, 0, 2}, // too long a line is refused whole
        // Lines that end in a carriage return (written on another system), the last one
        // without a line feed; a return inside an answer is part of it.
        {"1\r\nq\r\n", {"alpha"}, 0, 2},
        {"3\r\nq\r", {"hidden"}, 0, 2},
        {"1\r2\n", {}, -1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        g_calls.clear();
        const MenuRun run = runMenuInChild(c.input, false);
        ASSERT_TRUE(run.ended) << "the menu did not end after its input ended; it was shown " << countMenus(run.out)
                               << " times";
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.calls, c.calls);
        EXPECT_EQ(countMenus(run.out), c.menus) << run.out;
    }
}

// An item that scans its own options, run from the menu alone or among all: "q", "h" and the
// run-all choice still leave the menu and end the harness with 0, on a terminal and without.
TEST_F(Harness, MenuLeavesAfterItemsThatScanTheirOwnOptions)
{
    const struct {
        std::string input;
        std::vector<std::string> calls;
        size_t menus;
    } cases[] = {
        {"6\nq\n", {"scanner"}, 2},
        {"6\nh\n", {"scanner"}, 2},
        {"0\n", {"alpha", "alphabet", "last", "scanner"}, 1},
    };
    for (const bool terminal : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.input << (terminal ? " on a terminal" : " without a terminal"));
            const MenuRun run = runMenuInChild(c.input, terminal);
            ASSERT_TRUE(run.ended) << "the harness did not end after the menu was left; the menu was shown "
                                   << countMenus(run.out) << " times";
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.calls, c.calls);
            EXPECT_EQ(countMenus(run.out), c.menus) << run.out;
        }
    }
}

TEST_F(Harness, MenuLineEndsAtTheBufferSize)
{
    TerminalInput terminal("12345\n");
    char line[4] = {};
    StdoutCapture capture;
    read_menu_line(line, 4);
    EXPECT_STREQ(line, "123");
    EXPECT_EQ(capture.finish(), "123");
}

TEST(FactoryMessages, TableIsComplete)
{
    EXPECT_EQ(factory_message_count(), FACTORY_MESSAGE_COUNT);
    EXPECT_EQ(std::string(fmsg(M_ALARM_FAIL)), "\xB1\xA8\xBE\xAF\xB2\xE2\xCA\xD4\xCA\xA7\xB0\xDC!"); // GBK
    EXPECT_EQ(gbk_to_utf8(fmsg(M_MENU_BAD)), "输入有误！请重新选择测试");
}

// The factory program's menu, its answers on standard input (no terminal): the GPIO tool, the
// AT command test and the PoE tool scan their own options, then "q" leaves.
TEST(FactoryProgram, MenuLeavesAfterToolsWithOptions)
{
    ToolSandbox sandbox;
    for (const std::string name : {"gpio", "attest", "vezpse"}) {
        SCOPED_TRACE(name);
        int row = 0;
        while (g_factory_item_table[row].name[0] != '\0' && name != g_factory_item_table[row].name)
            ++row;
        ASSERT_NE(g_factory_item_table[row].name[0], '\0');
        const auto run = run_program({VEZ_FACTORY_PROGRAM, "-m"}, {}, std::to_string(row) + "\nq\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(countMenus(gbk_to_utf8(run.out)), 2u);
    }
}

TEST(FactoryProgram, RunsItemsByName)
{
    ToolSandbox sandbox;
    auto version = run_program({VEZ_FACTORY_PROGRAM, "-v", "cpld"}); // the item must come first
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("*** vez_factory 1.1.0 ", 0), 0u) << version.out;
    EXPECT_EQ(version.out.find("CPLD"), std::string::npos);
    auto run = run_program({VEZ_FACTORY_PROGRAM, "cpld"});
    EXPECT_EQ(run.status, 0xFF); // the CPLD cannot be read in an empty sandbox: -1
    EXPECT_NE(gbk_to_utf8(run.out).find("CPLD测试开始\n"), std::string::npos);
    auto foreign = run_program({VEZ_FACTORY_PROGRAM, "nosuchitem"});
    EXPECT_EQ(foreign.status, 0xFF);
    EXPECT_NE(gbk_to_utf8(foreign.out).find("输入参数 nosuchitem 有误!"), std::string::npos);
}
