// STN (3000): spatial transformer sampling input 0 on the grid of input 1, within the DSP's
// local-memory limits.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_STN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 192, s, 0, 16);
    return 0;
}

extern "C" int32_t NT_CNN_STN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 0);
    const uint64_t outW = rd(r, 192), outH = rd(r, 196);
    const uint64_t n = input.n(), c = input.c(), h = input.h(), w = input.w();
    if (input.layout() != 1 || input.dataType() != 0 || n < 1 || c < 1 || h < 1 || w < 1 || outH < 1 || outW < 1)
        return NT_CNN_ERR_RANGE;
    const uint64_t a = (outW + 63) / 64 * 64 + 4;
    if (w > 960 || outW >= 1024 || ((w + 63) / 64 * 64 + 4) * c * h + 64 > 110592 || a * c * outH + 64 > 110592 ||
        c > 8 || c * a >= 1024)
        return NT_CNN_ERR_RANGE;
    const Blob output = blob(r, 64);
    output.dense(input.n(), input.c(), static_cast<uint32_t>(outH), static_cast<uint32_t>(outW));
    output.format(input.dataType(), 0);
    return 0;
}

extern "C" int32_t NT_CNN_STN_GetPlatMemSize(void* r, uint32_t* bytes)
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
    return ctx.bindInput(1, 128);
}

} // namespace

namespace vez::layers {
extern const LayerType kStnLayer{
    3000, 16, 2, 2, NT_CNN_STN_ConvertParameter, NT_CNN_STN_OutShape, NT_CNN_STN_GetPlatMemSize, bind};
}
