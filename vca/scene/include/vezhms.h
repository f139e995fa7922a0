/* VEZHMS: the scene-analysis library. One instance lives in one caller-allocated block and
 * holds, by its mode bits, background subtraction, target fusion and the tracker wrapper, plus
 * its parameter store. Every call returns 1 or an HMS_ERR code (or a sub-library's code). */
#ifndef VEZHMS_H
#define VEZHMS_H

#include <stdint.h>

#include "hms_types.h"
#include "vca_shield.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HMS_HANDLE HMS_HANDLE;

/* Set-config and get-config types. */
#define HMS_CFG_TYPE_PARAM 2
#define HMS_CFG_TYPE_PARAM_LIST 3
#define HMS_CFG_TYPE_DEFAULTS 4
#define HMS_CFG_TYPE_RESTART 5
#define HMS_CFG_TYPE_SHIELDS_SET 6
#define HMS_CFG_TYPE_SHIELDS_GET 4
#define HMS_CFG_TYPE_VERSION 7

int32_t VEZHMS_GetIMGSize(int32_t width, int32_t height, int32_t* outWidth, int32_t* outHeight);
int32_t VEZHMS_GetMemSize(VEZHMS_CREATE_PARAM* param, MEM_TAB* tab);
int32_t VEZHMS_Create(VEZHMS_CREATE_PARAM* param, MEM_TAB* tab, void** handle);
int32_t VEZHMS_Process(void* handle, VCA_IMAGE* image, HMS_PROC_PARAM* param, int32_t paramSize, HMS_PROC_OUTPUT* out,
                       int32_t outSize);
int32_t VEZHMS_SetConfig(void* handle, int32_t type, void* buffer, int32_t size);
int32_t VEZHMS_GetConfig(void* handle, int32_t type, void* buffer, int32_t size);
int32_t VEZHMS_SubFunction(void* handle, int32_t type);

#ifdef __cplusplus
}
#endif

#endif
