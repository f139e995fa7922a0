// ATTENTION (2300): attention block with eight constant arrays.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_ATTENTION_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 128, s, 0, 8 * kBlobBytes);
    copy(r, 640, s, 512, 20);
    wr(r, 660, rd(s, 536));
    wr(r, 664, rd(s, 540));
    wr(r, 668, rd(s, 532));
    wr(r, 672, rd(s, 612));
    copy(r, 676, s, 552, 24);
    copy(r, 700, s, 576, 16);
    copy(r, 716, s, 592, 8);
    wr(r, 724, rd(s, 544));
    wr(r, 728, rd(s, 548));
    wr(r, 732, rd(s, 604));
    wr(r, 736, rd(s, 608));
    wr(r, 740, rd(s, 600));
    return 0;
}

extern "C" int32_t NT_CNN_ATTENTION_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 0), output = blob(r, 64);
    output.dense(input.n(), input.c(), input.h(), 1);
    output.format(0, 0);
    return 0;
}

extern "C" int32_t NT_CNN_ATTENTION_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = (blob(r, 64).strideSize() + blob(r, 0).strideSize() + 63u) & ~31u;
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 0); rc != 0)
        return rc;
    for (uint32_t k = 0; k < 8; ++k) {
        if (int32_t rc = ctx.relocate(128 + 64 * k); rc != 0)
            return rc;
    }
    const uint8_t* s = ctx.stored();
    uint32_t weights = 0;
    for (uint32_t k : {0u, 2u, 3u, 4u, 6u, 7u})
        weights += storedSize(s, 64 * k);
    setWeight(ctx, 128, weights);
    setBias(ctx, 192, storedSize(s, 64) + storedSize(s, 320));
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kAttentionLayer{
    2300, 616, 1, 1, NT_CNN_ATTENTION_ConvertParameter, NT_CNN_ATTENTION_OutShape, NT_CNN_ATTENTION_GetPlatMemSize,
    bind};
}
