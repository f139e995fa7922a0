// Debug status service: the task table, the function run-count table, printing and copying
// them, and the status thread that dumps them into the status file.
#include "dsp_debug.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "ai_paths.h"
#include "dsp_debug_status.h"
#include "dsp_os.h"
#include "dsputil_mem.h"
#include "vezlog.h"

namespace {

using dsp_debug::load_word;
using dsp_debug::store_word;

constexpr const char* kSource = "dsp_debug";
constexpr uint32_t kTableAlignment = 128;
// The task table is given the size of the memory-status record, as the host expects.
constexpr uint32_t kTaskTableAllocSize = sizeof(DSP_VCA_MEM_STATUS_INFO);
constexpr uint32_t kFuncTableAllocSize = sizeof(DSP_VCA_FUNC_RUN_STATUS);
constexpr uint32_t kStatusSaveKey = 3;
constexpr uint32_t kSecondMs = 1000;

// Shared by the API calls and the status thread. Table pointers are stored once their tables are
// ready and read without a lock; initLock serialises start-up and reset, and muOnDspDebug
// serialises the handing out of function ids.
struct DebugState {
    std::atomic<uint32_t> statusSave{0};
    std::atomic<DSP_VCA_TASK_STATUS*> taskTable{nullptr};
    std::atomic<DSP_VCA_FUNC_RUN_STATUS*> funcTable{nullptr};
    std::atomic<bool> initialised{false};
    // Bumped by the testing reset: a status thread of an earlier start-up then stops.
    std::atomic<uint32_t> generation{0};
    // Usable only after DspMutexCreate in DspInitDebugInfo. The function table is published after
    // that, so a caller that sees the table may take this lock.
    pthread_mutex_t muOnDspDebug{};
    std::mutex initLock;
};

// The instance is built on first use, which C++ makes safe between threads and independent of the
// order in which other statics are initialised.
DebugState& state()
{
    static DebugState instance;
    return instance;
}

// Holds the debug mutex for the length of a scope. Copying is disabled because a copy would post
// the mutex a second time.
class DebugLock {
public:
    DebugLock() { DspMutexPend(&state().muOnDspDebug, DSP_OS_WAIT_FOREVER); }
    ~DebugLock() { DspMutexPost(&state().muOnDspDebug); }
    DebugLock(const DebugLock&) = delete;
    DebugLock& operator=(const DebugLock&) = delete;
};

// Returns a zeroed table or null after logging. The physical address is dropped, and the tables
// are kept for the life of the process.
void* alloc_table(uint32_t size, const char* name)
{
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocSyetemMem(&phy, &vir, size, kTableAlignment, 1, name) != 0 || vir == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspAllocMem size:%d failed", static_cast<int>(size));
        return nullptr;
    }
    // Zeroed memory means empty names and run counts of 0, which the printing code takes as slots
    // that have not run.
    std::memset(vir, 0, size);
    return vir;
}

// The function table's entry for an id, or null (with the message) when there is none.
DSP_VCA_FUNC_STATUS_INFO* func_entry(uint32_t funcDebugId, uint32_t idx)
{
    // Acquire pairs with the release store in DspInitDebugInfo, so a non-null pointer also makes
    // the contents written before it visible.
    DSP_VCA_FUNC_RUN_STATUS* table = state().funcTable.load(std::memory_order_acquire);
    if (table == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaFuncStatus is NULL");
        return nullptr;
    }
    if (funcDebugId >= DSP_VCA_MAX_FUNCS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "funcDebugId=%d, iNum= %d, err", static_cast<int>(funcDebugId),
               static_cast<int>(idx));
        return nullptr;
    }
    // The entry is looked up before the slot is checked because the slot message prints its name.
    // The id has been checked by then, so the index is in range.
    DSP_VCA_FUNC_STATUS_INFO* entry = &table->funcStatusInfo[funcDebugId];
    if (idx >= DSP_VCA_FUNC_COUNT_SLOTS) {
        // The precision bounds the read, since a name that fills its field has no terminating
        // zero.
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "idle [%d], input fun [%.32s], input num [%d]err",
               static_cast<int>(funcDebugId), entry->funName, static_cast<int>(idx));
        return nullptr;
    }
    return entry;
}

// The status thread writes the file with stdio while it runs. At process exit it must not be
// in the middle of that while the C library closes every stream, so an exit handler takes the
// thread's work lock for good: the thread finishes the step it is in and never starts another.
struct StatusThreadGate {
    // Held for one start or tick at a time by the status thread, by the testing reset while it
    // clears the tables, and for good by the exit handler.
    std::mutex work;
};

StatusThreadGate& status_gate()
{
    static auto* gate = new StatusThreadGate(); // outlives every exit handler
    return *gate;
}

void close_status_gate_at_exit()
{
    status_gate().work.lock(); // held until the process is gone
}

// The path is taken by value because the thread is detached and outlives the buffer in
// DspInitDebugInfo. The generation is the one of the start-up that created the thread and is
// compared before each tick.
void status_thread_main(std::string path, uint32_t generation)
{
    StatusThreadGate& gate = status_gate();
    dsp_debug::StatusFileWriter writer(path.c_str());
    {
        std::lock_guard step(gate.work);
        if (!writer.start())
            return;
    }
    DebugState& s = state();
    // With saving off, the first tick comes a second later; with saving on, it follows the start
    // at once.
    if (dsp_debug::status_save_enabled() == 0)
        DspTaskSleepMs(kSecondMs);
    for (uint32_t n = 0;; ++n) {
        {
            std::lock_guard step(gate.work);
            // Checked under the same lock under which the reset raises the number. Once the reset
            // has returned, a thread of an older start-up makes no further tick.
            if (s.generation.load() != generation)
                return;
            // Both pointers are read anew each round, and n tells the writer which round it is. A
            // false return ends the thread.
            if (!writer.tick(n, s.funcTable.load(std::memory_order_acquire),
                             s.taskTable.load(std::memory_order_acquire)))
                return;
        }
        // The sleep is outside the lock, so exit and reset wait for one step at most and not for
        // the pause. Rounds are 1000 ms apart with saving on and 2000 ms with it off.
        DspTaskSleepMs(kSecondMs);
        if (dsp_debug::status_save_enabled() == 0)
            DspTaskSleepMs(kSecondMs);
    }
}

// compareLen comes from the name searched for, so this is a prefix match: "abc" finds "abcdef". A
// length of 0 matches everything.
bool name_matches(const char* stored, const char* name, size_t compareLen)
{
    return std::strncmp(stored, name, compareLen) == 0;
}

void print_header(const char* caller, const char* name)
{
    if (name != nullptr)
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "%s name:%s", caller, name);
    // The compiler fills in the date and time when it translates this source, so they give its
    // build time, not the start of the process.
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "DSP Build Time: [%s %s]-----------------------", __DATE__, __TIME__);
}

// padded picks the left-aligned layout of the full listing; without it the entry is printed in the
// layout used for a search by name.
void print_func_entry(uint32_t id, const DSP_VCA_FUNC_STATUS_INFO& entry, bool padded)
{
    if (padded)
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "\n funcDebugId=%-4d name=%-32.32s Chan=%d", static_cast<int>(id),
               entry.funName, static_cast<int>(entry.funcChan));
    else
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "funcDebugId=%4d name=%.32s Chan=%d", static_cast<int>(id), entry.funName,
               static_cast<int>(entry.funcChan));
    for (uint32_t slot = 0; slot < DSP_VCA_FUNC_COUNT_SLOTS; ++slot) {
        const DSP_VCA_FUNC_COUNT& c = entry.dspFuncCount[slot];
        // Other threads may be counting at this moment, so the word is read once through load_word
        // and that same value is both tested and printed.
        const int runCount = static_cast<int>(load_word(c.runCount));
        if (runCount == 0)
            continue;
        const int line = static_cast<int>(load_word(c.fileLine));
        if (padded)
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Line:%-6d,idx:%-3d,cnt:%-6d", line, static_cast<int>(slot), runCount);
        else
            AI_LOG(VEZLOG_LEVEL_INFO, kSource, "Line:%6d,idx:%3d,cnt: %6d", line, static_cast<int>(slot), runCount);
    }
}

void print_task(const DSP_VCA_TASK_INFO& task)
{
    // The name is padded to 32 characters and cut there, so the columns line up and a name without
    // a terminator is not read beyond that.
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "name:%-32.32s,param:%-4d,priority:%-4d,stackSize:%-16d", task.name,
           static_cast<int>(task.arg0), static_cast<int>(task.priority), static_cast<int>(task.stackSize));
}

} // namespace

// The status thread asks again on each round, so a change of the flag takes effect without a
// restart.
uint32_t dsp_debug::status_save_enabled()
{
    return state().statusSave.load();
}

extern "C" {

// Sets up the tables, the mutex and the status thread in that order. A repeated call warns and
// returns 0. A failure before the end leaves initialised false, so a later call goes through the
// whole set-up again.
int32_t DspInitDebugInfo(const DSP_VCA_DEBUG_INIT_PARAM* pInit)
{
    DebugState& s = state();
    std::lock_guard initGuard(s.initLock);
    if (s.initialised.load()) {
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "DspInitDebugInfo have been init");
        return 0;
    }

    // Each table can come from the caller or be allocated here, independently of the other. A
    // caller's table is kept by pointer and has to stay valid from then on; it is not cleared
    // here.
    DSP_VCA_TASK_STATUS* taskTable = pInit != nullptr ? pInit->pTaskStatus : nullptr;
    if (taskTable == nullptr) {
        taskTable = static_cast<DSP_VCA_TASK_STATUS*>(alloc_table(kTaskTableAllocSize, "taskInfo"));
        if (taskTable == nullptr)
            return -1;
    }
    // The task layer prepares the table before its pointer is published to the printing and
    // copying functions.
    DspTskDbgInit(taskTable);
    s.taskTable.store(taskTable, std::memory_order_release);

    DSP_VCA_FUNC_RUN_STATUS* funcTable = pInit != nullptr ? pInit->pFuncStatus : nullptr;
    if (funcTable == nullptr) {
        funcTable = static_cast<DSP_VCA_FUNC_RUN_STATUS*>(alloc_table(kFuncTableAllocSize, "funcInfo"));
        if (funcTable == nullptr)
            return -1;
    }

    // The mutex has to exist before the function table is published, because DspGetFuncDebugIdle
    // locks it as soon as it finds a table.
    const int ret = DspMutexCreate(&s.muOnDspDebug);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "muOnDspDebug error:0x%x", static_cast<unsigned>(ret));
        return -1;
    }
    // Counting starts at 1 because id 0 means "not registered yet" to DspGetFuncDebugIdle. Entry 0
    // is therefore not handed out.
    store_word(funcTable->funcCnt, 1, std::memory_order_release);
    s.funcTable.store(funcTable, std::memory_order_release);

    char path[512];
    // Without a path there is no status file, but the tables work and the call still succeeds.
    if (ai_device_path(path, sizeof(path), DSP_DEBUG_STATUS_FILE) == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "open AI AI_status log failed");
    } else
        try {
            static std::once_flag gateClosedAtExit;
            // Registered once per process even if the testing reset allows another start-up. A
            // second handler would lock the same mutex again on the same thread, which a
            // std::mutex does not permit.
            std::call_once(gateClosedAtExit, [] {
                status_gate();
                std::atexit(close_status_gate_at_exit);
            });
            std::thread(status_thread_main, std::string(path), s.generation.load()).detach();
        } catch (const std::system_error& e) {
            // The tables stay usable without the status file.
            AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "status thread create failed: %s", e.what());
        }
    s.initialised.store(true);
    return 0;
}

// An id other than 0 is returned unchanged; 0 registers the name and returns a new id. The first
// registration gets 1 and raises the count to 2. Names are not looked up, so registering one twice
// takes two entries.
int32_t DspGetFuncDebugIdle(uint32_t funcDebugId, const char* name, uint32_t nameLen, uint32_t chanCnt)
{
    DebugState& s = state();
    DSP_VCA_FUNC_RUN_STATUS* table = s.funcTable.load(std::memory_order_acquire);
    if (table == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaFuncStatus is NULL");
        return -1;
    }
    // nameLen is only checked. The copy below stops at the terminator or at the field length, so a
    // shorter name has to be terminated.
    if (funcDebugId >= DSP_VCA_MAX_FUNCS || name == nullptr || nameLen > DSP_VCA_FUNC_NAME_LEN) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "funcIdleId=%d fun=%s chanCnt=%d funLen=%d] err",
               static_cast<int>(funcDebugId), name != nullptr ? name : "(null)", static_cast<int>(chanCnt),
               static_cast<int>(nameLen));
        return -1;
    }
    if (funcDebugId != 0)
        return static_cast<int32_t>(funcDebugId);

    DebugLock lock;
    // Read under the lock, so two threads registering at once cannot get the same id. Valid
    // results run from 1 to DSP_VCA_MAX_FUNCS - 1.
    const uint32_t id = load_word(table->funcCnt);
    if (id == 0 || id >= DSP_VCA_MAX_FUNCS) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "function table full funcCnt=%d, fun=%s refused", static_cast<int>(id),
               name);
        return -1;
    }
    DSP_VCA_FUNC_STATUS_INFO& entry = table->funcStatusInfo[id];
    entry.funcChan = chanCnt;
    // Shorter names are padded with zeros; one that fills the field is stored without a
    // terminator, which is why the readers limit the length.
    std::strncpy(entry.funName, name, DSP_VCA_FUNC_NAME_LEN);
    // The count is raised after the entry is filled, with release order, so a reader that acquires
    // the new count also sees the channel and the name.
    store_word(table->funcCnt, id + 1, std::memory_order_release);
    return static_cast<int32_t>(id);
}

// With bSet the slot takes the given value, otherwise it goes up by one. No mutex is taken. An id
// of 0 passes the check and counts in entry 0, which the listing by id skips.
void DspSetDebugFuncRunCount(uint32_t funcDebugId, uint32_t fileLine, uint32_t idx, uint32_t bSet, uint32_t value)
{
    DSP_VCA_FUNC_STATUS_INFO* entry = func_entry(funcDebugId, idx);
    if (entry == nullptr)
        return;
    DSP_VCA_FUNC_COUNT& slot = entry->dspFuncCount[idx];
    store_word(slot.fileLine, fileLine);
    // The record holds a plain 32-bit word, and atomic_ref makes the update atomic in place, so
    // simultaneous increments are not lost. Relaxed order is enough because no other data depends
    // on the count.
    std::atomic_ref<uint32_t> runCount(slot.runCount);
    if (bSet != 0)
        runCount.store(value, std::memory_order_relaxed);
    else
        runCount.fetch_add(1, std::memory_order_relaxed);
}

int32_t DspGetDebugFuncRunCount(uint32_t funcDebugId, uint32_t idx)
{
    const DSP_VCA_FUNC_STATUS_INFO* entry = func_entry(funcDebugId, idx);
    if (entry == nullptr)
        return -1;
    return static_cast<int32_t>(load_word(entry->dspFuncCount[idx].runCount));
}

// A null name lists every used entry; otherwise only the first entry whose name starts with the
// given text is printed.
void DspPrintFuncRunStatus(const char* name)
{
    const DSP_VCA_FUNC_RUN_STATUS* table = state().funcTable.load(std::memory_order_acquire);
    if (table == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaFuncStatus is NULL");
        return;
    }
    print_header("DspPrintFuncRunStatus", name);
    const uint32_t count = dsp_debug::used_func_entries(*table);
    // Cutting the length to the field size keeps the comparison from reading into the next member
    // when a stored name has no terminator.
    const size_t compareLen = name != nullptr ? std::min<size_t>(std::strlen(name), DSP_VCA_FUNC_NAME_LEN) : 0;
    for (uint32_t id = 1; id < count; ++id) {
        const DSP_VCA_FUNC_STATUS_INFO& entry = table->funcStatusInfo[id];
        if (name == nullptr) {
            print_func_entry(id, entry, true);
        } else if (name_matches(entry.funName, name, compareLen)) {
            print_func_entry(id, entry, false);
            break;
        }
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "");
}

void DspPrintTaskStatus(const char* name)
{
    const DSP_VCA_TASK_STATUS* table = state().taskTable.load(std::memory_order_acquire);
    if (table == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pDspStatusInfo is NULL");
        return;
    }
    print_header("DspPrintTaskStatus", name);
    const uint32_t count = dsp_debug::used_tasks(*table);
    const size_t compareLen =
        name != nullptr ? std::min<size_t>(std::strlen(name), sizeof(table->taskInfo[0].name)) : 0;
    // Unlike function ids, task entries start at 0.
    for (uint32_t i = 0; i < count; ++i) {
        const DSP_VCA_TASK_INFO& task = table->taskInfo[i];
        if (name == nullptr) {
            print_task(task);
        } else if (name_matches(task.name, name, compareLen)) {
            print_task(task);
            break;
        }
    }
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "");
}

void DspPrintMemStatus(void)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pDspStatusInfo is NULL");
}

// The caller's buffer must hold a whole DSP_VCA_FUNC_RUN_STATUS. Counting goes on during the copy,
// so the counters need not all belong to the same moment.
int32_t DspGetFuncRunStatus(void* out)
{
    const DSP_VCA_FUNC_RUN_STATUS* table = state().funcTable.load(std::memory_order_acquire);
    if (out == nullptr || table == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaFuncStatus is NULL");
        return -1;
    }
    std::memcpy(out, table, sizeof(DSP_VCA_FUNC_RUN_STATUS));
    return 0;
}

int32_t DspGetTaskStatus(void* out)
{
    if (out == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pTaskStatus is NULL");
        return -1;
    }
    const DSP_VCA_TASK_STATUS* table = state().taskTable.load(std::memory_order_acquire);
    if (table == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaTaskStatusInfo is NULL");
        return -1;
    }
    // Copies the size of the task record, which need not equal the size the table was allocated
    // with.
    std::memcpy(out, table, sizeof(DSP_VCA_TASK_STATUS));
    return 0;
}

// No memory-status table is kept here, so the call reports -1 for any argument and leaves the
// output untouched; only the message differs.
int32_t DspGetMemStatus(void* out)
{
    if (out != nullptr)
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pVcaMemStatusInfo is NULL");
    else
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pStatusInfo is NULL");
    return -1;
}

void DspDebugSetStatusSave(uint32_t flag)
{
    state().statusSave.store(flag);
}

// len is in bytes and must cover at least one 32-bit word; only the first word is read. Keys other
// than kStatusSaveKey are ignored without a message.
void DspDebugSetConfig(uint32_t key, const uint32_t* pValue, uint32_t len)
{
    if (pValue == nullptr || len < sizeof(uint32_t))
        return;
    if (key == kStatusSaveKey)
        DspDebugSetStatusSave(pValue[0]);
}

} // extern "C"

// Returns the service to its state before start-up. Taking the gate waits for a running status
// step, and raising the generation stops that thread at its next round. The tables are only
// forgotten, not freed, so a next DspInitDebugInfo sets up its own.
extern "C" void dsputil_testing_resetDebug(void)
{
    DebugState& s = state();
    std::lock_guard initGuard(s.initLock);
    std::lock_guard step(status_gate().work);
    ++s.generation;
    s.taskTable.store(nullptr);
    s.funcTable.store(nullptr);
    s.statusSave.store(0);
    s.initialised.store(false);
}
