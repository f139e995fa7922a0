// Processing-time statistics: sample arithmetic, the cascade and its windows, halving,
// histograms, the print, and mean and deviation against numpy.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "print_mng.h"
#include "proc_stat.h"
#include "runtime_test_support.h"
#include "runtime_testing.h"

namespace {

// Feeds processing-time records with chosen samples and checks the figures kept in them. Time
// comes from g_now through testClock, which the fixture installs and removes, so durations and
// rates are exact. Samples enter either as an enter and exit pair or directly through
// proc_stat_record, and some tests preset the sums to reach large counts quickly. The final test
// compares mean and deviation with values read from a text file.
int64_t g_now = 0;
int64_t testClock()
{
    return g_now;
}

class ProcStat : public testing::Test {
protected:
    void SetUp() override
    {
        print_mng_testing::reset();
        // The reports and tables checked below go through the print manager, which is silent until
        // a threshold is set.
        dsp_print_set_level("PROC_STAT", 1);
        runtime_clock_testing::setClock(testClock);
    }
    void TearDown() override
    {
        runtime_clock_testing::setClock(nullptr);
        print_mng_testing::reset();
    }
    proc_stat s{};

    void duration(int64_t from, int64_t to)
    {
        g_now = from;
        proc_stat_enter(&s);
        g_now = to;
        proc_stat_exit(&s);
    }
};

TEST_F(ProcStat, ExitWithoutEnterAndNullRecordAreReported)
{
    const std::string out = stdoutOf([&] {
        proc_stat_exit(&s);
        proc_stat_enter(nullptr);
    });
    EXPECT_TRUE(contains(out, "extar proc_stat_exit() call!\n")) << out;
    EXPECT_TRUE(contains(out, "PROC_STAT_CEHCK_HDL!\n")) << out;
    EXPECT_EQ(s.cnt, 0);
    // An exit before the start time adds nothing either.
    g_now = 500;
    proc_stat_enter(&s);
    // The clock steps back from 500 to 400, so the duration would be -100; it must not become a
    // sample.
    g_now = 400;
    stdoutOf([&] { proc_stat_exit(&s); });
    EXPECT_EQ(s.cnt, 0);
}

TEST_F(ProcStat, EqualDurations)
{
    for (int i = 0; i < 3; ++i)
        duration(1000 * (i + 1), 1000 * (i + 1) + 5);
    EXPECT_EQ(s.cnt, 3);
    EXPECT_DOUBLE_EQ(s.avg, 5.0);
    EXPECT_DOUBLE_EQ(s.sgm, 0.0);
    EXPECT_EQ(s.max, 5);
    EXPECT_EQ(s.min, 6);
    // A duration of 5 needs three bits, so all three samples fall into bin 3, which covers 4 to 7.
    EXPECT_EQ(s.log_hist[3], 3);
}

TEST_F(ProcStat, ClockZeroIsStoredAsOne)
{
    // A zeroed record has start 0, and an exit on it is reported as an extra call. A real start at
    // clock 0 therefore has to be stored as something else.
    g_now = 0;
    proc_stat_enter(&s);
    EXPECT_EQ(s.start, 1);
}

TEST_F(ProcStat, CascadeAndShortWindow)
{
    for (int i = 1; i <= 10; ++i) {
        g_now = 1000 * i;
        proc_stat_record(&s, 2);
    }
    // The ten samples are spread by age: level 0 holds samples 9 and 10, level 1 holds 5 to 8 as
    // two pairs with sum 4 * 2 = 8, and level 2 holds 1 to 4 as one entry. Each level_time is the
    // clock of the oldest sample in its level.
    EXPECT_EQ(s.level_cnt[0], 2);
    EXPECT_EQ(s.level_time[0], 9000);
    EXPECT_EQ(s.level_cnt[1], 2);
    EXPECT_EQ(s.level_time[1], 5000);
    EXPECT_DOUBLE_EQ(s.level_sum[1], 8.0);
    EXPECT_EQ(s.level_cnt[2], 1);
    EXPECT_EQ(s.level_time[2], 1000);
    EXPECT_EQ(s.level_cnt[3], 0);
    EXPECT_FLOAT_EQ(s.cuf_avg, 2.0f);
    // One sample every 1000 clock units gives 1000 per second, so the clock counts microseconds.
    EXPECT_FLOAT_EQ(s.cuf_fps, 1000.0f);
    EXPECT_EQ(s.mid_fps, 0.0f); // refreshed only every 100 samples
}

TEST_F(ProcStat, MiddleAndLongWindowsRefresh)
{
    for (int i = 1; i <= 1000; ++i) {
        g_now = 1000 * i;
        proc_stat_record(&s, 3);
    }
    EXPECT_FLOAT_EQ(s.mid_avg, 3.0f);
    EXPECT_NEAR(s.mid_fps, 1000.0f, 0.01f);
    EXPECT_FLOAT_EQ(s.lng_avg, 3.0f);
    EXPECT_NEAR(s.lng_fps, 1000.0f, 0.01f);
}

TEST_F(ProcStat, HalvingPastAMillionSamples)
{
    // Presetting a million samples of 7 makes the next one trigger the halving: 1000001 / 2 is
    // 500000 in integers, while the sum 7000007 / 2 keeps its half as 3500003.5.
    s.cnt = 1000000;
    s.sum = 7.0 * 1000000;
    s.sum_sq = 49.0 * 1000000;
    s.log_hist[3] = 1000000;
    g_now = 100;
    proc_stat_record(&s, 7);
    EXPECT_EQ(s.cnt, 500000);
    EXPECT_EQ(s.ovl, 1);
    EXPECT_DOUBLE_EQ(s.sum, 3500003.5);
    EXPECT_EQ(s.log_hist[3], 500000);
}

// Constant samples must give a deviation of 0, never NaN, however the sums round (after a
// halving they may describe slightly different sample sets).
TEST_F(ProcStat, ConstantSamplesNeverGiveNaN)
{
    for (int32_t v : {1, 3, 1000003, 1999999, 12345677}) {
        s = proc_stat{};
        s.cnt = 1000000;
        // The extra 1 makes the squared mean exceed the mean square. For v = 1 that is about
        // 1.000002 against 1, a negative variance whose plain square root would be NaN.
        s.sum = static_cast<double>(v) * 1000000 + 1;
        // The cast makes the product a double; 12345677 squared does not fit in 32 bits.
        s.sum_sq = static_cast<double>(v) * v * 1000000;
        for (int i = 0; i < 20; ++i)
            proc_stat_record(&s, v);
        EXPECT_FALSE(std::isnan(s.sgm)) << v;
        EXPECT_GE(s.sgm, 0.0) << v;
    }
}

// The bin is the number of bits in the value, so 4 goes to bin 3. Zero and negative values share
// bin 0, and the last bin, 29, takes everything from 1 << 28 up.
TEST_F(ProcStat, LogarithmicBins)
{
    struct Case {
        int32_t value;
        int bin;
    } cases[] = {{0, 0}, {-5, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {1 << 27, 28}, {1 << 28, 29}, {0x7fffffff, 29}};
    for (const Case& c : cases) {
        proc_stat one{};
        proc_stat_record(&one, c.value);
        EXPECT_EQ(one.log_hist[c.bin], 1) << c.value;
    }
}

TEST_F(ProcStat, PrintShowsTheEmptyRecordsHistogramAsZero)
{
    // A duration of 4 prints as 0.0040 and lies in the bin below 8, shown as 0.0080. That bin
    // holds all samples, hence the share 1.0000; the idle record must show 0 although its count is
    // zero.
    duration(1000, 1004);
    proc_stat empty{};
    proc_stat* records[] = {&s, &empty};
    const char* names[] = {"busy", "idle"};
    const std::string out = stdoutOf([&] { proc_stat_print(records, names, 2); });
    EXPECT_TRUE(contains(out, "\n\tname\t:\tbusy\tidle")) << out;
    EXPECT_TRUE(contains(out, "\n\tcnt \t:\t1\t0")) << out;
    EXPECT_TRUE(contains(out, "\n\tmax \t:\t0.0040\t0")) << out;
    EXPECT_TRUE(contains(out, "proc_stat: default histgram")) << out;
    EXPECT_TRUE(contains(out, "\n      <\t0.0080\t:\t1.0000\t0\n")) << out;
}

// The decimals shrink as the value grows, so no text is longer than seven characters after its
// tab. 99.99996 rounds up to 100 and must then use the three-decimal form, while 123456.7 loses
// its fraction without rounding.
TEST_F(ProcStat, NumberForms)
{
    struct Case {
        double value;
        const char* text;
    } cases[] = {{-3, "\t0"},
                 {1e-16, "\t0"},
                 {5e-9, "\t<e-8"},
                 {5e-5, "\t<e-4"},
                 {1.5, "\t1.5000"},
                 {99.99996, "\t100.000"},
                 {999.9996, "\t1000.00"},
                 {12345.67, "\t12345.7"},
                 {123456.7, "\t123456"},
                 {2e7, "\t>1e+7"}};
    for (const Case& c : cases)
        EXPECT_EQ(stdoutOf([&] { proc_stat_print_float(c.value); }), c.text) << c.value;
}

TEST_F(ProcStat, MeanAndDeviationMatchNumpy)
{
    const char* dir = std::getenv("VEZ_NUMPY_FIXTURES");
    ASSERT_NE(dir, nullptr);
    std::ifstream in(std::string(dir) + "/proc_stat_moments.txt");
    ASSERT_TRUE(in);
    int sets = 0;
    int n = 0;
    // Each set is a count, that many integers, then the expected mean and deviation.
    while (in >> n) {
        proc_stat r{};
        for (int i = 0; i < n; ++i) {
            int32_t v = 0;
            in >> v;
            proc_stat_record(&r, v);
        }
        double mean = 0;
        double deviation = 0;
        in >> mean >> deviation;
        EXPECT_NEAR(r.avg, mean, mean * 1e-12) << n;
        EXPECT_NEAR(r.sgm, deviation, deviation * 1e-9) << n;
        ++sets;
    }
    // The loop ends quietly at the end of the file or at a bad token, so the number of sets is
    // checked too.
    EXPECT_EQ(sets, 3);
}

} // namespace
