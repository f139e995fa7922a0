// SUBMEAN (600): the input stage; crops the network input to the region and subtracts a mean.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
// Region x, y, width, height inside an input of width w and height h.
bool regionFits(const void* r, uint32_t at, uint32_t w, uint32_t h)
{
    const int64_t x = rdi(r, at), y = rdi(r, at + 4), width = rdi(r, at + 8), height = rdi(r, at + 12);
    return x >= 0 && x < w && y >= 0 && y < h && width >= 0 && width <= w - x && height >= 0 && height <= h - y;
}
} // namespace

extern "C" int32_t NT_CNN_SUBMEAN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 0, rd(s, 0));
    wr(r, 4, 11);
    copy(r, 76, s, 16, kBlobBytes);
    wr(r, 220, rd(s, 4));
    wr(r, 224, rd(s, 8));
    wr(r, 228, rd(s, 12));
    const uint32_t precision = rd(s, 12);
    if (rd(s, 0) > 1 || (precision != 0 && precision != 8 && precision != 16))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_SUBMEAN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 12), output = blob(r, 140);
    if (!regionFits(r, 204, input.w(), input.h()))
        return NT_CNN_ERR_RANGE;
    const uint32_t height = rd(r, 216), width = rd(r, 212);
    output.shape(input.n(), input.c(), height, width);
    output.strides(input.sn(), input.sc(), height, width);
    output.format(rd(r, 228) == 16 ? 2 : 0, 1);
    return 0;
}

extern "C" int32_t NT_CNN_SUBMEAN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(2 * blob(r, 140).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    ctx.bindNetworkInput(12);
    for (uint32_t i = 0; i < 4; ++i)
        wr(ctx.params(), 204 + 4 * i, static_cast<uint32_t>(ctx.region()[i]));
    return ctx.relocate(76);
}

} // namespace

namespace vez::layers {
extern const LayerType kSubmeanLayer{
    600, 80, 0, 0, NT_CNN_SUBMEAN_ConvertParameter, NT_CNN_SUBMEAN_OutShape, NT_CNN_SUBMEAN_GetPlatMemSize, bind};
}
