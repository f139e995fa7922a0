/* One entry of the tracker's three-entry memory table, as the single-object trackers fill and
 * read it: size and alignment from GetMemSize, base set by the caller before Create. */
#ifndef VEZ_TRACK_MEM_H
#define VEZ_TRACK_MEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VEZ_TRACK_MEM_ENTRY {
    uint32_t size;
    uint32_t alignment;
    void *base;
} VEZ_TRACK_MEM_ENTRY;

#ifdef __cplusplus
}
#endif

#endif
