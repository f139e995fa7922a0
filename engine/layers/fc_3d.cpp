// FC_3D (250): fully connected layer over a five-dimensional input.
#include "fc_common.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_FC_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 12);
    wr(r, 12, rd(s, 28));
    copy(r, 16, s, 32, 16);
    copy(r, 128, s, 48, kBlob3dBytes);
    copy(r, 224, s, 144, kBlob3dBytes);
    copy(r, 320, s, 240, kBlob3dBytes);
    wr(r, 512, rd(s, 20));
    return 0;
}

extern "C" int32_t NT_CNN_FC_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob3d input = blob3d(r, 32), weight = blob3d(r, 128), bias = blob3d(r, 224), output = blob3d(r, 416);
    if (int32_t rc = fcModeCheck(rd(r, 12), rd(r, 16)); rc != 0)
        return rc;
    const uint64_t m = static_cast<uint64_t>(input.dim(1)) * input.dim(2) * input.dim(3);
    if (static_cast<uint64_t>(weight.dim(1)) * weight.dim(2) * weight.dim(3) != m || bias.dim(0) != weight.dim(0))
        return NT_CNN_ERR_INPUT_SHAPE;
    if (int32_t rc = fcLimitCheck(input.dataType(), input.dim(0), m); rc != 0)
        return rc;
    const uint32_t dims[5] = {input.dim(0), weight.dim(0), 1, 1, 1};
    const uint32_t strides[5] = {input.stride(0), weight.stride(0), 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        output.setDim(i, dims[i]);
        output.setStride(i, strides[i]);
    }
    output.format(rd(r, 12) == 1 ? 6 : input.dataType(), input.layout());
    return 0;
}

extern "C" int32_t NT_CNN_FC_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob3d(r, 416).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 32, true); rc != 0)
        return rc;
    uint8_t* r = ctx.params();
    const Blob3d input = blob3d(r, 32), weight = blob3d(r, 128);
    for (int i = 1; i < 5; ++i) {
        weight.setDim(i, input.dim(i));
        weight.setStride(i, input.stride(i));
    }
    for (uint32_t d : {128u, 224u, 320u}) {
        if (int32_t rc = ctx.relocate(d, true); rc != 0)
            return rc;
    }
    const uint32_t weightBytes = storedSize3d(ctx.stored(), 48);
    setWeight(ctx, 128, weightBytes, true);
    setBias(ctx, 224, storedSize3d(ctx.stored(), 144), true);
    setThird(ctx, 320, storedSize3d(ctx.stored(), 240), true);
    wr(r, 208, ctx.model()->typeBufferBytes);
    ctx.model()->typeBufferBytes += weightBytes;
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kFc3dLayer{
    250, 336, 1, 1, NT_CNN_FC_3D_ConvertParameter, NT_CNN_FC_3D_OutShape, NT_CNN_FC_3D_GetPlatMemSize, bind};
}
