// Hardware queue manager internals: instance set-up with one worker per hardware id, the
// worker loop (pull, check, time, run both callbacks), destruction, the status dump and the
// clock of enqueue and dequeue times.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "../cpu_pthread/thread_table.h"
#include "hwqm_records.h"
#include "print_mng.h"
#include "runtime_clock.h"

namespace {

constexpr int kWorkerPriority = 150; // round-robin, real-time priority 50
constexpr int kWorkerStack = 16384;  // raised to the 2 MiB minimum by the spawn
constexpr unsigned kIdleSleepUs = 100;

#define HWQM_PRINT(...) dsp_print(DSP_PRINT_ERR, "HWQM", __FILE__, __LINE__, __VA_ARGS__)

// Whether a recorded caller thread still exists. A handle of an ended thread cannot be probed
// safely (its descriptor may be gone, and glibc answers 0 for an ended thread), so tracked
// callers are judged by their thread record and others by their kernel task entry.
bool callerAlive(int32_t tid)
{
    if (tid >= CPU_THREAD_UNTRACKED_BASE) {
        char path[48];
        // A tid at or above the base carries a kernel task id: base + 1234 is looked up as
        // /proc/self/task/1234.
        std::snprintf(path, sizeof path, "/proc/self/task/%d", tid - CPU_THREAD_UNTRACKED_BASE);
        return access(path, F_OK) == 0;
    }
    // Smaller values index the thread table, so the bounds are tested before the record is read.
    return tid >= 0 && tid < g_thrd_cnt.load() && tid < CPU_THREAD_MAX && g_thrd[tid].alive != 0;
}

// The caller entry of a job's submitting thread on this worker, or null when 64 live callers
// are already recorded.
hwqm_alg* get_alg_index(hwqm_hw* hw, const hw_udata& job)
{
    // A known caller keeps its entry, a new one is appended while there is room, and after that
    // the entry of an ended thread is taken over. Entries are never removed, so the first alg_cnt
    // stay in use.
    for (int i = 0; i < hw->alg_cnt; ++i)
        if (pthread_equal(hw->alg[i].thread, job.thread))
            return &hw->alg[i];
    if (hw->alg_cnt < HWQM_MAX_ALG_CNT) {
        hwqm_alg* entry = &hw->alg[hw->alg_cnt++];
        entry->tid = job.tid;
        entry->thread = job.thread;
        return entry;
    }
    for (hwqm_alg& entry : hw->alg)
        if (!callerAlive(entry.tid)) {
            entry.tid = job.tid;
            entry.thread = job.thread;
            return &entry;
        }
    HWQM_PRINT("get_alg_index err\n");
    HWQM_PRINT("alg_cnt is %d ,HWQM_MAX_ALG_CNT is %d\n", hw->alg_cnt, HWQM_MAX_ALG_CNT);
    return nullptr;
}

void hwqm_priv_update_delay(hwqm_hw* hw, int32_t enqueued)
{
    const int32_t now = hwqm_get_time_us();
    hw->last_enqueue = enqueued;
    hw->last_dequeue = now;
    // An enqueue time of 0 counts as not recorded. The clock is a signed 32-bit word, so a job
    // queued just before it passes 2^31 microseconds is dequeued at a negative time. Such a job
    // leaves the delay figures as they were and only prints the message.
    if (now >= enqueued && enqueued != 0) {
        const int32_t delay = now - enqueued;
        hw->cur_delay = delay;
        if (delay > hw->max_delay)
            hw->max_delay = delay;
        // Zero stands for no minimum yet, so the first delay is taken whatever its size.
        if (hw->min_delay == 0 || delay < hw->min_delay)
            hw->min_delay = delay;
        // A running average in which the newest delay weighs half. Delays of 100, 300 and 100 give
        // 100, 200 and 150.
        hw->avg_delay = hw->avg_delay == 0 ? delay : (delay + hw->avg_delay) >> 1;
    } else {
        HWQM_PRINT("hwqm_priv_update_delay() err !!\n");
    }
}

void* hwqm_priv_thrd_func(void* arg)
{
    auto* hw = static_cast<hwqm_hw*>(arg);
    cpu_thread_setPthreadName(hw->name);
    // The stop flag is read only between jobs: a job in hand is finished, but jobs still queued
    // are not drained by this worker. The workers of an instance share one queue, so a job goes to
    // whichever of them pulls it first.
    while (hw->stop == 0) {
        hw_udata job{};
        if (pq_get(hw->queue, &job) != 0) {
            // Without a job the worker polls, so an idle worker may notice a new job about 100
            // microseconds late or more.
            cpu_thread_usleep(kIdleSleepUs, __FILE__, __LINE__);
            continue;
        }
        // hwqm_send_data refuses jobs with a null pointer in these three fields. A record that
        // still arrives with one is dropped without a completion call.
        if (job.udata == nullptr) {
            HWQM_PRINT("NULL == hw_udata.udata HW_ID %d pri %d\n", hw->hw_id, job.pri);
            cpu_thread_usleep(kIdleSleepUs, __FILE__, __LINE__);
            continue;
        }
        if (job.cb_fxn == nullptr) {
            HWQM_PRINT("NULL == hw_udata.cb_fxn HW_ID %d \n", hw->hw_id);
            cpu_thread_usleep(kIdleSleepUs, __FILE__, __LINE__);
            continue;
        }
        if (job.proc_fxn == nullptr) {
            HWQM_PRINT("NULL == hw_udata.proc_fxn HW_ID %d \n", hw->hw_id);
            cpu_thread_usleep(kIdleSleepUs, __FILE__, __LINE__);
            continue;
        }
        // A job without a caller entry still runs (its submitter waits for the completion),
        // only without per-caller figures.
        hwqm_alg* caller = get_alg_index(hw, job);
        // Taken before the job body runs, so the delay covers the wait in the queue and not the
        // processing.
        hwqm_priv_update_delay(hw, job.enqueue_us);

        // The statistics enclose proc_fxn alone; the completion callback is left out of both the
        // worker's total and the caller's figures.
        proc_stat_enter(&hw->total);
        if (caller != nullptr)
            proc_stat_enter(&caller->stat);
        int frame = cpu_thread_enter_func(__FILE__, "hwqm_priv_thrd_func", __LINE__);
        // The hardware id becomes the hwUnit argument of NT_CNN_Proc_Scheduler, which accepts only
        // 0 and otherwise stores an error in the job.
        job.proc_fxn(hw->user, static_cast<uint32_t>(hw->hw_id), job.udata);
        cpu_thread_exit_func(frame);
        if (caller != nullptr)
            proc_stat_exit(&caller->stat);
        proc_stat_exit(&hw->total);

        frame = cpu_thread_enter_func(__FILE__, "hwqm_priv_thrd_func", __LINE__);
        // This must be the last use of the job's data. In runQueuedHwJob both the job and the
        // semaphore live on the submitter's stack, and the submitter may return as soon as the
        // post wakes it.
        job.cb_fxn(job.cb_arg);
        cpu_thread_exit_func(frame);
        cpu_thread_mark_job(2);
    }
    // Nothing in the worker record may be touched after this post, because stopWorkers then
    // releases the semaphore and the instance memory can follow.
    cpu_thread_sem_post(&hw->exit_sem);
    return nullptr;
}

// Stops the started workers in index order (each finishes its job in hand) and releases
// their exit semaphores.
void stopWorkers(hwqm_inst* inst)
{
    for (int i = 0; i < inst->hw_cnt; ++i) {
        hwqm_hw& hw = inst->hw[i];
        // A semaphore without the magic word was not set up, which happens for the workers after a
        // failed spawn and for those already stopped.
        if (hw.exit_sem.magic != CPU_THREAD_MAGIC)
            continue;
        hw.stop = 1;
        // The worker whose spawn failed has a semaphore but no thread to post it, so waiting for
        // it would never end.
        if (hw.started)
            cpu_thread_sem_pend(&hw.exit_sem, __FILE__, __LINE__);
        cpu_thread_sem_deinit(&hw.exit_sem);
        hw.started = 0;
    }
}

} // namespace

extern "C" int32_t hwqm_get_time_us(void)
{
    // Keeps the low 32 bits of the clock, which repeat about every 71.6 minutes, so only
    // differences between nearby times mean anything.
    return static_cast<int32_t>(static_cast<uint32_t>(runtime_clock_us()));
}

extern "C" int hwqm_priv_init(hwqm_inst* inst)
{
    // Set up before anything can fail; hwqm_create checks the lock's magic word to decide whether
    // to release it.
    cpu_thread_lock_init(&inst->lock, __FILE__, __LINE__, 0);
    inst->queue = pq_create(inst->depth, sizeof(hw_udata));
    if (inst->queue == nullptr) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    pq_set_name(inst->queue, __FILE__, __LINE__);
    for (int i = 0; i < inst->hw_cnt; ++i) {
        hwqm_hw& hw = inst->hw[i];
        // The worker's fields are filled in before the spawn, since the new thread may read its
        // name, stop flag and queue at once.
        hw.stop = 0;
        cpu_thread_sem_init(&hw.exit_sem, __FILE__, __LINE__, 0);
        hw.hw_id = inst->hw_ids[i];
        hw.queue = inst->queue;
        hw.user = inst->user;
        char name[64]; // cut to the record's 31 characters
        std::snprintf(name, sizeof name, "%s_th%d", inst->name, hw.hw_id);
        // An instance name of 27 characters still leaves room for a suffix such as _th0. With a
        // longer one the end of the suffix is cut, and the names of several workers can become
        // equal.
        std::snprintf(hw.name, sizeof hw.name, "%.31s", name);
        // A worker that cannot start fails the creation: the started ones are stopped and
        // nothing is left behind.
        if (cpu_thread_pthreadSpawn(&hw.thread, kWorkerPriority, kWorkerStack, hwqm_priv_thrd_func, 1, &hw) != 0) {
            HWQM_ASSERT_FAILED();
            stopWorkers(inst);
            pq_destroy(inst->queue);
            inst->queue = nullptr;
            return -1;
        }
        hw.started = 1;
    }
    return 0;
}

extern "C" int hwqm_priv_send_data(hwqm_inst* inst, const hw_udata* record)
{
    // After a failure no callback will run for this job, so the submitter must not wait for one;
    // runQueuedHwJob returns the error instead.
    if (inst == nullptr || record == nullptr || pq_put(inst->queue, record->pri, sizeof(hw_udata), record) != 0) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    return 0;
}

extern "C" int hwqm_priv_destroy(hwqm_inst* inst)
{
    if (inst == nullptr) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    cpu_thread_lock(&inst->lock, __FILE__, __LINE__);
    // The workers have to be gone before the queue is destroyed, because they pull from it until
    // they see the stop flag. This call blocks for as long as their current jobs take.
    stopWorkers(inst);
    int r = 0;
    if (inst->queue != nullptr && pq_destroy(inst->queue) != 0)
        r = -1;
    inst->queue = nullptr;
    cpu_thread_unlock(&inst->lock);
    cpu_thread_lock_deinit(&inst->lock);
    return r;
}

extern "C" void hwqm_priv_print_float(double x)
{
    // The limits lie where rounding would add a digit, which keeps columns narrow: 99.99994 prints
    // as 99.9999, while 99.99995 moves on to three decimals. Negative values print as 0.
    if (x < 1e-15)
        dprint("0");
    else if (x < 1e-8)
        dprint("<e-8");
    else if (x < 1e-7)
        dprint("<e-7");
    else if (x < 1e-6)
        dprint("<e-6");
    else if (x < 1e-5)
        dprint("<e-5");
    else if (x < 1e-4)
        dprint("<e-4");
    else if (x < 99.99995)
        dprint("%3.4f", x);
    else if (x < 999.9995)
        dprint("%4.3f", x);
    else if (x < 9999.995)
        dprint("%5.2f", x);
    else if (x < 99999.95)
        dprint("%6.1f", x);
    else if (x < 1e7)
        dprint("%d", static_cast<int>(x));
    else
        dprint(">1e+7");
}

extern "C" void hwqm_priv_print_line(int n)
{
    char dashes[101];
    std::memset(dashes, '-', 100);
    dashes[100] = '\0';
    // A line of 138 goes out as 100 dashes and then 38. A length of zero or less prints just the
    // newline.
    for (; n > 100; n -= 100)
        dprint("%s", dashes); // dprint takes at most 126 characters a call
    if (n > 0)
        dprint("%.*s", n, dashes);
    dprint("\n");
}

namespace {
// This worker's entry for a column's caller, or null.
const proc_stat* cellOf(const hwqm_hw& hw, int32_t tid)
{
    // The search goes by tid because each worker lists callers in the order it met them, so the
    // same index can mean different callers on two workers.
    for (int i = 0; i < hw.alg_cnt; ++i)
        if (hw.alg[i].tid == tid)
            return &hw.alg[i].stat;
    return nullptr;
}

double busyFraction(const proc_stat& s)
{
    return static_cast<double>(s.mid_fps * s.mid_avg / 1000 / 1000);
}
} // namespace

extern "C" int hwqm_priv_print_stat(hwqm_inst* inst)
{
    if (inst == nullptr)
        return -1;
    int ready = 0;
    int free = 0;
    if (pq_get_ready_cnt(inst->queue, &ready) != 0 || pq_get_free_cnt(inst->queue, &free) != 0) {
        HWQM_ASSERT_FAILED();
        return -1;
    }
    const hwqm_hw* ref = nullptr;
    // The worker with the most callers supplies the columns of the utilization table, and the
    // first one wins a tie. A caller it has not met gets no column, but its jobs still count in
    // the HwTotal of the workers that ran them.
    for (int i = 0; i < inst->hw_cnt; ++i)
        if (inst->hw[i].alg_cnt > 0 && (ref == nullptr || inst->hw[i].alg_cnt > ref->alg_cnt))
            ref = &inst->hw[i];
    // No worker has recorded a caller yet, so there are no columns to print. This counts as
    // success.
    if (ref == nullptr) {
        dprint("no user tid find !!\n");
        dprint("HWQM : %d NAME : %s  HARDWARE CNT : %d PRINT END\n", inst->index, inst->name, inst->hw_cnt);
        return 0;
    }
    dprint("HWQM : %d NAME : %s  HARDWARE CNT : %d START PRINT\n", inst->index, inst->name, inst->hw_cnt);
    dprint("\n");
    dprint("\n");
    dprint("Priority Queuing Info\n");
    hwqm_priv_print_line(62);
    dprint("Name\t\t\tLen\tSize\tReadyCnt\tFreeCnt \n");
    hwqm_priv_print_line(62);
    dprint("%s\t", inst->queue_title);
    dprint("%d\t", inst->depth);
    dprint("%d\t", static_cast<int>(sizeof(hw_udata)));
    dprint("%d\t", ready);
    dprint("\t%d\n", free);
    hwqm_priv_print_line(62);

    dprint("\n");
    dprint("\n");
    dprint("Udata Delay Info\n");
    hwqm_priv_print_line(138);
    dprint("HwId\t| HwName");
    dprint("\t\t| Tid");
    dprint("\t\t| Name\t\t\t\t| MaxDelay\t| MinDelay\t| AvrDelay\t| CurDelay\n");
    hwqm_priv_print_line(138);
    for (int i = 0; i < inst->hw_cnt; ++i) {
        const hwqm_hw& hw = inst->hw[i];
        dprint("%d\t", hw.hw_id);
        dprint("| %s\t", inst->name);
        // This is the worker's own thread handle cut to an unsigned int, unlike the tids heading
        // the utilization table, which belong to the callers.
        dprint("| %u\t", static_cast<unsigned>(hw.thread));
        dprint("| %s\t", hw.name);
        dprint("| %d\t", hw.max_delay);
        dprint("\t| %d\t", hw.min_delay);
        dprint("\t| %d\t", hw.avg_delay);
        dprint("\t| %d\t\n", hw.cur_delay);
    }
    hwqm_priv_print_line(138);

    dprint("\n");
    dprint("\n");
    dprint("Capacity Utilization Info(HwId - Tid... - HwTotal)\n");
    // The width follows the number of caller columns: three callers give 17 * 3 + 25 = 76 dashes.
    const int dashes = 17 * ref->alg_cnt + 25;
    hwqm_priv_print_line(dashes);
    dprint("HwId");
    for (int c = 0; c < ref->alg_cnt; ++c)
        dprint("\t| %2d\t", ref->alg[c].tid);
    dprint("\t| HwTotal");
    dprint("\n");
    hwqm_priv_print_line(dashes);

    // Stands in for a caller that has no entry on the worker being printed, so its cells show
    // zeros and the columns stay aligned.
    static const proc_stat kEmpty{};
    for (int i = 0; i < inst->hw_cnt; ++i) {
        const hwqm_hw& hw = inst->hw[i];
        auto cell = [&](int c) -> const proc_stat& {
            const proc_stat* s = cellOf(hw, ref->alg[c].tid);
            return s != nullptr ? *s : kEmpty;
        };
        // One printed row: the text before it, the title repeated in each cell, and the function
        // that takes the figure from a statistic. A null lead marks the row that starts with the
        // hardware id.
        struct FloatRow {
            const char* lead;
            const char* title;
            double (*value)(const proc_stat&);
        };
        // The array order is the print order. The first lead has no newline because the dashed
        // line above has already ended its own.
        const FloatRow rows[] = {
            {"\t", "| Thr :", busyFraction},
            {"\n\t", "| Max :", [](const proc_stat& s) { return s.max / 1000.0; }},
            {nullptr, "| Min :", [](const proc_stat& s) { return s.min / 1000.0; }},
            {"\n\t", "| Fps :", [](const proc_stat& s) { return static_cast<double>(s.mid_fps); }},
        };
        for (const FloatRow& row : rows) {
            if (row.lead != nullptr)
                dprint("%s", row.lead);
            else
                dprint("\n%d\t", hw.hw_id);
            for (int c = 0; c < ref->alg_cnt; ++c) {
                dprint("%s", row.title);
                hwqm_priv_print_float(row.value(cell(c)));
                dprint("\t");
            }
            // The worker's total closes the row and covers its jobs from callers without a column
            // too.
            dprint("%s", row.title);
            hwqm_priv_print_float(row.value(hw.total));
        }
        // Counts are integers, so this row is printed apart from the table of floating-point rows.
        dprint("\n\t");
        for (int c = 0; c < ref->alg_cnt; ++c)
            dprint("| Cnt :%d\t", cell(c).cnt);
        dprint("| Cnt :%d", hw.total.cnt);
        dprint("\n");
        hwqm_priv_print_line(dashes);
    }
    dprint("HWQM : %d NAME : %s  HARDWARE CNT : %d PRINT END\n", inst->index, inst->name, inst->hw_cnt);
    return 0;
}
