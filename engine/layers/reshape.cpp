// RESHAPE (1101): new dimensions for S8 data; 0 keeps a dimension, -1 infers one.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_RESHAPE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 128, s, 0, 16);
    return 0;
}

extern "C" int32_t NT_CNN_RESHAPE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        if (rdi(r, 128 + 4 * i) < -1)
            return NT_CNN_ERR_RANGE;
    }
    if (!plainS8(input))
        return NT_CNN_ERR_RANGE;
    const uint32_t in[4] = {input.n(), input.c(), input.h(), input.w()};
    uint64_t out[4], known = 1;
    int inferred = -1;
    for (int i = 0; i < 4; ++i) {
        const int32_t asked = rdi(r, 128 + 4 * i);
        if (asked == -1) {
            if (inferred >= 0)
                return NT_CNN_ERR_RANGE;
            inferred = i;
            continue;
        }
        out[i] = asked == 0 ? in[i] : static_cast<uint32_t>(asked);
        known *= out[i];
    }
    const uint64_t total = static_cast<uint64_t>(in[0]) * in[1] * in[2] * in[3];
    if (inferred < 0) {
        if (known != total)
            return NT_CNN_ERR_RANGE;
    } else {
        if (known == 0 || total % known != 0 || total / known > UINT32_MAX)
            return NT_CNN_ERR_RANGE;
        out[inferred] = total / known;
    }
    const Blob output = blob(r, 64);
    output.dense(static_cast<uint32_t>(out[0]), static_cast<uint32_t>(out[1]), static_cast<uint32_t>(out[2]),
                 static_cast<uint32_t>(out[3]));
    output.format(0, 1);
    return 0;
}

extern "C" int32_t NT_CNN_RESHAPE_GetPlatMemSize(void* r, uint32_t* bytes)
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
extern const LayerType kReshapeLayer{
    1101, 16, 1, 1, NT_CNN_RESHAPE_ConvertParameter, NT_CNN_RESHAPE_OutShape, NT_CNN_RESHAPE_GetPlatMemSize, bind};
}
