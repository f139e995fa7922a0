// CONVCLS (1): the classifier convolution; its output rows are stored 8 elements wide.
#include "conv_common.h"

using namespace vez::layers;

namespace {

// Builds the run-time record of a convolution whose output rows are 8 elements apart. Conversion
// copies the stored head, binding attaches the input and points weight and bias at their data, and
// the shape step derives the output from input and weight. The memory size is read from that
// output descriptor, so the shape has to succeed first.
struct ConvClsParams {
    ConvParamsHead head;
    uint32_t reserved[4];
};
static_assert(sizeof(ConvClsParams) == 324);
// Evaluated at compile time, so a struct whose size or output offset drifts from the record rule
// stops the build.
static_assert(findRecordRule(1)->recordBytes == sizeof(ConvClsParams));
static_assert(findRecordRule(1)->outputAt == offsetof(ConvClsParams, head.output));

constexpr uint32_t kOutputStrideW = 8;

} // namespace

extern "C" int32_t NT_CNN_CONVCLS_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ConvClsParams>(r);
    const bool ok = convertConvHead(load<ConvStoredHead>(s), p.head);
    // Stored even when the head is refused; the caller then gets the copied fields together with
    // the range error.
    store(r, p);
    return ok ? 0 : NT_CNN_ERR_RANGE;
}

extern "C" int32_t NT_CNN_CONVCLS_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<ConvClsParams>(r);
    ConvParamsHead& h = p.head;
    const int32_t rc = convShape2d(h.input, h.weight, h.output, {h.padW, h.padH, h.strideW, h.strideH}, false);
    // Replaces the row stride convShape2d wrote. GetPlatMemSize takes strideSize() of this
    // descriptor, so the change has to be in the record before the size is asked for.
    if (rc == 0)
        h.output.sw = kOutputStrideW;
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_CONVCLS_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<ConvClsParams>(r).head.output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(ConvClsParams, head.input)); rc != 0)
        return rc;
    constexpr uint32_t weight = offsetof(ConvClsParams, head.weight), bias = offsetof(ConvClsParams, head.bias);
    for (uint32_t d : {weight, bias}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    // Both sizes come from the stored descriptors, not from the run-time copies that relocate has
    // worked on.
    const auto st = load<ConvStoredHead>(ctx.stored());
    setWeight(ctx, weight, st.weight.strideSize());
    setBias(ctx, bias, st.bias.strideSize());
    return 0;
}

} // namespace

namespace vez::layers {
// A namespace-scope const has internal linkage by default; extern lets other source files refer to
// this table.
extern const LayerType kConvClsLayer{.type = 1,
                                     .storedBytes = sizeof(ConvStoredHead),
                                     .minInputs = 1,
                                     .maxInputs = 1,
                                     .convert = NT_CNN_CONVCLS_ConvertParameter,
                                     .shape = NT_CNN_CONVCLS_OutShape,
                                     .workSize = NT_CNN_CONVCLS_GetPlatMemSize,
                                     .bind = bind};
}
