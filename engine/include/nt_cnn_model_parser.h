/* Model parser: the blob checksum and the entries the platform layer calls for networks that
 * run on a DSP core. */
#ifndef NT_CNN_MODEL_PARSER_H
#define NT_CNN_MODEL_PARSER_H

#include <stdint.h>

#include "nt_cnn_errors.h"
#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NT_CNN_ERR_CHECKSUM ((int)0x86211054)
#define NT_CNN_ERR_PARSER_UNSUPPORTED NT_CNN_ERR_LAYER_TYPE

/* 0 when the checksum at 192 matches the net section, 0x86211054 otherwise. */
int32_t NT_CNN_MODEL_PARSER_CrcCheck(const void* blob);

/* Parser parameter record: n, c, h, w of input 0 twice, the rest zero. */
typedef struct {
    uint32_t shape[4];
    uint32_t shapeAgain[4];
    uint32_t reserved[8];
} NT_CNN_PARSER_PARAM;
VEZ_STATIC_ASSERT(sizeof(NT_CNN_PARSER_PARAM) == 64, "parser parameter record is 64 bytes");

/* Region of interest {x, y, w, h}. */
typedef struct {
    int32_t x, y, w, h;
} NT_CNN_PARSER_ROI;

/* Size estimate without memory: persistent and work needs into out (bases 0). */
int32_t NT_CNN_MODEL_PARSER_GetMemSize_v2(const NT_CNN_PARSER_PARAM* param, const NT_CNN_PARSER_ROI* roi, void* blob,
                                          uint32_t n, uint32_t batchCount, NT_CNN_MEM_PARAM* out);
/* Dry run in scratch memory from the arena. */
int32_t NT_CNN_MODEL_PARSER_GetMemSize(const NT_CNN_PARSER_PARAM* param, const NT_CNN_PARSER_ROI* roi, void* blob,
                                       uint32_t n, uint32_t batchCount, NT_MEMORY_ARENA* scratch,
                                       NT_CNN_MEM_PARAM* out);
/* Real build of the parsed model in the areas of mem. */
int32_t NT_CNN_MODEL_PARSER_ConfigPlatParam(const NT_CNN_PARSER_PARAM* param, const NT_CNN_PARSER_ROI* roi, void* blob,
                                            NT_CNN_MEM_PARAM* mem, uint32_t batchCount, uint32_t batchIndex,
                                            uint32_t firstFlag, int32_t* offsetTable);
/* Run records of one batch state from the parsed model in the model area. */
int32_t NT_CNN_MODEL_PARSER_GetModelParam(void* blob, void* modelArea, uint32_t batchCount, uint32_t batchIndex,
                                          void* state);

/* Exported helpers that nothing in the system calls. SetStoreFormat writes the input format
 * into every input descriptor and the output format into every output descriptor of a type's
 * parameters (0x8621105b for an unknown type). SetInputAddrAndFormat(_3D) set an input layer's
 * address, format (0, 10 or 11, else -8) and words; the 3D form returns -26 for a non-zero flag
 * after writing. print_all_layer_params prints nothing. */
int32_t NT_CNN_MODEL_PARSER_SetStoreFormat(void* params, uint32_t type, uint32_t inputFormat, uint32_t outputFormat);
int32_t NT_CNN_MODEL_PARSER_SetInputAddrAndFormat(void* params, void* address, uint32_t format, uint32_t word1,
                                                  uint32_t word2);
int32_t NT_CNN_MODEL_PARSER_SetInputAddrAndFormat_3D(void* params, void* address, uint32_t format, uint32_t value,
                                                     uint32_t flag);
int32_t NT_CNN_MODEL_PARSER_print_all_layer_params(void* state);

#ifdef __cplusplus
}
#endif

#endif
