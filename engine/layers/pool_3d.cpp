// POOL_3D (150): pooling over h, w and l of a five-dimensional tensor.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

int64_t ceilDiv(int64_t num, int64_t den)
{
    return num >= 0 ? (num + den - 1) / den : -((-num) / den);
}

} // namespace

extern "C" int32_t NT_CNN_POOL_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 4, 36); // kernel w, h, l; strides w, h, l; pads w, h, l
    wr(r, 36, rd(s, 40));
    copy(r, 40, s, 52, 16);
    wr(r, 56, rd(s, 0));
    return 0;
}

extern "C" int32_t NT_CNN_POOL_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob3d input = blob3d(r, 60), output = blob3d(r, 156);
    // Dimension index of w, h, l in the descriptor, in the order of the record's words.
    const int dimOf[3] = {3, 2, 4};
    int64_t q[3], out[3];
    bool padded = false;
    for (int i = 0; i < 3; ++i) {
        const int64_t kernel = rdi(r, 4 * i), stride = rdi(r, 12 + 4 * i), pad = rdi(r, 24 + 4 * i);
        if (stride < 1)
            return NT_CNN_ERR_RANGE;
        padded = padded || pad != 0;
        q[i] = ceilDiv(static_cast<int64_t>(input.dim(dimOf[i])) + 2 * pad - kernel, stride);
        out[i] = q[i] + 1;
    }
    for (int i = 0; i < 3; ++i) {
        const int64_t stride = rdi(r, 12 + 4 * i), pad = rdi(r, 24 + 4 * i);
        if (padded && static_cast<int64_t>(input.dim(dimOf[i])) + pad <= stride * q[i])
            out[i] = q[i];
        if (out[i] < 1 || out[i] > UINT32_MAX)
            return NT_CNN_ERR_RANGE;
    }
    output.setDim(0, input.dim(0)), output.setStride(0, input.dim(0));
    output.setDim(1, input.dim(1)), output.setStride(1, input.stride(1));
    for (int i = 0; i < 3; ++i) {
        output.setDim(dimOf[i], static_cast<uint32_t>(out[i]));
        output.setStride(dimOf[i], static_cast<uint32_t>(out[i]));
    }
    output.format(input.dataType(), input.layout());
    return 0;
}

extern "C" int32_t NT_CNN_POOL_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob3d(r, 156).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, 60, true);
}

} // namespace

namespace vez::layers {
extern const LayerType kPool3dLayer{
    150, 68, 1, 1, NT_CNN_POOL_3D_ConvertParameter, NT_CNN_POOL_3D_OutShape, NT_CNN_POOL_3D_GetPlatMemSize, bind};
}
