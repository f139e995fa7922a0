/* Face feature comparison: checks that two feature headers fit the compare model and each
 * other, takes the 8-bit dot product over the patches both features hold and maps it through
 * the model's piecewise-linear table into a score in [0, 1]. 1v1, 1vN and MvN, the
 * single-feature check and the rescaling of a feature. No engine, no global state: a handle
 * is only read after it is built, so several threads may use it at once. */
#ifndef FACE_COMPARE_H
#define FACE_COMPARE_H

#include <stddef.h>
#include <stdint.h>

#include "dfr_errors.h"
#include "dfr_feature.h"
#include "dfr_records.h"
#include "dsp_vca_types.h"
#include "vzann.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DFR_CMP_ERR_HEADER 0x82780001u     /* headers incompatible or unknown header form */
#define DFR_CMP_ERR_SET_CONFIG 0x82780008u /* set-config refused */
#define DFR_CMP_ERR_KEY 0x82780009u        /* unknown get-config key */
#define DFR_CMP_ERR_RANGE 0x8278000bu      /* model size 0, a model field, length, count or stride out of range */

#define DFR_CMP_CONFIG_KERNEL 0u    /* get-config key of the kernel configuration value */
#define DFR_CMP_KERNEL_CONFIG 5u    /* that value */
#define DFR_CMP_VERSION 0x10c026d3u /* 4.6.0, 2019-06-19 */
#define DFR_CMP_DEPENDENCY "No dependence"

/* Output of the single-feature check: the magic (binary form, 4 bytes) or the prefix (text
 * form, L-1 bytes) in `id`, the patch count and the value length of that many patches. */
typedef struct {
    uint8_t id[16];
    uint32_t patchCount;
    uint32_t length;
} VEZFR_CMP_FEATURE_INFO;
VEZ_STATIC_ASSERT(sizeof(VEZFR_CMP_FEATURE_INFO) == 24, "feature check record is 24 bytes");

/* Output of the pair check: the common values are commonLength bytes from offsetFirst in the
 * first feature and from offsetSecond in the second. */
typedef struct {
    uint32_t reserved;
    uint32_t commonLength;
    uint32_t offsetFirst;
    uint32_t offsetSecond;
    float patchCountFirst;
    float patchCountSecond;
    float normFactor; /* sqrt(first count x second count) / common patches */
    uint32_t commonPatches;
} VEZFR_CMP_PAIR_INFO;
VEZ_STATIC_ASSERT(sizeof(VEZFR_CMP_PAIR_INFO) == 32, "pair record is 32 bytes");

typedef uint32_t (*ZF_CMP_DOT_FN)(int n, const int8_t* a, const int8_t* b, int32_t* out);
typedef uint32_t (*ZF_CMP_SGEMV_FN)(int n, const int8_t* rows, int stride, int count, const int8_t* vector,
                                    int32_t* out);
typedef uint32_t (*ZF_CMP_SGEMM_FN)(int n, const int8_t* rows, int stride, int count, const int8_t* vectors,
                                    int vectorStride, int m, int32_t* out);

/* One score table: A and B have `segments` entries, C `count` (C[0] start, C[1] width). */
typedef struct {
    const float* A;
    const float* B;
    const float* C;
    uint32_t segments;
    uint32_t count;
} VEZFR_CMP_TABLE;

/* The handle (256 bytes on the device), built once in memory-table entry 0 and only read
 * afterwards. The tables point at copies in the same region; lengths[k-1] is the value length
 * of k patches (a multiple of 8, at most 2,032); a table with no segments is absent. */
typedef struct {
    uint32_t form; /* 1 binary, 0 text */
    uint32_t word4;
    uint32_t word8;
    uint8_t header[16];
    char name[16];
    uint32_t lengths[8];
    uint8_t carried[32];
    VEZFR_CMP_TABLE table[3];
    uint32_t textLength; /* text form: L, 5..16 */
    int8_t* scratch;
    uint32_t scratchSize;
    uint32_t config;
    ZF_CMP_DOT_FN dot;
    ZF_CMP_SGEMV_FN sgemv;
    ZF_CMP_SGEMM_FN sgemm;
    uint8_t reserved[60];
} VEZFR_CMP_HANDLE;
VEZ_DEVICE_ASSERT(sizeof(VEZFR_CMP_HANDLE) == 256, "compare handle is 256 bytes");

/* Life cycle and configuration. */
uint32_t VEZFR_Compare_GetModelSize_CPU(const DFR_MODEL* model, MEM_TAB* memTab);
uint32_t VEZFR_Compare_InitHandle_CPU(const DFR_MODEL* model, MEM_TAB* memTab, void** handle);
uint32_t VEZFR_Compare_InitHandle_PTR_CPU(void* handle);
uint32_t VEZFR_Compare_GetVersion_CPU(const void* modelBytes, DFR_VERSION* version);
uint32_t VEZFR_SetConfig_CPU(void* handle, int key, void* value);
uint32_t VEZFR_GetConfig_CPU(void* handle, int key, void* out);

/* Checks. */
uint32_t VEZFR_Compare_CheckFeature_CPU(const void* handle, const uint8_t* feature, VEZFR_CMP_FEATURE_INFO* info);
uint32_t VEZFR_Compare_CheckSingleFeature(const void* handle, const uint8_t* feature, VEZFR_CMP_FEATURE_INFO* info);
uint32_t VEZFR_Compare_CheckFeatureGetInfo(const void* handle, const uint8_t* first, const uint8_t* second,
                                           VEZFR_CMP_PAIR_INFO* pair);

/* Scores. Lengths are the bytes the caller holds of each feature (header included). */
uint32_t VEZFR_Compare_1v1_CPU(const void* handle, const uint8_t* first, int firstLen, const uint8_t* second,
                               int secondLen, float* score);
uint32_t VEZFR_Compare_1vN_CPU(const void* handle, int stride, const uint8_t* features, int featureLen, int n,
                               const uint8_t* probe, int probeLen, float* scores);
/* Score (i, j) of A row i and B row j at scores[j x nA + i]; nB is 1..8. */
uint32_t VEZFR_Compare_MvN_CPU(const void* handle, int strideA, const uint8_t* featuresA, int lenA, int nA, int strideB,
                               const uint8_t* featuresB, int lenB, int nB, float* scores);
/* Copies the header and the values of one patch to `out`, each value times the square root of
 * the patch count (rounded half away from zero, limited to [-128, 127]); outLen must hold
 * 16 + that length. */
uint32_t VEZFR_Compare_FeatTrans(const void* handle, const uint8_t* feature, int reserved, uint8_t* out, int outLen);

/* Kernels: signed 8-bit values, 32-bit sums. The _Neon forms take n rounded up to a multiple
 * of 8; ZF_Cmp_Dot_C takes exactly n. The 16-bit forms (ZF_Cmp_SGEMV_Neon, ZF_Cmp_SGEMM_Neon)
 * keep the low 16 bits of every product before summing. */
uint32_t ZF_Cmp_Dot_Neon(int n, const int8_t* a, const int8_t* b, int32_t* out);
uint32_t ZF_Cmp_Dot_C(int n, const int8_t* a, const int8_t* b, int32_t* out);
uint32_t ZF_Cmp_SGEMV_Neon_v2(int n, const int8_t* rows, int stride, int count, const int8_t* vector, int32_t* out);
uint32_t ZF_Cmp_SGEMV_Neon(int n, const int8_t* rows, int stride, int count, const int16_t* vector, int32_t* out);
uint32_t ZF_Cmp_SGEMM_Neon_v2(int n, const int8_t* rows, int stride, int count, const int8_t* vectors, int vectorStride,
                              int m, int32_t* out);
uint32_t ZF_Cmp_SGEMM_Neon(int n, const int8_t* rows, int stride, int count, const int16_t* vectors, int vectorStride,
                           int m, int32_t* out);

/* Score mapping. Segment i = trunc((d x norm - C[0]) / C[1]), limited to the table's first
 * and last segment; score = B[i] + d x A[i], limited to [0, 1]. */
uint32_t Multi_linear_sim_postprocess(int32_t d, const float* C, const float* A, const float* B, uint32_t segments,
                                      float norm, float* out);
/* Maps n products (in groups of 8, then the rest); returns n, leaving the outputs unwritten
 * when a pointer is null, n is 0 or form is 2 or more. */
int ZF_Cmp_Sim_Postprocess(int n, const int32_t* dots, uint32_t form, uint32_t segments, const float* C, const float* A,
                           const float* B, float norm, float* out);
uint32_t Three_stage_sim_postprocess(int32_t d, const float* T, const float* A, const float* B, float norm, float* out);
float fr_sigmoid_lut(float x);
float fr_sigmoid_direct(float x);

/* Patch masks and lengths. */
uint32_t Count_1(uint32_t common, uint32_t unionMask, uint32_t* start, uint32_t* run);
uint32_t Count_1_num(uint32_t mask);
uint32_t Get_Len(const uint32_t* lengths, int reserved1, int reserved2, uint32_t k, uint32_t* out);
uint32_t GET_Patch_Style(char letter);

extern const float FR_CONST_SIGMOID_LUT[801];
extern const int32_t compare_patch_num_to_resim[8];
extern const uint8_t platform_compatible[8];

#ifdef __cplusplus
}
#endif

#endif
