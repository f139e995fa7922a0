#include "dsp_job_message.h"
#include "dsputil_sem_lock.h"
#include "dsp_ipc_client.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>

#include "ai_scheduler.h"
#include "dsputil_sys.h"
#include "nvt_ipc.h"
#include "vezlog.h"

namespace aisched {
namespace {

constexpr const char* kSource = "ai_scheduler";
constexpr const char* kQueueName = DSP_JOB_QUEUE_NAME;
constexpr uint32_t kJobCommand = DSP_JOB_COMMAND;
constexpr uint32_t kRunNetCommand = DSP_JOB_RUN_NET;
constexpr uint32_t kMessageBytes = DSP_JOB_MESSAGE_BYTES;
constexpr uint32_t kAnswerBytes = DSP_JOB_ANSWER_BYTES;
constexpr int32_t kAnswered = 1;
constexpr int32_t kFailed = -1;

// Every DSP job of the process goes through this one lock: one job is outstanding at a time.
DSP_VCA_SEM_IDX g_ipcMutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> g_answerTimeoutMs{AI_SCHEDULER_ANSWER_TIMEOUT_MS};

// The caller's use of a queue, given back when the job is over.
class QueueUse {
public:
    explicit QueueUse(int32_t queue) : queue_(queue) {}
    ~QueueUse() { nvt_ipc_msg_rel(queue_); }
    QueueUse(const QueueUse&) = delete;
    QueueUse& operator=(const QueueUse&) = delete;

private:
    int32_t queue_;
};

int32_t answerWait()
{
    const uint32_t ms = g_answerTimeoutMs.load();
    if (ms == 0)
        return NVT_IPC_WAIT_FOREVER;
    return ms > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(ms);
}

// An answer that came after its job was given up would otherwise be taken for the next
// job's answer.
void dropLateAnswers(int32_t queue)
{
    std::array<uint32_t, kAnswerBytes / 4> stale{};
    while (nvt_ipc_msg_rcv(queue, stale.data(), kAnswerBytes, 0) >= 0)
        AI_LOG(VEZLOG_LEVEL_WARN, kSource, "dropped a late DSP answer (job 0x%x)", stale[2]);
}

} // namespace

bool createIpcMutex()
{
    static const bool created = DspVcaSemCreate(&g_ipcMutex, 1) == 0;
    return created;
}

} // namespace aisched

using namespace aisched;

extern "C" void ai_scheduler_setAnswerTimeout(uint32_t milliseconds)
{
    g_answerTimeoutMs.store(milliseconds);
}

extern "C" int32_t NT_CNN_IPC_LINUX_Call(uint32_t jobPhyAddr, uint32_t coreId, uint32_t /*command*/)
{
    VcaSemLock lock(g_ipcMutex);
    // The firmware takes every job as "run net", whatever the caller's command.
    std::array<uint32_t, kMessageBytes / 4> message{kJobCommand, kRunNetCommand, jobPhyAddr, 0, 0, 0};

    const int32_t key = nvt_ipc_ftok(kQueueName);
    const int32_t queue = key < 0 ? key : nvt_ipc_msg_get(key);
    if (queue < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "nvt_ipc_msg_get error 0x%x.", static_cast<unsigned>(queue));
        return kFailed;
    }
    QueueUse use(queue);
    dropLateAnswers(queue);

    const int32_t sent = nvt_ipc_msg_snd(queue, coreId, message.data(), kMessageBytes);
    if (sent < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "nvt_ipc_msg_snd error 0x%x (core %u job 0x%x).",
               static_cast<unsigned>(sent), coreId, jobPhyAddr);
        return kFailed;
    }
    // The answer comes back into the message buffer; its content is the firmware's.
    const int32_t received = nvt_ipc_msg_rcv(queue, message.data(), kAnswerBytes, answerWait());
    if (received < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "nvt_ipc_msg_rcv error 0x%x (core %u job 0x%x).",
               static_cast<unsigned>(received), coreId, jobPhyAddr);
        return kFailed;
    }
    return kAnswered;
}
