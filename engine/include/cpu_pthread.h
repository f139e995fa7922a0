/* Tracked threads, locks, semaphores and condition variables: threads started with explicit
 * scheduling attributes and listed in a process-wide table; synchronisation records with a
 * validity magic, a creation name, counters and owner, listed in registries for the status
 * dump and the memory check. */
#ifndef CPU_PTHREAD_H
#define CPU_PTHREAD_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <time.h>

#include "proc_stat.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CPU_THREAD_MAGIC 0xc950725du
#define CPU_THREAD_DEAD_MAGIC 0x36af8da2u
#define CPU_THREAD_MAX 128
#define CPU_THREAD_UNTRACKED_BASE 1000000
#define CPU_THREAD_STACK_FRAMES 16
#define CPU_THREAD_MAX_ARGS 10
#define CPU_THREAD_MIN_STACK 0x200000
#define CPU_THREAD_REGISTRY 2048
#define CPU_THREAD_ERR_ARG 0x8002
#define CPU_THREAD_ERR_NAME 0x8001
/* Setting: when "1", a real-time spawn the system refuses for lack of privilege starts the
 * thread with the normal policy instead (containers, CI). */
#define CPU_THREAD_RT_FALLBACK_ENV "VEZ_RT_FALLBACK"

typedef struct cpu_thread_lock_rec {
    uint32_t magic;
    uint32_t user;
    int32_t index;
    int32_t owner; /* tracked index of the holder, -1 free */
    pthread_mutex_t mutex;
    uint64_t lock_cnt;
    uint64_t unlock_cnt;
    const char* sec_name;
    char name[64];
    char locked_at[64];
} cpu_thread_lock_rec;

typedef struct cpu_thread_sem_rec {
    uint32_t magic;
    char name[64];
    const char* sec_name;
    uint32_t user;
    int32_t index;
    uint64_t pend_cnt;
    uint64_t post_cnt;
    int32_t pending; /* tracked index of the waiter, -1 none */
    char pending_at[64];
    sem_t sem;
} cpu_thread_sem_rec;

typedef struct cpu_thread_cond_rec {
    uint32_t magic;
    char name[64];
    const char* sec_name;
    uint32_t user;
    int32_t index;
    uint64_t wait_cnt;
    uint64_t signal_cnt;
    pthread_cond_t cond;
} cpu_thread_cond_rec;

typedef void* (*cpu_thread_start_fn)(void*);

/* --- threads --- */
/* priority 0..199 (above 100: round-robin at priority - 100), stack at least 2 MiB, argc
 * 0..10 pointer-sized arguments. 0, 0x8002 or -1. */
int cpu_thread_pthreadSpawn(pthread_t* handle, int priority, int stack_size, cpu_thread_start_fn fn, int argc, ...);
int cpu_thread_setPthreadName(const char* name);
int cpu_thread_get_tid(void);
int cpu_thread_sleep(unsigned seconds, const char* file, int line);
int cpu_thread_usleep(unsigned microseconds, const char* file, int line);
int cpu_thread_enter_func(const char* file, const char* function, int line);
void cpu_thread_exit_func(int index);
void cpu_thread_mark_job(int32_t value);
int cpu_thread_set_thread_core_bind(int core);
int cpu_thread_set_process_core_bind(int core);
void cpu_thread_print(void);
void cpu_thread_print_self(void);

/* --- locks, semaphores, condition variables --- */
void cpu_thread_lock_init(cpu_thread_lock_rec* lock, const char* file, int line, uint32_t user);
int cpu_thread_lock(cpu_thread_lock_rec* lock, const char* file, int line);
int cpu_thread_unlock(cpu_thread_lock_rec* lock);
void cpu_thread_lock_set_sec_name(cpu_thread_lock_rec* lock, const char* name);
int cpu_thread_lock_deinit(cpu_thread_lock_rec* lock);

void cpu_thread_sem_init(cpu_thread_sem_rec* sem, const char* file, int line, uint32_t user);
int cpu_thread_sem_pend(cpu_thread_sem_rec* sem, const char* file, int line);
int cpu_thread_sem_time_pend(cpu_thread_sem_rec* sem, int timeout_ms, const char* file, int line);
int cpu_thread_sem_post(cpu_thread_sem_rec* sem);
void cpu_thread_sem_set_sec_name(cpu_thread_sem_rec* sem, const char* name);
int cpu_thread_sem_deinit(cpu_thread_sem_rec* sem);

void cpu_thread_cond_init(cpu_thread_cond_rec* cond, const char* file, int line, uint32_t user);
int cpu_thread_cond_wait(cpu_thread_cond_rec* cond, cpu_thread_lock_rec* lock, const char* file, int line);
int cpu_thread_cond_wait_time(cpu_thread_cond_rec* cond, cpu_thread_lock_rec* lock, const struct timespec* deadline,
                              const char* file, int line);
int cpu_thread_cond_signal(cpu_thread_cond_rec* cond);
void cpu_thread_cond_set_sec_name(cpu_thread_cond_rec* cond, const char* name);
int cpu_thread_cond_deinit(cpu_thread_cond_rec* cond);

int cpu_thread_check_no_lock_in_mem(const void* address, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
