// FC_OUTPUT (2100): the float output stage of a fully connected head.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_FC_OUTPUT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    // A negative axis counts from the end; the stored record keeps the normalised axis.
    const int32_t axis = rdi(s, 0);
    if (axis < 0)
        wr(const_cast<void*>(s), 0, static_cast<uint32_t>(axis + 4));
    wr(r, 0, rd(s, 0));
    copy(r, 4, s, 4, 16);
    copy(r, 20, s, 20, 16);
    return 0;
}

extern "C" int32_t NT_CNN_FC_OUTPUT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 36), output = blob(r, 100);
    output.dense(input.n(), input.c(), input.h(), input.w());
    output.format(6, input.layout());
    return 0;
}

extern "C" int32_t NT_CNN_FC_OUTPUT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 100).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, 36);
}

} // namespace

namespace vez::layers {
extern const LayerType kFcOutputLayer{
    2100, 36, 1, 1, NT_CNN_FC_OUTPUT_ConvertParameter, NT_CNN_FC_OUTPUT_OutShape, NT_CNN_FC_OUTPUT_GetPlatMemSize,
    bind};
}
