/* Records of the scene-analysis library VEZHMS: its create parameter, the per-frame parameter
 * and output records, the parameter-store records, the bump allocator and the result codes. */
#ifndef HMS_TYPES_H
#define HMS_TYPES_H

#include <stddef.h>
#include <stdint.h>

#include "dsp_vca_types.h"
#include "vca_records.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of scene analysis and background subtraction. */
#define HMS_OK 1
#define HMS_ERR_FRAME_TOO_LARGE ((int32_t)0x80000000) /* frame too large */
#define HMS_ERR_SIZE ((int32_t)0x80000001)            /* record size, alignment, memory exhausted */
#define HMS_ERR_NULL ((int32_t)0x80000002)            /* null pointer, missing sub-library */
#define HMS_ERR_VALUE ((int32_t)0x80000003)           /* value out of range, type not handled */
#define HMS_ERR_SHIELD_ID ((int32_t)0x80000004)       /* shield identifier or count */
#define HMS_ERR_POLYGON ((int32_t)0x80000005)         /* invalid shield polygon */
#define HMS_ERR_FORMAT ((int32_t)0x80000030)          /* image format not supported */

#define HMS_VERSION 0x106028F6u
#define HMS_MAX_PIXELS 0x870000
#define HMS_MAX_CLASS_LISTS 16

/* Mode bits of an instance and of a Process call. */
#define HMS_MODE_BGS 1u
#define HMS_MODE_COMBINE 2u
#define HMS_MODE_TRACK 4u

/* HMS_SCENE_CODE: the accepted scene codes. */
#define HMS_SCENE_14030000 0x14030000u
#define HMS_SCENE_11120000 0x11120000u
#define HMS_SCENE_11110000 0x11110000u
#define HMS_SCENE_11130000 0x11130000u
#define HMS_SCENE_21110000 0x21110000u
#define HMS_SCENE_21120000 0x21120000u
#define HMS_SCENE_21130000 0x21130000u
#define HMS_SCENE_20200000 0x20200000u
#define HMS_SCENE_20300000 0x20300000u

/* The 12-byte bump allocator: first byte, last byte (inclusive), cursor. */
typedef struct TRK_COM_BUF {
    uint8_t* start;
    uint8_t* end;
    uint8_t* cursor;
} TRK_COM_BUF;

typedef struct VEZHMS_CREATE_PARAM {
    uint32_t mode;      /* 1, 2, 4, 6 or 7 */
    uint32_t sceneCode; /* HMS_SCENE_CODE */
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t rate;        /* 1..25 */
    uint16_t maxTargets; /* 1..128 */
    uint8_t trackerByte;
    uint8_t scratchByte; /* written 0 */
    int32_t fusionMode;  /* 1..3 */
} VEZHMS_CREATE_PARAM;

typedef struct HMS_PROC_PARAM {
    uint32_t mode;
    uint32_t fusionWord;
    VCA_TARGET_LIST* lists[HMS_MAX_CLASS_LISTS];
    int32_t carried;
    uint16_t maskWidth;
    uint16_t maskHeight;
    uint8_t* mask;
    uint8_t flag;
    uint8_t reserved[67];
} HMS_PROC_PARAM;

typedef struct HMS_PROC_OUTPUT {
    VCA_TARGET_LIST targets;
    uint8_t indexFlag;
    uint8_t reserved0[3];
    uint8_t* indexRecord;
    uint32_t indexSeconds;
    uint16_t indexMilliseconds;
    uint8_t reserved1[2];
    uint8_t* fgMask;
    uint16_t maskWidth;
    uint16_t maskHeight;
    VCA_TARGET_LIST blobTargets;
    uint8_t reserved2[1028];
} HMS_PROC_OUTPUT;

typedef struct HMS_CFG_PARAM {
    uint32_t key;
    int32_t value;
} HMS_CFG_PARAM;

#define HMS_CFG_LIST_CAPACITY 200
typedef struct HMS_CFG_PARAM_LIST {
    uint32_t count;
    HMS_CFG_PARAM param[HMS_CFG_LIST_CAPACITY];
} HMS_CFG_PARAM_LIST;

/* Bump allocators: the cursor is raised to 128 (HMS) or 16 (TRK) bytes, the request must fit
 * up to the last byte, and the bytes handed out are cleared. Null when it does not fit. */
void* HMS_COM_alloc_buffer(TRK_COM_BUF* buf, int32_t size);
void* HMS_COM_GPU_alloc_buffer(TRK_COM_BUF* buf, int32_t size);
void* TRK_COM_alloc_buffer(TRK_COM_BUF* buf, uint32_t size);
void* TRK_COM_alloc_buffer_long(TRK_COM_BUF* buf, uint64_t size);
void* TRK_COM_alloc_buffer_no_clean(TRK_COM_BUF* buf, uint32_t size);
/* A buffer over [base, base + size). */
void HMS_COM_buffer_init(TRK_COM_BUF* buf, void* base, uint32_t size);

#ifdef __cplusplus
}
#endif

VEZ_DEVICE_ASSERT(sizeof(VEZHMS_CREATE_PARAM) == 32, "VEZHMS_CREATE_PARAM is 32 bytes");
VEZ_DEVICE_ASSERT(sizeof(HMS_PROC_PARAM) == 152, "HMS_PROC_PARAM is 152 bytes");
VEZ_DEVICE_ASSERT(offsetof(HMS_PROC_PARAM, flag) == 84, "HMS_PROC_PARAM flag at 84");
VEZ_DEVICE_ASSERT(sizeof(HMS_PROC_OUTPUT) == 1108, "HMS_PROC_OUTPUT is 1108 bytes");
VEZ_DEVICE_ASSERT(offsetof(HMS_PROC_OUTPUT, fgMask) == 44, "HMS_PROC_OUTPUT mask at 44");
VEZ_DEVICE_ASSERT(offsetof(HMS_PROC_OUTPUT, blobTargets) == 52, "HMS_PROC_OUTPUT blobs at 52");
VEZ_DEVICE_ASSERT(sizeof(TRK_COM_BUF) == 12, "TRK_COM_BUF is 12 bytes");
VEZ_STATIC_ASSERT(sizeof(HMS_CFG_PARAM_LIST) == 1604, "HMS_CFG_PARAM_LIST is 1604 bytes");

#endif
