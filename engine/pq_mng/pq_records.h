// The records of a priority queue and its heap steps (each takes the queue lock for its work),
// shared by the interface and the heap steps.
#pragma once

#include <cstdint>

#include "cpu_pthread.h"
#include "pq_mng.h"

struct pq_node {
    int32_t prikey;  // heap key
    int32_t userkey; // the caller's priority
    uint8_t* data;   // the node's own data area, right behind this header
};
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(pq_node) == 12, "queue node header is 12 bytes");
#endif

struct pq_header {
    uint32_t magic;
    cpu_thread_lock_rec lock;
    char name[64];
    int32_t ulen;    // capacity in elements
    int32_t rea_len; // nodes in the pool, ulen + 1 (node 0 unused by the heap)
    int32_t udata_size;
    int32_t ele_cnt;
    int32_t node_stride;
    uint8_t* pool;
    pq_node* heap[PQ_MAX_DEPTH + 1];
    int32_t seq[PQ_MAX_PRI + 1];
};

// A node value as it goes in and out of the heap.
struct pq_value {
    int32_t prikey;
    int32_t userkey;
    const void* data; // in: the record to copy; out: unused
};

#define PQ_ASSERT_FAILED() dsp_print(DSP_PRINT_ERR, "PQ", __FILE__, __LINE__, "PQ_ASSERT_RET FAILED!\n")

extern "C" {
int pq_priv_init_heap(pq_header* queue, uint8_t* pool, int node_stride, int rea_len);
int pq_priv_push_heap(pq_header* queue, const pq_value* value);
int pq_priv_pop_heap(pq_header* queue, pq_value* value, void* out);
int pq_priv_traverse_heap(pq_header* queue);
int pq_priv_set_heap_name(pq_header* queue, const char* name);
int pq_priv_get_ready_cnt(pq_header* queue, int* out);
int pq_priv_get_free_cnt(pq_header* queue, int* out);
}
