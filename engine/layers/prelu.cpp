// PRELU (3100): parametric ReLU with per-channel slopes, within the DSP's local-memory limits.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

bool windowOk(const void* words, uint32_t at)
{
    return static_cast<int64_t>(rdi(words, at + 8)) + rdi(words, at) - rdi(words, at + 4) >= 0;
}

} // namespace

extern "C" int32_t NT_CNN_PRELU_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 128, rd(s, 40));
    wr(r, 132, 0);
    copy(r, 140, s, 64, 20);
    return windowOk(s, 64) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_PRELU_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (!windowOk(r, 140))
        return NT_CNN_ERR_RANGE;
    const Blob input = blob(r, 0);
    if (input.n() < 1 || input.c() < 1 || input.h() < 1 || input.w() < 1 || input.sc() < 1 || input.sh() < 1 ||
        input.sw() < 1)
        return NT_CNN_ERR_PRELU_LIMIT;
    const uint64_t cw = static_cast<uint64_t>(input.c()) * input.w();
    const uint64_t strideCw = static_cast<uint64_t>(input.sc()) * input.sw();
    if (cw > 110592 || strideCw > 110592 || cw + input.sc() > 131072)
        return NT_CNN_ERR_PRELU_LIMIT;
    if (input.dataType() != 0 || input.layout() != 1)
        return NT_CNN_ERR_RANGE;
    keepShape(input, blob(r, 64));
    return 0;
}

extern "C" int32_t NT_CNN_PRELU_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 64).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 0); rc != 0)
        return rc;
    wr(ctx.params(), 136, blob(ctx.params(), 0).c());
    return ctx.relocatePair(128);
}

} // namespace

namespace vez::layers {
extern const LayerType kPreluLayer{
    3100, 84, 1, 1, NT_CNN_PRELU_ConvertParameter, NT_CNN_PRELU_OutShape, NT_CNN_PRELU_GetPlatMemSize, bind};
}
