// The records of a hardware queue manager instance and its workers, shared by the interface and
// the internal steps.
#pragma once

#include <cstdint>

#include "cpu_pthread.h"
#include "hwqm_mng.h"
#include "pq_mng.h"
#include "proc_stat.h"

struct hwqm_alg {
    int32_t tid;
    pthread_t thread;
    proc_stat stat;
};

struct hwqm_hw {
    pthread_t thread;
    cpu_thread_sem_rec exit_sem;
    volatile int32_t stop;
    int32_t hw_id;
    char name[32];
    pq_header* queue;
    uint32_t user;
    proc_stat total;
    int32_t alg_cnt;
    hwqm_alg alg[HWQM_MAX_ALG_CNT];
    int32_t last_enqueue;
    int32_t last_dequeue;
    int32_t cur_delay;
    int32_t max_delay;
    int32_t min_delay;
    int32_t avg_delay;
    // Not part of the shown record: set once the worker thread was started.
    int32_t started;
};

struct hwqm_inst {
    uint32_t magic;
    cpu_thread_lock_rec lock;
    uint32_t size;
    char name[32];
    int32_t index;
    int32_t depth;
    pq_header* queue;
    char queue_title[64];
    int32_t hw_cnt;
    int32_t hw_ids[HWQM_MAX_HW];
    uint32_t user;
    hwqm_hw hw[HWQM_MAX_HW];
};

#define HWQM_ASSERT_FAILED() dsp_print(DSP_PRINT_ERR, "HWQM", __FILE__, __LINE__, "HWQM_ASSERT_RET FAILED!\n")
