// Shared checks and shape arithmetic of the convolution layer types.
#pragma once

#include "layer_kit.h"

namespace vez::layers {

// A pad is 0 or (kernel - 1) / 2, never negative; a stride at least 1.
inline bool padOk(int32_t pad, int32_t kernel)
{
    return pad == 0 || (pad > 0 && pad == (kernel - 1) / 2);
}
inline bool strideOk(int32_t stride)
{
    return stride >= 1;
}

// (size + 2 x pad - kernel) / stride + 1, truncating; 0 when the kernel does not fit the
// padded input (no output row or column at all).
inline uint32_t convOut(uint32_t size, int32_t pad, uint32_t kernel, int32_t stride)
{
    const int64_t span = static_cast<int64_t>(size) + 2 * static_cast<int64_t>(pad) - static_cast<int64_t>(kernel);
    if (span < 0 || stride < 1)
        return 0;
    return static_cast<uint32_t>(span / stride + 1);
}

// The 2D convolution shape shared by CONV, CONVCLS and DW_CONV: input at in, kernel at kernel,
// output at out; pads and strides from the record words given. keepChannels: the output keeps
// the input's channels (depthwise) instead of the kernel count.
int32_t convShape2d(void* r, uint32_t in, uint32_t kernel, uint32_t out, uint32_t padW, uint32_t padH, uint32_t strideW,
                    uint32_t strideH, bool depthwise);

} // namespace vez::layers
