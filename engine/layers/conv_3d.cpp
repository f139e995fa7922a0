// CONV_3D (50): convolution over five-dimensional tensors (h, w and l).
#include "conv_common.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_CONV_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    for (uint32_t i = 0; i < 6; ++i)
        wr(r, 4 + 4 * i, rd(s, 4 * i)); // pads w, h, l; strides w, h, l
    wr(r, 32, rd(s, 24));
    wr(r, 36, rd(s, 32));
    wr(r, 40, rd(s, 28));
    copy(r, 44, s, 52, 16);
    copy(r, 156, s, 68, kBlob3dBytes);
    copy(r, 252, s, 164, kBlob3dBytes);
    copy(r, 348, s, 260, kBlob3dBytes);
    wr(r, 540, rd(s, 44));
    if (!strideOk(rdi(s, 12)) || !strideOk(rdi(s, 16)) || !strideOk(rdi(s, 20)) || !padOk(rdi(s, 0), rdi(s, 80)) ||
        !padOk(rdi(s, 4), rdi(s, 76)) || !padOk(rdi(s, 8), rdi(s, 84)))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_CONV_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob3d input = blob3d(r, 60), kernel = blob3d(r, 156), output = blob3d(r, 444);
    for (int i = 0; i < 5; ++i) {
        if (input.dim(i) < 1 || kernel.dim(i) < 1)
            return NT_CNN_ERR_RANGE;
    }
    if (kernel.dim(1) != input.dim(1) || (input.dataType() != 0 && input.dataType() != 2) || input.layout() != 4)
        return NT_CNN_ERR_RANGE;
    // Dimension index, pad word, stride word: h, w, l.
    const uint32_t h = convOut(input.dim(2), rdi(r, 8), kernel.dim(2), rdi(r, 20));
    const uint32_t w = convOut(input.dim(3), rdi(r, 4), kernel.dim(3), rdi(r, 16));
    const uint32_t l = convOut(input.dim(4), rdi(r, 12), kernel.dim(4), rdi(r, 24));
    if (h == 0 || w == 0 || l == 0)
        return NT_CNN_ERR_RANGE;
    const uint32_t dims[5] = {input.dim(0), kernel.dim(0), h, w, l};
    for (int i = 0; i < 5; ++i) {
        output.setDim(i, dims[i]);
        output.setStride(i, dims[i]);
    }
    output.format(input.dataType(), 4);
    return 0;
}

extern "C" int32_t NT_CNN_CONV_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob3d(r, 444).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 60, true); rc != 0)
        return rc;
    for (uint32_t d : {156u, 252u, 348u}) {
        if (int32_t rc = ctx.relocate(d, true); rc != 0)
            return rc;
    }
    setWeight(ctx, 156, storedSize3d(ctx.stored(), 68), true);
    setBias(ctx, 252, 4 * storedSize3d(ctx.stored(), 164), true);
    setThird(ctx, 348, 4 * storedSize3d(ctx.stored(), 260), true);
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kConv3dLayer{
    50, 356, 1, 1, NT_CNN_CONV_3D_ConvertParameter, NT_CNN_CONV_3D_OutShape, NT_CNN_CONV_3D_GetPlatMemSize, bind};
}
