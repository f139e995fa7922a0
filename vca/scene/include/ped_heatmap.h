/* The rule engine's exported blob extraction and heat-map filter family: foreground blobs of a
 * byte mask, and a filter that suppresses repeated alerts at places where alerts already
 * happened by comparing the features of new objects with features stored per place. Nothing in
 * the engine's own path calls them. */
#ifndef PED_HEATMAP_H
#define PED_HEATMAP_H

#include <stdint.h>

#include "ravuro.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PED_MAX_BLOBS 64
#define PED_HEAT_AREAS 64
#define PED_HEAT_RING 10
#define PED_HEAT_FEATURE 1024
#define PED_HEAT_OBJECT_FEATURES 8

typedef struct PED_BLOB {
    int16_t cx;
    int16_t cy;
    int16_t half_width;
    int16_t half_height;
    uint32_t valid;
    uint8_t reserved[12];
} PED_BLOB;

typedef struct PED_BLOB_LIST {
    uint32_t count;
    PED_BLOB blob[PED_MAX_BLOBS];
} PED_BLOB_LIST;

typedef struct PED_HEAT_AREA {
    PED_RECT_F rect;
    uint32_t stored;
    float feature[PED_HEAT_RING][PED_HEAT_FEATURE];
} PED_HEAT_AREA;

typedef struct PED_HEAT_RECORD {
    uint32_t count;
    PED_HEAT_AREA area[PED_HEAT_AREAS];
} PED_HEAT_RECORD;

/* What the filter reads of an object, and the class and score it may change. */
typedef struct PED_HEAT_OBJECT {
    int32_t object_class;
    int32_t score;
    PED_RECT_F rect;
    uint32_t boxes_sampled;
} PED_HEAT_OBJECT;

/* features: up to 8 vectors of 1024 floats of the object. */
int PED_IMG_get_blob_list(PED_BLOB_LIST* list, const uint8_t* mask, int width, int height, int min_size,
                          uint8_t* scratch, int scratch_size);
void PED_IMG_sort_blob_list(PED_BLOB_LIST* list);
int PED_CCL_process(PED_BLOB_LIST* list, const uint8_t* mask, int width, int height, uint8_t* scratch,
                    int scratch_size);
void PED_combine_blob_list(PED_HEAT_RECORD* record, const PED_BLOB_LIST* list, int width, int height);
float PED_COM_cal_sim(const float* a, const float* b, int n);
float PED_COM_cal_rect_include_ratio(const PED_RECT_F* a, const PED_RECT_F* b);
int PED_event_detect_heatmap(uint32_t frame_counter, int width, int height, uint8_t* heat_map, int cx, int cy,
                             int size_w, int size_h, uint8_t* mask, int mode, PED_HEAT_RECORD* record, uint8_t* scratch,
                             int scratch_size);
int PED_event_happen_heatmap_feature_for_sim_filter(const float* features, PED_HEAT_OBJECT* object,
                                                    const PED_HEAT_RECORD* record);
int PED_save_feature_in_heatmap(const float* features, const PED_HEAT_OBJECT* object, PED_HEAT_RECORD* record);
int PED_repeated_alert_filter(uint32_t frame_counter, int width, int height, uint8_t* heat_map, int cx, int cy,
                              int size_w, int size_h, uint8_t* mask, int mode, PED_HEAT_RECORD* record,
                              uint8_t* scratch, int scratch_size, const float* features, PED_HEAT_OBJECT* object);

#ifdef __cplusplus
}
#endif

VEZ_STATIC_ASSERT(sizeof(PED_BLOB) == 24, "PED_BLOB is 24 bytes");
VEZ_STATIC_ASSERT(sizeof(PED_BLOB_LIST) == 1540, "PED_BLOB_LIST is 1540 bytes");

#endif
