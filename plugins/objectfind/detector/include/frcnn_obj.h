/* The detector's object post-processing: mapping boxes back to frame fractions, spreading the
 * results of each pass to the frame positions it stands for, canvas splits and list merges,
 * and the box merging the core applies to a class fed by several network labels. */
#ifndef FRCNN_OBJ_H
#define FRCNN_OBJ_H

#include <stdint.h>

#include "vca_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FRCNN_FRAMES 12
#define FRCNN_CLASSES 16

/* The post-processing's own memory entry. */
typedef struct {
    uint32_t size;
    uint32_t alignment;
    uint32_t reserved[2];
    void* base;
    uint32_t attr; /* 0: cleared when carved */
} FRCNN_OBJ_MEM;
VEZ_DEVICE_ASSERT(sizeof(FRCNN_OBJ_MEM) == 24, "FRCNN_OBJ_MEM is 24 bytes");

typedef struct {
    VCA_TARGET_LIST* scratch; /* 12 lists */
    VCA_TARGET_LIST* merge;
    uint32_t capacity; /* targets per list */
} FRCNN_OBJ_HANDLE;

typedef struct {
    float offsetX;
    float offsetY;
    float scaleX;
    float scaleY;
    float procScale;
    uint32_t batchType;
    uint32_t mode;
    uint32_t width;
    uint32_t height;
    uint32_t reserved[2];
    VCA_TARGET_LIST* classes[FRCNN_CLASSES]; /* 12 lists each */
} FRCNN_OBJ_INFO;

/* The core's scratch for box merging; every array has maxObjects entries. */
typedef struct {
    uint32_t reserved0;
    int32_t* rects;  /* 4 per object */
    uint32_t* accum; /* 7 words per object */
    int32_t* conf;   /* 1 per object */
    int32_t* labels; /* 1 per object, followed by the partition nodes (2 words per object) */
    uint32_t reserved1[2];
    uint32_t maxObjects;
} FRCNN_MERGE_SCRATCH;
VEZ_DEVICE_ASSERT(sizeof(FRCNN_MERGE_SCRATCH) == 32, "FRCNN_MERGE_SCRATCH is 32 bytes");

int FRCNN_OBJ_GetMemSize(const void* input, const int* maxObjects, FRCNN_OBJ_MEM entries[3]);
int FRCNN_OBJ_Create(const void* input, const int* maxObjects, FRCNN_OBJ_MEM entries[3], FRCNN_OBJ_HANDLE** handle);
int FRCNN_OBJ_Process(FRCNN_OBJ_HANDLE* handle, FRCNN_OBJ_INFO* info, int passes, int framesPerCall, int mode);

void FRCNN_OBJ_loc_remap(const FRCNN_OBJ_INFO* info, VCA_TARGET_LIST* lists, int count);
void FRCNN_OBJ_spread_lists(VCA_TARGET_LIST* lists, int count, int step);
void FRCNN_OBJ_loc_remap_two(const VCA_TARGET* target, VCA_TARGET_LIST* left, VCA_TARGET_LIST* right,
                             uint32_t capacity);
void FRCNN_OBJ_loc_remap_four(const VCA_TARGET* target, VCA_TARGET_LIST* q0, VCA_TARGET_LIST* q1, VCA_TARGET_LIST* q2,
                              VCA_TARGET_LIST* q3, uint32_t capacity);
int FRCNN_OBJ_handle_stich_list_V2(VCA_TARGET_LIST* lists, FRCNN_OBJ_HANDLE* handle, int passes, int framesPerCall,
                                   int step);
int FRCNN_OBJ_handle_stich_list_LS(VCA_TARGET_LIST* lists, FRCNN_OBJ_HANDLE* handle, int width, int height);
/* Appends the targets of src that match none of dst's first targets, never beyond capacity. */
int FRCNN_OBJ_combine(VCA_TARGET_LIST* dst, const VCA_TARGET_LIST* src, VCA_TARGET_LIST* merge, int width, int height,
                      uint32_t capacity);
int FRCNN_OBJ_get_samll_obj(const VCA_TARGET* kept, const VCA_TARGET* candidate, int width, int height);
float FRCNN_OBJ_overlap(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh);
int FRCNN_OBJ_check_diff_obj(const VCA_TARGET* a, const VCA_TARGET* b, int flag);

int FRCNN_partition_label(FRCNN_MERGE_SCRATCH* scratch, int count);
int FRCNN_combine_obj(VCA_TARGET_LIST* list, FRCNN_MERGE_SCRATCH* scratch, int width, int height);

#ifdef __cplusplus
}
#endif

#endif
