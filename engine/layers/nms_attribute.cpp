// NMS_ATTRIBUTE (2501): non-maximum suppression over rows of 39 F32 values (box, score and
// attributes) from one or three inputs, keeping at most the configured count.
#include <algorithm>

#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kOutput = 512, kWork = 576, kRowValues = 39, kWorkValues = 41;
static_assert(findRecordRule(2501)->outputAt == kOutput, "output descriptor where consumers look for it");

bool paramsOk(const void* r)
{
    const float threshold = rdf(r, 648);
    return rdi(r, 644) >= 1 && threshold >= 0.0f && threshold <= 1.0f;
}

bool inputsOk(void* r)
{
    const uint32_t count = rd(r, 640);
    if (count != 1 && count != 3)
        return false;
    for (uint32_t k = 0; k < count; ++k) {
        const Blob input = blob(r, 64 * k);
        if (input.c() != kRowValues || input.h() != 1 || input.w() != 1 || input.dataType() != 6)
            return false;
    }
    return true;
}
} // namespace

extern "C" int32_t NT_CNN_NMS_ATTRIBUTE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 644, rd(s, 8));
    wr(r, 648, rd(s, 0));
    wr(r, 652, rd(s, 4));
    return paramsOk(r) ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_NMS_ATTRIBUTE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (!paramsOk(r) || !inputsOk(r))
        return NT_CNN_ERR_RANGE;
    uint32_t total = 0;
    for (uint32_t k = 0; k < rd(r, 640); ++k)
        total += blob(r, 64 * k).n();
    blob(r, kWork).dense(total, kWorkValues, 1, 1);
    blob(r, kWork).format(6, 1);
    blob(r, kOutput).dense(std::min(total, rd(r, 644)), kRowValues, 1, 1);
    blob(r, kOutput).format(6, 1);
    return 0;
}

extern "C" int32_t NT_CNN_NMS_ATTRIBUTE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    if (!paramsOk(r) || !inputsOk(r))
        return NT_CNN_ERR_RANGE;
    *bytes = align32(blob(r, kOutput).strideSize()) + align32(blob(r, kWork).strideSize());
    return 0;
}

namespace {
int32_t bind(BindContext& ctx)
{
    if (ctx.inputCount() != 1 && ctx.inputCount() != 3)
        return NT_CNN_ERR_INPUT_COUNT;
    return bindAllInputs(ctx, 640, 0, 64);
}
} // namespace

namespace vez::layers {
extern const LayerType kNmsAttributeLayer{2501,
                                          12,
                                          1,
                                          3,
                                          NT_CNN_NMS_ATTRIBUTE_ConvertParameter,
                                          NT_CNN_NMS_ATTRIBUTE_OutShape,
                                          NT_CNN_NMS_ATTRIBUTE_GetPlatMemSize,
                                          bind};
}
