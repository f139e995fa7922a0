/* The three-entry memory table the face tracker core shares with its point and correlation
 * trackers: entry 0 persistent memory, entry 1 scratch that need not survive a call, entry 2
 * unused. The callee fills sizes, alignments, spaces and attributes; the caller the bases. */
#ifndef VEZ_TRACK_MEM_H
#define VEZ_TRACK_MEM_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEZ_TRACK_MEM_ENTRIES 3u

typedef struct VEZ_TRACK_MEM_ENTRY {
    uint32_t size;
    uint32_t alignment;
    uint32_t space;
    uint32_t attribute;
    void* base;
    uint32_t reserved;
} VEZ_TRACK_MEM_ENTRY;
VEZ_DEVICE_ASSERT(sizeof(VEZ_TRACK_MEM_ENTRY) == 24, "memory-table entry is 24 bytes");

typedef struct VEZ_TRACK_MEM_TAB {
    VEZ_TRACK_MEM_ENTRY entry[VEZ_TRACK_MEM_ENTRIES];
} VEZ_TRACK_MEM_TAB;
VEZ_DEVICE_ASSERT(sizeof(VEZ_TRACK_MEM_TAB) == 72, "memory table is 72 bytes");

#ifdef __cplusplus
}
#endif

#endif
