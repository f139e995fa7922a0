// SUBMEAN_3D (650): the input stage of five-dimensional networks.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

bool regionFits(const void* r, uint32_t at, uint32_t w, uint32_t h)
{
    const int64_t x = rdi(r, at), y = rdi(r, at + 4), width = rdi(r, at + 8), height = rdi(r, at + 12);
    return x >= 0 && x < w && y >= 0 && y < h && width >= 0 && width <= w - x && height >= 0 && height <= h - y;
}

} // namespace

extern "C" int32_t NT_CNN_SUBMEAN_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 0, rd(s, 0));
    wr(r, 4, 11);
    wr(r, 28, rd(s, 112));
    wr(r, 60, rd(s, 112));
    copy(r, 108, s, 16, kBlob3dBytes);
    wr(r, 316, rd(s, 4));
    wr(r, 320, rd(s, 8));
    wr(r, 324, rd(s, 12));
    const uint32_t precision = rd(s, 12);
    if (rd(s, 0) != 1 || (precision != 8 && precision != 16))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_SUBMEAN_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob3d input = blob3d(r, 12), output = blob3d(r, 204);
    if (!regionFits(r, 300, input.dim(3), input.dim(2)))
        return NT_CNN_ERR_RANGE;
    const uint32_t height = rd(r, 312), width = rd(r, 308);
    const uint32_t dims[5] = {input.dim(0), input.dim(1), height, width, input.dim(4)};
    const uint32_t strides[5] = {input.stride(0), input.stride(1), height, width, input.dim(4)};
    for (int i = 0; i < 5; ++i) {
        output.setDim(i, dims[i]);
        output.setStride(i, strides[i]);
    }
    output.format(rd(r, 324) == 16 ? 2 : 0, 4);
    return 0;
}

extern "C" int32_t NT_CNN_SUBMEAN_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(2 * blob3d(r, 204).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    uint8_t* r = ctx.params();
    const uint8_t* input = ctx.netInput();
    copy(r, 12, input, 0, 16);  // n, c, h, w
    copy(r, 44, input, 16, 16); // their strides
    wr(r, 76, rd(input, 32));
    ctx.addInputBytes(blob3d(r, 12).strideSize());
    for (uint32_t i = 0; i < 4; ++i)
        wr(r, 300 + 4 * i, static_cast<uint32_t>(ctx.region()[i]));
    return ctx.relocate(108, true);
}

} // namespace

namespace vez::layers {
extern const LayerType kSubmean3dLayer{
    650, 116, 0, 0, NT_CNN_SUBMEAN_3D_ConvertParameter, NT_CNN_SUBMEAN_3D_OutShape, NT_CNN_SUBMEAN_3D_GetPlatMemSize,
    bind};
}
