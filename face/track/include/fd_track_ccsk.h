/* Colour-names correlation tracker of the face tracker (VEZ_TRACK_CCSK_*): follows one object
 * from frame to frame with two square areas, each tracked by a kernelised correlation filter
 * on a 32 x 32 grid of grey and projected colour-names features, fused into one rectangle.
 * All calls return 1 for success or a code below. One handle serves one caller at a time; all
 * memory comes from the caller's table (entry 0 the handle, entry 1 scratch). */
#ifndef FD_TRACK_CCSK_H
#define FD_TRACK_CCSK_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "vez_track_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEZ_TRACK_CCSK_VERSION 0x08002059u
#define VEZ_TRACK_CCSK_ERR_ALIGN 0x81022002u /* base not aligned to 128, or handle carve failed */
#define VEZ_TRACK_CCSK_ERR_NULL 0x81022004u  /* null argument or base */
#define VEZ_TRACK_CCSK_ERR_INDEX 0x81022005u /* GetObjInf with an object index other than 0 */

#define VEZ_TRACK_CCSK_HANDLE_BYTES 216960u
#define VEZ_TRACK_CCSK_SCRATCH_BYTES 163840u
#define VEZ_TRACK_CCSK_CONFIG_A 16u
#define VEZ_TRACK_CCSK_CONFIG_B 32u
#define VEZ_TRACK_CCSK_WIDE_TYPE 0x21400000u

/* One frame. kind 1: three byte planes of width x height one after another; any other kind:
 * three interleaved bytes per pixel. Rows are width bytes apart; width, height < 65,536. */
typedef struct CCSK_IMAGE {
    uint32_t kind;
    const uint8_t* color;
    const uint8_t* gray;
    uint32_t width;
    uint32_t height;
} CCSK_IMAGE;
VEZ_DEVICE_ASSERT(sizeof(CCSK_IMAGE) == 20, "CCSK_IMAGE is 20 bytes");

/* Argument of ObjModel. */
typedef struct CCSK_OBJ_MODEL {
    int32_t x, y, w, h; /* pixels */
    uint32_t kind;      /* 64 and 80: areas one above the other */
    uint32_t type;      /* kept and reported back */
    uint32_t index;     /* must be 0 */
    uint32_t preset;    /* 1..10; any other value takes preset 5 */
    uint32_t unread;
    uint32_t modelled; /* out: 1 when both areas were learned */
} CCSK_OBJ_MODEL;
VEZ_STATIC_ASSERT(sizeof(CCSK_OBJ_MODEL) == 40, "CCSK_OBJ_MODEL is 40 bytes");

/* Argument of ObjTrack. */
typedef struct CCSK_OBJ_TRACK {
    int32_t dx, dy;     /* motion hint, pixels */
    uint32_t index;     /* must be 0 */
    float extra;        /* kept in the object state, written to the debug line */
    uint32_t useMotion; /* 1: the areas move by the hint before the search */
    int32_t x, y, w, h; /* out: object rectangle */
    uint32_t valid;
    uint32_t confidence; /* 0..1000 */
    uint32_t unwritten;
    float mx, my; /* area-weighted displacement, pixels */
    uint32_t type;
} CCSK_OBJ_TRACK;
VEZ_STATIC_ASSERT(sizeof(CCSK_OBJ_TRACK) == 60, "CCSK_OBJ_TRACK is 60 bytes");
VEZ_STATIC_ASSERT(offsetof(CCSK_OBJ_TRACK, unwritten) == 44, "unwritten word at 44");
VEZ_STATIC_ASSERT(offsetof(CCSK_OBJ_TRACK, mx) == 48, "mx at 48");

/* One area (25 words). */
typedef struct CCSK_AREA {
    uint32_t valid;
    int32_t conf; /* confidence x 1000 */
    float size;
    float selfPeak;
    float ratio; /* effective area ratio */
    int32_t motionX, motionY;
    int32_t cx, cy;
    int32_t prevX, prevY;
    int32_t predX, predY;
    int32_t halfGridX, halfGridY; /* 16, 16 */
    int32_t patchW, patchH;
    int32_t unused[2];
    int32_t gridCols, gridRows; /* 32, 32 */
    int32_t windowW, windowH;
    float lastDx, lastDy;
} CCSK_AREA;
VEZ_STATIC_ASSERT(sizeof(CCSK_AREA) == 100, "CCSK_AREA is 25 words");

/* Preset words p0..p13: p0 padding, p2 eta, p3 gamma, p5 agreement factor, p7 label choice,
 * p8 least confidence, p9 confidence resolving a disagreement, p10 least confidence of a
 * single area, p11 sign alignment, p12 both areas needed; p1, p4, p6 and p13 are kept only. */
typedef struct CCSK_PARAM {
    float p0, p1, p2, p3, p4, p5, p6;
    int32_t p7, p8, p9, p10, p11, p12;
    float p13;
} CCSK_PARAM;
VEZ_STATIC_ASSERT(sizeof(CCSK_PARAM) == 56, "preset is 14 words");

/* Object state (89 words). Invariant: an area never becomes valid again without a new
 * model; S (`state`) is 1 after a successful model or output, 0 after a call without output. */
typedef struct CCSK_OBJ_STATE {
    CCSK_AREA area[2];
    CCSK_PARAM param;
    uint32_t kind;
    uint32_t type;
    int32_t x, y, w, h; /* object rectangle: the last output */
    int32_t hintX, hintY;
    float size;         /* s */
    float offset[4];    /* area 0 then area 1 centre to object centre, in units of s */
    float widthFactor;  /* object width / s */
    float heightFactor; /* object height / s */
    float ratio;        /* area ratio */
    float extra;
    uint32_t useMotion;
    int32_t counter;
    int32_t unused83;
    int32_t state; /* S */
    int32_t lost;
    int32_t separation;
    int32_t scaleAccepted;
    int32_t unused88;
} CCSK_OBJ_STATE;
VEZ_STATIC_ASSERT(sizeof(CCSK_OBJ_STATE) == 356, "object state is 89 words");
VEZ_STATIC_ASSERT(offsetof(CCSK_OBJ_STATE, param) == 200, "presets at word 50");
VEZ_STATIC_ASSERT(offsetof(CCSK_OBJ_STATE, state) == 336, "S at word 84");

/* Bump region {start, end, cursor}. */
typedef struct CCSK_BUF {
    uint8_t* start;
    uint8_t* end;
    uint8_t* cursor;
} CCSK_BUF;

uint32_t VEZ_TRACK_CCSK_GetVersion(void);
uint32_t VEZ_TRACK_CCSK_GetMemSize(const void* owner, VEZ_TRACK_MEM_TAB* tab);
uint32_t VEZ_TRACK_CCSK_Create(const void* owner, const VEZ_TRACK_MEM_TAB* tab, void** handle);
uint32_t VEZ_TRACK_CCSK_ObjModel(void* handle, const CCSK_IMAGE* image, CCSK_OBJ_MODEL* obj, uint32_t unused);
uint32_t VEZ_TRACK_CCSK_ObjTrack(void* handle, const CCSK_IMAGE* image, CCSK_OBJ_TRACK* obj);
uint32_t VEZ_TRACK_CCSK_Cancle(uint32_t index, void* handle);
uint32_t VEZ_TRACK_CCSK_SetConfig(void* handle, uint32_t key, uint32_t value);
uint32_t VEZ_TRACK_CCSK_GetConfig(void* handle, uint32_t key, void* value);
uint32_t VEZ_TRACK_CCSK_GetObjInf(void* handle, uint32_t width, uint32_t height, uint32_t index, uint32_t valid[2],
                                  int32_t rect[8]);

/* Building blocks. */
void CCSK_set_param_thr(uint32_t preset, CCSK_PARAM* params);
void* CCSK_alloc_buf(CCSK_BUF* buf, uint32_t size, uint32_t alignment);
void CCSK_cal_area_rect(uint32_t width, uint32_t height, uint32_t mode, uint32_t area, CCSK_OBJ_STATE* state);
void CCSK_cal_des_out(const float* twiddles, float* labelOut, float* work, float factor);
void CCSK_cal_cos_win(float* out);
void CCSK_cal_lambda(float* out, float mean);
void CCSK_area_train(const CCSK_IMAGE* image, uint32_t index, uint32_t area, uint32_t mode, void* handle);
void CCSK_area_track(const CCSK_IMAGE* image, uint32_t index, uint32_t area, void* handle);
void CCSK_pro_res(void* handle, uint32_t index, CCSK_OBJ_TRACK* obj, uint32_t width, uint32_t height);
void CCSK_cal_mat_mul(const float* features, const float* mean, float* out);
void CCSK_FFT_2D(const float* realIn, float* complexOut, const float* twiddles, float* work);
void CCSK_FFT_3D(const float* const* inputs, float* const* outputs, uint32_t count, const float* twiddles, float* work);
void CCSK_IFFT_2D(const float* twiddles, float* data, float* work);
/* Offered and called by nothing. candidate: {x, y, w, h, one word, type word}. */
uint32_t CCSK_is_model(const int32_t candidate[6], const CCSK_OBJ_STATE* state);
void CCSK_cal_scale(const CCSK_IMAGE* image, uint32_t index, void* handle);
void CCSK_cal_area_width(const CCSK_OBJ_STATE* state, const uint8_t* profile, uint32_t width, float* out);
void CCSK_log(const CCSK_OBJ_STATE* state, int32_t frame, uint32_t index, uint32_t phase);

#ifdef __cplusplus
}
#endif

#endif
