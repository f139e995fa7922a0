/* Face attributes (library face_attribute, VEZFR_Attribute_*): aligns one face by its
 * landmarks, runs the nets of the work mode and decodes their outputs into label and value
 * slots. Life cycle over caller memory tables: GetModelSize_v4, allocate, InitHandle_v4,
 * GetVersion, per channel GetWorkSpaceSize_v4, allocate, InitWorkSpace_v4, analyses,
 * Release_Workspace_v4, Release_Handle_v4. */
#ifndef FACE_ATTRIBUTE_H
#define FACE_ATTRIBUTE_H

#include <stdint.h>

#include "dfr_attribute.h"
#include "dfr_errors.h"
#include "dfr_records.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_ATT_ERR_COUNT 0x82770001u   /* face count out of range */
#define DFR_ATT_ERR_IMAGE 0x82770002u   /* bad picture */
#define DFR_ATT_ERR_NO_NET 0x82770003u  /* the section has no nets */
#define DFR_ATT_ERR_SECTION 0x82770005u /* the handle's section is not "Bio06" */
#define DFR_ATT_ERR_SMALL 0x82770006u   /* aligned face smaller than the net input */

/* Keeps only the nets of the work mode in the model's "Bio06" section (once per loaded
 * model); called with the work mode as its second argument. */
uint32_t VEZFR_Attribute_SetModel(DFR_MODEL* model, uint32_t workMode, ...);
uint32_t VEZFR_Attribute_GetVersion(void* handle, DFR_VERSION* version);
uint32_t VEZFR_Attribute_GetModelSize_v4(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5]);
uint32_t VEZFR_Attribute_InitHandle_v4(DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5], void** handle);
uint32_t VEZFR_Attribute_GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5]);
uint32_t VEZFR_Attribute_InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5], void** workspace);
/* The exported name is spelled "Attribtue". */
uint32_t VEZFR_Attribtue_SingleAnalysis_v4(void* handle, void* workspace, const DFR_IMAGE* image,
                                           const DFR_LANDMARK* landmark, DFR_ATTRIBUTE_RESULT* result);
uint32_t VEZFR_Attribute_BatchAnalysis_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                          const DFR_LANDMARK* landmarks, DFR_ATTRIBUTE_RESULT* results);
uint32_t VEZFR_Attribute_Release_Handle_v4(void* handle);
uint32_t VEZFR_Attribute_Release_Workspace_v4(void* workspace);
uint32_t VEZFR_Attribute_GetInfo_v4(void* handle);
/* Wall clock in microseconds, truncated to 32 bits. */
int32_t get_time_us(void);

/* Attribute version: 4.7.0 of 2019-03-13. */
#define DFR_ATTRIBUTE_VERSION_MAJOR 4
#define DFR_ATTRIBUTE_VERSION_MINOR 7
#define DFR_ATTRIBUTE_VERSION_REVISION 0
#define DFR_ATTRIBUTE_VERSION_BUILD 0x20190313u
#define DFR_ATTRIBUTE_PACKED_VERSION 0x10e0270du

#ifdef __cplusplus
}
#endif

#endif
