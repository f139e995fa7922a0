// CONV (0): 2D convolution with weights, bias and an optional alpha array.
#include "conv_common.h"

using namespace vez::layers;

namespace {

// Turns a stored 2D convolution into its run-time record, then shapes and binds it. The common
// head is converted by a shared helper, and this code adds the mode, the alpha array and one more
// word. Binding attaches the input, relocates the three arrays and passes on their sizes, while
// the output shape comes from convShape2d and the work size from that output.
struct ConvStored {
    ConvStoredHead head;
    uint32_t unused184[32];
    uint32_t alphaFlag; // 1 makes the layer carry the alpha array
    BlobRecord alpha;
    uint32_t pass380;
};
// The head takes 184 bytes and the unused words 128, which puts alphaFlag at 312.
static_assert(sizeof(ConvStored) == 384);
static_assert(offsetof(ConvStored, alphaFlag) == 312 && offsetof(ConvStored, alpha) == 316);
static_assert(offsetof(ConvStored, pass380) == 380);

struct ConvParams {
    ConvParamsHead head;
    uint32_t mode;
    // From here to pass380 the offsets are the same as in the stored record: 312, 316 and 380.
    uint32_t alphaFlag;
    BlobRecord alpha; // zeros unless the flag is 1 or the mode 16
    uint32_t pass380;
    uint32_t reserved[5];
};
static_assert(sizeof(ConvParams) == 404);
static_assert(offsetof(ConvParams, mode) == 308 && offsetof(ConvParams, alphaFlag) == 312);
static_assert(offsetof(ConvParams, alpha) == 316 && offsetof(ConvParams, pass380) == 380);
static_assert(findRecordRule(0)->recordBytes == sizeof(ConvParams));
static_assert(findRecordRule(0)->outputAt == offsetof(ConvParams, head.output));

} // namespace

extern "C" int32_t NT_CNN_CONV_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<ConvStored>(s);
    auto p = load<ConvParams>(r);
    // A false result doesn't stop the conversion: the remaining fields are still copied and
    // stored, and the error is returned at the end.
    const bool ok = convertConvHead(st.head, p.head);
    p.mode = st.head.mode;
    p.alphaFlag = st.alphaFlag;
    // Flag 0 with mode 16 still keeps the array; flag 2 with mode 3 clears it, because just the
    // value 1 counts as set.
    p.alpha = st.alphaFlag == 1 || st.head.mode == 16 ? st.alpha : BlobRecord{};
    p.pass380 = st.pass380;
    store(r, p);
    return ok ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_CONV_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ConvParams>(r);
    ConvParamsHead& h = p.head;
    // The geometry is passed width before height. The final false means not depthwise, so the
    // weight's channels must equal the input's and its n becomes the output channels.
    const int32_t rc = convShape2d(h.input, h.weight, h.output, {h.padW, h.padH, h.strideW, h.strideH}, false);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_CONV_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<ConvParams>(r).head.output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(ConvParams, head.input)); rc != 0)
        return rc;
    constexpr uint32_t weight = offsetof(ConvParams, head.weight), bias = offsetof(ConvParams, head.bias),
                       alpha = offsetof(ConvParams, alpha);
    // Stops at the first array that fails, leaving those after it as they were converted.
    for (uint32_t d : {weight, bias, alpha}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    const auto st = load<ConvStored>(ctx.stored());
    setWeight(ctx, weight, st.head.weight.strideSize());
    // Bias and alpha sizes are scaled by 4, the weight size is not: a bias strideSize of 64 is
    // passed on as 256.
    setBias(ctx, bias, 4 * st.head.bias.strideSize());
    setThird(ctx, alpha, 4 * st.alpha.strideSize());
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kConvLayer{.type = 0,
                                  .storedBytes = sizeof(ConvStored),
                                  .minInputs = 1,
                                  .maxInputs = 1,
                                  .convert = NT_CNN_CONV_ConvertParameter,
                                  .shape = NT_CNN_CONV_OutShape,
                                  .workSize = NT_CNN_CONV_GetPlatMemSize,
                                  .bind = bind};
}
