// Processing-time statistics: sample insertion with the cascade of growing sample groups that
// gives sliding-window means and rates, histograms, and the side-by-side print.
#include <cmath>
#include <cstdint>

#include "print_mng.h"
#include "proc_stat.h"
#include "runtime_clock.h"

namespace {

// Turns durations in microseconds into running totals, histograms and three sliding windows, and
// prints several records side by side. A sample comes from an enter and exit pair or straight from
// proc_stat_record; both raise the count first and then go through addSample, which updates every
// figure. The windows read a cascade of sample groups that covers a long past in a few levels, at
// the price of coarser steps further back. The functions take no lock, so calls on one record must
// not overlap.
#define PROC_STAT_CHECK_HDL(stat)                                                                                      \
    if ((stat) == nullptr) {                                                                                           \
        dsp_print(DSP_PRINT_ERR, "PROC_STAT", __FILE__, __LINE__, "PROC_STAT_CEHCK_HDL!\n");                           \
        return;                                                                                                        \
    }

// At level k a group stands for 2^k samples; a full level (2 groups) moves up whole.
void cascadeInsert(proc_stat* s, int level, int64_t time, double sum)
{
    if (s->level_cnt[level] == 0) {
        s->level_cnt[level] = 1;
        s->level_time[level] = time;
        s->level_sum[level] = sum;
    } else if (s->level_cnt[level] == 1) {
        // The level keeps the time of its older group, which window needs as the start of its
        // span.
        s->level_sum[level] += sum;
        s->level_cnt[level] = 2;
    } else {
        // With durations 10, 20 and 30, the third sample moves the pair (sum 30, time of the
        // first) to level 1 and stays alone at level 0. After seven samples level 0 holds the 7th,
        // level 1 the 5th and 6th, and level 2 the first four. At the last level there is nowhere
        // to move to, and the oldest groups are dropped.
        if (level < PROC_STAT_LEVELS - 1)
            cascadeInsert(s, level + 1, s->level_time[level], s->level_sum[level]);
        s->level_cnt[level] = 1;
        s->level_time[level] = time;
        s->level_sum[level] = sum;
    }
}

// Walks from the newest level to older ones until at least threshold samples are covered, or all
// there are. Whole levels are taken, so the window may be longer than asked.
void window(const proc_stat* s, int64_t threshold, float* mean, float* rate)
{
    int64_t covered = 0;
    double total = 0;
    int64_t oldest = 0;
    for (int k = 0; k < PROC_STAT_LEVELS && s->level_cnt[k] != 0; ++k) {
        covered += static_cast<int64_t>(s->level_cnt[k]) << k;
        total += s->level_sum[k];
        oldest = s->level_time[k];
        if (covered >= threshold)
            break;
    }
    // Level 0 is left out because its time closes the span: the samples counted are those that
    // started from oldest up to that time. Seven samples started 10000 us apart cover 7, count 6
    // and span 60000 us, which gives 100 per second.
    const int64_t samples = covered - s->level_cnt[0];
    const double duration = total - s->level_sum[0];
    if (samples <= 0) {
        *mean = 0;
        *rate = 0;
        return;
    }
    *mean = static_cast<float>(duration) / static_cast<float>(samples);
    const float span = static_cast<float>(s->level_time[0] - oldest);
    *rate = span != 0 ? static_cast<float>(samples) / span * 1000000.0f : 0.0f;
}

// Bin 0 takes zero and negative values, and bin b the values from 2^(b-1) to 2^b - 1: 1 goes to
// bin 1, 5 to bin 3. The last bin also takes everything larger.
int logBin(int32_t x)
{
    if (x <= 0)
        return 0;
    int bin = 1;
    for (uint32_t v = static_cast<uint32_t>(x); v > 1; v >>= 1)
        ++bin;
    return bin > PROC_STAT_LOG_BINS - 1 ? PROC_STAT_LOG_BINS - 1 : bin;
}

// Adds one sample to a record whose count was just increased.
void addSample(proc_stat* s, int32_t x)
{
    // The start time, not the end, is what the cascade stores, so rates are measured from start to
    // start.
    cascadeInsert(s, 0, s->start, x);
    const double v = x;
    s->sum += v;
    s->sum_sq += v * v;
    s->avg = s->sum / s->cnt;
    // After a halving the two sums no longer describe the same samples exactly; a variance
    // that rounds below zero is zero.
    const double variance = s->sum_sq / s->cnt - s->avg * s->avg;
    s->sgm = std::sqrt(variance > 0 ? variance : 0.0);
    if (x > s->max)
        s->max = x;
    // min holds the smallest duration + 1, saturated for the largest duration.
    const int32_t shifted = x == INT32_MAX ? INT32_MAX : x + 1;
    // Zero means that no minimum has been stored yet, which is why the value is kept one higher.
    if (s->min == 0 || s->min > shifted)
        s->min = shifted;
    // A step of 0 or less switches this histogram off. With base 100 and step 10, 125 falls into
    // bin 2; values beyond either end are counted in the outermost bins.
    if (s->lin_step > 0) {
        int bin = (x - s->lin_base) / s->lin_step;
        bin = bin < 0 ? 0 : (bin > PROC_STAT_LIN_BINS - 1 ? PROC_STAT_LIN_BINS - 1 : bin);
        ++s->lin_hist[bin];
    }
    ++s->log_hist[logBin(x)];
    // Count, sums and both histograms are halved together, so averages and shares stay about the
    // same while later samples weigh more than the halved ones. ovl counts the halvings, and the
    // cascade is not touched.
    if (s->cnt > PROC_STAT_MAX_CNT) {
        s->cnt >>= 1;
        s->sum /= 2;
        s->sum_sq /= 2;
        for (int32_t& c : s->log_hist)
            c /= 2;
        for (int32_t& c : s->lin_hist)
            c /= 2;
        ++s->ovl;
    }
    // Longer windows are refreshed more rarely: every 10, 100 and 1000 counts. In between, the
    // stored means and rates keep their last values.
    if (s->cnt % 10 == 0)
        window(s, 20, &s->cuf_avg, &s->cuf_fps);
    if (s->cnt % 100 == 0)
        window(s, 1000, &s->mid_avg, &s->mid_fps);
    if (s->cnt % 1000 == 0)
        window(s, 100000, &s->lng_avg, &s->lng_fps);
}

// A start of 0 means not started to proc_stat_exit, so a clock reading of 0 is moved to 1.
int64_t nowNonZero()
{
    const int64_t now = proc_stat_get_time();
    return now == 0 ? 1 : now;
}

} // namespace

extern "C" int64_t proc_stat_get_time(void)
{
    return runtime_clock_us();
}

extern "C" void proc_stat_enter(proc_stat* stat)
{
    PROC_STAT_CHECK_HDL(stat);
    stat->start = nowNonZero();
}

extern "C" void proc_stat_exit(proc_stat* stat)
{
    PROC_STAT_CHECK_HDL(stat);
    const int64_t now = proc_stat_get_time();
    stat->end = now;
    // Without a start, or with a clock reading before it, the call is only reported: end is
    // already set, but no sample is counted.
    if (stat->start == 0 || now < stat->start) {
        dsp_print(DSP_PRINT_ERR, "PROC_STAT", __FILE__, __LINE__, "extar proc_stat_exit() call!\n");
        return;
    }
    ++stat->cnt;
    addSample(stat, static_cast<int32_t>(now - stat->start));
}

extern "C" void proc_stat_record(proc_stat* stat, int32_t value)
{
    PROC_STAT_CHECK_HDL(stat);
    // The value is taken as the duration, and the current time serves as the start, so the rates
    // tell how often this function is called.
    stat->start = stat->end = nowNonZero();
    ++stat->cnt;
    addSample(stat, value);
}

extern "C" void proc_stat_set_start(proc_stat* stat, int64_t start)
{
    PROC_STAT_CHECK_HDL(stat);
    // The value has to come from the same clock as proc_stat_get_time, because proc_stat_exit
    // subtracts it from that reading.
    stat->start = start;
}

extern "C" void proc_stat_fps_init(proc_stat* stat)
{
    PROC_STAT_CHECK_HDL(stat);
    // Clears only the short window's rate; the next refresh in addSample fills it again from the
    // cascade, which is kept.
    stat->cuf_fps = 0;
}

extern "C" void proc_stat_print_float(double x)
{
    // Negative values print as 0 too. The upper bounds sit where rounding would add a digit:
    // 99.99995 would print as 100.0000 with four decimals, so it goes to the next format and the
    // text stays within 7 characters, one tab column.
    if (x < 1e-15)
        dprint("\t0");
    else if (x < 1e-8)
        dprint("\t<e-8");
    else if (x < 1e-7)
        dprint("\t<e-7");
    else if (x < 1e-6)
        dprint("\t<e-6");
    else if (x < 1e-5)
        dprint("\t<e-5");
    else if (x < 1e-4)
        dprint("\t<e-4");
    else if (x < 99.99995)
        dprint("\t%3.4f", x);
    else if (x < 999.9995)
        dprint("\t%4.3f", x);
    else if (x < 9999.995)
        dprint("\t%5.2f", x);
    else if (x < 99999.95)
        dprint("\t%6.1f", x);
    else if (x < 1e7)
        dprint("\t%d", static_cast<int>(x));
    else
        dprint("\t>1e+7");
}

extern "C" void proc_stat_print(proc_stat** records, const char** names, int n)
{
    dprint("    proc_stat: norm statistics\n    ------------------");
    for (int i = 0; i < n; ++i)
        dprint("--------");
    // With either array missing, only the row titles are printed. A single name may be null, but
    // each record pointer must be valid.
    if (records == nullptr || names == nullptr)
        n = 0;
    dprint("\n\tname\t:");
    for (int i = 0; i < n; ++i)
        dprint("\t%s", names[i] != nullptr ? names[i] : "");
    dprint("\n\tcnt \t:");
    for (int i = 0; i < n; ++i)
        dprint("\t%d", records[i]->cnt);
    dprint("\n\tovl \t:");
    for (int i = 0; i < n; ++i)
        dprint("\t%d", records[i]->ovl);
    struct Row {
        const char* title;
        double (*value)(const proc_stat&);
    };
    // Dividing by 1000 turns microseconds into milliseconds. The thr rows multiply rate and mean
    // into the share of time spent: 100 per second at 5000 us gives 0.5.
    static const Row rows[] = {
        {"\n\tmin \t:", [](const proc_stat& s) { return s.min / 1000.0; }},
        {"\n\tmax \t:", [](const proc_stat& s) { return s.max / 1000.0; }},
        {"\n\tavg \t:", [](const proc_stat& s) { return s.avg / 1000.0; }},
        {"\n\tsgm \t:", [](const proc_stat& s) { return s.sgm / 1000.0; }},
        {"\n\tcuf avg\t:", [](const proc_stat& s) { return s.cuf_avg / 1000.0; }},
        {"\n\tcuf fps\t:", [](const proc_stat& s) { return static_cast<double>(s.cuf_fps); }},
        {"\n\tcuf thr\t:", [](const proc_stat& s) { return s.cuf_fps * s.cuf_avg / 1000.0 / 1000.0; }},
        {"\n\tmid avg\t:", [](const proc_stat& s) { return s.mid_avg / 1000.0; }},
        {"\n\tmid fps\t:", [](const proc_stat& s) { return static_cast<double>(s.mid_fps); }},
        {"\n\tmid thr\t:", [](const proc_stat& s) { return s.mid_fps * s.mid_avg / 1000.0 / 1000.0; }},
        {"\n\tlng avg\t:", [](const proc_stat& s) { return s.lng_avg / 1000.0; }},
        {"\n\tlng fps\t:", [](const proc_stat& s) { return static_cast<double>(s.lng_fps); }},
        {"\n\tlng thr\t:", [](const proc_stat& s) { return s.lng_fps * s.lng_avg / 1000.0 / 1000.0; }},
    };
    for (const Row& row : rows) {
        dprint("%s", row.title);
        for (int i = 0; i < n; ++i)
            proc_stat_print_float(row.value(*records[i]));
    }
    dprint("\n");

    // Finds the range of bins used by at least one record, so that the columns share the same
    // rows. If no bin is filled, the histogram is left out.
    int lowest = -1;
    int highest = -1;
    for (int b = 0; b < PROC_STAT_LOG_BINS; ++b)
        for (int i = 0; i < n; ++i)
            if (records[i]->log_hist[b] != 0) {
                if (lowest < 0)
                    lowest = b;
                highest = b;
            }
    if (lowest < 0)
        return;
    dprint("    proc_stat: default histgram\n    ------------------");
    for (int i = 0; i < n; ++i)
        dprint("--------");
    dprint("\n\tname\t:");
    for (int i = 0; i < n; ++i)
        dprint("\t%s", names[i] != nullptr ? names[i] : "");
    for (int b = lowest; b <= highest; ++b) {
        dprint("\n      <");
        // The row label is the bin's upper edge in milliseconds: bin 3 holds 4 to 7 us and is
        // labelled 0.0080.
        proc_stat_print_float(std::ldexp(1.0, b) / 1000.0);
        dprint("\t:");
        for (int i = 0; i < n; ++i) {
            // A record without samples prints 0 instead of dividing by its zero count.
            if (records[i]->cnt == 0)
                dprint("\t0");
            else
                proc_stat_print_float(static_cast<double>(records[i]->log_hist[b]) / records[i]->cnt);
        }
    }
    dprint("\n");
}
