/* VEZ_TRACK_LK: pyramidal Lucas-Kanade point tracker that follows one object from the
 * previous frame to the current one (a grid of up to 7 x 7 points, forward-backward check,
 * median displacement and scale). All calls return 1 for success or an error code below. */
#ifndef VEZ_TRACK_LK_H
#define VEZ_TRACK_LK_H

#include <stdint.h>

#include "vca_mot.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEZ_TRACK_LK_VERSION 0x04402357
#define VEZ_TRACK_LK_ERR_NULL 0x81021001   /* null argument or null memory base */
#define VEZ_TRACK_LK_ERR_MEMORY 0x81021002 /* base not aligned to 128, or entry too small */
#define VEZ_TRACK_LK_ERR_FRAME 0x81021003  /* frame width or height 32 or less */
#define VEZ_TRACK_LK_ERR_BOX 0x81021005    /* object box outside the frame */

#define VEZ_TRACK_LK_HANDLE_ENTRY_SIZE 2767616u
#define VEZ_TRACK_LK_HANDLE_SIZE 2767500u
#define VEZ_TRACK_LK_SCRATCH_SIZE 163840u
#define VEZ_TRACK_LK_MAX_POINTS 49
#define VEZ_TRACK_LK_LEVELS 5

typedef struct LK_LEVEL_SIZE {
    int32_t width;
    int32_t height;
} LK_LEVEL_SIZE;

/* Grey pyramids of the previous and current frame (8 bits, rows of level width). A level of
 * width 0 and every level above it do not exist; level 0 must exist. */
typedef struct LK_PYR_IMAGE {
    int32_t width;
    int32_t height;
    const uint8_t* prevLevel[VEZ_TRACK_LK_LEVELS];
    const uint8_t* curLevel[VEZ_TRACK_LK_LEVELS];
    float levelScale[VEZ_TRACK_LK_LEVELS];
    LK_LEVEL_SIZE levelSize[VEZ_TRACK_LK_LEVELS];
    int32_t frameNo;
} LK_PYR_IMAGE;

typedef struct LK_RECT_F {
    float x, y, w, h;
} LK_RECT_F;

/* Object record; boxes and motions are fractions of the frame width and height. */
typedef struct LK_OBJ_INF {
    const LK_RECT_F* exclude; /* regions whose grid points are dropped */
    int32_t excludeCount;
    float x, y, w, h;
    int32_t preset;     /* 1..10, anything else means 5 */
    int32_t regionMode; /* 2: narrow region above the box centre; else the whole box */
    union {
        int32_t modelOk; /* out of ObjModel */
        int32_t trackOk; /* out of ObjTrack */
    };
    int32_t predValid; /* in: 1 when predDx, predDy hold the expected motion */
    float predDx, predDy;
    float score, scale, dx, dy; /* out of ObjTrack */
} LK_OBJ_INF;

typedef void* VEZ_TRACK_LK_HANDLE;

int32_t VEZ_TRACK_LK_GetVersion(void);
int32_t VEZ_TRACK_LK_GetMemSize(const void* param, VCA_MOT_MEM_TAB* memTab);
int32_t VEZ_TRACK_LK_Create(const void* param, VCA_MOT_MEM_TAB* memTab, VEZ_TRACK_LK_HANDLE* handle);
int32_t VEZ_TRACK_LK_ObjModel(const LK_PYR_IMAGE* image, LK_OBJ_INF* obj, VEZ_TRACK_LK_HANDLE handle);
int32_t VEZ_TRACK_LK_ObjTrack(const LK_PYR_IMAGE* image, LK_OBJ_INF* obj, VEZ_TRACK_LK_HANDLE handle);

/* Offered and called by nothing: lays the grid points on the strongest corners of their
 * cells at the given level; and the outside-the-level patch sampler under its second name. */
int32_t LK_gen_pts_corner(const LK_PYR_IMAGE* image, int32_t level, VEZ_TRACK_LK_HANDLE handle, void* work);
void get_sub_pix_wn_out0(const uint8_t* src, int32_t width, int32_t height, float x, float y, int32_t pw, int32_t ph,
                         uint8_t* dst);

#ifdef __cplusplus
}
#endif

#endif
