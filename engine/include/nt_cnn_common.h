/* Shared blob arithmetic, fixed-point conversions and float helpers of the engine. */
#ifndef NT_CNN_COMMON_H
#define NT_CNN_COMMON_H

#include <stdint.h>

#include "nt_cnn_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t NT_CNN_COMMON_Get_Byte_Width(uint32_t dataType);
int32_t NT_CNN_COMMON_Get_Blob_Size(const NT_CNN_BLOB* blob);
int32_t NT_CNN_COMMON_Get_Blob_Stride_Size(const NT_CNN_BLOB* blob);
int32_t NT_CNN_COMMON_Get_Blob_3D_Size(const NT_CNN_BLOB_3D* blob);
int32_t NT_CNN_COMMON_Get_Blob_3D_Stride_Size(const NT_CNN_BLOB_3D* blob);
int32_t NT_ACNN_COMMON_GetByteWidth(uint32_t dataType);
int32_t NT_ACNN_COMMON_GetBlobShapeSize(const NT_ACNN_BLOB* blob);
int32_t NT_ACNN_COMMON_GetBlobStrideSize(const NT_ACNN_BLOB* blob);
int32_t NT_ACNN_COMMON_GetBlobMemSize(const NT_ACNN_BLOB* blob);

/* element x 2^-shift into dst; 0. */
int32_t NT_CNN_CONMMON_S16_To_F32(const int16_t* src, float* dst, int32_t shift, int32_t count);
int32_t NT_CNN_CONMMON_S08_To_F32(const int8_t* src, float* dst, int32_t shift, int32_t count);
int32_t NT_ACNN_CONMMON_S08_To_F32(const int8_t* src, float* dst, int32_t shift, int32_t count);
int32_t NT_ACNN_CONMMON_S16_To_F32(const int16_t* src, float* dst, int32_t shift, int32_t count);
int32_t NT_ACNN_CONMMON_S32_To_F32(const int32_t* src, float* dst, int32_t shift, int32_t count);

float NT_CNN_COMMON_Simulate_Exp(float x);
float NT_CNN_COMMON_Tanh(float x);

/* Splits total into parts sizes in multiples of quantum; 0, -21 or -26. */
int32_t NT_ACNN_COMMON_Partition(int32_t total, int32_t parts, int32_t* sizes, int32_t quantum);
/* Applies the activation of the record in place over the blob's float data; 0 or -21. */
int32_t NT_ACNN_COMMON_BlobActiveC(NT_ACNN_BLOB* blob, const NT_ACNN_ACTIVE_PARAM* active);
/* Copies an activation record; 0, -21, or -2111 for a kind without a platform form. */
int32_t NT_ACNN_COMMON_ConvertActivePCToActivePlat(NT_ACNN_ACTIVE_PARAM* dst, const NT_ACNN_ACTIVE_PARAM* src);

#ifdef __cplusplus
}
#endif

#endif
