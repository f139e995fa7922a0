// SOFTMAX (300): softmax over channels; the mode chooses the output precision.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_SOFTMAX_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    wr(r, 0, rd(s, 0));
    wr(r, 260, rd(s, 4));
    wr(r, 264, rd(s, 8));
    wr(r, 276, rd(s, 20));
    wr(r, 280, rd(s, 28));
    wr(r, 284, 0);
    wr(r, 288, rd(s, 24));
    return 0;
}

extern "C" int32_t NT_CNN_SOFTMAX_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 4);
    const uint32_t mode = rd(r, 0);
    uint32_t dataType = 6;
    if (mode == 0) {
        if (input.dataType() == 0)
            dataType = 2;
        else if (input.dataType() != 2)
            return NT_CNN_ERR_RANGE;
    } else if (mode == 3) {
        dataType = 0;
    }
    const Blob channel = blob(r, 68), copyOut = blob(r, 132), output = blob(r, 196);
    channel.dense(input.n(), 1, input.h(), input.w());
    channel.format(mode == 3 ? 6 : dataType, 1);
    output.dense(input.n(), input.c(), input.h(), input.w());
    output.format(dataType, 1);
    if (mode == 3) {
        copyOut.dense(input.n(), input.c(), input.h(), input.w());
        copyOut.format(6, 1);
    }
    return 0;
}

extern "C" int32_t NT_CNN_SOFTMAX_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 196).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 4); rc != 0)
        return rc;
    return ctx.relocatePair(280);
}

} // namespace

namespace vez::layers {
extern const LayerType kSoftmaxLayer{
    300, 32, 1, 1, NT_CNN_SOFTMAX_ConvertParameter, NT_CNN_SOFTMAX_OutShape, NT_CNN_SOFTMAX_GetPlatMemSize, bind};
}
