/* Face landmark library (face_landmark, VEZFR_Landmark_*): five key points and the located
 * contour points of every face the detector found, normalised to the picture, with a
 * confidence. Life cycle over caller memory tables: GetModelSize_v4, allocate, InitHandle_v4,
 * GetVersion, per channel GetWorkSpaceSize_v4, allocate, InitWorkSpace_v4, Locate_v4 or
 * BatchLocate_v4, Release_Workspace_v4, Release_Handle_v4. */
#ifndef FACE_LANDMARK_H
#define FACE_LANDMARK_H

#include <stdint.h>

#include "dfr_errors.h"
#include "dfr_landmark.h"
#include "dfr_records.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t VEZFR_Landmark_GetVersion(void* handle, DFR_VERSION* version);
uint32_t VEZFR_Landmark_GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5]);
uint32_t VEZFR_Landmark_InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5], void** handle);
uint32_t VEZFR_Landmark_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5]);
uint32_t VEZFR_Landmark_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5], void** workspace);
/* The landmarks of the list's faces (1..64, at most batchNum) in one picture. */
uint32_t VEZFR_Landmark_Locate_v4(void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE_LIST* faces,
                                  DFR_LANDMARK_LIST* out);
/* The landmarks of face i in picture i; faces with id -1 keep a cleared record. */
uint32_t VEZFR_Landmark_BatchLocate_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                       const DFR_FACE* faces, DFR_LANDMARK* out);
uint32_t VEZFR_Landmark_Release_Handle_v4(void* handle);
uint32_t VEZFR_Landmark_Release_Workspace_v4(void* workspace);
uint32_t VEZFR_Landmark_GetInfo_v3(void);

/* Library version: 4.6.0 of 2019-03-05. */
#define DFR_LANDMARK_VERSION_MAJOR 4
#define DFR_LANDMARK_VERSION_MINOR 6
#define DFR_LANDMARK_VERSION_REVISION 0
#define DFR_LANDMARK_VERSION_BUILD 0x20190305u
#define DFR_LANDMARK_PACKED_VERSION 0x10C02665u

#ifdef __cplusplus
}
#endif

#endif
