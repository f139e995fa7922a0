// The 2D convolution output shape of CONV, CONVCLS and DW_CONV.
#include "conv_common.h"

namespace vez::layers {

int32_t convShape2d(void* r, uint32_t in, uint32_t kernel, uint32_t out, uint32_t padW, uint32_t padH, uint32_t strideW,
                    uint32_t strideH, bool depthwise)
{
    const Blob input = blob(r, in), weight = blob(r, kernel), output = blob(r, out);
    if (input.n() < 1 || input.c() < 1 || input.h() < 1 || input.w() < 1 || weight.h() < 1 || weight.w() < 1 ||
        weight.n() < 1)
        return NT_CNN_ERR_RANGE;
    if (depthwise ? weight.c() < 1 : weight.c() != input.c())
        return NT_CNN_ERR_RANGE;
    if ((input.dataType() != 0 && input.dataType() != 2) || input.layout() != 1)
        return NT_CNN_ERR_RANGE;
    const uint32_t h = convOut(input.h(), rdi(r, padH), weight.h(), rdi(r, strideH));
    const uint32_t w = convOut(input.w(), rdi(r, padW), weight.w(), rdi(r, strideW));
    if (h == 0 || w == 0)
        return NT_CNN_ERR_RANGE;
    output.dense(input.n(), depthwise ? input.c() : weight.n(), h, w);
    output.format(input.dataType(), 1);
    return 0;
}

} // namespace vez::layers
