/* Node queues (library bufqueue): linked FIFOs over a fixed pool of 256 nodes in caller memory. */
#ifndef AI_QUEUE_H
#define AI_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AI_QUEUE_NODE {
    uint32_t index; /* place in the set's pool */
    struct AI_QUEUE_NODE* next;
    void* data;
} AI_QUEUE_NODE;
VEZ_DEVICE_ASSERT(sizeof(AI_QUEUE_NODE) == 12, "AI_QUEUE_NODE is 12 bytes");

typedef struct {
    AI_QUEUE_NODE* head;
    AI_QUEUE_NODE* tail;
    DSP_VCA_SEM_IDX mutex;
    uint32_t nodeCnt;
} AI_QUEUE;
VEZ_DEVICE_ASSERT(sizeof(AI_QUEUE) == 36, "AI_QUEUE is 36 bytes");

#define AI_QUEUE_NODE_NUM 256
typedef struct {
    AI_QUEUE vcaBufQueue;   /* the caller's first data queue */
    AI_QUEUE freeQueue;     /* the caller's second data queue */
    AI_QUEUE freeNodeQueue; /* nodes not in use */
    AI_QUEUE_NODE nodes[AI_QUEUE_NODE_NUM];
} AI_QUEUE_SET;
VEZ_DEVICE_ASSERT(sizeof(AI_QUEUE_SET) == 3180, "AI_QUEUE_SET is 3,180 bytes");
VEZ_DEVICE_ASSERT(offsetof(AI_QUEUE_SET, nodes) == 108, "nodes follow the three queues");

int32_t ai_queue_init(AI_QUEUE_SET* set);
int32_t ai_queue_push(AI_QUEUE* queue, AI_QUEUE_NODE* node);
int32_t ai_queue_pushToHead(AI_QUEUE* queue, AI_QUEUE_NODE* node);
AI_QUEUE_NODE* ai_queue_pop(AI_QUEUE* queue);
AI_QUEUE_NODE* ai_queue_peep(AI_QUEUE* queue);
int32_t ai_queue_dataPush(AI_QUEUE_SET* set, AI_QUEUE* queue, void* data);
int32_t ai_queue_dataFree(AI_QUEUE_SET* set, AI_QUEUE* queue, void* data);
void* ai_queue_dataPop(AI_QUEUE_SET* set, AI_QUEUE* queue);
int32_t ai_queue_nodeFree(AI_QUEUE_SET* set, AI_QUEUE_NODE* node);
int32_t ai_queue_getNodeNum(AI_QUEUE* queue);
int32_t ai_queue_getTotalNode(AI_QUEUE_SET* set);

#ifdef __cplusplus
}
#endif

#endif
