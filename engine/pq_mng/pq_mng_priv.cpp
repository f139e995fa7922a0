// Heap steps of the priority queue: push with sift-up, pop with sift-down, dump, name and
// counts, each under the queue lock.
#include <cstdio>
#include <cstring>

#include "pq_records.h"
#include "print_mng.h"

namespace {
// Keeps a binary max-heap of node pointers in heap[1..ele_cnt]; payloads stay in their pool nodes
// while only pointers move. The slots above ele_cnt hold the free nodes, so push takes its node
// from the first of them and pop parks the emptied node there. The guard holds the queue lock from
// its construction until the function returns, on early returns too. Initialisation takes no lock,
// since pq_create runs it before handing the queue out.
struct Guard {
    explicit Guard(pq_header* q) : q_(q) { cpu_thread_lock(&q_->lock, __FILE__, __LINE__); }
    ~Guard() { cpu_thread_unlock(&q_->lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    pq_header* q_;
};
} // namespace

extern "C" int pq_priv_init_heap(pq_header* queue, uint8_t* pool, int node_stride, int rea_len)
{
    if (queue == nullptr || pool == nullptr) {
        PQ_ASSERT_FAILED();
        return -1;
    }
    queue->ulen = rea_len - 1;
    queue->rea_len = rea_len;
    queue->node_stride = node_stride;
    queue->pool = pool;
    queue->ele_cnt = 0;
    queue->magic = PQ_HEADER_MAGIC;
    for (int i = 0; i < rea_len; ++i) {
        auto* node = reinterpret_cast<pq_node*>(pool + static_cast<size_t>(i) * node_stride);
        // The payload address is fixed here for the life of the queue; push and pop copy through
        // it.
        node->data = reinterpret_cast<uint8_t*>(node) + sizeof(pq_node);
        queue->heap[i] = node;
    }
    // Each priority starts at ulen - 1, the top of its key range.
    for (int32_t& s : queue->seq)
        s = rea_len - 2;
    return 0;
}

extern "C" int pq_priv_push_heap(pq_header* queue, const pq_value* value)
{
    Guard guard(queue);
    if (queue->ele_cnt == queue->ulen) {
        dsp_print(DSP_PRINT_ERR, "PQ", __FILE__, __LINE__, "The heap is full pheader->ele_cnt %d \n", queue->ele_cnt);
        return -1;
    }
    int p = queue->ele_cnt + 1;
    // The free node is picked up before the sift-up overwrites its slot.
    pq_node* fresh = queue->heap[p];
    queue->ele_cnt = p;
    // Key from the priority's sequence counter, read and decremented under this lock.
    const int32_t key = value->userkey * queue->ulen + queue->seq[value->userkey];
    --queue->seq[value->userkey];
    // The strict comparison leaves an equal parent in place. With ulen 4, two pushes at priority 1
    // get keys 7 and 6; a push at priority 2 gets 11, moves key 7 from slot 1 to slot 3 and takes
    // slot 1.
    while (p > 1 && queue->heap[p / 2]->prikey < key) {
        queue->heap[p] = queue->heap[p / 2];
        p /= 2;
    }
    queue->heap[p] = fresh;
    fresh->prikey = key;
    fresh->userkey = value->userkey;
    std::memcpy(fresh->data, value->data, static_cast<size_t>(queue->udata_size));
    return 0;
}

extern "C" int pq_priv_pop_heap(pq_header* queue, pq_value* value, void* out)
{
    Guard guard(queue);
    if (queue->ele_cnt == 0)
        return -1;
    pq_node* top = queue->heap[1];
    value->prikey = top->prikey;
    value->userkey = top->userkey;
    std::memcpy(out, top->data, static_cast<size_t>(queue->udata_size));
    // Undoes one decrement of the push, so the counter stays at ulen - 1 minus the queued elements
    // of this priority. That keeps it within 0..ulen - 1, and the key ranges of two priorities
    // never overlap: with ulen 4, priority 2 owns 8..11 and priority 3 owns 12..15.
    ++queue->seq[top->userkey];

    const int c = queue->ele_cnt;
    // The last element refills the root: larger children move up until its key is at least that of
    // both children or no child is left.
    pq_node* last = queue->heap[c];
    queue->ele_cnt = c - 1;
    int p = 1;
    if (c - 1 > 1) {
        int q = 2;
        while (q <= c - 1) {
            if (q + 1 <= c - 1 && queue->heap[q + 1]->prikey > queue->heap[q]->prikey)
                ++q;
            if (last->prikey >= queue->heap[q]->prikey)
                break;
            queue->heap[p] = queue->heap[q];
            p = q;
            q = 2 * p;
        }
    }
    queue->heap[p] = last;
    // The popped node goes to the slot just freed, where the next push finds it. With one element,
    // top and last are the same node and both stores hit slot 1.
    queue->heap[c] = top;
    return 0;
}

extern "C" int pq_priv_traverse_heap(pq_header* queue)
{
    Guard guard(queue);
    dsp_print(DSP_PRINT_LOG, "PQ", __FILE__, __LINE__, "###que name : %s  ###\n", queue->name);
    dsp_print(DSP_PRINT_LOG, "PQ", __FILE__, __LINE__, "pheader->ele_cnt %d ulen %d rea_len %d\n", queue->ele_cnt,
              queue->ulen, queue->rea_len);
    // Walks all pool nodes, so index 0 and free nodes are printed too, the latter with whatever
    // they last held.
    for (int i = 0; i < queue->rea_len; ++i) {
        const pq_node* node = queue->heap[i];
        int32_t first = 0;
        // Shorter payloads are copied only to their own length, and the rest of the printed word
        // stays 0.
        std::memcpy(&first, node->data, queue->udata_size < 4 ? static_cast<size_t>(queue->udata_size) : 4u);
        dsp_print(DSP_PRINT_LOG, "PQ", __FILE__, __LINE__, "i %d prikey %d userkey %d data %d udata %p\n", i,
                  node->prikey, node->userkey, first, static_cast<const void*>(node->data));
    }
    dsp_print(DSP_PRINT_LOG, "PQ", __FILE__, __LINE__, "############################\n");
    return 0;
}

extern "C" int pq_priv_set_heap_name(pq_header* queue, const char* name)
{
    Guard guard(queue);
    std::snprintf(queue->name, sizeof queue->name, "%s", name);
    // The lock gets the copy in the header, not the argument, because pq_set_name passes a buffer
    // on its own stack.
    cpu_thread_lock_set_sec_name(&queue->lock, queue->name);
    return 0;
}

extern "C" int pq_priv_get_ready_cnt(pq_header* queue, int* out)
{
    Guard guard(queue);
    *out = queue->ele_cnt;
    return 0;
}

extern "C" int pq_priv_get_free_cnt(pq_header* queue, int* out)
{
    Guard guard(queue);
    *out = queue->ulen - queue->ele_cnt;
    return 0;
}
