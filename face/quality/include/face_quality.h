/* Face quality: the recognition build (library face_quality, VEZFR_Quality_*), which scores a
 * face from its picture, rectangle and landmarks and checks the scores against thresholds,
 * and the capture build (library capture_quality, VEZFD_Quality_*), which scores a face from
 * its picture and rectangle and picks the better of two results. One source. Life cycle over
 * caller memory tables: GetModelSize_v4, allocate, InitHandle_v4, GetVersion, per channel
 * GetWorkSpaceSize_v4, allocate, InitWorkSpace_v4, analyses, Release_Workspace_v4,
 * Release_Handle_v4. */
#ifndef FACE_QUALITY_H
#define FACE_QUALITY_H

#include <stdint.h>

#include "dfr_errors.h"
#include "dfr_quality.h"
#include "dfr_records.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_QUA_ERR_ALGORITHM 0x82730003u /* algorithm or section name not this library's */
#define DFR_QUA_ERR_PARAM 0x82730004u     /* preparation kind, face-score divisor, threshold set */
#define DFR_QUA_ERR_IMAGE 0x82730005u
#define DFR_QUA_ERR_FACE 0x82730006u
#define DFR_QUA_ERR_LANDMARK 0x82730007u
#define DFR_QUA_ERR_COUNT 0x8273000au
#define DFR_QUA_ERR_NO_NET 0x8273000bu

/* Selects the nets of the work mode in the caller's model bytes (once per loaded model). Both
 * builds export it under this name. */
uint32_t VEZFR_Quality_SetModel(DFR_MODEL* model, DFR_PROC_PARAM param);

#define DFR_QUALITY_DECLARE(P)                                                                                         \
    uint32_t P##GetVersion(void* handle, DFR_VERSION* version);                                                        \
    uint32_t P##GetModelSize_v4(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5]);                            \
    uint32_t P##InitHandle_v4(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5], void** handle);               \
    uint32_t P##GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5]);                            \
    uint32_t P##InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5], void** workspace);             \
    uint32_t P##Release_Handle_v4(void* handle);                                                                       \
    uint32_t P##Release_Workspace_v4(void* workspace);                                                                 \
    uint32_t P##GetInfo_v4(void);

DFR_QUALITY_DECLARE(VEZFR_Quality_)
DFR_QUALITY_DECLARE(VEZFD_Quality_)

/* Recognition build. */
uint32_t VEZFR_Quality_SingleAnalysis_v4(void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE* face,
                                         const DFR_LANDMARK* landmark, DFR_QUALITY_RESULT* result);
uint32_t VEZFR_Quality_BatchAnalysis_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                        const DFR_FACE* faces, const DFR_LANDMARK* landmarks,
                                        DFR_QUALITY_RESULT* results);
/* set 0 or 1: the current mode's default thresholds; other words keep what the caller put. */
uint32_t VEZFR_Quality_GetDefaultThreshold_v4(void* handle, void* workspace, uint32_t set,
                                              DFR_QUALITY_THRESHOLD* threshold);
uint32_t VEZFR_Quality_Check_Score_v4(void* handle, void* workspace, const DFR_QUALITY_THRESHOLD* threshold,
                                      const DFR_QUALITY_RESULT* result, DFR_QUALITY_CHECK* check);

/* Capture build. */
uint32_t VEZFD_Quality_SingleAnalysis_v4(void* handle, void* workspace, const DFR_IMAGE* image, const DFR_FACE* face,
                                         DFR_QUALITY_RESULT* result);
uint32_t VEZFD_Quality_BatchAnalysis_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                        const DFR_FACE* faces, DFR_QUALITY_RESULT* results);
/* choice 1 when the second result's face score is higher, else 0 (ties keep the first). */
uint32_t VEZFD_Quality_Choose_v4(const DFR_QUALITY_RESULT* first, const DFR_QUALITY_RESULT* second, uint32_t* choice);

/* Quality version: 5.0.1 of 2020-07-10. */
#define DFR_QUALITY_VERSION_MAJOR 5
#define DFR_QUALITY_VERSION_MINOR 0
#define DFR_QUALITY_VERSION_REVISION 1
#define DFR_QUALITY_VERSION_BUILD 0x20200710u
#define DFR_QUALITY_PACKED_VERSION 0x140128EAu

#ifdef __cplusplus
}
#endif

#endif
