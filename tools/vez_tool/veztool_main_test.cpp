// The board tool's entry: links, dispatch by name, help, end-of-run lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "run_program.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"
#include "vez_tool.h"

namespace fs = std::filesystem;

namespace {

// Checks the board tool both as a real program, copied into a sandbox folder and started under
// different names, and in-process through its dispatch functions. The program tests look at exit
// status, output and the links on disk; links stay between the runs of one test, so each step
// builds on the one before. The in-process tests use a small table of their own to reach results
// that the real table does not give. This number must equal the rows of the applet table, because
// install prints one line for each.
constexpr int kApplets = 16;

// The search resumes one character after each hit, so overlapping matches are counted too.
size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The tool program copied into a folder of the sandbox, run from there.
class BoardToolRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = sandbox_.root() / "bin";
        fs::create_directories(dir_);
        fs::copy_file(VEZ_TOOL_PROGRAM, dir_ / "vez_tool");
    }
    // The program starts with the sandbox folder as its working folder, which is why the tests can
    // use relative names such as ./vez_tool.
    ProgramRun run(std::vector<std::string> args) { return run_program(args, dir_.string()); }

    ToolSandbox sandbox_;
    fs::path dir_;
};

} // namespace

TEST_F(BoardToolRun, InstallTwiceThenUninstall)
{
    auto first = run({"./vez_tool", "-i"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(countOf(first.out, " ok.\n"), size_t{kApplets});
    EXPECT_NE(first.out.find(" install <himd.l> ok.\n"), std::string::npos);
    // Installing ends without the [END] line that closes an applet run.
    EXPECT_EQ(first.out.find("[END]"), std::string::npos);
    // The table closes with an empty name. Each link holds the bare program name, so it resolves
    // within its own folder.
    for (const APPLET_ENTRY* row = g_applet_table; row->name[0] != '\0'; ++row)
        EXPECT_EQ(fs::read_symlink(dir_ / row->name), "vez_tool") << row->name;

    auto second = run({"./vez_tool", "-i"});
    EXPECT_EQ(countOf(second.out, " exist.\n"), size_t{kApplets});
    EXPECT_NE(second.out.find(" <himc> exist.\n"), std::string::npos);

    // A regular file and a foreign link among the names.
    fs::remove(dir_ / "himc");
    std::ofstream(dir_ / "himc") << "x";
    fs::remove(dir_ / "hier");
    fs::create_symlink("elsewhere", dir_ / "hier");
    auto third = run({"./vez_tool", "/u"});
    EXPECT_EQ(third.status, 0);
    EXPECT_NE(third.err.find(" read link error: Invalid argument"), std::string::npos);
    EXPECT_NE(third.out.find(" uninstall <hier>  ok.\n elsewhere not link to me(vez_tool)\n"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(dir_ / "hier"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "himc"));
    // symlink_status looks at the link itself, so a leftover link would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "himd")));
}

TEST_F(BoardToolRun, SlashMarkerAndInstallWinsOverUninstall)
{
    auto run1 = run({"./vez_tool", "-i", "-u"});
    EXPECT_EQ(countOf(run1.out, " ok.\n"), size_t{kApplets});
    EXPECT_EQ(run1.out.find("uninstall"), std::string::npos);
    // With one link missing, a new install has to put it back, this time asked for with the slash
    // marker.
    fs::remove(dir_ / "himm");
    auto run2 = run({"./vez_tool", "/i"});
    EXPECT_NE(run2.out.find(" install <himm> ok.\n"), std::string::npos);
}

TEST_F(BoardToolRun, HelpCases)
{
    const std::string help =
        "\t-h\t\tprint help msg\n\n\t-i\t\tinstall board tools\n\n\t-u\t\tuninstall board tools\n\n"
        "------------------------------------------------------\n himc       : memory clear\n";
    // No option, help together with install, an unknown option, a lone marker and a plain word all
    // lead to the help text with status 0, and none of them creates a link.
    for (const auto& args : std::vector<std::vector<std::string>>{{"./vez_tool"},
                                                                  {"./vez_tool", "-h", "-i"},
                                                                  {"./vez_tool", "-x"},
                                                                  {"./vez_tool", "-"},
                                                                  {"./vez_tool", "pos"}}) {
        auto r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(help), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" himii.w    : phy device write\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "himc")));
    }
    // rfind from position 0 can match only at the very start, so the complaint must come before
    // the help.
    EXPECT_EQ(run({"./vez_tool", "-x"}).out.rfind("\nWrong Args y: -x\n", 0), 0u);
    EXPECT_EQ(run({"./vez_tool", "-"}).out.rfind("\nWrong Args x: -\n", 0), 0u);
}

TEST_F(BoardToolRun, AppletByBaseNameAndUnknownName)
{
    sandbox_.makeDevMem();
    fs::create_directories(dir_ / "a/b");
    // The link's target is relative to a/b, two levels down. The applet must be found by the last
    // part of the path, himd.l.
    fs::create_symlink("../../vez_tool", dir_ / "a/b/himd.l");
    auto words = run({"a/b/himd.l", "0x1000", "16"});
    EXPECT_EQ(words.status, 0);
    EXPECT_EQ(words.out, "\n====dump memory 0x00001000====\n0000:  00000000 00000000 00000000 00000000\n[END]\n");

    fs::create_symlink("vez_tool", dir_ / "himdx");
    auto unknown = run({"./himdx"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, "\n\ndo errro\n[END]\n");
}

TEST(BoardToolInProcess, FailingAppletKeepsStatusZero)
{
    ToolSandbox sandbox;
    StdoutCapture out;
    // argv needs writable strings, hence an array and not a literal.
    char name[] = "i2c_read";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(tool_main(1, argv), 0);
    const std::string text = out.finish();
    EXPECT_NE(text.find("usage: i2c_read"), std::string::npos);
    EXPECT_NE(text.find("\ndo errro\n[END]\n"), std::string::npos);
}

TEST(BoardToolInProcess, LinesAndEntries)
{
    char name[] = "himd";
    char* argv[] = {name, nullptr};
    // The first row has no handler, and the empty name closes the table.
    const APPLET_ENTRY table[] = {{"nohandler", 1, nullptr, ""}, {"", 0, nullptr, ""}};
    // -1 means that no row has the name, 2 that there is no row at all, and 3 that the row has no
    // handler.
    EXPECT_EQ(run_applet(1, argv, table), -1);
    EXPECT_EQ(run_applet_entry(nullptr, 1, argv), 2);
    EXPECT_EQ(run_applet_entry(&table[0], 1, argv), 3);
    EXPECT_EQ(run_applet_line("nohandler x", table), 3);
    EXPECT_EQ(run_applet_line("   ", table), -1);
    EXPECT_EQ(run_applet_line("unknown", table), -1);
    // Capturing starts here so that the text compared holds nothing but the line for a null
    // command.
    StdoutCapture out;
    EXPECT_EQ(run_applet_line(nullptr, table), -1);
    EXPECT_EQ(out.finish(), "null\n");
    // An empty name must not match the closing row, whose name is empty too.
    EXPECT_EQ(find_applet("", g_applet_table), nullptr);
    EXPECT_EQ(find_applet("HIMD", g_applet_table), nullptr);
    EXPECT_STREQ(find_applet("himd.l", g_applet_table)->help, "memory display (32bit)");
}
