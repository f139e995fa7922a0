// DW_CONV (2200): depthwise convolution; the output keeps the input's channels.
#include "conv_common.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_DW_CONV_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 4, rd(s, 8));
    wr(r, 8, rd(s, 12));
    wr(r, 12, rd(s, 0));
    wr(r, 16, rd(s, 4));
    wr(r, 24, rd(s, 36));
    wr(r, 28, rd(s, 16));
    wr(r, 32, rd(s, 24));
    wr(r, 36, rd(s, 20));
    wr(r, 40, rd(s, 40));
    copy(r, 44, s, 44, 16);
    copy(r, 124, s, 60, kBlobBytes);
    copy(r, 188, s, 124, kBlobBytes);
    copy(r, 252, s, 188, kBlobBytes);
    if (!strideOk(rdi(s, 0)) || !strideOk(rdi(s, 4)) || !padOk(rdi(s, 8), rdi(s, 72)) || !padOk(rdi(s, 12), rdi(s, 68)))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_DW_CONV_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    return convShape2d(r, 60, 124, 316, 4, 8, 12, 16, true);
}

extern "C" int32_t NT_CNN_DW_CONV_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 316).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 60); rc != 0)
        return rc;
    for (uint32_t d : {124u, 188u, 252u}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    setWeight(ctx, 124, blob(ctx.params(), 124).strideSize());
    setBias(ctx, 188, 4 * blob(ctx.params(), 188).strideSize());
    setThird(ctx, 252, 4 * blob(ctx.params(), 252).strideSize());
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kDwConvLayer{
    2200, 252, 1, 1, NT_CNN_DW_CONV_ConvertParameter, NT_CNN_DW_CONV_OutShape, NT_CNN_DW_CONV_GetPlatMemSize, bind};
}
