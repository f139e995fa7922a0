/* The runtime services' heap: the queue manager's instances and the priority queues take their
 * memory here. */
#ifndef U_MEM_H
#define U_MEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A plain heap block of size bytes (null when there is none). */
void* u_mem_alloc(uint32_t size);
/* Releases a block of u_mem_alloc (the size is not used); 0. */
int u_mem_free(void* pointer, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
