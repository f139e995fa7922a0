/* Bounded, thread-safe priority queue of fixed-size records (priority 0..100, larger first):
 * a binary max-heap of node pointers over a preallocated node pool. */
#ifndef PQ_MNG_H
#define PQ_MNG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PQ_HEADER_MAGIC 0xccccc1c1u
#define PQ_MAX_DEPTH 120
#define PQ_MAX_PRI 100
#define PQ_MAX_QUEUES 128

typedef struct pq_header pq_header;

pq_header* pq_create(int depth, int udata_size);
int pq_put(pq_header* queue, int priority, int length, const void* record);
int pq_get(pq_header* queue, void* out);
int pq_destroy(pq_header* queue);
int pq_set_name(pq_header* queue, const char* file, int line);
int pq_get_ready_cnt(pq_header* queue, int* out);
int pq_get_free_cnt(pq_header* queue, int* out);
int pq_traverse(pq_header* queue);
/* The queue's name (empty until pq_set_name), or null. */
const char* pq_get_name(const pq_header* queue);

#ifdef __cplusplus
}
#endif

#endif
