// RELU_NONE (2900): activation on S8 data.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_RELU_NONE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 128, rd(s, 0));
    return 0;
}

extern "C" int32_t NT_CNN_RELU_NONE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (blob(r, 0).dataType() != 0)
        return NT_CNN_ERR_RANGE;
    keepShape(blob(r, 0), blob(r, 64));
    return 0;
}

extern "C" int32_t NT_CNN_RELU_NONE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 64).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, 0);
}

} // namespace

namespace vez::layers {
extern const LayerType kReluNoneLayer{
    2900, 4, 1, 1, NT_CNN_RELU_NONE_ConvertParameter, NT_CNN_RELU_NONE_OutShape, NT_CNN_RELU_NONE_GetPlatMemSize, bind};
}
