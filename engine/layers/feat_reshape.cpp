// FEAT_RESHAPE (1100): space to depth by two, over an input padded to even height and width.
#include "layer_kit.h"

using namespace vez::layers;

namespace {

// No stored parameters.
struct FeatReshapeParams {
    // Filled by bind; the shape step derives both other descriptors from it and so has to come
    // later.
    BlobRecord input;
    BlobRecord output;
    BlobRecord work; // the input padded to even height and width
    uint32_t reserved[4];
};
static_assert(sizeof(FeatReshapeParams) == 208);
static_assert(offsetof(FeatReshapeParams, output) == 64 && offsetof(FeatReshapeParams, work) == 128);
static_assert(findRecordRule(1100)->recordBytes == sizeof(FeatReshapeParams));
static_assert(findRecordRule(1100)->outputAt == offsetof(FeatReshapeParams, output));

} // namespace

// Nothing is stored for this type, so the run-time record stays untouched. Both pointers must
// still be non-null, although neither is read.
extern "C" int32_t NT_CNN_FEAT_RESHAPE_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    return 0;
}

extern "C" int32_t NT_CNN_FEAT_RESHAPE_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<FeatReshapeParams>(r);
    const BlobRecord& input = p.input;
    const uint32_t h = input.h, w = input.w;
    // Each 2 x 2 block becomes four channels, and odd sizes round up: 8 channels of 5 x 7 give 32
    // channels of 3 x 4.
    p.output.dense(input.n, 4 * input.c, (h + 1) / 2, (w + 1) / 2);
    p.output.format(input.dataType, 1);
    // Adding 1 and clearing the lowest bit rounds up to even, so 5 x 7 becomes 6 x 8 while even
    // sizes stay. The element count matches the output's: 8 x 6 x 8 = 32 x 3 x 4 = 384.
    p.work.dense(input.n, input.c, (h + 1) & ~1u, (w + 1) & ~1u);
    p.work.format(input.dataType, 1);
    store(r, p);
    return 0;
}

// Covers the output and the padded work copy, each rounded to 32 bytes by itself so that both
// parts keep that alignment. One S8 channel of 5 x 5 needs 36 bytes for each, giving 64 + 64 =
// 128, where rounding the sum would give 96.
extern "C" int32_t NT_CNN_FEAT_RESHAPE_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    const auto p = load<FeatReshapeParams>(r);
    *bytes = align32(p.output.strideSize()) + align32(p.work.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    return ctx.bindInput(0, offsetof(FeatReshapeParams, input));
}

} // namespace

namespace vez::layers {
extern const LayerType kFeatReshapeLayer{.type = 1100,
                                         .storedBytes = 0,
                                         .minInputs = 1,
                                         .maxInputs = 1,
                                         .convert = NT_CNN_FEAT_RESHAPE_ConvertParameter,
                                         .shape = NT_CNN_FEAT_RESHAPE_OutShape,
                                         .workSize = NT_CNN_FEAT_RESHAPE_GetPlatMemSize,
                                         .bind = bind};
}
