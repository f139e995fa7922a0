// Priority queue interface: creation over one zero-filled allocation (header and node pool),
// the registry of live queues, argument checks, and destruction.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "../print_mng/base_name.h"
#include "pq_records.h"
#include "print_mng.h"
#include "u_mem.h"

namespace {

// Checks caller arguments, builds each queue in one zeroed allocation and hands the heap work to
// the pq_priv functions, which take the queue's own lock. A queue is given out only once its heap
// is laid out and it holds a registry slot; destruction gives the slot back before the memory
// goes. The registry has its own mutex, separate from the queue locks.
struct QueueRegistry {
    int live = 0;
    pq_header* queues[PQ_MAX_QUEUES] = {};
};
QueueRegistry g_queues;
std::mutex g_queues_mutex;

// Takes the first empty slot under the mutex. False means every slot is taken, and pq_create then
// undoes the whole queue.
bool enlist(pq_header* q)
{
    std::lock_guard<std::mutex> guard(g_queues_mutex);
    for (pq_header*& slot : g_queues.queues)
        if (slot == nullptr) {
            slot = q;
            ++g_queues.live;
            return true;
        }
    return false;
}

void delist(pq_header* q)
{
    std::lock_guard<std::mutex> guard(g_queues_mutex);
    for (pq_header*& slot : g_queues.queues)
        if (slot == q) {
            slot = nullptr;
            --g_queues.live;
        }
}

// Rebuilds the size pq_create asked for from the stored node count and stride, because u_mem_free
// is given the size as well.
uint32_t allocationSize(const pq_header* q)
{
    return static_cast<uint32_t>(sizeof(pq_header) + static_cast<size_t>(q->rea_len) * q->node_stride);
}

} // namespace

extern "C" pq_header* pq_create(int depth, int udata_size)
{
    if (g_queues.live >= PQ_MAX_QUEUES || depth > PQ_MAX_DEPTH || depth < 1 || udata_size < 0) {
        PQ_ASSERT_FAILED();
        return nullptr;
    }
    // Rounds the payload up to a multiple of 4 before adding the node header: 5 payload bytes take
    // 8. The extra node is for heap index 0, which the heap steps leave out.
    const int stride = ((udata_size + 3) & ~3) + static_cast<int>(sizeof(pq_node));
    const int nodes = depth + 1;
    const uint32_t size = static_cast<uint32_t>(sizeof(pq_header) + static_cast<size_t>(nodes) * stride);
    auto* q = static_cast<pq_header*>(u_mem_alloc(size));
    if (q == nullptr) {
        PQ_ASSERT_FAILED();
        return nullptr;
    }
    std::memset(q, 0, size);
    uint8_t* pool = reinterpret_cast<uint8_t*>(q) + sizeof(pq_header);
    dsp_print(DSP_PRINT_LOG, "PQ", __FILE__, __LINE__, "pq_create header=0x%x, ptr=0x%x, size=%d, udata_size=%d\n",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(q)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(pool)), static_cast<int>(size), udata_size);
    // The lock is set up after the memset, which would otherwise wipe it.
    cpu_thread_lock_init(&q->lock, __FILE__, __LINE__, 0);
    q->udata_size = udata_size;
    if (pq_priv_init_heap(q, pool, stride, nodes) != 0 || !enlist(q)) {
        PQ_ASSERT_FAILED();
        cpu_thread_lock_deinit(&q->lock);
        u_mem_free(q, size);
        return nullptr;
    }
    return q;
}

extern "C" int pq_put(pq_header* queue, int priority, int length, const void* record)
{
    // The priority indexes the sequence table, and the push copies udata_size bytes whatever the
    // caller passed, so a length that differs is refused.
    if (queue == nullptr || record == nullptr || priority > PQ_MAX_PRI || priority < 0 || length != queue->udata_size) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    const pq_value value{0, priority, record};
    if (pq_priv_push_heap(queue, &value) != 0) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    return 0;
}

extern "C" int pq_get(pq_header* queue, void* out)
{
    if (queue == nullptr || out == nullptr) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    // The keys of the popped node are dropped here. An empty queue gives -1 without an assertion
    // line.
    pq_value value{};
    return pq_priv_pop_heap(queue, &value, out);
}

extern "C" int pq_destroy(pq_header* queue)
{
    if (queue == nullptr) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    cpu_thread_lock(&queue->lock, __FILE__, __LINE__);
    delist(queue);
    cpu_thread_unlock(&queue->lock);
    cpu_thread_lock_deinit(&queue->lock);
    // The size has to be read before the memset clears the two fields it is computed from.
    const uint32_t size = allocationSize(queue);
    std::memset(queue, 0, size);
    u_mem_free(queue, size);
    return 0;
}

extern "C" int pq_set_name(pq_header* queue, const char* file, int line)
{
    if (queue == nullptr || file == nullptr) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s_%d", runtime_base_name(file), line);
    return pq_priv_set_heap_name(queue, name);
}

extern "C" int pq_get_ready_cnt(pq_header* queue, int* out)
{
    if (queue == nullptr || out == nullptr) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    return pq_priv_get_ready_cnt(queue, out);
}

extern "C" int pq_get_free_cnt(pq_header* queue, int* out)
{
    if (queue == nullptr || out == nullptr) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    return pq_priv_get_free_cnt(queue, out);
}

extern "C" int pq_traverse(pq_header* queue)
{
    if (queue == nullptr) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    return pq_priv_traverse_heap(queue);
}

// The pointer leads into the queue header, so it ends with pq_destroy.
extern "C" const char* pq_get_name(const pq_header* queue)
{
    return queue != nullptr ? queue->name : nullptr;
}
