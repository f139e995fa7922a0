// ELTWISE (500): element-wise combination of 2 to 8 equally shaped inputs.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInputs = 96, kOutput = 608;
static_assert(findRecordRule(500)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_ELTWISE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 0, rd(s, 0));
    copy(r, 8, s, 36, 32);
    wr(r, 40, rd(s, 68));
    wr(r, 44, rd(s, 108));
    copy(r, 48, s, 4, 32);
    copy(r, 80, s, 112, 16);
    wr(r, 736, rd(s, 128) != 0 ? rd(s, 128) : rd(r, 40));
    return 0;
}

extern "C" int32_t NT_CNN_ELTWISE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (rd(r, 80) > 1)
        return NT_CNN_ERR_LAYER_TYPE;
    const uint32_t count = rd(r, 4);
    if (count < 2 || count > 8)
        return NT_CNN_ERR_INPUT_COUNT;
    const Blob first = blob(r, kInputs);
    const uint64_t wc = static_cast<uint64_t>(first.w()) * first.c();
    if (first.dataType() == 0) {
        if (wc > 55296 && count != 2)
            return NT_CNN_ERR_LAYER_TYPE;
    } else if (first.dataType() == 2) {
        if (wc > 27648)
            return NT_CNN_ERR_INPUT_SHAPE;
    } else {
        return NT_CNN_ERR_LAYER_TYPE;
    }
    for (uint32_t k = 1; k < count; ++k) {
        const Blob other = blob(r, kInputs + 64 * k);
        if (other.n() != first.n() || other.c() != first.c() || other.h() != first.h() || other.w() != first.w())
            return NT_CNN_ERR_INPUT_SHAPE;
    }
    const Blob output = blob(r, kOutput);
    output.dense(first.n(), first.c(), first.h(), first.w());
    output.format(first.dataType(), first.layout());
    return 0;
}

extern "C" int32_t NT_CNN_ELTWISE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const uint32_t size = blob(r, kOutput).strideSize();
    *bytes = align32(size) + align32(2 * size);
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return bindAllInputs(ctx, 4, kInputs, 64);
}

} // namespace

namespace vez::layers {
extern const LayerType kEltwiseLayer{
    500, 132, 2, 8, NT_CNN_ELTWISE_ConvertParameter, NT_CNN_ELTWISE_OutShape, NT_CNN_ELTWISE_GetPlatMemSize, bind};
}
