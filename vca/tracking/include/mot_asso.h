/* MOT_ASSO: the tracker's Hungarian (Munkres) solver for rectangular assignment problems.
 * All buffers are fixed when the solver is created; a call allocates nothing. */
#ifndef MOT_ASSO_H
#define MOT_ASSO_H

#include <stdint.h>

#include "vca_mot.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOT_ASSO_VERSION 0x0800235Au
#define MOT_ASSO_MAX_SIDE 256

struct MOT_MEM_POOL;

typedef struct MOT_ASSO_HANDLE {
    int32_t capacity; /* largest padded side s the buffers hold */
    float* cost;      /* capacity x capacity, row pitch s of the current problem */
    int32_t* mask;    /* 0 plain, 1 starred zero, 2 primed zero */
    int32_t* rowCover;
    int32_t* colCover;
    int32_t* pathRow; /* capacity x capacity path elements each */
    int32_t* pathCol;
} MOT_ASSO_HANDLE;

/* Two-entry table of the same form as VCA_MOT_MEM_TAB entries. */
typedef struct MOT_ASSO_MEM_TAB {
    VCA_MOT_MEM_ENTRY entry[2];
} MOT_ASSO_MEM_TAB;

uint32_t MOT_ASSO_GetVersion(void);
/* kind 1: one cover vector (1,024 bytes); kind 2: one matrix (262,144 bytes). */
int32_t MOT_asso_get_mem_size(int32_t* size, int32_t kind);
int32_t MOT_ASSO_GetMemSize(const VCA_MOT_PARAM* param, MOT_ASSO_MEM_TAB* tab);
int32_t MOT_ASSO_Create(const VCA_MOT_PARAM* param, struct MOT_MEM_POOL* pool, MOT_ASSO_HANDLE** handle);
/* size: {columns, rows}; cost and result are rows x columns, row pitch = columns. */
int32_t MOT_ASSO_process(MOT_ASSO_HANDLE* handle, const float* cost, const int32_t* size, int32_t* result);

/* Bytes a solver of the given capacity takes from a pool (handle record and six buffers, each
 * 128-aligned). MOT_ASSO_Create uses capacity 256. */
uint32_t MOT_asso_bytes_for(int32_t capacity);
/* Builds a solver of any capacity from a pool (used by MOT_ASSO_Create and the benchmark). */
int32_t MOT_asso_create_capacity(int32_t capacity, struct MOT_MEM_POOL* pool, MOT_ASSO_HANDLE** handle);

#ifdef __cplusplus
}
#endif

#endif
