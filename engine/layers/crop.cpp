// CROP (1400): crops input 0 to the height and width of input 1.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_CROP_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 0, rd(s, 0));
    copy(r, 8, s, 4, 16);
    return 0;
}

extern "C" int32_t NT_CNN_CROP_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (rd(r, 0) != 2)
        return NT_CNN_ERR_AXIS;
    const Blob data = blob(r, 40), reference = blob(r, 104), output = blob(r, 168);
    if (data.dataType() != 0)
        return NT_CNN_ERR_AXIS;
    output.shape(data.n(), data.c(), reference.h(), reference.w());
    output.strides(data.n(), data.sc(), reference.sh(), reference.sw());
    output.format(data.dataType(), 1);
    return 0;
}

extern "C" int32_t NT_CNN_CROP_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 168).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindAllInputs(ctx, 4, 40, 64);
}

} // namespace

namespace vez::layers {
// The record holds two input descriptors before the output.
extern const LayerType kCropLayer{
    1400, 20, 2, 2, NT_CNN_CROP_ConvertParameter, NT_CNN_CROP_OutShape, NT_CNN_CROP_GetPlatMemSize, bind};
} // namespace vez::layers
