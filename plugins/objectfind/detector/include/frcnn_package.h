/* The detector's reader of model packages: fills FRCNN_MODEL_INFO from a "VMDL" or "VMFP"
 * package and gives the engine model blob inside it. */
#ifndef FRCNN_PACKAGE_H
#define FRCNN_PACKAGE_H

#include <stdint.h>

#include "frcnn_model_info.h"
#include "model_package_ref.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads a package of `length` bytes (no head). Returns 1 with *blob / *blobSize set to the
 * model section's blob, or 0x86310007 / 0x86310008. */
int FASTER_RCNN_analysis_model_info_depack(const void* package, uint32_t length, FRCNN_MODEL_INFO* info,
                                           const void** blob, uint32_t* blobSize);
int FASTER_RCNN_analysis_model_info_depack_v0(const void* package, uint32_t length, FRCNN_MODEL_INFO* info,
                                              const void** blob, uint32_t* blobSize);

/* Reads the task record at `taskOffset` of the package into a stage record. */
int task_depack(const MDL_PACKAGE_REF* package, uint32_t taskOffset, FRCNN_STAGE_INFO* stage);
int task_depack_v0(const MDL_PACKAGE_REF* package, uint32_t taskOffset, FRCNN_STAGE_INFO* stage);

#ifdef __cplusplus
}
#endif

#endif
