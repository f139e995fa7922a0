// FC (200): fully connected layer; its weights are later reordered into the model's type buffer,
// at the offset this conversion assigns.
#include "fc_common.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_FC_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 12);
    wr(r, 12, rd(s, 300));
    wr(r, 16, rd(s, 24));
    copy(r, 20, s, 28, 16);
    wr(r, 36, rd(s, 304));
    copy(r, 104, s, 44, kBlobBytes);
    copy(r, 232, s, 108, kBlobBytes);
    wr(r, 360, rd(s, 20));
    if (rd(s, 304) == 1 || rd(s, 20) == 16)
        copy(r, 168, s, 308, kBlobBytes);
    else
        std::memset(at(r, 168), 0, kBlobBytes);
    return 0;
}

extern "C" int32_t NT_CNN_FC_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 40), weight = blob(r, 104), bias = blob(r, 232), output = blob(r, 296);
    if (int32_t rc = fcModeCheck(rd(r, 16), rd(r, 20)); rc != 0)
        return rc;
    const uint64_t m = static_cast<uint64_t>(input.c()) * input.h() * input.w();
    if (static_cast<uint64_t>(weight.c()) * weight.h() * weight.w() != m || bias.n() != weight.n())
        return NT_CNN_ERR_INPUT_SHAPE;
    if (int32_t rc = fcLimitCheck(input.dataType(), input.n(), m); rc != 0)
        return rc;
    output.shape(input.n(), weight.n(), 1, 1);
    output.strides(input.sn(), weight.sn(), 1, 1);
    output.format(rd(r, 16) == 1 ? 6 : input.dataType(), input.layout());
    return 0;
}

extern "C" int32_t NT_CNN_FC_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 296).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 40); rc != 0)
        return rc;
    uint8_t* r = ctx.params();
    const Blob input = blob(r, 40), weight = blob(r, 104);
    wr(weight.p, 4, input.c()), wr(weight.p, 8, input.h()), wr(weight.p, 12, input.w());
    wr(weight.p, 20, input.c()), wr(weight.p, 24, input.h()), wr(weight.p, 28, input.w());
    for (uint32_t d : {104u, 232u, 168u}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    const uint32_t weightBytes = storedSize(ctx.stored(), 44);
    setWeight(ctx, 104, weightBytes);
    setBias(ctx, 232, storedSize(ctx.stored(), 108));
    setThird(ctx, 168, storedSize(ctx.stored(), 308));
    wr(r, 152, ctx.model()->typeBufferBytes);
    ctx.model()->typeBufferBytes += weightBytes;
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kFcLayer{
    200, 372, 1, 1, NT_CNN_FC_ConvertParameter, NT_CNN_FC_OutShape, NT_CNN_FC_GetPlatMemSize, bind};
}
