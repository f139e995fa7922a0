/* HMS_COM geometry on integer pixel grids: segments, closed polygons, blobs (centre and half
 * sizes) and inclusive boxes, plus conversions to and from normalised coordinates. Pure. */
#ifndef HMS_GEOMETRY_H
#define HMS_GEOMETRY_H

#include <stdint.h>

#include "vca_shield.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Coordinates are signed 16-bit although grid sizes are passed as int32_t, so positions on a grid
   must stay at or below 32767. */
typedef struct HMS_COM_POINT {
    int16_t x;
    int16_t y;
} HMS_COM_POINT;

/* n vertices, then the first vertex again. */
typedef struct HMS_COM_POLYGON {
    /* Excludes the closing copy: a triangle has vertexCount 3 and fills point[0] to point[3]. Edge
       i can then run from point[i] to point[i + 1] without wrapping the index, as long as the copy
       stays equal to point[0]. */
    uint32_t vertexCount;
    HMS_COM_POINT point[VCA_SHIELD_MAX_VERTICES + 1];
} HMS_COM_POLYGON;

/* The box edges cx - rx and cx + rx may fall outside the grid: cx 5 with rx 8 starts at -3. Keep
   such differences signed, since -3 stored in a uint16_t becomes 65533. */
typedef struct HMS_COM_BLOB {
    uint16_t cx;
    uint16_t cy;
    uint16_t rx;
    uint16_t ry;
} HMS_COM_BLOB;

/* Both edges belong to the box, so its width is right - left + 1: 10 to 19 is 10 pixels. Left and
   right precede top and bottom, which matters to positional initialisers. */
typedef struct HMS_COM_RECT {
    int16_t left;
    int16_t right;
    int16_t top;
    int16_t bottom;
} HMS_COM_RECT;

typedef struct HMS_COM_NORM_RECT {
    float x;
    float y;
    float w;
    float h;
} HMS_COM_NORM_RECT;

int32_t HMS_COM_cross_line_detect(HMS_COM_POINT p1, HMS_COM_POINT p2, HMS_COM_POINT p3, HMS_COM_POINT p4,
                                  int32_t tolerance);
int32_t HMS_COM_get_cross_direction(HMS_COM_POINT a, HMS_COM_POINT b, HMS_COM_POINT c, HMS_COM_POINT d);
int32_t HMS_COM_polygon_import(uint32_t vertexCount, const VCA_SHIELD_POINT* vertex, HMS_COM_POLYGON* out,
                               int32_t gridW, int32_t gridH);
void HMS_COM_polygon_export(const HMS_COM_POLYGON* poly, uint32_t* vertexCount, VCA_SHIELD_POINT* vertex, int32_t gridW,
                            int32_t gridH);
int32_t HMS_COM_polygon_cross_num(HMS_COM_POINT p, HMS_COM_POINT q, const HMS_COM_POLYGON* poly, int32_t* degenerate);
int32_t HMS_COM_point_in_polygon(HMS_COM_POINT p, const HMS_COM_POLYGON* poly);
int32_t HMS_COM_check_polygon_region(uint32_t vertexCount, const VCA_SHIELD_POINT* vertex, int32_t gridW,
                                     int32_t gridH);
void HMS_COM_update_shield_mask(const HMS_COM_POLYGON* poly, uint8_t* mask, int32_t gridW, int32_t gridH);
void HMS_COM_polygon_to_rect(const HMS_COM_POLYGON* poly, HMS_COM_RECT* rect);
void HMS_COM_blob_to_rect(const HMS_COM_BLOB* blob, HMS_COM_RECT* rect, int32_t width, int32_t height);
int32_t HMS_COM_check_blob_intersect(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b);
int32_t HMS_COM_check_blob_include(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b);
int32_t HMS_COM_check_blob_occlude(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b);
int32_t HMS_COM_check_blob_out(const HMS_COM_BLOB* blob, int32_t width, int32_t height);
/* The two-blob checks above lack the user argument, so they need an adapter to be used as this
   callback. The operands are untyped, and the callback must cast them to what the caller really
   passed. */
typedef int32_t (*HMS_COM_BLOB_TEST)(const void* user, const void* a, const void* b);
int32_t HMS_COM_check_blob_geometry(HMS_COM_BLOB_TEST test, const void* user, const void* a, const void* b);
int32_t HMS_COM_get_blob_distance(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b);
int32_t HMS_COM_overlap_rect(const HMS_COM_BLOB* a, const HMS_COM_BLOB* b, HMS_COM_RECT* out, int32_t width,
                             int32_t height);
int32_t HMS_COM_line_cross_rect_detect(HMS_COM_POINT p1, HMS_COM_POINT p2, const HMS_COM_BLOB* blob, int32_t width,
                                       int32_t height);
int32_t HMS_COM_compute_separate_area(HMS_COM_POINT a, HMS_COM_POINT b, const HMS_COM_BLOB* blob, int32_t width,
                                      int32_t height, int32_t* out);
void HMS_COM_normalize_to_bound(const HMS_COM_NORM_RECT* in, HMS_COM_RECT* out, int32_t width, int32_t height);
void HMS_COM_bound_to_normalize(const HMS_COM_RECT* in, HMS_COM_NORM_RECT* out, int32_t width, int32_t height);
/* No plane height is passed, so rect must already lie inside the plane; width is the only row step
   available. */
uint32_t HMS_COM_rect_fg_num(const uint8_t* plane, int32_t width, const HMS_COM_RECT* rect);
uint32_t HMS_COM_rect_static_num(const uint8_t* plane, int32_t width, const HMS_COM_RECT* rect, uint8_t threshold);
uint32_t HMS_COM_cal_fg_num(const uint8_t* plane, const HMS_COM_BLOB* blob, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif

#endif
