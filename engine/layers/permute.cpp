// PERMUTE (1102): reorders the four dimensions of S8 data.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_PERMUTE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 128, s, 0, 16);
    if (rd(s, 16) != rd(s, 20) || rd(s, 24) != rd(s, 28))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_PERMUTE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 0);
    uint32_t order[4];
    for (uint32_t i = 0; i < 4; ++i) {
        order[i] = rd(r, 128 + 4 * i);
        if (order[i] > 3)
            return NT_CNN_ERR_RANGE;
    }
    if (!plainS8(input))
        return NT_CNN_ERR_RANGE;
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            if (order[i] == order[j])
                return NT_CNN_ERR_RANGE;
        }
    }
    const uint32_t in[4] = {input.n(), input.c(), input.h(), input.w()};
    const Blob output = blob(r, 64);
    output.dense(in[order[0]], in[order[1]], in[order[2]], in[order[3]]);
    output.format(0, 1);
    return 0;
}

extern "C" int32_t NT_CNN_PERMUTE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob output = blob(r, 64);
    if (output.layout() != 1 || output.dataType() != 0)
        return NT_CNN_ERR_RANGE;
    *bytes = align32(output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, 0);
}

} // namespace

namespace vez::layers {
extern const LayerType kPermuteLayer{
    1102, 32, 1, 1, NT_CNN_PERMUTE_ConvertParameter, NT_CNN_PERMUTE_OutShape, NT_CNN_PERMUTE_GetPlatMemSize, bind};
}
