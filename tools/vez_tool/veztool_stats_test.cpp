// DDR and cache statistics: the register blocks lie in the sandbox's sparse "/dev/mem", the
// test plays the hardware from the scripted clock, and SIGINT ends the applet's process, so
// each run is a death test whose output goes to a file of the sandbox.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "scripted_clock.h"
#include "stdout_capture.h"
#include "tool_sandbox.h"
#include "vez_tool.h"

namespace {

// Checks the hiddrs and hil2s applets by what they print, how they end and what they leave in the
// registers. The fixture maps both register blocks shared, so a forked child running an applet and
// the parent test see the same values. In the child, ScriptedClock hooks change registers while
// the applet waits or sleeps. Once the child has ended, the parent reads the output file and the
// registers. Runs that should return an error without a statistic loop mostly stay in the test
// process, with standard output captured.
constexpr uint32_t kDdrBlock = 0x12110000;
constexpr uint32_t kCacheBlock = 0x20700000;

// Takes the words by value, so the strings behind argv belong to this call and live until the
// applet returns.
int runApplet(int32_t (*applet)(int, char**), std::vector<std::string> words)
{
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return applet(static_cast<int>(words.size()), argv.data());
}

class StatsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The fast style forks without starting the test program again, so the child keeps the
        // mappings and the locals its lambda captured.
        testing::FLAGS_gtest_death_test_style = "fast";
        const auto mem = sandbox_.makeDevMem();
        fd_ = ::open(mem.c_str(), O_RDWR);
        ASSERT_GE(fd_, 0);
        // MAP_SHARED is what lets the parent see the child's register writes; with a private
        // mapping the checks after EXPECT_EXIT would read stale values.
        ddr_ = static_cast<uint8_t*>(::mmap(nullptr, 0x20000, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, kDdrBlock));
        cache_ = static_cast<uint8_t*>(::mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, kCacheBlock));
        ASSERT_NE(ddr_, MAP_FAILED);
        ASSERT_NE(cache_, MAP_FAILED);
        outFile_ = (sandbox_.root() / "out.txt").string();
    }
    void TearDown() override
    {
        ::munmap(ddr_, 0x20000);
        ::munmap(cache_, 0x1000);
        ::close(fd_);
    }
    volatile uint32_t& ddr(int controller, uint32_t offset)
    {
        // Controller 0 has its registers at 0x12118000 and controller 1 at 0x12119000, which is
        // the block's base plus 0x8000 or 0x9000.
        return *reinterpret_cast<volatile uint32_t*>(ddr_ + (controller == 0 ? 0x8000 : 0x9000) + offset);
    }
    volatile uint32_t& cache(uint32_t offset) { return *reinterpret_cast<volatile uint32_t*>(cache_ + offset); }
    // In the child of a death test: output to the sandbox file, then the applet. SIGINT ends
    // a running applet with status 0; one that returns its result -1 exits with status 1.
    void runToExit(int32_t (*applet)(int, char**), std::vector<std::string> words)
    {
        // EXPECT_EXIT matches standard error only, so standard output goes to a file the parent
        // can read. Status 99 marks a failed redirection.
        if (std::freopen(outFile_.c_str(), "w", stdout) == nullptr)
            std::_Exit(99);
        const int result = runApplet(applet, std::move(words));
        // _Exit does not flush stdio buffers, so without this the text of an applet that returned
        // could be lost.
        std::fflush(stdout);
        // Status 98 marks a return value other than -1, which no test here expects. _Exit also
        // keeps the fixture's destructors from running in the child.
        std::_Exit(result == -1 ? 1 : 98);
    }
    std::string output() const { return read_host_file(outFile_); }

    ToolSandbox sandbox_;
    int fd_ = -1;
    uint8_t* ddr_ = nullptr;
    uint8_t* cache_ = nullptr;
    std::string outFile_;
};

} // namespace

TEST_F(StatsTest, DdrLoadOfOneControllerUntilSigint)
{
    // The two counters add up to 50,000,000, which is 6.25% of the 800,000,000 cycles per second
    // that 800 MHz gives.
    ddr(0, 0x380) = 20000000;
    ddr(0, 0x384) = 30000000;
    auto run = [&] {
        // Each SIGUSR1 yields one line of figures, hence two equal lines before SIGINT ends the
        // run.
        ScriptedClock clock({SIGUSR1, SIGUSR1, SIGINT});
        clock.onSleep = [this](uint32_t) { ddr(0, 0x010) = 0; }; // the period ends
        runToExit(hiddrs_main, {"hiddrs", "-f", "800", "-d", "0"});
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(output(), "===== ddr statistic =====\nddrc0[6.25%]\nddrc0[6.25%]\n");
    // 800,000,000 / 16 is 50,000,000, or 0x2FAF080, with 0x10000000 added on top.
    EXPECT_EQ(ddr(0, 0x270), 0x12FAF080u);
    // "-d 0" selects controller 0 alone, so the other one's registers must stay untouched.
    EXPECT_EQ(ddr(1, 0x270), 0u);
    EXPECT_EQ(ddr(0, 0x010), 0u);
    EXPECT_EQ(ddr(1, 0x010), 0u);
}

TEST_F(StatsTest, DdrBothControllersAndABoundedStatusPoll)
{
    ddr(0, 0x380) = 25000000; // default 466 MHz: 29,125,000 units x 16 per second
    ddr(1, 0x384) = 0;
    auto run = [&] {
        ScriptedClock clock({SIGUSR1, SIGUSR1});
        // Counts the sleeps since the latest signal, so the hook can tell the first poll of a
        // period from later ones.
        int sleeps = 0;
        // Controller 1 never ends its first period; both end their second.
        clock.onSignal = [&sleeps](int) { sleeps = 0; };
        clock.onSleep = [this, &sleeps, &clock](uint32_t) {
            ddr(0, 0x010) = 0;
            // In the second period controller 0 ends at the first sleep and controller 1 at the
            // second, so the applet has to go on polling until both are done.
            if (++sleeps > 1 && clock.waits() == 2)
                ddr(1, 0x010) = 0;
        };
        runToExit(hiddrs_main, {"hiddrs", "-d", "2"});
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
    // The period that timed out prints its message and no figures, not even for controller 0. The
    // next one gives 25,000,000 / 466,000,000, or 5.36%.
    EXPECT_EQ(output(), "===== ddr statistic =====\nddrc1 statistic timeout.\nddrc0[5.36%] ddrc1[0.00%]\n");
}

TEST_F(StatsTest, DdrDefaultSelectionPrintsNoFigureAndHelpOptionRuns)
{
    auto run = [&] {
        ScriptedClock clock({SIGUSR1});
        runToExit(hiddrs_main, {"hiddrs", "-h", "0"});
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
    const std::string text = output();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("NAME\n  ddrs - ddr statistic\n\n", 0), 0u);
    // The heading directly after the help's last line shows that the applet went on to run after
    // printing it.
    EXPECT_NE(text.find("      $ hiddrs\n===== ddr statistic =====\n"), std::string::npos);
    EXPECT_EQ(text.find("ddrc0["), std::string::npos);
    EXPECT_EQ(ddr(0, 0x270), ddr(1, 0x270));
    // Without -f the period comes from 466 MHz: 466,000,000 / 16 is 29,125,000 units, set on both
    // controllers.
    EXPECT_EQ(ddr(0, 0x270), ((466000000u / 16u) & 0x0FFFFFFFu) + 0x10000000u);
}

TEST_F(StatsTest, DdrArgumentErrorsPrintTheHelp)
{
    // Covers out-of-range values, a missing value and a negative frequency. No scripted clock is
    // installed, so each must be refused before the statistic loop starts.
    for (const auto& words : std::vector<std::vector<std::string>>{{"hiddrs", "-d", "4"},
                                                                   {"hiddrs", "-i", "5"},
                                                                   {"hiddrs", "-i", "0"},
                                                                   {"hiddrs", "-d"},
                                                                   {"hiddrs", "-w", "32"},
                                                                   {"hiddrs", "-f", "-1"}}) {
        StdoutCapture out;
        EXPECT_EQ(runApplet(hiddrs_main, words), -1) << words[1];
        EXPECT_EQ(out.finish().rfind("NAME\n", 0), 0u) << words[1];
    }
}

// The counters run only once the timer that reads them exists; a timer that cannot be made or
// armed leaves both controllers stopped and nothing held.
TEST_F(StatsTest, DdrTimerFailuresLeaveTheCountersStopped)
{
    struct Case {
        bool failMake, failArm;
        const char* message;
        int timersMade;
    };
    // These runs happen in the test process, so the signal mask is saved here and put back after
    // each one, to keep a case from affecting what follows.
    sigset_t mask;
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &mask), 0);
    for (const Case& c : {Case{true, false, "ddr statistic timer create failed.\n", 0},
                          Case{false, true, "ddr statistic set timer failed.\n", 1}}) {
        ScriptedClock clock;
        clock.failMakeTimer = c.failMake;
        clock.failArmTimer = c.failArm;
        StdoutCapture out;
        const int result = runApplet(hiddrs_main, {"hiddrs", "-d", "2"});
        // The capture ends before the first check, so failure messages reach the real standard
        // output.
        const std::string text = out.finish();
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        EXPECT_EQ(result, -1) << c.message;
        EXPECT_EQ(text, c.message);
        EXPECT_EQ(ddr(0, 0x010), 0u) << c.message << "controller 0 left running";
        EXPECT_EQ(ddr(1, 0x010), 0u) << c.message << "controller 1 left running";
        EXPECT_EQ(clock.timersMade(), c.timersMade) << c.message;
        // A timer that was made but could not be armed must be deleted again; where none was made,
        // none may be deleted.
        EXPECT_EQ(clock.timersDeleted(), c.timersMade) << c.message;
    }
}

// A frequency whose period comes to no DDR cycle at all (0 MHz, or 2^26 MHz, which wraps the
// 32-bit cycle count to 0) is refused with its reason before anything is mapped or started.
TEST_F(StatsTest, DdrFrequencyWithoutAPeriodIsRefused)
{
    ddr(0, 0x380) = 1000;
    // 1,000,000 is 64 x 15,625, so 2^26 MHz comes to 2^32 x 15,625 cycles, whose low 32 bits are
    // all zero.
    for (const char* frequency : {"0", "67108864"}) {
        auto run = [&] {
            // The signals and the sleep hook let a run that was not refused end by itself with
            // status 0, which fails the check below instead of hanging.
            ScriptedClock clock({SIGUSR1, SIGINT});
            clock.onSleep = [this](uint32_t) { ddr(0, 0x010) = 0; };
            runToExit(hiddrs_main, {"hiddrs", "-d", "0", "-f", frequency});
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(1), "") << frequency;
        EXPECT_EQ(output(), "ddr statistic frequency " + std::string(frequency) + " MHz gives no statistic period.\n");
        EXPECT_EQ(ddr(0, 0x270), 0u) << frequency;
        EXPECT_EQ(ddr(0, 0x010), 0u) << frequency;
    }
}

TEST_F(StatsTest, CacheRatiosFromDownCounters)
{
    auto run = [&] {
        ScriptedClock clock({SIGUSR1, SIGINT});
        clock.onSignal = [this](int sig) {
            // SIGINT must leave the counters alone, or the hook would overwrite the reloaded
            // values that are checked at the end.
            if (sig != SIGUSR1)
                return;
            // The counters run down from 0xFFFFFFFF, so each value is that start less the count:
            // here 50, against 100 in the next register, gives 50.00%.
            cache(0x608) = 0xFFFFFFFFu - 50;
            cache(0x60C) = 0xFFFFFFFFu - 100;
            cache(0x610) = 0xFFFFFFFFu - 25;
            cache(0x614) = 0xFFFFFFFFu - 100;
            cache(0x618) = 0xFFFFFFFFu - 10;
            cache(0x61C) = 0xFFFFFFFFu - 10;
            // The last column is the complement of its ratio: 30 of 120 is 25%, shown as 75.00%.
            cache(0x704) = 0xFFFFFFFFu - 30;
            cache(0x708) = 0xFFFFFFFFu - 120;
        };
        runToExit(hil2s_main, {"hil2s", "2"});
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(output(), "===== L2 cache statistic =====\nL2 dr      L2 dw     L1 i     L1 d\n"
                        "50.00%    25.00%   100.00%    75.00%\n");
    // After the figures are printed the counters stand at their start value again, ready for the
    // next period.
    EXPECT_EQ(cache(0x608), 0xFFFFFFFFu);
    EXPECT_EQ(cache(0x708), 0xFFFFFFFFu);
    EXPECT_EQ(cache(0x700), 0xFFFFFFFFu);
}

TEST_F(StatsTest, CacheUsage)
{
    StdoutCapture out;
    EXPECT_EQ(runApplet(hil2s_main, {"hil2s", "1", "2"}), -1);
    // A period of zero seconds is refused just like a surplus argument, and one capture collects
    // both usage texts.
    EXPECT_EQ(runApplet(hil2s_main, {"hil2s", "0"}), -1);
    const std::string usage = "L2 cache statistic usage like this:\n\thil2s [second=1,2,3...]\n\teg. hil2s 2\n";
    EXPECT_EQ(out.finish(), usage + usage);
}
