/* The face tracker core's assignment solver (MOT_ASSO_*): the Munkres form of the Hungarian
 * method on a zero-padded square matrix of at most 256 x 256. Buffers are fixed at creation;
 * a call allocates nothing. */
#ifndef FD_MOT_ASSO_H
#define FD_MOT_ASSO_H

#include <stdint.h>

#include "dsp_vca_types.h"
#include "vez_track_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MOT_ASSO_VERSION 0x0800235Au
#define MOT_ASSO_SIDE 256
#define MOT_ASSO_VECTOR_BYTES 1024u
#define MOT_ASSO_MATRIX_BYTES 262144u
#define MOT_ASSO_ERR_SIZE 0x81023001u
#define MOT_ASSO_ERR_NULL 0x81023002u

/* Mask values. */
#define MOT_ASSO_NONE 0
#define MOT_ASSO_STAR 1
#define MOT_ASSO_PRIME 2

typedef struct MOT_ASSO_HANDLE {
    float* cost;   /* 256 x 256, row stride n of the current problem */
    int32_t* mask; /* 256 x 256 */
    int32_t* colCover;
    int32_t* rowCover;
    int32_t* pathCol; /* 65,536 entries */
    int32_t* pathRow;
} MOT_ASSO_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(MOT_ASSO_HANDLE) == 24, "MOT_ASSO_HANDLE is 24 bytes");

struct FD_MOT_PARAM;
struct FD_MOT_REGION;

uint32_t MOT_ASSO_GetVersion(void);
uint32_t MOT_asso_get_mem_size(uint32_t* size, int32_t kind);
uint32_t MOT_ASSO_GetMemSize(const struct FD_MOT_PARAM* param, VEZ_TRACK_MEM_TAB* tab);
uint32_t MOT_ASSO_Create(const struct FD_MOT_PARAM* param, struct FD_MOT_REGION* region, MOT_ASSO_HANDLE** handle);
/* size: {columns, rows}; cost rows x columns (row stride = columns), lower is better; result
 * rows x columns, 1 where a row is assigned to a column. */
uint32_t MOT_ASSO_process(MOT_ASSO_HANDLE* h, const float* cost, const int32_t* size, int32_t* result);

#ifdef __cplusplus
}
#endif

#endif
