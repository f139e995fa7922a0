/* Face tracker (library capture_track, VEZFD_Track_*): follows the capture detector's faces
 * from frame to frame with stable ids under one face rule and up to four shield regions. Life
 * cycle over caller memory tables: GetModelSize_v4, allocate, InitHandle_v4, GetVersion,
 * GetWorkSpace_v4, allocate, InitWorkSpace_v4, SetConfig_v4, Process_v4 per frame, Reset_v4,
 * Release calls, caller frees. Coordinates crossing this interface are fractions of the
 * frame. */
#ifndef FACE_TRACK_H
#define FACE_TRACK_H

#include <stddef.h>
#include <stdint.h>

#include "dfr_errors.h"
#include "dfr_records.h"
#include "vca_shield.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FD_TRACK_SECTION_KEY "Track"
#define FD_TRACK_MAX_PARAMS 14u
#define FD_TRACK_MAX_OBJECTS 120
#define FD_TRACK_SCENE_FACE 9

/* Version: 4.6.0 of 2019-03-05. */
#define FD_TRACK_VERSION_MAJOR 4
#define FD_TRACK_VERSION_MINOR 6
#define FD_TRACK_VERSION_REVISION 0
#define FD_TRACK_VERSION_BUILD 0x20190305u
#define FD_TRACK_PACKED_VERSION 0x10C02665u

/* Interface codes; the core's 0x8102xxxx pass through InitWorkSpace_v4 and Process_v4. */
#define FD_TRACK_ERR_IMAGE 0x82800000u /* bad picture, or more than 64 detections */
#define FD_TRACK_ERR_VALUE 0x82800001u /* bad detection, key, length, value or reset type */

/* Configuration keys (all values little-endian). */
#define FD_TRACK_KEY_DET_SENSITIVITY 1u   /* i32 1..5, default 3 */
#define FD_TRACK_KEY_TRACK_SENSITIVITY 2u /* i32 1..5, default 3 */
#define FD_TRACK_KEY_TRACK_NUM 3u         /* i32 1..120, default 30 */
#define FD_TRACK_KEY_RULE_LIST 4u         /* FD_RULE_LIST */
#define FD_TRACK_KEY_SHIELD_LIST 5u       /* VCA_SHIELD_LIST_4 */
#define FD_TRACK_RESET_ALL 7u

/* Built by InitHandle_v4 in the handle memory: the "Track" section's names, network count and
 * private parameters (values x 1000; only the first 14 are kept). */
typedef struct FD_TRACK_HANDLE {
    char moduleName[16];
    char algName[16];
    uint32_t netCount;
    uint32_t paramCount; /* at most 14 */
    float param[FD_TRACK_MAX_PARAMS];
    void* cnnModule; /* the kit's module record, in the same handle memory */
} FD_TRACK_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(FD_TRACK_HANDLE) == 100, "FD_TRACK_HANDLE is 100 bytes");
VEZ_STATIC_ASSERT(offsetof(FD_TRACK_HANDLE, param) == 40, "parameters at 40");

/* One face rule: a detection polygon with a size filter, in fractions of the frame. */
#define FD_RULE_MAX_POINTS 10u
#define FD_RULE_COUNT 8u

typedef struct FD_RULE {
    uint8_t id;     /* non-zero and distinct among enabled rules */
    uint8_t enable; /* 1 enabled; other non-zero values count for the id and size checks only */
    uint8_t kind;   /* 1 for an enabled rule */
    uint8_t unread[57];
    uint32_t sizeFilterEnable;
    uint32_t sizeFilterMode; /* 0 when the filter is on */
    float minRect[4];        /* x, y, w, h; only w and h are used */
    float maxRect[4];
    uint32_t pointCount; /* 4..10 for an enabled rule */
    float point[FD_RULE_MAX_POINTS][2];
} FD_RULE;
VEZ_STATIC_ASSERT(sizeof(FD_RULE) == 184, "FD_RULE is 184 bytes");
VEZ_STATIC_ASSERT(offsetof(FD_RULE, sizeFilterEnable) == 60, "size filter switch at 60");
VEZ_STATIC_ASSERT(offsetof(FD_RULE, minRect) == 68, "minimum rectangle at 68");
VEZ_STATIC_ASSERT(offsetof(FD_RULE, maxRect) == 84, "maximum rectangle at 84");
VEZ_STATIC_ASSERT(offsetof(FD_RULE, pointCount) == 100, "point count at 100");
VEZ_STATIC_ASSERT(offsetof(FD_RULE, point) == 104, "points at 104");

/* count equals the number of rules with enable 1, at most one. */
typedef struct FD_RULE_LIST {
    uint32_t count;
    FD_RULE rule[FD_RULE_COUNT];
} FD_RULE_LIST;
VEZ_STATIC_ASSERT(sizeof(FD_RULE_LIST) == 1476, "FD_RULE_LIST is 1,476 bytes");

/* The result of Process_v4 is laid out as a DFR_FACE_LIST with trackNum entries at most: state
 * 1 live, 0 otherwise; id; rectangle and confidence. */
typedef DFR_FACE_LIST FD_TRACK_RESULT;

uint32_t VEZFD_Track_GetVersion(void* handle, DFR_VERSION* version);
uint32_t VEZFD_Track_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5]);
uint32_t VEZFD_Track_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5], void** handle);
uint32_t VEZFD_Track_GetWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5]);
uint32_t VEZFD_Track_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5], void** workspace);
uint32_t VEZFD_Track_SetConfig_v4(void* handle, void* workspace, uint32_t key, const void* value, uint32_t length);
uint32_t VEZFD_Track_GetConfig_v4(void* handle, void* workspace, uint32_t key, void* value, uint32_t length);
uint32_t VEZFD_Track_Process_v4(void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE_LIST* detections,
                                FD_TRACK_RESULT* result);
uint32_t VEZFD_Track_Reset_v4(void* handle, void* workspace, uint32_t type);
uint32_t VEZFD_Track_Release_Handle_v4(void);
uint32_t VEZFD_Track_Release_Workspace_v4(void);

#ifdef __cplusplus
}
#endif

#endif
