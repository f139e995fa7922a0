// The table of tracked threads, shared by the thread services and the tracked
// synchronisation objects (which mark in it what a thread waits on).
#pragma once

#include <atomic>
#include <cstdint>

#include "cpu_pthread.h"

struct thrd_frame {
    char file[16];
    char func[48];
    int line;
};

struct thrd_info {
    int used;
    int alive;
    int kernel_id;
    pthread_t handle;
    uint64_t get_tid_cnt;
    cpu_thread_cond_rec* cond;
    int wait_cond;
    cpu_thread_sem_rec* sem;
    int wait_sem;
    cpu_thread_lock_rec* lock;
    int wait_lock;
    int64_t sleep_us;
    int sleeping;
    int sleep_line;
    char sleep_file[16];
    char name[16];
    struct {
        thrd_frame frame[CPU_THREAD_STACK_FRAMES];
        int cnt;
    } stack;
    thrd_frame last;
    proc_stat job;
};

extern thrd_info g_thrd[CPU_THREAD_MAX];
extern std::atomic<int> g_thrd_cnt;

// The caller's record, or null for an untracked caller.
thrd_info* cpu_thread_self_record();

#define CPU_PTHREAD_ASSERT(code)                                                                                       \
    dsp_print(DSP_PRINT_ERR, "CPU_PTHREAD", __func__, __LINE__, "CPU_PTHREAD_ASSERT_RET FAILED! ret err code=0x%x\n",  \
              static_cast<unsigned>(code))
