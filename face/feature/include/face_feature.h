/* Face feature library (face_feature, VEZFR_Feature_*): turns one face of a picture, with its
 * landmarks, into a DFR_FEATURE. The face is aligned from its key points, one to four patches
 * are cut out of the aligned face, one network per patch gives 256 values, each patch's
 * values are scaled to the patch weight, the whole feature shrinks when the face looks like
 * no face, and every value is coded into one signed byte behind the model's header.
 *
 * Life cycle over caller memory tables: GetModelSize_v4, allocate, InitHandle_v4, GetVersion,
 * GetWorkSpaceSize_v4, allocate, InitWorkSpace_v4, Extract_v4 / BatchExtract_v4,
 * Release_Workspace_v4, Release_Handle_v4.
 *
 * Work mode (parameter word 0) 0, 1 or 2 selects 1, 2 or 4 patches. GetModelSize_v4 and
 * InitHandle_v4 write the selected net count into the section of the caller's model bytes, so
 * a model buffer is sized for one work mode: a buffer once set for fewer nets cannot be set
 * for more. */
#ifndef FACE_FEATURE_H
#define FACE_FEATURE_H

#include <stdint.h>

#include "dfr_errors.h"
#include "dfr_feature.h"
#include "dfr_records.h"
#include "dsp_vca_types.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_FEATURE_SECTION_KEY "Feature"
#define DFR_FEATURE_ALGORITHM "ResNet"

#define DFR_FEA_ERR_NO_NET 0x82740001u    /* section without nets */
#define DFR_FEA_ERR_ALGORITHM 0x82740002u /* algorithm is not "ResNet" */
#define DFR_FEA_ERR_BATCH 0x82740003u     /* batch number not a power of two up to 256 */
#define DFR_FEA_ERR_COUNT 0x82740004u     /* batch count out of range */
#define DFR_FEA_ERR_ALIGN 0x82740005u     /* face alignment failed */
#define DFR_FEA_ERR_CROP 0x82740006u      /* patch crop failed */
#define DFR_FEA_ERR_NO_FACE 0x82740007u   /* no-face threshold or norm outside [0, 1] */
#define DFR_FEA_ERR_IMAGE 0x82740008u     /* bad picture */
#define DFR_FEA_ERR_FACE 0x82740009u      /* bad face, face id -1, or no usable face in a batch */
#define DFR_FEA_ERR_LANDMARK 0x8274000au  /* bad landmark */
#define DFR_FEA_ERR_DIMENSION 0x8274000bu /* a patch record's dimension is not 256 */

#define DFR_FEATURE_MAX_PATCHES 8u
#define DFR_FEATURE_PATCH_DIM 256u
#define DFR_FEATURE_PRIVATE_BYTES 320u
/* The aligned face every patch is cut from, and the largest patch a net may take. */
#define DFR_FEATURE_ALIGNED_WIDTH 159u
#define DFR_FEATURE_ALIGNED_HEIGHT 190u
#define DFR_FEATURE_MAX_PATCH_SIDE 256u

/* One patch: a crop of the aligned face (size and centre in its pixels) resized to the net
 * input; `dimension` values per face, scaled to `weight`. */
typedef struct {
    uint32_t cropWidth;
    uint32_t cropHeight;
    uint32_t inputWidth; /* also the patch picture's pitch */
    uint32_t inputHeight;
    uint32_t centreX;
    uint32_t centreY;
    uint32_t dimension;
    uint32_t reserved;
    float weight;
} DFR_FEATURE_PATCH;
VEZ_STATIC_ASSERT(sizeof(DFR_FEATURE_PATCH) == 36, "patch record is 36 bytes");

/* The first 320 bytes of the section's private block. byte 8 of `header` becomes the patch
 * mask of the work mode; `headerLen` bytes of header stand in front of the values. */
typedef struct {
    uint32_t checkedPatches; /* records from the first that must have dimension 256 */
    uint32_t headerLen;
    uint8_t header[DFR_FEATURE_HEADER_BYTES];
    float noFaceThreshold; /* [0, 1] */
    float noFaceNorm;      /* [0, 1] */
    DFR_FEATURE_PATCH patch[DFR_FEATURE_MAX_PATCHES];
} DFR_FEATURE_PRIVATE;
VEZ_STATIC_ASSERT(sizeof(DFR_FEATURE_PRIVATE) == DFR_FEATURE_PRIVATE_BYTES, "feature private block is 320 bytes");
VEZ_STATIC_ASSERT(__builtin_offsetof(DFR_FEATURE_PRIVATE, patch) == 32, "patch records from 32");

uint32_t VEZFR_Feature_GetVersion(void* handle, DFR_VERSION* version);
uint32_t VEZFR_Feature_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5]);
uint32_t VEZFR_Feature_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5], void** handle);
uint32_t VEZFR_Feature_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5]);
uint32_t VEZFR_Feature_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5], void** workspace);
uint32_t VEZFR_Feature_Extract_v4(void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE* face,
                                  const DFR_LANDMARK* landmark, DFR_FEATURE* feature);
uint32_t VEZFR_Feature_BatchExtract_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                       const DFR_FACE* faces, const DFR_LANDMARK* landmarks, DFR_FEATURE* features);
uint32_t VEZFR_Feature_GetInfo_v4(void);
uint32_t VEZFR_Feature_Release_Handle_v4(void* handle);
uint32_t VEZFR_Feature_Release_Workspace_v4(void* workspace);

/* Feature library version: 5.0.1 of 2020-07-10. */
#define DFR_FEATURE_VERSION_MAJOR 5
#define DFR_FEATURE_VERSION_MINOR 0
#define DFR_FEATURE_VERSION_REVISION 1
#define DFR_FEATURE_VERSION_BUILD 0x20200710u
#define DFR_FEATURE_PACKED_VERSION 0x140128EAu

#ifdef __cplusplus
}
#endif

#endif
