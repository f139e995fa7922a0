// The recognition plugin's skeleton: descriptor and function table, init with its queues,
// locks and tasks, the stage tasks' common loop with the routing between stages, and the
// stage watchdog.
#include <cstring>
#include <new>

#include "ai_dfr.h"
#include "ai_frc.h"
#include "dfr_ctrl.h"
#include "dsputil_sem_lock.h"
#include "kit_plugin_table.h"
#include "kit_task.h"
#include "vezlog.h"

namespace dfr_plugin {

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together. The tasks started by init keep using this object for good.
State& state()
{
    static State s;
    return s;
}

// Gives 0 until init has stored the count, so a channel number checked against it is refused
// before the locks exist.
uint32_t channelCount()
{
    const State& s = state();
    return s.com == nullptr ? 0 : s.com[0];
}

namespace {

constexpr int32_t kTaskPriority = 70;
constexpr uint32_t kStageStack = 1024 * 1024;
constexpr uint32_t kWatchdogStack = 32 * 1024;
// Sleep times in microseconds: a stage polls every 1 ms while the channel is open and every 100 ms
// while it is closed.
constexpr uint32_t kBusySleepUs = 1000;
constexpr uint32_t kIdleClosedUs = 100 * 1000;

// The zeroing is relied on: the count word in com must read 0 until init sets it, and process
// records are used without being constructed.
void* allocZeroed(uint32_t bytes, const char* name)
{
    void* phy = nullptr;
    void* vir = nullptr;
    if (DspVcaAllocMem(&phy, &vir, bytes, 128, 1, name) != 0)
        return nullptr;
    std::memset(vir, 0, bytes);
    return vir;
}

} // namespace

// Collects a window of kRateEvery records, logs it and starts again. For example, 100 records in
// 4,000 ms are logged as 25 fps; average and maximum cover only the stage's own working time, not
// its sleeps.
void TaskRate::add(uint32_t chan, uint32_t tookMs)
{
    ++count;
    sumMs += tookMs;
    if (tookMs > maxMs)
        maxMs = tookMs;
    if (count < kRateEvery)
        return;
    const uint32_t now = DspVcaGetMs();
    // A window that ends in the millisecond it began would divide by zero, so -1 is logged. The
    // product is taken in 64 bits, and the unsigned difference stays right when the millisecond
    // counter wraps.
    const int fps = now == lastMs ? -1 : static_cast<int>(uint64_t{count} * 1000 / (now - lastMs));
    AI_LOG(level, kSource, "aiVcaDfrChan:%d,%s fps:%d average:%d, max:%d", static_cast<int>(chan), label, fps,
           static_cast<int>(sumMs / count), static_cast<int>(maxMs));
    lastMs = now;
    count = sumMs = maxMs = 0;
}

namespace {

// The lock is a pointer to a member, so a single constant table serves whichever Ctrl the task
// works on.
struct StageSpec {
    const char* threadName;
    const char* rateLabel;
    DSP_VCA_SEM_IDX Ctrl::*lock;
    uint32_t (*body)(Ctrl&, ProcRecord&);
};

// Indexed by stage number, so the rows must stay in the order kStageDetect, kStageFeature,
// kStageAttr.
constexpr StageSpec kStages[kStageCount] = {
    {"aiDfrDetect%d\n", "detect", &Ctrl::detectLock, ai_dfr_detLandProc},
    {"aiDfrFeature%d\n", "Feature", &Ctrl::featureLock, featureStage},
    {"aiDfrAttrs%d\n", "attr", &Ctrl::attrLock, ai_dfr_attrQualProc},
};

/* Where a record goes after a stage: the next stage, or kStageCount when it is finished. */
uint32_t nextStage(uint32_t stage, uint32_t procType)
{
    // Feature extraction can follow only detection, while the attribute stage can follow either.
    // procType 0x05 goes detect, feature, finished; 0x21 goes from detect straight to attributes,
    // since quality is handled there; 0x35 passes through all three.
    if (stage == kStageDetect && (procType & AI_DFR_PROC_FEATURE) != 0)
        return kStageFeature;
    if (stage != kStageAttr && (procType & (AI_DFR_PROC_ATTRIBUTE | AI_DFR_PROC_QUALITY)) != 0)
        return kStageAttr;
    return kStageCount;
}

// The endless loop behind each stage task: take a record under the stage lock, run the stage's
// body, then pass the record on or deliver it. chan must be below channelCount(), as it indexes
// the control blocks unchecked.
[[noreturn]] void runStage(uint32_t chan, uint32_t stage)
{
    State& s = state();
    Ctrl& c = s.ctrl[chan];
    const StageSpec& spec = kStages[stage];
    TaskRate rate{spec.rateLabel, VEZLOG_LEVEL_ERROR};
    for (;;) {
        // Held through the body, so whoever else takes this lock knows that the stage is not in
        // the middle of a record.
        DspVcaSemPend(&(c.*spec.lock), -1);
        uint32_t lane = kPriority;
        // The priority lane is tried afresh for every record, so a normal record is taken only
        // when no priority record is waiting.
        ProcRecord* r = c.stage[stage][kPriority].pop();
        if (r == nullptr) {
            lane = kNormal;
            r = c.stage[stage][kNormal].pop();
        }
        if (r == nullptr) {
            // An idle pass counts as a turn too; otherwise the watchdog would take a stage with
            // nothing to do for one that hangs.
            s.status[chan].turns[stage].fetch_add(1, std::memory_order_relaxed);
            const bool open = c.bOpen.load() != 0;
            DspVcaSemPost(&(c.*spec.lock));
            DspVcaTaskSleep(open ? kBusySleepUs : kIdleClosedUs);
            continue;
        }
        const uint32_t start = DspVcaGetMs();
        r->lane = lane;
        const uint32_t rc = spec.body(c, *r);
        // The first failure is kept: a record that failed in detection keeps that code whatever
        // later stages return. The status does not change the route, so a failed record still
        // visits the stages its procType asks for.
        if (r->status == 0)
            r->status = rc;
        const uint32_t next = nextStage(stage, r->procParam.procType);
        rate.add(chan, DspVcaGetMs() - start);
        s.status[chan].turns[stage].fetch_add(1, std::memory_order_relaxed);
        if (next < kStageCount) {
            // Queued in the same lane, so priority carries over, and before the stage lock is
            // released, so a holder of that lock never finds the record between two queues.
            c.stage[next][lane].push(r);
            DspVcaSemPost(&(c.*spec.lock));
        } else {
            /* To the host without the stage lock (see Ctrl). */
            DspVcaSemPend(&c.deliveryLock[stage], -1);
            // Released only once the delivery lock is held. Someone who takes the stage lock and
            // then the delivery lock therefore waits until this record has been handed over, with
            // no gap to slip through.
            DspVcaSemPost(&(c.*spec.lock));
            finishRecord(chan, c, *r);
            DspVcaSemPost(&c.deliveryLock[stage]);
        }
        DspVcaTaskSleep(kBusySleepUs);
    }
}

// A thread entry gets a single argument, which carries the channel, so the stage is fixed at
// compile time with one instance per stage.
template <uint32_t Stage>
void* stageTask(void* arg)
{
    const uint32_t chan = plugin_kit::taskChannel(arg);
    plugin_kit::nameTask(kStages[Stage].threadName, chan);
    if (chan >= channelCount())
        return nullptr;
    runStage(chan, Stage);
}

// The host gets the status twice, as retValue and through pResult. The latter points at a local
// word, so it is valid only during the callback. Without a callback the status is just logged.
void reportStatus(Ctrl& c, uint32_t status)
{
    AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_dfr_statusCallBack 0x%x", static_cast<unsigned>(status));
    if (c.callback == nullptr)
        return;
    uint32_t word = status;
    AI_RESULT_BACK_INFO info{};
    info.aiVcaType = AI_VCA_DFR_PIC;
    info.callBackType = 2;
    info.retValue = status;
    info.pResult = &word;
    info.resultLen = sizeof word;
    info.pUserData = c.user.data;
    info.userDataLen = c.user.len;
    c.callback(&info);
}

// Compares each stage's turn counter with its value one period earlier; a counter that has not
// moved means the stage is stuck inside a record or on a lock.
void* watchdogTask(void* arg)
{
    const uint32_t chan = plugin_kit::taskChannel(arg);
    plugin_kit::nameTask("aiDfrTskStatusDetect%d\n", chan);
    if (chan >= channelCount())
        return nullptr;
    State& s = state();
    constexpr uint32_t kCodes[kStageCount] = {AI_DFR_STALL_DETECT, AI_DFR_STALL_FEATURE, AI_DFR_STALL_ATTRIBUTE};
    uint32_t seen[kStageCount];
    const auto copy = [&] {
        for (uint32_t i = 0; i < kStageCount; ++i)
            seen[i] = s.status[chan].turns[i].load(std::memory_order_relaxed);
    };
    copy();
    uint32_t status = 0;
    for (;;) {
        /* Sleep the period in short steps so that a shortened period takes effect at once. */
        const uint32_t start = DspVcaGetMs();
        while (DspVcaGetMs() - start < s.watchdogPeriodMs.load())
            DspVcaTaskSleep(10 * 1000);
        // Stages are checked in order and the first unmoved one decides the code. If detect went
        // from 5,000 to 5,100 while feature stayed at 70, AI_DFR_STALL_FEATURE is reported,
        // whatever the attribute stage did.
        for (uint32_t i = 0; i < kStageCount; ++i)
            if (s.status[chan].turns[i].load(std::memory_order_relaxed) == seen[i]) {
                status = kCodes[i];
                break;
            }
        if (status != 0)
            reportStatus(s.ctrl[chan], status);
        // Taken after the callback, so time spent in the host does not count towards the next
        // comparison.
        copy();
    }
}

// All process records are made here and go round from then on: a lane's free set lends them out
// and gets them back, so handling a picture needs no new record. The set must be initialised
// before the first giveBack.
int32_t initQueues(Ctrl& c)
{
    for (uint32_t lane = 0; lane < kLaneCount; ++lane)
        if (c.input[lane].init(c.inputRecords[lane], kLaneRecords) != 0)
            return AI_DFR_ERR_QUEUE_INIT;
    for (uint32_t lane = 0; lane < kLaneCount; ++lane) {
        for (uint32_t i = 0; i < kLaneRecords; ++i) {
            c.procRecords[lane][i] = static_cast<ProcRecord*>(allocZeroed(sizeof(ProcRecord), "ai_dfr_ctrl"));
            if (c.procRecords[lane][i] == nullptr)
                return AI_DFR_ERR_MEM;
        }
        if (ai_queue_init(&c.proc[lane].set) != 0)
            return AI_DFR_ERR_QUEUE_INIT;
        for (ProcRecord* r : c.procRecords[lane])
            c.proc[lane].giveBack(r);
    }
    for (auto& stage : c.stage)
        for (auto& q : stage)
            if (q.init() != 0)
                return AI_DFR_ERR_QUEUE_INIT;
    return 0;
}

// The order matters: memory, queues and locks must be ready before the tasks start, because a task
// takes its lock at once. A call after a successful init returns 0 and changes nothing.
int ai_dfr_init()
{
    State& s = state();
    if (s.initDone.load()) {
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_dfr_init successful!");
        return 0;
    }
    s.com = static_cast<uint32_t*>(allocZeroed(128, "ai_dfr_com_ctrl"));
    void* ctrlMem = allocZeroed(sizeof(Ctrl) * kMaxChannels, "ai_dfr_ctrl");
    if (s.com == nullptr || ctrlMem == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_DFR_CTRL Mem error");
        return AI_DFR_ERR_MEM;
    }
    // Placement new runs the constructors in the allocated memory, so members that are more than
    // plain bytes start out properly.
    s.ctrl = new (ctrlMem) Ctrl[kMaxChannels];
    void* statusMem = allocZeroed(sizeof(TaskStatus) * kMaxChannels, "ai_dfr_ctrl");
    if (statusMem == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AI_DFR_TSK_STATUS Mem error");
        return AI_DFR_ERR_MEM;
    }
    s.status = new (statusMem) TaskStatus[kMaxChannels];
    Ctrl& c = s.ctrl[0];
    if (const int32_t rc = initQueues(c); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_queue_init error 0x%x", static_cast<unsigned>(rc));
        return rc;
    }
    if (!plugin_kit::createLocks({{&c.detectLock, "detect lock"},
                                  {&c.featureLock, "feature lock"},
                                  {&c.attrLock, "attr lock"},
                                  {&c.spareLock, "spare lock"},
                                  {&c.sendLock, "sendData lock"},
                                  {&c.serialLock, "serialize lock"},
                                  {&c.inputLock, "input lock"},
                                  {&c.deliveryLock[kStageDetect], "detect delivery lock"},
                                  {&c.deliveryLock[kStageFeature], "feature delivery lock"},
                                  {&c.deliveryLock[kStageAttr], "attr delivery lock"}},
                                 kSource))
        return AI_DFR_ERR_LOCK;
    // Must come before the tasks start: each one compares its channel with this count and ends at
    // once if the count is still 0.
    s.com[0] = kMaxChannels;
    struct TaskSpec {
        DSP_VCA_THREAD_ENTRY entry;
        uint32_t stack;
        const char* name;
    };
    const TaskSpec tasks[] = {{stageTask<kStageDetect>, kStageStack, "TskVcaDfrDetect"},
                              {stageTask<kStageFeature>, kStageStack, "TskVcaDfrFeature"},
                              {stageTask<kStageAttr>, kStageStack, "TskVcaDfrAttrs"},
                              {inputTask, kStageStack, "TskVcaDfrGetData"},
                              {watchdogTask, kWatchdogStack, "TskVcaDfrStatusDetect"}};
    for (const TaskSpec& t : tasks)
        if (!plugin_kit::startTasks(t.entry, 1, kTaskPriority, t.stack, t.name, kSource))
            return AI_DFR_ERR_TASK;
    if (const int32_t rc = DspVcaSemCreate(&s.chanLock, 1); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "chan lock error 0x%x", static_cast<unsigned>(rc));
        return AI_DFR_ERR_LOCK;
    }
    // Any failure here is returned as AI_DFR_ERR_LOCK; the library's own code appears only in the
    // log.
    if (const int rc = AiVcaFrcInit(); rc != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "AiVcaFrcInit error 0x%x", static_cast<unsigned>(rc));
        return AI_DFR_ERR_LOCK;
    }
    // Set last, so that initDone is true only when every step has succeeded.
    s.initDone.store(true);
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_dfr_init successful!");
    return 0;
}

// Nothing is released, since the tasks loop for good and keep using the control blocks and locks.
int ai_dfr_deInit()
{
    return 0;
}

int loadModelEntry(AI_MODEL_PARAM* p)
{
    return ai_dfr_loadModel(p);
}
int unLoadModelEntry(AI_MODEL_PARAM* p)
{
    return ai_dfr_unLoadModel(p);
}

} // namespace

} // namespace dfr_plugin

extern "C" {

__attribute__((visibility("default"))) int ai_dfr_getFuc(AI_VCA_PLUGIN_FUNC* table)
{
    using namespace dfr_plugin;
    if (table == nullptr)
        return AI_DFR_ERR_PARAM;
    // The entries are matched by position. Neighbours such as init and deInit, or load and unload,
    // have the same signature, so swapping them would compile without complaint.
    plugin_kit::fillFunctionTable(*table, {ai_dfr_init, ai_dfr_deInit, loadModelEntry, unLoadModelEntry, ai_dfr_create,
                                           ai_dfr_destroy, ai_dfr_sendData, ai_dfr_setConfig, ai_dfr_getConfig});
    return 0;
}

// Exported as data, so a host can read the name and library type before calling anything; the
// function table is reached through the entry it carries.
__attribute__((visibility("default"))) AI_VCA_PLUGIN_DESC aiVcaPlugDesc =
    plugin_kit::makeDescriptor("aiVcaDfr", AI_DFR_LIBRARY_TYPE, ai_dfr_getFuc, "AI DFR");

} // extern "C"
