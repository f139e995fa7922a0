// FEAT_RESHAPE (1100): space to depth by two, over an input padded to even height and width.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_FEAT_RESHAPE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    return 0;
}

extern "C" int32_t NT_CNN_FEAT_RESHAPE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 0), output = blob(r, 64), work = blob(r, 128);
    const uint32_t h = input.h(), w = input.w();
    output.dense(input.n(), 4 * input.c(), (h + 1) / 2, (w + 1) / 2);
    output.format(input.dataType(), 1);
    work.dense(input.n(), input.c(), (h + 1) & ~1u, (w + 1) & ~1u);
    work.format(input.dataType(), 1);
    return 0;
}

extern "C" int32_t NT_CNN_FEAT_RESHAPE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 64).strideSize()) + align32(blob(r, 128).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, 0);
}

} // namespace

namespace vez::layers {
extern const LayerType kFeatReshapeLayer{1100,
                                         0,
                                         1,
                                         1,
                                         NT_CNN_FEAT_RESHAPE_ConvertParameter,
                                         NT_CNN_FEAT_RESHAPE_OutShape,
                                         NT_CNN_FEAT_RESHAPE_GetPlatMemSize,
                                         bind};
}
