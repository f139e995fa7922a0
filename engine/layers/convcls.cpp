// CONVCLS (1): the classifier convolution; its output rows are stored 8 elements wide.
#include "conv_common.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_CONVCLS_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 4, rd(s, 0));
    wr(r, 8, rd(s, 4));
    wr(r, 12, rd(s, 8));
    wr(r, 16, rd(s, 12));
    wr(r, 24, rd(s, 16));
    wr(r, 28, rd(s, 24));
    wr(r, 32, rd(s, 20));
    copy(r, 36, s, 40, 16);
    copy(r, 116, s, 56, kBlobBytes);
    copy(r, 180, s, 120, kBlobBytes);
    if (!strideOk(rdi(s, 8)) || !strideOk(rdi(s, 12)) || !padOk(rdi(s, 0), rdi(s, 68)) || !padOk(rdi(s, 4), rdi(s, 64)))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_CONVCLS_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (int32_t rc = convShape2d(r, 52, 116, 244, 4, 8, 12, 16, false); rc != 0)
        return rc;
    wr(r, 244 + 28, 8);
    return 0;
}

extern "C" int32_t NT_CNN_CONVCLS_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 244).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 52); rc != 0)
        return rc;
    for (uint32_t d : {116u, 180u}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    setWeight(ctx, 116, storedSize(ctx.stored(), 56));
    setBias(ctx, 180, storedSize(ctx.stored(), 120));
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kConvClsLayer{
    1, 184, 1, 1, NT_CNN_CONVCLS_ConvertParameter, NT_CNN_CONVCLS_OutShape, NT_CNN_CONVCLS_GetPlatMemSize, bind};
}
