// DECONV (2400): grouped transposed convolution, run as a convolution over an expanded input.
#include "conv_common.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_DECONV_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 4, rd(s, 0));
    wr(r, 8, rd(s, 4));
    wr(r, 12, rd(s, 8));
    wr(r, 16, rd(s, 12));
    wr(r, 24, rd(s, 40));
    wr(r, 32, rd(s, 16));
    wr(r, 36, rd(s, 24));
    wr(r, 40, rd(s, 20));
    wr(r, 44, rd(s, 36));
    copy(r, 48, s, 44, 16);
    copy(r, 128, s, 60, kBlobBytes);
    copy(r, 192, s, 124, kBlobBytes);
    copy(r, 256, s, 320, kBlobBytes);
    if (!strideOk(rdi(s, 8)) || !strideOk(rdi(s, 12)) || !padOk(rdi(s, 0), rdi(s, 72)) || !padOk(rdi(s, 4), rdi(s, 68)))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_DECONV_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 64), kernel = blob(r, 128), expanded = blob(r, 320), output = blob(r, 384);
    const int64_t padW = rdi(r, 4), padH = rdi(r, 8), strideW = rdi(r, 12), strideH = rdi(r, 16);
    const int64_t h = input.h(), w = input.w(), kh = kernel.h(), kw = kernel.w();
    // Written whatever the checks below decide; 32-bit words, as the firmware reads them.
    auto expand = [](int64_t size, int64_t stride, int64_t kernel, int64_t pad) {
        return static_cast<uint32_t>(static_cast<uint64_t>(size) +
                                     static_cast<uint64_t>(stride - 1) * static_cast<uint64_t>(size - 1) +
                                     2 * static_cast<uint64_t>(kernel - pad - 1));
    };
    expanded.dense(input.n(), input.c(), expand(h, strideH, kh, padH), expand(w, strideW, kw, padW));
    expanded.format(input.dataType(), input.layout());

    const int32_t groups = rdi(r, 24);
    if (input.n() < 1 || input.c() < 1 || h < 1 || w < 1 || kernel.n() < 1 || kh < 1 || kw < 1)
        return NT_CNN_ERR_RANGE;
    if (input.c() != kernel.n() || (input.dataType() != 0 && input.dataType() != 2) || input.layout() != 1)
        return NT_CNN_ERR_RANGE;
    if (groups < 1 || kernel.n() % static_cast<uint32_t>(groups) != 0 || input.c() % static_cast<uint32_t>(groups) != 0)
        return NT_CNN_ERR_RANGE;
    if (strideH < 1 || strideW < 1 || padH < 0 || padW < 0)
        return NT_CNN_ERR_RANGE;
    const int64_t oh = strideH * (h - 1) + kh - 2 * padH;
    const int64_t ow = strideW * (w - 1) + kw - 2 * padW;
    if (oh < 1 || ow < 1 || oh > UINT32_MAX || ow > UINT32_MAX)
        return NT_CNN_ERR_RANGE;
    output.dense(input.n(), static_cast<uint32_t>(groups) * kernel.c(), static_cast<uint32_t>(oh),
                 static_cast<uint32_t>(ow));
    output.format(input.dataType(), input.layout());
    return 0;
}

extern "C" int32_t NT_CNN_DECONV_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = (blob(r, 384).strideSize() + 63u) & ~63u;
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 64); rc != 0)
        return rc;
    for (uint32_t d : {128u, 192u, 256u}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    setWeight(ctx, 128, storedSize(ctx.stored(), 60));
    setBias(ctx, 192, storedSize(ctx.stored(), 124));
    setThird(ctx, 256, storedSize(ctx.stored(), 320));
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kDeconvLayer{
    2400, 384, 1, 1, NT_CNN_DECONV_ConvertParameter, NT_CNN_DECONV_OutShape, NT_CNN_DECONV_GetPlatMemSize, bind};
}
