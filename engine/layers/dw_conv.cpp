// DW_CONV (2200): depthwise convolution; the output keeps the input's channels.
#include "conv_common.h"

using namespace vez::layers;

namespace {

// Prepares a depthwise convolution, using the shared 2D shape arithmetic in its depthwise form.
// Conversion rearranges the stored fields into the run-time order, binding attaches the input and
// the kernel, bias and alpha data, and the shape step fills the output descriptor. The memory size
// is taken from that descriptor, so it means something only after a successful shape step.
struct DwConvStored {
    int32_t strideW, strideH, padW, padH;
    uint32_t passA, passB, passC;
    uint32_t unused28[2];
    uint32_t passD, passE;
    uint32_t passWords[4];
    BlobRecord kernel;
    BlobRecord bias;
    BlobRecord alpha;
};
static_assert(sizeof(DwConvStored) == 252);
static_assert(offsetof(DwConvStored, padW) == 8 && offsetof(DwConvStored, passA) == 16);
static_assert(offsetof(DwConvStored, passD) == 36 && offsetof(DwConvStored, passWords) == 44);
static_assert(offsetof(DwConvStored, kernel.h) == 68 && offsetof(DwConvStored, kernel.w) == 72);
static_assert(offsetof(DwConvStored, bias) == 124 && offsetof(DwConvStored, alpha) == 188);

// Stored strides come before pads, while here pads come first, and the pass words A to E are laid
// out D, A, C, B, E. That differs from ConvStoredHead and ConvParamsHead, so convertConvHead
// cannot be used on this pair.
struct DwConvParams {
    uint32_t unused0;
    int32_t padW, padH, strideW, strideH;
    uint32_t unused20;
    uint32_t passD, passA, passC, passB, passE;
    uint32_t passWords[4];
    BlobRecord input;
    BlobRecord kernel;
    BlobRecord bias;
    BlobRecord alpha;
    BlobRecord output;
    uint32_t reserved[4];
};
static_assert(sizeof(DwConvParams) == 396);
static_assert(offsetof(DwConvParams, padW) == 4 && offsetof(DwConvParams, strideH) == 16);
static_assert(offsetof(DwConvParams, passD) == 24 && offsetof(DwConvParams, passE) == 40);
static_assert(offsetof(DwConvParams, passWords) == 44 && offsetof(DwConvParams, input) == 60);
static_assert(offsetof(DwConvParams, kernel) == 124 && offsetof(DwConvParams, bias) == 188);
static_assert(offsetof(DwConvParams, alpha) == 252 && offsetof(DwConvParams, output) == 316);
static_assert(findRecordRule(2200)->recordBytes == sizeof(DwConvParams));
static_assert(findRecordRule(2200)->outputAt == offsetof(DwConvParams, output));

} // namespace

extern "C" int32_t NT_CNN_DW_CONV_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<DwConvStored>(s);
    auto p = load<DwConvParams>(r);
    // Copying by name does the reordering: the stride pair at stored offsets 0 and 4 lands at 12
    // and 16, and the pad pair at 8 and 12 lands at 4 and 8.
    p.padW = st.padW, p.padH = st.padH, p.strideW = st.strideW, p.strideH = st.strideH;
    p.passA = st.passA, p.passB = st.passB, p.passC = st.passC, p.passD = st.passD, p.passE = st.passE;
    std::memcpy(p.passWords, st.passWords, sizeof p.passWords);
    p.kernel = st.kernel, p.bias = st.bias, p.alpha = st.alpha;
    store(r, p);
    // Each pad is checked against the kernel on its own axis. A kernel width of 5 allows a padW of
    // 0 or 2, and 1 is refused. The record has already been stored by then.
    if (!strideOk(st.strideW) || !strideOk(st.strideH) || !padOk(st.padW, st.kernel.w) || !padOk(st.padH, st.kernel.h))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_DW_CONV_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<DwConvParams>(r);
    // The braces must follow ConvGeometry's order, pads before strides; all four are int32_t, so a
    // swap would compile unnoticed. The final true keeps the input's channels and skips matching
    // them to the kernel's.
    const int32_t rc = convShape2d(p.input, p.kernel, p.output, {p.padW, p.padH, p.strideW, p.strideH}, true);
    store(r, p);
    return rc;
}

extern "C" int32_t NT_CNN_DW_CONV_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = align32(load<DwConvParams>(r).output.strideSize());
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(DwConvParams, input)); rc != 0)
        return rc;
    constexpr uint32_t kernel = offsetof(DwConvParams, kernel), bias = offsetof(DwConvParams, bias),
                       alpha = offsetof(DwConvParams, alpha);
    for (uint32_t d : {kernel, bias, alpha}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    // Loaded after the loop, so the sizes reflect the run-time descriptors as relocate left them.
    const auto p = load<DwConvParams>(ctx.params());
    setWeight(ctx, kernel, p.kernel.strideSize());
    // Bias and alpha are passed at four times their strideSize() and the kernel at one: a bias
    // strideSize() of 32 is passed as 128.
    setBias(ctx, bias, 4 * p.bias.strideSize());
    setThird(ctx, alpha, 4 * p.alpha.strideSize());
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kDwConvLayer{.type = 2200,
                                    .storedBytes = sizeof(DwConvStored),
                                    .minInputs = 1,
                                    .maxInputs = 1,
                                    .convert = NT_CNN_DW_CONV_ConvertParameter,
                                    .shape = NT_CNN_DW_CONV_OutShape,
                                    .workSize = NT_CNN_DW_CONV_GetPlatMemSize,
                                    .bind = bind};
}
