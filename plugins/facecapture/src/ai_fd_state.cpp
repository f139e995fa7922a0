/* The capture plugin's shared state and the small steps every file of the plugin uses. */
#include "ai_fd_state.h"

#include <atomic>

#include "ai_api.h"

// Keeps the plugin-wide state and gives the tasks flag reads without a lock, queue counts and the
// return of frame records.
AiFdState g_aiFd;

namespace {

uint32_t loadWord(const uint32_t& word)
{
    return std::atomic_ref<const uint32_t>(word).load(std::memory_order_acquire);
}

} // namespace

bool ai_fd_isOpen(const AI_FD_CTRL& ctrl)
{
    return loadWord(ctrl.bOpen) != 0;
}

void ai_fd_setOpen(AI_FD_CTRL& ctrl, bool open)
{
    // Release pairs with the acquire in loadWord: a task that sees the flag set also sees what was
    // written before it.
    std::atomic_ref<uint32_t>(ctrl.bOpen).store(open ? 1u : 0u, std::memory_order_release);
}

bool ai_fd_debugOn(uint32_t index)
{
    return loadWord(aiDebugInfoFd.bAllOpen) != 0 || loadWord(aiDebugInfoFd.bOpen[index]) != 0;
}

DFR_PROC_PARAM ai_fd_procParam()
{
    return DFR_PROC_PARAM{1, 1, AI_FD_DEFAULT_VCA_WIDTH, AI_FD_DEFAULT_VCA_WIDTH, AI_FD_DEFAULT_VCA_HEIGHT, 0, 0, 0};
}

int32_t ai_fd_queueCount(AI_QUEUE& queue)
{
    VcaSemLock lock(queue.mutex);
    int32_t n = 0;
    for (const AI_QUEUE_NODE* node = queue.head; node != nullptr; node = node->next)
        ++n;
    // Only a snapshot: the count can be stale once the lock is released.
    return n;
}

void ai_fd_giveFrameBack(AI_FD_BUF_INFO* info)
{
    if (info == nullptr || info->pQueue == nullptr || info->pNode == nullptr)
        return;
    AI_QUEUE* queue = info->pQueue;
    AI_QUEUE_NODE* node = info->pNode;
    // Unlink before the push, as another thread may then take the record; a repeated call returns
    // early.
    info->pQueue = nullptr;
    info->pNode = nullptr;
    ai_queue_push(queue, node);
}
