// CONCAT_3D (1050): joins 2 to 8 five-dimensional inputs along channels.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInputs = 8, kOutput = 776;
static_assert(findRecordRule(1050)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_CONCAT_3D_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 0, rd(s, 0));
    copy(r, 872, s, 4, 32);
    wr(r, 904, rd(s, 36));
    return 0;
}

extern "C" int32_t NT_CNN_CONCAT_3D_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const uint32_t count = rd(r, 4);
    if (count < 1 || count > 8)
        return NT_CNN_ERR_INPUT_COUNT;
    if (rd(r, 0) != 0)
        return NT_CNN_ERR_AXIS;
    const Blob3d first = blob3d(r, kInputs), output = blob3d(r, kOutput);
    uint32_t c = 0, strideC = 0;
    for (uint32_t k = 0; k < count; ++k) {
        c += blob3d(r, kInputs + 96 * k).dim(1);
        strideC += blob3d(r, kInputs + 96 * k).stride(1);
    }
    output.setDim(0, first.dim(0)), output.setStride(0, first.dim(0));
    output.setDim(1, c), output.setStride(1, strideC);
    for (int i = 2; i < 5; ++i) {
        output.setDim(i, first.dim(i));
        output.setStride(i, first.stride(i));
    }
    if (first.dataType() != 0 && first.dataType() != 2)
        return NT_CNN_ERR_AXIS;
    output.format(first.dataType(), 4);
    return 0;
}

extern "C" int32_t NT_CNN_CONCAT_3D_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob3d(r, kOutput).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindAllInputs(ctx, 4, kInputs, 96, true);
}

} // namespace

namespace vez::layers {
extern const LayerType kConcat3dLayer{
    1050, 40, 2, 8, NT_CNN_CONCAT_3D_ConvertParameter, NT_CNN_CONCAT_3D_OutShape, NT_CNN_CONCAT_3D_GetPlatMemSize,
    bind};
}
