// Records, checks and shape arithmetic shared by the convolution layer types.
#pragma once

#include "layer_kit.h"

namespace vez::layers {

// The stored head of CONV and CONVCLS (CONVCLS stores nothing else).
struct ConvStoredHead {
    int32_t padW, padH;       // 0 or (kernel - 1) / 2
    int32_t strideW, strideH; // at least 1
    uint32_t passA, passB, passC;
    uint32_t unused28[2];
    uint32_t mode; // CONV: 16 makes the layer carry the alpha array
    uint32_t passWords[4];
    BlobRecord weight; // n = output channels, c = input channels, h, w = kernel
    BlobRecord bias;
};
static_assert(sizeof(ConvStoredHead) == 184);
static_assert(offsetof(ConvStoredHead, strideH) == 12 && offsetof(ConvStoredHead, passA) == 16);
static_assert(offsetof(ConvStoredHead, passB) == 20 && offsetof(ConvStoredHead, passC) == 24);
static_assert(offsetof(ConvStoredHead, mode) == 36 && offsetof(ConvStoredHead, passWords) == 40);
static_assert(offsetof(ConvStoredHead, weight) == 56 && offsetof(ConvStoredHead, weight.h) == 64);
static_assert(offsetof(ConvStoredHead, weight.w) == 68 && offsetof(ConvStoredHead, bias) == 120);

// The run-time head of CONV and CONVCLS, up to the output descriptor.
struct ConvParamsHead {
    uint32_t unused0;
    int32_t padW, padH, strideW, strideH;
    uint32_t unused20;
    uint32_t passA, passC, passB; // stored order A, B, C
    uint32_t passWords[4];
    BlobRecord input;
    BlobRecord weight;
    BlobRecord bias;
    BlobRecord output;
};
static_assert(sizeof(ConvParamsHead) == 308);
static_assert(offsetof(ConvParamsHead, padW) == 4 && offsetof(ConvParamsHead, strideH) == 16);
static_assert(offsetof(ConvParamsHead, passA) == 24 && offsetof(ConvParamsHead, passC) == 28);
static_assert(offsetof(ConvParamsHead, passB) == 32 && offsetof(ConvParamsHead, passWords) == 36);
static_assert(offsetof(ConvParamsHead, input) == 52 && offsetof(ConvParamsHead, weight) == 116);
static_assert(offsetof(ConvParamsHead, bias) == 180 && offsetof(ConvParamsHead, output) == 244);

// A pad is 0 or (kernel - 1) / 2, never negative; a stride at least 1.
inline bool padOk(int32_t pad, uint32_t kernel)
{
    return pad == 0 || (pad > 0 && int64_t{pad} == (int64_t{kernel} - 1) / 2);
}
inline bool strideOk(int32_t stride)
{
    return stride >= 1;
}

// The head fields of CONV and CONVCLS; false when a stride or pad is refused.
inline bool convertConvHead(const ConvStoredHead& s, ConvParamsHead& r)
{
    r.padW = s.padW, r.padH = s.padH, r.strideW = s.strideW, r.strideH = s.strideH;
    r.passA = s.passA, r.passB = s.passB, r.passC = s.passC;
    std::memcpy(r.passWords, s.passWords, sizeof r.passWords);
    r.weight = s.weight;
    r.bias = s.bias;
    return strideOk(s.strideW) && strideOk(s.strideH) && padOk(s.padW, s.weight.w) && padOk(s.padH, s.weight.h);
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

// Pads and strides of a 2D convolution.
struct ConvGeometry {
    int32_t padW, padH, strideW, strideH;
};

// The 2D convolution shape shared by CONV, CONVCLS and DW_CONV. depthwise: the output keeps the
// input's channels instead of the kernel count, and the kernel's channels are not matched.
int32_t convShape2d(const BlobRecord& input, const BlobRecord& weight, BlobRecord& output, ConvGeometry g,
                    bool depthwise);

} // namespace vez::layers
