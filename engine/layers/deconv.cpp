// DECONV (2400): grouped transposed convolution, run as a convolution over an expanded input.
#include "conv_common.h"

using namespace vez::layers;

namespace {

// Prepares a transposed convolution by describing two results: the expanded input it runs over and
// the final output. Conversion copies the stored fields into a differently ordered run-time
// record, and binding attaches the input and the kernel, bias and alpha data. The shape step then
// computes both descriptors from input, kernel, strides and pads, and the size step reads the
// output one. The expanded descriptor is filled even when the shape is refused, but the output
// only when it is accepted.
struct DeconvStored {
    int32_t padW, padH, strideW, strideH;
    uint32_t passA, passB, passC;
    uint32_t unused28[2];
    uint32_t passD;
    int32_t groups; // at least 1
    uint32_t passWords[4];
    BlobRecord kernel; // n = input channels, c = output channels per group, h, w = kernel
    BlobRecord bias;
    uint32_t unused188[33];
    BlobRecord alpha;
};
static_assert(sizeof(DeconvStored) == 384);
static_assert(offsetof(DeconvStored, passA) == 16 && offsetof(DeconvStored, passD) == 36);
static_assert(offsetof(DeconvStored, groups) == 40 && offsetof(DeconvStored, passWords) == 44);
static_assert(offsetof(DeconvStored, kernel.h) == 68 && offsetof(DeconvStored, kernel.w) == 72);
static_assert(offsetof(DeconvStored, bias) == 124 && offsetof(DeconvStored, alpha) == 320);

// Groups moves ahead of the pass words, and the stored order A, B, C, D becomes A, C, B, D, so the
// head has to be copied field by field.
struct DeconvParams {
    uint32_t unused0;
    int32_t padW, padH, strideW, strideH;
    uint32_t unused20;
    int32_t groups;
    uint32_t unused28;
    uint32_t passA, passC, passB, passD;
    uint32_t passWords[4];
    BlobRecord input;
    BlobRecord kernel;
    BlobRecord bias;
    BlobRecord alpha;
    BlobRecord expanded; // the input spread out by the strides and padded by the kernel
    BlobRecord output;
    uint32_t reserved[2];
};
static_assert(sizeof(DeconvParams) == 456);
static_assert(offsetof(DeconvParams, padW) == 4 && offsetof(DeconvParams, strideH) == 16);
static_assert(offsetof(DeconvParams, groups) == 24 && offsetof(DeconvParams, passA) == 32);
static_assert(offsetof(DeconvParams, passD) == 44 && offsetof(DeconvParams, passWords) == 48);
static_assert(offsetof(DeconvParams, input) == 64 && offsetof(DeconvParams, kernel) == 128);
static_assert(offsetof(DeconvParams, bias) == 192 && offsetof(DeconvParams, alpha) == 256);
static_assert(offsetof(DeconvParams, expanded) == 320 && offsetof(DeconvParams, output) == 384);
static_assert(findRecordRule(2400)->recordBytes == sizeof(DeconvParams));
static_assert(findRecordRule(2400)->outputAt == offsetof(DeconvParams, output));

// With height 4, stride 2, kernel 3 and pad 1, the expanded height is 4 + 1 x 3 + 2 x (3 - 1 - 1)
// = 9 and the output height 2 x 3 + 3 - 2 = 7. A plain convolution with kernel 3 and stride 1 over
// those 9 rows gives 7 too.
int32_t shape(DeconvParams& p)
{
    const BlobRecord &input = p.input, &kernel = p.kernel;
    // Widened so the output formulas cannot overflow: the largest product, (2^31 - 1) x (2^32 -
    // 2), still fits int64 with the kernel added.
    const int64_t padW = p.padW, padH = p.padH, strideW = p.strideW, strideH = p.strideH;
    const int64_t h = input.h, w = input.w, kh = kernel.h, kw = kernel.w;
    // Written whatever the checks below decide; 32-bit words, as the firmware reads them.
    auto expand = [](int64_t size, int64_t stride, int64_t kernel, int64_t pad) {
        // Unsigned because this runs before the checks: a size of 0 or a negative stride wraps in
        // a defined way, where signed arithmetic could overflow. The cast then keeps the low 32
        // bits.
        return static_cast<uint32_t>(static_cast<uint64_t>(size) +
                                     static_cast<uint64_t>(stride - 1) * static_cast<uint64_t>(size - 1) +
                                     2 * static_cast<uint64_t>(kernel - pad - 1));
    };
    p.expanded.dense(input.n, input.c, expand(h, strideH, kh, padH), expand(w, strideW, kw, padW));
    p.expanded.format(input.dataType, input.layout);

    const int32_t groups = p.groups;
    if (input.n < 1 || input.c < 1 || h < 1 || w < 1 || kernel.n < 1 || kh < 1 || kw < 1)
        return NT_CNN_ERR_RANGE;
    // The kernel's n counts the input channels of all groups together, so it is compared with the
    // input's full channel count.
    if (input.c != kernel.n || (input.dataType != 0 && input.dataType != 2) || input.layout != 1)
        return NT_CNN_ERR_RANGE;
    // The test for groups below 1 comes first and short-circuits, which keeps the remainders from
    // dividing by zero.
    if (groups < 1 || kernel.n % static_cast<uint32_t>(groups) != 0 || input.c % static_cast<uint32_t>(groups) != 0)
        return NT_CNN_ERR_RANGE;
    if (strideH < 1 || strideW < 1 || padH < 0 || padW < 0)
        return NT_CNN_ERR_RANGE;
    const int64_t oh = strideH * (h - 1) + kh - 2 * padH;
    const int64_t ow = strideW * (w - 1) + kw - 2 * padW;
    // Pads that conversion accepts leave kernel - 2 x pad at 1 or more, but conversion stores
    // refused values too, so the lower bound is tested here again. The upper bound protects the
    // narrowing casts below.
    if (oh < 1 || ow < 1 || oh > UINT32_MAX || ow > UINT32_MAX)
        return NT_CNN_ERR_RANGE;
    // kernel.c counts output channels per group: 4 groups with a kernel.c of 8 give 32 output
    // channels.
    p.output.dense(input.n, static_cast<uint32_t>(groups) * kernel.c, static_cast<uint32_t>(oh),
                   static_cast<uint32_t>(ow));
    p.output.format(input.dataType, input.layout);
    return 0;
}

} // namespace

extern "C" int32_t NT_CNN_DECONV_ConvertParameter(const void* s, void* r)
{
    if (s == nullptr || r == nullptr)
        return NT_CNN_ERR_NULL;
    const auto st = load<DeconvStored>(s);
    auto p = load<DeconvParams>(r);
    p.padW = st.padW, p.padH = st.padH, p.strideW = st.strideW, p.strideH = st.strideH;
    p.groups = st.groups;
    p.passA = st.passA, p.passB = st.passB, p.passC = st.passC, p.passD = st.passD;
    std::memcpy(p.passWords, st.passWords, sizeof p.passWords);
    p.kernel = st.kernel, p.bias = st.bias, p.alpha = st.alpha;
    // Written before the stride and pad checks, so a refused record still carries the converted
    // fields.
    store(r, p);
    if (!strideOk(st.strideW) || !strideOk(st.strideH) || !padOk(st.padW, st.kernel.w) || !padOk(st.padH, st.kernel.h))
        return NT_CNN_ERR_RANGE;
    return 0;
}

extern "C" int32_t NT_CNN_DECONV_OutShape(void* r)
{
    if (r == nullptr)
        return NT_CNN_ERR_NULL;
    auto p = load<DeconvParams>(r);
    const int32_t rc = shape(p);
    // Stored on failure as well; otherwise the expanded descriptor would be lost whenever a check
    // refuses the shape.
    store(r, p);
    return rc;
}

// Rounds up to a multiple of 64 rather than calling align32 as CROP does: 100 becomes 128, and 0
// stays 0.
extern "C" int32_t NT_CNN_DECONV_GetPlatMemSize(void* r, uint32_t* bytes)
{
    if (r == nullptr || bytes == nullptr)
        return NT_CNN_ERR_NULL;
    *bytes = (load<DeconvParams>(r).output.strideSize() + 63u) & ~63u;
    return 0;
}

namespace {

int32_t bind(BindContext& ctx)
{
    if (int32_t rc = ctx.bindInput(0, offsetof(DeconvParams, input)); rc != 0)
        return rc;
    constexpr uint32_t kernel = offsetof(DeconvParams, kernel), bias = offsetof(DeconvParams, bias),
                       alpha = offsetof(DeconvParams, alpha);
    // The first failure returns before any of the sizes below are set.
    for (uint32_t d : {kernel, bias, alpha}) {
        if (int32_t rc = ctx.relocate(d); rc != 0)
            return rc;
    }
    // The stored record supplies the sizes, as relocate has worked on the run-time descriptors by
    // now.
    const auto st = load<DeconvStored>(ctx.stored());
    setWeight(ctx, kernel, st.kernel.strideSize());
    setBias(ctx, bias, st.bias.strideSize());
    setThird(ctx, alpha, st.alpha.strideSize());
    return 0;
}

} // namespace

namespace vez::layers {
extern const LayerType kDeconvLayer{.type = 2400,
                                    .storedBytes = sizeof(DeconvStored),
                                    .minInputs = 1,
                                    .maxInputs = 1,
                                    .convert = NT_CNN_DECONV_ConvertParameter,
                                    .shape = NT_CNN_DECONV_OutShape,
                                    .workSize = NT_CNN_DECONV_GetPlatMemSize,
                                    .bind = bind};
}
