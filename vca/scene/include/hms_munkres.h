/* Munkres (Hungarian) assignment of target fusion: a rectangular f32 cost matrix filled up to a
 * square of at most 256 x 256, solved in caller memory, and the conversion of the assignment
 * into (column, row) pairs under a cost threshold. Returns 0, or -21, -101, -102. */
#ifndef HMS_MUNKRES_H
#define HMS_MUNKRES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HMS_MKS_OK 0
#define HMS_MKS_ERR_NULL (-21)
#define HMS_MKS_ERR_SIZE (-101)
#define HMS_MKS_ERR_STRIDE (-102)
#define HMS_MKS_CAPACITY 256
#define HMS_MKS_MEM_SIZE 0x100800

/* Region pointers of the working memory, in the order the solver keeps them. */
typedef struct HMS_MKS_MEM {
    float* cost;   /* n x n copy, row stride n */
    int32_t* mark; /* n x n: 0 none, 1 starred, 2 primed */
    int32_t* rowCover;
    int32_t* colCover;
    int32_t* pathRow;
    int32_t* pathCol;
} HMS_MKS_MEM;

int32_t HMS_Mks_buffer_size(int64_t* size);
void HMS_Mks_cal_mem(int64_t* size);
void HMS_Mks_alloc_mem(HMS_MKS_MEM* mem, void* base, int64_t* size);
int32_t VEZ_HMS_Mks_process(const float* cost, int32_t costStride, int32_t* assign, int32_t assignStride,
                            int64_t columns, int64_t rows, void* memory);
int32_t HMS_Mks_process(const float* cost, int32_t costStride, int32_t* assign, int32_t assignStride, int64_t columns,
                        int64_t rows, const HMS_MKS_MEM* mem);
int32_t HMS_Trkcof_ass_to_idx_combine(const float* cost, const int32_t* assign, int64_t columns, float threshold,
                                      int64_t rows, int32_t* pairs, int32_t* pairCount);
/* Index of the earliest smallest of n values; 0 when n is below 2. */
int32_t HMS_Trkcof_find_min(const float* values, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
