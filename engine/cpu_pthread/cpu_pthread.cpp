// Tracked threads: spawn with explicit scheduling attributes, the thread table with names,
// sleeps, a small call stack and job rates, core binding and the thread section of the dump.
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "../print_mng/base_name.h"
#include "plt_cpu.h"
#include "print_mng.h"
#include "thread_table.h"

// The table index is the thread's id in this module. Slots are handed out in rising order and not
// reused when a thread ends, so once CPU_THREAD_MAX threads have been registered, later ones run
// untracked until the table is reset.
thrd_info g_thrd[CPU_THREAD_MAX];
std::atomic<int> g_thrd_cnt{0};

void cpu_thread_print_sync_sections(); // cpu_pthread_sync.cpp

namespace {

#define TRACE(level, ...) dsp_print(level, "CPU_PTHREAD", __func__, __LINE__, __VA_ARGS__)

// Spawns registering their thread; a new thread names itself only once none is in progress.
std::atomic<int> g_spawning{0};
// Registration of a spawned thread: concurrent spawns never take the same record.
std::mutex g_register;

const char kNoArgument[] = "ipcamare";

// Start record of a spawned thread: the start function and its argument words (the words
// beyond the given arguments are 0).
struct FUNC_WRAPPER2 {
    cpu_thread_start_fn fn;
    void* args[CPU_THREAD_MAX_ARGS];
    int argc;
    std::atomic<int> registered; // set by the spawner once the thread's record is written
};

using start10 = void* (*)(void*, void*, void*, void*, void*, void*, void*, void*, void*, void*);

// Runs the start function, then marks the thread's record as ended (the status dump then
// never has to probe a thread that may be gone).
void* trampoline(void* raw)
{
    auto* start = static_cast<FUNC_WRAPPER2*>(raw);
    // The thread starts its work only once its spawner has registered it, so that its first
    // index lookup already finds it.
    while (start->registered.load() == 0)
        usleep(100);
    // Everything needed is copied to the stack before the delete. The wait above ensures that the
    // spawner has made its last write to the start record by then.
    const cpu_thread_start_fn fn = start->fn;
    void* args[CPU_THREAD_MAX_ARGS];
    std::memcpy(args, start->args, sizeof args);
    const int argc = start->argc;
    delete start;
    struct {
        cpu_thread_start_fn fn;
        void** args;
        int argc;
    } w{fn, args, argc};
    void* result = nullptr;
    // Up to one argument the function is called with its declared type. From two on it is called
    // with ten words: with argc 3, words 3 to 9 are null.
    if (w.argc <= 1)
        result = w.fn(w.args[0]);
    else // the start function receives the ten argument words
        result = reinterpret_cast<start10>(reinterpret_cast<void (*)()>(w.fn))(
            w.args[0], w.args[1], w.args[2], w.args[3], w.args[4], w.args[5], w.args[6], w.args[7], w.args[8],
            w.args[9]);
    while (g_spawning.load() != 0)
        usleep(1000);
    // Must run in the ending thread, while its handle still identifies it. A thread that found the
    // table full has no record and skips this.
    if (thrd_info* rec = cpu_thread_self_record())
        rec->alive = 0;
    return result;
}

int kernelId()
{
    return static_cast<int>(syscall(SYS_gettid));
}

void copyText(char* to, size_t size, const char* from)
{
    // Text that is too long is cut and still terminated, and a null source gives an empty string.
    std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

bool rtFallbackEnabled()
{
    const char* v = std::getenv(CPU_THREAD_RT_FALLBACK_ENV);
    // Only the exact value 1 switches the fallback on; an unset variable or any other text leaves
    // it off.
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Scheduling attributes of a spawn; 0, or -1 after its message (attributes destroyed).
int cpu_pthread_privacy_setPthreadAttr(pthread_attr_t* attr, int priority, int stackSize)
{
    // Priorities run from 0 to 199: up to 100 means the normal policy, and above that real-time
    // with the excess as priority.
    if (priority < 0 || priority >= 200) {
        CPU_PTHREAD_ASSERT(-1);
        return -1;
    }
    int r = pthread_attr_init(attr);
    if (r != 0) {
        CPU_PTHREAD_ASSERT(-1);
        return -1;
    }
    // Destroys the attributes, so callers must not do so again after a -1. Each text passed in has
    // to hold exactly one %d for the code.
    auto fail = [&](const char* text, int code) {
        dsp_print(DSP_PRINT_ERR, "CPU_PTHREAD", "cpu_pthread_privacy_setPthreadAttr", __LINE__, text, code);
        pthread_attr_destroy(attr);
        dsp_print(DSP_PRINT_ERR, "CPU_PTHREAD", "cpu_pthread_privacy_setPthreadAttr", __LINE__,
                  "CPU_PTHREAD_ASSERT_RET FAILED! ret err code=0x%x\n", -1u);
        return -1;
    };
    // Without this the new thread would inherit its creator's policy and priority, and the
    // settings below would have no effect.
    if ((r = pthread_attr_setinheritsched(attr, PTHREAD_EXPLICIT_SCHED)) != 0)
        return fail("pthread_attr_setinheritsched %d\n", r);
    r = pthread_attr_setscope(attr, PTHREAD_SCOPE_SYSTEM);
    if (r == EOPNOTSUPP || r == ENOTSUP) {
        TRACE(DSP_PRINT_LOG, "The system does not support the %s scope, using %s\n", "PTHREAD_SCOPE_SYSTEM",
              "PTHREAD_SCOPE_PROCESS");
        r = pthread_attr_setscope(attr, PTHREAD_SCOPE_PROCESS);
    }
    if (r != 0)
        return fail("pthread_attr_setscope %d\n", r);
    // Detached threads cannot be joined, and the system may give their handle to a later thread
    // once they end. The alive flag in the table exists to tell the two apart.
    if ((r = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED)) != 0)
        return fail("pthread_attr_setdetachstate %d\n", r);
    if (priority > 100) {
        if ((r = pthread_attr_setschedpolicy(attr, SCHED_RR)) != 0)
            return fail("pthread_attr_setschedpolicy %d\n", r);
        struct sched_param param {};
        if ((r = pthread_attr_getschedparam(attr, &param)) != 0)
            return fail("pthread_attr_getschedparam %d\n", r);
        const int lowest = sched_get_priority_min(SCHED_RR);
        const int highest = sched_get_priority_max(SCHED_RR);
        if (lowest < 0 || highest < 0)
            return fail("cpu_pthread_privacy_getPriorityScope %d\n", -1);
        TRACE(DSP_PRINT_DBG, "policy=%d priority: min = %d\n", SCHED_RR, lowest);
        TRACE(DSP_PRINT_DBG, "policy=%d,priority: max = %d\n", SCHED_RR, highest);
        // Priority 150 asks for real-time priority 50. The clamp matters on systems with a
        // narrower range; with the 1 to 99 of Linux, 101 to 199 fit exactly.
        int wanted = priority - 100;
        param.sched_priority = wanted < lowest ? lowest : (wanted > highest ? highest : wanted);
        if ((r = pthread_attr_setschedparam(attr, &param)) != 0)
            return fail("pthread_attr_setschedparam %d\n", r);
    } else if ((r = pthread_attr_setschedpolicy(attr, SCHED_OTHER)) != 0) {
        return fail("pthread_attr_setschedpolicy %d\n", r);
    }
    // Requests below CPU_THREAD_MIN_STACK are raised to it rather than refused.
    const size_t stack = stackSize < CPU_THREAD_MIN_STACK ? CPU_THREAD_MIN_STACK : static_cast<size_t>(stackSize);
    if ((r = pthread_attr_setstacksize(attr, stack)) != 0)
        return fail("pthread_attr_setstacksize %d\n", r);
    return 0;
}

// pthread_create, falling back to the normal policy when the setting allows it and the system
// refuses a real-time request for lack of privilege.
int createThread(pthread_t* handle, pthread_attr_t* attr, int priority, cpu_thread_start_fn fn, void* arg)
{
    // A failed pthread_create has started no thread, so arg is still unused and can be handed to
    // the second attempt.
    int r = pthread_create(handle, attr, fn, arg);
    if (r == EPERM && priority > 100 && rtFallbackEnabled()) {
        TRACE(DSP_PRINT_LOG, "real-time priority %d refused, starting with the normal policy\n", priority - 100);
        struct sched_param param {};
        // The normal policy accepts only priority 0, so the zeroed parameter has to replace the
        // real-time one along with the policy.
        pthread_attr_setschedpolicy(attr, SCHED_OTHER);
        pthread_attr_setschedparam(attr, &param);
        r = pthread_create(handle, attr, fn, arg);
    }
    return r;
}

} // namespace

thrd_info* cpu_thread_self_record()
{
    // An untracked thread gets an id outside the table's range, which the test turns into null.
    // The lookup itself counts towards get_tid_cnt.
    const int tid = cpu_thread_get_tid();
    return tid >= 0 && tid < CPU_THREAD_MAX ? &g_thrd[tid] : nullptr;
}

// Checks the request, collects the arguments, builds the attributes and start record, creates the
// thread and then registers it. The new thread waits in trampoline until registration is done, so
// fn never runs ahead of its table entry.
extern "C" int cpu_thread_pthreadSpawn(pthread_t* handle, int priority, int stack_size, cpu_thread_start_fn fn,
                                       int argc, ...)
{
    if (fn == nullptr || argc < 0 || argc > CPU_THREAD_MAX_ARGS || handle == nullptr) {
        CPU_PTHREAD_ASSERT(CPU_THREAD_ERR_ARG);
        return CPU_THREAD_ERR_ARG;
    }
    void* args[CPU_THREAD_MAX_ARGS] = {};
    va_list list;
    va_start(list, argc);
    for (int i = 0; i < argc; ++i) {
        // Every argument is read as a pointer, so callers must pass pointer-sized values; a plain
        // int is not one on a 64-bit system.
        args[i] = va_arg(list, void*);
        TRACE(DSP_PRINT_DBG, "cpu_thread_pthreadSpawn: arg[%d] = %d\n", i,
              static_cast<int>(reinterpret_cast<intptr_t>(args[i])));
    }
    va_end(list);

    pthread_attr_t attr;
    // The attributes have already been destroyed on this path, unlike on the later failure paths,
    // which do it themselves.
    if (cpu_pthread_privacy_setPthreadAttr(&attr, priority, stack_size) != 0)
        return -1;

    auto* wrapper = new (std::nothrow) FUNC_WRAPPER2{};
    if (wrapper == nullptr) {
        pthread_attr_destroy(&attr);
        TRACE(DSP_PRINT_ERR, "Malloc FUNC_WRAPPER2 error!!!\n");
        return -1;
    }
    wrapper->fn = fn;
    wrapper->argc = argc;
    std::memcpy(wrapper->args, args, sizeof args);
    // With no arguments, the start function receives a pointer to kNoArgument instead of null.
    if (argc == 0)
        wrapper->args[0] = const_cast<char*>(kNoArgument);
    // Raised before the thread exists, so that a thread naming itself early waits for its record.
    // Every path from here must lower it again, or cpu_thread_setPthreadName would wait forever.
    ++g_spawning;
    const int r = createThread(handle, &attr, priority, trampoline, wrapper);
    if (r != 0) {
        --g_spawning;
        // No thread was started, so the start record still belongs to the spawner.
        delete wrapper;
        pthread_attr_destroy(&attr);
        if (argc <= 1)
            TRACE(DSP_PRINT_ERR, "rval %d : %s\n", r, std::strerror(r));
        else
            TRACE(DSP_PRINT_ERR, "pthread_create  error!!!\n");
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(g_register);
        const int slot = g_thrd_cnt.load();
        // With a full table the thread still runs and the spawn still reports success; only its
        // record is missing.
        if (slot < CPU_THREAD_MAX) {
            thrd_info& rec = g_thrd[slot];
            rec.handle = *handle;
            rec.used = 1;
            rec.alive = 1;
            // The count goes up after the record is filled, because lookups walk the table without
            // taking the mutex.
            g_thrd_cnt.store(slot + 1);
        }
    }
    wrapper->registered.store(1); // the thread owns the wrapper from here on
    --g_spawning;
    pthread_attr_destroy(&attr);
    TRACE(DSP_PRINT_LOG, "11pthread create: g_thrd_cnt %d tid = %u, priority = %d, stacksize = %d\n", g_thrd_cnt.load(),
          static_cast<unsigned>(*handle), priority, stack_size);
    return 0;
}

// Names the calling thread, so it has to be called from the thread concerned.
extern "C" int cpu_thread_setPthreadName(const char* name)
{
    // Waits for any spawn in progress, not just the caller's own, because the counter does not say
    // which thread is being registered.
    while (g_spawning.load() != 0)
        cpu_thread_usleep(10000, __FILE__, __LINE__);
    if (name == nullptr) {
        CPU_PTHREAD_ASSERT(CPU_THREAD_ERR_NAME);
        return CPU_THREAD_ERR_NAME;
    }
    // Linux keeps 15 characters and a terminator for a thread name; the table's copy is cut to its
    // own field size instead.
    char kernelName[16];
    copyText(kernelName, sizeof kernelName, name);
    prctl(PR_SET_NAME, kernelName, 0, 0, 0);
    thrd_info* rec = cpu_thread_self_record();
    // The kernel name is already set at this point, so an untracked thread gets a message but
    // still returns 0.
    if (rec == nullptr) {
        TRACE(DSP_PRINT_ERR, "ERROR: Thread %s not created by cpu_pthread, pid=%d, tid=0x%x\n", name, kernelId(),
              static_cast<unsigned>(pthread_self()));
        return 0;
    }
    // Filled here and not at the spawn, because the kernel id can only be asked for by the thread
    // itself.
    rec->kernel_id = kernelId();
    copyText(rec->name, sizeof rec->name, name);
    TRACE(DSP_PRINT_LOG, "cpu_thread_setPthreadName: %s\n", name);
    return 0;
}

extern "C" int cpu_thread_get_tid(void)
{
    const int count = g_thrd_cnt.load();
    const pthread_t self = pthread_self();
    // An ended thread's record keeps its handle, which the system reuses for later threads:
    // only records of live threads match.
    for (int i = 0; i < count && i < CPU_THREAD_MAX; ++i)
        if (g_thrd[i].used && g_thrd[i].alive && pthread_equal(g_thrd[i].handle, self)) {
            // Helpers such as the sleeps and cpu_thread_mark_job look up the thread this way too,
            // so the counter covers them as well as direct calls.
            ++g_thrd[i].get_tid_cnt;
            return i;
        }
    // The base must keep this value at or above CPU_THREAD_MAX, because callers tell tracked from
    // untracked threads by that limit alone.
    return kernelId() + CPU_THREAD_UNTRACKED_BASE;
}

namespace {
// Notes the place and length of the sleep before it begins, so that a dump made from another
// thread meanwhile can show it. An untracked thread just sleeps.
int sleepRecorded(int64_t microseconds, const char* file, int line, int (*sleeper)(int64_t))
{
    thrd_info* rec = cpu_thread_self_record();
    if (rec == nullptr)
        return sleeper(microseconds);
    copyText(rec->sleep_file, sizeof rec->sleep_file, runtime_base_name(file));
    rec->sleep_line = line;
    // This adds the requested time, not the measured one, so a sleep cut short by a signal still
    // counts in full.
    rec->sleep_us += microseconds;
    rec->sleeping = 1;
    const int r = sleeper(microseconds);
    rec->sleeping = 0;
    return r;
}
} // namespace

extern "C" int cpu_thread_sleep(unsigned seconds, const char* file, int line)
{
    // The multiplication needs 64 bits: 5000 seconds are 5000000000 microseconds. The return value
    // is that of sleep, the seconds left unslept, whereas cpu_thread_usleep returns 0 or -1.
    return sleepRecorded(static_cast<int64_t>(seconds) * 1000000, file, line,
                         [](int64_t us) { return static_cast<int>(sleep(static_cast<unsigned>(us / 1000000))); });
}

extern "C" int cpu_thread_usleep(unsigned microseconds, const char* file, int line)
{
    return sleepRecorded(microseconds, file, line, [](int64_t us) { return usleep(static_cast<useconds_t>(us)); });
}

// Pushes a frame and returns the index to hand to cpu_thread_exit_func. An untracked thread or a
// full stack gives -1, which the exit call ignores, so frames too deep to record do not unbalance
// the recorded ones.
extern "C" int cpu_thread_enter_func(const char* file, const char* function, int line)
{
    const int tid = cpu_thread_get_tid();
    if (tid < 0 || tid >= CPU_THREAD_MAX)
        return -1;
    thrd_info& rec = g_thrd[tid];
    if (rec.stack.cnt >= CPU_THREAD_STACK_FRAMES)
        return -1;
    thrd_frame& f = rec.stack.frame[rec.stack.cnt];
    copyText(f.file, sizeof f.file, runtime_base_name(file));
    copyText(f.func, sizeof f.func, function);
    f.line = line;
    rec.last.line = 0;
    ++rec.stack.cnt;
    return tid;
}

extern "C" void cpu_thread_exit_func(int index)
{
    if (index < 0 || index >= g_thrd_cnt.load() || index >= CPU_THREAD_MAX)
        return;
    thrd_info& rec = g_thrd[index];
    if (rec.stack.cnt <= 0) {
        TRACE(DSP_PRINT_ERR, "FATAL ERROR: g_thrd[tid].stack.cnt = %d\n", rec.stack.cnt);
        return;
    }
    // The popped frame is kept so that the dump can show where the thread was last, on the line
    // marked with a tilde.
    rec.last = rec.stack.frame[rec.stack.cnt - 1];
    --rec.stack.cnt;
}

extern "C" void cpu_thread_mark_job(int32_t value)
{
    if (thrd_info* rec = cpu_thread_self_record())
        proc_stat_record(&rec->job, value);
}

namespace {
bool coreInRange(int core)
{
    // With four configured cores, 0 to 3 pass. Configured cores include offline ones, so a core
    // accepted here can still be refused by the binding. If sysconf fails with -1, every core is
    // refused.
    const long cores = sysconf(_SC_NPROCESSORS_CONF);
    if (core < 0 || core > cores - 1) {
        CPU_PTHREAD_ASSERT(CPU_THREAD_ERR_ARG);
        return false;
    }
    return true;
}
} // namespace

// Both forms bind the calling thread to the CPU the core stands for among the process's
// (plt_cpu.h); a binding that cannot be honoured leaves the thread as it was.
extern "C" int cpu_thread_set_thread_core_bind(int core)
{
    if (!coreInRange(core))
        return CPU_THREAD_ERR_ARG;
    if (plt_cpu_bindThread(core, nullptr) != 0) {
        TRACE(DSP_PRINT_ERR, "pthread_setaffinity_np faild\n");
        return -1;
    }
    return 0;
}

extern "C" int cpu_thread_set_process_core_bind(int core)
{
    if (!coreInRange(core))
        return CPU_THREAD_ERR_ARG;
    if (plt_cpu_bindThread(core, nullptr) != 0) {
        CPU_PTHREAD_ASSERT(-1);
        return -1;
    }
    return 0;
}

namespace {
void printFrames(const thrd_info& rec)
{
    if (rec.stack.cnt >= 1 && rec.stack.cnt <= CPU_THREAD_STACK_FRAMES)
        for (int f = 0; f < rec.stack.cnt; ++f)
            dprint("\t\t\t\t\t\t[%d]%s, %s, %d\n", f, rec.stack.frame[f].file, rec.stack.frame[f].func,
                   rec.stack.frame[f].line);
    if (rec.last.line != 0)
        dprint("\t\t\t\t\t\t  ~%s, %s, %d\n", rec.last.file, rec.last.func, rec.last.line);
    // The wait flag is tested together with the pointer, as the name is read through it.
    if (rec.wait_sem && rec.sem != nullptr)
        dprint("\t\t\t\t\t\twaiting sem: %d %s\n", rec.sem->index, rec.sem->name);
    if (rec.wait_cond && rec.cond != nullptr)
        dprint("\t\t\t\t\t\twaiting cond: %d %s\n", rec.cond->index, rec.cond->name);
    if (rec.wait_lock && rec.lock != nullptr)
        dprint("\t\t\t\t\t\twaiting lock: %d %s\n", rec.lock->index, rec.lock->name);
    if (rec.sleeping)
        dprint("\t\t\t\t\t\tsleeping at: %s, line %d\n", rec.sleep_file, rec.sleep_line);
}

void printLine(int i, const thrd_info& rec, float throughput)
{
    // Slept time is split into seconds and a six-digit remainder: 2500000 microseconds print as
    // 2.500000.
    dprint("%d\t%d\t%2.2f\t%2.2f\t%-15s\t%-12lld\t%d.%06d\n", i, rec.kernel_id, static_cast<double>(rec.job.cuf_fps),
           static_cast<double>(throughput), rec.name, static_cast<long long>(rec.get_tid_cnt),
           static_cast<int>(rec.sleep_us / 1000000), static_cast<int>(rec.sleep_us % 1000000));
    printFrames(rec);
}

const char kColumns[] = "idx\tpid\tfps\tthro\tname\t\tget_tid_cnt\tsleeped time\n";
} // namespace

// Prints the synchronisation sections first, then one entry per used record. It also updates the
// table, as threads found to be gone are marked ended.
extern "C" void cpu_thread_print(void)
{
    cpu_thread_print_sync_sections();
    const int count = g_thrd_cnt.load();
    const pthread_t self = pthread_self();
    dprint("======== Thread Status ========\n");
    dprint("g_thrd_cnt = %d\n", count);
    dprint("%s", kColumns);
    for (int i = 0; i < count && i < CPU_THREAD_MAX; ++i) {
        thrd_info& rec = g_thrd[i];
        if (!rec.used)
            continue;
        bool alive = rec.alive != 0;
        // Signal 0 delivers nothing and only probes for the thread. This finds threads that never
        // returned to trampoline, for instance after pthread_exit, while normal endings have
        // already cleared the flag. The calling thread needs no probe.
        if (alive && !pthread_equal(rec.handle, self) && (rec.handle == 0 || pthread_kill(rec.handle, 0) != 0)) {
            rec.alive = 0;
            alive = false;
        }
        // Ended threads keep their slot and name, so they stay listed with a short line.
        if (!alive) {
            dprint("%d\t%d\t\t\t%-15s\tNOT ALIVE\n", i, rec.kernel_id, rec.name);
            continue;
        }
        printLine(i, rec, rec.job.mid_fps * rec.job.mid_avg);
    }
    dprint("============  end =============\n");
}

extern "C" void cpu_thread_print_self(void)
{
    const int tid = cpu_thread_get_tid();
    // An id outside the table means that this module did not register the calling thread, so there
    // is no record to print.
    if (tid < 0 || tid >= CPU_THREAD_MAX) {
        dprint("Thread not create!\n");
        return;
    }
    dprint("======== cpu_thread_print_self ========\n");
    dprint("%s", kColumns);
    // Throughput here is the product of the cuf pair, while cpu_thread_print multiplies the mid
    // pair, so the two views can differ for the same thread.
    printLine(tid, g_thrd[tid], g_thrd[tid].job.cuf_fps * g_thrd[tid].job.cuf_avg);
}

namespace cpu_pthread_testing {
void reset()
{
    // Waits (bounded) for the tracked threads of the last case to leave their start functions,
    // then empties the table.
    for (int round = 0; round < 500; ++round) {
        bool anyAlive = false;
        for (int i = 0; i < g_thrd_cnt.load() && i < CPU_THREAD_MAX; ++i)
            anyAlive = anyAlive || (g_thrd[i].used && g_thrd[i].alive);
        if (!anyAlive)
            break;
        // 500 rounds of 10 ms limit the wait to about five seconds. After that the table is
        // emptied even if a thread still runs, and that thread counts as untracked from then on.
        usleep(10000);
    }
    // The registration mutex keeps a spawn from writing its record while the table is being
    // cleared.
    std::lock_guard<std::mutex> guard(g_register);
    for (auto& rec : g_thrd)
        rec = thrd_info{};
    g_thrd_cnt.store(0);
}
} // namespace cpu_pthread_testing
