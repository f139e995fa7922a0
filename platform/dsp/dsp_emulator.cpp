/*
 * Emulates the DSP driver and its message queues inside the process, with one thread per opened
 * core standing in for the hardware. A sent message goes into the core's inbox, the core's thread
 * runs it through the firmware code, and the answer lands in the queue named by the sender, where
 * receive picks it up. One mutex guards all state, and it is released only while a job runs, a
 * receiver waits or a stopped thread is joined. The DSP side and the queue side each have to be
 * initialised before use, and a core has to be opened before it accepts messages. Faults can be
 * switched on to make single calls fail or to hold answers back.
 */
#include "dsp_emulator.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "nvt_ipc.h"
#include "dsp_memory.h"

namespace dspipc {
namespace {

// Maps the core number of the message interface to an index into cores_. Other numbers give
// nothing, which send reports as a bad parameter.
std::optional<size_t> coreOfIpcId(uint32_t ipcCoreId)
{
    if (ipcCoreId == NVT_IPC_CORE_DSP1)
        return 0;
    if (ipcCoreId == NVT_IPC_CORE_DSP2)
        return 1;
    return std::nullopt;
}

// Probes a single byte, so it tells that the address maps to DSP memory but not how much room
// follows it.
bool dspMemory(uint32_t phyAddr)
{
    return dspView(phyAddr, 1) != nullptr;
}

} // namespace

DspEmulator& DspEmulator::instance()
{
    static DspEmulator emulator;
    return emulator;
}

DspEmulator::~DspEmulator()
{
    // The threads have to be joined here, because destroying a std::thread that is still joinable
    // terminates the process.
    reset();
}

int32_t DspEmulator::dspInit()
{
    std::lock_guard lock(mutex_);
    // An injected fault is tested before state and parameters, here and in the other calls that
    // have one, so it wins over every other error and leaves the state untouched.
    if (faultLocked(DSPIPC_FAULT_DSP_INIT))
        return VENDOR_DSP_ERR_FAILED;
    dspOpen_ = true;
    return 0;
}

int32_t DspEmulator::dspUninit()
{
    std::lock_guard lock(mutex_);
    // Clears only the flag. Cores that are running go on until close or reset.
    dspOpen_ = false;
    return 0;
}

int32_t DspEmulator::isRunning(uint32_t dspId, int32_t* running)
{
    std::lock_guard lock(mutex_);
    if (faultLocked(DSPIPC_FAULT_IS_RUNNING))
        return VENDOR_DSP_ERR_FAILED;
    if (!dspOpen_)
        return VENDOR_DSP_ERR_NOT_OPEN;
    if (running == nullptr || dspId >= cores_.size())
        return VENDOR_DSP_ERR_BAD_PARAM;
    *running = cores_[dspId].running ? 1 : 0;
    return 0;
}

int32_t DspEmulator::open(const VENDOR_DSP_OPEN_PARAM* param)
{
    std::lock_guard lock(mutex_);
    if (faultLocked(DSPIPC_FAULT_DSP_OPEN))
        return VENDOR_DSP_ERR_FAILED;
    if (!dspOpen_)
        return VENDOR_DSP_ERR_NOT_OPEN;
    if (param == nullptr || param->dspId >= cores_.size())
        return VENDOR_DSP_ERR_BAD_PARAM;
    Core& core = cores_[param->dspId];
    // Assigning to a thread object that is still joinable would terminate the process, so this is
    // ruled out as well as a running core.
    if (core.running || core.thread.joinable())
        return VENDOR_DSP_ERR_BUSY;
    // The core starts in its boot loader, which brings in the internal sections.
    if (!dspMemory(param->bootAddr) || !dspMemory(param->progIntAddr) || !dspMemory(param->dataIntAddr))
        return VENDOR_DSP_ERR_BAD_ADDR;
    core.boot = *param;
    core.stopping = false;
    try {
        // The new thread first blocks on the mutex held here, so it cannot look at the core before
        // running is set. If the thread cannot be created, running stays false and open can be
        // tried again.
        core.thread = std::thread(&DspEmulator::coreLoop, this, static_cast<size_t>(param->dspId));
    } catch (const std::system_error&) {
        return VENDOR_DSP_ERR_FAILED;
    }
    core.running = true;
    return 0;
}

// Works without dspInit, and closing a core that was never opened also returns 0.
int32_t DspEmulator::close(uint32_t dspId)
{
    std::unique_lock lock(mutex_);
    if (dspId >= cores_.size())
        return VENDOR_DSP_ERR_BAD_PARAM;
    stopCore(lock, dspId);
    return 0;
}

// Expects the lock held and returns with it held, but gives it up during the join, because the
// core's thread needs the mutex to see the stop flag and leave. Messages still in the inbox are
// dropped.
void DspEmulator::stopCore(std::unique_lock<std::mutex>& lock, size_t index)
{
    Core& core = cores_[index];
    core.running = false;
    core.stopping = true;
    core.inbox.clear();
    // Both cores wait on the same condition variable, so all are woken and each checks its own
    // state.
    coreWake_.notify_all();
    std::thread thread = std::move(core.thread);
    if (thread.joinable()) {
        lock.unlock();
        thread.join();
        lock.lock();
    }
    core.stopping = false;
}

// Body of a core's thread: it takes one message at a time in the order sent, and returns once
// stopping is set.
void DspEmulator::coreLoop(size_t index)
{
    std::unique_lock lock(mutex_);
    Core& core = cores_[index];
    for (;;) {
        coreWake_.wait(lock, [&] { return core.stopping || !core.inbox.empty(); });
        if (core.stopping)
            return;
        Pending pending = std::move(core.inbox.front());
        core.inbox.pop_front();

        // The job runs without the lock, so other calls, including a stop, can proceed meanwhile.
        lock.unlock();
        JobTrace trace;
        const Answer answer = runFirmwareMessage(pending.ipcCoreId, pending.message, trace);
        lock.lock();

        ++stats_.messages;
        stats_.lastCoreId = pending.ipcCoreId;
        stats_.lastJob = trace.job;
        std::memcpy(stats_.lastRecord, trace.record.data(), sizeof stats_.lastRecord);
        stats_.lastResult = trace.result;
        // A stop that came during the job discards the answer. The message has already been
        // counted, the answer has not.
        if (core.stopping)
            return;
        std::vector<uint8_t> bytes(sizeof answer);
        std::memcpy(bytes.data(), answer.data(), sizeof answer);
        if (faultLocked(DSPIPC_FAULT_NO_ANSWER))
            heldAnswers_.push_back({pending.queue, std::move(bytes)});
        else
            deliverLocked(pending.queue, std::move(bytes));
    }
}

// The caller holds the mutex. An answer for an unknown queue is dropped and not counted.
void DspEmulator::deliverLocked(int32_t queue, std::vector<uint8_t> answer)
{
    auto found = queues_.find(queue);
    if (found == queues_.end())
        return;
    found->second.answers.push_back(std::move(answer));
    ++stats_.answers;
    answerReady_.notify_all();
}

int32_t DspEmulator::ipcInit()
{
    std::lock_guard lock(mutex_);
    if (faultLocked(DSPIPC_FAULT_IPC_INIT))
        return NVT_IPC_ERR_FAILED;
    ipcOpen_ = true;
    return 0;
}

int32_t DspEmulator::ipcUninit()
{
    std::lock_guard lock(mutex_);
    ipcOpen_ = false;
    return 0;
}

// Callers with the same key share a queue. After a reset, the first key gets id 1, asking for it
// again returns 1 with two users, and a different key gets 2.
int32_t DspEmulator::queueGet(int32_t key)
{
    std::lock_guard lock(mutex_);
    if (faultLocked(DSPIPC_FAULT_MSG_GET))
        return NVT_IPC_ERR_FAILED;
    if (!ipcOpen_)
        return NVT_IPC_ERR_NOT_OPEN;
    if (key < 0)
        return NVT_IPC_ERR_BAD_PARAM;
    for (auto& [id, queue] : queues_) {
        if (queue.key == key) {
            ++queue.users;
            return id;
        }
    }
    const int32_t id = nextQueueId_++;
    queues_.emplace(id, Queue{key, 1, {}});
    return id;
}

int32_t DspEmulator::queueRelease(int32_t queue)
{
    std::lock_guard lock(mutex_);
    auto found = queues_.find(queue);
    if (found == queues_.end())
        return NVT_IPC_ERR_NOT_FOUND;
    // A queue without users is kept with its answers, and a later queueGet with the same key finds
    // it again. Only reset removes queues.
    if (found->second.users > 0)
        --found->second.users;
    return 0;
}

// Returning 0 means the message is queued, not that the core has handled it.
int32_t DspEmulator::send(int32_t queue, uint32_t ipcCoreId, std::span<const uint8_t> message)
{
    std::lock_guard lock(mutex_);
    if (faultLocked(DSPIPC_FAULT_SEND))
        return NVT_IPC_ERR_FAILED;
    if (!ipcOpen_)
        return NVT_IPC_ERR_NOT_OPEN;
    const auto core = coreOfIpcId(ipcCoreId);
    if (message.data() == nullptr || message.empty() || message.size() > NVT_IPC_MSG_MAX || !core)
        return NVT_IPC_ERR_BAD_PARAM;
    if (!queues_.contains(queue))
        return NVT_IPC_ERR_NOT_FOUND;
    if (!cores_[*core].running)
        return NVT_IPC_ERR_NO_CORE;
    cores_[*core].inbox.push_back({queue, ipcCoreId, {message.begin(), message.end()}});
    coreWake_.notify_all();
    return 0;
}

int32_t DspEmulator::receive(int32_t queue, std::span<uint8_t> buffer, int32_t timeoutMs)
{
    std::unique_lock lock(mutex_);
    if (faultLocked(DSPIPC_FAULT_RECEIVE))
        return NVT_IPC_ERR_FAILED;
    if (!ipcOpen_)
        return NVT_IPC_ERR_NOT_OPEN;
    if (buffer.data() == nullptr || buffer.empty())
        return NVT_IPC_ERR_BAD_PARAM;

    // Looks the queue up on each check, since a reset can remove it during the wait. A missing
    // queue ends the wait too, and the lookup below then reports it as not found.
    auto answerWaiting = [&] {
        auto found = queues_.find(queue);
        return found == queues_.end() || !found->second.answers.empty();
    };
    // Zero, or a negative value other than the forever constant, skips the wait and just polls.
    if (timeoutMs == NVT_IPC_WAIT_FOREVER)
        answerReady_.wait(lock, answerWaiting);
    else if (timeoutMs > 0)
        answerReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs), answerWaiting);

    auto found = queues_.find(queue);
    if (found == queues_.end())
        return NVT_IPC_ERR_NOT_FOUND;
    auto& answers = found->second.answers;
    if (answers.empty())
        return NVT_IPC_ERR_TIMEOUT;
    // The answer stays at the front, so the caller can try again with a larger buffer.
    if (answers.front().size() > buffer.size())
        return NVT_IPC_ERR_TOO_BIG;
    const auto size = answers.front().size();
    std::memcpy(buffer.data(), answers.front().data(), size);
    answers.pop_front();
    return static_cast<int32_t>(size);
}

void DspEmulator::setFault(DSPIPC_FAULT fault, bool enabled)
{
    std::lock_guard lock(mutex_);
    if (fault < 0 || fault >= DSPIPC_FAULT_COUNT)
        return;
    faults_[fault] = enabled;
    // Switching this fault off delivers the held answers in the order they were produced.
    if (fault == DSPIPC_FAULT_NO_ANSWER && !enabled) {
        for (auto& held : heldAnswers_)
            deliverLocked(held.queue, std::move(held.answer));
        heldAnswers_.clear();
    }
}

void DspEmulator::reset()
{
    std::unique_lock lock(mutex_);
    // Cores are stopped before anything is cleared, because their threads hold references into
    // cores_ and the assignment below would otherwise replace live thread objects.
    for (size_t i = 0; i < cores_.size(); ++i)
        stopCore(lock, i);
    cores_ = {};
    queues_.clear();
    heldAnswers_.clear();
    // Wakes receivers whose queue has just gone, so that they return instead of waiting on.
    answerReady_.notify_all();
    nextQueueId_ = 1;
    faults_ = {};
    stats_ = {};
    dspOpen_ = false;
    ipcOpen_ = false;
}

// Gives a copy of the parameters the core was opened with, and nothing once it is stopped.
std::optional<VENDOR_DSP_OPEN_PARAM> DspEmulator::bootRecord(uint32_t dspId)
{
    std::lock_guard lock(mutex_);
    if (dspId >= cores_.size() || !cores_[dspId].running)
        return std::nullopt;
    return cores_[dspId].boot;
}

DSPIPC_STATS DspEmulator::stats()
{
    std::lock_guard lock(mutex_);
    return stats_;
}

} // namespace dspipc
