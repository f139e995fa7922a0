/* The classification library's interface (VEZCLS_*): a thin layer over the DLA library that
 * checks arguments, strips the model head, keeps four settings and replaces the best class of
 * weak results by a default class. */
#ifndef VEZ_CLS_H
#define VEZ_CLS_H

#include <stdint.h>

#include "vez_dla.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLS_CONFIG_TYPE_KEY 2
#define CLS_CONFIG_TYPE_VERSION 7
#define CLS_KEY_GROUP_SIZE 16
#define CLS_KEY_DEFAULT_CLASS 32
#define CLS_KEY_SCORE_THRESHOLD 48
#define CLS_KEY_THRESHOLD_SWITCH 64
#define CLS_HANDLE_ENTRY 7

typedef struct {
    uint32_t groupSize;       /* pictures per result, default 1 */
    int32_t defaultClass;     /* default 3 */
    int32_t scoreThreshold;   /* thousandths, default 600 */
    uint32_t thresholdSwitch; /* default 1 */
    DLA_HANDLE* dla;
} CLS_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(CLS_HANDLE) == 20, "CLS_HANDLE is 20 bytes");

/* Interface: what a plugin exports of the library (its archive is built hidden). */
#pragma GCC visibility push(default)
int VEZCLS_GetModelMemSize(const CLS_MODEL_PARAM* param, MEM_TAB* table);
int VEZCLS_CreateModel(const CLS_MODEL_PARAM* param, MEM_TAB* table, VEZDLA_MODEL** model);
int VEZCLS_GetMemSize(const CLS_CREATE_PARAM* param, MEM_TAB* table);
int VEZCLS_Create(const CLS_CREATE_PARAM* param, MEM_TAB* table, CLS_HANDLE** handle);
int VEZCLS_Process(CLS_HANDLE* handle, const CLS_PROC_INPUT* input, int inputLength, CLS_PROC_OUTPUT* output,
                   int outputLength);
int VEZCLS_SetConfig(CLS_HANDLE* handle, int type, const CLS_CONFIG* config, int length);
int VEZCLS_GetConfig(CLS_HANDLE* handle, int type, void* out, int length);
int VEZCLS_Release(CLS_HANDLE* handle);
int VEZCLS_ReleaseModel(VEZDLA_MODEL* model);
int VEZCLS_ReleaseModelEX(VEZDLA_MODEL* model, uint32_t a, uint32_t b, uint32_t c);
#pragma GCC visibility pop
void* CLS_alloc_buffer(CLS_MEM_ARENA* arena, uint32_t length, uint32_t alignment, int zero);

#ifdef __cplusplus
}
#endif

#endif
