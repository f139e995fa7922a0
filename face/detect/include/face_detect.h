/* Face detector: the recognition build (library face_detect, VEZFR_Detect_*) and the capture
 * build (library capture_detect, VEZFD_Detect_*), one source. Life cycle over caller memory
 * tables: GetModelSize_v4, allocate, InitHandle_v4, GetVersion, per channel
 * GetWorkSpaceSize_v4, allocate, InitWorkSpace_v4, process calls, Release_Workspace_v4,
 * Release_Handle_v4. */
#ifndef FACE_DETECT_H
#define FACE_DETECT_H

#include <stdint.h>

#include "dfr_errors.h"
#include "dfr_records.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_DETECT_SECTION_KEY "Detect"

/* Pastes the prefix P onto twelve names, so P = VEZFR_Detect_ yields VEZFR_Detect_GetVersion and
   so on. A signature edited here changes for both builds at once. Handle and workspace are both
   void*, and memTab[5] is a plain pointer to C, so the compiler catches neither swapped arguments
   nor a table with fewer than five entries. */
#define DFR_DETECT_DECLARE(P)                                                                                          \
    uint32_t P##GetVersion(void* handle, DFR_VERSION* version);                                                        \
    uint32_t P##GetModelSize_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5]);                      \
    uint32_t P##InitHandle_v4(const DFR_MODEL* model, DFR_PROC_PARAM param, MEM_TAB memTab[5], void** handle);         \
    uint32_t P##GetWorkSpaceSize_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5]);                            \
    uint32_t P##InitWorkSpace_v4(DFR_PROC_PARAM param, void* handle, MEM_TAB memTab[5], void** workspace);             \
    uint32_t P##Faces_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE_LIST* list);                  \
    uint32_t P##BatchFaces_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,                  \
                              DFR_FACE_LIST* lists);                                                                   \
    uint32_t P##SetConfig_v4(void* handle, void* workspace, uint32_t key, const void* value, uint32_t size);           \
    uint32_t P##GetConfig_v4(void* handle, void* workspace, uint32_t key, void* value, uint32_t size);                 \
    uint32_t P##GetInfo_v4(void* handle, void* workspace, void* info);                                                 \
    uint32_t P##Release_Handle_v4(void* handle);                                                                       \
    uint32_t P##Release_Workspace_v4(void* workspace);

/* No semicolon follows because the macro body ends with one. Both sets are declared for every
   includer, so calling a function of the library that is not linked shows up at link time, not
   when compiling. */
DFR_DETECT_DECLARE(VEZFR_Detect_)
DFR_DETECT_DECLARE(VEZFD_Detect_)

/* Recognition build only. */
uint32_t VEZFR_Detect_SingleFace_v4(void* handle, void* workspace, const DFR_IMAGE* image, DFR_FACE* face);
uint32_t VEZFR_Detect_BatchSingleFaces_v4(void* handle, void* workspace, uint32_t count, const DFR_IMAGE* images,
                                          DFR_FACE* faces);
/* Takes neither handle nor workspace. The result is a pointer to a const face, not a copy filled
   in for the caller. */
uint32_t VEZFR_Detect_SelectFace_v4(const DFR_FACE_LIST* list, uint32_t width, uint32_t height, uint32_t rule,
                                    const DFR_FACE** chosen);

/* Detector version: 5.0.1 of 2020-07-10. */
#define DFR_DETECT_VERSION_MAJOR 5
#define DFR_DETECT_VERSION_MINOR 0
#define DFR_DETECT_VERSION_REVISION 1
/* The digits are meant to be read in hex as year, month and day; arithmetic on the value does not
   give a date. */
#define DFR_DETECT_VERSION_BUILD 0x20200710u
/* Written out by hand, so it must be changed together with the parts above: 5 << 26, 1 << 16, and
   20 << 9, 7 << 5 and 10 from the build add up to 0x140128EA. The minor number is 0 and adds
   nothing. */
#define DFR_DETECT_PACKED_VERSION 0x140128EAu

#ifdef __cplusplus
}
#endif

#endif
