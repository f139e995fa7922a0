// Node queues: FIFOs of pool nodes, each under its own mutex, and a set of two data queues
// with a queue of free nodes. Nothing is allocated here; the caller owns the memory.
#include "dsputil_sem_lock.h"
#include "ai_queue.h"

#include <initializer_list>

#include "basecore.h"
#include "dsputil_sys.h"

namespace {

// Console-logger category of the queue messages.
constexpr uint32_t kLogCategory = 0;

// Follows the links instead of reading nodeCnt, which lets a caller compare the two. It takes no
// mutex, so the result is exact only while no other thread changes the queue.
int32_t count_nodes(const AI_QUEUE& queue)
{
    int32_t count = 0;
    for (const AI_QUEUE_NODE* node = queue.head; node != nullptr; node = node->next)
        ++count;
    return count;
}

// Moves one node from the free pool to the queue with data attached. Null data is refused because
// ai_queue_dataPop returns null for an empty queue. The two mutexes are taken one after the other,
// never together, so there is no lock order to keep.
int32_t push_data(AI_QUEUE_SET* set, AI_QUEUE* queue, void* data)
{
    if (set == nullptr || queue == nullptr || data == nullptr)
        return -1;
    // The pool is shared by both data queues, so a push to one fails when the other holds all the
    // nodes.
    AI_QUEUE_NODE* node = ai_queue_pop(&set->freeNodeQueue);
    if (node == nullptr) {
        bas_log_err(kLogCategory, "<ERR> func:%s line:%d [DspQueueDataPush]: when push data into  queue", __func__,
                    __LINE__);
        return -1;
    }
    // The node is in no queue at this point, so no other thread can reach it until the push below
    // links it in.
    node->data = data;
    if (ai_queue_push(queue, node) != 0) {
        bas_log_err(kLogCategory, "<ERR> func:%s line:%d queue_push printf node lose", __func__, __LINE__);
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// Has to run before any other call on the set, as it builds the free chain and creates the mutexes
// the other calls lock.
int32_t ai_queue_init(AI_QUEUE_SET* set)
{
    if (set == nullptr)
        return -1;
    for (uint32_t i = 0; i < AI_QUEUE_NODE_NUM; ++i) {
        AI_QUEUE_NODE& node = set->nodes[i];
        node.index = i;
        // The last node ends the chain with null; the walks in count_nodes and the empty test in
        // ai_queue_pop depend on that.
        node.next = i + 1 < AI_QUEUE_NODE_NUM ? &set->nodes[i + 1] : nullptr;
        node.data = nullptr;
    }
    set->freeNodeQueue.head = &set->nodes[0];
    set->freeNodeQueue.tail = &set->nodes[AI_QUEUE_NODE_NUM - 1];
    set->freeNodeQueue.nodeCnt = AI_QUEUE_NODE_NUM;
    // Head and tail are both null in an empty queue; push and pop keep the two in step.
    for (AI_QUEUE* queue : {&set->vcaBufQueue, &set->freeQueue}) {
        queue->head = nullptr;
        queue->tail = nullptr;
        queue->nodeCnt = 0;
    }

    // Pairs each queue with the name for the error message, so the log tells which mutex could not
    // be created.
    struct {
        AI_QUEUE* queue;
        const char* name;
    } const mutexes[] = {
        {&set->freeQueue, "freeQueue"}, {&set->freeNodeQueue, "freeNodeQueue"}, {&set->vcaBufQueue, "vcaBufQueue"}};
    for (const auto& m : mutexes) {
        const int32_t ret = DspVcaSemCreate(&m.queue->mutex, 1);
        if (ret != 0) {
            bas_log_err(kLogCategory, "<ERR> func:%s line:%d func:%s sem %s create error:0x%x", __func__, __LINE__,
                        __func__, m.name, static_cast<unsigned>(ret));
            return -1;
        }
    }
    return 0;
}

int32_t ai_queue_push(AI_QUEUE* queue, AI_QUEUE_NODE* node)
{
    if (queue == nullptr || node == nullptr)
        return -1;
    VcaSemLock lock(queue->mutex);
    // A popped node still carries its old next pointer. Left in place, it would tie this queue's
    // tail to nodes of the queue it came from.
    node->next = nullptr;
    // A null tail means the queue is empty, so the node becomes the head as well.
    if (queue->tail == nullptr)
        queue->head = node;
    else
        queue->tail->next = node;
    queue->tail = node;
    ++queue->nodeCnt;
    return 0;
}

int32_t ai_queue_pushToHead(AI_QUEUE* queue, AI_QUEUE_NODE* node)
{
    if (queue == nullptr || node == nullptr)
        return -1;
    VcaSemLock lock(queue->mutex);
    node->next = queue->head;
    queue->head = node;
    // The first node is also the tail. Otherwise the next ai_queue_push would find a null tail and
    // replace the head, losing this node.
    if (queue->tail == nullptr)
        queue->tail = node;
    ++queue->nodeCnt;
    return 0;
}

AI_QUEUE_NODE* ai_queue_pop(AI_QUEUE* queue)
{
    if (queue == nullptr)
        return nullptr;
    VcaSemLock lock(queue->mutex);
    AI_QUEUE_NODE* node = queue->head;
    // Returns before the count is touched, so the unsigned nodeCnt does not wrap on an empty
    // queue.
    if (node == nullptr)
        return nullptr;
    queue->head = node->next;
    // When the last node leaves, the tail must be cleared too, or the next push would link its
    // node behind one that is no longer queued.
    if (queue->head == nullptr)
        queue->tail = nullptr;
    --queue->nodeCnt;
    return node;
}

// Returns the head without removing it or taking the mutex. The node still belongs to the queue,
// and another consumer may pop it at any time.
AI_QUEUE_NODE* ai_queue_peep(AI_QUEUE* queue)
{
    return queue != nullptr ? queue->head : nullptr;
}

int32_t ai_queue_dataPush(AI_QUEUE_SET* set, AI_QUEUE* queue, void* data)
{
    return push_data(set, queue, data);
}

// Works exactly like ai_queue_dataPush; only the queue the caller names makes a difference.
int32_t ai_queue_dataFree(AI_QUEUE_SET* set, AI_QUEUE* queue, void* data)
{
    return push_data(set, queue, data);
}

// Null means a null argument or an empty queue; it cannot be a stored item, since push_data
// refuses null data.
void* ai_queue_dataPop(AI_QUEUE_SET* set, AI_QUEUE* queue)
{
    if (set == nullptr || queue == nullptr)
        return nullptr;
    AI_QUEUE_NODE* node = ai_queue_pop(queue);
    if (node == nullptr)
        return nullptr;
    // Read before the node is freed: ai_queue_nodeFree clears data, and another producer may reuse
    // the node at once.
    void* data = node->data;
    ai_queue_nodeFree(set, node);
    return data;
}

// The node must already be out of its queue. Clearing next on a node that is still linked would
// cut off everything behind it. Freed nodes go to the tail, so the pool is reused in first-in,
// first-out order.
int32_t ai_queue_nodeFree(AI_QUEUE_SET* set, AI_QUEUE_NODE* node)
{
    if (set == nullptr || node == nullptr)
        return -1;
    node->data = nullptr;
    node->next = nullptr;
    if (ai_queue_push(&set->freeNodeQueue, node) != 0) {
        bas_log_err(kLogCategory, "<ERR> func:%s line:%d [printf]: when push node into free queue", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int32_t ai_queue_getNodeNum(AI_QUEUE* queue)
{
    if (queue == nullptr) {
        bas_log_err(kLogCategory, "<ERR> func:%s line:%d handle NULL", __func__, __LINE__);
        return -1;
    }
    return count_nodes(*queue);
}

// Equals the pool size while every node is in one of the three queues. A node popped and not yet
// pushed or freed is missing from the sum, and the three walks happen one after another, so call
// it when the set is idle.
int32_t ai_queue_getTotalNode(AI_QUEUE_SET* set)
{
    if (set == nullptr) {
        bas_log_err(kLogCategory, "<ERR> func:%s line:%d handle NULL", __func__, __LINE__);
        return -1;
    }
    const int32_t freeCount = count_nodes(set->freeQueue);
    const int32_t freeNodeCount = count_nodes(set->freeNodeQueue);
    const int32_t vcaBufCount = count_nodes(set->vcaBufQueue);
    const int32_t total = freeCount + freeNodeCount + vcaBufCount;
    bas_log_info(kLogCategory, "<INFO> count:%d,freeNode:%d,freequeu:%d,vcaBuf:%d,vcaBufBack:%d", total, freeCount,
                 freeNodeCount, 0, vcaBufCount);
    return total;
}

} // extern "C"
