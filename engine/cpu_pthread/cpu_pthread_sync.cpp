// Tracked locks, semaphores and condition variables: POSIX objects in caller-owned records
// with a validity magic, a creation name, counters and owner, listed in registries for the
// status dump and the memory check.
#include <errno.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "../print_mng/base_name.h"
#include "print_mng.h"
#include "thread_table.h"

namespace {

// Wraps pthread mutexes, semaphores and condition variables so that a status dump can show who
// holds or waits on what. An init call fills the caller's record, stamps its magic and enters it
// in the registry for its kind; later calls on that object check the magic first. Blocking calls
// also mark the wait in the caller's g_thrd entry, when it has one, and clear the mark on return.
// Deinitialisation destroys the POSIX object, empties its slot and clears leftover marks. The
// registries hold pointers, not copies, so a record must stay in memory until it is deinitialised.
#define SYNC_PRINT(level, file, line, ...) dsp_print(level, "CPU_PTHREAD", file, line, __VA_ARGS__)
// Prints the code and carries on; it neither aborts nor returns, so callers still pass the code
// back themselves.
#define SYNC_ASSERT(code) CPU_PTHREAD_ASSERT(code)

// One shared array rather than separate "" literals, because section names are compared by address
// in shownSection.
const char kEmptySection[] = "";

// records and sections run in parallel: the same slot holds an object and the section name last
// registered for it. An emptied slot is null and can be taken again.
template <typename Rec>
struct Registry {
    int used = 0; // slots used so far (only grows)
    Rec* records[CPU_THREAD_REGISTRY] = {};
    const char* sections[CPU_THREAD_REGISTRY] = {};
    // Source of the index shown in the dump. It counts initialisations, so it differs from the
    // slot number once slots are reused.
    int sequence = 0;
};

Registry<cpu_thread_lock_rec> g_locks;
Registry<cpu_thread_sem_rec> g_sems;
Registry<cpu_thread_cond_rec> g_conds;
// Registration and removal of objects (set-up and tear-down paths of several threads).
std::mutex g_registry_mutex;

template <typename Rec>
void registerRecord(Registry<Rec>& reg, Rec* rec)
{
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    // Holes come before growth: with used at 3 and slot 1 empty, the new record goes to slot 1 and
    // used stays 3.
    for (int i = 0; i < reg.used; ++i)
        if (reg.records[i] == nullptr) {
            reg.records[i] = rec;
            reg.sections[i] = kEmptySection;
            return;
        }
    // With every slot taken the record is not entered, so the dump and the memory check do not
    // list it.
    if (reg.used < CPU_THREAD_REGISTRY) {
        reg.records[reg.used] = rec;
        reg.sections[reg.used] = kEmptySection;
        ++reg.used;
    }
}

// Both callers hold g_registry_mutex, which keeps the slot number valid while they use it. Returns
// -1 when the record is not registered.
template <typename Rec>
int slotOf(Registry<Rec>& reg, const Rec* rec)
{
    for (int i = 0; i < reg.used; ++i)
        if (reg.records[i] == rec)
            return i;
    return -1;
}

template <typename Rec>
void setSection(Registry<Rec>& reg, Rec* rec, const char* name)
{
    // The same pointer goes into the record and the registry. The text is not copied into the
    // registry, so name has to outlive the registration.
    rec->sec_name = name;
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    const int slot = slotOf(reg, rec);
    if (slot >= 0)
        reg.sections[slot] = name;
}

// After a deinitialisation: dead magic and slot emptied when registered.
template <typename Rec>
void unregisterRecord(Registry<Rec>& reg, Rec* rec)
{
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    const int slot = slotOf(reg, rec);
    if (slot < 0)
        return;
    // From here magicOk rejects the record, so a late lock, pend or signal returns -1 instead of
    // reaching the destroyed object.
    rec->magic = CPU_THREAD_DEAD_MAGIC;
    reg.records[slot] = nullptr;
    reg.sections[slot] = nullptr;
}

void formatPosition(char* to, size_t size, const char* file, int line)
{
    std::snprintf(to, size, "%s_%d", runtime_base_name(file), line);
}

// Tracked index as an owner: untracked callers give their kernel id + 1,000,000 already.
int callerIndex()
{
    return cpu_thread_get_tid();
}

// Variant for entry points that receive the caller's position, so the message points at the
// calling code. The one below reports its own position, for calls such as unlock and post that
// take none.
bool magicOk(uint32_t magic, const char* file, int line)
{
    if (magic == CPU_THREAD_MAGIC)
        return true;
    SYNC_PRINT(DSP_PRINT_ERR, file, line, "_%s_%d_ CHECK MAGIC ERROR!!! PLS CHECK INIT!!!\n", runtime_base_name(file),
               line);
    return false;
}

bool magicOk(uint32_t magic)
{
    if (magic == CPU_THREAD_MAGIC)
        return true;
    SYNC_PRINT(DSP_PRINT_ERR, __FILE__, __LINE__, "CHECK MAGIC ERROR!!!\n");
    return false;
}

// Guards each use of an index into g_thrd. An index that fails here is still stored as owner or
// waiter, but has no thread record to mark and no name to print.
bool validThread(int index)
{
    return index >= 0 && index < g_thrd_cnt.load() && index < CPU_THREAD_MAX;
}

// Compares pointers, not text. A difference means the record's field no longer matches what was
// registered, and "ERROR" is shown without reading through the record's pointer. A null name
// registered on both sides prints as empty.
const char* shownSection(const char* recordSection, const char* registered)
{
    return recordSection == registered ? (recordSection != nullptr ? recordSection : "") : "ERROR";
}

void lockRow(const cpu_thread_lock_rec* rec, const char* registered)
{
    // The record lives in the caller's memory, so its magic is checked before the name and other
    // fields are used.
    if (rec->magic != CPU_THREAD_MAGIC) {
        dprint("[0x08%x] maigc ERROR(magic = 0x%08x)!\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec)),
               rec->magic);
        return;
    }
    dprint("%d\t%-23s\t%-23s\t%12lld\t%12lld\n", rec->index, rec->name, shownSection(rec->sec_name, registered),
           static_cast<long long>(rec->lock_cnt), static_cast<long long>(rec->unlock_cnt));
    // -1 means unowned. Holder details are left out when the section pointers disagree, since the
    // other fields are then in doubt as well.
    if (rec->owner != -1 && rec->sec_name == registered) {
        if (validThread(rec->owner))
            dprint("\t\tlocked at thrd: %d %s\n", rec->owner, g_thrd[rec->owner].name);
        else
            dprint("\t\tlocked at thrd: %d\n", rec->owner);
        dprint("\t\tlocked at file: %s\n", rec->locked_at);
    }
}

void semRow(const cpu_thread_sem_rec* rec, const char* registered)
{
    if (rec->magic != CPU_THREAD_MAGIC) {
        dprint("[0x08%x] maigc ERROR(magic = 0x%08x)!\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec)),
               rec->magic);
        return;
    }
    dprint("%d\t%-23s\t%-23s\t%12lld\t%12lld\n", rec->index, rec->name, shownSection(rec->sec_name, registered),
           static_cast<long long>(rec->pend_cnt), static_cast<long long>(rec->post_cnt));
    // There is one waiter field for the whole semaphore: with several waiters it holds the latest
    // to enter, and the first to return resets it to -1.
    if (rec->pending != -1) {
        if (validThread(rec->pending))
            dprint("\t\tpending at thrd: %d %s\n", rec->pending, g_thrd[rec->pending].name);
        else
            dprint("\t\tpending at thrd: %d\n", rec->pending);
        dprint("\t\tpending at file: %s\n", rec->pending_at);
    }
}

void condRow(const cpu_thread_cond_rec* rec, const char* registered)
{
    if (rec->magic != CPU_THREAD_MAGIC) {
        dprint("[0x08%x] maigc ERROR(magic = 0x%08x)!\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(rec)),
               rec->magic);
        return;
    }
    // wait_cnt and signal_cnt appear under the dump's pend_cnt and post_cnt headings. The row has
    // no waiter line; waits are marked in the thread records instead.
    dprint("%d\t%-23s\t%-23s\t%12lld\t%12lld\n", rec->index, rec->name, shownSection(rec->sec_name, registered),
           static_cast<long long>(rec->wait_cnt), static_cast<long long>(rec->signal_cnt));
}

// Clears the matching waiting mark of every used thread record.
template <typename Rec>
void clearWaits(Rec* rec, Rec* thrd_info::*object, int thrd_info::*flag)
{
    const int count = g_thrd_cnt.load();
    for (int i = 0; i < count && i < CPU_THREAD_MAX; ++i)
        if (g_thrd[i].used && g_thrd[i].*object == rec)
            g_thrd[i].*flag = 0;
}

template <typename Rec>
bool inBlock(Registry<Rec>& reg, const char* kind, uintptr_t from, uintptr_t to)
{
    for (int i = 0; i < reg.used; ++i) {
        const auto at = reinterpret_cast<uintptr_t>(reg.records[i]);
        // The start address of the record decides, in the half-open range from..to: for 0x1000 to
        // 0x1100 a record at 0x1000 matches and one at 0x1100 does not. A size of 0 matches
        // nothing.
        if (reg.records[i] != nullptr && at >= from && at < to) {
            SYNC_PRINT(DSP_PRINT_ERR, __FILE__, __LINE__, "%s[i=%d, name=%s] is in this address!\n", kind, i,
                       reg.records[i]->name);
            return true;
        }
    }
    return false;
}

} // namespace

// --- locks ---

extern "C" void cpu_thread_lock_init(cpu_thread_lock_rec* lock, const char* file, int line, uint32_t user)
{
    if (lock == nullptr)
        return;
    formatPosition(lock->name, sizeof lock->name, file, line);
    lock->user = user;
    lock->sec_name = kEmptySection;
    lock->lock_cnt = lock->unlock_cnt = 0;
    lock->locked_at[0] = '\0';
    lock->index = g_locks.sequence++;
    lock->owner = -1;
    lock->magic = CPU_THREAD_MAGIC;
    pthread_mutex_init(&lock->mutex, nullptr);
    registerRecord(g_locks, lock);
}

// Returns -1 for a null or uninitialised record, otherwise the pthread code, where 0 means the
// lock is held.
extern "C" int cpu_thread_lock(cpu_thread_lock_rec* lock, const char* file, int line)
{
    if (lock == nullptr || !magicOk(lock->magic, file, line))
        return -1;
    const int tid = callerIndex();
    thrd_info* rec = validThread(tid) ? &g_thrd[tid] : nullptr;
    // Marked before the call that may block, so a dump taken meanwhile shows which lock this
    // thread is waiting for.
    if (rec != nullptr) {
        rec->lock = lock;
        rec->wait_lock = 1;
    }
    const int r = pthread_mutex_lock(&lock->mutex);
    // Position, owner and count are written after the lock is taken, so the mutex itself protects
    // them from other lockers.
    formatPosition(lock->locked_at, sizeof lock->locked_at, file, line);
    lock->owner = tid;
    ++lock->lock_cnt;
    if (rec != nullptr)
        rec->wait_lock = 0;
    if (r != 0)
        SYNC_ASSERT(r);
    return r;
}

extern "C" int cpu_thread_unlock(cpu_thread_lock_rec* lock)
{
    if (lock == nullptr || !magicOk(lock->magic))
        return -1;
    // Must come before the unlock: afterwards another thread may already have entered its own
    // number as owner, and this write would erase it.
    lock->owner = -1;
    ++lock->unlock_cnt;
    const int r = pthread_mutex_unlock(&lock->mutex);
    if (r != 0)
        SYNC_ASSERT(r);
    return r;
}

extern "C" void cpu_thread_lock_set_sec_name(cpu_thread_lock_rec* lock, const char* name)
{
    if (lock == nullptr || !magicOk(lock->magic))
        return;
    setSection(g_locks, lock, name);
}

extern "C" int cpu_thread_lock_deinit(cpu_thread_lock_rec* lock)
{
    if (lock == nullptr || !magicOk(lock->magic))
        return -1;
    const int r = pthread_mutex_destroy(&lock->mutex);
    // A failed destroy is reported with the record's state but does not stop the removal. lockRow
    // has to run before unregisterRecord, which replaces the magic it checks.
    if (r != 0) {
        SYNC_PRINT(DSP_PRINT_ERR, __FILE__, __LINE__, "pthread_mutex_destroy FAILED! ret=%d\n", r);
        lockRow(lock, lock->sec_name);
    }
    unregisterRecord(g_locks, lock);
    clearWaits(lock, &thrd_info::lock, &thrd_info::wait_lock);
    return r;
}

// --- semaphores ---

extern "C" void cpu_thread_sem_init(cpu_thread_sem_rec* sem, const char* file, int line, uint32_t user)
{
    if (sem == nullptr)
        return;
    formatPosition(sem->name, sizeof sem->name, file, line);
    sem->user = user;
    sem->sec_name = kEmptySection;
    sem->pend_cnt = sem->post_cnt = 0;
    sem->pending_at[0] = '\0';
    sem->index = g_sems.sequence++;
    sem->pending = -1;
    sem->magic = CPU_THREAD_MAGIC;
    // Shared between threads of this process, not between processes, with a start count of 0: the
    // first pend blocks until someone posts.
    sem_init(&sem->sem, 0, 0);
    registerRecord(g_sems, sem);
}

namespace {
// Common body of both pend calls; a null deadline waits without limit. The callers have already
// checked the record.
int semWait(cpu_thread_sem_rec* sem, const timespec* deadline, const char* file, int line)
{
    const int tid = callerIndex();
    thrd_info* rec = validThread(tid) ? &g_thrd[tid] : nullptr;
    if (rec != nullptr) {
        rec->sem = sem;
        rec->wait_sem = 1;
    }
    sem->pending = tid;
    formatPosition(sem->pending_at, sizeof sem->pending_at, file, line);
    // Counted before the wait, so pend_cnt includes threads that are still blocked.
    ++sem->pend_cnt;
    int r;
    // A signal handler can interrupt the wait with EINTR, which is no result for the caller. The
    // deadline is an absolute time, so repeating the call does not lengthen the timeout.
    do
        r = deadline != nullptr ? sem_timedwait(&sem->sem, deadline) : sem_wait(&sem->sem);
    while (r != 0 && errno == EINTR);
    sem->pending = -1;
    if (rec != nullptr)
        rec->wait_sem = 0;
    // The semaphore calls return -1 and put the cause in errno, so a plain timeout also comes
    // through here and is printed as 0xffffffff.
    if (r != 0)
        SYNC_ASSERT(r);
    return r;
}
} // namespace

extern "C" int cpu_thread_sem_pend(cpu_thread_sem_rec* sem, const char* file, int line)
{
    if (sem == nullptr || !magicOk(sem->magic, file, line))
        return -1;
    return semWait(sem, nullptr, file, line);
}

extern "C" int cpu_thread_sem_time_pend(cpu_thread_sem_rec* sem, int timeout_ms, const char* file, int line)
{
    if (sem == nullptr || !magicOk(sem->magic, file, line))
        return -1;
    timespec deadline{};
    // sem_timedwait expects an absolute CLOCK_REALTIME time, so the relative timeout is added to
    // the current one.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // sem_timedwait rejects nanoseconds of a full second or more. At 10 s 700,000,000 ns, a
    // timeout of 2500 ms gives 12 s 1,200,000,000 ns, which is carried to 13 s 200,000,000 ns.
    while (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return semWait(sem, &deadline, file, line);
}

extern "C" int cpu_thread_sem_post(cpu_thread_sem_rec* sem)
{
    if (sem == nullptr || !magicOk(sem->magic))
        return -1;
    // Counted first, so the record is not touched after the post has let a waiter run.
    ++sem->post_cnt;
    const int r = sem_post(&sem->sem);
    if (r != 0)
        SYNC_ASSERT(r);
    return r;
}

extern "C" void cpu_thread_sem_set_sec_name(cpu_thread_sem_rec* sem, const char* name)
{
    if (sem == nullptr || !magicOk(sem->magic))
        return;
    setSection(g_sems, sem, name);
}

extern "C" int cpu_thread_sem_deinit(cpu_thread_sem_rec* sem)
{
    if (sem == nullptr || !magicOk(sem->magic))
        return -1;
    const int r = sem_destroy(&sem->sem);
    if (r != 0) {
        SYNC_PRINT(DSP_PRINT_ERR, __FILE__, __LINE__, "sem_destroy FAILED! ret=%d\n", r);
        semRow(sem, sem->sec_name);
    }
    unregisterRecord(g_sems, sem);
    clearWaits(sem, &thrd_info::sem, &thrd_info::wait_sem);
    return r;
}

// --- condition variables ---

extern "C" void cpu_thread_cond_init(cpu_thread_cond_rec* cond, const char* file, int line, uint32_t user)
{
    if (cond == nullptr)
        return;
    formatPosition(cond->name, sizeof cond->name, file, line);
    cond->user = user;
    cond->sec_name = kEmptySection;
    cond->wait_cnt = cond->signal_cnt = 0;
    cond->index = g_conds.sequence++;
    cond->magic = CPU_THREAD_MAGIC;
    pthread_cond_init(&cond->cond, nullptr);
    registerRecord(g_conds, cond);
}

namespace {
// The caller must hold lock, and holds it again on return, after a timeout too. Wake-ups can be
// spurious, so callers have to test their condition again.
int condWait(cpu_thread_cond_rec* cond, cpu_thread_lock_rec* lock, const timespec* deadline, const char* file, int line)
{
    if (cond == nullptr || lock == nullptr || !magicOk(cond->magic, file, line))
        return -1;
    const int tid = callerIndex();
    thrd_info* rec = validThread(tid) ? &g_thrd[tid] : nullptr;
    if (rec != nullptr) {
        rec->cond = cond;
        rec->wait_cond = 1;
    }
    // pthread_cond_wait releases the mutex and takes it again inside, so the lock's record is kept
    // in step by hand. A lock, one wait and an unlock leave lock_cnt and unlock_cnt both at 2.
    lock->owner = -1;
    ++lock->unlock_cnt;
    const int r = deadline != nullptr ? pthread_cond_timedwait(&cond->cond, &lock->mutex, deadline)
                                      : pthread_cond_wait(&cond->cond, &lock->mutex);
    // The mutex is held again here, so these fields can be written; the lock now counts as taken
    // at the position of the wait.
    formatPosition(lock->locked_at, sizeof lock->locked_at, file, line);
    ++cond->wait_cnt;
    ++lock->lock_cnt;
    lock->owner = tid;
    if (rec != nullptr) {
        rec->wait_cond = 0;
        rec->wait_lock = 0;
    }
    if (r != 0)
        SYNC_ASSERT(r);
    return r;
}
} // namespace

extern "C" int cpu_thread_cond_wait(cpu_thread_cond_rec* cond, cpu_thread_lock_rec* lock, const char* file, int line)
{
    return condWait(cond, lock, nullptr, file, line);
}

// Takes an absolute deadline, unlike the millisecond timeout of cpu_thread_sem_time_pend. The
// condition variable has default attributes, so the time is measured on CLOCK_REALTIME.
extern "C" int cpu_thread_cond_wait_time(cpu_thread_cond_rec* cond, cpu_thread_lock_rec* lock,
                                         const struct timespec* deadline, const char* file, int line)
{
    // condWait reads a null deadline as waiting without limit, so null is refused here.
    if (deadline == nullptr)
        return -1;
    return condWait(cond, lock, deadline, file, line);
}

extern "C" int cpu_thread_cond_signal(cpu_thread_cond_rec* cond)
{
    if (cond == nullptr || !magicOk(cond->magic))
        return -1;
    // Counts calls, including those that find no waiter; such a signal is not remembered for a
    // later wait.
    ++cond->signal_cnt;
    return pthread_cond_signal(&cond->cond);
}

extern "C" void cpu_thread_cond_set_sec_name(cpu_thread_cond_rec* cond, const char* name)
{
    if (cond == nullptr || !magicOk(cond->magic))
        return;
    setSection(g_conds, cond, name);
}

extern "C" int cpu_thread_cond_deinit(cpu_thread_cond_rec* cond)
{
    if (cond == nullptr || !magicOk(cond->magic))
        return -1;
    // A failure shows in the return value alone, without a message; the record is removed either
    // way.
    const int r = pthread_cond_destroy(&cond->cond);
    unregisterRecord(g_conds, cond);
    clearWaits(cond, &thrd_info::cond, &thrd_info::wait_cond);
    return r;
}

// Returns 0 when no registered object starts in the block and -1 otherwise. The search stops at
// the first hit, so one object is named even if several lie there.
extern "C" int cpu_thread_check_no_lock_in_mem(const void* address, uint32_t size)
{
    const auto from = reinterpret_cast<uintptr_t>(address);
    const uintptr_t to = from + size;
    if (inBlock(g_sems, "sem", from, to) || inBlock(g_locks, "lock", from, to) || inBlock(g_conds, "cond", from, to))
        return -1;
    return 0;
}

// The Sem, Cond and Lock sections of the status dump.
void cpu_thread_print_sync_sections()
{
    const char kCounts[] = "idx\tname\t\t\tsec_name\t\t    pend_cnt\t    post_cnt\n";
    // used does not shrink on removal, so the heading still appears after all semaphores are gone;
    // empty slots are skipped below.
    if (g_sems.used > 0) {
        dprint("========= Sem Status =========\n");
        dprint("%s", kCounts);
        for (int i = 0; i < g_sems.used; ++i)
            if (g_sems.records[i] != nullptr)
                semRow(g_sems.records[i], g_sems.sections[i]);
    }
    if (g_conds.used > 0) {
        dprint("========= Cond Status =========\n");
        dprint("%s", kCounts);
        for (int i = 0; i < g_conds.used; ++i)
            if (g_conds.records[i] != nullptr)
                condRow(g_conds.records[i], g_conds.sections[i]);
    }
    if (g_locks.used > 0) {
        dprint("========= Lock Status =========\n");
        dprint("idx\tname\t\t\tsec_name\t\t    lock_cnt\t  unlock_cnt\n");
        for (int i = 0; i < g_locks.used; ++i)
            if (g_locks.records[i] != nullptr)
                lockRow(g_locks.records[i], g_locks.sections[i]);
    }
}

namespace cpu_pthread_testing {
// Forgets the registered objects without destroying them or changing their records, and numbering
// starts again at 0.
void resetRegistries()
{
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    g_locks = {};
    g_sems = {};
    g_conds = {};
}
} // namespace cpu_pthread_testing
