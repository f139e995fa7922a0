// The 2D convolution output shape of CONV, CONVCLS and DW_CONV.
#include "conv_common.h"

namespace vez::layers {

// Checks input and weight against each other and writes a dense output; on an error the output is
// left untouched.
int32_t convShape2d(const BlobRecord& input, const BlobRecord& weight, BlobRecord& output, ConvGeometry g,
                    bool depthwise)
{
    if (input.n < 1 || input.c < 1 || input.h < 1 || input.w < 1 || weight.h < 1 || weight.w < 1 || weight.n < 1)
        return NT_CNN_ERR_RANGE;
    // Depthwise needs just a non-zero weight.c, since the output then takes its channels from the
    // input instead of weight.n.
    if (depthwise ? weight.c < 1 : weight.c != input.c)
        return NT_CNN_ERR_RANGE;
    if ((input.dataType != 0 && input.dataType != 2) || input.layout != 1)
        return NT_CNN_ERR_RANGE;
    const uint32_t h = convOut(input.h, g.padH, weight.h, g.strideH);
    const uint32_t w = convOut(input.w, g.padW, weight.w, g.strideW);
    if (h == 0 || w == 0)
        return NT_CNN_ERR_RANGE;
    output.dense(input.n, depthwise ? input.c : weight.n, h, w);
    output.format(input.dataType, 1);
    return 0;
}

} // namespace vez::layers
