/* The classification side's model-package calls: the head decoder, the library version, the
 * DLA sizing of a package's description, the carving of its arrays and the DLA reader. */
#ifndef DLA_PACKAGE_H
#define DLA_PACKAGE_H

#include <stdint.h>

#include "cls_arena.h"
#include "dla_model_info.h"
#include "model_head.h"
#include "model_package_ref.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The classifier library's own packed version word. */
#define CLS_VERSION_WORD 0x08402933u
/* Description memory per record of the first group's tree. */
#define DLA_DESC_RECORD_BYTES 128u
#define DLA_DESC_TASK_BYTES 8320u

/* Copies the head's type letter and decodes its version word; 1 or 0x80000002. */
int get_mdl_head_info(const void* head, MDL_HEAD_VERSION* version, char* letter);
uint32_t CLS_GetVersion(void);
/* Decodes a packed version word. */
void mdl_head_decode_version(uint32_t word, MDL_HEAD_VERSION* version);

/* Checks the magic, adds the description size of the first group's tree to *accumulator and
 * fills the blob, group count and multi-frame fields; 1 or 0x81110001. */
int dla_get_model_file(const MDL_PACKAGE_REF* package, DLA_MODEL_FILE* file, uint32_t* accumulator);
/* Carves the description's arrays (nets, stages, outputs, task records; zeroed, 128-aligned)
 * from the arena and sets their counts and pointers; 1, 0x81110001 or 0x80000002 (no room). */
int dla_carve_model_info(const MDL_PACKAGE_REF* package, CLS_MEM_ARENA* arena, DLA_MODEL_INFO* info);
/* Fills a carved description and the model blob fields; 1 or 0x81110001. */
int dla_file_depack(const MDL_PACKAGE_REF* package, DLA_MODEL_FILE* file, DLA_MODEL_INFO* info);
/* Reads the task record at `taskOffset` into a task record. */
int dla_task_depack(const MDL_PACKAGE_REF* package, uint32_t taskOffset, DLA_TASK_INFO* task);
int dla_task_depack_v0(const MDL_PACKAGE_REF* package, uint32_t taskOffset, DLA_TASK_INFO* task, DLA_MODEL_INFO* info);

#ifdef __cplusplus
}
#endif

#endif
