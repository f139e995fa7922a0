/* VEZ_TRACK_CCSK: colour-names correlation-filter tracker. It follows one object from the
 * previous frame to the current one with two correlation filters on two square areas inside
 * the object's box. All calls return 1 for success or an error code below. */
#ifndef VEZ_TRACK_CCSK_H
#define VEZ_TRACK_CCSK_H

#include <stdint.h>

#include "vca_mot.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEZ_TRACK_CCSK_VERSION 0x08002059
#define VEZ_TRACK_CCSK_ERR_NULL 0x81022004   /* null argument or base, slot other than 0, value 0 */
#define VEZ_TRACK_CCSK_ERR_MEMORY 0x81022002 /* base not aligned to 128, or entry too small */
#define VEZ_TRACK_CCSK_ERR_SLOT 0x81022005   /* GetObjInf with a slot other than 0 */

#define VEZ_TRACK_CCSK_HANDLE_ENTRY_SIZE 216960u
#define VEZ_TRACK_CCSK_HANDLE_SIZE 216876u
#define VEZ_TRACK_CCSK_SCRATCH_SIZE 163840u
#define VEZ_TRACK_CCSK_CONFIG_A 16
#define VEZ_TRACK_CCSK_CONFIG_B 32

/* Picture of one frame: colour (blue, green, red) and its grey plane. */
typedef struct CCSK_IMAGE {
    int32_t colourLayout; /* 1: three planes of width x height; else three bytes per pixel */
    const uint8_t* colour;
    const uint8_t* grey;
    int32_t width;  /* read as 16-bit */
    int32_t height; /* read as 16-bit */
    int32_t frameNo;
} CCSK_IMAGE;

/* Object of ObjModel (40 bytes). */
typedef struct CCSK_OBJ {
    int32_t x, y, w, h; /* pixels */
    int32_t classCode;
    int32_t subType; /* kept with the model, copied to the track result */
    int32_t slot;    /* only slot 0 exists */
    int32_t preset;  /* 1..10; other values take the default row */
    int32_t reserved;
    int32_t modelOk; /* out: both areas trained with quality 0.85 or more */
} CCSK_OBJ;

/* Track record of ObjTrack. */
typedef struct CCSK_TRACK {
    int32_t predDx, predDy; /* in: expected motion, pixels */
    int32_t slot;
    float intervalRatio;
    int32_t predValid;  /* 1: use the expected motion */
    int32_t x, y, w, h; /* out: new box, or the model box when tracking fails */
    int32_t trackOk;
    int32_t score; /* 0..1000 */
    float dx, dy;  /* displacement in pixels */
    int32_t subType;
} CCSK_TRACK;

typedef struct CCSK_RECT {
    int32_t left, top, right, bottom; /* inclusive */
} CCSK_RECT;

typedef void* VEZ_TRACK_CCSK_HANDLE;

int32_t VEZ_TRACK_CCSK_GetVersion(void);
int32_t VEZ_TRACK_CCSK_GetMemSize(const void* param, VCA_MOT_MEM_TAB* memTab);
int32_t VEZ_TRACK_CCSK_Create(const void* param, VCA_MOT_MEM_TAB* memTab, VEZ_TRACK_CCSK_HANDLE* handle);
int32_t VEZ_TRACK_CCSK_ObjModel(VEZ_TRACK_CCSK_HANDLE handle, const CCSK_IMAGE* image, CCSK_OBJ* obj, int32_t size);
int32_t VEZ_TRACK_CCSK_ObjTrack(VEZ_TRACK_CCSK_HANDLE handle, const CCSK_IMAGE* image, CCSK_TRACK* track);
int32_t VEZ_TRACK_CCSK_Cancle(int32_t slot, VEZ_TRACK_CCSK_HANDLE handle);
int32_t VEZ_TRACK_CCSK_SetConfig(VEZ_TRACK_CCSK_HANDLE handle, int32_t key, int32_t value);
int32_t VEZ_TRACK_CCSK_GetConfig(VEZ_TRACK_CCSK_HANDLE handle, int32_t key, void* value, int32_t size);
int32_t VEZ_TRACK_CCSK_GetObjInf(VEZ_TRACK_CCSK_HANDLE handle, int32_t width, int32_t height, int32_t slot,
                                 int32_t validOut[2], CCSK_RECT rectOut[2]);

#ifdef __cplusplus
}

static_assert(sizeof(CCSK_OBJ) == 40, "CCSK_OBJ");
#endif

#endif
