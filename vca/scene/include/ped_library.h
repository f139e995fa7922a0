/* Exported operations of the rule engine's library that the engine's own path does not call:
 * picture format conversions, cut-outs, dilations, a complete foreground preparation, and the
 * geometry operations of the detector family (segments, blobs, bounds). */
#ifndef PED_LIBRARY_H
#define PED_LIBRARY_H

#include <stdint.h>

#include "ravuro.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PED_ROI {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
} PED_ROI;

/* A byte image with a valid flag: the foreground record of the engine. */
typedef struct PED_FG_RECORD {
    uint8_t valid;
    uint8_t reserved;
    uint16_t width;
    uint16_t height;
    uint8_t* data;
} PED_FG_RECORD;

typedef struct PED_POINT_S {
    int16_t x;
    int16_t y;
} PED_POINT_S;

typedef struct PED_BLOB_S {
    int16_t cx;
    int16_t cy;
    int16_t half_width;
    int16_t half_height;
} PED_BLOB_S;

typedef struct PED_BOUNDS {
    int16_t min_x;
    int16_t max_x;
    int16_t min_y;
    int16_t max_y;
} PED_BOUNDS;

/* Pictures. */
int PED_IMP_yuv_to_rgb(const uint8_t* i420, int width, int height, uint8_t* bgr);
int PED_IMP_rgb_to_yuv(const uint8_t* bgr, int width, int height, uint8_t* i420);
int PED_IMP_img_cut(const uint8_t* src, uint8_t* dst, int stride, int reserved, int x, int y, int width, int height);
int PED_frame_roi2(const uint8_t* src, uint8_t* dst, int stride, int reserved, const PED_ROI* roi);
void PED_IMP_uvplane_to_uv12(const uint8_t* u, const uint8_t* v, uint8_t* dst, int n);
void PED_IMP_uv12_to_uvplane(const uint8_t* src, uint8_t* u, uint8_t* v, int n);
void PED_IMP_pitch_to_unpitch(const uint8_t* src, uint8_t* dst, int width, int rows, int pitch);
int PED_IMP_data_convert(const VCA_IMAGE* image, uint8_t* dst, uint8_t* scratch, int scratch_size);
void PED_IMP_dilation_3x3(uint8_t* out, const uint8_t* in, int width, int height, int threshold);
void PED_IMP_dilation_5x5(uint8_t* out, const uint8_t* in, int width, int height, int threshold);
int PED_IMP_FG_Process(const VCA_IMAGE* image, VCA_IMAGE* out_image, uint8_t* i420, uint8_t* out_luma, int width,
                       int height, int mode, PED_FG_RECORD* foreground, uint8_t* scratch, int scratch_size);
int PED_IMP_roi_resize_pitch_NV12(const VCA_IMAGE* src, VCA_IMAGE* dst, const PED_ROI* roi, uint8_t* tmp,
                                  uint8_t* tmp_chroma);

/* Geometry. */
int PED_COM_cross_line_detect(PED_POINT_S a, PED_POINT_S b, PED_POINT_S c, PED_POINT_S d, int t);
int PED_COM_get_cross_direction(PED_POINT_S a, PED_POINT_S b, PED_POINT_S c, PED_POINT_S d);
int PED_COM_polygon_cross_num(PED_POINT_S p, PED_POINT_S q, const PED_POINT_S* polygon, int count, int* out);
/* 1 when the segment ab crosses an edge of the blob's bounds (with an edge's first corner more
 * than one pixel from the line ab) or lies inside them. */
int PED_COM_line_cross_rect_detect(PED_POINT_S a, PED_POINT_S b, const PED_BLOB_S* blob);
int PED_EVT_fg_cross_rect_detect(PED_POINT_S a, PED_POINT_S b, const PED_BLOB_S* blob, const PED_FG_RECORD* fg);
int PED_COM_check_blob_intersect(const PED_BLOB_S* a, const PED_BLOB_S* b);
int PED_COM_check_blob_include(const PED_BLOB_S* a, const PED_BLOB_S* b);
int PED_COM_check_blob_occlude(const PED_BLOB_S* a, const PED_BLOB_S* b);
int PED_COM_check_blob_out(const PED_BLOB_S* blob, int width, int height);
int PED_COM_overlap_rect(const PED_BOUNDS* a, const PED_BOUNDS* b, PED_BOUNDS* out);
int PED_COM_get_blob_distance(const PED_BOUNDS* a, const PED_BOUNDS* b);
void PED_COM_normalize_to_bound(const PED_RECT_F* rect, int width, int height, PED_BOUNDS* out);
void PED_COM_bound_to_normalize(const PED_BOUNDS* bounds, int width, int height, PED_RECT_F* out);
int PED_COM_rect_fg_num(const PED_BOUNDS* bounds, const PED_FG_RECORD* fg);
int PED_COM_cal_fg_num(const PED_BLOB_S* blob, const PED_FG_RECORD* fg);
int PED_COM_polygon_to_rect(const PED_POINT_S* polygon, int count, PED_BOUNDS* out);

#ifdef __cplusplus
}
#endif

#endif
