// NMS (2500): non-maximum suppression over the boxes of one or three inputs.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kOutput = 528;
static_assert(findRecordRule(2500)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_NMS_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 512, s, 0, 12);
    return 0;
}

extern "C" int32_t NT_CNN_NMS_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const uint32_t count = rd(r, 524);
    if (count != 1 && count != 3)
        return NT_CNN_ERR_INPUT_COUNT;
    uint32_t n = 0;
    for (uint32_t k = 0; k < count; ++k)
        n += blob(r, 64 * k).n();
    const Blob first = blob(r, 0);
    blob(r, kOutput).dense(n, first.c(), first.h(), first.w());
    blob(r, kOutput).format(6, 0);
    return 0;
}

extern "C" int32_t NT_CNN_NMS_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, kOutput).strideSize());
    return 0;
}

extern "C" int32_t NT_CNN_NMS_init(void* r)
{
    return r == nullptr ? NT_CNN_ERR_NULL : 0;
}

namespace {
int32_t bind(BindContext& ctx)
{
    if (ctx.inputCount() != 1 && ctx.inputCount() != 3)
        return NT_CNN_ERR_INPUT_COUNT;
    return bindAllInputs(ctx, 524, 0, 64);
}
} // namespace

namespace vez::layers {
extern const LayerType kNmsLayer{
    2500, 12, 1, 3, NT_CNN_NMS_ConvertParameter, NT_CNN_NMS_OutShape, NT_CNN_NMS_GetPlatMemSize, bind};
}
