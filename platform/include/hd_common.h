/* Novatek HDAL common memory services (stand-in over the emulated shared memory). */
#ifndef HD_COMMON_H
#define HD_COMMON_H

#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HD_RESULT;
#define HD_OK 0
#define HD_ERR_NG (-1)
#define HD_ERR_NULL_PTR (-2)
#define HD_ERR_NOT_FOUND (-3)

/* Query kinds of hd_common_mem_get. */
#define HD_COMMON_MEM_QUERY_VIRT_INFO 2u

/* Record of HD_COMMON_MEM_QUERY_VIRT_INFO: the physical address of a virtual one. */
typedef struct {
    uint32_t pa;     /* out */
    void* va;        /* in */
    uint32_t cached; /* 0 */
} HD_COMMON_MEM_VIRT_INFO;
VEZ_DEVICE_ASSERT(sizeof(HD_COMMON_MEM_VIRT_INFO) == 12, "HD_COMMON_MEM_VIRT_INFO is three words");

/* Writes the cache lines of a virtual range back to memory; a negative result is a failure
 * (null range, or a range that is not virtual memory, such as a physical address). */
HD_RESULT hd_common_mem_flush_cache(void* virtAddr, uint32_t size);
/* HD_COMMON_MEM_QUERY_VIRT_INFO with an HD_COMMON_MEM_VIRT_INFO: HD_OK and pa filled when
 * va lies in shared memory, HD_ERR_NOT_FOUND otherwise. */
HD_RESULT hd_common_mem_get(uint32_t query, void* record);

#ifdef __cplusplus
}
#endif

#endif
