// BN (400): per-channel batch normalisation with three constant arrays.
#include "layer_kit.h"

using namespace vez::layers;

extern "C" int32_t NT_CNN_BN_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 0, s, 0, 12);
    wr(r, 12, rd(s, 20));
    wr(r, 16, rd(s, 24));
    copy(r, 20, s, 28, 16);
    copy(r, 164, s, 44, 3 * kBlobBytes);
    wr(r, 356, rd(s, 236) != 0 ? rd(s, 236) : rd(r, 8));
    return 0;
}

extern "C" int32_t NT_CNN_BN_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    const Blob input = blob(r, 36);
    const uint64_t row = (static_cast<uint64_t>(input.w()) + 15) / 16 * 16;
    if (byteWidth(input.dataType()) * static_cast<uint64_t>(input.c()) * row > 65536)
        return NT_CNN_ERR_RANGE;
    keepShape(input, blob(r, 100));
    if (input.dataType() != 0 && input.dataType() != 2)
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_BN_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(blob(r, 100).strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, 36); rc != 0)
        return rc;
    uint8_t* r = ctx.params();
    for (uint32_t d : {164u, 228u, 292u}) {
        wr(r, d + 4, blob(r, 36).c());
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kBnLayer{
    400, 240, 1, 1, NT_CNN_BN_ConvertParameter, NT_CNN_BN_OutShape, NT_CNN_BN_GetPlatMemSize, bind};
}
