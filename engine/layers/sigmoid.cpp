// SIGMOID (2600): table-driven sigmoid on S8 data.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_SIGMOID_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 16);
    if (rd(s, 16) == 0)
        return NT_CNN_ERR_NULL;
    wr(r, 144, rd(s, 16));
    wr(r, 148, 0);
    return 0;
}

extern "C" int32_t NT_CNN_SIGMOID_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (blob(r, 16).dataType() != 0)
        return NT_CNN_ERR_RANGE;
    keepShape(blob(r, 16), blob(r, 80));
    return 0;
}

extern "C" int32_t NT_CNN_SIGMOID_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 80).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 16); rc != 0)
        return rc;
    return ctx.relocatePair(144);
}

} // namespace

namespace vez::layers {
extern const LayerType kSigmoidLayer{
    2600, 20, 1, 1, NT_CNN_SIGMOID_ConvertParameter, NT_CNN_SIGMOID_OutShape, NT_CNN_SIGMOID_GetPlatMemSize, bind};
}
