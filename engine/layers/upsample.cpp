// UPSAMPLE (1700): enlarges input 0 to the grid of its reference (input 1), undoing the rows or
// columns a pooling producer of the reference padded.
#include "layer_kit.h"

using namespace vez::layers;

namespace {
constexpr uint32_t kInputs = 72, kOutput = 584;
static_assert(findRecordRule(1700)->outputAt == kOutput, "output descriptor where consumers look for it");
} // namespace

extern "C" int32_t NT_CNN_UPSAMPLE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    copy(r, 4, s, 0, 32);
    wr(r, 36, rd(s, 72));
    wr(r, 40, rd(s, 88));
    wr(r, 44, rd(s, 84));
    wr(r, 48, rd(s, 76));
    wr(r, 52, rd(s, 80));
    copy(r, 56, s, 92, 16);
    return 0;
}

extern "C" int32_t NT_CNN_UPSAMPLE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    if (rd(r, 56) > 1)
        return NT_CNN_ERR_LAYER_TYPE;
    const uint32_t count = rd(r, 0);
    if (count < 2 || count > 8)
        return NT_CNN_ERR_INPUT_COUNT;
    const Blob first = blob(r, kInputs);
    const uint64_t wc = static_cast<uint64_t>(first.w()) * first.c();
    if (first.dataType() == 0) {
        if (wc > 55296)
            return NT_CNN_ERR_INPUT_SHAPE;
    } else if (first.dataType() == 2) {
        if (wc > 27648)
            return NT_CNN_ERR_INPUT_SHAPE;
    } else {
        return NT_CNN_ERR_LAYER_TYPE;
    }
    for (uint32_t k = 1; k < count; ++k) {
        const Blob other = blob(r, kInputs + 64 * k);
        if (other.n() != first.n() || other.c() != first.c())
            return NT_CNN_ERR_INPUT_SHAPE;
    }
    const Blob reference = blob(r, kInputs + 64), output = blob(r, kOutput);
    uint32_t h = reference.h(), w = reference.w();
    const uint32_t padRows = reference.padRows(), padCols = reference.padCols();
    if (padRows == 0 && padCols != 0 && w % 2 == 0 && padCols < w)
        w -= padCols;
    else if (padRows != 0 && h % 2 == 0 && padRows < h)
        h -= padRows;
    output.dense(reference.n(), reference.c(), h, w);
    output.format(reference.dataType(), reference.layout());
    return 0;
}

extern "C" int32_t NT_CNN_UPSAMPLE_GetPlatMemSize(void* r, uint32_t* bytes)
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
    return bindAllInputs(ctx, 0, kInputs, 64);
}

} // namespace

namespace vez::layers {
extern const LayerType kUpsampleLayer{
    1700, 108, 2, 8, NT_CNN_UPSAMPLE_ConvertParameter, NT_CNN_UPSAMPLE_OutShape, NT_CNN_UPSAMPLE_GetPlatMemSize, bind};
}
