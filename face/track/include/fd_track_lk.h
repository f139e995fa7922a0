/* Lucas-Kanade point tracker of the face tracker (VEZ_TRACK_LK_*): places a grid of points on
 * one object in the previous frame and follows them into the current one with pyramidal
 * optical flow over 13 x 13 windows, checked forwards and backwards, scored by normalised
 * cross-correlation and filtered by medians. All calls return 1 for success or a code below.
 * One handle serves one caller at a time; all memory comes from the caller's table. */
#ifndef FD_TRACK_LK_H
#define FD_TRACK_LK_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "vez_track_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEZ_TRACK_LK_VERSION 0x04402357u
#define VEZ_TRACK_LK_ERR_NULL 0x81021001u  /* null argument, table base missing */
#define VEZ_TRACK_LK_ERR_ALIGN 0x81021002u /* table base not aligned to 128, handle carve failed */
#define VEZ_TRACK_LK_ERR_FRAME 0x81021003u /* level-0 width or height of 32 or less */
#define VEZ_TRACK_LK_ERR_BOX 0x81021005u   /* object rectangle outside the image */

#define VEZ_TRACK_LK_HANDLE_BYTES 2767616u
#define VEZ_TRACK_LK_SCRATCH_BYTES 163840u
#define VEZ_TRACK_LK_LEVELS 5
#define VEZ_TRACK_LK_MAX_POINTS 49

/* The two frames, built by the caller: grey planes per level, rows as wide as the level; each
 * level half the size of the one below; a width of 0 ends the list. */
typedef struct LK_PYRAMID {
    int32_t width, height; /* level 0 */
    const uint8_t* prevLevel[VEZ_TRACK_LK_LEVELS];
    const uint8_t* curLevel[VEZ_TRACK_LK_LEVELS];
    float levelScale[VEZ_TRACK_LK_LEVELS];
    int32_t levelSize[VEZ_TRACK_LK_LEVELS][2]; /* width, height */
} LK_PYRAMID;
VEZ_DEVICE_ASSERT(sizeof(LK_PYRAMID) == 108, "LK_PYRAMID is 108 bytes");

/* Argument of ObjModel and ObjTrack; rectangles and motions are fractions of the frame. */
typedef struct LK_OBJ {
    const float (*exclusion)[4]; /* x, y, w, h */
    uint32_t exclusionCount;
    float x, y, w, h;
    uint32_t preset;    /* 1..10; any other value counts as 5 */
    uint32_t kind;      /* 2: the point box is narrowed above the centre */
    uint32_t valid;     /* out of both calls */
    uint32_t useMotion; /* 1: mx, my lead the search */
    float mx, my;
    float quality; /* out of ObjTrack */
    float scale;
    float dx, dy;
    uint32_t reserved;
} LK_OBJ;
VEZ_DEVICE_ASSERT(sizeof(LK_OBJ) == 68, "LK_OBJ is 68 bytes");

/* Bump region {start, last byte, cursor}. */
typedef struct LK_BUF {
    uint8_t* start;
    uint8_t* end;
    uint8_t* cursor;
} LK_BUF;

typedef struct LK_POINT {
    float x, y;
} LK_POINT;

uint32_t VEZ_TRACK_LK_GetVersion(void);
uint32_t VEZ_TRACK_LK_GetMemSize(const void* owner, VEZ_TRACK_MEM_TAB* tab);
uint32_t VEZ_TRACK_LK_Create(const void* owner, const VEZ_TRACK_MEM_TAB* tab, void** handle);
uint32_t VEZ_TRACK_LK_ObjModel(const LK_PYRAMID* pyr, LK_OBJ* obj, void* handle);
uint32_t VEZ_TRACK_LK_ObjTrack(const LK_PYRAMID* pyr, LK_OBJ* obj, void* handle);

/* Building blocks; `handle` is a handle of Create. */
int32_t LK_round(float v);
int32_t LK_floor(float v);
void LK_calc_ixiy(const uint8_t* patch, int32_t w, int32_t h, int8_t* ix, int8_t* iy);
/* The part of a pw x ph patch centred at (cx, cy) that lies on a width x height image, as
 * {first column, first row, columns, rows}. */
void LK_adjust_rect(int32_t width, int32_t height, float cx, float cy, int32_t pw, int32_t ph, int32_t out[4]);
/* Bilinear pw x ph patch centred at (cx, cy); outside the image the border repeats. */
void LK_get_sub_pix(const uint8_t* image, int32_t width, int32_t height, float cx, float cy, int32_t pw, int32_t ph,
                    uint8_t* out);
/* [lo, hi) of the 13-pixel window around c that lies on `extent` pixels. */
void LK_intersect(float c, int32_t extent, int32_t out[2]);
float LK_calc_ncc(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t w, int32_t h);
void LK_calc_optical_flow(const LK_PYRAMID* pyr, uint32_t forward, void* handle);
void LK_gen_pts_equ(void* handle);
uint32_t LK_in_rect(const float rect[4], const LK_POINT* point);
void LK_set_param_thr(uint32_t preset, void* handle);
void* LK_alloc_buf(LK_BUF* buf, uint32_t size, uint32_t alignment);
void LK_get_row_col(void* handle, int32_t levels);
void LK_load_obj_inf(const LK_PYRAMID* pyr, const LK_OBJ* obj, void* handle);
uint32_t LK_filter_pts(void* handle);
/* Offered and called by nothing. */
uint32_t LK_gen_pts_corner(const LK_PYRAMID* pyr, int32_t level, void* handle);
void vza_nth_element(float* first, float* nth, float* last);
float* unguarded_partition(float* first, float* last, float pivot);

#ifdef __cplusplus
}
#endif

#endif
