// SCALE (2700): scales its data input by a second input.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_SCALE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 192, s, 0, 28);
    return rd(r, 204) == 8 ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_SCALE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (blob(r, 0).dataType() != 0)
        return NT_CNN_ERR_RANGE;
    keepShape(blob(r, 0), blob(r, 128));
    return 0;
}

extern "C" int32_t NT_CNN_SCALE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 128).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindInputs(ctx, 0, 64, 2);
}

} // namespace

namespace vez::layers {
extern const LayerType kScaleLayer{
    2700, 28, 2, 2, NT_CNN_SCALE_ConvertParameter, NT_CNN_SCALE_OutShape, NT_CNN_SCALE_GetPlatMemSize, bind};
}
