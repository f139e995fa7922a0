/* Face liveness library (face_liveness, VEZFR_Liveness_*): tells whether a face in front of
 * the camera is a live person. A colour and a grey picture of one face, each with the face's
 * landmarks, are normalised from their eye and mouth centres; net 0 scores the colour face,
 * net 1 the grey face; mode 0 gives the colour score, mode 1 the grey score, mode 2 both fused
 * 0.4 / 0.6. The recognition plugin links the library but calls none of it.
 *
 * Life cycle over caller memory tables: GetModelSize_v4, allocate, InitHandle_v4, GetVersion,
 * GetWorkSpaceSize_v4, allocate, InitWorkSpace_v4, Detect_v4, Release_Workspace_v4,
 * Release_Handle_v4. Work mode 0 only. */
#ifndef FACE_LIVENESS_H
#define FACE_LIVENESS_H

#include <stddef.h>
#include <stdint.h>

#include "dfr_errors.h"
#include "dfr_records.h"
#include "dsp_vca_types.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_LIVENESS_SECTION_KEY "Liveness"
#define DFR_LIVENESS_ALGORITHM "Cascade"

#define DFR_LIV_ERR_FACE 0x82790000u     /* bad face rectangle */
#define DFR_LIV_ERR_LANDMARK 0x82790001u /* bad landmark record */
#define DFR_LIV_ERR_PARAM 0x82790002u    /* bad private parameters */
#define DFR_LIV_ERR_NETS 0x82790003u     /* no network (handle), not two (process) */
#define DFR_LIV_ERR_IMAGE 0x82790006u    /* bad picture */
#define DFR_LIV_ERR_NO_SCORE 0x82790007u /* no score produced */
#define DFR_LIV_ERR_MODE 0x82790008u     /* mode above 2 */

#define DFR_LIVENESS_MODE_COLOUR 0u
#define DFR_LIVENESS_MODE_GREY 1u
#define DFR_LIVENESS_MODE_FUSED 2u

/* The first 112 bytes of the section's private block. Reference points in pixels of each
 * net's input. */
typedef struct {
    float range[2];       /* in [0, 1]; not used by the process call */
    float colourEye[2];   /* net 0: eye centre, > 0 */
    float colourMouth[2]; /* net 0: mouth centre, > 0 */
    float greyEye[2];     /* net 1 */
    float greyMouth[2];
    uint32_t reserved[18];
} DFR_LIVENESS_PARAM;
VEZ_STATIC_ASSERT(sizeof(DFR_LIVENESS_PARAM) == 112, "DFR_LIVENESS_PARAM is 112 bytes");

typedef uint32_t (*DFR_LIVENESS_RUNNER)(void* handle, void* workspace, const void* input, uint32_t mode, void* result);

/* Carved from handle entry 0 after the kit's module record (7,628 bytes); read-only after
 * build. */
typedef struct {
    char moduleName[16];
    char algName[16];
    uint32_t netCount;
    DFR_LIVENESS_PARAM param;
    DFR_LIVENESS_RUNNER* runner; /* a 4-byte cell, also in entry 0 */
    void* cnnModule;             /* DFR_CNN_MODULE */
} DFR_LIVENESS_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(DFR_LIVENESS_HANDLE) == 156, "DFR_LIVENESS_HANDLE is 156 bytes");

/* Carved from workspace entry 0 after a 112-byte area for the kit's net record; the input
 * buffer (entry 1) serves each net of a call in turn. */
typedef struct {
    uint8_t* inputBuf;
    uint32_t inputBufSize;
    uint32_t reserved[3];
    void* cnnNet; /* DFR_CNN_NET */
} DFR_LIVENESS_WORKSPACE;
VEZ_DEVICE_ASSERT(sizeof(DFR_LIVENESS_WORKSPACE) == 24, "DFR_LIVENESS_WORKSPACE is 24 bytes");

/* One face in two pictures: image[0] colour (planes 0..2), image[1] grey (plane 3), each with
 * its landmarks. */
typedef struct {
    DFR_IMAGE image[2];
    uint8_t reserved[104];
    DFR_LANDMARK landmark[2];
} DFR_LIVENESS_INPUT;
VEZ_DEVICE_ASSERT(sizeof(DFR_LIVENESS_INPUT) == 1856, "DFR_LIVENESS_INPUT is 1,856 bytes");
VEZ_DEVICE_ASSERT(offsetof(DFR_LIVENESS_INPUT, landmark) == 208, "colour landmarks at 208");
VEZ_DEVICE_ASSERT(offsetof(DFR_LIVENESS_INPUT, landmark[1]) == 1032, "grey landmarks at 1,032");

/* status 1 with a score, else 0x82790007 once the runner was reached. */
typedef struct {
    uint32_t status;
    float score;
} DFR_LIVENESS_RESULT;
VEZ_STATIC_ASSERT(sizeof(DFR_LIVENESS_RESULT) == 8, "DFR_LIVENESS_RESULT is 8 bytes");

uint32_t VEZFR_Liveness_GetVersion(void* handle, DFR_VERSION* version);
uint32_t VEZFR_Liveness_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5]);
uint32_t VEZFR_Liveness_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5], void** handle);
uint32_t VEZFR_Liveness_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5]);
uint32_t VEZFR_Liveness_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5], void** workspace);
uint32_t VEZFR_Liveness_Detect_v4(void* handle, void* workspace, const DFR_LIVENESS_INPUT* input, uint32_t mode,
                                  DFR_LIVENESS_RESULT* result);
uint32_t VEZFR_Liveness_Release_Handle_v4(void* handle);
uint32_t VEZFR_Liveness_Release_Workspace_v4(void* workspace);
/* Not read; always 1. */
uint32_t VEZFR_Liveness_SetConfig_v4(void* handle, void* workspace, uint32_t key, const void* value, uint32_t size);
uint32_t VEZFR_Liveness_GetConfig_v4(void* handle, void* workspace, uint32_t key, void* value, uint32_t size);
uint32_t VEZFR_Liveness_GetInfo_v4(void* handle, void* workspace, void* info);

/* Each part checked when its pointer is given, in this order: the picture for a net of
 * `channels` (0x82790006), the face (0x82790000), the landmarks (0x82790001), the parameters
 * (0x82790002). */
uint32_t DFR_Liveness_Check_Input(const DFR_IMAGE* image, const DFR_FACE* face, const DFR_LANDMARK* landmark,
                                  const DFR_LIVENESS_PARAM* param, uint32_t channels);
/* The "Cascade" runner. */
uint32_t FRLiveness_CascadeCnn_Faces_v4(void* handle, void* workspace, const void* input, uint32_t mode, void* result);

/* Liveness library version: 5.0.1 of 2020-07-10. */
#define DFR_LIVENESS_VERSION_MAJOR 5
#define DFR_LIVENESS_VERSION_MINOR 0
#define DFR_LIVENESS_VERSION_REVISION 1
#define DFR_LIVENESS_VERSION_BUILD 0x20200710u
#define DFR_LIVENESS_PACKED_VERSION 0x140128EAu

#ifdef __cplusplus
}
#endif

#endif
