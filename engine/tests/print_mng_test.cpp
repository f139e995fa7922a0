// Print manager: thresholds per module, level refusals, rotating files under dlog/, cut lines
// and per-thread redirection of dprint.
#include <cstring>
#include <map>
#include <vector>

#include "cpu_pthread.h"
#include "print_mng.h"
#include "runtime_test_support.h"
#include "runtime_testing.h"

namespace {

// Checks where a printed line ends up: on the console, in the log files under dlog/, or in a
// stream set for one thread. Each test starts and ends with a reset print manager, because
// thresholds, open files and redirections outlive a single call. Console tests capture stdout and
// compare whole lines. File tests call dsp_log_init first and then read the files back, using
// numbered lines to see which file took which line.
class PrintMng : public testing::Test {
protected:
    void SetUp() override { print_mng_testing::reset(); }
    void TearDown() override { print_mng_testing::reset(); }
    TempWorkDir dir_;
};

TEST_F(PrintMng, SilentUntilAThresholdIsSetWhileDprintPrints)
{
    const std::string out = stdoutOf([] {
        dsp_print(DSP_PRINT_ERR, "PQ", "a/b/x.c", 12, "error %d\n", 1);
        dprint("dump %s\n", "row");
    });
    EXPECT_EQ(out, "dump row\n");
}

TEST_F(PrintMng, ThresholdLetsHigherLevelsOfItsModuleThrough)
{
    // Thresholds are told apart by module hash, so the HWQM line below can only stay silent if the
    // two hashes differ.
    ASSERT_NE(dsp_print_module_hash("PQ"), dsp_print_module_hash("HWQM"));
    dsp_print_set_level("PQ", 3);
    int level = 0;
    ASSERT_EQ(dsp_print_get_level("PQ", &level), 0);
    EXPECT_EQ(level, 3);
    // A threshold of 3 passes levels 3 and 4 and drops 2. The first path mixes both separators,
    // and only x.c may remain of it.
    const std::string out = stdoutOf([] {
        dsp_print(4, "PQ", "src\\dir/x.c", 12, "four\n");
        dsp_print(3, "PQ", "x.c", 13, "three\n");
        dsp_print(2, "PQ", "x.c", 14, "two\n");
        dsp_print(4, "HWQM", "x.c", 15, "other module\n");
    });
    const std::string tid = std::to_string(cpu_thread_get_tid());
    EXPECT_EQ(out, "[DSP][ERR]<" + tid + ">[PQ]<x.c><12>:four\n[DSP][WRN]<" + tid + ">[PQ]<x.c><13>:three\n");
}

TEST_F(PrintMng, LevelsOutsideTheTableAndNullArgumentsPrintNothing)
{
    // With the threshold at 1, level 8 would pass a plain comparison, so its silence shows the
    // separate check on the level's range.
    dsp_print_set_level_all(1);
    const std::string out = stdoutOf([] {
        dsp_print(8, "PQ", "x.c", 1, "eight\n");
        dsp_print(-1, "PQ", "x.c", 1, "minus\n");
        dsp_print(4, nullptr, "x.c", 1, "no module\n");
        dsp_print(4, "PQ", nullptr, 1, "no file\n");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(dsp_print_get_level(nullptr, nullptr), -1);
}

TEST_F(PrintMng, ErrorLineLandsInErrorWarningAndLogFiles)
{
    dsp_log_init(1000, 1000, 1000);
    for (const char* f : {"dlog/err_0", "dlog/wrn_0", "dlog/log_0", "dlog/dpt_0"})
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
    // The error goes to err, wrn and log, the warning only to wrn and log. MatchesRegex must match
    // the whole text, so err_0 may hold the error line and nothing else.
    const std::string out = stdoutOf([] {
        dsp_print(4, "PQ", "x.c", 7, "broken\n");
        dsp_print(3, "PQ", "x.c", 8, "warned\n");
    });
    EXPECT_EQ(out, ""); // console threshold still 0
    // GoogleTest's regular expressions (POSIX extended) spare this program <regex>.
    EXPECT_THAT(readText("dlog/err_0"),
                testing::MatchesRegex("[0-9]+-[0-9]+-[0-9]+ [ 0-9][0-9]:[0-9][0-9]:[0-9][0-9] "
                                      "\\[DSP\\]\\[ERR\\]<-?[0-9]+>\\[PQ\\]<x\\.c><7>:broken\n"));
    EXPECT_TRUE(contains(readText("dlog/wrn_0"), "broken") && contains(readText("dlog/wrn_0"), "warned"));
    EXPECT_TRUE(contains(readText("dlog/log_0"), "broken") && contains(readText("dlog/log_0"), "warned"));
    EXPECT_FALSE(contains(readText("dlog/err_0"), "warned"));
    dsp_log_deinit();
    dsp_print(4, "PQ", "x.c", 9, "after deinit\n");
    EXPECT_FALSE(contains(readText("dlog/err_0"), "after deinit"));
}

// Which numbered lines each of the four error files holds.
std::map<int, std::vector<int>> linesPerFile()
{
    std::map<int, std::vector<int>> files;
    for (int k = 0; k < 4; ++k) {
        const std::string text = readText("dlog/err_" + std::to_string(k));
        // Each line's number stands between two '#'.
        for (std::size_t open = text.find('#'); open != std::string::npos; open = text.find('#', open + 1)) {
            // For "#12# ppp" open is 0, close is 3 and digits is 2, giving 12. Without a closing
            // '#' the subtraction below yields a meaningless count, but the npos test comes first
            // and skips the pair.
            const std::size_t close = text.find('#', open + 1);
            const std::size_t digits = close - open - 1;
            if (close == std::string::npos || digits == 0 || text.find_first_not_of("0123456789", open + 1) != close)
                continue;
            files[k].push_back(std::stoi(text.substr(open + 1, digits)));
            // Moving to the closing '#' keeps it from being taken as the start of another number.
            open = close;
        }
    }
    // A file without numbered lines gets no entry, so files.at() on it throws.
    return files;
}

TEST_F(PrintMng, FilesRotateThroughFourAndBackToTheFirst)
{
    dsp_log_init(1000, 1000, 1000);
    {
        // The inner block closes the stream, which puts the stale text on disk before logging goes
        // on.
        std::ofstream stale("dlog/err_1");
        stale << "stale content #999#\n";
    }
    const std::string pad(60, 'p');
    // n lines fill a file; the next one starts _1.
    int written = 0;
    // The stale line has no "# ppp", so only a freshly logged line ends the loop. The limit of 100
    // stops it if no rotation happens.
    while (readText("dlog/err_1").find("# ppp") == std::string::npos && written < 100) {
        ++written;
        dsp_print(4, "PQ", "x.c", 1, "#%d# %s\n", written, pad.c_str());
    }
    const int n = written - 1;
    ASSERT_GT(n, 1);
    while (written < 4 * n + 2) {
        ++written;
        dsp_print(4, "PQ", "x.c", 1, "#%d# %s\n", written, pad.c_str());
    }
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    };
    // _1, _2, _3 were emptied in turn (the stale line is gone) and the cycle came back to _0,
    // which was emptied too.
    const auto files = linesPerFile();
    EXPECT_EQ(files.at(1), range(n + 1, 2 * n));
    EXPECT_EQ(files.at(2), range(2 * n + 1, 3 * n));
    EXPECT_EQ(files.at(3), range(3 * n + 1, 4 * n));
    EXPECT_EQ(files.at(0), range(4 * n + 1, 4 * n + 2));
    for (int k = 0; k < 4; ++k)
        EXPECT_LE(std::filesystem::file_size("dlog/err_" + std::to_string(k)), 1000u) << k;
}

TEST_F(PrintMng, LongLinesAreCut)
{
    // Large limits keep rotation from shortening the files, so the sizes below show the line cut
    // alone.
    dsp_log_init(100000, 100000, 100000);
    const std::string longText(400, 'y');
    dsp_print(4, "PQ", "x.c", 1, "%s", longText.c_str());
    // The 249 bytes include the time and tag prefix; dprint adds no prefix, so its 126 are all
    // text.
    EXPECT_EQ(readText("dlog/err_0").size(), 249u);
    const std::string out = stdoutOf([&] { dprint("%s", longText.c_str()); });
    EXPECT_EQ(out, std::string(126, 'y'));
    EXPECT_EQ(readText("dlog/dpt_0"), std::string(126, 'y'));
}

struct RedirectRun {
    FILE* stream;
    int index = -1;
    sem_t done;
};

// Runs on the spawned thread. It stores its own index for the test to check, and removes the
// redirection before posting done, because the test closes the stream right after the wait.
void* redirectedPrinter(void* arg)
{
    auto* run = static_cast<RedirectRun*>(arg);
    run->index = cpu_thread_get_tid();
    dprint_redirction(run->index, run->stream);
    dprint("only to the stream %d\n", 5);
    dprint_redirction(run->index, nullptr);
    sem_post(&run->done);
    return nullptr;
}

TEST_F(PrintMng, RedirectedThreadReachesOnlyItsStream)
{
    char* buffer = nullptr;
    size_t size = 0;
    RedirectRun run{};
    run.stream = open_memstream(&buffer, &size);
    sem_init(&run.done, 0, 0);
    // The wait sits inside the capture so that anything the thread sent to stdout by mistake would
    // be caught. A failed ASSERT_EQ leaves only the lambda, which skips waiting for a thread that
    // never started.
    const std::string out = stdoutOf([&] {
        pthread_t thread;
        ASSERT_EQ(cpu_thread_pthreadSpawn(&thread, 0, 0, redirectedPrinter, 1, &run), 0);
        sem_wait(&run.done);
    });
    // open_memstream guarantees buffer and size only after a flush or close, so the close comes
    // before they are read. The buffer then belongs to the caller and is freed below.
    std::fclose(run.stream);
    EXPECT_GE(run.index, 0);
    EXPECT_LT(run.index, 128);
    EXPECT_EQ(std::string(buffer, size), "only to the stream 5\n");
    EXPECT_FALSE(contains(out, "only to the stream"));
    std::free(buffer);
    // Indexes run from 0 to 127, so 128 and -1 lie just outside.
    EXPECT_EQ(dprint_redirction(128, stdout), -1);
    EXPECT_EQ(dprint_redirction(-1, stdout), -1);
}

} // namespace
