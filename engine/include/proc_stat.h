/* Processing-time statistics: durations between enter and exit marks (or recorded values)
 * with totals, extremes, mean, deviation, histograms and sliding-window rates, in constant
 * memory per record. */
#ifndef PROC_STAT_H
#define PROC_STAT_H

#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PROC_STAT_LEVELS 16
#define PROC_STAT_LOG_BINS 30
#define PROC_STAT_LIN_BINS 50
#define PROC_STAT_MAX_CNT 1000000

/* Caller-owned, zero-filled before first use. */
typedef struct proc_stat {
    int64_t start;
    int64_t end;
    double sum;
    double sum_sq;
    int32_t max;
    int32_t min; /* smallest duration + 1; 0 = no sample */
    int32_t cnt;
    int32_t ovl;
    double avg;
    double sgm;
    float cuf_fps, mid_fps, lng_fps;
    float cuf_avg, mid_avg, lng_avg;
    uint8_t level_cnt[PROC_STAT_LEVELS];
    int64_t level_time[PROC_STAT_LEVELS];
    double level_sum[PROC_STAT_LEVELS];
    int32_t log_hist[PROC_STAT_LOG_BINS];
    int32_t lin_hist[PROC_STAT_LIN_BINS];
    int32_t lin_base;
    int32_t lin_step; /* 0 = linear histogram off */
} proc_stat;

void proc_stat_enter(proc_stat* stat);
void proc_stat_exit(proc_stat* stat);
void proc_stat_record(proc_stat* stat, int32_t value);
void proc_stat_set_start(proc_stat* stat, int64_t start);
void proc_stat_fps_init(proc_stat* stat);
/* Monotonic microseconds (the runtime clock). */
int64_t proc_stat_get_time(void);
void proc_stat_print(proc_stat** records, const char** names, int n);
void proc_stat_print_float(double value);

#ifdef __cplusplus
}
#endif

#endif
