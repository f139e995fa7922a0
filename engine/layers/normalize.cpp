// NORMALIZE (1300): normalisation with 8- or 16-bit precision words.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_NORMALIZE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 16);
    for (uint32_t word : {8u, 12u}) {
        if (rd(r, word) != 8 && rd(r, word) != 16)
            return NT_CNN_ERR_RANGE;
    }
    return 0;
}

extern "C" int32_t NT_CNN_NORMALIZE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const uint32_t dataType = blob(r, 16).dataType();
    if (dataType != 0 && dataType != 2)
        return NT_CNN_ERR_RANGE;
    keepShape(blob(r, 16), blob(r, 80));
    return 0;
}

extern "C" int32_t NT_CNN_NORMALIZE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 80).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, 16);
}

} // namespace

namespace vez::layers {
extern const LayerType kNormalizeLayer{
    1300, 16, 1, 1, NT_CNN_NORMALIZE_ConvertParameter, NT_CNN_NORMALIZE_OutShape, NT_CNN_NORMALIZE_GetPlatMemSize,
    bind};
}
