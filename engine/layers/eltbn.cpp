// ELTBN (2800): element-wise combination followed by a per-channel transform. Its record holds
// three input descriptors before the output and constant descriptors, so it takes 2 or 3 inputs.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kOutput = 192, kMaxInputs = 3;
static_assert(findRecordRule(2800)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_ELTBN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 256, s, 28, 3 * kBlobBytes);
    copy(r, 448, s, 0, 12);
    copy(r, 460, s, 12, 16);
    return 0;
}

extern "C" int32_t NT_CNN_ELTBN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const uint32_t count = rd(r, 476);
    if (count < 2 || count > kMaxInputs)
        return NT_CNN_ERR_INPUT_COUNT;
    const Blob first = blob(r, 0);
    for (uint32_t k = 1; k < count; ++k) {
        if (rd(r, 448 + 4 * k) != rd(r, 448))
            return NT_CNN_ERR_BAD_VALUE;
        const Blob other = blob(r, 64 * k);
        if (other.n() != first.n() || other.c() != first.c() || other.h() != first.h() || other.w() != first.w())
            return NT_CNN_ERR_INPUT_SHAPE;
    }
    const Blob output = blob(r, kOutput);
    output.dense(first.n(), first.c(), first.h(), first.w());
    output.format(first.dataType(), first.layout());
    return 0;
}

extern "C" int32_t NT_CNN_ELTBN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, kOutput).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    uint8_t* r = ctx.params();
    wr(r, 476, ctx.inputCount());
    if (int32_t rc = bindInputs(ctx, 0, 64, ctx.inputCount()); rc != 0)
        return rc;
    for (uint32_t d : {256u, 320u, 384u}) {
        wr(r, d + 4, blob(r, 0).c());
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kEltbnLayer{
    2800, 220, 2, kMaxInputs, NT_CNN_ELTBN_ConvertParameter, NT_CNN_ELTBN_OutShape, NT_CNN_ELTBN_GetPlatMemSize, bind};
}
