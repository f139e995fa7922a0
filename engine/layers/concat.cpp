// CONCAT (1000): joins 2 to 8 inputs along channels (axis 0) or batch (axis 3).
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInputs = 8, kOutput = 520;
static_assert(findRecordRule(1000)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_CONCAT_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 0, rd(s, 0));
    copy(r, 584, s, 4, 32);
    wr(r, 616, rd(s, 36));
    return 0;
}

extern "C" int32_t NT_CNN_CONCAT_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const uint32_t count = rd(r, 4);
    if (count < 1 || count > 8)
        return NT_CNN_ERR_INPUT_COUNT;
    const Blob first = blob(r, kInputs), output = blob(r, kOutput);
    uint32_t sum = 0, strideSum = 0;
    const uint32_t axis = rd(r, 0);
    for (uint32_t k = 0; k < count; ++k) {
        const Blob input = blob(r, kInputs + 64 * k);
        sum += axis == 0 ? input.c() : input.n();
        strideSum += axis == 0 ? input.sc() : input.sn();
    }
    if (axis == 0) {
        output.shape(first.n(), sum, first.h(), first.w());
        output.strides(first.n(), strideSum, first.sh(), first.sw());
    } else if (axis == 3) {
        output.shape(sum, first.c(), first.h(), first.w());
        output.strides(sum, first.sc(), first.sh(), first.sw());
    } else {
        return NT_CNN_ERR_AXIS;
    }
    const uint32_t dataType = first.dataType();
    if (dataType != 0 && dataType != 2 && dataType != 6)
        return NT_CNN_ERR_AXIS;
    output.format(dataType, 1);
    return 0;
}

extern "C" int32_t NT_CNN_CONCAT_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, kOutput).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindAllInputs(ctx, 4, kInputs, 64);
}

} // namespace

namespace vez::layers {
extern const LayerType kConcatLayer{
    1000, 40, 2, 8, NT_CNN_CONCAT_ConvertParameter, NT_CNN_CONCAT_OutShape, NT_CNN_CONCAT_GetPlatMemSize, bind};
}
