// The log threshold tool on a properties file in the sandbox's /home/app, and the log client
// reading what it wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "logc.h"
#include "logthresh.h"
#include "run_program.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"

namespace fs = std::filesystem;

namespace {

// The tests drive the threshold tool against a sandbox folder that stands in for the root
// directory, in this process through run(), by set_log_threshold, or as a separate program. The
// usual path is to write a properties file, run the tool, then compare the return value, the
// printed text and the file's new content. The last two tests go on to start the log client on the
// changed file and check which messages reach its log. The sandbox and the last captured output
// are shared through the fixture, which gtest builds afresh for each test.
const std::string kStdoutKey = LOG_STDOUT_THRESHOLD_KEY;
const std::string kDspAiKey = LOG_DSP_AI_THRESHOLD_KEY;

class LogThreshTest : public testing::Test {
protected:
    // The tool finds its files below AI_HOME_ROOT, so this must be set before a run. Programs
    // started by a test, and the forked child, inherit it too.
    void SetUp() override { ::setenv("AI_HOME_ROOT", sandbox_.root().c_str(), 1); }
    void TearDown() override { ::unsetenv("AI_HOME_ROOT"); }
    void writeProperties(const std::string& text) const { sandbox_.writeFile(LOG_PROPERTIES_PATH, text); }
    std::string properties() const { return sandbox_.readFile(LOG_PROPERTIES_PATH); }
    // Puts the program name in front, so run({"1", "2"}) arrives as argc 3. The insertion has to
    // come before the pointers are taken, since argv points into the strings of words.
    int run(std::vector<std::string> words)
    {
        words.insert(words.begin(), "logthresh");
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        // The closing null follows the argv convention and is not counted in argc, which comes
        // from words.
        argv.push_back(nullptr);
        StdoutCapture capture;
        const int result = logthresh_main(static_cast<int>(words.size()), argv.data());
        // Each run replaces out_, so a test must check it before the next run.
        out_ = capture.finish();
        return result;
    }
    // The directory order is unspecified, so comparing the result with a list is only dependable
    // for a single expected name.
    std::vector<std::string> homeFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sandbox_.host("/home/app")))
            names.push_back(entry.path().filename().string());
        return names;
    }

    ToolSandbox sandbox_;
    std::string out_;
};

// A folder outside the tool root, removed with its contents at the end.
class OutsideFolder {
public:
    OutsideFolder()
    {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable string,
        // which afterwards holds the real path.
        std::string pattern = (fs::temp_directory_path() / "logthresh-outside-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~OutsideFolder()
    {
        // An empty path means that the folder could not be created, and there is nothing to
        // remove.
        if (!path_.empty())
            fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

TEST_F(LogThreshTest, OffOverErrorShortensTheFileAsAProgram)
{
    // OFF is two characters shorter than ERROR, so a write over the old bytes without cutting the
    // file would leave a tail behind "b=2".
    const std::string text = "a=1\n" + kDspAiKey + "=ERROR\nb=2\n";
    writeProperties(text);
    // Type 2 selects the dsp_ai key and level 0 is OFF.
    auto r = run_program({LOGTHRESH_PROGRAM, "2", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "setVezlogLogoutLevel OFF success.\n");
    EXPECT_EQ(properties(), "a=1\n" + kDspAiKey + "=OFF\nb=2\n");
    EXPECT_EQ(properties().size(), text.size() - 2);
    EXPECT_EQ(homeFiles(), std::vector<std::string>{"AI_log.properties"}); // no temporary file left
}

// A properties file that is a symbolic link: the change goes to the link's target, the link
// stays, and no temporary file is left in either folder.
TEST_F(LogThreshTest, SymbolicLinkIsWrittenThrough)
{
    sandbox_.writeFile("/conf/real.properties", "a=1\n" + kStdoutKey + "=ERROR\n");
    fs::create_directories(sandbox_.host("/home/app"));
    const auto link = sandbox_.host(LOG_PROPERTIES_PATH);
    // The relative target is resolved from the link's own folder: two steps up from /home/app is
    // the sandbox root, then down into /conf.
    fs::create_symlink("../../conf/real.properties", link);
    EXPECT_EQ(run({"1", "2"}), 0);
    EXPECT_EQ(out_, "setVezlogStdoutLevel WARN success.\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(sandbox_.readFile("/conf/real.properties"), "a=1\n" + kStdoutKey + "=WARN\n");
    EXPECT_EQ(homeFiles(), std::vector<std::string>{"AI_log.properties"});
    // One entry means that only real.properties is there, so a temporary file made beside the
    // target would be noticed.
    EXPECT_EQ(std::distance(fs::directory_iterator(sandbox_.host("/conf")), fs::directory_iterator()), 1);
}

// Links are followed within the tool root: an absolute one from the root itself, and one that
// climbs out of the root is refused; a file outside the root is never touched.
TEST_F(LogThreshTest, LinksStayWithinTheToolRoot)
{
    const OutsideFolder outside;
    // Without the folder, the victim path would be a relative name in the working directory.
    ASSERT_FALSE(outside.path().empty());
    const auto victim = outside.path() / "victim.properties";
    const std::string victimText = kStdoutKey + "=ERROR\n";
    std::ofstream(victim) << victimText;
    const auto link = sandbox_.host(LOG_PROPERTIES_PATH);
    fs::create_directories(link.parent_path());
    sandbox_.writeFile("/conf/real.properties", kStdoutKey + "=ERROR\n");
    const struct {
        fs::path target;
        int result;
        std::string out;
    } cases[] = {
        // The root's own /conf/real.properties.
        {"/conf/real.properties", 0, "setVezlogStdoutLevel WARN success.\n"},
        // The outside path read below the root, where there is no such file.
        {victim, -1, "open file error " LOG_PROPERTIES_PATH "\nsetVezlogStdoutLevel error 0xffffffff.\n"},
        {fs::relative(victim, link.parent_path()), -1,
         LOG_PROPERTIES_PATH ": a link leads out of " + sandbox_.root().string() +
             "\nopen file error " LOG_PROPERTIES_PATH "\nsetVezlogStdoutLevel error 0xffffffff.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // Removes the link itself, never its target. In the first round there is nothing to
        // remove, which is not an error.
        fs::remove(link);
        fs::create_symlink(c.target, link);
        EXPECT_EQ(run({"1", "2"}), c.result);
        EXPECT_EQ(out_, c.out);
        // Checked after each case, so that a write through the link is pinned to the case that
        // caused it.
        EXPECT_EQ(read_host_file(victim), victimText);
    }
    // The WARN comes from the first case; the two refused links must not have disturbed it.
    EXPECT_EQ(sandbox_.readFile("/conf/real.properties"), kStdoutKey + "=WARN\n");
}

// A FIFO in the file's place is refused, without waiting for a writer.
TEST_F(LogThreshTest, FifoIsRefused)
{
    fs::create_directories(sandbox_.host("/home/app"));
    ASSERT_EQ(::mkfifo(sandbox_.host(LOG_PROPERTIES_PATH).c_str(), 0600), 0);
    const auto said = sandbox_.root() / "said.txt";
    // Text still buffered here would be copied into the child and flushed by it into said.txt,
    // which would spoil the comparison.
    std::fflush(stdout);
    // The tool runs in a child because opening a FIFO can block until a writer appears. A hang
    // then costs only the child, and the parent can stop waiting.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        // argv takes pointers to writable characters, so the words are arrays and not literals.
        char name[] = "logthresh", type[] = "1", level[] = "2";
        char* argv[] = {name, type, level, nullptr};
        const int result = logthresh_main(3, argv);
        // _exit does not flush stdio buffers, so without this the messages would be lost.
        std::fflush(stdout);
        ::_exit(result & 0xFF);
    }
    const int status = wait_child(child, 120);
    ASSERT_NE(status, -1) << "logthresh did not end within 120 s with a FIFO as its file";
    // The tool returns -1, of which an exit status keeps the low eight bits: 255.
    EXPECT_EQ(status, 0xFF);
    EXPECT_EQ(read_host_file(said), LOG_PROPERTIES_PATH " is not a regular file\nopen file error " LOG_PROPERTIES_PATH
                                                        "\nsetVezlogStdoutLevel error 0xffffffff.\n");
}

// Run by root over another user's file: the new file keeps its owner, group and mode.
TEST_F(LogThreshTest, ReplacementKeepsOwnerAndMode)
{
    // An unprivileged user's chown would fail, so the test is skipped and not reported as a
    // failure.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    writeProperties(kStdoutKey + "=ERROR\n");
    const auto path = sandbox_.host(LOG_PROPERTIES_PATH);
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(run({"1", "3"}), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    // The mask 07777 also covers the set-id and sticky bits, so the new file may not gain any of
    // them.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(properties(), kStdoutKey + "=INFO\n");
}

// Two runs at once, each setting its own key: both changes land, round after round.
TEST_F(LogThreshTest, RunsAtOnceKeepBothChanges)
{
    // A lost update depends on timing, so one round proves little; many rounds give the two
    // writers a chance to overlap.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        writeProperties(kStdoutKey + "=ERROR\n" + kDspAiKey + "=ERROR\n");
        // A start gate: each side counts itself down and spins until the count is 0, so both calls
        // begin almost together. Both sides must pass through setKey, or the other one would spin
        // forever.
        std::atomic<int> waiting{2};
        auto setKey = [&waiting](const char* level, const char* key) {
            --waiting;
            while (waiting.load() > 0) {
            }
            return set_log_threshold(level, key);
        };
        // A value that is neither success (0) nor failure (-1), so a result that was never stored
        // shows up.
        int consoleResult = -2;
        std::thread console([&] { consoleResult = setKey("INFO", LOG_STDOUT_THRESHOLD_KEY); });
        EXPECT_EQ(setKey("OFF", LOG_DSP_AI_THRESHOLD_KEY), 0);
        // The join must come before consoleResult is read, as the other thread writes it.
        console.join();
        EXPECT_EQ(consoleResult, 0);
        // An assertion, so the test stops at the first lost change and keeps that round's file for
        // the message.
        ASSERT_EQ(properties(), kStdoutKey + "=INFO\n" + kDspAiKey + "=OFF\n");
    }
}

TEST_F(LogThreshTest, BothKeysInOrder)
{
    // The file has the keys in the opposite order to the messages, which shows that the tool's own
    // order decides: the stdout key first, then the dsp_ai key.
    writeProperties(kDspAiKey + "=ERROR\n" + kStdoutKey + "=ERROR\n");
    EXPECT_EQ(run({"0", "3"}), 0);
    EXPECT_EQ(out_, "setVezlogStdoutLevel INFO success.\nsetVezlogLogoutLevel INFO success.\n");
    EXPECT_EQ(properties(), kDspAiKey + "=INFO\n" + kStdoutKey + "=INFO\n");
}

TEST_F(LogThreshTest, LineLimitLeavesTheFileUnchanged)
{
    std::string text = kStdoutKey + "=WARN\n";
    // Adds 126 lines to the key line, 127 in all, the largest count that still passes.
    for (int i = 1; i < 127; ++i)
        text += "k" + std::to_string(i) + "=v\n";
    writeProperties(text);
    EXPECT_EQ(run({"1", "1"}), 0);
    writeProperties(text + "k127=v\n");
    EXPECT_EQ(run({"1", "1"}), -1);
    EXPECT_EQ(out_, "over LOG_READ_MAX_LEN.\nsetVezlogStdoutLevel error 0xffffffff.\n");
    EXPECT_EQ(properties(), text + "k127=v\n");
}

TEST_F(LogThreshTest, MissingKeysAndArguments)
{
    const std::string text = kStdoutKey + " =WARN\n" + kDspAiKey + "=WARN\n";
    writeProperties(text);
    // Type 0 stops at the first key that fails, so the valid dsp_ai line keeps its WARN.
    EXPECT_EQ(run({"0", "0"}), -1); // "key =" is not the key; the file key is never reached
    EXPECT_EQ(out_, "cannot find\nsetVezlogStdoutLevel error 0xffffffff.\n");
    EXPECT_EQ(properties(), text);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"1"}, "argc 2 error.\n"},
        {{"1", "2", "3"}, "argc 4 error.\n"},
        {{"1", "4"}, "vezlogLevel 4 error.\n"},
        {{"1", "-1"}, "vezlogLevel -1 error.\n"},
        {{"5", "1"}, "vezlogType 5 error.\n"},
    };
    for (const auto& c : cases) {
        // The argument checks come before any file access, and argc counts the program name: one
        // word gives "argc 2".
        EXPECT_EQ(run(c.args), -1);
        EXPECT_EQ(out_, c.message);
    }
    fs::remove(sandbox_.host(LOG_PROPERTIES_PATH));
    EXPECT_EQ(run({"2", "1"}), -1);
    EXPECT_EQ(out_, "open file error /home/app/AI_log.properties\nsetVezlogLogoutLevel error 0xffffffff.\n");
    StdoutCapture capture;
    // Called directly, because a null level cannot come from the command line.
    EXPECT_EQ(set_log_threshold(nullptr, "k"), -1);
    EXPECT_NE(capture.finish().find("param error"), std::string::npos);
}

// Level and type words are decimal numbers and nothing else: anything else is refused with
// the usage, and the file stays as it was.
TEST_F(LogThreshTest, WordsThatAreNotNumbersAreRefused)
{
    const std::string text = kStdoutKey + "=ERROR\n" + kDspAiKey + "=ERROR\n";
    writeProperties(text);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"1", ""}, "vezlogLevel  error.\n"},         {{"1", "0x3"}, "vezlogLevel 0x3 error.\n"},
        {{"1", "2abc"}, "vezlogLevel 2abc error.\n"}, {{"1", " 2"}, "vezlogLevel  2 error.\n"},
        {{"", "2"}, "vezlogType  error.\n"},          {{"0x1", "2"}, "vezlogType 0x1 error.\n"},
    };
    // The cases are words that a lenient number parser could accept: a hexadecimal prefix,
    // trailing letters, a leading blank, or an empty word read as 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + "|" + c.args[1]);
        EXPECT_EQ(run(c.args), -1);
        EXPECT_EQ(out_, c.message);
        EXPECT_EQ(properties(), text);
    }
}

TEST_F(LogThreshTest, ProgramHelpAndUsage)
{
    for (const char* help : {"-h", "--help"}) {
        auto r = run_program({LOGTHRESH_PROGRAM, help});
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 matches only at the start of the text, so nothing may be printed
        // before the usage.
        EXPECT_EQ(r.out.rfind("Usage: logthresh TYPE LEVEL\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    auto r = run_program({LOGTHRESH_PROGRAM, "1"});
    // A wrong call splits its output: the short message goes to stdout and the usage to stderr,
    // while the help above goes to stdout with status 0.
    EXPECT_EQ(r.status, 0xFF);
    EXPECT_EQ(r.out, "argc 2 error.\n");
    EXPECT_EQ(r.err.rfind("Usage: logthresh TYPE LEVEL\n", 0), 0u) << r.err;
}

TEST_F(LogThreshTest, LogClientAppliesTheNewThreshold)
{
    const auto logFile = sandbox_.host("/home/app/dsp_ai.log");
    // The root logger lets everything through, so only the appender thresholds filter. The pattern
    // %m%n writes the bare message, which allows an exact comparison.
    writeProperties("log4cplus.rootLogger=TRACE, STDOUT, dsp_ai\n"
                    "log4cplus.appender.STDOUT=log4cplus::ConsoleAppender\n" +
                    kStdoutKey +
                    "=OFF\n"
                    "log4cplus.appender.dsp_ai=log4cplus::FileAppender\n"
                    "log4cplus.appender.dsp_ai.File=" +
                    logFile.string() + "\n" + kDspAiKey +
                    "=ERROR\n"
                    "log4cplus.appender.dsp_ai.layout=log4cplus::PatternLayout\n"
                    "log4cplus.appender.dsp_ai.layout.ConversionPattern=%m%n\n");
    EXPECT_EQ(run({"2", "0"}), 0);
    // The client is started again after each change of the file, so that it takes up the new
    // threshold.
    ASSERT_EQ(logc_init(nullptr, 0, 0), 0);
    logc_message(5, "dsp_ai", "silenced error");
    logc_fini();
    // With OFF even the error message, level 5, is held back.
    EXPECT_EQ(read_host_file(logFile), "");
    EXPECT_EQ(run({"2", "1"}), 0);
    ASSERT_EQ(logc_init(nullptr, 0, 0), 0);
    logc_message(3, "dsp_ai", "info line");
    logc_message(5, "dsp_ai", "error line");
    logc_fini();
    // With ERROR, level 3 is dropped and level 5 passes. The first session left no text, so this
    // one line is the whole file.
    EXPECT_EQ(read_host_file(logFile), "error line\n");
}

// The properties file of the run script carries both keys the tool sets.
TEST_F(LogThreshTest, RunScriptPropertiesCarryBothKeys)
{
    std::string text = read_host_file(RUN_PROPERTIES_TEMPLATE);
    const auto logFile = sandbox_.host("/home/app/service.log");
    // 13 is the length of the placeholder. If the template lacked it, find would return npos and
    // replace would throw, which fails the test.
    text.replace(text.find("@SERVICE_LOG@"), 13, logFile.string());
    writeProperties(text);
    EXPECT_EQ(run({"2", "1"}), 0) << out_;
    EXPECT_EQ(run({"0", "3"}), 0) << out_;
    // The three runs build on each other: dsp_ai goes to ERROR and then INFO, stdout to INFO and
    // then OFF. The checks below look at the last value of each.
    EXPECT_EQ(run({"1", "0"}), 0) << out_;
    EXPECT_NE(properties().find(kDspAiKey + "=INFO\n"), std::string::npos);
    EXPECT_NE(properties().find(kStdoutKey + "=OFF\n"), std::string::npos);
    ASSERT_EQ(logc_init(nullptr, 0, 0), 0);
    logc_message(3, "dsp_ai", "info line");
    logc_fini();
    EXPECT_NE(read_host_file(logFile).find("info line"), std::string::npos);
}
