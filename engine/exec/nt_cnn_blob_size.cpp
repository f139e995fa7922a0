// Byte widths and element counts of the engine's blob records.
#include "nt_cnn_common.h"

namespace {

// Multiplies unsigned so that an overflow wraps modulo 2^32, where signed arithmetic would be
// undefined. Dimensions 1, 3, 224, 224 give 150528, and a zero dimension gives 0.
int32_t product(const uint32_t* dims, int count)
{
    uint32_t p = 1;
    for (int i = 0; i < count; ++i)
        p *= dims[i];
    return static_cast<int32_t>(p);
}

} // namespace

// Unknown types, 7 among them, give -1. The ACNN variant below differs: it knows 7 as two bytes,
// does not know 8, and answers 0 for the unknown.
extern "C" int32_t NT_CNN_COMMON_Get_Byte_Width(uint32_t dataType)
{
    switch (dataType) {
    case 0:
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    case 4:
    case 5:
    case 6:
        return 4;
    case 8:
        return 8;
    default:
        return -1;
    }
}

extern "C" int32_t NT_ACNN_COMMON_GetByteWidth(uint32_t dataType)
{
    switch (dataType) {
    case 0:
    case 1:
        return 1;
    case 2:
    case 3:
    case 7:
        return 2;
    case 4:
    case 5:
    case 6:
        return 4;
    default:
        return 0;
    }
}

// Counts elements from the shape, not bytes.
extern "C" int32_t NT_CNN_COMMON_Get_Blob_Size(const NT_CNN_BLOB* blob)
{
    return product(blob->shape, 4);
}

// Bytes including stride padding: strideDims 1, 3, 8, 16 with a 4-byte type give 384 x 4 = 1536.
extern "C" int32_t NT_CNN_COMMON_Get_Blob_Stride_Size(const NT_CNN_BLOB* blob)
{
    return static_cast<int32_t>(static_cast<uint32_t>(NT_CNN_COMMON_Get_Byte_Width(blob->dataType)) *
                                static_cast<uint32_t>(product(blob->strideDims, 4)));
}

extern "C" int32_t NT_CNN_COMMON_Get_Blob_3D_Size(const NT_CNN_BLOB_3D* blob)
{
    return product(blob->shape, 5);
}

extern "C" int32_t NT_CNN_COMMON_Get_Blob_3D_Stride_Size(const NT_CNN_BLOB_3D* blob)
{
    return static_cast<int32_t>(static_cast<uint32_t>(NT_CNN_COMMON_Get_Byte_Width(blob->dataType)) *
                                static_cast<uint32_t>(product(blob->stride, 5)));
}

extern "C" int32_t NT_ACNN_COMMON_GetBlobShapeSize(const NT_ACNN_BLOB* blob)
{
    return product(blob->shape, 5);
}

// Still a count of elements, padding included; GetBlobMemSize turns it into bytes, and
// NT_ACNN_COMMON_BlobActiveC uses it as its loop length.
extern "C" int32_t NT_ACNN_COMMON_GetBlobStrideSize(const NT_ACNN_BLOB* blob)
{
    return product(blob->stride, 5);
}

// An unknown data type has width 0, so the size comes out as 0.
extern "C" int32_t NT_ACNN_COMMON_GetBlobMemSize(const NT_ACNN_BLOB* blob)
{
    return static_cast<int32_t>(static_cast<uint32_t>(NT_ACNN_COMMON_GetByteWidth(blob->dataType)) *
                                static_cast<uint32_t>(NT_ACNN_COMMON_GetBlobStrideSize(blob)));
}
