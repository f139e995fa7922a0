/* The face-rule layer of the tracker core: rule and shield list validation, the detection
 * mask (1 = detections allowed) and size filter from the first enabled rule, the shield mask,
 * scanline fill, and polygon operations. Polygons come in fractions of the frame and are kept
 * as pixel polygons of the core's current frame size. */
#ifndef FD_RULE_H
#define FD_RULE_H

#include <stdint.h>

#include "face_track.h"
#include "fd_mot.h"
#include "vca_shield.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FD_RLE_ERR_NULL 0x80000002u
#define FD_RLE_ERR_ID 0x80000004u
#define FD_RLE_ERR_POLYGON 0x80000005u
#define FD_RLE_ERR_SIZE 0x80000006u
#define FD_RLE_ERR_RULE 0x80000007u
#define FD_RLE_ERR_COUNT 0x80000008u

#define FD_RLE_DEFAULT_MIN_SIDE 15
#define FD_RLE_DEFAULT_MAX_SIDE 300

/* Bounding box of a pixel polygon: xMin, xMax, yMin, yMax. */
typedef struct FD_POLYGON_BOX {
    int16_t xMin;
    int16_t xMax;
    int16_t yMin;
    int16_t yMax;
} FD_POLYGON_BOX;

uint32_t FD_RLE_SetRule(FD_MOT_HANDLE* h, const FD_RULE_LIST* list, int32_t clamp);
uint32_t FD_RLE_UpdateShieldRegion(FD_MOT_HANDLE* h, const VCA_SHIELD_LIST_4* list);
uint32_t FD_set_default_rule_list(FD_MOT_HANDLE* h);
void FD_default_rule_list(FD_RULE_LIST* list);

uint32_t FD_RLE_check_rule(const FD_RULE_LIST* list);
uint32_t FD_RLE_check_rule_num(const FD_RULE_LIST* list);
uint32_t FD_RLE_check_rect(const float minRect[4], const float maxRect[4]);
const FD_RULE* FD_RLE_GetFirstEnabledRule(const FD_RULE_LIST* list);
uint32_t FD_RLE_update_det_region(FD_MOT_HANDLE* h, const FD_RULE* rule);
uint32_t FD_RLE_set_size_filter(FD_MOT_HANDLE* h, const FD_RULE* rule, int32_t clamp);
uint32_t FD_SHD_check_mask_region(const VCA_SHIELD_LIST_4* list);
uint32_t FD_SHD_check_shield_num(const VCA_SHIELD_LIST_4* list);

void FD_polygon_f_to_n(const float (*points)[2], uint32_t count, int32_t width, int32_t height, FD_POLYGON_N* out);
void FD_set_inner_det_region(FD_MOT_HANDLE* h);
void FD_EVT_detect_shield_mask(FD_MOT_HANDLE* h);
/* Redraws both masks for the current frame size from the last accepted lists: the active
 * rule's polygon, then every enabled shield cut out of it. */
void FD_rebuild_masks(FD_MOT_HANDLE* h);
void FD_set_polygon(uint8_t* mask, int32_t width, int32_t height, const FD_POLYGON_N* polygon, uint8_t value);
void FD_detect_rule_rect(const FD_POLYGON_N* polygon, FD_POLYGON_BOX* box, int32_t width, int32_t height);
int FD_comp(const void* a, const void* b);

/* Shape checks shared by rules and shields (points in fractions). */
int FD_polygon_not_collinear(const float (*points)[2], uint32_t count);
int FD_polygon_simple(const float (*points)[2], uint32_t count);
int FD_segments_collide(const float a1[2], const float a2[2], const float b1[2], const float b2[2]);

/* Polygon operations on pixel polygons. */
int32_t FD_RLE_check_or_lessen_polygon(FD_POLYGON_N* polygon, int32_t width, int32_t height);
void FD_RLE_shift_polygon(FD_POLYGON_N* polygon, uint32_t offset);
void FD_RLE_zoom_polygon(FD_POLYGON_N* polygon, float factor);
int32_t FD_RLE_PointInPolygon(const int16_t point[2], const FD_POLYGON_N* polygon);
int32_t FD_EVT_point_cross_num(const int16_t point[2], const int16_t ref[2], const FD_POLYGON_N* polygon,
                               int32_t* retry);
int32_t FD_EVT_detect_line_cross(const int16_t a[2], const int16_t b[2], const int16_t p[2], const int16_t q[2]);
void FD_EVT_detect_mask_rect(const FD_POLYGON_BOX* a, FD_POLYGON_BOX* b);

#ifdef __cplusplus
}
#endif

#endif
