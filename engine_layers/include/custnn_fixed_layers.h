/* The fixed-point custom layers LayerNorm, NeighborEltwise and TanH: their parameter blocks and
 * cores (the layer entries over the vendor_ai records sit beside them). */
#ifndef CUSTNN_FIXED_LAYERS_H
#define CUSTNN_FIXED_LAYERS_H

#include <stdint.h>

#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CUSTNN_ERR_LAYERNORM_EPSILON ((int32_t)0x86100e03)
#define CUSTNN_ERR_LAYERNORM_IN_TYPE ((int32_t)0x86100e04)
#define CUSTNN_ERR_LAYERNORM_OUT_TYPE ((int32_t)0x86100e05)
#define CUSTNN_ERR_LAYERNORM_IN_BLOB ((int32_t)0x86100e06)
#define CUSTNN_ERR_LAYERNORM_OUT_BLOB ((int32_t)0x86100e07)
#define CUSTNN_ERR_LAYERNORM_NULL ((int32_t)0x86100e02)
#define CUSTNN_ERR_LAYERNORM_EMPTY ((int32_t)0x86100e09)
#define CUSTNN_ERR_LAYERNORM ((int32_t)0x86100e0b)
#define CUSTNN_ERR_LAYERNORM_SUM_EMPTY ((int32_t)0x86100e0e)
#define CUSTNN_ERR_NBELTWISE ((int32_t)0x86100302)
#define CUSTNN_ERR_NO_SCRATCH (-21)

/* LayerNorm parameter block (188 bytes on the device). */
typedef struct {
    float epsilon; /* 0 < epsilon <= 1e-5 */
    uint32_t unused4;
    int32_t outShift;   /* f_out */
    int32_t inType;     /* 0..3, checked */
    int32_t outType;    /* 0..3, checked */
    void* matrix;       /* set by the core: the matrix header in scratch */
    NT_ACNN_BLOB input; /* shape N, C, H, W; data set by the entry */
    NT_ACNN_BLOB output;
    NT_ACNN_BLOB scratch; /* product of the four shape words: scratch bytes */
    float inFactor;
    float outFactor;
} CUSTNN_LAYERNORM_PARAM;
#if UINTPTR_MAX == 0xFFFFFFFF
VEZ_STATIC_ASSERT(sizeof(CUSTNN_LAYERNORM_PARAM) == 188, "CUSTNN_LAYERNORM_PARAM is 188 bytes");
VEZ_STATIC_ASSERT(offsetof(CUSTNN_LAYERNORM_PARAM, input) == 24, "LayerNorm input blob at 24");
VEZ_STATIC_ASSERT(offsetof(CUSTNN_LAYERNORM_PARAM, scratch) == 128, "LayerNorm scratch blob at 128");
VEZ_STATIC_ASSERT(offsetof(CUSTNN_LAYERNORM_PARAM, outFactor) == 184, "LayerNorm output factor at 184");
#endif

/* A row of floats. */
typedef struct {
    int32_t count;
    int32_t rowBytes;
    float* data;
} CUSTNN_VEC;

int32_t CUSTNN_LAYERNORM_Process(CUSTNN_LAYERNORM_PARAM* param);
int32_t CUSTNN_LAYERNORM_Quant(const float* src, int16_t* dst, int32_t count, int32_t shift, float factor);
float CUSTNN_LAYERNORM_vector_sum_opt(const CUSTNN_VEC* vec);
float CUSTNN_LAYERNORM_vector_sum_c(const CUSTNN_VEC* vec);
/* 1 when the blobs of the block lie inside buffers of the given sizes (bytes). */
int32_t CUSTNN_LAYERNORM_Fits(const CUSTNN_LAYERNORM_PARAM* param, uint32_t inBytes, uint32_t outBytes,
                              uint32_t scratchBytes);

/* NeighborEltwise parameter block words. */
enum {
    CUSTNN_NB_IN_FORMAT = 0,
    CUSTNN_NB_OUT_FORMAT = 1,
    CUSTNN_NB_DIM0 = 2,
    CUSTNN_NB_PLANES = 5,
    CUSTNN_NB_GROUP = 12,
    CUSTNN_NB_IN_SHIFT = 15,
    CUSTNN_NB_OUT_SHIFT = 16,
    CUSTNN_NB_PARAM_WORDS = 17
};
/* Element-wise maximum of neighbouring planes, requantised; 0, or -1 when the block or the
 * buffer sizes (bytes) are refused (output untouched). */
int32_t CUSTNN_NBELTWISE_Core(const uint32_t* params, const int16_t* in, uint32_t inBytes, int16_t* out,
                              uint32_t outBytes, int32_t mIn, int32_t sIn, int32_t mOut, int32_t sOut);

/* TanH parameter block words. */
enum { CUSTNN_TANH_ITEMS = 6, CUSTNN_TANH_IN_SHIFT = 10, CUSTNN_TANH_OUT_SHIFT = 11, CUSTNN_TANH_PARAM_WORDS = 12 };
/* tanh of every element of every item that lies inside both buffers (sizes in bytes); the
 * item strides are bytes per batch item. */
void CUSTNN_TANH_Core(const uint32_t* params, const int16_t* in, uint32_t inBytes, uint32_t inItemBytes, int16_t* out,
                      uint32_t outBytes, uint32_t outItemBytes, float inFactor, float outFactor);

/* F = 2^s / m in double, rounded to float. */
float custnn_quant_factor(int32_t m, int32_t s);

#ifdef __cplusplus
}
#endif

#endif
